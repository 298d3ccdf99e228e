// The connected iPhone in the real window: the application's own objects listen to the
// simulated phone from start-up; the connected-iPhone row, the interface lock around the
// backup, the backup made by the real engine, and the read that follows it (or the
// password prompt of an encrypted backup) under the test main loop.
#include "app_test_support.h"

#include "app/application.h"
#include "kit/fake_backup_timer.h"
#include "kit/main_queue.h"
#include "kit/sample_phone.h"
#include "kit/sim_device.h"
#include "kit/sim_services.h"
#include "kit/window_steps.h"
#include "model/common_controller.h"
#include "platform/dispatch.h"
#include "platform/plist.h"

#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

using namespace velmor;

namespace {

const QString kUdid = QStringLiteral("00008110-001A2B3C4D5E6F70");
const QString kRowKey = QStringLiteral("1-idevice");

struct DeviceWindow : ::testing::Test {
    kit::ScopedDataHome home;
    sim::SimDevice device;
    std::shared_ptr<sim::ServiceLog> log = std::make_shared<sim::ServiceLog>();
    QTemporaryDir phoneFolder;
    std::unique_ptr<Application> app;
    QStringList alerts;

    void SetUp() override
    {
        ASSERT_TRUE(device.started());
        device.exportAddress();
        auto& settings = commonController::sharedInstance();
        settings.setVar("CONST_inSearchMode", false);
        settings.setVar("CONST_DEFAULTTHREADUNDER", QVariant());
        settings.setVar("CONST_BACKUPMODE", "1");
        settings.setVar("CONST_IgnoreMMS", "0");
    }
    void TearDown() override { app.reset(); }

