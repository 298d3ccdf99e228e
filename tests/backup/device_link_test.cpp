// The window controller's side of the connected phone: the road chosen by version, the
// interface lock around device events and backups, the backup jobs with a scripted
// engine, the progress creep on a fake timer and the one finish step per backup.
#include "backup/device_link.h"
#include "backup/history_model_itunes.h"
#include "kit/backup_builder.h"
#include "kit/fake_app_services.h"
#include "kit/fake_backup_timer.h"
#include "kit/qt_printers.h"
#include "kit/sim_device.h"
#include "kit/main_queue.h"
#include "model/common_controller.h"
#include "platform/dispatch.h"
#include "platform/plist.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace velmor {
namespace {

using FakeTimer = kit::FakeBackupTimer;

struct FakeHost : DeviceLinkHost {
    bool interfaceLocked() const override { return locked; }
    // The flag is stored before the callback, so a controller that asks interfaceLocked() from
    // inside interfaceUnlocked() already sees the new value. The pointer is null until SetUp has
    // built the controller.
    void setDontClick(bool l) override
    {
        locked = l;
        if (!l && link)
            link->interfaceUnlocked();
    }
    void CleanupBeforeReadiOSSMSDB(int type) override { calls.append(QStringLiteral("cleanup %1").arg(type)); }
    void updateHistoryIndexiDevice(const QString& text, const QString& key, bool selected) override
    {
        row = text;
        rowKey = key;
        rowSelected = selected;
    }
    void selectHistoryRow(const QString& key) override { calls.append(QStringLiteral("select ") + key); }
    void setBackupOptionsEnabled(bool enabled) override { optionsEnabled = enabled; }
    historyModeliTunes* catalogue() override { return &cat; }
    void reloadBackupHistory() override { calls.append(QStringLiteral("reload history")); }
    void setShownSource(MessageSourceType source) override { shownSource = source; }
    void readFileRelayCopy() override { calls.append(QStringLiteral("read file relay copy")); }
    void readBackupAfterDeviceBackup(const std::shared_ptr<BackupRecord>& record) override
    {
        calls.append(QStringLiteral("read ") + record->filepath());
    }

    // Not owned: the fixture holds the controller, and SetUp sets this pointer right after
    // creating it.
    DeviceLinkController* link = nullptr;
    bool locked = false;
    bool optionsEnabled = true;
    QString row, rowKey;
    bool rowSelected = false;
    std::optional<MessageSourceType> shownSource;
    QStringList calls;
    historyModeliTunes cat;
};

// A power assertion that counts the ones alive.
struct CountedAssertion : PowerAssertion {
    explicit CountedAssertion(std::atomic<int>& n) : n_(n) { ++n_; }
    ~CountedAssertion() override { --n_; }
    // Refers to the fixture's counter, which is declared before the controller and so outlives the
    // assertions the controller holds. It is atomic because assertions may come and go on job
    // threads while the test reads it.
    std::atomic<int>& n_;
};

// An engine the test releases: it reports the given percentages and ends with outcome.
struct ScriptedEngine {
    // Guards the recorded arguments and the release flag between the job thread and the test. The
    // percentages and the outcome are set up before the phone is plugged in.
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    std::vector<int> percents;
    BackupOutcome outcome;
    QString udid, folder;
    bool ignoreAttachments = false;
    // Tests wait for this to reach 1 as the sign that the backup job has started. The engine is
    // then held until finish(), so the state during a backup can be checked at leisure.
    std::atomic<int> runs{0};

