#pragma once
// Folders of the application and safe handling of paths that come from data.
#include <QByteArray>
#include <QList>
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

// When a file written whole reaches the disk (what a power cut may still take from it).
enum class Sync {
    // Its data are synced before it takes its name, and its folder after when the name is
    // new: a file that must outlive a power cut on its own (a setting, a lone file).
    EachFile,
    // Not synced by itself: one of many files of a save or an import, whose writer syncs
    // the file system once when all are written (syncFileSystemOf), before it calls its
    // work done. A file that replaces another still has its data synced before it takes
    // the name, so that a power cut never takes both the old file and the new one.
    AtEnd,
    // Never synced: a copy the program makes again from its source at every reading (an
    // archive's unpacking, a backup's working copies), which a power cut can only cut in a
    // form the next reading replaces.
    Never,
};

// A file made whole at its name or not at all. Its bytes go into a temporary file in the
// name's folder: an unnamed one where the file system makes them (nothing is left by a
// crash), else a hidden one named ".velmor-part-..." that removeStaleTemporaries takes away
// at the next start. Every write is checked to its last byte. With Sync::EachFile, commit
// syncs the data to the disk before the file takes its name, and the folder after when the
// name is new, so that a power cut leaves the old file or the new one, never an empty or
// cut one (Sync says when the other forms reach the disk). A new file gets the usual mode
// (0666 less the umask); a file replaced keeps its mode. Given up (or destroyed before
// commit), the temporary file goes and the name keeps what it had.
class WholeFileBatch;

class WholeFile {
public:
    enum class AtName {
        WriteThrough, // a symbolic link at the name is followed: its target is replaced
        Replace,      // whatever is at the name is replaced, a link too, never written through
        Keep,         // nothing at the name is replaced: commit fails with EEXIST
    };
    explicit WholeFile(const QString& path, AtName atName = AtName::WriteThrough, Sync sync = Sync::EachFile);
    ~WholeFile();
    WholeFile(const WholeFile&) = delete;
    WholeFile& operator=(const WholeFile&) = delete;

    bool open();
    bool write(const char* data, qsizetype size);
    bool write(const QByteArray& bytes) { return write(bytes.constData(), bytes.size()); }
    // Writes size bytes at offset (a gap before it reads as zeros).
    bool writeAt(const char* data, qsizetype size, qint64 offset);
    bool commit();
    // The system's error number of the call that failed (EEXIST: Keep found a file there),
    // and its text.
    int errorNumber() const { return errorNumber_; }
    QString errorText() const;

private:
    friend class WholeFileBatch;
    bool failed(int number);
    bool placeUnnamed();
    bool placeNamed();
    int openNamedTemporary(QByteArray* name) const;

    QByteArray path_;
    QByteArray target_;
    QByteArray folder_;
    QByteArray temporary_; // the named temporary file, when the file system has no unnamed ones
    AtName atName_;
    Sync sync_;
    int fd_ = -1;
    bool replacing_ = false; // a file was at the name when the write began
    bool synced_ = false;    // the data are on the disk
    int errorNumber_ = 0;
};

// Many WholeFiles made whole together, paying for the disk's sync once rather than once a
// file: each file added is written through to a hidden named temporary beside its name,
// unsynced, and its descriptor closed (thousands of files keep no descriptors open).
// With Sync::EachFile, commit syncs the data of every pending file (one sync of each file
// system), then gives each its name, then syncs each folder where a name is new, once: no
// file has its name before its data are on the disk. With Sync::AtEnd the data are synced
// so only when a pending file replaces one (the caller syncs once at its end), with
// Sync::Never not at all. A batch given up (destroyed before commit, or a commit that
// failed) removes every pending temporary. A commit that fails while naming the files (a
// folder too full to take a new name) takes the files it placed off their names again and
// puts back the files they replaced: the folders are left as they were before the commit.
class WholeFileBatch {
public:
    explicit WholeFileBatch(Sync sync = Sync::EachFile) : sync_(sync) {}
    ~WholeFileBatch();
    WholeFileBatch(const WholeFileBatch&) = delete;
    WholeFileBatch& operator=(const WholeFileBatch&) = delete;