    // The phone's side of a backup: it uploads the sample phone's backup.
    void phoneBacksUp(const kit::SamplePhoneOptions& options = {},
                      std::shared_ptr<sim::PasscodePrompt> passcode = nullptr)
    {
        const QString prepared = phoneFolder.path() + "/prepared/";
        QString error;
        ASSERT_TRUE(kit::writeSamplePhoneBackup(prepared, options, &error)) << error.toStdString();
        sim::BackupScript script;
        script.sourceFolder = prepared;
        script.passcode = std::move(passcode);
        sim::installBackupServices(device, script, log);
    }
    void start()
    {
        app = std::make_unique<Application>();
        app->readingJobs().alert = [this](const QString& m, const QString& d) { alerts << m + ": " + d; };
        app->start();
        ASSERT_TRUE(device.waitForListeners(1, 20000)) << "the window does not listen for phones";
    }
    int plugIn(const QString& version)
    {
        sim::SimPhone p;
        p.udid = kUdid;
        p.values = {{"ProductVersion", version}, {"DeviceName", "Anna's iPhone"}, {"ProductType", "iPhone14,2"}};
        return device.attach(p);
    }
    MainWindowController& c() { return app->controller(); }
    MainWindowView* view() { return c().view(); }
    HistoryIndexController& history() { return c().historyIndexController(); }
    QString rowText() const
    {
        const HistoryIndexCell* cell = app->controller().historyIndexController().getCellByKey(kRowKey);
        return cell ? cell->indexAlias() : QString();
    }
    QString rowPath() const
    {
        const HistoryIndexCell* cell = app->controller().historyIndexController().getCellByKey(kRowKey);
        return cell ? cell->indexPath() : QString();
    }
    QString selectedKey() { return history().selectedKey(); }
    bool pumpUntil(const std::function<bool()>& done, int seconds = 60)
    {
        return pumpMainQueueUntil(done, std::chrono::seconds(seconds));
    }
    QString backupFolder() const
    {
        return commonController::sharedInstance().getVar("CONST_FastBackupDir", QString()).toString() + kUdid + "/";
    }
    QStringList listedNames() { return kit::listedNames(*app); }
    QString backupInfo(const QString& folder)
    {
        const auto v = plist::readFile(folder + "backupinfo.plist");
        return v ? v->toMap().value("udid").toString() + "/" + v->toMap().value("isfastbackup").toString() : QString();
    }
};

TEST_F(DeviceWindow, PhoneIsBackedUpAndItsMessagesShown)
{
    phoneBacksUp();
    start();
    EXPECT_EQ(rowText(), "No iDevice");
    QSignalSpy released(&c(), &MainWindowController::lockReleased);
    const int phone = plugIn("15.4");

    // The trusted phone locks the window and takes the row while the backup runs.
    ASSERT_TRUE(pumpUntil([&] { return app->deviceLink().link().backupRunning(); }));
    EXPECT_EQ(rowText(), "iDevice Connected, Please Wait...");
    EXPECT_EQ(selectedKey(), kRowKey);
    EXPECT_TRUE(c().dontClick());
    EXPECT_FALSE(app->deviceLink().backupOptionsEnabled());
    EXPECT_EQ(view()->currentRightViewType(), RightViewLoader);

    // The backup is made, catalogued and read; the read's finish releases the lock once.
    ASSERT_TRUE(pumpUntil([&] { return !c().dontClick() && view()->currentRightViewType() == RightViewIndex; }));
    pumpMainQueue();
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join("\n").toStdString();
    EXPECT_EQ(released.count(), 1);
    EXPECT_TRUE(log->backupEnded);
    // Trust, backup and read went through TLS when the phone asked for it.
    EXPECT_EQ(device.tlsHandshakes() > 0, device.tls().any());
    EXPECT_EQ(rowText(), "Anna's iPhone");
    EXPECT_EQ(rowPath(), backupFolder());
    EXPECT_EQ(backupInfo(backupFolder()), kUdid + "/yes");
    EXPECT_TRUE(history().getCellByKey("2-" + backupFolder())) << "the new backup is listed with the backups";
    EXPECT_EQ(listedNames(), kit::samplePhoneConversationNames());
    EXPECT_EQ(c().state().shownSource, int(MessageSourceiOSSMS));
    EXPECT_TRUE(app->deviceLink().backupOptionsEnabled());
    EXPECT_TRUE(c().isIDeviceAttached());

    // Unplugged: the row says so and the window is free.
    device.detach(phone);
    ASSERT_TRUE(pumpUntil([&] { return rowText() == "iDevice Disconnected"; }));
    EXPECT_FALSE(c().dontClick());
    EXPECT_FALSE(c().isIDeviceAttached());
    EXPECT_EQ(view()->myLoaderView()->mainLoaderText()->text(), "iDevice Disconnected");
}

TEST_F(DeviceWindow, EncryptedBackupOfThePhoneAsksForItsPasswordThenReads)
{
    auto passcode = std::make_shared<sim::PasscodePrompt>();
    phoneBacksUp({.password = "correct horse"}, passcode);
    start();
    auto timer = std::make_unique<kit::FakeBackupTimer>();
    kit::FakeBackupTimer* creep = timer.get();
    app->deviceLink().link().setTimer(std::move(timer));
    plugIn("17.2");
    // From iOS 16 on the guide asks for the passcode on the phone; the bar does not creep
    // while the phone waits for it.
    ASSERT_TRUE(pumpUntil([&] { return passcode->asking(); }));
    pumpMainQueue();
    EXPECT_TRUE(app->deviceLink().link().backupRunning());
    EXPECT_EQ(view()->currentRightViewType(), RightViewTrustGuide);
    EXPECT_EQ(view()->myTrustiDeviceView()->mode(), int(TrustGuideEnterPasscode));
    EXPECT_TRUE(creep->intervals.empty());
    // The passcode entered, the phone begins to send: the start screen replaces the guide
    // and starts the creep (8 s, then every minute).
    passcode->enter();
    ASSERT_TRUE(pumpUntil([&] { return view()->currentRightViewType() != RightViewTrustGuide; }));
    ASSERT_FALSE(creep->intervals.empty());
    EXPECT_EQ(creep->intervals.front(), 8);
    ASSERT_TRUE(pumpUntil([&] { return view()->currentRightViewType() == RightViewBackupPassword; }));
    EXPECT_FALSE(c().dontClick());
    EXPECT_EQ(rowText(), "Anna's iPhone");
    EXPECT_EQ(rowPath(), backupFolder()) << "the prompt must unlock the backup just made";

    NeedBackupPasswordView* prompt = view()->myNeedBackupPasswordView();
    QSignalSpy checks(&app->unlockJob(), &BackupUnlockJob::checkFinished);
    QTest::keyClicks(prompt->backupPassword(), "correct horse");
    QTest::mouseClick(prompt->backupUnlockButton(), Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return checks.count() == 1; }));
    EXPECT_TRUE(checks[0][0].toBool());
    ASSERT_TRUE(pumpUntil([&] { return !c().dontClick(); }));
    EXPECT_EQ(view()->currentRightViewType(), RightViewIndex);
    EXPECT_EQ(listedNames(), kit::samplePhoneConversationNames());
}

