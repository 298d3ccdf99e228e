#include "platform/files.h"

#include <QDir>
#include <QFile>
#include <QDirIterator>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace velmor::files {

QString userDataHome()
{
    const QByteArray xdg = qgetenv("XDG_DATA_HOME");
    if (!xdg.isEmpty() && QDir::isAbsolutePath(QString::fromLocal8Bit(xdg)))
        return QDir::cleanPath(QString::fromLocal8Bit(xdg));
    return QDir::cleanPath(QDir::homePath() + QStringLiteral("/.local/share"));
}

QString applicationDataFolder()
{
    return userDataHome() + QStringLiteral("/Velmor Handset Message Keeper/");
}

QString mobileSyncFolder()
{
    return userDataHome() + QStringLiteral("/MobileSync");
}

QString systemBackupFolder()
{
    return mobileSyncFolder() + QStringLiteral("/Backup");
}

static bool isUnder(const QString& path, const QString& base)
{
    return path == base || path.startsWith(base.endsWith('/') ? base : base + '/');
}

// Resolves symbolic links of the longest existing prefix of path, keeping the rest.
static QString resolveExisting(const QString& path)
{
    QString existing = path;
    QString rest;
    while (!existing.isEmpty() && !QFileInfo::exists(existing)) {
        const qsizetype slash = existing.lastIndexOf('/');
        if (slash <= 0) {
            return path;
        }
        rest = existing.mid(slash) + rest;
        existing = existing.left(slash);
    }
    const QString canon = QFileInfo(existing).canonicalFilePath();
    return (canon.isEmpty() ? existing : canon) + rest;
}

std::optional<QString> safeJoin(const QString& base, const QString& relative)
{
    if (base.isEmpty() || relative.isEmpty() || relative.contains(QChar(0)))
        return std::nullopt;
    if (relative.startsWith('/') || relative.startsWith('\\') || QDir::isAbsolutePath(relative))
        return std::nullopt;
    QStringList parts;
    for (const QString& part : relative.split('/', Qt::SkipEmptyParts)) {
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String(".."))
            return std::nullopt;
        parts.append(part);
    }
    if (parts.isEmpty())
        return std::nullopt;
    const QString cleanBase = QDir::cleanPath(base);
    const QString joined = cleanBase + '/' + parts.join('/');
    // A symbolic link inside the base must not lead outside it. The parts are followed down
    // from the resolved base: only a link can lead elsewhere, and below a part that does not
    // exist there is none. (This is asked once for every attachment a conversation shows.)
    const QString realBase = resolveExisting(cleanBase);
    QString current = realBase;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        current += '/' + parts[i];
        struct stat st {};
        if (::lstat(QFile::encodeName(current).constData(), &st) != 0)
            break;
        if (S_ISLNK(st.st_mode)) {
            const QString realJoined = resolveExisting(current + '/' + parts.mid(i + 1).join('/'));
            if (!isUnder(realJoined, realBase) || realJoined == realBase)
                return std::nullopt;
            break;
        }
    }
    return joined;
}

bool ensureFolder(const QString& path)
{
    return QDir().mkpath(path);
}

bool prepareWriteBelow(const QString& base, const QString& path, QString* why)
{
    const auto refuse = [&](const QString& text) {
        if (why)
            *why = text;
        return false;
    };
    const QString cleanBase = QDir::cleanPath(base);
    const QString cleanPath = QDir::cleanPath(path);
    if (cleanBase.isEmpty() || !cleanPath.startsWith(cleanBase + '/'))
        return refuse(QStringLiteral("%1 lies outside the data folder").arg(path));
    if (!ensureFolder(cleanBase))
        return refuse(QStringLiteral("cannot create the folder %1").arg(cleanBase));
    const QStringList parts = cleanPath.mid(cleanBase.size() + 1).split('/', Qt::SkipEmptyParts);
    QString current = cleanBase;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        current += '/' + parts[i];
        const QByteArray native = QFile::encodeName(current);
        const bool last = i + 1 == parts.size();
        struct stat st {};
        if (::lstat(native.constData(), &st) != 0) {
            if (errno != ENOENT)
                return refuse(QStringLiteral("cannot look at %1").arg(current));
            if (last)
                return true;
            if (::mkdir(native.constData(), 0755) != 0 && errno != EEXIST)
                return refuse(QStringLiteral("cannot create the folder %1").arg(current));
            if (::lstat(native.constData(), &st) != 0)
                return refuse(QStringLiteral("cannot look at %1").arg(current));
        }
        if (last)
            return true; // what stands at path is replaced or refused by the writer, never written through
        if (S_ISLNK(st.st_mode))
            return refuse(QStringLiteral("%1 is a symbolic link; nothing is written through it").arg(current));
        if (!S_ISDIR(st.st_mode))
            return refuse(QStringLiteral("%1 is not a folder").arg(current));
    }
    return true;
}

