// The save wizard's jobs on the application's own objects: step 2 reading a WhatsApp source
// of a kit backup with the wizard's bar shares, and carving the deleted records of the
// listed source, each under the interface lock; a recording target stands for the wizard's
// bars behind the window's progress model.
#include "app_test_support.h"

#include "app/application.h"
#include "app/wizard_reading.h"
#include "app/save_option_controller.h"
#include "app/backup_unlock_job.h"
#include "app/deleted_recovery_job.h"
#include "export/text_export.h"
#include "export/vmsb_writer.h"
#include "kit/backup_builder.h"
#include "kit/damage.h"
#include "kit/kinds_phone.h"
#include "kit/sample_phone.h"
#include "kit/main_queue.h"
#include "kit/sms_db.h"
#include "kit/whatsapp_db.h"
#include "kit/window_steps.h"
#include "model/common_controller.h"
#include "platform/files.h"
#include "platform/notification_center.h"
#include "readers/chat/whatsapp_message_manager.h"
#include "readers/sms/sms_message_manager.h"
#include "recovery/carved_row_json.h"
#include "recovery/sqlite_carver.h"
#include "ui/shell/progress_sections.h"
#include "ui/shell/standin_panels.h"
#include "ui/shell/reg_view.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velmor;

namespace {

// What reaches the wizard's bars: every setup as "index/share" per notify type.
struct RecordingWizardBars : ForwardedProgressTarget {
    void setupProgressSection(unsigned index, unsigned percent, double, unsigned notifyType) override
    {
        setups[notifyType] << QStringLiteral("%1/%2").arg(index).arg(percent);
    }
    void setProgressPos(unsigned, double, unsigned notifyType) override { ++positions[notifyType]; }
    void setProgressInc(unsigned, double, unsigned notifyType) override { ++positions[notifyType]; }
    QMap<unsigned, QStringList> setups;
    QMap<unsigned, int> positions;
};

// A chat database with one conversation of that many texts (long enough for a few hundred
// to span many pages), a page in the middle of its message table overwritten when damaged.
QByteArray chatDatabase(int messages = 3, bool damaged = false)
{
    QTemporaryDir dir;
    kit::ChatStorageDb chats(dir.filePath("ChatStorage.sqlite"));
    const qint64 s = chats.addSession({.jid = "4915550001@s.whatsapp.net", .name = "Anna"});
    for (int i = 0; i < messages; ++i)
        chats.addMessage({.session = s, .text = QString("line %1 ").arg(i) + QString(messages > 3 ? 80 : 0, 'x'),
                          .time = 1600000000 + i * 60, .status = 8, .fromJid = "4915550001@s.whatsapp.net",
                          .toJid = "4915559999@s.whatsapp.net"});
    chats.close();
    if (damaged)
        kit::damageMiddleLeaf(dir.filePath("ChatStorage.sqlite"), "ZWAMESSAGE");
    QFile f(dir.filePath("ChatStorage.sqlite"));
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

struct WizardJobsTest : ::testing::Test {
    kit::ScopedDataHome home;
    std::unique_ptr<Application> app;
    std::unique_ptr<WizardJobs> jobs;
    RecordingWizardBars bars;
    QStringList alerts; // the reading jobs' alerts, "message: details"
    int rowsPosted = 0;
    const int owner = 0;

    WizardJobsTest()
    {
        NotificationCenter::defaultCenter().addObserver(&owner, recovery::kDeletedSqliteRecordsNotification,
                                                         [this](const QVariant&) { ++rowsPosted; });
    }
    ~WizardJobsTest() override
    {
        if (app)
            app->controller().view()->progress().setSaveWizard(nullptr);
        NotificationCenter::defaultCenter().removeObserver(&owner);
        commonController::sharedInstance().setVar("NSNumber_READ_DELETEDMESSAGE", false);
    }
    void start()
    {
        commonController::sharedInstance().setVar("CONST_inSearchMode", false);
        app = std::make_unique<Application>();
        app->readingJobs().alert = [this](const QString& m, const QString& d) { alerts << m + ": " + d; };
        app->start();
        c().view()->progress().setSaveWizard(&bars);
        jobs = std::make_unique<WizardJobs>(c());
    }
    MainWindowController& c() { return app->controller(); }
    MessageManager* store(int source) { return c().store(source); }
    bool waitUntilFree() { return pumpMainQueueUntil([this] { return !c().dontClick(); }, std::chrono::seconds(60)); }
    void clickRow(const QString& key)
    {
        kit::clickHistoryRow(c(), key);
        ASSERT_TRUE(waitUntilFree());
    }
    // Runs a job to its finish; answers whether it started.
    bool run(const std::function<bool(std::function<void()>)>& startJob)
    {
        bool finished = false;
        if (!startJob([&] { finished = true; }))
            return false;
        EXPECT_TRUE(pumpMainQueueUntil([&] { return finished; }, std::chrono::seconds(60)));
        EXPECT_FALSE(c().dontClick()) << "the job's finish released its hold";
        return true;
    }
};

} // namespace

TEST(WizardReadShares, ByHistoryRow)
{
    EXPECT_EQ(wizardReadShares(HistoryIndexCellBackup), (WizardReadShares{30, 20, 50}));
    EXPECT_EQ(wizardReadShares(HistoryIndexCelliDevice), (WizardReadShares{30, 20, 50}));
    EXPECT_EQ(wizardReadShares(HistoryIndexCellArchive), (WizardReadShares{0, 20, 80}));
    EXPECT_EQ(wizardReadShares(HistoryIndexCellFacebook), (WizardReadShares{}));
}

// A WhatsApp source the main window never opened is read once, with the extraction, the
// contacts and the messages on 30, 20 and 50 of the list's bar (no contacts database: its
// section finished with its share); a second visit reads nothing; the iPhone messages are
// never read here. A history click meanwhile is refused by the lock.
TEST_F(WizardJobsTest, WhatsAppSourceIsReadOnceAndSmsNever)
{
    kit::BackupBuilder b;
    b.info.insert("Product Version", "16.1");
    b.file("HomeDomain", "Library/SMS/sms.db", QByteArray());
    b.file("AppDomainGroup-group.net.whatsapp.WhatsApp.shared", "ChatStorage.sqlite", chatDatabase());
    const QString backup = files::systemBackupFolder() + "/wa/";
    QString error;
    ASSERT_TRUE(b.writeTo(backup, &error)) << error.toStdString();
    start();
    clickRow("2-" + backup);
    ASSERT_FALSE(store(MessageSourceiOSWhatsApp)->DataLoadedNormalMessage());
    const bool smsLoaded = store(MessageSourceiOSSMS)->DataLoadedNormalMessage();

    constexpr unsigned list = ProgressNotifySaveStep2Normal;
    bool finished = false;
    ASSERT_TRUE(jobs->startListReading(jobs->factsNow(MessageSourceiOSWhatsApp), [&] { finished = true; }));
    EXPECT_TRUE(c().dontClick());
    EXPECT_TRUE(jobs->listReading());
    // The same row clicked again would clear the stores the job fills: refused, no job of
    // its own takes the lock.
    const InterfaceLock::Hold hold = c().lockHolder();
    kit::clickHistoryRow(c(), "2-" + backup);
    EXPECT_EQ(c().lockHolder(), hold);
    EXPECT_FALSE(jobs->startRecovery(jobs->factsNow(MessageSourceiOSWhatsApp), {}, {}))
        << "no recovery while the list is read";
    ASSERT_TRUE(pumpMainQueueUntil([&] { return finished; }, std::chrono::seconds(60)));
    EXPECT_FALSE(c().dontClick());
    EXPECT_FALSE(jobs->listReading());

    EXPECT_TRUE(store(MessageSourceiOSWhatsApp)->DataLoadedNormalMessage());
    ASSERT_EQ(store(MessageSourceiOSWhatsApp)->GetMessageIndexList(MessageDBTypeNormal).size(), 1);
    EXPECT_EQ(bars.setups[list], (QStringList{"1/30", "2/20", "3/50"}));
    EXPECT_GT(bars.positions[list], 0);

    bars.setups.clear();
    ASSERT_TRUE(run([&](auto done) { return jobs->startListReading(jobs->factsNow(MessageSourceiOSWhatsApp), done); }));
    EXPECT_EQ(bars.setups[list], (QStringList{"1/0", "2/0", "3/0"})) << "read once";
    EXPECT_EQ(store(MessageSourceiOSWhatsApp)->GetMessageIndexList(MessageDBTypeNormal).size(), 1);

    bars.setups.clear();
    ASSERT_TRUE(run([&](auto done) { return jobs->startListReading(jobs->factsNow(MessageSourceiOSSMS), done); }));
    EXPECT_EQ(bars.setups[list], (QStringList{"1/0", "2/0", "3/0"}));
    EXPECT_EQ(store(MessageSourceiOSSMS)->DataLoadedNormalMessage(), smsLoaded);
    EXPECT_FALSE(store(MessageSourceiOSWABusiness)->DataLoadedNormalMessage());
}

// A backup without WhatsApp never shows the chats another phone left in the working folder.
TEST_F(WizardJobsTest, LeftoverChatsOfAnotherPhoneAreNotRead)
{
    kit::BackupBuilder b;
    b.info.insert("Product Version", "16.1");
    b.file("HomeDomain", "Library/SMS/sms.db", QByteArray());
    const QString backup = files::systemBackupFolder() + "/nowa/";
    QString error;
    ASSERT_TRUE(b.writeTo(backup, &error)) << error.toStdString();
    start();
    clickRow("2-" + backup);
    const QString leftover = c().deviceTypeDataDir(HistoryIndexCellBackup, false) + "whatsapp/ChatStorage.sqlite";
    ASSERT_TRUE(QDir().mkpath(QFileInfo(leftover).path()));
    QFile f(leftover);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(chatDatabase());
    f.close();

    ASSERT_TRUE(run([&](auto done) { return jobs->startListReading(jobs->factsNow(MessageSourceiOSWhatsApp), done); }));
    EXPECT_FALSE(store(MessageSourceiOSWhatsApp)->DataLoadedNormalMessage());
    EXPECT_TRUE(store(MessageSourceiOSWhatsApp)->GetMessageIndexList(MessageDBTypeNormal).isEmpty());
    EXPECT_FALSE(QFile::exists(leftover));
    const QStringList setups = bars.setups[ProgressNotifySaveStep2Normal];
    EXPECT_EQ(setups.mid(setups.size() - 2), (QStringList{"2/20", "3/50"}))
        << "the missing databases' sections are finished with their shares";
}

// The wizard's own read of a damaged chat database tells the user as the window's WhatsApp
// button does, when its list is shown and before anything is saved from it; a second
// listing reads nothing and tells nothing again.
TEST_F(WizardJobsTest, DamagedWhatsAppReadIsToldAsTheWindowTellsIt)
{
    constexpr int kMessages = 335;
    kit::BackupBuilder b;
    b.info.insert("Product Version", "16.1");
    b.file("HomeDomain", "Library/SMS/sms.db", QByteArray());
    b.file("AppDomainGroup-group.net.whatsapp.WhatsApp.shared", "ChatStorage.sqlite", chatDatabase(kMessages, true));
    const QString backup = files::systemBackupFolder() + "/damagedwa/";
    QString error;
    ASSERT_TRUE(b.writeTo(backup, &error)) << error.toStdString();
    start();
    clickRow("2-" + backup);
    alerts.clear(); // the window's read of the backup's empty message database

    QStringList toldByFinish;
    ASSERT_TRUE(run([&](auto done) {
        return jobs->startListReading(jobs->factsNow(MessageSourceiOSWhatsApp), [&, done] {
            done();
            toldByFinish = alerts;
        });
    }));
    pumpMainQueue();
    const qsizetype read = store(MessageSourceiOSWhatsApp)->GetMessageRecordList(MessageDBTypeNormal).size();
    EXPECT_GT(read, 0);
    EXPECT_LT(read, kMessages);
    ASSERT_EQ(alerts.size(), 1) << alerts.join('\n').toStdString();
    EXPECT_TRUE(alerts[0].startsWith("The messages could not be read completely: The database ChatStorage.sqlite "
                                     "is damaged"))
        << alerts[0].toStdString();
    EXPECT_TRUE(alerts[0].endsWith("The history shown may be incomplete.")) << alerts[0].toStdString();
    EXPECT_TRUE(toldByFinish.isEmpty()) << "told over the list the finish shows";

    ASSERT_TRUE(run([&](auto done) { return jobs->startListReading(jobs->factsNow(MessageSourceiOSWhatsApp), done); }));
    pumpMainQueue();
    EXPECT_EQ(alerts.size(), 1) << "read once, told once";
}

// Step 3's read of an SMS conversation that meets the damaged page tells it, as the
// window's display of that conversation does.
TEST_F(WizardJobsTest, DamagedConversationReadInStep3IsTold)
{
    QString error;
    const QString folder = kit::addSamplePhoneBackup("damagedsms", {.damagedMessageTable = true}, &error);
    ASSERT_FALSE(folder.isEmpty()) << error.toStdString();
    start();
    clickRow("2-" + folder);
    const qsizetype toldByList = alerts.size();
    TMessageIndexRecordPtr bank;
    for (const TMessageIndexRecordPtr& r : store(MessageSourceiOSSMS)->GetMessageIndexList(MessageDBTypeNormal))
        if (r->GetDisplayName().contains("9999") || r->DataString3().contains("9999"))
            bank = r;
    ASSERT_TRUE(bank);
    ASSERT_EQ(bank->ReadMessageStatus(), 1) << "listed only";

    bool read = false;
    jobs->readMessages(bank, [&] { read = true; });
    ASSERT_TRUE(pumpMainQueueUntil([&] { return read && !c().dontClick(); }, std::chrono::seconds(60)));
    pumpMainQueue();
    ASSERT_EQ(alerts.size(), toldByList + 1) << alerts.join('\n').toStdString();
    EXPECT_TRUE(alerts.last().contains("The database sms.db is damaged")) << alerts.last().toStdString();
}

// Step 3's counts of an SMS conversation of which only the list row was read: what its
// read then counts and its text file holds, pictures sent with a caption, a subject sent
// with a picture and a reaction among its rows; for the attachments type, its pictures.
TEST_F(WizardJobsTest, Step3CountsWhatTheSaveWritesBeforeAndAfterTheRead)
{
    QTemporaryDir phone;
    qint64 listed = 0;
    {
        kit::SmsDb db(phone.filePath("sms.db"));
        const qint64 ann = db.addHandle("+15550101001", "SMS");
        const qint64 mia = db.addHandle("+15550107007", "SMS");
        const qint64 read = db.addChat({.identifier = "+15550101001", .handles = {ann}, .service = "SMS"});
        listed = db.addChat({.identifier = "+15550107007", .handles = {mia}, .service = "SMS"});
        db.addMessage({.text = "Read first", .handle = ann, .chat = read, .time = 1700000000, .service = "SMS"});
        const qint64 hi = db.addMessage({.text = "Where are you?", .handle = mia, .chat = listed, .time = 1700000000,
                                         .fromMe = true, .service = "SMS"});
        db.addMessage({.handle = mia, .chat = listed, .time = 1700000010, .service = "SMS",
                       .associatedGuid = "p:0/" + kit::guidFor(hi), .associatedType = 2000});
        kit::addPicturesWithCaption(db, phone.path(), mia, listed, 1700000060, "Beach day! 🏖️", {"IMG_0201.PNG"});
        kit::addPicturesWithCaption(db, phone.path(), mia, listed, 1700000120, "Sunset 🌅",
                                    {"IMG_0202.PNG", "IMG_0203.PNG"});
        kit::addPicturesWithCaption(db, phone.path(), mia, listed, 1700000180, "", {"IMG_0204.PNG"},
                                    {.subject = "Party pics"});
        db.close();
    }
    QFile file(phone.filePath("sms.db"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    kit::BackupBuilder b;
    b.info.insert("Product Version", "16.1"); // the list first, each conversation when needed
    b.file("HomeDomain", "Library/SMS/sms.db", file.readAll());
    const QString backup = files::systemBackupFolder() + "/captions/";
    QString error;
    ASSERT_TRUE(b.writeTo(backup, &error)) << error.toStdString();
    start();
    auto* sms = dynamic_cast<SMSMessageManager*>(store(MessageSourceiOSSMS));
    ASSERT_TRUE(sms);
    const MessageRecordDictionary& messages = sms->GetMessageRecordList(MessageDBTypeNormal);

    for (const SaveFileType type : {SaveFileTXT, SaveFileAttachments}) {
        SCOPED_TRACE(type == SaveFileTXT ? "text files" : "attachments");
        clickRow("2-" + backup);
        TMessageIndexRecordPtr first, captions;
        for (const TMessageIndexRecordPtr& r : sms->GetMessageIndexList(MessageDBTypeNormal))
            (r->DataString3() == QString::number(listed) ? captions : first) = r;
        ASSERT_TRUE(first && captions);
        ASSERT_TRUE(sms->readSMSDB_mrmv2_Message(first, 1, 50, ProgressNotifyNone));
        ASSERT_EQ(captions->ReadMessageStatus(), 1) << "listed only";

        Step3ContactsModel contacts;
        Step3DaysModel days;
        Step3MessagesModel listedMessages;
        Step3Selection step3(contacts, days, listedMessages, jobs.get());
        const auto shown = [&] {
            return QStringList{contacts.data(contacts.index(1, Step3ContactsModel::ChosenColumn)).toString(),
                               contacts.data(contacts.index(1, Step3ContactsModel::TotalColumn)).toString()};
        };
        step3.enter({.type = type, .messages = &messages}, {first, captions}, {0, 1});
        ASSERT_TRUE(pumpMainQueueUntil([&] { return !shown().first().isEmpty(); }));
        const QStringList before = shown();
        EXPECT_EQ(captions->ReadMessageStatus(), 1) << "counted without reading it into the store";

        step3.contactsClick(1);
        ASSERT_TRUE(pumpMainQueueUntil([&] { return !step3.busy() && !c().dontClick(); }));
        ASSERT_EQ(captions->ReadMessageStatus(), 0);
        EXPECT_EQ(shown(), before) << "read: the same count";
        if (type == SaveFileTXT) {
            const QString text = QString::fromUtf8(conversationText(*captions, messages, MessageSourceiOSSMS, 2));
            const qsizetype blocks = text.count("\nFrom ") + text.count("\nSend To ");
            EXPECT_EQ(before, QStringList(2, QString::number(blocks))) << text.toStdString();
            EXPECT_EQ(blocks, 8) << "a text, 4 pictures, 2 captions, a subject; no reaction";
        } else {
            EXPECT_EQ(before, QStringList(2, "4")) << "its pictures";
        }
    }
}

struct WizardRecovery : WizardJobsTest {
    void SetUp() override
    {
        QString error;
        const QString folder = kit::addSamplePhoneBackup("deleted", {.deletedMessages = 300}, &error);
        ASSERT_FALSE(folder.isEmpty()) << error.toStdString();
        start();
        // The whole database is read, as deleted reading asks (start-up turns it off).
        commonController::sharedInstance().setVar("NSNumber_READ_DELETEDMESSAGE", true);
        clickRow("2-" + folder);
        ASSERT_EQ(store(MessageSourceiOSSMS)->MessageReadModeVersion(), 0u);
        ASSERT_TRUE(store(MessageSourceiOSSMS)->DataLoadedNormalMessage());
        ASSERT_FALSE(store(MessageSourceiOSSMS)->DataLoadedDeletedMessage());
    }
    qsizetype deletedMessages(int source)
    {
        return store(source)->GetMessageRecordList(MessageDBTypeDeleted).size();
    }
};

// The carved rows go to the store of the source bound when the recovery started, even when
// the main window shows another source meanwhile; the bar of the deleted list takes the
// progress; a second recovery does not carve again.
TEST_F(WizardRecovery, CarvedRowsGoToTheStoreBoundAtStart)
{
    const WizardJobFacts facts = jobs->factsNow(MessageSourceiOSSMS);
    QStringList texts;
    bool finished = false;
    ASSERT_TRUE(jobs->startRecovery(facts, [&](const QString& t) { texts << t; }, [&] { finished = true; }));
    EXPECT_TRUE(c().dontClick());
    c().setShownSource(MessageSourceiOSWhatsApp);
    ASSERT_TRUE(pumpMainQueueUntil([&] { return finished; }, std::chrono::seconds(60)));
    EXPECT_FALSE(c().dontClick());
    EXPECT_FALSE(jobs->recovering());

    EXPECT_EQ(texts, QStringList{"Reading Deleted Messages..."});
    EXPECT_GT(rowsPosted, 0);
    EXPECT_TRUE(store(MessageSourceiOSSMS)->DataLoadedDeletedMessage());
    EXPECT_GT(deletedMessages(MessageSourceiOSSMS), 0);
    EXPECT_EQ(deletedMessages(MessageSourceiOSWhatsApp), 0);
    EXPECT_FALSE(store(MessageSourceiOSWhatsApp)->DataLoadedDeletedMessage());
    EXPECT_EQ(bars.setups[ProgressNotifySaveStep2Deleted], QStringList{"1/100"});

    const int posted = rowsPosted;
    ASSERT_TRUE(run([&](auto done) { return jobs->startRecovery(facts, {}, done); }));
    EXPECT_EQ(rowsPosted, posted) << "carved once";
}

// Stopped at once, before the first page, or as soon as the first row is carved: the
// recovery keeps what it carved until then and counts as done.
TEST_F(WizardRecovery, StoppedRecoveryKeepsItsRowsAndCountsAsDone)
{
    const WizardJobFacts facts = jobs->factsNow(MessageSourceiOSSMS);
    bool finished = false;
    ASSERT_TRUE(jobs->startRecovery(facts, {}, [&] { finished = true; }));
    jobs->stopRecovery();
    ASSERT_TRUE(pumpMainQueueUntil([&] { return finished; }, std::chrono::seconds(60)));
    EXPECT_TRUE(store(MessageSourceiOSSMS)->DataLoadedDeletedMessage());
    EXPECT_EQ(rowsPosted, 0);

    const int posted = rowsPosted;
    ASSERT_TRUE(run([&](auto done) { return jobs->startRecovery(facts, {}, done); }));
    EXPECT_EQ(rowsPosted, posted) << "a stopped recovery is not run again";
}

TEST_F(WizardRecovery, RecoveryStoppedHalfwayKeepsWhatItCarved)
{
    const QString database = c().dataStorePath() + "su.bws";
    recovery::CarveStats whole;
    ASSERT_FALSE(recovery::carveSqliteFile(database.toStdString(), [](const recovery::CarvedRow&) {}, {}, &whole));

    // The stop arrives from the carver's own thread once half the rows are carved (the
    // flag is atomic); the carver ends before its next page.
    const int stopper = 0;
    quint64 seen = 0;
    NotificationCenter::defaultCenter().addObserver(&stopper, recovery::kDeletedSqliteRecordsNotification,
                                                     [this, &seen, half = whole.rows / 2](const QVariant&) {
                                                         if (++seen == half)
                                                             c().setStopReadDeletedMessageFlag(1);
                                                     });
    const bool started = run([&](auto done) { return jobs->startRecovery(jobs->factsNow(MessageSourceiOSSMS), {}, done); });
    NotificationCenter::defaultCenter().removeObserver(&stopper);
    ASSERT_TRUE(started);
    EXPECT_TRUE(store(MessageSourceiOSSMS)->DataLoadedDeletedMessage());
    EXPECT_LT(quint64(rowsPosted), whole.rows) << "the carver stopped early";
    EXPECT_GT(deletedMessages(MessageSourceiOSSMS), 0) << "the rows carved before the stop stay";
}

// Step 2 as the wizard runs it: the deleted list's Start takes no click until the list's
// finish; Start carves under the lock with the step's controls disabled, and the deleted
// list follows; a new start of step 2 shows the carved list at once.
TEST_F(WizardRecovery, Step2StartWaitsForTheListThenCarves)
{
    // Ticked in the options panel (the application starts with it off).
    commonController::sharedInstance().setVar("NSNumber_READ_DELETEDMESSAGE", true);
    SaveOptionController& w = app->saveWizard();
    SaveOptionView* v = w.mySaveOptionView();
    WizardBusyBox* box = v->Step2BoxLoaderDeleted;
    QSignalSpy normalShown(&w, &SaveOptionController::step2Shown);
    QSignalSpy deletedShown(&w, &SaveOptionController::step2DeletedShown);
    const auto controlsEnabled = [v] {
        return v->mySegmentedControl->isEnabled() && v->Step2ContactNormal->isEnabled() &&
               v->RadioBoxMessageSource->isEnabled() && v->ButtonStep2ContactNormalSelectAll->isEnabled();
    };
    w.open(false);
    v->RadioBoxFiletype->cell(SaveFileTXT)->click();
    QTest::mouseClick(v->NextButton, Qt::LeftButton);

    EXPECT_TRUE(c().dontClick());
    EXPECT_TRUE(w.jobs().listReading());
    EXPECT_FALSE(controlsEnabled());
    EXPECT_FALSE(box->isHidden());
    EXPECT_EQ(box->action()->text(), "Start Reading Deleted Messages");
    EXPECT_FALSE(box->action()->isEnabled());
    w.Step2ContactActionDeleteClick();
    EXPECT_FALSE(w.jobs().recovering()) << "no recovery while the list is read";
    EXPECT_EQ(box->actionTag(), 0);
    EXPECT_FALSE(controlsEnabled()) << "the refused click enabled nothing";
    w.ShowBoxStep2Normal_ThreadStart();
    EXPECT_EQ(normalShown.count(), 0) << "one start at a time";

    ASSERT_TRUE(pumpMainQueueUntil([&] { return normalShown.count() == 1; }, std::chrono::seconds(60)));
    EXPECT_FALSE(c().dontClick());
    EXPECT_TRUE(controlsEnabled());
    EXPECT_TRUE(box->action()->isEnabled());
    const Step2ContactNormalModel& normal = w.step2NormalModel();
    EXPECT_GT(normal.rowCount(), 0);
    EXPECT_EQ(normal.selectedCount(), normal.rowCount()) << "the main window shows no conversation: all rows";
    EXPECT_TRUE(v->Step2ContactDelete->isHidden()) << "nothing carved yet";
    EXPECT_EQ(deletedShown.count(), 0);

    QTest::mouseClick(box->action(), Qt::LeftButton);
    EXPECT_TRUE(w.jobs().recovering());
    EXPECT_TRUE(c().dontClick());
    EXPECT_EQ(box->actionTag(), 1);
    EXPECT_EQ(box->action()->text(), "Stop Reading Deleted Messages");
    EXPECT_FALSE(controlsEnabled());
    ASSERT_TRUE(pumpMainQueueUntil([&] { return deletedShown.count() == 1; }, std::chrono::seconds(60)));
    EXPECT_FALSE(w.jobs().recovering());
    EXPECT_FALSE(c().dontClick());
    EXPECT_TRUE(controlsEnabled());
    EXPECT_EQ(box->actionTag(), 1) << "the button keeps its tag after the recovery";
    const Step2ContactDeletedModel& deleted = w.step2DeletedModel();
    ASSERT_GT(deleted.rowCount(), 0);
    EXPECT_FALSE(v->Step2ContactDelete->isHidden());
    EXPECT_TRUE(box->isHidden());
    EXPECT_FALSE(v->ButtonStep2ContactDeleteSelectAll->isHidden());

    // The deleted list takes clicks now; choosing there clears the normal list.
    QTest::mouseClick(v->Step2ContactDelete->viewport(), Qt::LeftButton, {},
                      v->Step2ContactDelete->visualRect(v->Step2ContactDelete->model()->index(0, 1)).center());
    EXPECT_EQ(w.step2Choosing().list(), MessageDBTypeDeleted);
    EXPECT_EQ(normal.selectedCount(), 0);
    EXPECT_EQ(deleted.selectedCount(), 1);
    EXPECT_EQ(v->Step2Text->text(), "1 Contact Selected");

    // Step 2 again: Start is reset, and the carved list shows without another recovery.
    QTest::mouseClick(v->mySegmentedControl->segment(1), Qt::LeftButton);
    EXPECT_EQ(box->actionTag(), 0);
    EXPECT_EQ(box->action()->text(), "Start Reading Deleted Messages");
    ASSERT_TRUE(pumpMainQueueUntil([&] { return deletedShown.count() == 2; }, std::chrono::seconds(60)));
    EXPECT_FALSE(w.jobs().recovering());
    EXPECT_FALSE(v->Step2ContactDelete->isHidden());
}

// The phone lists three messages as recently deleted and lost four more to DELETE; it is read
// with deleted reading off, so the window read only its conversation lists. Deleted reading is
// then ticked in the options panel and step 2's Start pressed: the wizard's deleted list holds
// the conversations the window's deleted list holds, the recently deleted ones with the carved
// one, for a plain backup, an encrypted one and an archive. The window's list, read anew under
// the wizard, shows again, and the wizard's normal list keeps its choice.
TEST_F(WizardJobsTest, DeletedListHoldsWhatTheWindowsDeletedListHolds)
{
    const kit::SamplePhoneOptions phone{.deletedMessages = 4, .recentlyDeletedMessages = true};
    kit::SamplePhoneOptions lockedPhone = phone;
    lockedPhone.password = "open sesame";
    QString error;
    const QString plain = kit::addSamplePhoneBackup("recent", phone, &error);
    ASSERT_FALSE(plain.isEmpty()) << error.toStdString();
    const QString locked = kit::addSamplePhoneBackup("recent-locked", lockedPhone, &error);
    ASSERT_FALSE(locked.isEmpty()) << error.toStdString();
    const QString archive = home.path() + "/recent.vmsb";
    commonController::sharedInstance().setVar("NSNumber_READ_DELETEDMESSAGE", false);
    start();
    auto* sms = static_cast<SMSMessageManager*>(store(MessageSourceiOSSMS));
    SaveOptionController& w = app->saveWizard();
    SaveOptionView* v = w.mySaveOptionView();
    RightView* right = c().view()->myRightView();
    QCheckBox* readDeleted = c().view()->myRegView()->checkboxReadDeletedMessage();

    QStringList expectedTexts = kit::samplePhoneRecentlyDeletedTexts();
    for (int i = 1; i <= phone.deletedMessages; ++i)
        expectedTexts << kit::samplePhoneDeletedText(i);
    expectedTexts.sort();
    const QStringList names = kit::samplePhoneConversationNames();
    const QStringList expectedNames = names.mid(0, 4); // the group, Anna, Sato, then Layla's carved one

    const auto deletedTexts = [&] {
        QStringList texts;
        for (const TMessageRecordPtr& m : sms->GetMessageRecordList(MessageDBTypeDeleted))
            texts << m->MSG();
        texts.sort();
        return texts;
    };
    struct Case {
        const char* name;
        std::function<void()> read;
    };
    const Case cases[] = {
        {"plain backup", [&] { clickRow("2-" + plain); }},
        {"encrypted backup",
         [&] {
             kit::clickHistoryRow(c(), "2-" + locked);
             ASSERT_EQ(c().view()->currentRightViewType(), RightViewBackupPassword);
             NeedBackupPasswordView* prompt = c().view()->myNeedBackupPasswordView();
             QSignalSpy checks(&app->unlockJob(), &BackupUnlockJob::checkFinished);
             QTest::keyClicks(prompt->backupPassword(), lockedPhone.password);
             QTest::mouseClick(prompt->backupUnlockButton(), Qt::LeftButton);
             ASSERT_TRUE(pumpMainQueueUntil([&] { return checks.count() == 1 && !c().dontClick(); },
                                            std::chrono::seconds(60)));
         }},
        {"archive of the plain backup",
         [&] {
             clickRow("2-" + plain);
             VmsbSaveRequest save;
             save.archivePath = archive;
             save.dataFolder = c().dataStorePath();
             save.historyType = HistoryIndexCellBackup;
             save.catalogue = &c().backupCatalogue();
             save.backupRecord = c().backupCatalogue().backup(plain).get();
             const VmsbWriteResult written = saveVmsbArchive(save);
             ASSERT_TRUE(written.ok) << written.error.toStdString();
             c().openArchives({archive});
             ASSERT_TRUE(waitUntilFree());
             ASSERT_EQ(c().getCurrentSource(), HistoryIndexCellArchive);
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        if (readDeleted->isChecked())
            readDeleted->click(); // the window reads only the conversation lists
        ASSERT_FALSE(commonController::sharedInstance().getVar("NSNumber_READ_DELETEDMESSAGE", true).toBool());
        k.read();
        if (HasFatalFailure())
            return;
        pumpMainQueue();
        ASSERT_EQ(sms->MessageReadModeVersion(), 1u);
        ASSERT_EQ(c().view()->currentRightViewType(), RightViewIndex);
        const QStringList windowNormal = kit::listedNames(*app);
        ASSERT_EQ(windowNormal.size(), 5);

        // The wizard: deleted reading ticked, text files, step 2, Start of the deleted list.
        readDeleted->click();
        QSignalSpy normalShown(&w, &SaveOptionController::step2Shown);
        QSignalSpy deletedShown(&w, &SaveOptionController::step2DeletedShown);
        w.open(false);
        v->RadioBoxFiletype->cell(SaveFileTXT)->click();
        QTest::mouseClick(v->NextButton, Qt::LeftButton);
        ASSERT_TRUE(pumpMainQueueUntil([&] { return normalShown.count() == 1; }, std::chrono::seconds(60)));
        const Step2ContactNormalModel& normal = w.step2NormalModel();
        ASSERT_EQ(normal.rowCount(), 5);
        // One conversation left out of the choice, which the whole read must not undo.
        QTest::mouseClick(v->Step2ContactNormal->viewport(), Qt::LeftButton, Qt::ControlModifier,
                          v->Step2ContactNormal->visualRect(v->Step2ContactNormal->model()->index(1, 1)).center());
        ASSERT_EQ(normal.selectedCount(), 4);
        const QString leftOut = normal.conversationAt(1)->Key();
        QTest::mouseClick(v->Step2BoxLoaderDeleted->action(), Qt::LeftButton);
        ASSERT_TRUE(pumpMainQueueUntil([&] { return deletedShown.count() == 1 && !w.jobs().running(); },
                                       std::chrono::seconds(60)));
        const Step2ContactDeletedModel& deleted = w.step2DeletedModel();
        QStringList wizardNames;
        for (int row = 0; row < deleted.rowCount(); ++row)
            wizardNames << deleted.nameAt(row);
        EXPECT_EQ(wizardNames, expectedNames);
        EXPECT_EQ(deletedTexts(), expectedTexts) << "the recently deleted messages are in the deleted list";
        EXPECT_FALSE(v->Step2ContactDelete->isHidden());

        // The wizard's normal list and the window's list hold the store's records now.
        const MessageIndexDictionary& conversations = sms->GetMessageIndexList(MessageDBTypeNormal);
        ASSERT_EQ(normal.rowCount(), 5);
        for (int row = 0; row < normal.rowCount(); ++row) {
            const TMessageIndexRecordPtr r = normal.conversationAt(row);
            EXPECT_EQ(conversations.value(r->Key()), r) << "row " << row << " is a record the store no longer holds";
            EXPECT_EQ(normal.isRowSelected(row), r->Key() != leftOut) << "row " << row;
        }
        EXPECT_FALSE(w.saveOptionWindow()->isHidden()) << "the wizard's window stays open";
        EXPECT_EQ(c().view()->currentRightViewType(), RightViewIndex);
        EXPECT_EQ(kit::listedNames(*app), windowNormal) << "the window's list is filled again";
        w.close();

        // The window's deleted list, as a user opens it (Start when it asks for it).
        QSignalSpy recovered(&app->recoveryJob(), &DeletedRecoveryJob::recoveryFinished);
        Q_EMIT right->segmentControlDBTypeMain()->clicked(1);
        if (right->myLoaderView()->startStopCode() == 1)
            QTest::mouseClick(right->myLoaderView()->startStopReadDeletedMessage(), Qt::LeftButton);
        ASSERT_TRUE(pumpMainQueueUntil([&] { return recovered.count() == 1 && !c().dontClick(); },
                                       std::chrono::seconds(60)));
        EXPECT_EQ(kit::listedNames(*app), wizardNames) << "the window's deleted list and the wizard's differ";
        EXPECT_EQ(deletedTexts(), expectedTexts);
    }
}

// A phone whose deleted messages include two without a date (one whose date was lost with
// its overflow page, one dated before any phone), carved as the wizard carves them.
struct WizardUndatedRecovery : WizardJobsTest {
    void SetUp() override
    {
        commonController::sharedInstance().setVar("NSNumber_READ_DELETEDMESSAGE", true);
        QString error;
        const QString folder =
            kit::addSamplePhoneBackup("undated", {.deletedMessages = 3, .undatedMessages = true}, &error);
        ASSERT_FALSE(folder.isEmpty()) << error.toStdString();
        start();
        clickRow("2-" + folder);
    }
};

// Step 3 on the carved conversations: the messages without a date are the "Date unknown"
// day, after the dated day in Layla's conversation and alone in the bank's, which shows one
// day and one message chosen; the text save writes them exactly when that day is ticked.
TEST_F(WizardUndatedRecovery, StepThreeListsTheCarvedMessagesWithoutADateAsADay)
{
    ASSERT_TRUE(run([&](auto done) { return jobs->startRecovery(jobs->factsNow(MessageSourceiOSSMS), {}, done); }));
    const MessageRecordDictionary& deleted = store(MessageSourceiOSSMS)->GetMessageRecordList(MessageDBTypeDeleted);
    const QStringList names = kit::samplePhoneConversationNames();
    const QStringList undated = kit::samplePhoneUndatedTexts();
    TMessageIndexRecordPtr layla, bank;
    for (const TMessageIndexRecordPtr& c : store(MessageSourceiOSSMS)->GetMessageIndexList(MessageDBTypeDeleted)) {
        if (c->listName() == names[3])
            layla = c;
        else if (c->listName() == names[4])
            bank = c;
    }
    ASSERT_TRUE(layla && bank);
    const auto text = [&](const TMessageIndexRecord& c) {
        return QString::fromUtf8(conversationText(c, deleted, MessageSourceiOSSMS, 2));
    };
    const auto keys = [](const Step3DaysModel& days) {
        QStringList k;
        for (int row = 0; row < days.rowCount(); ++row)
            k << days.data(days.index(row, 1)).toString();
        return k;
    };

    Step3ContactsModel contacts;
    Step3DaysModel days;
    Step3MessagesModel messages;
    Step3Selection step3(contacts, days, messages, jobs.get());
    step3.enter({.type = SaveFileTXT, .list = MessageDBTypeDeleted, .messages = &deleted}, {layla, bank}, {0, 1});
    ASSERT_EQ(keys(days), QStringList({"Nov 15, 2023", "Date unknown"}));
    EXPECT_EQ(step3.daysText(), "2 Days Selected");
    EXPECT_EQ(step3.messagesText(), "4 Messages Selected");
    ASSERT_EQ(messages.rowCount(), 4);
    EXPECT_EQ(messages.messageAt(3)->MSG(), undated[1]);
    EXPECT_TRUE(text(*layla).contains(undated[1]));
    step3.daysClick(1, true);
    EXPECT_EQ(step3.messagesText(), "3 Messages Selected");
    EXPECT_FALSE(text(*layla).contains(undated[1])) << text(*layla).toStdString();
    EXPECT_TRUE(text(*layla).contains(kit::samplePhoneDeletedText(3)));

    step3.contactsClick(1);
    EXPECT_EQ(keys(days), QStringList{"Date unknown"});
    EXPECT_EQ(step3.daysText(), "1 Day Selected");
    EXPECT_EQ(step3.messagesText(), "1 Message Selected");
    EXPECT_EQ(contacts.data(contacts.index(1, Step3ContactsModel::ChosenColumn)).toString(), "1");
    EXPECT_TRUE(text(*bank).contains(undated[0] + " [the service and the date of this message could not be recovered]"))
        << text(*bank).toStdString();
    step3.daysClick(0, true);
    EXPECT_EQ(step3.daysText(), "0 Day Selected!");
    EXPECT_FALSE(text(*bank).contains(undated[0])) << text(*bank).toStdString();
}
