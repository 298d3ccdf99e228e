// The main road on the application's own objects: a backup in the system backup folder,
// clicked in the history list, read off the main thread, its conversation list shown, a
// conversation clicked and its bubbles shown; the password prompt of an encrypted backup;
// the notices of an empty or unreadable source; an archive that cannot be unpacked.
#include "app_test_support.h"

#include "app/application.h"
#include "kit/damage.h"
#include "kit/sample_phone.h"
#include "kit/main_queue.h"
#include "kit/window_steps.h"
#include "model/common_controller.h"
#include "platform/dispatch.h"
#include "platform/files.h"
#include "readers/sms/sms_message_manager.h"

#include <QLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTemporaryFile>
#include <QTest>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace velmor;

namespace {

struct MainRoad : ::testing::Test {
    kit::ScopedDataHome home;
    std::unique_ptr<Application> app;
    QStringList alerts;

    // A backup of the sample phone in the system backup folder; answers its path.
    QString addBackup(const QString& udid, const kit::SamplePhoneOptions& options = {})
    {
        QString error;
        const QString folder = kit::addSamplePhoneBackup(udid, options, &error);
        EXPECT_FALSE(folder.isEmpty()) << error.toStdString();
        return folder;
    }
    void start()
    {
        commonController::sharedInstance().setVar("CONST_inSearchMode", false);
        commonController::sharedInstance().setVar("CONST_DEFAULTTHREADUNDER", QVariant());
        app = std::make_unique<Application>();
        app->readingJobs().alert = [this](const QString& m, const QString& d) { alerts << m + ": " + d; };
        app->start();
    }
    MainWindowController& c() { return app->controller(); }
    MainWindowView* view() { return c().view(); }
    SMSMessageManager* sms() { return static_cast<SMSMessageManager*>(c().store(MessageSourceiOSSMS)); }

    void click(const QString& key) { kit::clickHistoryRow(c(), key); }
    // Runs the main queue until the job's finish released the lock.
    bool waitForRead()
    {
        return pumpMainQueueUntil([this] { return !c().dontClick(); }, std::chrono::seconds(60));
    }
    QString loaderText() { return view()->myLoaderView()->mainLoaderText()->text(); }
    QStringList listedNames() { return kit::listedNames(*app); }
    // A user's click on a row of the conversation list.
    void clickConversation(int row)
    {
        SSMessageIndexView* list = app->conversationList().list();
        QTest::mouseClick(list, Qt::LeftButton, {}, list->cellFrameAtRow(row).center().toPoint());
    }
};

} // namespace

TEST_F(MainRoad, BackupClickShowsTheListAndAClickedConversationItsBubbles)
{
    const QString backup = addBackup("plain");
    start();
    QSignalSpy released(&c(), &MainWindowController::lockReleased);
    click("2-" + backup);
    EXPECT_TRUE(c().dontClick()) << "the read holds the lock";
    EXPECT_EQ(loaderText(), "Reading Messages...");
    ASSERT_TRUE(waitForRead());
    pumpMainQueue();

    EXPECT_EQ(released.count(), 1) << "the lock is released exactly once";
    EXPECT_EQ(view()->currentRightViewType(), RightViewIndex);
    EXPECT_EQ(listedNames().size(), 5);
    EXPECT_EQ(listedNames().value(0), "Weekend trip");
    EXPECT_EQ(listedNames().value(1), "Anna Berg");
    EXPECT_EQ(sms()->MessageReadModeVersion(), 1u) << "iOS 16 with deleted reading off reads the list first";
    EXPECT_TRUE(RightView::isShown(view()->myRightView()->buttoniOSSMS()));
    EXPECT_TRUE(alerts.isEmpty());

    // First display of a conversation read on demand: reading, then building, half each.
    QSignalSpy shown(&app->displayJob(), &ConversationDisplayJob::conversationShown);
    clickConversation(1);
    ASSERT_TRUE(pumpMainQueueUntil([&] { return shown.count() == 1 && !c().dontClick(); }));
    const auto& sections = view()->progress().mainProgressDictionary();
    ASSERT_EQ(sections.size(), 2);
    EXPECT_EQ(sections.value(1).percent, 50u);
    EXPECT_EQ(sections.value(2).percent, 50u);
    EXPECT_EQ(view()->currentRightViewType(), RightViewBubble);
    EXPECT_EQ(view()->myRightView()->contactName()->text(), "Anna Berg");
    EXPECT_EQ(app->conversationView().CurrentMessageRecordIndex(), app->conversationList().list()->cellAtRow(1)->MessageIndexRecordKey());
    // Twelve messages over two days: two date rows, the service row, twelve bubbles.
    SSMessageTableView* table = app->messageTable().table();
    EXPECT_EQ(table->numberOfRows(), 15);
    EXPECT_GT(table->contentHeight(), table->viewport()->height());
    EXPECT_DOUBLE_EQ(table->scrollY(), table->contentHeight() - table->viewport()->height())
        << "scrolled to the end of the conversation";

    // Back to the list, and the same conversation again: one section at 100 %.
    QTest::mouseClick(view()->bubbleMessagesButton(), Qt::LeftButton, {},
                      view()->bubbleMessagesButton()->rect().center());
    EXPECT_EQ(view()->currentRightViewType(), RightViewIndex);
    clickConversation(1);
    ASSERT_TRUE(pumpMainQueueUntil([&] { return shown.count() == 2 && !c().dontClick(); }));
    ASSERT_EQ(view()->progress().mainProgressDictionary().size(), 1);
    EXPECT_EQ(view()->progress().mainProgressDictionary().value(1).percent, 100u);
    EXPECT_EQ(table->numberOfRows(), 15);
}