    // The returned function keeps a pointer to this object, so the engine must outlive every job
    // that runs it. A run records its arguments, reports the percentages in order, waits for
    // finish() and only then returns the outcome.
    DeviceLinkController::FastBackupRunner runner()
    {
        return [this](const QString& u, const QString& f, bool ignore, std::function<void(int)> progress) {
            ++runs;
            {
                std::lock_guard lock(m);
                udid = u;
                folder = f;
                ignoreAttachments = ignore;
            }
            for (int p : percents)
                progress(p);
            std::unique_lock lock(m);
            // The condition is tested before waiting, so a finish() that came earlier still
            // counts. After 20 seconds the run returns anyway, and a test that forgot to release
            // it ends instead of hanging.
            cv.wait_for(lock, std::chrono::seconds(20), [&] { return release; });
            return outcome;
        };
    }
    // The flag stays set after this call. A test that runs another backup must clear it first, or
    // the next run returns without waiting.
    void finish()
    {
        std::lock_guard lock(m);
        release = true;
        cv.notify_all();
    }
};

class DeviceLinkTest : public ::testing::Test {
protected:
    // The phone simulation must be running, and the runners, timer and hooks in place, before
    // listening starts, since a device event may use them at once.
    void SetUp() override
    {
        ASSERT_TRUE(device.started());
        device.exportAddress();
        auto& settings = commonController::sharedInstance();
        settings.setVar(QStringLiteral("CONST_BACKUPMODE"), QStringLiteral("1"));
        // The closing slash matters: the backup of a phone is expected at this value with the UDID
        // and a slash added directly.
        settings.setVar(QStringLiteral("CONST_FastBackupDir"), backups.path() + '/');
        settings.setVar(QStringLiteral("CONST_IgnoreMMS"), QStringLiteral("0"));
        link = std::make_unique<DeviceLinkController>(&host);
        host.link = link.get();
        host.cat.systemBackupFolder = backups.path() + QStringLiteral("/system");
        // The catalogue gets the default for each setting it asks for, and what it writes is
        // dropped, so it neither reads nor changes stored settings.
        host.cat.getVar = [](const QString&, const QVariant& d) { return d; };
        host.cat.setVar = [](const QString&, const QVariant&) {};
        auto timer = std::make_unique<FakeTimer>();
        // The raw pointer is taken before ownership moves to the controller, and is valid only as
        // long as the controller keeps this timer.
        fakeTimer = timer.get();
        link->setTimer(std::move(timer));
        // Routes the services' request to start the progress timer back into the controller, where
        // the fake timer records the interval.
        app.startBackupProgressTimer = [this](double seconds) { link->startiDeviceBackupProgressTimer(seconds); };
        link->setPowerFactory([this] { return std::make_unique<CountedAssertion>(assertions); });
        link->setFastBackupRunner(engine.runner());
        // Replaces the watcher's waits with an immediate return, so the tests do not spend real
        // time on them.
        link->watcher().setSleeper([](std::chrono::milliseconds) { return true; });
        ASSERT_TRUE(link->startListenDevice());
        // Waits until the controller is listening, so that a phone attached by the test afterwards
        // is not announced to nobody.
        ASSERT_TRUE(device.waitForListeners(1));
    }
    // Releases the engine first, so that no run is still blocked on it while the controller is
    // destroyed. Some tests end with the backup still running and rely on this.
    void TearDown() override
    {
        engine.finish();
        link.reset();
    }

    // Attaches a phone with the fixture's fixed UDID and returns the number that detach() needs to
    // remove it again.
    int plugIn(const QString& version, const QString& name = QStringLiteral("Anna's iPhone"))
    {
        sim::SimPhone p;
        p.udid = udid;
        p.values = {{QStringLiteral("ProductVersion"), version}, {QStringLiteral("DeviceName"), name}};
        return device.attach(p);
    }
    // The controller hands its changes to the main queue, so a plain wait on the test thread would
    // not see them. The result is false when the condition does not hold within 20 seconds.
    bool pumpUntil(const std::function<bool()>& done)
    {
        return pumpMainQueueUntil(done, std::chrono::seconds(20));
    }
    // Joins the two values with a slash, so an empty UDID with a fast backup gives "/yes". An
    // entirely empty result means that no information file could be read.
    QString infoPlistUdid(const QString& folder)
    {
        auto v = plist::readFile(folder + QStringLiteral("backupinfo.plist"));
        return v ? v->toMap().value(QStringLiteral("udid")).toString() + '/' +
                       v->toMap().value(QStringLiteral("isfastbackup")).toString()
                 : QString();
    }

