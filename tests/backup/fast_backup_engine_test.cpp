// The fast backup engine end to end: the real device library talks to the simulated
// phone, which uploads a prepared backup through mobilebackup2; the result opens with
// the backup readers and shows its messages.
#include "backup/device_link.h"
#include "backup/fast_backup_engine.h"
#include "backup_test_support.h"

#include "kit/fake_app_services.h"
#include "kit/qt_printers.h"
#include "kit/sim_device.h"
#include "kit/sim_services.h"
#include "kit/sms_db.h"
#include "model/common_controller.h"
#include "platform/plist.h"
#include "readers/sms/sms_message_manager.h"

#include <QDirIterator>
#include <QFileInfo>

#include <libimobiledevice/libimobiledevice.h>
#include <libimobiledevice/lockdown.h>
#include <libimobiledevice/notification_proxy.h>

#include <arpa/inet.h>
#include <pthread.h>

#include <atomic>
#include <csignal>
#include <ctime>
#include <thread>

namespace velmor {
namespace {

const QString kUdid = QStringLiteral("00008110-001A2B3C4D5E6F70");

struct EngineFixture {
    sim::SimDevice device;
    std::shared_ptr<sim::ServiceLog> log = std::make_shared<sim::ServiceLog>();
    QTemporaryDir phone, target;
    QString source;

    explicit EngineFixture(sim::BackupScript script, const QString& udid = kUdid)
    {
        EXPECT_TRUE(device.started());
        device.exportAddress();
        QString dbPath = phone.filePath(QStringLiteral("sms.db"));
        {
            kit::SmsDb db(dbPath);
            const qint64 anna = db.addHandle("+15550102000");
            const qint64 chat = db.addChat({.identifier = "+15550102000", .handles = {anna}});
            db.addMessage({.text = "Made by the fast backup", .handle = anna, .chat = chat, .time = 1650000000});
            db.addMessage({.text = "\u2764\ufe0f \u3042\u308a\u304c\u3068\u3046", .chat = chat, .time = 1650000060,
                           .fromMe = true});
            db.close();
        }
        kit::BackupBuilder builder;
        builder.file("HomeDomain", "Library/SMS/sms.db", test::readAll(dbPath));
        source = phone.filePath(QStringLiteral("prepared"));
        EXPECT_TRUE(builder.writeTo(source + '/'));
        script.sourceFolder = source;
        sim::installBackupServices(device, script, log);
        sim::SimPhone p;
        p.udid = udid;
        p.values = {{QStringLiteral("ProductVersion"), QStringLiteral("17.2")},
                    {QStringLiteral("DeviceName"), QStringLiteral("Anna's iPhone")},
                    {QStringLiteral("ProductType"), QStringLiteral("iPhone15,2")},
                    {QStringLiteral("com.apple.disk_usage.factory"),
                     QVariantMap{{QStringLiteral("CameraUsage"), qint64(5000000000)}}}};
        device.attach(p);
    }
};

TEST(FastBackupEngine, BackupOfTheSimulatedPhoneReadsBackItsMessages)
{
    sim::BackupScript script;
    script.mediaFiles = {{QStringLiteral("Snapshot/ab/ab00000000000000000000000000000000000001"), 70000}};
    const QByteArray icon("\x89PNG\r\n\x1a\n icon", 13);
    script.apps = {{QStringLiteral("com.example.notes"), "sinf", "metadata", icon},
                   {QStringLiteral("com.example.blank"), "sinf", "metadata", {}},
                   {QStringLiteral("com.example.sideloaded"), {}, {}, icon}};
    EngineFixture f(script);
    std::vector<int> percents;
    const auto result = fastbackup::runFastBackup(kUdid, f.target.path(), false, [&](int p) { percents.push_back(p); });
    EXPECT_TRUE(result.success) << "code " << result.code;
    EXPECT_EQ(result.code, 0);
    EXPECT_TRUE(f.log->backupEnded);
    EXPECT_FALSE(percents.empty());
    // The session and the services went through TLS when the phone asked for it (the
    // device tests run once in each mode).
    EXPECT_EQ(f.device.tlsHandshakes() > 0, f.device.tls().any());

    const QString deviceFolder = f.target.path() + '/' + kUdid + '/';
    // The host answered the phone's questions.
    EXPECT_GT(f.log->freeSpaceAnswer, 5000000000u);
    EXPECT_TRUE(f.log->posted.contains(QStringLiteral("com.apple.itunes-mobdev.syncDidStart")));
    EXPECT_TRUE(f.log->posted.contains(QStringLiteral("com.apple.itunes-mobdev.syncDidFinish")));
    // Info.plist is the host's, from the phone's values.
    auto info = plist::readFile(deviceFolder + QStringLiteral("Info.plist"));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->toMap().value(QStringLiteral("Device Name")).toString(), QStringLiteral("Anna's iPhone"));
    EXPECT_EQ(info->toMap().value(QStringLiteral("Unique Identifier")).toString(), kUdid.toUpper());
    EXPECT_EQ(info->toMap().value(QStringLiteral("iTunes Version")).toString(), QStringLiteral("10.0.1"));
    // Applications with both store records, each with the icon the springboard gives.
    const QVariantMap apps = info->toMap().value(QStringLiteral("Applications")).toMap();
    EXPECT_EQ(apps.keys(), (QStringList{QStringLiteral("com.example.blank"), QStringLiteral("com.example.notes")}));
    EXPECT_EQ(apps.value(QStringLiteral("com.example.notes")).toMap().value(QStringLiteral("PlaceholderIcon")).toByteArray(),
              icon);
    EXPECT_EQ(apps.value(QStringLiteral("com.example.notes")).toMap().value(QStringLiteral("ApplicationSINF")).toByteArray(),
              QByteArray("sinf"));
    EXPECT_FALSE(apps.value(QStringLiteral("com.example.blank")).toMap().contains(QStringLiteral("PlaceholderIcon")));
    EXPECT_EQ(info->toMap().value(QStringLiteral("Installed Applications")).toStringList().size(), 3);
    // The media file was dropped but indexed.
    EXPECT_FALSE(QFileInfo::exists(deviceFolder + QStringLiteral("Snapshot/ab/ab00000000000000000000000000000000000001")));
    auto index = plist::readFile(deviceFolder + QStringLiteral("BackupFilesInfo.plist"));
    ASSERT_TRUE(index);
    EXPECT_EQ(index->toMap()
                  .value(QStringLiteral("ab"))
                  .toMap()
                  .value(QStringLiteral("ab00000000000000000000000000000000000001"))
                  .toMap()
                  .value(QStringLiteral("DLFileSize"))
                  .toLongLong(),
              70000);