// A backup engine the test lets finish; a successful run leaves the sample phone's backup
// behind, another ends with the code given.
struct HeldEngine {
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    std::atomic<int> runs{0};
    int failWith = 0; // 0: the backup succeeds
    DeviceLinkController::FastBackupRunner runner()
    {
        return [this](const QString& udid, const QString& folder, bool, std::function<void(int)> progress) {
            ++runs;
            progress(10);
            std::unique_lock lock(m);
            cv.wait_for(lock, std::chrono::seconds(60), [&] { return release; });
            if (failWith)
                return BackupOutcome{failWith, false, {}};
            const bool ok = kit::writeSamplePhoneBackup(folder + udid + "/");
            return BackupOutcome{0, ok, {}};
        };
    }
    void finish()
    {
        std::lock_guard lock(m);
        release = true;
        cv.notify_all();
    }
};

TEST_F(DeviceWindow, ThePhoneWaitsForTheWindowAndNeverUnlocksAnotherHold)
{
    start();
    kit::RecordingJobs jobs;
    c().setReadingJobs(&jobs);
    HeldEngine engine;
    app->deviceLink().link().setFastBackupRunner(engine.runner());
    // Working files of every source; connecting a phone empties only the phone's folder.
    const QString data = c().dataStorePath();
    for (const char* name : {"device/sms.db", "backup/keep.bws", "history.bwsh"}) {
        QFile f(data + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }

    // A job of the user holds the window: the trusted phone's road waits.
    const InterfaceLock::Hold userJob = c().takeLock();
    const int phone = plugIn("15.4");
    ASSERT_TRUE(pumpUntil([&] { return app->deviceLink().link().roadQueued(); }));
    EXPECT_EQ(engine.runs, 0);
    EXPECT_EQ(rowText(), "No iDevice");
    EXPECT_EQ(c().lockHolder(), userJob);

    // Released: the road starts under a hold of the device link's own.
    c().releaseLock(userJob);
    ASSERT_TRUE(pumpUntil([&] { return engine.runs == 1; }));
    EXPECT_EQ(rowText(), "iDevice Connected, Please Wait...");
    EXPECT_NE(app->deviceLink().hold(), 0u);
    EXPECT_EQ(c().lockHolder(), app->deviceLink().hold());
    EXPECT_FALSE(QFileInfo::exists(data + "device/sms.db"));
    EXPECT_TRUE(QFileInfo::exists(data + "backup/keep.bws"));
    EXPECT_TRUE(QFileInfo::exists(data + "history.bwsh"));

    // The backup ends well: its read takes the hold over, in the phone's folder.
    engine.finish();
    ASSERT_TRUE(pumpUntil([&] { return !jobs.calls.isEmpty(); }));
    EXPECT_EQ(jobs.calls, QStringList{"device backup " + backupFolder()});
    EXPECT_EQ(jobs.jobs[0].historyType, int(HistoryIndexCelliDevice));
    EXPECT_EQ(jobs.jobs[0].typeFolder, data + "device/");
    EXPECT_EQ(app->deviceLink().hold(), 0u);
    EXPECT_EQ(c().lockHolder(), jobs.jobs[0].hold);

    // Unplugging the phone while its backup is read leaves the read's lock alone.
    device.detach(phone);
    ASSERT_TRUE(pumpUntil([&] { return rowText() == "iDevice Disconnected"; }));
    pumpMainQueue();
    EXPECT_TRUE(c().dontClick());
    EXPECT_EQ(c().lockHolder(), jobs.jobs[0].hold);
    c().releaseLock(jobs.jobs[0].hold);
    EXPECT_FALSE(c().dontClick());
    app->deviceLink().link().joinJobThread();
    c().setReadingJobs(&app->readingJobs());
}

// The options that choose the backup road and folders are off while a backup runs and
// come back at every end of it.
TEST_F(DeviceWindow, BackupChoicesAreOffWhileABackupRuns)
{
    start();
    kit::RecordingJobs jobs;
    c().setReadingJobs(&jobs);
    RegView* options = view()->myRegView();
    const QList<QWidget*> choices{options->backupModeSelect(), options->buttonCustomizeBackupDirFastBackup(),
                                  options->checkboxCustomizeBackupDirFullBackup(),
                                  options->buttonCustomizeBackupDirFullBackup()};
    auto enabledChoices = [&] {
        int n = 0;
        for (QWidget* w : choices)
            n += w->isEnabled();
        return n;
    };
    ASSERT_EQ(enabledChoices(), 4);

    struct Case {
        const char* end;
        int failWith;
        bool unplugFirst;
        const char* rowAfter;
    } cases[] = {
        {"success", 0, false, "Anna's iPhone"},
        {"failure", 208, false, "Error: iDevice is Locked."},
        {"cancelled on the phone", 996, false, "Error: Backup is Interrupted."},
        {"phone removed", -2, true, "Error: iDevice Backup Failed."},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.end);
        HeldEngine engine;
        engine.failWith = k.failWith;
        app->deviceLink().link().setFastBackupRunner(engine.runner());
        jobs.calls.clear();
        const int phone = plugIn("15.4");
        ASSERT_TRUE(pumpUntil([&] { return engine.runs == 1; }));
        // The menu opens the options while the window is locked.
        app->optionsActions().menuOptionsClick();
        options->optionsSelectClick(1);
        EXPECT_EQ(view()->currentRightViewType(), RightViewOptions);
        EXPECT_EQ(enabledChoices(), 0);
        EXPECT_FALSE(app->deviceLink().backupOptionsEnabled());
        if (k.unplugFirst) {
            device.detach(phone);
            ASSERT_TRUE(pumpUntil([&] { return rowText() == "iDevice Disconnected"; }));
            EXPECT_EQ(enabledChoices(), 0) << "the backup thread still runs";
        }
        engine.finish();
        ASSERT_TRUE(pumpUntil([&] { return !app->deviceLink().link().backupRunning(); }));
        app->deviceLink().link().joinJobThread();
        pumpMainQueue();
        EXPECT_EQ(enabledChoices(), 4);
        EXPECT_EQ(rowText(), k.rowAfter);
        if (k.failWith == 0) {
            EXPECT_EQ(jobs.calls, QStringList{"device backup " + backupFolder()});
            c().releaseLock(jobs.jobs.back().hold);
        }
        EXPECT_FALSE(c().dontClick());
        if (!k.unplugFirst) {
            device.detach(phone);
            ASSERT_TRUE(pumpUntil([&] { return rowText() == "iDevice Disconnected"; }));
        }
    }
    c().setReadingJobs(&app->readingJobs());
}

} // namespace