    kit::FakeAppServices app;
    sim::SimDevice device;
    QTemporaryDir backups;
    FakeHost host;
    ScriptedEngine engine;
    FakeTimer* fakeTimer = nullptr;
    std::atomic<int> assertions{0};
    std::unique_ptr<DeviceLinkController> link;
    const QString udid = QStringLiteral("00008110-001A2B3C4D5E6F70");
};

TEST_F(DeviceLinkTest, VersionChoosesTheRoad)
{
    struct Case {
        const char* version;
        QStringList viewCalls; // after the start
        int engineRuns;
    };
    // Without a relay copy the old phone falls back to the backup road.
    link->setFileRelayRunner([](const QString&, const QString&, const QString&) { return false; });
    // Version 7.1.2 takes the relay road and never starts the engine. The other two start a
    // backup, and differ in the view shown first: the start view for 8.0 and the trust view for
    // 16.0.
    const Case cases[] = {
        {"7.1.2", {}, 0},
        {"8.0", {QStringLiteral("showStartBackup 1")}, 1},
        {"16.0", {QStringLiteral("showTrustIDeviceView 2")}, 1},
    };
    std::atomic<int> relayRuns{0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        engine.runs = 0;
        app.viewCalls.clear();
        relayRuns = 0;
        link->setFileRelayRunner([&](const QString&, const QString&, const QString&) {
            ++relayRuns;
            return true;
        });
        int id = plugIn(QString::fromLatin1(c.version));
        if (c.engineRuns) {
            ASSERT_TRUE(pumpUntil([&] { return engine.runs == 1; }));
            QStringList starts;
            // Keeps only the calls that open a view, so other calls on the way do not disturb the
            // comparison.
            for (const QString& call : app.viewCalls)
                if (call.startsWith(QLatin1String("show")))
                    starts.append(call);
            EXPECT_EQ(starts, c.viewCalls);
            EXPECT_TRUE(host.locked);
            EXPECT_FALSE(host.optionsEnabled);
            EXPECT_TRUE(host.calls.contains(QStringLiteral("select 1-idevice")));
        } else {
            ASSERT_TRUE(pumpUntil([&] { return host.row == QStringLiteral("Anna's iPhone"); }));
            EXPECT_EQ(relayRuns, 1);
            EXPECT_EQ(engine.runs, 0);
            EXPECT_EQ(host.rowKey, QStringLiteral("filerelay"));
            EXPECT_TRUE(host.calls.contains(QStringLiteral("read file relay copy")));
        }
        EXPECT_TRUE(link->isIDeviceAttached());
        engine.finish();
        device.detach(id);
        // The end of the backup and the removal of the phone can arrive in either order, so both
        // must have happened before the next case begins.
        ASSERT_TRUE(pumpUntil([&] { return !link->backupRunning() && host.row == QStringLiteral("iDevice Disconnected"); }));
        // The thread has to be gone before the release flag is cleared, or a run still on its way
        // out could be held again.
        link->joinJobThread();
        engine.release = false;
        EXPECT_FALSE(host.locked);
    }
}

TEST_F(DeviceLinkTest, FailedRelayCopyFallsBackToABackup)
{
    std::atomic<int> relayRuns{0};
    link->setFileRelayRunner([&](const QString&, const QString&, const QString&) {
        ++relayRuns;
        return false;
    });
    plugIn(QStringLiteral("6.1.4"));
    ASSERT_TRUE(pumpUntil([&] { return engine.runs == 1; }));
    EXPECT_EQ(relayRuns, 1);
    EXPECT_TRUE(app.viewCalls.contains(QStringLiteral("showStartBackup 1")));
    EXPECT_TRUE(host.locked);
    // The relay thread's assertion ended with it; the backup thread holds its own.
    EXPECT_EQ(assertions, 1);
    engine.finish();
    ASSERT_TRUE(pumpUntil([&] { return !link->backupRunning(); }));
    link->joinJobThread();
    // Checked after the join, because the backup thread's assertion may live until that thread has
    // ended.
    EXPECT_EQ(assertions, 0);
    EXPECT_FALSE(host.locked);
}

TEST_F(DeviceLinkTest, TrustedPhoneWaitsForTheInterfaceLock)
{
    host.locked = true; // another job reads a backup
    plugIn(QStringLiteral("17.1"));
    // The phone has been noticed, but its road is held back while the interface is locked: no
    // engine run, and the phone does not count as attached yet.
    ASSERT_TRUE(pumpUntil([&] { return link->roadQueued(); }));
    EXPECT_EQ(engine.runs, 0);
    EXPECT_FALSE(link->isIDeviceAttached());
    // Clearing the lock through the host calls interfaceUnlocked(), and that starts the held road.
    // The new backup then takes the lock for itself, as the check below shows.
    host.setDontClick(false);
    ASSERT_TRUE(pumpUntil([&] { return engine.runs == 1; }));
    EXPECT_TRUE(host.locked);
    EXPECT_EQ(host.row, QStringLiteral("iDevice Connected, Please Wait..."));
}

TEST_F(DeviceLinkTest, RemovalDuringABackupKeepsTheLockUntilTheJobEnds)
{
    engine.outcome = {996, false};
    int id = plugIn(QStringLiteral("17.1"));
    ASSERT_TRUE(pumpUntil([&] { return engine.runs == 1; }));
    EXPECT_EQ(assertions, 1);
    device.detach(id);
    // The removal is handled while the engine is still held, so the checks that follow see the
    // state between losing the phone and the end of the job.
    ASSERT_TRUE(pumpUntil([&] { return host.row == QStringLiteral("iDevice Disconnected"); }));
    EXPECT_TRUE(host.locked) << "unlocked while the backup thread still runs";
    engine.finish();
    ASSERT_TRUE(pumpUntil([&] { return !link->backupRunning(); }));
    link->joinJobThread();
    EXPECT_FALSE(host.locked);
    EXPECT_EQ(assertions, 0);
    EXPECT_TRUE(host.optionsEnabled);
    // The UDID asked at the finish is empty: the information file goes to the base folder.
    EXPECT_EQ(infoPlistUdid(backups.path() + '/'), QStringLiteral("/yes"));
    // The finish comes after the removal, so its error text for code 996 replaces "iDevice
    // Disconnected" in the row.
    EXPECT_EQ(host.row, QStringLiteral("Error: Backup is Interrupted."));
}

TEST_F(DeviceLinkTest, FailedBackupShowsATextAndReleasesTheLock)
{
    // Lets the same scripted engine serve the full road. That road passes no folder and no
    // attachment choice, so an empty folder and false fill the gap.
    link->setFullBackupRunner([this](const QString& u, std::function<void(int)> progress) {
        return engine.runner()(u, QString(), false, std::move(progress));
    });
    // Each row runs one failed backup. Code 208 appears on both roads because the title ends with
    // a full stop on the fast road only; a failure with code 0 has no text of its own and falls
    // back to "Backup failed".
    struct Case {
        const char* road; // "1" fast, "0" full
        BackupOutcome outcome;
        bool noEngine;
        const char* title;
        const char* note;
    } cases[] = {
        {"1", {208, false}, false, "Error: iDevice is Locked.", "Please unplug iDevice and reconnect it again."},
        {"1", {0, false}, false, "Backup failed", ""},
        {"1", {991, false}, false, "iDevice Error: 991.", "iDevice Error: 991"},
        {"0", {208, false}, false, "Error: iDevice is Locked", "Please unplug iDevice and reconnect it again."},
        // What failed on our side before the backup answered is told as it is.
        {"0", {0, false, QStringLiteral("the backup helper is missing")}, false, "Backup failed",
         "the backup helper is missing"},
        {"1", {}, true, "Backup could not be started", ""},
        {"0", {}, true, "Backup could not be started", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.road) + " " + c.title);
        commonController::sharedInstance().setVar(QStringLiteral("CONST_BACKUPMODE"), QString::fromLatin1(c.road));
        // With both runners removed the job cannot start, so the engine's run counter stays at 0
        // and the wait for it is skipped below.
        if (c.noEngine) {
            link->setFastBackupRunner(nullptr);
            link->setFullBackupRunner(nullptr);
        }
        engine.outcome = c.outcome;
        engine.release = false;
        engine.runs = 0;
        int id = plugIn(QStringLiteral("15.4"));
        if (!c.noEngine) {
            ASSERT_TRUE(pumpUntil([&] { return engine.runs == 1; }));
            engine.finish();
        }
        // The title and the end of the job are awaited separately, since the row may change before
        // the controller stops counting the backup as running.
        ASSERT_TRUE(pumpUntil([&] { return host.row == QString::fromLatin1(c.title); }));
        ASSERT_TRUE(pumpUntil([&] { return !link->backupRunning(); }));
        link->joinJobThread();
        EXPECT_FALSE(host.locked);
        EXPECT_TRUE(host.optionsEnabled);
        EXPECT_EQ(app.loaderTexts.last(), QString::fromLatin1(c.title));
        EXPECT_EQ(app.noticeNotes.last(), QString::fromLatin1(c.note));
        EXPECT_EQ(infoPlistUdid(backups.path() + '/' + udid + '/').isEmpty(), true)
            << "the engine made no folder, so there is nowhere to write";
        device.detach(id);
        ASSERT_TRUE(pumpUntil([&] { return host.row == QStringLiteral("iDevice Disconnected"); }));
        // Puts the runners back for the next case, which may need an engine again.
        if (c.noEngine) {
            link->setFastBackupRunner(engine.runner());
            link->setFullBackupRunner([this](const QString& u, std::function<void(int)> progress) {
                return engine.runner()(u, QString(), false, std::move(progress));
            });
        }
    }
    commonController::sharedInstance().setVar(QStringLiteral("CONST_BACKUPMODE"), QStringLiteral("1"));
}