TEST_F(MainRoad, ReadModeFollowsTheVersionAndDeletedReading)
{
    struct Case {
        QString version;
        bool readDeleted;
        unsigned mode;
    };
    const Case cases[] = {{"10.3", false, 0}, {"11.0", false, 1}, {"11.0", true, 0}, {"", false, 0}};
    QStringList keys;
    for (int i = 0; i < 4; ++i)
        keys << "2-" + addBackup(QString("v%1").arg(i), {.productVersion = cases[i].version});
    start();
    for (int i = 0; i < 4; ++i) {
        commonController::sharedInstance().setVar("NSNumber_READ_DELETEDMESSAGE", cases[i].readDeleted);
        click(keys[i]);
        ASSERT_TRUE(waitForRead());
        EXPECT_EQ(sms()->MessageReadModeVersion(), cases[i].mode) << cases[i].version.toStdString();
        EXPECT_EQ(listedNames().size(), 5) << "both modes list every conversation";
    }
    commonController::sharedInstance().setVar("NSNumber_READ_DELETEDMESSAGE", false);
}

TEST_F(MainRoad, NothingToShowEndsInANoticeWithTheHistoryClickable)
{
    // An empty message database, and a backup whose message database went missing after
    // it was listed (the extraction fails).
    const QString empty = addBackup("empty", {.emptyDatabase = true});
    const QString missing = addBackup("missing");
    start();
    const QString smsId = "3d0d7e5fb2ce288813306e4d4636395e047a3d28";
    ASSERT_TRUE(QFile::remove(missing + smsId.left(2) + "/" + smsId));
    for (const QString& backup : {empty, missing}) {
        QSignalSpy released(&c(), &MainWindowController::lockReleased);
        click("2-" + backup);
        ASSERT_TRUE(waitForRead());
        pumpMainQueue();
        EXPECT_EQ(released.count(), 1);
        EXPECT_EQ(view()->currentRightViewType(), RightViewLoader);
        EXPECT_EQ(loaderText(), "No Message");
        EXPECT_FALSE(view()->myLoaderView()->mainProgress()->isVisible());
        EXPECT_FALSE(c().dontClick());
    }
    EXPECT_FALSE(sms()->DataLoadedNormalMessage()) << "the failed extraction left the store unread";
    // The empty database is no damage; the stored file the manifest lists but the backup
    // lacks is, and the user is told so.
    ASSERT_EQ(alerts.size(), 1) << alerts.join('\n').toStdString();
    EXPECT_TRUE(alerts[0].contains("lacks the stored file of Library/SMS/sms.db")) << alerts[0].toStdString();
}

// An archive that cannot be unpacked is not one without messages: the notice says it
// could not be opened, and the alert why.
TEST_F(MainRoad, ACorruptArchiveIsToldAndReleasesTheLock)
{
    start();
    const QString path = home.path() + "/broken.vmsb";
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("PK\x03\x04 this is no archive");
    }
    QSignalSpy released(&c(), &MainWindowController::lockReleased);
    c().openArchives({path});
    ASSERT_TRUE(waitForRead());
    pumpMainQueue();
    EXPECT_EQ(released.count(), 1);
    EXPECT_EQ(loaderText(), "VMSB File Could Not Be Opened");
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_TRUE(alerts[0].startsWith("The messages could not be read completely: Could not read broken.vmsb: it "
                                     "cannot be unpacked"))
        << alerts[0].toStdString();
    EXPECT_FALSE(c().dontClick());
}