    // The backup opens with the readers and shows its messages.
    kit::FakeAppServices services;
    services.currentSource = HistoryIndexCellBackup;
    historyModeliTunes catalogue;
    catalogue.getVar = [](const QString&, const QVariant& d) { return d; };
    catalogue.setVar = [](const QString&, const QVariant&) {};
    catalogue.readiTunesBackup(deviceFolder, QStringLiteral("1"));
    BackupRecordPtr record = catalogue.backup(deviceFolder);
    ASSERT_TRUE(record);
    historyModeliTunes::readiTunesBackupManifestFile(*record);
    ASSERT_TRUE(catalogue.extractFileSMS(*record, 1, 30, ProgressNotifyMain));
    SMSMessageManager store;
    services.managers[MessageSourceiOSSMS] = &store;
    store.setFMessageDBPath(services.dataFolder() + "su.bws");
    store.setFAddressBookDBPath(services.dataFolder() + "au.bws");
    ASSERT_TRUE(store.readSMSDB_mrmv1(4, 54, ProgressNotifyMain));
    QStringList texts;
    for (const auto& m : store.GetMessageRecordList(MessageDBTypeNormal))
        texts.append(m->MSG());
    texts.sort();
    EXPECT_EQ(texts, (QStringList{QStringLiteral("Made by the fast backup"),
                                  QStringLiteral("\u2764\ufe0f \u3042\u308a\u304c\u3068\u3046")}));
    services.managers[MessageSourceiOSSMS] = nullptr;
}

TEST(FastBackupEngine, EndsOfARun)
{
    struct Case {
        const char* name;
        int errorCode;
        int cancelAfterFiles;
        bool success;
        int code;
    } cases[] = {
        // Status.plist says finished, but the phone reports the device locked.
        {"finished with 208", 208, -1, false, 208},
        {"finished with another error", 17, -1, true, 0},
        // The phone's cancel notification in the middle of the upload; the phone goes on
        // uploading until the host stops.
        {"cancelled on the phone", 0, 1, false, 996},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::BackupScript script;
        script.errorCode = c.errorCode;
        script.cancelAfterFiles = c.cancelAfterFiles;
        script.askFreeSpaceAndListing = false;
        EngineFixture f(script);
        const auto result = fastbackup::runFastBackup(kUdid, f.target.path() + '/', false, {});
        EXPECT_EQ(result.success, c.success);
        EXPECT_EQ(result.code, c.code);
        if (c.cancelAfterFiles > 0) {
            EXPECT_GT(result.cancelCount, 0);
        }
    }
}

// The phone misbehaves in the middle of its first file: a closed connection ends the
// backup at once, a silent phone after the silence limit (rounded up to the device
// library's own 30-second waits); either way as an interrupted backup, and the engine
// waits without spinning.
TEST(FastBackupEngine, MisbehavingPhoneEndsTheBackupWithoutSpinning)
{
    struct Case {
        const char* name;
        sim::UploadFault fault;
    } cases[] = {
        {"falls silent", sim::UploadFault::FallsSilent},
        {"hangs up", sim::UploadFault::HangsUp},
        {"hangs up after announcing a long block", sim::UploadFault::HangsUpAfterLongBlock},
    };
    constexpr auto kLimit = std::chrono::seconds(3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::BackupScript script;
        script.uploadFault = c.fault;
        script.askFreeSpaceAndListing = false;
        EngineFixture f(script);
        fastbackup::Options options;
        options.silenceLimit = kLimit;
        fastbackup::RunResult result;
        double cpuSeconds = 0;
        std::atomic<bool> done{false};
        const auto start = std::chrono::steady_clock::now();
        std::thread run([&] {
            result = fastbackup::runFastBackup(kUdid, f.target.path(), options, {});
            timespec cpu{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
            cpuSeconds = double(cpu.tv_sec) + cpu.tv_nsec / 1e9;
            done = true;
        });
        // A run that never ends is stopped, so that the failure is reported.
        while (!done && std::chrono::steady_clock::now() - start < kLimit + std::chrono::seconds(100))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const bool ended = done;
        if (!ended)
            fastbackup::cancelFastBackup();
        run.join();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_TRUE(ended) << "the backup did not end by itself";
        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.code, fastbackup::FastBackupCancelled);
        EXPECT_EQ(fastBackupErrorText(result.code)->first, QStringLiteral("Error: Backup is Interrupted."));
        if (c.fault == sim::UploadFault::FallsSilent) {
            EXPECT_GE(seconds, 3.0);
            // The whole run (connection and pairing included) costs far less processor
            // time than a wait spent spinning would.
            EXPECT_LT(cpuSeconds, seconds / 2) << seconds << " s";
        } else {
            EXPECT_LT(seconds, 20.0);
        }
    }
}

// The UDID comes from the phone and names the device folder: a phone that answers with a
// path is not backed up, and nothing lands outside the backup folder.
TEST(FastBackupEngine, AUdidThatIsNoUdidWritesNothing)
{
    for (const QString& udid : {QStringLiteral("../../.."), QStringLiteral("a/../../b"),
                               QStringLiteral("00008110-001A2B3C4D5E6F70-00008110-001A2B3C4D5E6F70")}) {
        SCOPED_TRACE(qPrintable(udid));
        sim::BackupScript script;
        script.askFreeSpaceAndListing = false;
        EngineFixture f(script, udid);
        const QString backupFolder = f.target.path() + QStringLiteral("/one/two/three");
        ASSERT_TRUE(QDir().mkpath(backupFolder));
        testing::internal::CaptureStdout();
        const auto result = fastbackup::runFastBackup(udid, backupFolder, false, {});
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.code, 995);
        // Refused, and said so: no device was looked for.
        EXPECT_NE(printed.find("Refused the udid \"" + udid.toStdString() + "\": it is not a UDID"),
                  std::string::npos)
            << printed;
        EXPECT_EQ(printed.find("No device found"), std::string::npos) << printed;
        EXPECT_EQ(test::filesBelow(f.target.path()), QStringList());
        EXPECT_FALSE(f.log->backupEnded);
    }
}