TEST_F(DeviceLinkTest, SuccessfulBackupIsReadOrAsksForItsPassword)
{
    for (bool encrypted : {false, true}) {
        SCOPED_TRACE(encrypted ? "encrypted" : "plain");
        // The engine leaves a readable backup in "<fast folder>/<UDID>/".
        kit::BackupBuilder builder;
        // Two bytes are enough, because the host only records that the backup would be read and
        // nothing opens this database.
        builder.file(QStringLiteral("HomeDomain"), QStringLiteral("Library/SMS/sms.db"), QByteArray("db"));
        if (encrypted)
            builder.encrypted(QStringLiteral("pw"));
        ASSERT_TRUE(builder.writeTo(backups.path() + '/' + udid + '/'));
        // The engine copies nothing itself; the backup written above plays the part of its result,
        // and this outcome reports success.
        engine.outcome = {0, true};
        engine.release = false;
        engine.runs = 0;
        host.calls.clear();
        app.viewCalls.clear();
        int id = plugIn(QStringLiteral("17.0"));
        ASSERT_TRUE(pumpUntil([&] { return engine.runs == 1; }));
        // The user changes the road and the fast backup folder while the backup runs: the
        // finish still uses the road and the folder the backup started with.
        commonController::sharedInstance().setVar(QStringLiteral("CONST_FastBackupDir"), QStringLiteral("/elsewhere"));
        commonController::sharedInstance().setVar(QStringLiteral("CONST_BACKUPMODE"), QStringLiteral("0"));
        engine.finish();
        ASSERT_TRUE(pumpUntil([&] { return !link->backupRunning(); }));
        link->joinJobThread();
        const QString path = backups.path() + '/' + udid + '/';
        // Still "yes", and still in the first folder, although the settings now name the full road
        // and another folder.
        EXPECT_EQ(infoPlistUdid(path), udid + QStringLiteral("/yes"));
        EXPECT_TRUE(host.calls.contains(QStringLiteral("reload history")));
        // The row names the phone and points at the new backup (the password prompt
        // unlocks the backup of the selected row).
        EXPECT_EQ(host.row, QStringLiteral("Anna's iPhone"));
        EXPECT_EQ(host.rowKey, path);
        if (encrypted) {
            EXPECT_TRUE(app.viewCalls.contains(QStringLiteral("showNeedBackupPasswordView")));
            // The lock must be open here, so that the user can answer the password prompt.
            EXPECT_FALSE(host.locked);
        } else {
            EXPECT_TRUE(host.calls.contains(QStringLiteral("read ") + path));
        }
        // A late second finish for the same backup does nothing.
        host.calls.clear();
        link->finishIDeviceBackup(udid, true);
        EXPECT_TRUE(host.calls.isEmpty());
        // The next pass reads these settings when its phone is plugged in, so they must be back to
        // the starting values by then.
        commonController::sharedInstance().setVar(QStringLiteral("CONST_FastBackupDir"), backups.path() + '/');
        commonController::sharedInstance().setVar(QStringLiteral("CONST_BACKUPMODE"), QStringLiteral("1"));
        device.detach(id);
        ASSERT_TRUE(pumpUntil([&] { return host.row == QStringLiteral("iDevice Disconnected"); }));
        // Without this the encrypted pass would write its backup over the files of the plain one.
        QDir(path).removeRecursively();
    }
}

