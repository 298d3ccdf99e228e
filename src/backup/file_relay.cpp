#include "backup/file_relay.h"

#include "platform/files.h"
#include "platform/sqlite.h"

#include <libimobiledevice/file_relay.h>
#include <libimobiledevice/libimobiledevice.h>
#include <libimobiledevice/lockdown.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStorageInfo>

#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>

namespace velmor::filerelay {

int fetchFileRelayArchive(const QString& udid, const QString& dumpPath)
{
    const QByteArray u = udid.toUtf8();
    idevice_t device = nullptr;
    if (idevice_new_with_options(&device, u.constData(), IDEVICE_LOOKUP_USBMUX) != IDEVICE_E_SUCCESS)
        return -1;
    lockdownd_client_t lockdown = nullptr;
    lockdownd_service_descriptor_t service = nullptr;
    file_relay_client_t relay = nullptr;
    idevice_connection_t connection = nullptr;
    int status = 0;
    if (lockdownd_client_new_with_handshake(device, &lockdown, nullptr) != LOCKDOWN_E_SUCCESS) {
        status = -2;
    } else if (lockdownd_start_service(lockdown, FILE_RELAY_SERVICE_NAME, &service) != LOCKDOWN_E_SUCCESS ||
               !service) {
        status = -3;
    } else {
        lockdownd_client_free(lockdown);
        lockdown = nullptr;
        const char* sources[] = {"UserDatabases", nullptr};
        if (file_relay_client_new(device, service, &relay) != FILE_RELAY_E_SUCCESS)
            status = -4;
        else if (file_relay_request_sources(relay, sources, &connection) != FILE_RELAY_E_SUCCESS)
            status = -5;
        else if (!connection)
            status = -6;
        else {
            // The dump is whole at its name or not there: a refused write is told, never kept cut.
            files::WholeFile dump(dumpPath, files::WholeFile::AtName::Replace);
            if (!dump.open()) {
                std::printf("file relay: cannot write '%s': %s\n", qPrintable(dumpPath), qPrintable(dump.errorText()));
                status = -6;
            } else {
                char buf[4096];
                uint32_t got = 0;
                bool written = true;
                while (idevice_connection_receive(connection, buf, sizeof(buf), &got) == IDEVICE_E_SUCCESS) {
                    if (got > 0 && !dump.write(buf, qsizetype(got))) {
                        written = false;
                        break;
                    }
                    got = 0;
                }
                written = written && dump.commit();
                if (!written)
                    std::printf("file relay: cannot write '%s': %s\n", qPrintable(dumpPath),
                                qPrintable(dump.errorText()));
                status = written ? 1 : -6;
            }
        }
    }
    if (relay)
        file_relay_client_free(relay);
    if (service)
        lockdownd_service_descriptor_free(service);
    if (lockdown)
        lockdownd_client_free(lockdown);
    idevice_free(device);
    std::printf("file relay: status %d\n", status);
    std::fflush(stdout);
    return status;
}

namespace {

// Space kept free on the data folder's file system while unpacking (as for ZIP files).
constexpr qint64 kReserveBytes = 16 * 1024 * 1024;
// Deflate turns one byte into at most 1032 (a run of 258 copies of one byte per two bits).
constexpr qint64 kMaxDeflateRatio = 1032;

// The most bytes the dump may inflate to by what it declares: a gzip member ends with
// ISIZE, its uncompressed size modulo 2^32 (RFC 1952, the last 4 bytes, little-endian), so
// the real size is ISIZE plus a multiple of 2^32 that deflate can reach from the file's
// size; a dump that is not gzip is read through unchanged. -1 when the declared size
// cannot come out of the file.
qint64 declaredInflatedSize(const QString& dumpPath)
{
    // Only a regular file is read: a named pipe would block the open, and gzopen after it.
    QFile f;
    if (!files::openRegularFile(f, dumpPath))
        return -1;
    const qint64 size = f.size();
    const QByteArray magic = f.read(2);
    if (magic != QByteArray("\x1f\x8b", 2) || size < 18) // header 10 + trailer 8
        return size;
    f.seek(size - 4);
    const QByteArray isizeBytes = f.read(4);
    if (isizeBytes.size() != 4)
        return -1;
    const auto byte = [&](int i) { return qint64(quint8(isizeBytes.at(i))); };
    const qint64 isize = byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
    const qint64 reachable = size * kMaxDeflateRatio;
    if (isize > reachable)
        return -1;
    constexpr qint64 kWrap = qint64(1) << 32;
    return isize + (reachable - isize) / kWrap * kWrap;
}

qint64 freeSpaceAt(const QString& folder)
{
    const QStorageInfo info(folder);
    return info.isValid() ? info.bytesAvailable() : -1;
}

// Inflates from into to, writing at most limit bytes: a dump that inflates beyond it stops
// with false, and so does a write the disk refused (why then says which; the part written
// is the caller's to delete).
bool gunzipTo(const QString& from, const QString& to, qint64 limit, QString* why)
{
    gzFile in = gzopen(QFile::encodeName(from).constData(), "rb");
    if (!in)
        return false;
    const int out = ::open(QFile::encodeName(to).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                           0666);
    if (out < 0) {
        *why = QStringLiteral("cannot write '%1': %2").arg(to, qt_error_string(errno));
        gzclose(in);
        return false;
    }
    QByteArray buf(1 << 20, '\0');
    bool ok = true;
    qint64 written = 0;
    for (;;) {
        const int n = gzread(in, buf.data(), unsigned(buf.size()));
        if (n <= 0)
            break;
        if (n > limit - written) {
            std::printf("file relay: the dump inflates beyond %lld bytes; unpacking stopped\n",
                        static_cast<long long>(limit));
            ok = false;
            break;
        }
        const char* data = buf.constData();
        qsizetype left = n;
        while (ok && left > 0) {
            const ssize_t w = ::write(out, data, size_t(left));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) { // a short write is followed by one that fails with the cause
                *why = QStringLiteral("cannot write '%1': %2").arg(to, qt_error_string(w < 0 ? errno : EIO));
                ok = false;
                break;
            }
            data += w;
            left -= w;
        }
        if (!ok)
            break;
        written += n;
    }
    gzclose(in);
    if (::close(out) != 0 && ok) {
        *why = QStringLiteral("cannot write '%1': %2").arg(to, qt_error_string(errno));
        ok = false;
    }
    return ok;
}

// A copy of the message database is usable when SQLite opens it and finds its messages.
bool opensAsMessageDatabase(const QString& path)
{
    const SqliteDb db = SqliteDb::openReadOnly(path);
    return db && db.tableExists(QStringLiteral("message"));
}

// Where a kept entry goes; empty to skip it.
QString destinationOf(const QString& name, bool isFile, const QString& dataFolder, const QString& deviceFolder,
                      bool* isSms, QStringList* refused)
{
    *isSms = false;
    const QString last = name.section(QLatin1Char('/'), -1);
    auto under = [&](const QString& base, const QString& relative) -> QString {
        auto joined = files::safeJoin(base, relative);
        if (!joined) {
            std::printf("file relay: refused entry '%s'\n", qPrintable(name));
            refused->append(name);
            return {};
        }
        return *joined;
    };
    if (name.contains(QLatin1String("AddressBook.sqlitedb"), Qt::CaseInsensitive))
        return isFile ? under(dataFolder, last) : QString();
    if (name.contains(QLatin1String("sms.db"), Qt::CaseInsensitive)) {
        if (!isFile)
            return {};
        *isSms = true;
        return under(dataFolder, last);
    }
    if (name.contains(QLatin1String("/var/mobile/Library/SMS/Parts/"), Qt::CaseInsensitive))
        return isFile ? under(deviceFolder, last) : QString();
    if (name.contains(QLatin1String("/var/mobile/Library/SMS/Attachments/"), Qt::CaseInsensitive))
        return isFile ? under(deviceFolder, name) : QString();
    return {};
}

} // namespace

