#include "backup/file_relay.h"

#include "platform/files.h"

#include <libimobiledevice/file_relay.h>
#include <libimobiledevice/libimobiledevice.h>
#include <libimobiledevice/lockdown.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>

#include <cstdio>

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
            QFile dump(dumpPath);
            if (!dump.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                status = -6;
            } else {
                char buf[4096];
                uint32_t got = 0;
                bool writeFailed = false;
                while (idevice_connection_receive(connection, buf, sizeof(buf), &got) == IDEVICE_E_SUCCESS) {
                    if (got > 0 && dump.write(buf, got) != qint64(got)) {
                        writeFailed = true;
                        break;
                    }
                    got = 0;
                }
                dump.close();
                status = writeFailed ? -6 : 1;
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

bool gunzipTo(const QString& from, const QString& to)
{
    gzFile in = gzopen(QFile::encodeName(from).constData(), "rb");
    if (!in)
        return false;
    QFile out(to);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        gzclose(in);
        return false;
    }
    QByteArray buf(1 << 20, '\0');
    bool ok = true;
    for (;;) {
        const int n = gzread(in, buf.data(), unsigned(buf.size()));
        if (n <= 0)
            break;
        if (out.write(buf.constData(), n) != n) {
            ok = false;
            break;
        }
    }
    gzclose(in);
    out.close();
    return ok;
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

UnpackResult unpackFileRelay(const QString& dumpPath, const QString& dataFolderIn, const QString& deviceFolderIn)
{
    UnpackResult result;
    const QString dataFolder = dataFolderIn.endsWith('/') ? dataFolderIn.chopped(1) : dataFolderIn;
    const QString deviceFolder = deviceFolderIn.endsWith('/') ? deviceFolderIn.chopped(1) : deviceFolderIn;
    const QString temp = dumpPath + QStringLiteral("file");
    QFile::remove(temp);
    if (QFileInfo::exists(temp))
        return result;
    if (!gunzipTo(dumpPath, temp)) {
        QFile::remove(temp);
        return result;
    }
    if (!QFile::remove(dumpPath)) {
        QFile::remove(temp);
        return result;
    }
    QDir().mkpath(dataFolder);
    QDir().mkpath(deviceFolder);

    archive* a = archive_read_new();
    archive_read_support_format_cpio(a);
    bool smsWritten = false;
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
            QDir().mkpath(QFileInfo(dest).path());
            QFile::remove(dest);
            QFile out(dest);
            if (!out.open(QIODevice::WriteOnly)) {
                archive_read_data_skip(a);
                continue;
            }
            const void* block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            int dr;
            while ((dr = archive_read_data_block(a, &block, &size, &offset)) == ARCHIVE_OK) {
                if (size > 0)
                    out.write(static_cast<const char*>(block), qint64(size));
            }
            out.close();
            if (dr != ARCHIVE_EOF) {
                readError = true;
                break;
            }
            result.kept.append(dest);
            smsWritten = smsWritten || isSms;
        }
    }
    archive_read_free(a);
    const bool removed = QFile::remove(temp);
    result.ok = removed && smsWritten && !readError;
    return result;
}

} // namespace velmor::filerelay
