#pragma once
// Folders of the application and safe handling of paths that come from data.
#include <QByteArray>
#include <QString>

class QFile;

#include <optional>

namespace velmor::files {

// The XDG data folder ($XDG_DATA_HOME, else ~/.local/share), without a trailing "/".
QString userDataHome();

// "<data home>/Velmor Handset Message Keeper/" (ends in "/"); not created here.
QString applicationDataFolder();

// "<data home>/MobileSync/Backup" (the system backup folder, no trailing "/").
QString systemBackupFolder();

// "<data home>/MobileSync" (whose listing tells whether the backups can be read).
QString mobileSyncFolder();

// Joins an untrusted relative path under base. Refuses (nullopt) an empty path, an
// absolute path, a ".." component, a NUL character, and any result that does not stay
// under base once symbolic links of the existing part are resolved. "." components and
// repeated "/" are dropped. The result has no trailing "/".
std::optional<QString> safeJoin(const QString& base, const QString& relative);

// Writes bytes to a temporary file beside path and renames it into place.
// Answers false (and leaves any old file untouched) on failure.
bool atomicWrite(const QString& path, const QByteArray& bytes, QString* error = nullptr);

// Ensures the folder exists (with its parents).
bool ensureFolder(const QString& path);

// Readies a write to path below base without following a symbolic link: the folders
// between base and path are made one at a time, and the write is refused (false, why
// says which) when any of them is a link or not a folder, or when path lies outside
// base. base itself may be a link (the user chose it); a link at path itself is left to
// the writer, which must replace it (a rename) or refuse it, never write through it.
bool prepareWriteBelow(const QString& base, const QString& path, QString* why = nullptr);

// Opens path for reading when it is a regular file, and only then: a named pipe planted
// where a file is expected would block an ordinary open until a writer comes, that is for
// ever. The file is opened without waiting and its type checked on the open descriptor,
// so nothing can be swapped in between a check and the open. false with the cause in why
// ("not a regular file", "no such file", the system's message), file left closed.
bool openRegularFile(QFile& file, const QString& path, QString* why = nullptr);

// Copies src to dst through a temporary file (replacing dst).
bool copyFile(const QString& src, const QString& dst, QString* error = nullptr);

// Under a file-size limit (ulimit -f) a write past it raises SIGXFSZ, whose default action
// ends the process on the spot, leaving its unfinished files (a hidden archive, a copy in
// the data folder) where no later run removes them. After this call the signal is ignored:
// such a write fails with EFBIG instead, which the writers report and clean up after.
// Called at the start of each executable.
void failWritesPastFileSizeLimit();

} // namespace velmor::files
