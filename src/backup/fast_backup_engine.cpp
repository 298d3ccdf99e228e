#include "backup/fast_backup_engine.h"

#include "backup/device_udid.h"
#include "backup/fast_backup_transfer.h"
#include "model/app_services.h"
#include "platform/dispatch.h"
#include "platform/plist.h"

#include <libimobiledevice/afc.h>
#include <libimobiledevice/installation_proxy.h>
#include <libimobiledevice/libimobiledevice.h>
#include <libimobiledevice/lockdown.h>
#include <libimobiledevice/mobilebackup2.h>
#include <libimobiledevice/notification_proxy.h>
#include <libimobiledevice/sbservices.h>
#include <plist/plist.h>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sys/statvfs.h>
#include <thread>

namespace velmor::fastbackup {

namespace {

const char* kLabel = "idevicebackup";

// The running backup's cancel count, reached by the signal handlers.
std::atomic<std::atomic<int>*> g_cancel{nullptr};
std::mutex g_runMutex;

void onSignal(int)
{
    if (auto* c = g_cancel.load())
        c->fetch_add(1);
}

// Installs the cancel handlers for the run and puts the previous ones back after it.
class SignalScope {
public:
    SignalScope()
    {
        struct sigaction sa {};
        sa.sa_handler = onSignal;
        sigemptyset(&sa.sa_mask);
        for (int i = 0; i < 3; ++i)
            sigaction(kSignals[i], &sa, &previous_[i]);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGPIPE, &ignore, &previousPipe_);
    }
    ~SignalScope()
    {
        for (int i = 0; i < 3; ++i)
            sigaction(kSignals[i], &previous_[i], nullptr);
        sigaction(SIGPIPE, &previousPipe_, nullptr);
    }

private:
    static constexpr int kSignals[3] = {SIGINT, SIGTERM, SIGQUIT};
    struct sigaction previous_[3] {};
    struct sigaction previousPipe_ {};
};

QVariant toVariant(plist_t node)
{
    if (!node)
        return {};
    char* bin = nullptr;
    uint32_t len = 0;
    plist_to_bin(node, &bin, &len);
    if (!bin)
        return {};
    QVariant v = plist::parse(QByteArray(bin, int(len))).value_or(QVariant());
    free(bin);
    return v;
}

plist_t fromVariant(const QVariant& v)
{
    const QByteArray bin = plist::serialize(v, plist::Format::Binary);
    plist_t node = nullptr;
    plist_from_bin(bin.constData(), uint32_t(bin.size()), &node);
    return node;
}

class Mb2Link : public Link {
public:
    explicit Mb2Link(mobilebackup2_client_t mb2) : mb2_(mb2) {}
    int64_t receiveRaw(char* buf, uint32_t len) override
    {
        uint32_t got = 0;
        if (mobilebackup2_receive_raw(mb2_, buf, len, &got) != MOBILEBACKUP2_E_SUCCESS)
            return -1;
        return got;
    }
    int64_t sendRaw(const char* buf, uint32_t len) override
    {
        uint32_t sent = 0;
        if (mobilebackup2_send_raw(mb2_, buf, len, &sent) != MOBILEBACKUP2_E_SUCCESS)
            return -1;
        return sent;
    }
    void sendStatus(int code, const QString& text, const QVariant& payload) override
    {
        plist_t node = fromVariant(payload.isValid() ? payload : QVariant(QVariantMap()));
        const QByteArray t = text.toUtf8();
        mobilebackup2_send_status_response(mb2_, code, text.isNull() ? nullptr : t.constData(), node);
        plist_free(node);
    }

private:
    mobilebackup2_client_t mb2_;
};

// Posts a notification through a fresh lockdown connection.
void postNotification(idevice_t device, const char* name)
{
    lockdownd_client_t lockdown = nullptr;
    lockdownd_service_descriptor_t service = nullptr;
    np_client_t np = nullptr;
    if (lockdownd_client_new_with_handshake(device, &lockdown, kLabel) == LOCKDOWN_E_SUCCESS &&
        lockdownd_start_service(lockdown, NP_SERVICE_NAME, &service) == LOCKDOWN_E_SUCCESS && service &&
        np_client_new(device, service, &np) == NP_E_SUCCESS) {
        np_post_notification(np, name);
    } else {
        std::printf("ERROR: Could not start service 1 %s: %s\n", NP_SERVICE_NAME, name);
    }
    if (np)
        np_client_free(np);
    if (service)
        lockdownd_service_descriptor_free(service);
    if (lockdown)
        lockdownd_client_free(lockdown);
}

// An AFC file read whole (nullopt when it cannot be read).
std::optional<QByteArray> readAfcFile(afc_client_t afc, const char* path)
{
    char** info = nullptr;
    if (afc_get_file_info(afc, path, &info) != AFC_E_SUCCESS || !info)
        return std::nullopt;
    quint64 size = 0;
    for (int i = 0; info[i] && info[i + 1]; i += 2)
        if (!std::strcmp(info[i], "st_size"))
            size = std::strtoull(info[i + 1], nullptr, 10);
    afc_dictionary_free(info);
    if (size > 64u * 1024 * 1024)
        return std::nullopt;
    uint64_t handle = 0;
    if (afc_file_open(afc, path, AFC_FOPEN_RDONLY, &handle) != AFC_E_SUCCESS)
        return std::nullopt;
    QByteArray data;
    data.reserve(qsizetype(size));
    char buf[65536];
    while (quint64(data.size()) < size) {
        uint32_t got = 0;
        if (afc_file_read(afc, handle, buf, uint32_t(std::min<quint64>(sizeof(buf), size - data.size())), &got) !=
                AFC_E_SUCCESS ||
            got == 0)
            break;
        data.append(buf, got);
    }
    afc_file_close(afc, handle);
    if (quint64(data.size()) != size)
        return std::nullopt;
    return data;
}

// Each application's "PlaceholderIcon": its icon as PNG data from the springboard
// service, for the applications the phone gives one for; none when the service cannot be
// reached.
void addPlaceholderIcons(idevice_t device, lockdownd_client_t lockdown, QVariantMap& apps)
{
    if (apps.isEmpty())
        return;
    lockdownd_service_descriptor_t service = nullptr;
    sbservices_client_t sb = nullptr;
    if (lockdownd_start_service(lockdown, SBSERVICES_SERVICE_NAME, &service) == LOCKDOWN_E_SUCCESS && service &&
        sbservices_client_new(device, service, &sb) == SBSERVICES_E_SUCCESS) {
        for (auto it = apps.begin(); it != apps.end(); ++it) {
            char* png = nullptr;
            uint64_t size = 0;
            if (sbservices_get_icon_pngdata(sb, it.key().toUtf8().constData(), &png, &size) == SBSERVICES_E_SUCCESS &&
                png && size > 0 && size <= 16u * 1024 * 1024) {
                QVariantMap app = it.value().toMap();
                app.insert(QStringLiteral("PlaceholderIcon"), QByteArray(png, qsizetype(size)));
                it.value() = app;
            }
            free(png);
        }
        sbservices_client_free(sb);
    } else {
        std::printf("ERROR: Could not start service %s\n", SBSERVICES_SERVICE_NAME);
    }
    if (service)
        lockdownd_service_descriptor_free(service);
}

// Info.plist of the backup; nullopt when the second lockdown connection fails.
std::optional<QVariantMap> makeInfoPlist(idevice_t device, afc_client_t afc, const QString& udid)
{
    lockdownd_client_t lockdown = nullptr;
    if (lockdownd_client_new_with_handshake(device, &lockdown, kLabel) != LOCKDOWN_E_SUCCESS)
        return std::nullopt;
    auto value = [&](const char* domain, const char* key) {
        plist_t node = nullptr;
        lockdownd_get_value(lockdown, domain, key, &node);
        QVariant v = toVariant(node);
        if (node)
            plist_free(node);
        return v;
    };
    const QVariantMap root = value(nullptr, nullptr).toMap();
    const QVariant itunesSettings = value("com.apple.iTunes", nullptr);
    const QVariant minItunes = value("com.apple.mobile.iTunes", "MinITunesVersion");

    QVariantMap apps;
    QVariantList installed;
    lockdownd_service_descriptor_t service = nullptr;
    instproxy_client_t ip = nullptr;
    if (lockdownd_start_service(lockdown, INSTPROXY_SERVICE_NAME, &service) == LOCKDOWN_E_SUCCESS && service &&
        instproxy_client_new(device, service, &ip) == INSTPROXY_E_SUCCESS) {
        plist_t opts = instproxy_client_options_new();
        instproxy_client_options_add(opts, "ApplicationType", "User", nullptr);
        instproxy_client_options_set_return_attributes(opts, "CFBundleIdentifier", "ApplicationSINF", "iTunesMetadata",
                                                       nullptr);
        plist_t list = nullptr;
        if (instproxy_browse(ip, opts, &list) == INSTPROXY_E_SUCCESS && list) {
            for (const QVariant& a : toVariant(list).toList()) {
                const QVariantMap app = a.toMap();
                const QString id = app.value(QStringLiteral("CFBundleIdentifier")).toString();
                if (id.isEmpty())
                    continue;
                installed.append(id);
                if (app.contains(QStringLiteral("ApplicationSINF")) && app.contains(QStringLiteral("iTunesMetadata")))
                    apps.insert(id, QVariantMap{{QStringLiteral("ApplicationSINF"), app.value(QStringLiteral("ApplicationSINF"))},
                                                {QStringLiteral("iTunesMetadata"), app.value(QStringLiteral("iTunesMetadata"))}});
            }
            plist_free(list);
        }
        instproxy_client_options_free(opts);
        instproxy_client_free(ip);
    }
    if (service)
        lockdownd_service_descriptor_free(service);
    addPlaceholderIcons(device, lockdown, apps);
    lockdownd_client_free(lockdown);

    QVariantMap info;
    info.insert(QStringLiteral("Applications"), apps);
    info.insert(QStringLiteral("Build Version"), root.value(QStringLiteral("BuildVersion")).toString());
    info.insert(QStringLiteral("Device Name"), root.value(QStringLiteral("DeviceName")).toString());
    info.insert(QStringLiteral("Display Name"), root.value(QStringLiteral("DeviceName")).toString());
    QString guid;
    const char* hex = "ABCDEF0123456789";
    for (int i = 0; i < 32; ++i)
        guid += QLatin1Char(hex[QRandomGenerator::global()->bounded(16)]);
    info.insert(QStringLiteral("GUID"), guid);
    for (auto [from, to] : {std::pair{"IntegratedCircuitCardIdentity", "ICCID"},
                            std::pair{"InternationalMobileEquipmentIdentity", "IMEI"},
                            std::pair{"MobileEquipmentIdentifier", "MEID"}})
        if (root.contains(QString::fromLatin1(from)))
            info.insert(QString::fromLatin1(to), root.value(QString::fromLatin1(from)));
    info.insert(QStringLiteral("Installed Applications"), installed);
    info.insert(QStringLiteral("Last Backup Date"), QDateTime::currentDateTimeUtc());
    if (root.value(QStringLiteral("PhoneNumber")).typeId() == QMetaType::QString)
        info.insert(QStringLiteral("Phone Number"), root.value(QStringLiteral("PhoneNumber")));
    info.insert(QStringLiteral("Product Type"), root.value(QStringLiteral("ProductType")).toString());
    info.insert(QStringLiteral("Product Version"), root.value(QStringLiteral("ProductVersion")).toString());
    info.insert(QStringLiteral("Serial Number"), root.value(QStringLiteral("SerialNumber")).toString());
    info.insert(QStringLiteral("Target Identifier"), udid);
    info.insert(QStringLiteral("Target Type"), QStringLiteral("Device"));
    info.insert(QStringLiteral("Unique Identifier"), udid.toUpper());
    if (afc) {
        if (auto books = readAfcFile(afc, "/Books/iBooksData2.plist"))
            info.insert(QStringLiteral("iBooks Data 2"), *books);
        QVariantMap itunesFiles;
        for (const char* name : {"ApertureAlbumPrefs", "IC-Info.sidb", "IC-Info.sidv", "PhotosFolderAlbums",
                                 "PhotosFolderName", "PhotosFolderPrefs", "VoiceMemos.plist", "iPhotoAlbumPrefs",
                                 "iTunesApplicationIDs", "iTunesPrefs", "iTunesPrefs.plist"}) {
            const QByteArray path = QByteArray("/iTunes_Control/iTunes/") + name;
            if (auto data = readAfcFile(afc, path.constData()))
                itunesFiles.insert(QString::fromLatin1(name), *data);
        }
        info.insert(QStringLiteral("iTunes Files"), itunesFiles);
    }
    info.insert(QStringLiteral("iTunes Settings"),
                itunesSettings.typeId() == QMetaType::QVariantMap ? itunesSettings : QVariant(QVariantMap()));
    info.insert(QStringLiteral("iTunes Version"), minItunes.typeId() == QMetaType::QString
                                                      ? minItunes.toString()
                                                      : QStringLiteral("10.0.1"));
    return info;
}

quint64 freeBytes(const QString& folder)
{
    struct statvfs fs {};
    if (::statvfs(QFile::encodeName(folder).constData(), &fs) != 0)
        return 0;
    return quint64(fs.f_bavail) * quint64(fs.f_frsize ? fs.f_frsize : fs.f_bsize);
}

double realItem(const QVariantList& message, int index, double current)
{
    const QVariant v = message.value(index);
    if (v.typeId() != QMetaType::Double)
        return current;
    return v.toDouble() > 0 ? v.toDouble() : current;
}

void npCallback(const char* notification, void* userData)
{
    auto* cancel = static_cast<std::atomic<int>*>(userData);
    if (!notification || !*notification)
        return;
    if (!std::strcmp(notification, "com.apple.itunes-client.syncCancelRequest")) {
        std::printf("User has cancelled the backup process on the device.\n");
        cancel->fetch_add(1);
    } else if (std::strcmp(notification, "com.apple.mobile.backup.domain_changed") != 0) {
        std::printf("Unhandled notification '%s'\n", notification);
    }
    std::fflush(stdout);
}

} // namespace