namespace {

constexpr char kTemporaryPrefix[] = ".velmor-part-";

// The folder part of a path ("." for a bare name).
QByteArray folderOf(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return QByteArrayLiteral(".");
    return slash == 0 ? QByteArrayLiteral("/") : path.left(slash);
}

// The file a chain of symbolic links at path ends at (path itself when it is no link); a
// link that leads nowhere names the file to make. A loop answers path, whose write then
// replaces the link.
QByteArray followLinks(const QByteArray& path)
{
    QByteArray current = path;
    for (int depth = 0; depth < 40; ++depth) {
        struct stat st {};
        if (::lstat(current.constData(), &st) != 0 || !S_ISLNK(st.st_mode))
            return current;
        QByteArray target(st.st_size > 0 ? qsizetype(st.st_size) + 1 : 4096, '\0');
        const ssize_t n = ::readlink(current.constData(), target.data(), size_t(target.size()));
        if (n <= 0 || n >= target.size())
            return path;
        target.truncate(n);
        current = target.startsWith('/') ? target : folderOf(current) + '/' + target;
    }
    return path;
}

int systemSync(int fd, bool fileSystem)
{
    return (fileSystem ? ::syncfs(fd) : ::fdatasync(fd)) == 0 ? 0 : errno;
}

std::atomic<SyncCall> syncCall{systemSync};

// Syncs a file's data (fileSystem false) or its whole file system: 0 or the error number.
int syncOf(int fd, bool fileSystem)
{
    return syncCall.load()(fd, fileSystem);
}

// Syncs a folder, so that a name made or changed in it survives a power cut.
void syncFolder(const QByteArray& folder)
{
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

// Whether an unnamed temporary file can be given a name: through its /proc/self/fd entry.
bool procFdUsable()
{
    static const bool usable = ::access("/proc/self/fd", X_OK) == 0;
    return usable;
}

QByteArray procFdPath(int fd)
{
    return QByteArrayLiteral("/proc/self/fd/") + QByteArray::number(fd);
}

} // namespace

WholeFile::WholeFile(const QString& path, AtName atName, Sync sync)
    : path_(QFile::encodeName(path)), atName_(atName), sync_(sync)
{
}

WholeFile::~WholeFile()
{
    if (fd_ >= 0)
        ::close(fd_);
    if (!temporary_.isEmpty())
        ::unlink(temporary_.constData());
}

QString WholeFile::errorText() const
{
    return QString::fromLocal8Bit(std::strerror(errorNumber_));
}

bool WholeFile::failed(int number)
{
    errorNumber_ = number;
    return false;
}

int WholeFile::openNamedTemporary(QByteArray* name) const
{
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        QByteArray candidate = folder_ + '/' + kTemporaryPrefix;
        for (int i = 0; i < 10; ++i)
            candidate += kLetters[QRandomGenerator::global()->bounded(int(sizeof kLetters) - 1)];
        // Made as any new file is: 0666 less the umask.
        const int fd = ::open(candidate.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) {
            if (fd >= 0)
                *name = candidate;
            return fd;
        }
    }
    errno = EEXIST;
    return -1;
}

bool WholeFile::open()
{
    target_ = atName_ == AtName::WriteThrough ? followLinks(path_) : path_;
    folder_ = folderOf(target_);
    struct stat before {};
    replacing_ = ::lstat(target_.constData(), &before) == 0;
    if (replacing_ && atName_ == AtName::Keep)
        return failed(EEXIST);
    // An unnamed file, made with the usual mode of a new file (0666 less the umask).
    fd_ = procFdUsable() ? ::open(folder_.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666) : -1;
    if (fd_ < 0 && (!procFdUsable() || errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL))
        fd_ = openNamedTemporary(&temporary_);
    if (fd_ < 0)
        return failed(errno);
    // A file replaced keeps its mode.
    if (replacing_ && S_ISREG(before.st_mode))
        ::fchmod(fd_, before.st_mode & 07777);
    return true;
}

