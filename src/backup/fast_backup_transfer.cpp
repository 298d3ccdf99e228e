#include "backup/fast_backup_transfer.h"

#include "platform/files.h"
#include "platform/plist.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmor::fastbackup {

namespace {

constexpr char kCodeFileData = 0x0C;
constexpr char kCodeErrorRemote = 0x0B;
constexpr char kCodeSuccess = 0x00;
constexpr char kCodeErrorLocal = 0x06;

const QString kRefused = QStringLiteral("Path outside the backup folder refused");

void log(const char* fmt, const QString& a = {}, const QString& b = {})
{
    std::printf(fmt, qPrintable(a), qPrintable(b));
    std::fflush(stdout);
}

QStringList pathParts(const QString& path) { return path.split(QLatin1Char('/'), Qt::SkipEmptyParts); }

// The phone's path joined under the folder; nullopt (logged) when it would leave it.
std::optional<QString> joinUnder(const QString& folder, const QString& relative)
{
    QString base = folder.endsWith(QLatin1Char('/')) ? folder.chopped(1) : folder;
    auto joined = files::safeJoin(base, relative);
    if (!joined)
        log("Refused a path from the device outside the backup folder: '%s'\n", relative);
    return joined;
}

// Receives exactly n bytes. A wait without bytes goes on unless a cancel was asked for or
// the phone has been silent for the state's limit; a failed or closed connection ends it.
// Either failure marks the stream broken.
bool receiveAll(Link& link, State& state, char* buf, uint32_t n)
{
    uint32_t done = 0;
    auto lastBytes = std::chrono::steady_clock::now();
    while (done < n) {
        const int64_t got = link.receiveRaw(buf + done, n - done);
        if (got < 0) {
            log("ERROR: the device closed the connection in the middle of a transfer\n");
            state.streamBroken = true;
            return false;
        }
        if (got == 0) {
            if (state.cancelCount > 0)
                return false;
            if (std::chrono::steady_clock::now() - lastBytes >= state.silenceLimit) {
                std::printf("ERROR: the device sent nothing for %lld seconds in the middle of a transfer\n",
                            static_cast<long long>(
                                std::chrono::duration_cast<std::chrono::seconds>(state.silenceLimit).count()));
                state.streamBroken = true;
                return false;
            }
            continue;
        }
        done += uint32_t(got);
        lastBytes = std::chrono::steady_clock::now();
    }
    return true;
}

bool receiveBe32(Link& link, State& state, uint32_t* value)
{
    uint32_t be = 0;
    if (!receiveAll(link, state, reinterpret_cast<char*>(&be), 4))
        return false;
    *value = ntohl(be);
    return true;
}

bool sendAll(Link& link, const char* buf, uint32_t n)
{
    uint32_t done = 0;
    while (done < n) {
        int64_t put = link.sendRaw(buf + done, n - done);
        if (put <= 0)
            return false;
        done += uint32_t(put);
    }
    return true;
}

bool sendBe32(Link& link, uint32_t v)
{
    uint32_t be = htonl(v);
    return sendAll(link, reinterpret_cast<const char*>(&be), 4);
}

bool sendBlockHeader(Link& link, uint32_t length, char code)
{
    return sendBe32(link, length) && sendAll(link, &code, 1);
}

// Deletes a file or a whole folder tree; answers the errno of the last failure (0 none).
int removeTree(const QString& path)
{
    QByteArray p = QFile::encodeName(path);
    struct stat st;
    if (::lstat(p.constData(), &st) != 0)
        return errno;
    if (!S_ISDIR(st.st_mode))
        return ::unlink(p.constData()) == 0 ? 0 : errno;
    int last = 0;
    QStringList folders{path};
    QStringList filesToRemove;
    QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString entry = it.next();
        const QFileInfo info = it.fileInfo();
        if (info.isDir() && !info.isSymLink())
            folders.append(entry);
        else
            filesToRemove.append(entry);
    }
    for (const QString& f : filesToRemove)
        if (::unlink(QFile::encodeName(f).constData()) != 0)
            last = errno;
    for (auto i = folders.size(); i-- > 0;)
        if (::rmdir(QFile::encodeName(folders[i]).constData()) != 0)
            last = errno;
    return last;
}

