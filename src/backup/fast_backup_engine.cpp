/*
 * Runs one full backup of a USB-connected iPhone into a folder on this machine, from the lockdown
 * handshake to the final result. A chain of steps checks the folder, opens the device, starts the
 * phone's services, takes the sync lock and sends the request; after that the phone leads, and the
 * engine answers its messages one at a time until it is done or a cancel arrives. An atomic count
 * in the run's state collects cancels from signals, from the phone and from the program, and the
 * message loop tests it on each turn. Runs take turns under one mutex, because the signal handlers
 * and the cancel pointer are process-wide.
 */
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
// Held for a whole run. g_cancel and g_before have room for one run only, so a second caller waits
// here until the first run has ended.
std::mutex g_runMutex;

// The position in this array is also the index into g_before, so the two must keep the same length
// and order.
constexpr int kCancelSignals[3] = {SIGINT, SIGTERM, SIGQUIT};
// The handlers before the run's, which its handler calls after the cancel request (set
// before the run's handlers are installed, read by them only).
struct sigaction g_before[3] {};

// Runs in signal context: it touches only the atomics and g_before, then passes the signal on.
// When the earlier disposition was the default one, nothing is passed on, so during a run SIGINT
// cancels the backup and does not end the process.
extern "C" void onSignal(int number, siginfo_t* info, void* context)
{
    // Null before the run object exists and after it is gone; the signal is then only passed on.
    if (auto* c = g_cancel.load())
        c->fetch_add(1);
    // A handler of the program's own (the application's, which quits as closing its
    // window does) still hears the signal: the backup's cancel is not the whole answer.
    for (int i = 0; i < 3; ++i) {
        if (kCancelSignals[i] != number)
            continue;
        // SA_SIGINFO tells which of the two handler fields was set. They may share storage, so
        // reading the wrong one would call a function with the wrong arguments. SIG_DFL and
        // SIG_IGN are marker values and must not be called.
        const struct sigaction& before = g_before[i];
        if (before.sa_flags & SA_SIGINFO) {
            if (before.sa_sigaction)
                before.sa_sigaction(number, info, context);
        } else if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN && before.sa_handler) {
            before.sa_handler(number);
        }
    }
}

// Installs the cancel handlers for the run and puts the previous ones back after it.
class SignalScope {
public:
    // Must be built with the run mutex held, since it overwrites g_before. A second scope inside
    // the first would store onSignal as its own predecessor, and the handler would then call
    // itself.
    SignalScope()
    {
        // Read first, so that a signal in between finds them.
        for (int i = 0; i < 3; ++i)
            sigaction(kCancelSignals[i], nullptr, &g_before[i]);
        struct sigaction sa {};
        sa.sa_sigaction = onSignal;
        // SA_RESTART is left out, so a blocking system call interrupted by one of these signals
        // can return early with EINTR and not simply carry on waiting.
        sa.sa_flags = SA_SIGINFO;
        sigemptyset(&sa.sa_mask);
        for (int i = 0; i < 3; ++i)
            sigaction(kCancelSignals[i], &sa, nullptr);
        // Writing to a connection the phone has closed raises SIGPIPE, whose default action ends
        // the process. Ignored, the write fails with an error that the calling code can handle.
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGPIPE, &ignore, &previousPipe_);
    }
    ~SignalScope()
    {
        for (int i = 0; i < 3; ++i)
            sigaction(kCancelSignals[i], &g_before[i], nullptr);
        sigaction(SIGPIPE, &previousPipe_, nullptr);
    }

private:
    struct sigaction previousPipe_ {};
};

// Converts by way of the binary plist form: the library writes the bytes, the program's own parser
// reads them. The node stays the caller's to free. A null node, a failed export and bytes that do
// not parse all give an invalid QVariant, so callers can go straight on to toMap() or toList() and
// get an empty container.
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

// The opposite way, again through binary bytes. The caller owns the node and must release it with
// plist_free; it is null when the library could not read the bytes.
plist_t fromVariant(const QVariant& v)
{
    const QByteArray bin = plist::serialize(v, plist::Format::Binary);
    plist_t node = nullptr;
    plist_from_bin(bin.constData(), uint32_t(bin.size()), &node);
    return node;
}

