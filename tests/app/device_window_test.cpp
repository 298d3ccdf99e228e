// The connected iPhone in the real window: the application's own objects listen to the
// simulated phone from start-up; the connected-iPhone row, the interface lock around the
// backup, the backup made by the real engine, and the read that follows it (or the
// password prompt of an encrypted backup) under the test main loop.
#include "app_test_support.h"

#include "app/application.h"
#include "kit/main_queue.h"
#include "kit/sample_phone.h"
#include "kit/sim_device.h"
#include "kit/sim_services.h"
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
    void phoneBacksUp(const kit::SamplePhoneOptions& options = {})
    {
        const QString prepared = phoneFolder.path() + "/prepared/";
        QString error;
        ASSERT_TRUE(kit::writeSamplePhoneBackup(prepared, options, &error)) << error.toStdString();
        sim::BackupScript script;
        script.sourceFolder = prepared;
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
    QStringList listedNames()
    {
        QStringList names;
        SSMessageIndexView* list = app->conversationList().list();
        for (int i = 0; i < list->numberOfRows(); ++i)
            names << list->cellAtRow(i)->GetIndexAddress();
        return names;
    }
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
    EXPECT_EQ(rowText(), "Anna's iPhone");
    EXPECT_EQ(rowPath(), backupFolder());
    EXPECT_EQ(backupInfo(backupFolder()), kUdid + "/yes");
    EXPECT_TRUE(history().getCellByKey("2-" + backupFolder())) << "the new backup is listed with the backups";
    EXPECT_EQ(listedNames().size(), kit::samplePhoneConversationNames().size());
    EXPECT_EQ(listedNames().mid(0, 2), kit::samplePhoneConversationNames().mid(0, 2));
    EXPECT_EQ(c().CurrentMessageSourceDisplay(), int(MessageSourceiOSSMS));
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
    phoneBacksUp({.password = "correct horse"});
    start();
    plugIn("17.2");
    // From iOS 16 on the guide asks for the passcode on the phone while the backup starts.
    ASSERT_TRUE(pumpUntil([&] { return app->deviceLink().link().backupRunning(); }));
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
    EXPECT_EQ(listedNames().size(), kit::samplePhoneConversationNames().size());
    EXPECT_EQ(listedNames().mid(0, 2), kit::samplePhoneConversationNames().mid(0, 2));
}

// A backup engine the test lets finish; it leaves the sample phone's backup behind.
struct HeldEngine {
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    std::atomic<int> runs{0};
    DeviceLinkController::FastBackupRunner runner()
    {
        return [this](const QString& udid, const QString& folder, bool, std::function<void(int)> progress) {
            ++runs;
            progress(10);
            std::unique_lock lock(m);
            cv.wait_for(lock, std::chrono::seconds(60), [&] { return release; });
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
    for (const QString& name : {"device/sms.db", "backup/keep.bws", "history.bwsh"}) {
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

} // namespace