QVariantMap fileEntry(const char* type, quint64 size, qint64 seconds)
{
    return {{QStringLiteral("DLFileType"), QString::fromLatin1(type)},
            {QStringLiteral("DLFileSize"), QVariant::fromValue<qulonglong>(size)},
            {QStringLiteral("DLFileModificationDate"), QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC)}};
}

// Writes size bytes whole: 0, or the error number of the write that failed. A short write
// sets no error number: the write after it, of the bytes left, fails with the cause (no
// room, a file-size limit).
int writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return ENOSPC;
        data += n;
        size -= size_t(n);
    }
    return 0;
}

// Copies a file whole or not at all (a files::WholeFile: its data on the disk before it
// takes the name, 0666 less the umask for a new file; whatever is at the name, a link too,
// is replaced, as a received file replaces it). Answers 0, or the error number of the call
// that failed; the name keeps what it had.
int copyFileContents(const QString& src, const QString& dst)
{
    const int in = ::open(QFile::encodeName(src).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return errno;
    files::WholeFile out(dst, files::WholeFile::AtName::Replace);
    int err = out.open() ? 0 : out.errorNumber();
    static thread_local char buf[kPieceSize];
    while (err == 0) {
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            err = errno;
        else if (n == 0)
            break;
        else if (!out.write(buf, n))
            err = out.errorNumber();
    }
    ::close(in);
    if (err == 0 && !out.commit())
        err = out.errorNumber();
    return err;
}

// Copies a file, or a folder with its whole tree; links are not followed. Answers 0, or
// the error number of the first copy that failed (the others are still made).
int copyTree(const QString& src, const QString& dst)
{
    QFileInfo info(src);
    if (info.isSymLink())
        return 0; // links are not followed
    if (info.isDir()) {
        if (!QDir().mkpath(dst))
            return QFileInfo::exists(dst) ? ENOTDIR : EACCES;
        int first = 0;
        for (const QFileInfo& child :
             QDir(src).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
            const int err = copyTree(child.filePath(), dst + QLatin1Char('/') + child.fileName());
            if (first == 0)
                first = err;
        }
        return first;
    }
    return info.isFile() ? copyFileContents(src, dst) : EINVAL;
}

} // namespace

QString errorText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

int deviceErrorCode(int systemError)
{
    switch (systemError) {
    case ENOENT:
        return -6;
    case EEXIST:
        return -7;
    case ENOTDIR:
        return -8;
    case EISDIR:
        return -9;
    case ELOOP:
        return -10;
    case EIO:
        return -11;
    case ENOSPC:
        return -15;
    default:
        return -1;
    }
}

void State::reportProgress(double value)
{
    if (value == 0 && !progressStarted)
        return;
    const int whole = int(value);
    if (whole == lastReportedPercent)
        return;
    lastReportedPercent = whole;
    if (reportPercent)
        reportPercent(whole);
}

void FileIndex::load(const QString& deviceFolder)
{
    index_.clear();
    const QString path = deviceFolder + QStringLiteral("/BackupFilesInfo.plist");
    QFileInfo info(path);
    if (info.isFile() && !info.isSymLink()) {
        if (auto v = plist::readFile(path))
            index_ = v->toMap();
    }
}

bool FileIndex::save(const QString& deviceFolder) const
{
    return plist::writeFile(deviceFolder + QStringLiteral("/BackupFilesInfo.plist"), index_, plist::Format::Binary);
}

void FileIndex::record(const QString& subFolder, const QString& fileName, quint64 size, qint64 startTime)
{
    QVariantMap files = index_.value(subFolder).toMap();
    files.insert(fileName, fileEntry("DLFileTypeRegular", size, startTime));
    index_.insert(subFolder, files);
}