TEST_F(MainRoad, AContinuedReadSharesOutOnlyTheRestOfTheBar)
{
    const QString backup = addBackup("continued");
    start();
    click("2-" + backup); // a first read, so that the selected row is the backup
    ASSERT_TRUE(waitForRead());
    // A backup used two sections and 40 % of the bar before the read goes on.
    ProgressSections& progress = view()->progress();
    progress.setupProgressSection(1, 20, 100, ProgressNotifyMain);
    progress.setupProgressSection(2, 20, 100, ProgressNotifyMain);
    const InterfaceLock::Hold hold = c().takeLock();
    const JobContext job = c().continueJob(hold);
    app->readingJobs().DisplayIndex_iOS_SMSFromBackup_ThreadStart(c().backupCatalogue().backup(backup),
                                                                 HistoryIndexCellBackup, true, 2, 40, job);
    ASSERT_TRUE(waitForRead());
    const auto& sections = progress.mainProgressDictionary();
    EXPECT_EQ(sections.value(3).percent, 18u) << "extraction";
    EXPECT_EQ(sections.value(4).percent, 4u) << "address book";
    EXPECT_EQ(sections.value(6).percent, 37u) << "message database";
    if (sections.contains(5)) {
        EXPECT_EQ(sections.value(5).percent, 1u) << "pictures";
    }
    EXPECT_EQ(listedNames().size(), 5);
}

TEST_F(MainRoad, ADamagedDatabaseIsReadAroundTheDamageAndTheUserIsTold)
{
    // An older phone: everything is read at once, the damaged page included.
    const QString backup = addBackup("damaged", {.productVersion = "10.3", .damagedMessageTable = true});
    start();
    click("2-" + backup);
    ASSERT_TRUE(waitForRead());
    EXPECT_EQ(view()->currentRightViewType(), RightViewIndex) << "what could be read is shown";
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_TRUE(alerts[0].contains("The database sms.db is damaged")) << alerts[0].toStdString();
}

// A message database SQLite refuses (or whose message table is missing) is never shown as
// a silent "No Message": every read of it tells the user which file failed and why.
TEST_F(MainRoad, ARefusedMessageDatabaseIsNamedWithItsCauseEveryTime)
{
    const QString smsId = "3d0d7e5fb2ce288813306e4d4636395e047a3d28";
    QList<QPair<QString, kit::RefusedDatabase>> backups;
    for (const kit::RefusedDatabase& refused : kit::refusedDatabases()) {
        if (refused.needsRootless && geteuid() == 0)
            continue;
        const QString backup = addBackup(QStringLiteral("refused-%1").arg(backups.size()));
        refused.spoil(backup + smsId.left(2) + "/" + smsId, "message");
        backups.append({backup, refused});
    }
    start();
    for (int time = 1; time <= 2; ++time) {
        for (const auto& [backup, refused] : backups) {
            SCOPED_TRACE(refused.name);
            alerts.clear();
            click("2-" + backup);
            ASSERT_TRUE(waitForRead());
            pumpMainQueue();
            ASSERT_EQ(alerts.size(), 1) << time;
            // The phone's file, not the working copy it was read from.
            EXPECT_TRUE(alerts[0].contains("sms.db")) << alerts[0].toStdString();
            EXPECT_FALSE(alerts[0].contains("su.bws")) << alerts[0].toStdString();
            EXPECT_TRUE(alerts[0].contains(refused.cause)) << alerts[0].toStdString();
            EXPECT_FALSE(c().dontClick());
        }
    }
}

// ---- the password prompt

namespace {

// Everything written to standard output and standard error while it lives.
class CapturedOutput {
public:
    CapturedOutput()
    {
        file_.open();
        fflush(stdout);
        fflush(stderr);
        out_ = dup(1);
        err_ = dup(2);
        dup2(file_.handle(), 1);
        dup2(file_.handle(), 2);
        previous_ = qInstallMessageHandler(&CapturedOutput::handler);
    }
    ~CapturedOutput() { stop(); }
    QByteArray stop()
    {
        if (out_ >= 0) {
            fflush(stdout);
            fflush(stderr);
            dup2(out_, 1);
            dup2(err_, 2);
            close(out_);
            close(err_);
            out_ = err_ = -1;
            qInstallMessageHandler(previous_);
            file_.seek(0);
            text_ = file_.readAll() + messages().toUtf8();
        }
        return text_;
    }

private:
    static QString& messages()
    {
        static QString m;
        return m;
    }
    static void handler(QtMsgType, const QMessageLogContext&, const QString& message) { messages() += message + '\n'; }
    QTemporaryFile file_;
    int out_ = -1, err_ = -1;
    QtMessageHandler previous_ = nullptr;
    QByteArray text_;
};

} // namespace