// A host that hangs up at once after its last request: the phone's answer and its
// close_notify then go to a closed socket. That ends the connection, never the phone: the
// phone's process keeps SIGPIPE at its default here, as the sim_phone tool does, and the
// host's thread blocks it (the device library raises it at the host's own hang-ups), so a
// signal from a write of the phone's ends this test program. Each round asks the
// notification service to shut down over TLS and disconnects without reading the
// answer; the phone must then still serve a whole fast backup.
TEST(FastBackupEngine, PhoneOutlivesHostsThatHangUpFirst)
{
    sim::BackupScript script;
    script.askFreeSpaceAndListing = false;
    EngineFixture f(script);
    f.device.setTls(sim::TlsMode::parse("on"));
    f.device.pairInAdvance(kUdid);

    struct PipeSignalAtDefault {
        struct sigaction previous {};
        sigset_t mask;
        PipeSignalAtDefault()
        {
            struct sigaction byDefault {};
            byDefault.sa_handler = SIG_DFL;
            sigaction(SIGPIPE, &byDefault, &previous);
            sigset_t pipe;
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipe, &mask);
        }
        ~PipeSignalAtDefault()
        {
            // Back to ignored first: a signal pending for this thread is then dropped.
            sigaction(SIGPIPE, &previous, nullptr);
            pthread_sigmask(SIG_SETMASK, &mask, nullptr);
        }
    } pipeSignal;

    idevice_t device = nullptr;
    ASSERT_EQ(idevice_new_with_options(&device, kUdid.toLatin1().constData(), IDEVICE_LOOKUP_USBMUX),
              IDEVICE_E_SUCCESS);
    const QByteArray shutdown = plist::serialize(QVariantMap{{QStringLiteral("Command"), QStringLiteral("Shutdown")}},
                                                 plist::Format::Xml);
    const quint32 length = htonl(quint32(shutdown.size()));
    const QByteArray message = QByteArray(reinterpret_cast<const char*>(&length), 4) + shutdown;
    constexpr int kRounds = 12;
    int served = 0;
    for (int round = 0; round < kRounds; ++round) {
        lockdownd_client_t lockdown = nullptr;
        lockdownd_service_descriptor_t service = nullptr;
        idevice_connection_t connection = nullptr;
        if (lockdownd_client_new_with_handshake(device, &lockdown, "hang-up test") == LOCKDOWN_E_SUCCESS &&
            lockdownd_start_service(lockdown, NP_SERVICE_NAME, &service) == LOCKDOWN_E_SUCCESS && service &&
            service->ssl_enabled && idevice_connect(device, service->port, &connection) == IDEVICE_E_SUCCESS &&
            idevice_connection_enable_ssl(connection) == IDEVICE_E_SUCCESS) {
            uint32_t sent = 0;
            served += idevice_connection_send(connection, message.constData(), uint32_t(message.size()), &sent) ==
                          IDEVICE_E_SUCCESS &&
                sent == uint32_t(message.size());
        }
        if (connection)
            idevice_disconnect(connection);
        if (service)
            lockdownd_service_descriptor_free(service);
        if (lockdown)
            lockdownd_client_free(lockdown);
    }
    idevice_free(device);
    EXPECT_EQ(served, kRounds);

    const auto result = fastbackup::runFastBackup(kUdid, f.target.path(), false, {});
    EXPECT_TRUE(result.success) << "code " << result.code;
}