bool dropsDevicePath(const QString& devicePath, bool ignoreAttachments)
{
    const QStringList parts = pathParts(devicePath);
    if (parts.value(0) != QLatin1String("var"))
        return false;
    if (parts.value(2) == QLatin1String("Media"))
        return true;
    return ignoreAttachments && parts.value(2) == QLatin1String("Library") && parts.value(3) == QLatin1String("SMS") &&
           parts.value(4) == QLatin1String("Attachments");
}

// Every length in the upload stream is followed by that many bytes and then, unless it
// was the 0 that ends the list, by at least one more 4-byte length (of the next name or
// block). So each item is read together with the length after it, in one receive: the
// stream is never read past its end, and a block costs one receive instead of three.
void receiveFiles(Link& link, State& state, const QVariantList& message, const QString& folder)
{
    const QVariant totalItem = message.value(3);
    const double total = totalItem.typeId() == QMetaType::ULongLong || totalItem.typeId() == QMetaType::LongLong
        ? totalItem.toDouble()
        : 0;
    double messageBytes = 0;
    int errorCode = 0;
    QString errorString;
    int received = 0;
    QString partialFile; // a kept file still being written when the list ended
    static thread_local std::vector<char> buffer(kPieceSize + 8);

    uint32_t next = 0; // the length in hand
    bool streamOk = state.cancelCount == 0 && receiveBe32(link, state, &next);
    // Reads the item of length `next` and the length after it; answers the item's bytes.
    auto readName = [&](QString* out) -> bool {
        if (!streamOk || next == 0)
            return false;
        if (next > kMaxNameLength) {
            std::printf("ERROR: %s: too large filename length (%u)!\n", "receiveFiles", next);
            return false;
        }
        QByteArray bytes(int(next + 4), '\0');
        if (!receiveAll(link, state, bytes.data(), next + 4)) {
            streamOk = false;
            return false;
        }
        *out = QString::fromUtf8(bytes.constData(), int(next));
        uint32_t be;
        std::memcpy(&be, bytes.constData() + next, 4);
        next = ntohl(be);
        return true;
    };

    while (streamOk && state.cancelCount == 0) {
        QString devicePath, backupPath;
        if (!readName(&devicePath) || !readName(&backupPath))
            break;
        const auto local = joinUnder(folder, backupPath);
        const QStringList parts = pathParts(backupPath);
        const qint64 startTime = QDateTime::currentSecsSinceEpoch();
        const bool keep = local && (state.keepEverything || !dropsDevicePath(devicePath, state.ignoreAttachments));
        if (!local) {
            errorCode = deviceErrorCode(EACCES);
            errorString = kRefused;
        }
        if (next == 0)
            break; // the list ended before this file's first block
        const QByteArray localBytes = local ? QFile::encodeName(*local) : QByteArray();
        if (local)
            ::unlink(localBytes.constData());
        int fd = -1;
        if (keep) {
            // Made as any new file is: 0666 less the umask.
            fd = ::open(localBytes.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            if (fd < 0) {
                const int err = errno;
                errorCode = deviceErrorCode(err);
                errorString = errorText(err);
                std::printf("Error fopen '%s' for writing: %s; errorno: %d\n", localBytes.constData(),
                            qPrintable(errorString), err);
            } else {
                partialFile = *local;
            }
        }
        quint64 fileBytes = 0;
        char code = 0, lastCode = 0;
        bool fileDone = false;
        while (streamOk && !fileDone) {
            // One block: its code byte, length - 1 bytes, then the next length.
            const uint32_t length = next;
            uint64_t left = uint64_t(length) + 4;
            bool first = true;
            QByteArray errorText;
            uint32_t tail = 0; // bytes of the next length collected so far
            char lengthBytes[4];
            while (left > 0) {
                const uint32_t n = uint32_t(std::min<uint64_t>(left, buffer.size()));
                if (!receiveAll(link, state, buffer.data(), n)) {
                    streamOk = false;
                    break;
                }
                const char* p = buffer.data();
                uint32_t avail = n;
                if (first) {
                    code = p[0];
                    ++p;
                    --avail;
                    first = false;
                }
                left -= n;
                // The last 4 bytes of the whole read are the next length.
                uint32_t payload = avail;
                if (left < 4) {
                    const uint32_t inTail = uint32_t(4 - left) - tail;
                    payload = avail - inTail;
                    std::memcpy(lengthBytes + tail, p + payload, inTail);
                    tail += inTail;
                }
                if (code == kCodeFileData) {
                    if (fd >= 0 && payload > 0) {
                        if (const int err = writeAll(fd, p, payload); err != 0) {
                            errorCode = deviceErrorCode(err);
                            errorString = velmor::fastbackup::errorText(err);
                            ::close(fd);
                            fd = -1;
                            ::unlink(localBytes.constData());
                        }
                    }
                    fileBytes += payload;
                } else if (code == kCodeErrorRemote && errorText.size() < qsizetype(kMaxErrorText)) {
                    errorText.append(p, qsizetype(std::min<uint64_t>(payload, kMaxErrorText - errorText.size())));
                }
            }
            if (!streamOk)
                break;
            uint32_t be;
            std::memcpy(&be, lengthBytes, 4);
            next = ntohl(be);
            if (code == kCodeFileData) {
                messageBytes += length - 1;
                state.bytesReceived += length - 1;
                if (total > 0 && state.overallProgress > state.progressFloor)
                    state.reportProgress(state.progressFloor +
                                         messageBytes / total * (state.overallProgress - state.progressFloor));
                lastCode = code;
                if (state.cancelCount > 0 || next == 0)
                    fileDone = true;
                continue;
            }
            if (code == kCodeErrorRemote) {
                if (lastCode != kCodeFileData)
                    log("\nReceived an error message from device: %s\n", QString::fromUtf8(errorText));
            } else if (code != kCodeSuccess) {
                std::printf("Found new flag %02x\n", unsigned(uint8_t(code)));
            }
            fileDone = true;
        }
        if (parts.size() > 3)
            state.index.record(parts[2], parts[3], fileBytes, startTime);
        // Some file systems report a write they could not place only when it is closed.
        if (fd >= 0 && ::close(fd) != 0) {
            const int err = errno;
            errorCode = deviceErrorCode(err);
            errorString = errorText(err);
            ::unlink(localBytes.constData());
        }
        const bool complete = streamOk && state.cancelCount == 0;
        if (complete)
            partialFile.clear();
        ++received;
        if (!complete || next == 0)
            break;
    }
    // A file cut off by a cancel or a broken stream is not left half written.
    if (!partialFile.isEmpty()) {
        log("\nDiscarding current data chunk.\n");
        ::unlink(QFile::encodeName(partialFile).constData());
    }
    link.sendStatus(errorCode, errorCode ? errorString : QString(), QVariantMap());
    state.filesReceived += received;
}

void sendFiles(Link& link, State& state, const QVariantList& message, const QString& folder)
{
    QVariantMap errors;
    const QVariantList paths = message.value(1).toList();
    bool aborted = false;
    static thread_local char piece[kPieceSize];
    for (const QVariant& item : paths) {
        if (item.typeId() != QMetaType::QString)
            continue;
        const QString path = item.toString();
        const QByteArray name = path.toUtf8();
        if (!sendBe32(link, uint32_t(name.size())) || !sendAll(link, name.constData(), uint32_t(name.size()))) {
            aborted = true;
            break;
        }
        int err = 0;
        QString errText;
        const auto local = joinUnder(folder, path);
        if (!local) {
            err = EACCES;
            errText = kRefused;
        } else {
            const QByteArray lp = QFile::encodeName(*local);
            struct stat st;
            if (::stat(lp.constData(), &st) != 0) {
                err = errno;
                if (err != ENOENT)
                    std::printf("%s: stat failed on '%s': %d\n", __func__, lp.constData(), err);
            } else if (!S_ISREG(st.st_mode)) {
                err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
            } else {
                std::printf("Sending '%s' (%lld)\n", name.constData(), static_cast<long long>(st.st_size));
                if (st.st_size > 0) {
                    int fd = ::open(lp.constData(), O_RDONLY | O_CLOEXEC);
                    if (fd < 0) {
                        err = errno;
                        std::printf("%s: Error opening local file '%s': %d\n", __func__, lp.constData(), err);
                    } else {
                        quint64 left = quint64(st.st_size);
                        while (left > 0 && !aborted && !err) {
                            const uint32_t n = uint32_t(std::min<quint64>(left, kPieceSize));
                            ssize_t got = ::read(fd, piece, n);
                            if (got != ssize_t(n)) {
                                err = got < 0 ? errno : EIO;
                                std::printf("%s: read error\n", __func__);
                                break;
                            }
                            if (!sendBlockHeader(link, n + 1, kCodeFileData) || !sendAll(link, piece, n)) {
                                aborted = true;
                                break;
                            }
                            left -= n;
                        }
                        ::close(fd);
                    }
                }
            }
            if (!err && !errText.isEmpty())
                err = EIO;
        }
        if (aborted)
            break;
        if (!err) {
            if (!sendBlockHeader(link, 1, kCodeSuccess)) {
                aborted = true;
                break;
            }
            continue;
        }
        if (errText.isEmpty())
            errText = errorText(err);
        errors.insert(path, QVariantMap{{QStringLiteral("DLFileErrorString"), errText},
                                        {QStringLiteral("DLFileErrorCode"), deviceErrorCode(err)}});
        const QByteArray text = errText.toUtf8();
        sendBlockHeader(link, uint32_t(text.size() + 1), kCodeErrorLocal);
        sendAll(link, text.constData(), uint32_t(text.size()));
        break;
    }
    if (!aborted)
        sendBe32(link, 0);
    if (!errors.isEmpty())
        link.sendStatus(-13, QStringLiteral("Multi status"), errors);
    else
        link.sendStatus(0, QString(), QVariantMap());
}

void createDirectory(Link& link, const QVariantList& message, const QString& folder)
{
    const auto local = joinUnder(folder, message.value(1).toString());
    if (!local) {
        link.sendStatus(deviceErrorCode(EACCES), kRefused, QVariantMap());
        return;
    }
    if (QFileInfo(*local).isDir() || QDir().mkpath(*local)) {
        link.sendStatus(0, QString(), QVariantMap());
        return;
    }
    const int err = QFileInfo::exists(*local) ? EEXIST : EACCES;
    log("mkdir: %s\n", *local);
    link.sendStatus(deviceErrorCode(err), errorText(err), QVariantMap());
}

void moveItems(Link& link, const QVariantList& message, const QString& folder)
{
    if (message.value(1).typeId() != QMetaType::QVariantMap) {
        link.sendStatus(-1, QStringLiteral("Could not create dict iterator"), QVariantMap());
        return;
    }
    const QVariantMap moves = message.value(1).toMap();
    for (auto it = moves.cbegin(); it != moves.cend(); ++it) {
        if (it.value().typeId() != QMetaType::QString)
            continue;
        const auto from = joinUnder(folder, it.key());
        const auto to = joinUnder(folder, it.value().toString());
        if (!from || !to) {
            link.sendStatus(deviceErrorCode(EACCES), kRefused, QVariantMap());
            return;
        }
        removeTree(*to);
        const QByteArray f = QFile::encodeName(*from), t = QFile::encodeName(*to);
        struct stat st;
        if (::lstat(f.constData(), &st) == 0 && ::rename(f.constData(), t.constData()) != 0) {
            const int err = errno;
            std::printf("Renameing '%s' to '%s' failed: %s (%d)\n", f.constData(), t.constData(),
                        qPrintable(errorText(err)), err);
            link.sendStatus(deviceErrorCode(err), errorText(err), QVariantMap());
            return;
        }
    }
    link.sendStatus(0, QString(), QVariantMap());
}

void removeItems(Link& link, const QVariantList& message, const QString& folder)
{
    const QVariantList paths = message.value(1).toList();
    std::printf("Removing %d file%s\n", int(paths.size()), paths.size() == 1 ? "" : "s");
    int errorCode = 0;
    QString errorString;
    for (const QVariant& item : paths) {
        if (item.typeId() != QMetaType::QString)
            continue;
        const QString path = item.toString();
        const auto local = joinUnder(folder, path);
        if (!local) {
            errorCode = deviceErrorCode(EACCES);
            errorString = kRefused;
            continue;
        }
        const int err = removeTree(*local);
        if (err && err != ENOENT) {
            if (path.section(QLatin1Char('/'), 1) != QLatin1String("Manifest.mbdx"))
                std::printf("Could not remove '%s': %s (%d)\n", qPrintable(path), qPrintable(errorText(err)), err);
            errorCode = deviceErrorCode(err);
            errorString = errorText(err);
        }
    }
    link.sendStatus(errorCode, errorCode ? errorString : QString(), QVariantMap());
}

void copyItem(Link& link, const QVariantList& message, const QString& folder)
{
    const QString src = message.value(1).toString(), dst = message.value(2).toString();
    log("Copying '%s' to '%s'\n", src, dst);
    const auto from = joinUnder(folder, src);
    const auto to = joinUnder(folder, dst);
    if (!from || !to) {
        link.sendStatus(deviceErrorCode(EACCES), kRefused, QVariantMap());
        return;
    }
    if (!QFileInfo::exists(*from)) {
        link.sendStatus(deviceErrorCode(ENOENT), errorText(ENOENT), QVariantMap());
        return;
    }
    // A copy the disk could not take is answered with its cause (no room, a file-size limit).
    if (const int err = copyTree(*from, *to); err != 0) {
        link.sendStatus(deviceErrorCode(err), errorText(err), QVariantMap());
        return;
    }
    link.sendStatus(0, QString(), QVariantMap());
}

void contentsOfDirectory(Link& link, State& state, const QVariantList& message, const QString& folder)
{
    if (message.size() < 2 || message[1].typeId() != QMetaType::QString) {
        log("ERROR: Malformed DLContentsOfDirectory message\n");
        return;
    }
    const QString path = message[1].toString();
    const QStringList parts = pathParts(path);
    const auto local = joinUnder(folder, path);
    if (!local) {
        link.sendStatus(deviceErrorCode(EACCES), kRefused, QVariantMap());
        return;
    }
    QVariantMap answer;
    bool fromIndex = false;
    if (parts.size() > 1 && state.index.entries().value(parts[1]).typeId() == QMetaType::QVariantMap) {
        answer = state.index.entries().value(parts[1]).toMap();
        fromIndex = true;
    } else {
        static const QStringList hidden{QStringLiteral("BackupFilesInfo.plist"), QStringLiteral("BackupModeInfo.dat"),
                                        QStringLiteral("Manifest.Decrypted.db")};
        for (const QFileInfo& info :
             QDir(*local).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
            if (parts.size() <= 1 && hidden.contains(info.fileName()))
                continue;
            const char* type = info.isSymLink() ? "DLFileTypeUnknown"
                : info.isDir()                  ? "DLFileTypeDirectory"
                : info.isFile()                 ? "DLFileTypeRegular"
                                                : "DLFileTypeUnknown";
            answer.insert(info.fileName(), fileEntry(type, quint64(info.size()),
                                                     info.lastModified().toSecsSinceEpoch()));
        }
    }
    plist::writeFile(*local + (fromIndex ? QStringLiteral("/BackupFilesInfo.upload.new.plist")
                                         : QStringLiteral("/BackupFilesInfo.upload.old.plist")),
                     answer, plist::Format::Binary);
    link.sendStatus(0, QString(), answer);
}

} // namespace velmor::fastbackup