TEST_F(MainRoad, PasswordPromptRefusesAWrongPasswordAndReadsWithTheRightOne)
{
    const QString backup = addBackup("locked", {.password = "correct horse"});
    start();
    click("2-" + backup);
    ASSERT_EQ(view()->currentRightViewType(), RightViewBackupPassword);
    EXPECT_FALSE(c().dontClick()) << "the prompt takes no lock";
    NeedBackupPasswordView* prompt = view()->myNeedBackupPasswordView();
    QSignalSpy checks(&app->unlockJob(), &BackupUnlockJob::checkFinished);
    const QString promptText = prompt->backupNotification()->text();

    // An empty field: nothing at all.
    QTest::mouseClick(prompt->backupUnlockButton(), Qt::LeftButton);
    EXPECT_FALSE(c().dontClick());
    EXPECT_EQ(prompt->backupNotification()->text(), promptText);
    EXPECT_EQ(checks.count(), 0);

    prompt->layout()->activate();
    const QRect fieldAt = prompt->backupPassword()->geometry();
    const QRect buttonAt = prompt->backupUnlockButton()->geometry();

    CapturedOutput output;
    // A wrong password: the error text, the lock released, the button usable again.
    QTest::keyClicks(prompt->backupPassword(), "wrong horse");
    QTest::mouseClick(prompt->backupUnlockButton(), Qt::LeftButton);
    EXPECT_TRUE(c().dontClick());
    EXPECT_EQ(prompt->backupUnlockButton()->text(), "Checking Password...");
    EXPECT_FALSE(prompt->backupUnlockButton()->isEnabled());
    ASSERT_TRUE(pumpMainQueueUntil([&] { return checks.count() == 1; }));
    EXPECT_EQ(checks[0][0].toBool(), false);
    EXPECT_EQ(prompt->backupNotification()->text(), "Password Error, Please Retry!");
    EXPECT_FALSE(c().dontClick());
    EXPECT_EQ(prompt->backupUnlockButton()->text(), "OK");
    EXPECT_TRUE(prompt->backupUnlockButton()->isEnabled());
    EXPECT_EQ(prompt->backupPassword()->text(), "wrong horse") << "the typed password stays for a retry";
    EXPECT_EQ(c().backupCatalogue().backup(backup)->encryptionState(), BackupEncryptedLocked);
    prompt->layout()->activate();
    EXPECT_EQ(prompt->backupPassword()->geometry(), fieldAt) << "the shorter error text moves nothing";
    EXPECT_EQ(prompt->backupUnlockButton()->geometry(), buttonAt);

    // Typing brings the prompt back.
    prompt->backupPassword()->clear();
    QTest::keyClicks(prompt->backupPassword(), "correct horse");
    EXPECT_EQ(prompt->backupNotification()->text(),
              "Backup Password Required\n\nPlease enter the password when you backup this iDevice");

    // The right one unlocks and reads; the field is emptied.
    QSignalSpy released(&c(), &MainWindowController::lockReleased);
    QTest::mouseClick(prompt->backupUnlockButton(), Qt::LeftButton);
    ASSERT_TRUE(pumpMainQueueUntil([&] { return checks.count() == 2; }));
    EXPECT_EQ(checks[1][0].toBool(), true);
    EXPECT_TRUE(prompt->backupPassword()->text().isEmpty());
    EXPECT_TRUE(c().dontClick()) << "the read goes on under the unlock's lock";
    ASSERT_TRUE(waitForRead());
    pumpMainQueue();
    EXPECT_EQ(released.count(), 1);
    EXPECT_EQ(c().backupCatalogue().backup(backup)->encryptionState(), BackupUnlocked);
    EXPECT_EQ(view()->currentRightViewType(), RightViewIndex);
    EXPECT_EQ(listedNames().size(), 5);

    const QByteArray logged = output.stop();
    EXPECT_FALSE(logged.contains("horse")) << "no password reaches a log";
}

TEST_F(MainRoad, UnlockOfABackupThatIsNotLockedReadsItAndNeverKeepsTheLock)
{
    const QString backup = addBackup("plain");
    start();
    const BackupRecordPtr record = c().backupCatalogue().backup(backup);
    record->setEncryptionState(BackupEncryptedLocked);
    click("2-" + backup);
    ASSERT_EQ(view()->currentRightViewType(), RightViewBackupPassword);
    // Meanwhile the backup stopped being locked: the unlock needs no password and reads it.
    record->setEncryptionState(BackupNotEncrypted);
    NeedBackupPasswordView* prompt = view()->myNeedBackupPasswordView();
    QTest::keyClicks(prompt->backupPassword(), "anything");
    QTest::mouseClick(prompt->backupUnlockButton(), Qt::LeftButton);
    ASSERT_TRUE(waitForRead());
    EXPECT_FALSE(c().dontClick());
    EXPECT_EQ(record->encryptionState(), BackupNotEncrypted) << "a plain backup is never marked unlocked";
    EXPECT_EQ(view()->currentRightViewType(), RightViewIndex);
    EXPECT_EQ(listedNames().size(), 5);
}
