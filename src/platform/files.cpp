#include "platform/files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

bool atomicWrite(const QString& path, const QByteArray& bytes, QString* error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    if (file.write(bytes) != bytes.size()) {
        if (error)
            *error = file.errorString();
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

bool copyFile(const QString& src, const QString& dst, QString* error)
{
    QFile in(src);
    if (!in.open(QIODevice::ReadOnly)) {
        if (error)
            *error = in.errorString();
        return false;
    }
    QSaveFile out(dst);
    if (!out.open(QIODevice::WriteOnly)) {
        if (error)
            *error = out.errorString();
        return false;
    }
    QByteArray buf;
    while (!(buf = in.read(1 << 20)).isEmpty()) {
        if (out.write(buf) != buf.size()) {
            if (error)
                *error = out.errorString();
            out.cancelWriting();
            return false;
        }
    }
    if (in.error() != QFile::NoError) {
        if (error)
            *error = in.errorString();
        out.cancelWriting();
        return false;
    }
    if (!out.commit()) {
        if (error)
            *error = out.errorString();
        return false;
    }
    return true;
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
