// The WhatsApp and WhatsApp Business reading jobs on the application's own objects: a
// kit backup and an unpacked archive holding the app's databases, the source buttons, the
// notices with the end-to-end note, the conversation shown as WhatsApp rows, and a
// locked backup.
#include "app_test_support.h"

#include "app/application.h"
#include "app/source_reading_jobs.h"
#include "kit/backup_builder.h"
#include "kit/main_queue.h"
#include "kit/whatsapp_db.h"
#include "kit/window_steps.h"
#include "model/common_controller.h"
#include "platform/files.h"
#include "platform/plist.h"
#include "readers/chat/whatsapp_message_manager.h"
#include "ui/conversation/message_table_view.h"
#include "ui/shell/loader_view.h"
#include "ui/shell/reg_view.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace velmor;

namespace {

const QString kAnna = "4915550001@s.whatsapp.net";
const QString kOwner = "4915559999@s.whatsapp.net";

// A chat database with one conversation of three texts, and its contacts.
QByteArray chatDatabase(const QString& partner, QByteArray* contacts = nullptr,
                        kit::WhatsAppContactsGeneration generation = kit::WhatsAppContactsGeneration::ContactsV2)
{
    QTemporaryDir dir;
    {
        kit::ChatStorageDb chats(dir.filePath("ChatStorage.sqlite"));
        const qint64 s = chats.addSession({.jid = kAnna, .name = partner});
        for (int i = 0; i < 3; ++i)
            chats.addMessage({.session = s, .text = QString("line %1").arg(i), .time = 1600000000 + i * 60,
                              .fromMe = i == 1, .status = 8, .fromJid = kAnna, .toJid = kOwner});
        chats.close();
    }
    if (contacts) {
        kit::WhatsAppContactsDb book(dir.filePath("contacts.sqlite"), generation);
        book.addContact({.whatsappID = "4915550001", .phone = "+4915550001", .fullName = "Anna Berg", .firstName = "Anna"});
        book.close();
        QFile c(dir.filePath("contacts.sqlite"));
        c.open(QIODevice::ReadOnly);
        *contacts = c.readAll();
    }
    QFile f(dir.filePath("ChatStorage.sqlite"));
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// The app group's settings with a chat-backup mode.
QByteArray settingsWithBackupMode(int mode)
{
    return plist::serialize(QVariantMap{{"SPClientVersion", "2.23.1"}, {"69", QVariantMap{{"mode", mode}}}},
                            plist::Format::Xml);
}

struct WhatsAppJobs : ::testing::Test, kit::RunningApplication {

    WhatsappMessageManager* store(int source) { return dynamic_cast<WhatsappMessageManager*>(c().store(source)); }

    // A plain backup in the system backup folder holding WhatsApp's group files.
    QString addBackup(const QString& udid, const QMap<QString, QByteArray>& whatsAppFiles,
                      const QString& group = "AppDomainGroup-group.net.whatsapp.WhatsApp.shared")
    {
        kit::BackupBuilder b;
        b.info.insert("Product Version", "16.1");
        b.file("HomeDomain", "Library/SMS/sms.db", QByteArray());
        for (auto it = whatsAppFiles.cbegin(); it != whatsAppFiles.cend(); ++it)
            b.file(group, it.key(), it.value());
        const QString folder = files::systemBackupFolder() + "/" + udid + "/";
        QString error;
        EXPECT_TRUE(b.writeTo(folder, &error)) << error.toStdString();
        return folder;
    }
    void clickRow(const QString& key)
    {
        kit::clickHistoryRow(c(), key);
        ASSERT_TRUE(waitUntilFree());
    }
    void clickSource(int source)
    {
        Q_EMIT right()->messageSourceClicked(source);
        ASSERT_TRUE(waitUntilFree());
    }
    QString notice() { return loader()->mainLoaderText()->text(); }
    QString note() { return loader()->noteLoaderText()->isHidden() ? QString() : loader()->noteLoaderText()->text(); }
};

} // namespace

// A backup's WhatsApp button reads the app's files, shows the list, and a click on the
// conversation shows WhatsApp rows; the backup offers the three phone sources.
TEST_F(WhatsAppJobs, BackupChatsAreListedAndShownAsWhatsAppRows)
{
    QByteArray contacts;
    const QByteArray chats = chatDatabase("", &contacts);
    const QString backup = addBackup("wa", {{"ChatStorage.sqlite", chats}, {"ContactsV2.sqlite", contacts}});
    start();
    clickRow("2-" + backup);
    EXPECT_TRUE(RightView::isShown(right()->buttoniOSSMS()));
    EXPECT_TRUE(RightView::isShown(right()->buttoniOSWhatsApp()));
    EXPECT_TRUE(RightView::isShown(right()->buttoniOSWABusiness()));

    clickSource(MessageSourceiOSWhatsApp);
    EXPECT_EQ(c().state().shownSource, MessageSourceiOSWhatsApp);
    EXPECT_TRUE(store(MessageSourceiOSWhatsApp)->DataLoadedNormalMessage());
    EXPECT_TRUE(QFile::exists(c().deviceTypeDataDir(HistoryIndexCellBackup, false) + "whatsapp/ChatStorage.sqlite"));
    EXPECT_EQ(view()->currentRightViewType(), RightViewIndex);
    EXPECT_EQ(kit::listedNames(*app), QStringList{"Anna Berg"});

    QSignalSpy shown(&app->displayJob(), &ConversationDisplayJob::conversationShown);
    SSMessageIndexView* list = app->conversationList().list();
    QTest::mouseClick(list, Qt::LeftButton, {}, list->cellFrameAtRow(0).center().toPoint());
    ASSERT_TRUE(pumpMainQueueUntil([&] { return shown.count() == 1 && !c().dontClick(); }));
    EXPECT_EQ(view()->currentRightViewType(), RightViewBubble);
    SSMessageTableView* table = app->messageTable().table();
    ASSERT_EQ(table->numberOfRows(), 4); // a day row and three bubbles
    EXPECT_EQ(app->conversationView().cellAt(0)->rowKind(), "date");
    EXPECT_EQ(app->conversationView().cellAt(1)->rowKind(), "whatsapp-text");
    EXPECT_EQ(app->conversationView().cellAt(1)->stringValue(), "line 0");
}

// An older phone keeps WhatsApp's databases in the app's own folder ("Documents/"), with
// no shared group folder: both are read from there, with or without the media.
TEST_F(WhatsAppJobs, BackupWithOnlyTheAppsDocumentsFolder)
{
    QByteArray contacts;
    const QByteArray chats = chatDatabase("", &contacts, kit::WhatsAppContactsGeneration::Contacts);
    const QString backup = addBackup("docs",
                                     {{"Documents/ChatStorage.sqlite", chats},
                                      {"Documents/Contacts.sqlite", contacts},
                                      {"Library/Media/4915550001@s.whatsapp.net/a/b/photo.jpg", QByteArray("jpeg")}},
                                     "AppDomain-net.whatsapp.WhatsApp");
    start();
    const QString folder = c().deviceTypeDataDir(HistoryIndexCellBackup, false) + "whatsapp/";
    for (const bool mediaLeftOut : {false, true}) {
        SCOPED_TRACE(mediaLeftOut ? "media left out" : "with media");
        view()->myRegView()->checkboxIgnoreAllMMS()->setChecked(mediaLeftOut);
        clickRow("2-" + backup);
        clickSource(MessageSourceiOSWhatsApp);
        EXPECT_TRUE(store(MessageSourceiOSWhatsApp)->DataLoadedNormalMessage());
        EXPECT_EQ(view()->currentRightViewType(), RightViewIndex);
        EXPECT_EQ(kit::listedNames(*app), QStringList{"Anna Berg"}); // the name from Documents/Contacts.sqlite
        EXPECT_TRUE(QFile::exists(folder + "Documents/ChatStorage.sqlite"));
        EXPECT_EQ(QFile::exists(folder + "Library/Media/4915550001@s.whatsapp.net/a/b/photo.jpg"), !mediaLeftOut);
        clickSource(MessageSourceiOSSMS);
    }
}

// The notices of each store, with the end-to-end note only for a backup whose settings say
// its chat backup is encrypted, and never the note of a backup read before.
TEST_F(WhatsAppJobs, NoticesAndTheEndToEndNote)
{
    const QByteArray settings = settingsWithBackupMode(1);
    const QString encrypted = addBackup(
        "e2e", {{"Library/Preferences/group.net.whatsapp.WhatsApp.shared.plist", settings}});
    const QString plain = addBackup("plain", {{"ChatStorage.sqlite", QByteArray("not a database")}});
    start();

    clickRow("2-" + encrypted);
    clickSource(MessageSourceiOSWhatsApp);
    EXPECT_EQ(notice(), "No WhatsApp Message");
    EXPECT_EQ(note(), SourceReadingJobs::endToEndBackupNote());
    EXPECT_TRUE(note().startsWith("WhatsApp Message can only be transferred if the 'End-to-end Encrypted Backup'"));
    EXPECT_TRUE(note().contains("\r\n\r\n        1. Go to Settings > Chats > Chat Backup on iPhone WhatsApp App\r\n"));
    EXPECT_FALSE(c().dontClick());

    // The Business store of the same backup: its own notice, the deleted one too.
    clickSource(MessageSourceiOSWABusiness);
    EXPECT_EQ(notice(), "No WhatsApp Business Message");
    Q_EMIT right()->segmentControlDBTypeMain()->clicked(1);
    ASSERT_TRUE(waitUntilFree());
    EXPECT_EQ(notice(), "No Deleted WhatsApp Business Message");

    // Another phone without the setting: no note left over from the first.
    clickRow("2-" + plain);
    clickSource(MessageSourceiOSWhatsApp);
    EXPECT_EQ(notice(), "No WhatsApp Message");
    EXPECT_EQ(note(), QString());
}

// An unpacked iPhone archive's WhatsApp folder is read like a backup's, in either layout
// ("whatsapp/" or "whatsapp/Documents/"), and never shows the end-to-end note.
TEST_F(WhatsAppJobs, ArchiveFoldersInBothLayouts)
{
    start();
    const QString type = c().deviceTypeDataDir(HistoryIndexCellArchive, false);
    const struct {
        int source;
        const char* file;
        const char* name;
    } cases[] = {
        {MessageSourceiOSWhatsApp, "whatsapp/ChatStorage.sqlite", "Tom"},
        {MessageSourceiOSWABusiness, "wabusiness/Documents/ChatStorage.sqlite", "Shop"},
    };
    for (const auto& k : cases) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(type + k.file).absolutePath()));
        QFile f(type + k.file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(chatDatabase(k.name));
        f.close();
        const QString settingsFile =
            type + QFileInfo(k.file).path().section('/', 0, 0) + "/" + WhatsappMessageManager::settingsFileName(k.source);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(settingsFile).absolutePath()));
        ASSERT_TRUE(plist::writeFile(settingsFile, QVariantMap{{"69", QVariantMap{{"m", 2}}}}, plist::Format::Xml));

        JobContext job;
        job.historyType = HistoryIndexCellArchive;
        job.typeFolder = type;
        job.hold = c().takeLock();
        c().setShownSource(MessageSourceType(k.source));
        app->readingJobs().DisplayIndex_iOS_WhatsappWABusinessFromVMSB_ThreadStart(k.source, true, job);
        // The list is off screen before the worker starts emptying the store.
        EXPECT_EQ(view()->currentRightViewType(), RightViewLoader) << k.file;
        ASSERT_TRUE(waitUntilFree());
        EXPECT_TRUE(store(k.source)->DataLoadedNormalMessage()) << k.file;
        EXPECT_EQ(store(k.source)->ChatBackupMode(), 2);
        EXPECT_EQ(kit::listedNames(*app), QStringList{k.name});
        EXPECT_EQ(view()->currentRightViewType(), RightViewIndex);
        // The archive holds no contacts: their share of the bar is passed all the same.
        EXPECT_EQ(loader()->progressValue(), 100) << k.file;
    }
    // A store without chats shows its notice, without the note (not a backup).
    QDir(type + "whatsapp").removeRecursively();
    JobContext job;
    job.historyType = HistoryIndexCellArchive;
    job.typeFolder = type;
    job.hold = c().takeLock();
    c().setShownSource(MessageSourceiOSWhatsApp);
    app->readingJobs().DisplayIndex_iOS_WhatsappWABusinessFromVMSB_ThreadStart(MessageSourceiOSWhatsApp, true, job);
    EXPECT_EQ(view()->currentRightViewType(), RightViewLoader);
    ASSERT_TRUE(waitUntilFree());
    EXPECT_EQ(notice(), "No WhatsApp Message");
    EXPECT_EQ(note(), QString());
}

// A locked backup starts nothing and gives back the hold its caller took.
TEST_F(WhatsAppJobs, LockedBackupReleasesTheHold)
{
    const QString backup = addBackup("locked", {});
    start();
    clickRow("2-" + backup);
    auto record = std::make_shared<BackupRecord>();
    record->setEncryptionState(2);
    JobContext job;
    job.historyType = HistoryIndexCellBackup;
    job.typeFolder = c().deviceTypeDataDir(HistoryIndexCellBackup, false);
    job.hold = c().takeLock();
    ASSERT_TRUE(c().dontClick());
    EXPECT_FALSE(app->readingJobs().DisplayIndex_iOS_WhatsappWABusinessFromBackup_ThreadStart(
        MessageSourceiOSWhatsApp, record, true, job));
    EXPECT_FALSE(c().dontClick());
}