UnpackResult unpackFileRelay(const QString& dumpPath, const QString& dataFolderIn, const QString& deviceFolderIn,
                             qint64 spaceLimit)
{
    UnpackResult result;
    const QString dataFolder = dataFolderIn.endsWith('/') ? dataFolderIn.chopped(1) : dataFolderIn;
    const QString deviceFolder = deviceFolderIn.endsWith('/') ? deviceFolderIn.chopped(1) : deviceFolderIn;
    const QString temp = dumpPath + QStringLiteral("file");
    QFile::remove(temp);
    if (QFileInfo::exists(temp))
        return result;
    // The inflated archive and the files kept from it share the space left.
    qint64 limit = spaceLimit;
    if (limit < 0) {
        const qint64 free = freeSpaceAt(QFileInfo(dumpPath).absolutePath());
        limit = free < 0 ? std::numeric_limits<qint64>::max() : std::max<qint64>(0, free - kReserveBytes);
    }
    const qint64 declared = declaredInflatedSize(dumpPath);
    if (declared < 0 || !gunzipTo(dumpPath, temp, std::min(declared, limit), &result.unwritten)) {
        if (!result.unwritten.isEmpty())
            std::printf("file relay: %s\n", qPrintable(result.unwritten));
        QFile::remove(temp);
        return result;
    }
    if (!QFile::remove(dumpPath)) {
        QFile::remove(temp);
        return result;
    }
    QDir().mkpath(dataFolder);
    QDir().mkpath(deviceFolder);
    qint64 keptLimit = limit - QFileInfo(temp).size();

    archive* a = archive_read_new();
    archive_read_support_format_cpio(a);
    bool messageDbOpens = false;
    // The kept paths in the order first written (the list), and as a set for the question
    // "written before?": a dump of a phone holds a hundred thousand attachment entries, and
    // a look along the list for each of them made the walk quadratic.
    QSet<QString> kept;
    bool readError = false;
    if (archive_read_open_filename(a, QFile::encodeName(temp).constData(), 1 << 16) != ARCHIVE_OK) {
        readError = true;
    } else {
        archive_entry* entry = nullptr;
        for (;;) {
            const int r = archive_read_next_header(a, &entry);
            if (r == ARCHIVE_EOF)
                break;
            if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
                readError = true;
                break;
            }
            const char* raw = archive_entry_pathname_utf8(entry);
            if (!raw)
                raw = archive_entry_pathname(entry);
            const QString name = QString::fromUtf8(raw ? raw : "");
            const bool isFile = archive_entry_filetype(entry) == AE_IFREG;
            bool isSms = false;
            const QString dest = destinationOf(name, isFile, dataFolder, deviceFolder, &isSms, &result.refused);
            if (dest.isEmpty()) {
                archive_read_data_skip(a);
                continue;
            }
            // The entry's declared size (its cpio header) is all it can write.
            const qint64 size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
            if (size > keptLimit) {
                std::printf("file relay: '%s' does not fit in the free space; unpacking stopped\n", qPrintable(name));
                readError = true;
                break;
            }
            keptLimit -= size;
            // A second copy of the message database is written beside the first and
            // replaces it unless it does not open while the first does.
            const bool messageDb = isSms && dest.section('/', -1).compare(QLatin1String("sms.db"),
                                                                          Qt::CaseInsensitive) == 0;
            const QString target = messageDb ? dest + QStringLiteral(".relay") : dest;
            QDir().mkpath(QFileInfo(target).path());
            // Written whole or not at all: a write the disk refused (no room, a file-size
            // limit) ends the unpacking, names the file and leaves no cut copy of it.
            files::WholeFile out(target, files::WholeFile::AtName::Replace);
            if (!out.open()) {
                if (out.errorNumber() == ENOSPC || out.errorNumber() == EDQUOT) {
                    result.unwritten = QStringLiteral("cannot write '%1': %2").arg(target, out.errorText());
                    break;
                }
                archive_read_data_skip(a);
                continue;
            }
            const void* block = nullptr;
            size_t blockSize = 0;
            la_int64_t offset = 0;
            int dr;
            bool written = true;
            while ((dr = archive_read_data_block(a, &block, &blockSize, &offset)) == ARCHIVE_OK) {
                if (blockSize > 0 && !out.write(static_cast<const char*>(block), qsizetype(blockSize))) {
                    written = false;
                    break;
                }
            }
            if (written && dr == ARCHIVE_EOF)
                written = out.commit();
            if (!written) {
                result.unwritten = QStringLiteral("cannot write '%1': %2").arg(target, out.errorText());
                break;
            }
            if (dr != ARCHIVE_EOF) {
                readError = true;
                break;
            }
            if (messageDb) {
                const bool opens = opensAsMessageDatabase(target);
                if (!opens && messageDbOpens) {
                    std::printf("file relay: kept the earlier copy of '%s'; the later one does not open\n",
                                qPrintable(name));
                    QFile::remove(target);
                    continue;
                }
                QFile::remove(dest);
                if (!QFile::rename(target, dest)) {
                    QFile::remove(target);
                    continue;
                }
                files::syncFolderOf(dest);
                messageDbOpens = opens;
            }
            if (!kept.contains(dest)) {
                kept.insert(dest);
                result.kept.append(dest);
            }
        }
    }
    archive_read_free(a);
    if (!result.unwritten.isEmpty())
        std::printf("file relay: %s; unpacking stopped\n", qPrintable(result.unwritten));
    const bool removed = QFile::remove(temp);
    result.ok = removed && messageDbOpens && !readError && result.unwritten.isEmpty();
    return result;
}

} // namespace velmor::filerelay