    // Takes a file opened and written, not committed; on failure the file's own
    // errorNumber says why, and it is left to be given up.
    bool add(WholeFile& file);
    bool commit();
    // How many files, in the order added, are at their names (none after a failed commit).
    qsizetype placed() const { return placed_; }
    // The file, in the order added, whose naming failed the commit (-1: none).
    qsizetype failedFile() const { return failedFile_; }
    int errorNumber() const { return errorNumber_; }
    QString errorText() const;

private:
    struct Pending {
        QByteArray temporary;
        QByteArray target;
        QByteArray folder;
        WholeFile::AtName atName;
        QByteArray aside; // the file replaced, kept under a hidden name until the commit ends
    };
    bool failed(int number);
    Sync sync_;
    bool place(Pending& file, bool isNew);
    void rollBack();
    QList<Pending> pending_;
    qsizetype placed_ = 0;
    qsizetype failedFile_ = -1;
    int errorNumber_ = 0;
};

// Removes the named temporary files that WholeFile writes left behind in folder and its
// sub-folders (a crash, SIGKILL or power cut during a write on a file system without
// unnamed temporary files). Called at the start, before anything writes there; answers how
// many went.
int removeStaleTemporaries(const QString& folder);
// Syncs the folder that holds path, so that a name made or changed there (a new file, a
// rename) survives a power cut.
void syncFolderOf(const QString& path);

// Puts on the disk everything written to the file system that holds path (a file, or a
// folder: its data and names), in one sync (syncfs): the end of a save or an import of
// many files (Sync::AtEnd). Answers 0, or the system's error number when the file system
// reports that a write could not be placed: the work is then not done, and is not to be
// told as done.
int syncFileSystemOf(const QString& path);
// Puts the data of the file at path on the disk (fdatasync): a lone file written with
// Sync::AtEnd. Answers 0 or the system's error number.
int syncDataOf(const QString& path);

// The system's syncs above (and WholeFile's), replaceable by tests to show what a failed
// sync does: called with a descriptor and whether the whole file system or the file's data
// is to be synced, it answers 0 or an error number. Answers the call it replaces.
using SyncCall = int (*)(int fd, bool fileSystem);
SyncCall replaceSyncCall(SyncCall call);

// Whether a file name is that of a WholeFile's named temporary file.
bool isWholeFileTemporary(const QString& fileName);
// A hidden path in folder (which ends in "/") for a file the program removes when done
// with it (a private copy of a resource): named as a WholeFile's temporary files are, so
// that removeStaleTemporaries takes it away at the next start when a process ended before.
QString temporaryPath(const QString& folder, const QString& name);

// Writes bytes whole at path (a WholeFile, a link at path written through to its target).
// Answers false (and leaves any old file untouched) on failure, the cause in error.
bool atomicWrite(const QString& path, const QByteArray& bytes, QString* error = nullptr, Sync sync = Sync::EachFile);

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

// Copies src to dst whole (a WholeFile, replacing dst, a link there written through); the
// copy is a new file of the program's (0666 less the umask), not the mode of src, and a
// file replaced keeps its mode. On failure dst keeps what it had; errorNumber gets the
// system's error number of the write that failed (0 when src could not be read).
bool copyFile(const QString& src, const QString& dst, QString* error = nullptr, int* errorNumber = nullptr,
              Sync sync = Sync::EachFile);

// Under a file-size limit (ulimit -f) a write past it raises SIGXFSZ, whose default action
// ends the process on the spot, leaving its unfinished files (a hidden archive, a copy in
// the data folder) where no later run removes them. After this call the signal is ignored:
// such a write fails with EFBIG instead, which the writers report and clean up after.
// Called at the start of each executable.
void failWritesPastFileSizeLimit();

} // namespace velmor::files