TEST_F(DeviceLinkTest, ProgressCreepsUntilTheEngineReports)
{
    // Section 1 as the start screen sets it up (share 0, whole-share type).
    app.sections().setupProgressSection(1, 0, 1, ProgressSectionWhole, ProgressNotifyMain);
    plugIn(QStringLiteral("15.7"));
    ASSERT_TRUE(pumpUntil([&] { return engine.runs == 1; }));
    // The first tick is set for 8 seconds; each tick after that adds one percent and sets the next
    // for 60. Five ticks therefore give 5 percent and six recorded intervals.
    ASSERT_EQ(fakeTimer->intervals, std::vector<double>{8});
    for (int i = 0; i < 5; ++i)
        fakeTimer->fire();
    EXPECT_EQ(app.sections().mainProgressDictionary().value(1).percent, 5u);
    EXPECT_EQ(fakeTimer->intervals, (std::vector<double>{8, 60, 60, 60, 60, 60}));
    // The first report from the engine ends the creep, even when it is 0.
    link->setFastBackupProgress(0);
    EXPECT_FALSE(fakeTimer->active());
    // The creep left section 1 at 5, and section 2 takes 35. At the engine's 100 the bar therefore
    // stands at 5 + 35 = 40.
    EXPECT_EQ(app.sections().mainProgressDictionary().value(2).percent, 35u);
    link->setFastBackupProgress(100);
    EXPECT_EQ(app.bar.value, 40);

}