void cancelFastBackup()
{
    if (auto* c = g_cancel.load())
        c->fetch_add(1);
}

RunResult runFastBackup(const QString& udid, const QString& folder, bool ignoreAttachments,
                        std::function<void(int)> progress)
{
    Options options;
    options.ignoreAttachments = ignoreAttachments;
    return runFastBackup(udid, folder, options, std::move(progress));
}

RunResult runFastBackup(const QString& udid, const QString& folderIn, const Options& options,
                        std::function<void(int)> progress)
{
    std::lock_guard runLock(g_runMutex);
    State state;
    state.ignoreAttachments = options.ignoreAttachments;
    state.keepEverything = options.keepEverything;
    state.reportPercent = std::move(progress);
    RunResult result;
    SignalScope signals;
    g_cancel = &state.cancelCount;
    struct ClearCancel {
        ~ClearCancel() { g_cancel = nullptr; }
    } clearCancel;

    auto finish = [&] {
        result.cancelCount = state.cancelCount;
        result.filesReceived = state.filesReceived;
        result.bytesReceived = state.bytesReceived;
        std::fflush(stdout);
        return result;
    };

    QString folder = folderIn;
    if (folder.isEmpty()) {
        std::printf("ERROR: No target backup directory specified.\n");
        result.code = 998;
        return finish();
    }
    if (!QFileInfo(folder).isDir()) {
        std::printf("ERROR: Backup directory \"%s\" does not exist!\n", qPrintable(folder));
        result.code = 998;
        return finish();
    }
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');

    // The UDID names the device folder: only one of the real form is joined to the folder.
    const std::optional<QString> deviceFolderPath = deviceBackupFolder(folder, udid);
    if (!deviceFolderPath) {
        std::printf("No device found with udid %s.\n", qPrintable(udid));
        result.code = 995;
        return finish();
    }
    const QByteArray udidBytes = udid.toUtf8();
    idevice_t device = nullptr;
    if (idevice_new_with_options(&device, udidBytes.constData(), IDEVICE_LOOKUP_USBMUX) != IDEVICE_E_SUCCESS) {
        std::printf("No device found with udid %s.\n", udidBytes.constData());
        result.code = 995;
        return finish();
    }
    lockdownd_client_t lockdown = nullptr;
    np_client_t np = nullptr;
    afc_client_t afc = nullptr;
    mobilebackup2_client_t mb2 = nullptr;
    uint64_t lockFile = 0;
    bool locked = false;
    bool reachedLoop = false;
    auto cleanup = [&] {
        if (lockFile && afc) {
            if (locked)
                afc_file_lock(afc, lockFile, AFC_LOCK_UN);
            afc_file_close(afc, lockFile);
        }
        if (reachedLoop)
            postNotification(device, NP_SYNC_DID_FINISH);
        if (mb2)
            mobilebackup2_client_free(mb2);
        if (afc)
            afc_client_free(afc);
        if (np)
            np_client_free(np);
        if (lockdown)
            lockdownd_client_free(lockdown);
        idevice_free(device);
    };

    lockdownd_error_t ldret = lockdownd_client_new_with_handshake(device, &lockdown, kLabel);
    if (ldret != LOCKDOWN_E_SUCCESS) {
        std::printf("ERROR: Could not connect to lockdownd, error code %d\n", ldret);
        result.code = 994;
        cleanup();
        return finish();
    }
    state.progressStarted = true;

    quint64 cameraUsage = 0;
    {
        plist_t node = nullptr;
        lockdownd_get_value(lockdown, "com.apple.disk_usage.factory", nullptr, &node);
        const QVariant usage = toVariant(node);
        if (node)
            plist_free(node);
        if (usage.typeId() == QMetaType::QVariantMap)
            cameraUsage = usage.toMap().value(QStringLiteral("CameraUsage")).toULongLong();
    }

    auto startService = [&](const char* name, bool escrow) -> lockdownd_service_descriptor_t {
        lockdownd_service_descriptor_t service = nullptr;
        lockdownd_error_t e = escrow ? lockdownd_start_service_with_escrow_bag(lockdown, name, &service)
                                     : lockdownd_start_service(lockdown, name, &service);
        if (e != LOCKDOWN_E_SUCCESS || !service || !service->port) {
            if (service)
                lockdownd_service_descriptor_free(service);
            return nullptr;
        }
        return service;
    };

    if (auto service = startService(NP_SERVICE_NAME, false)) {
        np_client_new(device, service, &np);
        lockdownd_service_descriptor_free(service);
    }
    if (!np) {
        std::printf("ERROR: Could not start service 2 %s: %s\n", NP_SERVICE_NAME, "failed");
        result.code = 993;
        cleanup();
        return finish();
    }
    np_set_notify_callback(np, npCallback, &state.cancelCount);
    const char* observed[] = {NP_SYNC_CANCEL_REQUEST, NP_SYNC_SUSPEND_REQUEST, NP_SYNC_RESUME_REQUEST,
                              NP_BACKUP_DOMAIN_CHANGED, nullptr};
    np_observe_notifications(np, observed);

    if (auto service = startService(AFC_SERVICE_NAME, false)) {
        afc_client_new(device, service, &afc);
        lockdownd_service_descriptor_free(service);
    }
    if (!afc) {
        std::printf("ERROR: Could not start service 3 %s: %s\n", AFC_SERVICE_NAME, "failed");
        result.code = 992;
        cleanup();
        return finish();
    }

    if (auto service = startService(MOBILEBACKUP2_SERVICE_NAME, true)) {
        mobilebackup2_client_new(device, service, &mb2);
        lockdownd_service_descriptor_free(service);
    }
    lockdownd_client_free(lockdown);
    lockdown = nullptr;
    if (!mb2) {
        std::printf("ERROR: Could not start service 4 %s: %s\n", MOBILEBACKUP2_SERVICE_NAME, "failed");
        cleanup();
        return finish();
    }

    double versions[] = {2.0, 2.1};
    double remoteVersion = 0;
    mobilebackup2_error_t mbret = mobilebackup2_version_exchange(mb2, versions, 2, &remoteVersion);
    if (mbret != MOBILEBACKUP2_E_SUCCESS) {
        std::printf("Could not perform backup protocol version exchange, error code %d\n", mbret);
        result.code = 1000 - mbret;
        cleanup();
        return finish();
    }
    if (state.cancelCount > 0) {
        std::printf("Aborting as requested by user...\n");
        cleanup();
        return finish();
    }

    postNotification(device, NP_SYNC_WILL_START);
    if (afc_file_open(afc, "/com.apple.itunes.lock_sync", AFC_FOPEN_RW, &lockFile) == AFC_E_SUCCESS && lockFile) {
        postNotification(device, NP_SYNC_LOCK_REQUEST);
        for (int i = 0; i < 50; ++i) {
            afc_error_t aerr = afc_file_lock(afc, lockFile, AFC_LOCK_EX);
            if (aerr == AFC_E_SUCCESS) {
                locked = true;
                postNotification(device, NP_SYNC_DID_START);
                break;
            }
            if (aerr != AFC_E_OP_WOULD_BLOCK) {
                std::printf("ERROR: could not lock file! error code: %d\n", aerr);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        if (!locked) {
            if (lockFile)
                std::printf("ERROR: timeout while locking for sync\n");
            cleanup();
            return finish();
        }
    } else {
        lockFile = 0;
    }

    const QString deviceFolder = *deviceFolderPath;
    QDir().mkpath(deviceFolder);
    state.index.load(deviceFolder);

    // Info.plist is replaced atomically; without it the backup is not requested.
    auto info = makeInfoPlist(device, afc, udid);
    if (!info || !plist::writeFile(deviceFolder + QStringLiteral("/Info.plist"), *info, plist::Format::Xml)) {
        std::printf("Failed to generate Info.plist - aborting\n");
        cleanup();
        return finish();
    }

    plist_t opts = plist_new_dict();
    plist_dict_set_item(opts, "ForceFullBackup", plist_new_bool(1));
    mbret = mobilebackup2_send_request(mb2, "Backup", udidBytes.constData(), udidBytes.constData(), opts);
    plist_free(opts);
    if (mbret != MOBILEBACKUP2_E_SUCCESS) {
        if (mbret == MOBILEBACKUP2_E_BAD_VERSION)
            std::printf("ERROR: Could not start backup process: backup protocol version mismatch!\n");
        else if (mbret == MOBILEBACKUP2_E_REPLY_NOT_OK)
            std::printf("ERROR: Could not start backup process: device refused to start the backup process.\n");
        else
            std::printf("ERROR: Could not start backup process: unspecified error occurred\n");
        cleanup();
        return finish();
    }

    reachedLoop = true;
    const auto loopStart = std::chrono::steady_clock::now();
    Mb2Link link(mb2);
    std::optional<quint64> loopError;
    bool first = true;
    for (;;) {
        plist_t msg = nullptr;
        char* dlmsg = nullptr;
        mbret = mobilebackup2_receive_message(mb2, &msg, &dlmsg);
        if (mbret == MOBILEBACKUP2_E_RECEIVE_TIMEOUT) {
            // no message yet
        } else if (mbret != MOBILEBACKUP2_E_SUCCESS) {
            std::printf("ERROR: Could not receive from mobilebackup2 (%d)\n", mbret);
            result.code = -mbret;
            state.cancelCount.fetch_add(1);
        } else {
            if (first) {
                first = false;
                dispatchMainAsync([] {
                    if (windowHooks().currentRightViewType() != RightViewLoader)
                        windowHooks().showStartBackup(true);
                });
            }
            const QVariantList message = toVariant(msg).toList();
            const QString name = QString::fromUtf8(dlmsg ? dlmsg : "");
            bool leave = false;
            if (name == QLatin1String("DLMessageDownloadFiles")) {
                state.overallProgress = realItem(message, 3, state.overallProgress);
                sendFiles(link, state, message, folder);
            } else if (name == QLatin1String("DLMessageUploadFiles")) {
                state.overallProgress = realItem(message, 2, state.overallProgress);
                receiveFiles(link, state, message, folder);
            } else if (name == QLatin1String("DLMessageGetFreeDiskSpace")) {
                link.sendStatus(0, QString(), QVariant::fromValue<qulonglong>(freeBytes(folder) + cameraUsage));
            } else if (name == QLatin1String("DLMessagePurgeDiskSpace")) {
                link.sendStatus(-1, QStringLiteral("Operation not supported"), QVariantMap());
            } else if (name == QLatin1String("DLContentsOfDirectory")) {
                contentsOfDirectory(link, state, message, folder);
            } else if (name == QLatin1String("DLMessageCreateDirectory")) {
                createDirectory(link, message, folder);
            } else if (name == QLatin1String("DLMessageMoveFiles") || name == QLatin1String("DLMessageMoveItems")) {
                state.overallProgress = realItem(message, 3, state.overallProgress);
                moveItems(link, message, folder);
            } else if (name == QLatin1String("DLMessageRemoveFiles") || name == QLatin1String("DLMessageRemoveItems")) {
                state.overallProgress = realItem(message, 3, state.overallProgress);
                removeItems(link, message, folder);
            } else if (name == QLatin1String("DLMessageCopyItem")) {
                copyItem(link, message, folder);
            } else if (name == QLatin1String("DLMessageDisconnect")) {
                leave = true;
            } else if (name == QLatin1String("DLMessageProcessMessage")) {
                const QVariantMap body = message.value(1).toMap();
                if (body.contains(QStringLiteral("ErrorCode")))
                    loopError = body.value(QStringLiteral("ErrorCode")).toULongLong();
                std::printf("%s %s\n", qPrintable(body.value(QStringLiteral("ErrorDescription")).toString()),
                            qPrintable(body.value(QStringLiteral("Content")).toString()));
                leave = true;
            } else {
                std::printf("unknown dlmsg %s:\n", qPrintable(name));
            }
            if (!state.progressFinished && state.overallProgress > 0) {
                state.reportProgress(state.overallProgress);
                if (state.overallProgress >= 100)
                    state.progressFinished = true;
                state.progressFloor = state.overallProgress;
            }
            if (msg)
                plist_free(msg);
            free(dlmsg);
            if (leave)
                break;
        }
        if (state.cancelCount > 0)
            break;
    }

    result.transferSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - loopStart).count();
    const auto status = plist::readFile(deviceFolder + QStringLiteral("/Status.plist"));
    const bool finished = status &&
        status->toMap().value(QStringLiteral("SnapshotState")).toString() == QLatin1String("finished");
    if (finished) {
        if (loopError == 105u)
            result.code = 105;
        else if (loopError == 208u)
            result.code = 208;
        else {
            result.success = true;
            result.code = 0;
            std::printf("Backup Successful.\n");
        }
    } else if (state.cancelCount == 0) {
        result.code = loopError ? int(*loopError) : 1;
        std::printf("Backup Failed (Error Code %d).\n", result.code);
    } else {
        result.code = 996;
        std::printf("Backup Aborted.\n");
    }
    state.index.save(deviceFolder);
    cleanup();
    return finish();
}

} // namespace velmor::fastbackup