// The backup service's raw bytes. The library answers "nothing received" both when its
// own wait ran out and when the connection is gone (a closed socket, or a TLS session
// that failed), so the two are told apart by the time the answer took: the library waits
// 30 seconds for bytes, while a dead connection answers at once.
class Mb2Link : public Link {
public:
    static constexpr std::chrono::milliseconds kDeadConnectionAnswer{500};

    explicit Mb2Link(mobilebackup2_client_t mb2) : mb2_(mb2) {}
    // Three kinds of answer: a positive count of bytes, 0 when the wait ran out with nothing
    // received, and -1 when the connection is of no more use.
    int64_t receiveRaw(char* buf, uint32_t len) override
    {
        uint32_t got = 0;
        const auto start = std::chrono::steady_clock::now();
        if (mobilebackup2_receive_raw(mb2_, buf, len, &got) != MOBILEBACKUP2_E_SUCCESS)
            return -1;
        // For example, an empty answer after 3 ms is taken as a dead connection and gives -1,
        // while an empty answer after 30 seconds gives 0, and the caller may ask again.
        if (got == 0 && std::chrono::steady_clock::now() - start < kDeadConnectionAnswer)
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
    // A null text is sent as no text at all, which differs from an empty one, and an invalid
    // payload becomes an empty dictionary, so that the status response carries a plist node in
    // either case.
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
    // The run's own lockdown client is closed at the end of startServices, and notifications are
    // posted after that, hence the fresh connection. All three handles start null, so the cleanup
    // below releases just what the chain of calls got as far as opening.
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
    // The list alternates keys and values and ends with a null pointer, so an entry is read only
    // when both halves are there. Without an st_size entry the size stays 0 and the file reads as
    // empty, not as missing.
    for (int i = 0; info[i] && info[i + 1]; i += 2)
        if (!std::strcmp(info[i], "st_size"))
            size = std::strtoull(info[i + 1], nullptr, 10);
    afc_dictionary_free(info);
    // The size comes from the phone and decides how much memory is reserved, so files above 64 MiB
    // are turned down before they are opened.
    if (size > 64u * 1024 * 1024)
        return std::nullopt;
    uint64_t handle = 0;
    if (afc_file_open(afc, path, AFC_FOPEN_RDONLY, &handle) != AFC_E_SUCCESS)
        return std::nullopt;
    QByteArray data;
    data.reserve(qsizetype(size));
    char buf[65536];
    // Each read asks for the smaller of the buffer and what is left: a file of 70000 bytes takes a
    // request for 65536, then one for 4464 if the first was filled. A short read just means
    // another turn; an error or an empty read ends the loop.
    while (quint64(data.size()) < size) {
        uint32_t got = 0;
        if (afc_file_read(afc, handle, buf, uint32_t(std::min<quint64>(sizeof(buf), size - data.size())), &got) !=
                AFC_E_SUCCESS ||
            got == 0)
            break;
        data.append(buf, got);
    }
    afc_file_close(afc, handle);
    // A partly read file is dropped, so a truncated copy never gets into Info.plist.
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
        // An icon that fails, is empty or is larger than 16 MiB leaves its application unchanged,
        // and the loop goes on with the next one.
        for (auto it = apps.begin(); it != apps.end(); ++it) {
            char* png = nullptr;
            uint64_t size = 0;
            if (sbservices_get_icon_pngdata(sb, it.key().toUtf8().constData(), &png, &size) == SBSERVICES_E_SUCCESS &&
                png && size > 0 && size <= 16u * 1024 * 1024) {
                // toMap() gives a copy, so the entry has to be written back into the map after the
                // icon is added. The icon's bytes are copied into the QByteArray, which is why png
                // can be freed right after.
                QVariantMap app = it.value().toMap();
                app.insert(QStringLiteral("PlaceholderIcon"), QByteArray(png, qsizetype(size)));
                it.value() = app;
            }
            // Reached on failure as well; free accepts the null pointer that png starts with.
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
    // Asks lockdown for one value, or for a whole domain when key is null. A refused or missing
    // value comes back as an invalid QVariant, so the lookups below fall back to empty strings or
    // are skipped.
    auto value = [&](const char* domain, const char* key) {
        plist_t node = nullptr;
        lockdownd_get_value(lockdown, domain, key, &node);
        QVariant v = toVariant(node);
        if (node)
            plist_free(node);
        return v;
    };
    // A null domain and a null key ask for all of the general device values in one request; most
    // fields below are picked from this map.
    const QVariantMap root = value(nullptr, nullptr).toMap();
    const QVariant itunesSettings = value("com.apple.iTunes", nullptr);
    const QVariant minItunes = value("com.apple.mobile.iTunes", "MinITunesVersion");

    QVariantMap apps;
    QVariantList installed;
    lockdownd_service_descriptor_t service = nullptr;
    instproxy_client_t ip = nullptr;
    // When this service cannot be started, both lists stay empty and Info.plist is still made.
    // Only the handshake above makes the whole function fail.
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
                // Each user application with an identifier is listed as installed, but only one
                // that has both attributes gets an entry under Applications. One with
                // iTunesMetadata alone appears in the first list and not in the second.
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
    // Comes before the lockdown client is freed, because the springboard service is started
    // through that client.
    addPlaceholderIcons(device, lockdown, apps);
    lockdownd_client_free(lockdown);

    QVariantMap info;
    info.insert(QStringLiteral("Applications"), apps);
    info.insert(QStringLiteral("Build Version"), root.value(QStringLiteral("BuildVersion")).toString());
    info.insert(QStringLiteral("Device Name"), root.value(QStringLiteral("DeviceName")).toString());
    info.insert(QStringLiteral("Display Name"), root.value(QStringLiteral("DeviceName")).toString());
    QString guid;
    const char* hex = "ABCDEF0123456789";
    // 32 random hexadecimal digits, drawn anew for each run, so the GUID does not stay the same
    // from one backup to the next.
    for (int i = 0; i < 32; ++i)
        guid += QLatin1Char(hex[QRandomGenerator::global()->bounded(16)]);
    info.insert(QStringLiteral("GUID"), guid);
    // These identifiers are written only when the phone reports them, under the names on the
    // right; a device without a cellular modem, for instance, has no IMEI to report.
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
            // Files that are absent or unreadable are left out one by one; the dictionary itself
            // is written even when none could be read.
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

// Bytes that an unprivileged process may still use in the folder's file system: 1000 available
// blocks of 4096 bytes give 4096000. A failed query answers 0, the same as a full disk.
quint64 freeBytes(const QString& folder)
{
    struct statvfs fs {};
    if (::statvfs(QFile::encodeName(folder).constData(), &fs) != 0)
        return 0;
    return quint64(fs.f_bavail) * quint64(fs.f_frsize ? fs.f_frsize : fs.f_bsize);
}

// Takes a progress value from the message only when it is a positive real number. With current at
// 42.5, an item of 50.0 gives 50.0, while 0.0, an integer or an index past the end of the list
// leaves 42.5.
double realItem(const QVariantList& message, int index, double current)
{
    const QVariant v = message.value(index);
    if (v.typeId() != QMetaType::Double)
        return current;
    return v.toDouble() > 0 ? v.toDouble() : current;
}

// The library calls this from its own thread while the run is busy elsewhere, which is why it only
// raises the atomic count. userData points into the run's state, so the notification client must
// be freed before that state goes away; release() sees to it.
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

// Asks the current run to stop and returns at once; the run ends when it next looks at the count.
// Without a run there is nothing to raise, so a cancel given before the run starts is not
// remembered.
void cancelFastBackup()
{
    if (auto* c = g_cancel.load())
        c->fetch_add(1);
}

// Shorthand for callers that choose nothing but the attachments; the other options keep the
// defaults of Options.
RunResult runFastBackup(const QString& udid, const QString& folder, bool ignoreAttachments,
                        std::function<void(int)> progress)
{
    Options options;
    options.ignoreAttachments = ignoreAttachments;
    return runFastBackup(udid, folder, options, std::move(progress));
}

namespace {

// One run of the engine, step by step: each step answers whether the run goes on; a step
// that ends it has set the result code (or left it 0) and written its console line. The
// clients are released when the run is destroyed.
class FastBackupRun {
public:
    FastBackupRun(const QString& udid, const QString& folder, const Options& options,
                  std::function<void(int)> progress)
        : udid_(udid), udidBytes_(udid.toUtf8()), folder_(folder)
    {
        state_.ignoreAttachments = options.ignoreAttachments;
        state_.keepEverything = options.keepEverything;
        state_.reportPercent = std::move(progress);
        state_.silenceLimit = options.silenceLimit;
        // From here on, signals and cancelFastBackup() reach this run. The pointer leads into
        // state_, so the object must stay where it is, and copying is deleted.
        g_cancel = &state_.cancelCount;
    }
    ~FastBackupRun()
    {
        release();
        g_cancel = nullptr;
    }
    FastBackupRun(const FastBackupRun&) = delete;
    FastBackupRun& operator=(const FastBackupRun&) = delete;

    RunResult run()
    {
        // The order matters: each step uses handles opened by the ones before it, and the first
        // false skips the rest. finish() therefore judges only runs whose request was accepted,
        // and the earlier failures keep the code their step set.
        if (checkFolder() && connect() && pair() && startServices() && exchangeVersions() && lockForSync() &&
            request()) {
            messageLoop();
            finish();
        }
        // Releasing here ends the phone's side before the result is handed back. The destructor
        // calls it again, which does nothing because the handles are null by then. The counts
        // below are filled in for failed runs too.
        release();
        result_.cancelCount = state_.cancelCount;
        result_.filesReceived = state_.filesReceived;
        result_.bytesReceived = state_.bytesReceived;
        std::fflush(stdout);
        return result_;
    }

private:
    // Returns false so that a step can store its code and end the chain in one statement. Some
    // steps pass FastBackupNone, so the code alone does not tell failure from success; finish() is
    // the only place that sets the success flag.
    bool fail(FastBackupResult code)
    {
        result_.code = code;
        return false;
    }

    bool checkFolder()
    {
        if (folder_.isEmpty()) {
            std::printf("ERROR: No target backup directory specified.\n");
            return fail(FastBackupNoFolder);
        }
        if (!QFileInfo(folder_).isDir()) {
            std::printf("ERROR: Backup directory \"%s\" does not exist!\n", qPrintable(folder_));
            return fail(FastBackupNoFolder);
        }
        // "/data/backups" becomes "/data/backups/". The message handlers get the folder in this
        // form.
        if (!folder_.endsWith(QLatin1Char('/')))
            folder_ += QLatin1Char('/');
        // The UDID names the device folder: only one of the real form is joined to the folder.
        QString why;
        const std::optional<QString> deviceFolder = deviceBackupFolder(folder_, udid_, &why);
        if (!deviceFolder) {
            std::printf("ERROR: Refused the udid \"%s\": %s.\n", qPrintable(printableUdid(udid_)), qPrintable(why));
            return fail(FastBackupNoDevice);
        }
        deviceFolder_ = *deviceFolder;
        return true;
    }

    bool connect()
    {
        // Looks among USB devices only, so a phone reachable just over the network is not found.
        if (idevice_new_with_options(&device_, udidBytes_.constData(), IDEVICE_LOOKUP_USBMUX) != IDEVICE_E_SUCCESS) {
            device_ = nullptr;
            std::printf("No device found with udid %s.\n", udidBytes_.constData());
            return fail(FastBackupNoDevice);
        }
        return true;
    }

    // The lockdown handshake (pairing when the host has no record yet), then the phone's
    // disk usage.
    bool pair()
    {
        const lockdownd_error_t ldret = lockdownd_client_new_with_handshake(device_, &lockdown_, kLabel);
        if (ldret != LOCKDOWN_E_SUCCESS) {
            std::printf("ERROR: Could not connect to lockdownd, error code %d\n", ldret);
            return fail(FastBackupNoLockdown);
        }
        state_.progressStarted = true;
        plist_t node = nullptr;
        lockdownd_get_value(lockdown_, "com.apple.disk_usage.factory", nullptr, &node);
        const QVariant usage = toVariant(node);
        if (node)
            plist_free(node);
        // Stays 0 when the phone does not answer with a dictionary or the dictionary has no such
        // entry; the run goes on either way.
        if (usage.typeId() == QMetaType::QVariantMap)
            cameraUsage_ = usage.toMap().value(QStringLiteral("CameraUsage")).toULongLong();
        return true;
    }

    // Returns a descriptor that the caller must free, or null. An answer without a port counts as
    // failure and is freed here. With escrow, the escrow bag from the pairing record is sent
    // along, which lets the service work with protected data while the phone is locked.
    lockdownd_service_descriptor_t startService(const char* name, bool escrow)
    {
        lockdownd_service_descriptor_t service = nullptr;
        const lockdownd_error_t e = escrow ? lockdownd_start_service_with_escrow_bag(lockdown_, name, &service)
                                           : lockdownd_start_service(lockdown_, name, &service);
        if (e != LOCKDOWN_E_SUCCESS || !service || !service->port) {
            if (service)
                lockdownd_service_descriptor_free(service);
            return nullptr;
        }
        return service;
    }

    // The notification proxy (the phone's cancel), AFC (the sync lock, Info.plist's files)
    // and the backup service; the lockdown client is closed afterwards.
    bool startServices()
    {
        if (auto service = startService(NP_SERVICE_NAME, false)) {
            np_client_new(device_, service, &np_);
            lockdownd_service_descriptor_free(service);
        }
        // One test covers both failures: a service that did not start and a client that could not
        // be made. The same pattern follows for the other two services.
        if (!np_) {
            std::printf("ERROR: Could not start service 2 %s: %s\n", NP_SERVICE_NAME, "failed");
            return fail(FastBackupNoNotificationService);
        }
        // The callback is set before the notifications are requested, so that a cancel arriving
        // straight away has somewhere to go. The list of names must end with a null pointer.
        np_set_notify_callback(np_, npCallback, &state_.cancelCount);
        const char* observed[] = {NP_SYNC_CANCEL_REQUEST, NP_SYNC_SUSPEND_REQUEST, NP_SYNC_RESUME_REQUEST,
                                  NP_BACKUP_DOMAIN_CHANGED, nullptr};
        np_observe_notifications(np_, observed);

        if (auto service = startService(AFC_SERVICE_NAME, false)) {
            afc_client_new(device_, service, &afc_);
            lockdownd_service_descriptor_free(service);
        }
        if (!afc_) {
            std::printf("ERROR: Could not start service 3 %s: %s\n", AFC_SERVICE_NAME, "failed");
            return fail(FastBackupNoFileService);
        }

        if (auto service = startService(MOBILEBACKUP2_SERVICE_NAME, true)) {
            mobilebackup2_client_new(device_, service, &mb2_);
            lockdownd_service_descriptor_free(service);
        }
        lockdownd_client_free(lockdown_);
        // Cleared so that release() does not free the client a second time.
        lockdown_ = nullptr;
        if (!mb2_) {
            std::printf("ERROR: Could not start service 4 %s: %s\n", MOBILEBACKUP2_SERVICE_NAME, "failed");
            return fail(FastBackupNone);
        }
        return true;
    }

    bool exchangeVersions()
    {
        double versions[] = {2.0, 2.1};
        double remoteVersion = 0;
        const mobilebackup2_error_t mbret = mobilebackup2_version_exchange(mb2_, versions, 2, &remoteVersion);
        if (mbret != MOBILEBACKUP2_E_SUCCESS) {
            std::printf("Could not perform backup protocol version exchange, error code %d\n", mbret);
            // The library's errors are negative, so subtracting one moves the code upwards: an
            // error of -6 gives FastBackupVersionExchange plus 6, which keeps the cause readable
            // from the result.
            return fail(FastBackupResult(int(FastBackupVersionExchange) - int(mbret)));
        }
        // The first look at the count: a cancel made during the earlier steps takes effect here,
        // before the phone is told that a sync is coming.
        if (state_.cancelCount > 0) {
            std::printf("Aborting as requested by user...\n");
            return fail(FastBackupNone);
        }
        return true;
    }

    // The phone's sync lock: 50 tries 0.2 seconds apart. A phone without the lock file is
    // backed up without a lock.
    bool lockForSync()
    {
        postNotification(device_, NP_SYNC_WILL_START);
        if (afc_file_open(afc_, "/com.apple.itunes.lock_sync", AFC_FOPEN_RW, &lockFile_) != AFC_E_SUCCESS ||
            !lockFile_) {
            lockFile_ = 0;
            return true;
        }
        postNotification(device_, NP_SYNC_LOCK_REQUEST);
        // 50 tries with a pause of 200 ms add up to about 10 seconds. Only "would block", meaning
        // that something else holds the lock, is worth another try; any other error ends the run.
        // The file stays open in both cases, and release() closes it.
        for (int i = 0; i < kLockTries; ++i) {
            const afc_error_t aerr = afc_file_lock(afc_, lockFile_, AFC_LOCK_EX);
            if (aerr == AFC_E_SUCCESS) {
                locked_ = true;
                postNotification(device_, NP_SYNC_DID_START);
                return true;
            }
            if (aerr != AFC_E_OP_WOULD_BLOCK) {
                std::printf("ERROR: could not lock file! error code: %d\n", aerr);
                return fail(FastBackupNone);
            }
            std::this_thread::sleep_for(kLockWait);
        }
        std::printf("ERROR: timeout while locking for sync\n");
        return fail(FastBackupNone);
    }

    // The device folder, the file index and Info.plist, then the request for a backup.
    bool request()
    {
        QDir().mkpath(deviceFolder_);
        // Loaded before the request goes out, because the files that arrive during the message
        // loop are handled with this index in the state; finish() writes it back.
        state_.index.load(deviceFolder_);

        // Info.plist is replaced atomically; without it the backup is not requested.
        auto info = makeInfoPlist(device_, afc_, udid_);
        if (!info || !plist::writeFile(deviceFolder_ + QStringLiteral("/Info.plist"), *info, plist::Format::Xml)) {
            std::printf("Failed to generate Info.plist - aborting\n");
            return fail(FastBackupNone);
        }

        plist_t opts = plist_new_dict();
        plist_dict_set_item(opts, "ForceFullBackup", plist_new_bool(1));
        const mobilebackup2_error_t mbret =
            mobilebackup2_send_request(mb2_, "Backup", udidBytes_.constData(), udidBytes_.constData(), opts);
        plist_free(opts);
        if (mbret != MOBILEBACKUP2_E_SUCCESS) {
            if (mbret == MOBILEBACKUP2_E_BAD_VERSION)
                std::printf("ERROR: Could not start backup process: backup protocol version mismatch!\n");
            else if (mbret == MOBILEBACKUP2_E_REPLY_NOT_OK)
                std::printf("ERROR: Could not start backup process: device refused to start the backup process.\n");
            else
                std::printf("ERROR: Could not start backup process: unspecified error occurred\n");
            return fail(FastBackupNone);
        }
        // From now on the phone has a backup under way, so release() must post the notification
        // that the sync has finished.
        reachedLoop_ = true;
        return true;
    }

    // One device-link message per turn until the phone is done, a receive fails or a
    // cancel was asked for.
    void messageLoop()
    {
        const auto loopStart = std::chrono::steady_clock::now();
        Mb2Link link(mb2_);
        bool first = true;
        for (;;) {
            plist_t msg = nullptr;
            char* dlmsg = nullptr;
            const mobilebackup2_error_t mbret = mobilebackup2_receive_message(mb2_, &msg, &dlmsg);
            if (mbret == MOBILEBACKUP2_E_RECEIVE_TIMEOUT) {
                // no message yet
            } else if (mbret != MOBILEBACKUP2_E_SUCCESS) {
                std::printf("ERROR: Could not receive from mobilebackup2 (%d)\n", mbret);
                result_.code = -mbret;
                // Raising the count is what ends the loop, through the test at the end of the
                // turn.
                state_.cancelCount.fetch_add(1);
            } else {
                if (first) {
                    first = false;
                    // The first message shows that the phone has really begun, so the backup view
                    // is opened now and only once. Window calls belong to the main thread and this
                    // loop may run on another, hence the dispatch.
                    dispatchMainAsync([] {
                        if (windowHooks().currentRightViewType() != RightViewLoader)
                            windowHooks().showStartBackup(true);
                    });
                }
                // The handler works on a converted copy of the message, so the node and the name
                // can be freed as soon as it returns, whether or not the loop ends.
                const bool leave = handleMessage(link, QString::fromUtf8(dlmsg ? dlmsg : ""), toVariant(msg).toList());
                reportOverallProgress();
                if (msg)
                    plist_free(msg);
                free(dlmsg);
                if (leave)
                    break;
                if (state_.streamBroken) {
                    // The raw stream cannot be followed any more: a receive error.
                    std::printf("ERROR: Could not receive from mobilebackup2 (%d)\n", MOBILEBACKUP2_E_MUX_ERROR);
                    result_.code = -MOBILEBACKUP2_E_MUX_ERROR;
                    state_.cancelCount.fetch_add(1);
                }
            }
            if (state_.cancelCount > 0)
                break;
        }
        result_.transferSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - loopStart).count();
    }

    // Answers one message; true when the loop ends with it.
    bool handleMessage(Link& link, const QString& name, const QVariantList& message)
    {
        if (name == QLatin1String("DLMessageDownloadFiles")) {
            state_.overallProgress = realItem(message, 3, state_.overallProgress);
            sendFiles(link, state_, message, folder_);
        } else if (name == QLatin1String("DLMessageUploadFiles")) {
            state_.overallProgress = realItem(message, 2, state_.overallProgress);
            receiveFiles(link, state_, message, folder_);
        } else if (name == QLatin1String("DLMessageGetFreeDiskSpace")) {
            // The answer is the free space of the backup folder plus the camera usage read in
            // pair(): 10 GB free and 3 GB of usage are reported as 13 GB.
            link.sendStatus(0, QString(), QVariant::fromValue<qulonglong>(freeBytes(folder_) + cameraUsage_));
        } else if (name == QLatin1String("DLMessagePurgeDiskSpace")) {
            link.sendStatus(-1, QStringLiteral("Operation not supported"), QVariantMap());
        } else if (name == QLatin1String("DLContentsOfDirectory")) {
            contentsOfDirectory(link, state_, message, folder_);
        } else if (name == QLatin1String("DLMessageCreateDirectory")) {
            createDirectory(link, message, folder_);
        } else if (name == QLatin1String("DLMessageMoveFiles") || name == QLatin1String("DLMessageMoveItems")) {
            state_.overallProgress = realItem(message, 3, state_.overallProgress);
            moveItems(link, message, folder_);
        } else if (name == QLatin1String("DLMessageRemoveFiles") || name == QLatin1String("DLMessageRemoveItems")) {
            state_.overallProgress = realItem(message, 3, state_.overallProgress);
            removeItems(link, message, folder_);
        } else if (name == QLatin1String("DLMessageCopyItem")) {
            copyItem(link, message, folder_);
        } else if (name == QLatin1String("DLMessageDisconnect")) {
            return true;
        } else if (name == QLatin1String("DLMessageProcessMessage")) {
            // The phone's closing message. Its error code is kept for finish(); when the key is
            // absent, loopError_ stays empty, which is different from a code of 0.
            const QVariantMap body = message.value(1).toMap();
            if (body.contains(QStringLiteral("ErrorCode")))
                loopError_ = body.value(QStringLiteral("ErrorCode")).toULongLong();
            std::printf("%s %s\n", qPrintable(body.value(QStringLiteral("ErrorDescription")).toString()),
                        qPrintable(body.value(QStringLiteral("Content")).toString()));
            return true;
        } else {
            // Only noted on the console: no reply is sent and the loop waits for the next message.
            std::printf("unknown dlmsg %s:\n", qPrintable(name));
        }
        return false;
    }

    // Called after each handled message. Nothing is reported until the phone has given a positive
    // value, and nothing more once 100 has been reported. The floor is raised after the report, so
    // reportProgress still sees the previous one.
    void reportOverallProgress()
    {
        if (state_.progressFinished || state_.overallProgress <= 0)
            return;
        state_.reportProgress(state_.overallProgress);
        if (state_.overallProgress >= 100)
            state_.progressFinished = true;
        state_.progressFloor = state_.overallProgress;
    }

    // The result from Status.plist and the phone's last error; the index is saved.
    void finish()
    {
        // The phone's own Status.plist decides, not the way the loop ended: a cancel that comes
        // after the snapshot was marked finished still counts as a successful backup. A missing or
        // unreadable file counts as not finished.
        const auto status = plist::readFile(deviceFolder_ + QStringLiteral("/Status.plist"));
        const bool finished =
            status && status->toMap().value(QStringLiteral("SnapshotState")).toString() == QLatin1String("finished");
        if (finished) {
            // An empty loopError_ equals neither value, so a finished backup without a reported
            // error goes to the success branch.
            if (loopError_ == quint64(FastBackupDiskFull))
                result_.code = FastBackupDiskFull;
            else if (loopError_ == quint64(FastBackupDeviceLocked))
                result_.code = FastBackupDeviceLocked;
            else {
                result_.success = true;
                result_.code = FastBackupNone;
                std::printf("Backup Successful.\n");
            }
        } else if (state_.cancelCount == 0) {
            result_.code = loopError_ ? int(*loopError_) : FastBackupNotFinished;
            std::printf("Backup Failed (Error Code %d).\n", result_.code);
        } else {
            result_.code = FastBackupCancelled;
            std::printf("Backup Aborted.\n");
        }
        // Saved for each outcome, so the files received by a cancelled or failed run are still in
        // the index that the next run loads.
        state_.index.save(deviceFolder_);
    }

    // The sync lock, the sync-did-finish notification of a run that reached the loop, the
    // clients and the device.
    void release()
    {
        if (lockFile_ && afc_) {
            if (locked_)
                afc_file_lock(afc_, lockFile_, AFC_LOCK_UN);
            afc_file_close(afc_, lockFile_);
        }
        lockFile_ = 0;
        if (reachedLoop_ && device_)
            postNotification(device_, NP_SYNC_DID_FINISH);
        reachedLoop_ = false;
        if (mb2_)
            mobilebackup2_client_free(mb2_);
        if (afc_)
            afc_client_free(afc_);
        if (np_)
            np_client_free(np_);
        if (lockdown_)
            lockdownd_client_free(lockdown_);
        if (device_)
            idevice_free(device_);
        mb2_ = nullptr;
        afc_ = nullptr;
        np_ = nullptr;
        lockdown_ = nullptr;
        device_ = nullptr;
    }

    static constexpr int kLockTries = 50;
    static constexpr std::chrono::milliseconds kLockWait{200};

    const QString udid_;
    // Kept for the whole run so that the pointers handed to the C library stay valid; a temporary
    // from toUtf8() would be gone after its statement.
    const QByteArray udidBytes_;
    QString folder_;
    QString deviceFolder_;
    State state_;
    RunResult result_;
    idevice_t device_ = nullptr;
    lockdownd_client_t lockdown_ = nullptr;
    np_client_t np_ = nullptr;
    afc_client_t afc_ = nullptr;
    mobilebackup2_client_t mb2_ = nullptr;
    // 0 means that no lock file is open. locked_ is separate because the file can be open without
    // the lock, after a timeout for example, and must then be closed but not unlocked.
    uint64_t lockFile_ = 0;
    bool locked_ = false;
    bool reachedLoop_ = false;
    quint64 cameraUsage_ = 0;
    std::optional<quint64> loopError_;
};

} // namespace

// Blocks the calling thread until the backup has ended. The objects are undone in reverse order:
// the run clears g_cancel first, then the earlier signal handlers come back, and only then may the
// next run start.
RunResult runFastBackup(const QString& udid, const QString& folder, const Options& options,
                        std::function<void(int)> progress)
{
    std::lock_guard runLock(g_runMutex);
    SignalScope signals;
    return FastBackupRun(udid, folder, options, std::move(progress)).run();
}

} // namespace velmor::fastbackup