TEST_F(DeviceLinkTest, ProgressCreepStopsAtEightPercent)
{
    app.sections().setupProgressSection(1, 0, 1, ProgressSectionWhole, ProgressNotifyMain);
    plugIn(QStringLiteral("15.7"));
    ASSERT_TRUE(pumpUntil([&] { return engine.runs == 1; }));
    // Ten minutes without a percentage: eight steps, then the ninth tick stops the timer.
    for (int i = 0; i < 9; ++i)
        fakeTimer->fire();
    EXPECT_FALSE(fakeTimer->active());
    EXPECT_EQ(app.sections().mainProgressDictionary().value(1).percent, 8u);
    // One interval of 8 seconds and one of 60 after each of the eight steps make nine. The ninth
    // tick only stops the timer and sets no further interval.
    EXPECT_EQ(fakeTimer->intervals.size(), 9u);
    EXPECT_EQ(app.bar.value, 8);
}

TEST(BackupErrorTexts, CodesOfBothRoads)
{
    // Pairs the texts of both roads for one code, since they differ in more than the full stop:
    // -36 is a full disk only on the full road, while 207 and 993 have a special title only on the
    // fast one. A null message means that the full road's message is not compared.
    struct Case {
        int code;
        const char* fastTitle;
        const char* fullTitle;
        const char* fullMessage;
    } cases[] = {
        {-10, "Error: iDevice Backup Failed.", "Error: iDevice Backup Failed", nullptr},
        {105, "Target Disk Full Error.", "Target Disk Full Error", nullptr},
        {-36, "iDevice Error: -36.", "Target Disk Full Error", nullptr},
        {207, "Error: Backup Password is Not Set.", "iDevice Error: 207", "iDevice Error: 207"},
        {993, "Error: iDevice is Locked.", "iDevice Error: 993", nullptr},
        {995, "iDevice Error: 995.", "iDevice Error: 995", nullptr},
        {1001, "Error: iDevice Backup Failed.", "Error: iDevice Backup Failed",
         "Please unplug iDevice and reconnect it again."},
    };
    for (const auto& c : cases) {
        auto fast = fastBackupErrorText(c.code);
        auto full = fullBackupErrorText(c.code);
        // Stops the test here if either road has no text, because the lines below read both
        // results.
        ASSERT_TRUE(fast && full) << c.code;
        EXPECT_EQ(fast->first, QString::fromLatin1(c.fastTitle)) << c.code;
        EXPECT_EQ(full->first, QString::fromLatin1(c.fullTitle)) << c.code;
        if (c.fullMessage) {
            EXPECT_EQ(full->second, QString::fromLatin1(c.fullMessage)) << c.code;
        }
    }
    EXPECT_TRUE(fastBackupErrorText(1001)->second.startsWith(QLatin1String("Possible reasons: \r\n\r\n1. Running apps")));
    // Code 0 gives no text on either road, which leaves the caller to choose one, such as the
    // "Backup failed" expected in the failure test above.
    EXPECT_FALSE(fastBackupErrorText(0));
    EXPECT_FALSE(fullBackupErrorText(0));
}

} // namespace
} // namespace velmor