// SIGTERM or SIGINT while a backup runs inside the application asks the backup to cancel
// and then reaches the handler the application had installed (its quit, as closing the
// window does); the program's handler is back when the run ends. The backup's own handler
// once took the signal for itself: the backup stopped and the window stayed open.
TEST(FastBackupEngine, SignalCancelsTheBackupAndReachesTheProgramsHandler)
{
    static std::atomic<int> heard{0};
    struct sigaction own {};
    own.sa_handler = [](int number) { heard = number; };
    sigemptyset(&own.sa_mask);
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGINT");
        heard = 0;
        struct sigaction before {};
        sigaction(signal, &own, &before);
        sim::BackupScript script;
        script.askFreeSpaceAndListing = false;
        // A file far larger than the run lasts: the signal comes while it is written.
        const QString id = QStringLiteral("5f").leftJustified(40, QLatin1Char('a'));
        script.generatedFiles = {{id.left(2) + '/' + id, qint64(1) << 33}};
        EngineFixture f(script);
        fastbackup::RunResult result;
        std::atomic<bool> done{false};
        std::thread run([&] {
            result = fastbackup::runFastBackup(kUdid, f.target.path(), false, {});
            done = true;
        });
        const auto writing = [&] {
            QDirIterator it(f.target.path(), QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext())
                if (QFileInfo(it.next()).size() > (1 << 20))
                    return true;
            return false;
        };
        const auto start = std::chrono::steady_clock::now();
        while (!done && !writing() && std::chrono::steady_clock::now() - start < std::chrono::seconds(60))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_FALSE(done) << "the backup ended before the signal";
        ::kill(::getpid(), signal);
        // Waited for as long as a cancel takes; a backup the signal did not stop is
        // stopped here, so that the failure is reported.
        const auto signalled = std::chrono::steady_clock::now();
        while (!done && std::chrono::steady_clock::now() - signalled < std::chrono::seconds(30))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!done)
            fastbackup::cancelFastBackup();
        run.join();
        EXPECT_EQ(result.code, fastbackup::FastBackupCancelled);
        EXPECT_EQ(heard.load(), signal);
        struct sigaction now {};
        sigaction(signal, nullptr, &now);
        EXPECT_EQ(now.sa_handler, own.sa_handler);
        sigaction(signal, &before, nullptr);
    }
}

TEST(FastBackupEngine, FailuresBeforeTheBackupStarts)
{
    sim::SimDevice device;
    device.exportAddress();
    QTemporaryDir target;
    EXPECT_EQ(fastbackup::runFastBackup(kUdid, QString(), false, {}).code, 998);
    EXPECT_EQ(fastbackup::runFastBackup(kUdid, target.path() + QStringLiteral("/missing"), false, {}).code, 998);
    EXPECT_EQ(fastbackup::runFastBackup(kUdid, target.path(), false, {}).code, 995);

    // The run's own signal handlers are gone afterwards.
    struct sigaction now {};
    sigaction(SIGTERM, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
}

} // namespace
} // namespace velmor
