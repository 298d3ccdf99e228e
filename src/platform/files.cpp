#include "platform/files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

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

// A file made whole at its path or not at all: written into a temporary file beside it,
// each write checked to its last byte, closed, then renamed over the path (a link there is
// replaced, never written through). Qt's QSaveFile takes a short write (a file-size limit's,
// whose next write fails with EFBIG) for a success and commits the cut file. Given up, the
// temporary file goes.
class ReplacingFile {
public:
    explicit ReplacingFile(const QString& path) : path_(QFile::encodeName(path)) {}
    ~ReplacingFile()
    {
        if (fd_ >= 0)
            ::close(fd_);
        if (!temporary_.isEmpty())
            ::unlink(temporary_.constData());
    }
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    bool open(QString* error)
    {
        QByteArray name = path_ + ".XXXXXX";
        fd_ = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd_ < 0)
            return failed(error);
        temporary_ = name;
        // The mode of the file replaced, else the usual one of a new file.
        struct stat before {};
        ::fchmod(fd_, ::stat(path_.constData(), &before) == 0 ? (before.st_mode & 07777) : 0644);
        return true;
    }
    bool write(const char* data, qsizetype size, QString* error)
    {
        while (size > 0) {
            const ssize_t n = ::write(fd_, data, size_t(size));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return failed(error);
            if (n == 0) { // no progress: the next write tells why, or the device is full
                errno = ENOSPC;
                return failed(error);
            }
            data += n;
            size -= n;
        }
        return true;
    }
    bool commit(QString* error)
    {
        const int fd = std::exchange(fd_, -1);
        if (::close(fd) != 0 || ::rename(temporary_.constData(), path_.constData()) != 0)
            return failed(error);
        temporary_.clear();
        return true;
    }

private:
    bool failed(QString* error) const
    {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }

    QByteArray path_;
    QByteArray temporary_;
    int fd_ = -1;
};

} // namespace

bool atomicWrite(const QString& path, const QByteArray& bytes, QString* error)
{
    ReplacingFile file(path);
    return file.open(error) && file.write(bytes.constData(), bytes.size(), error) && file.commit(error);
}

bool copyFile(const QString& src, const QString& dst, QString* error)
{
    QFile in(src);
    if (!in.open(QIODevice::ReadOnly)) {
        if (error)
            *error = in.errorString();
        return false;
    }
    ReplacingFile out(dst);
    if (!out.open(error))
        return false;
    QByteArray buf;
    while (!(buf = in.read(1 << 20)).isEmpty())
        if (!out.write(buf.constData(), buf.size(), error))
            return false;
    if (in.error() != QFile::NoError) {
        if (error)
            *error = in.errorString();
        return false;
    }
    return out.commit(error);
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
