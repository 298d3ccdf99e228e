#pragma once
// Folders of the application and safe handling of paths that come from data.
#include <QByteArray>
#include <QString>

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

// Copies src to dst through a temporary file (replacing dst).
bool copyFile(const QString& src, const QString& dst, QString* error = nullptr);

} // namespace velmor::files