bool WholeFile::write(const char* data, qsizetype size)
{
    if (fd_ < 0)
        return failed(errorNumber_ ? errorNumber_ : EBADF);
    while (size > 0) {
        const ssize_t n = ::write(fd_, data, size_t(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return failed(errno);
        if (n == 0) // no progress: the device takes nothing more
            return failed(ENOSPC);
        data += n;
        size -= n;
    }
    return true;
}

bool WholeFile::writeAt(const char* data, qsizetype size, qint64 offset)
{
    if (fd_ < 0)
        return failed(errorNumber_ ? errorNumber_ : EBADF);
    while (size > 0) {
        const ssize_t n = ::pwrite(fd_, data, size_t(size), off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return failed(errno);
        if (n == 0)
            return failed(ENOSPC);
        data += n;
        size -= n;
        offset += n;
    }
    return true;
}

bool WholeFile::commit()
{
    if (fd_ < 0)
        return failed(errorNumber_ ? errorNumber_ : EBADF);
    // The data reach the disk before the file takes its name (a file that replaces one:
    // also when its writer syncs once at its end); a write the disk could not place is
    // reported here at the latest.
    if (sync_ == Sync::EachFile || (sync_ == Sync::AtEnd && replacing_)) {
        if (const int error = syncOf(fd_, false))
            return failed(error);
        synced_ = true;
    }
    return temporary_.isEmpty() ? placeUnnamed() : placeNamed();
}

bool WholeFile::placeUnnamed()
{
    const QByteArray proc = procFdPath(fd_);
    if (::linkat(AT_FDCWD, proc.constData(), AT_FDCWD, target_.constData(), AT_SYMLINK_FOLLOW) == 0) {
        ::close(std::exchange(fd_, -1));
        if (sync_ == Sync::EachFile)
            syncFolder(folder_);
        return true;
    }
    if (errno != EEXIST || atName_ == AtName::Keep)
        return failed(errno);
    // A file came to the name meanwhile: the new one replaces it, whole on the disk first.
    if (sync_ == Sync::AtEnd && !synced_) {
        if (const int error = syncOf(fd_, false))
            return failed(error);
        synced_ = true;
    }
    // A file is at the name: the new one is named beside it for a moment, then renamed over it.
    for (int attempt = 0; attempt < 100; ++attempt) {
        QByteArray name = folder_ + '/' + kTemporaryPrefix;
        name += QByteArray::number(QRandomGenerator::global()->generate64(), 36);
        if (::linkat(AT_FDCWD, proc.constData(), AT_FDCWD, name.constData(), AT_SYMLINK_FOLLOW) == 0) {
            temporary_ = name;
            return placeNamed();
        }
        if (errno != EEXIST)
            return failed(errno);
    }
    return failed(EEXIST);
}

bool WholeFile::placeNamed()
{
    // Some file systems report a write they could not place only when it is closed.
    if (fd_ >= 0 && ::close(std::exchange(fd_, -1)) != 0)
        return failed(errno);
    if (atName_ == AtName::Keep) {
        // Linked into place, which never replaces a file; a file system without links
        // takes the rename once nothing is there.
        if (::link(temporary_.constData(), target_.constData()) != 0) {
            struct stat st {};
            if (errno == EEXIST || ::lstat(target_.constData(), &st) == 0)
                return failed(EEXIST);
            if (::rename(temporary_.constData(), target_.constData()) != 0)
                return failed(errno);
        }
        ::unlink(temporary_.constData());
        temporary_.clear();
        if (sync_ == Sync::EachFile)
            syncFolder(folder_);
        return true;
    }
    struct stat st {};
    const bool isNew = ::lstat(target_.constData(), &st) != 0;
    if (!isNew && sync_ == Sync::AtEnd && !synced_) {
        // A file came to the name meanwhile: the new one replaces it, whole on the disk first.
        const int fd = ::open(temporary_.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        const int error = fd < 0 ? errno : syncOf(fd, false);
        if (fd >= 0)
            ::close(fd);
        if (error)
            return failed(error);
        synced_ = true;
    }
    if (::rename(temporary_.constData(), target_.constData()) != 0)
        return failed(errno);
    temporary_.clear();
    if (isNew && sync_ == Sync::EachFile)
        syncFolder(folder_);
    return true;
}

WholeFileBatch::~WholeFileBatch()
{
    for (const Pending& file : pending_)
        if (!file.temporary.isEmpty())
            ::unlink(file.temporary.constData());
}

QString WholeFileBatch::errorText() const
{
    return QString::fromLocal8Bit(std::strerror(errorNumber_));
}

bool WholeFileBatch::failed(int number)
{
    errorNumber_ = number;
    return false;
}

bool WholeFileBatch::add(WholeFile& file)
{
    if (file.fd_ < 0)
        return file.failed(file.errorNumber_ ? file.errorNumber_ : EBADF);
    if (file.temporary_.isEmpty()) {
        // An unnamed file takes a hidden name beside its own, so that its descriptor can go.
        const QByteArray proc = procFdPath(file.fd_);
        for (int attempt = 0; attempt < 100 && file.temporary_.isEmpty(); ++attempt) {
            QByteArray name = file.folder_ + '/' + kTemporaryPrefix;
            name += QByteArray::number(QRandomGenerator::global()->generate64(), 36);
            if (::linkat(AT_FDCWD, proc.constData(), AT_FDCWD, name.constData(), AT_SYMLINK_FOLLOW) == 0)
                file.temporary_ = name;
            else if (errno != EEXIST)
                return file.failed(errno);
        }
        if (file.temporary_.isEmpty())
            return file.failed(EEXIST);
    }
    // Some file systems report a write they could not place only when it is closed.
    if (::close(std::exchange(file.fd_, -1)) != 0)
        return file.failed(errno); // the file's destructor removes its temporary
    pending_.append({std::exchange(file.temporary_, {}), file.target_, file.folder_, file.atName_});
    return true;
}

// Gives one pending file its name. A file it replaces is first kept aside under a hidden
// name (a link to it: the name keeps the old file until the rename gives it the new one),
// so that a batch failing on a later file can put it back.
bool WholeFileBatch::place(Pending& file, bool isNew)
{
    if (file.atName == WholeFile::AtName::Keep) {
        // Linked into place, which never replaces a file; a file system without links
        // takes the rename once nothing is there.
        if (::link(file.temporary.constData(), file.target.constData()) == 0) {
            ::unlink(std::exchange(file.temporary, {}).constData());
            return true;
        }
        if (errno == EEXIST || !isNew)
            return failed(EEXIST);
        if (::rename(file.temporary.constData(), file.target.constData()) != 0)
            return failed(errno);
        file.temporary.clear();
        return true;
    }
    bool movedAside = false; // a file system without links: the old file was renamed aside
    if (!isNew) {
        struct stat st {};
        if (::lstat(file.target.constData(), &st) == 0 && !S_ISDIR(st.st_mode)) {
            for (int attempt = 0; attempt < 100 && file.aside.isEmpty(); ++attempt) {
                QByteArray name = file.folder + '/' + kTemporaryPrefix;
                name += QByteArray::number(QRandomGenerator::global()->generate64(), 36);
                if (::link(file.target.constData(), name.constData()) == 0) {
                    file.aside = name;
                } else if (errno == EPERM || errno == EOPNOTSUPP) {
                    if (::rename(file.target.constData(), name.constData()) != 0)
                        return failed(errno);
                    file.aside = name;
                    movedAside = true;
                } else if (errno != EEXIST) {
                    return failed(errno); // a folder too full to take the name: nothing placed
                }
            }
            if (file.aside.isEmpty())
                return failed(EEXIST);
        }
    }
    if (::rename(file.temporary.constData(), file.target.constData()) != 0) {
        const int number = errno;
        if (movedAside)
            ::rename(file.aside.constData(), file.target.constData());
        else if (!file.aside.isEmpty())
            ::unlink(file.aside.constData());
        file.aside.clear();
        return failed(number);
    }
    file.temporary.clear(); // it is the file at the name now
    return true;
}

// Takes the files already placed off their names again, last first: a file that replaced
// another gives the name back to it, a new one goes. A rename back replaces a name that
// is there, so it needs no room the folder lacks.
void WholeFileBatch::rollBack()
{
    while (placed_ > 0) {
        Pending& file = pending_[--placed_];
        if (!file.aside.isEmpty())
            ::rename(std::exchange(file.aside, {}).constData(), file.target.constData());
        else
            ::unlink(file.target.constData());
    }
}

bool WholeFileBatch::commit()
{
    // The data of every pending file reach the disk first, in one sync of each file system
    // they lie on: a write the disk could not place is reported here at the latest. A
    // batch synced at its writer's end does so only when a file replaces one.
    bool syncData = sync_ == Sync::EachFile;
    if (sync_ == Sync::AtEnd) {
        for (qsizetype i = placed_; i < pending_.size() && !syncData; ++i) {
            struct stat st {};
            syncData = ::lstat(pending_[i].target.constData(), &st) == 0;
        }
    }
    QSet<dev_t> synced;
    for (qsizetype i = placed_; syncData && i < pending_.size(); ++i) {
        const int fd = ::open(pending_[i].temporary.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return failed(errno);
        struct stat st {};
        int result = ::fstat(fd, &st);
        int number = result == 0 ? 0 : errno;
        if (result == 0 && !synced.contains(st.st_dev)) {
            number = syncOf(fd, true);
            synced.insert(st.st_dev);
        }
        ::close(fd);
        if (number != 0)
            return failed(number);
    }
    // Then each takes its name, and each folder where a name is new is synced once.
    QList<QByteArray> folders;
    for (; placed_ < pending_.size(); ++placed_) {
        Pending& file = pending_[placed_];
        struct stat st {};
        const bool isNew = ::lstat(file.target.constData(), &st) != 0;
        if (!place(file, isNew)) {
            failedFile_ = placed_;
            rollBack();
            return false;
        }
        if (isNew && sync_ == Sync::EachFile && !folders.contains(file.folder))
            folders.append(file.folder);
    }
    // Every file is at its name: the files they replaced are no longer needed.
    for (Pending& file : pending_)
        if (!file.aside.isEmpty())
            ::unlink(std::exchange(file.aside, {}).constData());
    for (const QByteArray& folder : folders)
        syncFolder(folder);
    return true;
}

int removeStaleTemporaries(const QString& folder)
{
    int removed = 0;
    QDirIterator it(folder, {QString::fromLatin1(kTemporaryPrefix) + QLatin1Char('*')},
                    QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QByteArray path = QFile::encodeName(it.next());
        struct stat st {};
        if (::lstat(path.constData(), &st) == 0 && S_ISREG(st.st_mode) && ::unlink(path.constData()) == 0)
            ++removed;
    }
    return removed;
}

void syncFolderOf(const QString& path)
{
    syncFolder(folderOf(QFile::encodeName(path)));
}

namespace {
// Opens path for reading only to sync what it names: the whole file system, or its data.
int syncPath(const QString& path, bool fileSystem)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int error = syncOf(fd, fileSystem);
    ::close(fd);
    return error;
}
} // namespace

int syncFileSystemOf(const QString& path)
{
    return syncPath(path, true);
}

int syncDataOf(const QString& path)
{
    return syncPath(path, false);
}

SyncCall replaceSyncCall(SyncCall call)
{
    return syncCall.exchange(call ? call : systemSync);
}

bool isWholeFileTemporary(const QString& fileName)
{
    return fileName.startsWith(QLatin1String(kTemporaryPrefix));
}

QString temporaryPath(const QString& folder, const QString& name)
{
    return folder + QLatin1String(kTemporaryPrefix) + name;
}

bool atomicWrite(const QString& path, const QByteArray& bytes, QString* error, Sync sync)
{
    WholeFile file(path, WholeFile::AtName::WriteThrough, sync);
    if (file.open() && file.write(bytes) && file.commit())
        return true;
    if (error)
        *error = file.errorText();
    return false;
}

bool copyFile(const QString& src, const QString& dst, QString* error, int* errorNumber, Sync sync)
{
    if (errorNumber)
        *errorNumber = 0;
    QFile in(src);
    if (!in.open(QIODevice::ReadOnly)) {
        if (error)
            *error = in.errorString();
        return false;
    }
    WholeFile out(dst, WholeFile::AtName::WriteThrough, sync);
    const auto failed = [&] {
        if (error)
            *error = out.errorText();
        if (errorNumber)
            *errorNumber = out.errorNumber();
        return false;
    };
    if (!out.open())
        return failed();
    QByteArray buf;
    while (!(buf = in.read(1 << 20)).isEmpty())
        if (!out.write(buf))
            return failed();
    if (in.error() != QFile::NoError) {
        if (error)
            *error = in.errorString();
        return false;
    }
    return out.commit() || failed();
}

bool openRegularFile(QFile& file, const QString& path, QString* why)
{
    const auto refuse = [&](const QString& cause) {
        if (why)
            *why = cause;
        return false;
    };
    // O_NONBLOCK makes the open of a pipe return at once instead of waiting for a writer.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return refuse(errno == ENOENT ? QStringLiteral("no such file") : QString::fromLocal8Bit(std::strerror(errno)));
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return refuse(QStringLiteral("not a regular file"));
    }
    // Reads of a regular file never wait; the flag is cleared all the same, so that the
    // descriptor behaves as one opened plainly.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    file.setFileName(path);
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return refuse(file.errorString());
    }
    return true;
}

void failWritesPastFileSizeLimit()
{
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGXFSZ, &ignore, nullptr);
}

} // namespace velmor::files
