// The normal/deleted switch and the recovery job on the application's own objects, with
// the real carver on a test-kit backup whose message database lost messages to DELETE.
#include "app_test_support.h"

#include "app/application.h"
#include "kit/main_queue.h"
#include "kit/sample_phone.h"
#include "kit/whatsapp_db.h"
#include "kit/window_steps.h"
#include "model/app_services.h"
#include "model/common_controller.h"
#include "platform/dispatch.h"
#include "platform/files.h"
#include "platform/notification_center.h"
#include "readers/chat/whatsapp_message_manager.h"
#include "ui/shell/search_list_view.h"
#include "readers/sms/sms_message_manager.h"
#include "recovery/carved_row_json.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace velmor;

namespace {

struct DeletedRecovery : ::testing::Test, kit::RunningApplication {
    int rowsPosted = 0; // carved rows handed out while the test runs
    const int owner = 0;

    DeletedRecovery()
    {
        NotificationCenter::defaultCenter().addObserver(&owner, recovery::kDeletedSqliteRecordsNotification,
                                                         [this](const QVariant&) { ++rowsPosted; });
    }
    ~DeletedRecovery() override
    {
        NotificationCenter::defaultCenter().removeObserver(&owner);
        commonController::sharedInstance().setVar("NSNumber_READ_DELETEDMESSAGE", false);
    }

    QString addBackup(const QString& udid, const kit::SamplePhoneOptions& options)
    {
        QString error;
        const QString folder = kit::addSamplePhoneBackup(udid, options, &error);
        EXPECT_FALSE(folder.isEmpty()) << error.toStdString();
        return folder;
    }
    SMSMessageManager* sms() { return static_cast<SMSMessageManager*>(c().store(MessageSourceiOSSMS)); }

    void readBackup(const QString& backup)
    {
        kit::clickHistoryRow(c(), "2-" + backup);
        ASSERT_TRUE(waitUntilFree());
    }
    // The switch as a user's click reaches it.
    void clickSegment(int segment) { Q_EMIT right()->segmentControlDBTypeMain()->clicked(segment); }
    QStringList listedNames() { return kit::listedNames(*app); }
    QStringList deletedTexts()
    {
        QStringList texts;
        for (const TMessageRecordPtr& m : sms()->GetMessageRecordList(MessageDBTypeDeleted))
            texts << m->MSG();
        texts.sort();
        return texts;
    }
};

} // namespace

// A list-only read asks for Start; Start reads the whole database and recovers; the
// deleted list shows the carved conversation. A second switch does not carve again, and a
// source button always brings back the normal list.
TEST_F(DeletedRecovery, ListOnlyReadAsksForStartThenShowsTheCarvedConversation)
{
    const QString backup = addBackup("deleted", {.deletedMessages = 4});
    start();
    readBackup(backup);
    ASSERT_EQ(sms()->MessageReadModeVersion(), 1u);

    clickSegment(1);
    EXPECT_FALSE(c().dontClick()) << "the note waits for the user without holding the lock";
    EXPECT_EQ(view()->currentRightViewType(), RightViewLoader);
    EXPECT_EQ(loader()->noteLoaderText()->text(), "Note: The retrieval process may take a little while.");
    EXPECT_EQ(loader()->startStopCode(), 1);
    EXPECT_EQ(loader()->startStopReadDeletedMessage()->text(), "Start Reading Deleted Message");
    EXPECT_FALSE(loader()->mainProgress()->isVisible());
    EXPECT_EQ(rowsPosted, 0) << "nothing is carved before Start";

    QCheckBox* readDeleted = view()->myRegView()->checkboxReadDeletedMessage();
    ASSERT_FALSE(readDeleted->isChecked()) << "start-up turns deleted reading off";
    QSignalSpy finished(&app->recoveryJob(), &DeletedRecoveryJob::recoveryFinished);
    QTest::mouseClick(loader()->startStopReadDeletedMessage(), Qt::LeftButton);
    EXPECT_TRUE(c().dontClick());
    EXPECT_TRUE(commonController::sharedInstance().getVar("NSNumber_READ_DELETEDMESSAGE", false).toBool());
    EXPECT_TRUE(readDeleted->isChecked()) << "Start ticks the options panel's deleted-reading checkbox";
    ASSERT_TRUE(pumpMainQueueUntil([&] { return finished.count() == 1 && !c().dontClick(); }));

    EXPECT_EQ(sms()->MessageReadModeVersion(), 0u) << "Start read the whole database";
    EXPECT_TRUE(sms()->DataLoadedNormalMessage());
    EXPECT_TRUE(sms()->DataLoadedDeletedMessage());
    EXPECT_EQ(c().state().shownList, int(MessageDBTypeDeleted));
    EXPECT_EQ(view()->currentRightViewType(), RightViewIndex);
    EXPECT_EQ(listedNames(), QStringList{"ليلى حداد"}) << "the deleted messages' handle names the contact";
    QStringList expected;
    for (int i = 1; i <= 4; ++i)
        expected << kit::samplePhoneDeletedText(i);
    expected.sort();
    EXPECT_EQ(deletedTexts(), expected);
    EXPECT_EQ(right()->segmentControlDBTypeMain()->selectedSegment(), 1);
    EXPECT_TRUE(right()->buttonSearch()->isHidden());

    // Back to normal, and deleted again: shown at once from the store.
    clickSegment(0);
    ASSERT_TRUE(waitUntilFree());
    // The whole read names the conversations its own way; there are the same five.
    const QStringList normal = listedNames();
    EXPECT_EQ(normal.size(), 5);
    EXPECT_EQ(normal.value(0), "Weekend trip");
    const int posted = rowsPosted;
    clickSegment(1);
    ASSERT_TRUE(pumpMainQueueUntil([&] { return finished.count() == 2 && !c().dontClick(); }));
    EXPECT_EQ(rowsPosted, posted) << "the second switch carved again";
    EXPECT_EQ(listedNames(), QStringList{"ليلى حداد"});

    // A source button asks for the normal list whatever the switch showed.
    Q_EMIT right()->messageSourceClicked(MessageSourceiOSSMS);
    ASSERT_TRUE(waitUntilFree());
    EXPECT_EQ(c().state().shownList, int(MessageDBTypeNormal));
    EXPECT_EQ(right()->segmentControlDBTypeMain()->selectedSegment(), 0);
    EXPECT_EQ(listedNames(), normal);
}

// Stop is honoured at the carver's next progress report, the store keeps what was found,
// and Start pressed before the finish is ignored: it would clear and refill the store
// under the running carver.
TEST_F(DeletedRecovery, StopEndsTheCarvingAndAStartBeforeTheFinishIsIgnored)
{
    const int deleted = 500;
    const QString backup = addBackup("many", {.deletedMessages = deleted});
    start();
    commonController::sharedInstance().setVar("NSNumber_READ_DELETEDMESSAGE", true); // start-up turns it off
    readBackup(backup);
    ASSERT_EQ(sms()->MessageReadModeVersion(), 0u) << "deleted reading on: the whole database was read";

    bool pressed = false;
    QMetaObject::Connection bar = QObject::connect(loader()->mainProgress(), &QProgressBar::valueChanged, [&](int v) {
        if (pressed || v < 1 || loader()->startStopCode() != 2)
            return;
        pressed = true;
        QTest::mouseClick(loader()->startStopReadDeletedMessage(), Qt::LeftButton); // Stop
        EXPECT_EQ(c().stopReadDeletedMessageFlag(), 1);
        EXPECT_FALSE(loader()->startStopReadDeletedMessage()->isEnabled());
        app->recoveryJob().startStopReadDeletedMessageClick(1); // Start, while the carver runs
    });
    QSignalSpy finished(&app->recoveryJob(), &DeletedRecoveryJob::recoveryFinished);
    clickSegment(1);
    EXPECT_TRUE(c().dontClick()) << "a whole read goes straight to the recovery under the lock";
    ASSERT_TRUE(pumpMainQueueUntil([&] { return finished.count() == 1 && !c().dontClick(); }));
    QObject::disconnect(bar);
    pumpMainQueue();
    ASSERT_TRUE(pressed) << "the recovery showed no bar with its Stop button";

    EXPECT_EQ(finished.count(), 1) << "the ignored Start ran a recovery of its own";
    EXPECT_LT(deletedTexts().size(), deleted) << "the carving went on after Stop";
    EXPECT_TRUE(sms()->DataLoadedDeletedMessage()) << "a stopped recovery keeps what it found";
    EXPECT_TRUE(sms()->DataLoadedNormalMessage()) << "the store was cleared under the carver";
    EXPECT_TRUE(loader()->startStopReadDeletedMessage()->isEnabled());

    // A later switch shows what was found and does not resume the carving.
    const int posted = rowsPosted;
    const qsizetype found = deletedTexts().size();
    clickSegment(0);
    ASSERT_TRUE(waitUntilFree());
    clickSegment(1);
    ASSERT_TRUE(pumpMainQueueUntil([&] { return finished.count() == 2 && !c().dontClick(); }));
    EXPECT_EQ(rowsPosted, posted);
    EXPECT_EQ(deletedTexts().size(), found);
}

// The window holds the WhatsApp stores: with WhatsApp the current source, the recovery
// carves the chat database of the item's working folder into the WhatsApp store, files the
// carved messages into their conversations and leaves the other stores alone; opening the
// item again clears it.
TEST_F(DeletedRecovery, WhatsAppSourceCarvesItsChatDatabaseIntoTheWindowsWhatsAppStore)
{
    const QString backup = addBackup("chats", {});
    start();
    readBackup(backup);
    auto* whatsApp = dynamic_cast<WhatsappMessageManager*>(c().store(MessageSourceiOSWhatsApp));
    auto* business = dynamic_cast<WhatsappMessageManager*>(c().store(MessageSourceiOSWABusiness));
    ASSERT_TRUE(whatsApp && business);
    EXPECT_EQ(whatsApp->MessageSource(), quint64(MessageSourceiOSWhatsApp));
    EXPECT_EQ(business->MessageSource(), quint64(MessageSourceiOSWABusiness));

    // The item's WhatsApp working copy, some of whose messages were deleted.
    const QString folder = c().deviceTypeDataDir(HistoryIndexCellBackup, false) + "whatsapp/";
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString anna = "4915550001@s.whatsapp.net", owner = "4915559999@s.whatsapp.net";
    QStringList gone, deletedWords;
    qint64 media = 0;
    {
        kit::ChatStorageDb chats(folder + "ChatStorage.sqlite");
        const qint64 session = chats.addSession({.jid = anna, .name = "Anna"});
        media = chats.addMedia({.localPath = "Media/4915550001@s.whatsapp.net/a/photo.jpg"});
        chats.addMessage({.session = session, .text = "a photo", .time = 1599999000, .type = 1, .media = media,
                          .fromJid = anna, .toJid = owner});
        // Few enough to stay on one page: no rebalancing of pages overwrites the deleted rows.
        for (int i = 0; i < 12; ++i) {
            const QString text = QString("chat line %1 with a few words to give the row some body").arg(i);
            const qint64 row = chats.addMessage({.session = session, .text = text, .time = 1600000000 + i * 60,
                                                 .fromMe = i % 2 == 0, .fromJid = anna, .toJid = owner});
            if (i % 3 == 1) {
                gone << QString::number(row);
                deletedWords << text;
            }
        }
        chats.db().commit();
        chats.db().exec("DELETE FROM ZWAMESSAGE WHERE Z_PK IN (" + gone.join(',') + ")");
        chats.close();
    }
    // What the WhatsApp reading job leaves: the live messages read.
    whatsApp->setFMessageDBPath(folder + "ChatStorage.sqlite");
    ASSERT_TRUE(whatsApp->readSMSDBiOS(1, 100, ProgressNotifyNone, true));
    whatsApp->setDataLoadedNormalMessage(true);

    // The attachment loaders find the media items in the window's WhatsApp store; this
    // plain backup does not hold the file.
    QString path, dest;
    EXPECT_FALSE(attachmentLoaders().loadAttachmentiOSWhatsApp(MessageSourceiOSWhatsApp, QString::number(media), true,
                                                               &path, &dest));
    EXPECT_EQ(dest, folder + "Message/Media/4915550001@s.whatsapp.net/a/photo.jpg");
    EXPECT_TRUE(path.isEmpty()) << path.toStdString();

    c().setShownSource(MessageSourceiOSWhatsApp);
    // The search panel searches the WhatsApp store's chats and conversations.
    app->searchJobs().alert = [](const QString&) {};
    app->searchJobs().searchClick();
    SearchListView* panel = right()->mySearchListView();
    EXPECT_EQ(panel->searchTitle()->text(), "Search in WhatsApp");
    struct Query {
        QString text;
        int target; // 1 message text, 2 conversations
        int hits;
    };
    for (const Query& q : {Query{"line 3 with", 1, 1}, Query{"line 4 with", 1, 0}, Query{"anna", 2, 1}}) {
        QSignalSpy searched(&app->searchJobs(), &SearchJobs::searchFinished);
        panel->searchEdit()->setText(q.text);
        panel->searchIn()->selectTag(q.target);
        panel->searchType()->selectTag(2);
        panel->searchStart()->click();
        ASSERT_TRUE(pumpMainQueueUntil([&] { return searched.count() == 1; }));
        EXPECT_EQ(searched.at(0).at(1).toInt(), q.hits) << q.text.toStdString();
        app->searchJobs().SearchBackClick();
    }
    app->searchJobs().SearchListCloseClick();

    QSignalSpy finished(&app->recoveryJob(), &DeletedRecoveryJob::recoveryFinished);
    clickSegment(1);
    EXPECT_TRUE(c().dontClick());
    // The list is off screen before the carver starts filling the store.
    EXPECT_EQ(c().view()->currentRightViewType(), RightViewLoader);
    ASSERT_TRUE(pumpMainQueueUntil([&] { return finished.count() == 1 && !c().dontClick(); }));

    EXPECT_TRUE(whatsApp->DataLoadedDeletedMessage());
    QStringList found;
    for (const TMessageRecordPtr& m : whatsApp->GetMessageRecordList(MessageDBTypeDeleted))
        found << m->MSG();
    found.sort();
    deletedWords.sort();
    EXPECT_EQ(found, deletedWords);
    int filed = 0;
    for (const TMessageIndexRecordPtr& conversation : whatsApp->GetMessageIndexList(MessageDBTypeDeleted)) {
        const auto& messages = whatsApp->GetMessageRecordList(MessageDBTypeDeleted);
        for (TMessageRecordPtr m = messages.value(conversation->FirstMessageRecordKey()); m && filed <= 12;
             m = messages.value(m->NextMessageRecordKey()))
            ++filed;
    }
    EXPECT_EQ(filed, deletedWords.size()) << "the carved messages are filed into their conversation";

    // The deleted list's conversation shows the carved messages in bubbles with their texts.
    ASSERT_EQ(view()->currentRightViewType(), RightViewIndex);
    QSignalSpy shown(&app->displayJob(), &ConversationDisplayJob::conversationShown);
    SSMessageIndexView* list = app->conversationList().list();
    ASSERT_GE(list->numberOfRows(), 1);
    QTest::mouseClick(list, Qt::LeftButton, {}, list->cellFrameAtRow(0).center().toPoint());
    ASSERT_TRUE(pumpMainQueueUntil([&] { return shown.count() == 1 && !c().dontClick(); }));
    QStringList bubbleTexts, kinds;
    for (qsizetype row = 0; row < app->conversationView().numberOfRows(); ++row) {
        const MessageCellPtr cell = app->conversationView().cellAt(row);
        kinds << cell->rowKind();
        if (cell->rowKind() != "whatsapp-text")
            continue;
        bubbleTexts << cell->stringValue();
        EXPECT_GE(cell->getHeight(), 30) << cell->stringValue().toStdString();
    }
    bubbleTexts.sort();
    EXPECT_EQ(bubbleTexts.join(" | ").toStdString(), deletedWords.join(" | ").toStdString()) << kinds.join(", ").toStdString();
    EXPECT_FALSE(sms()->DataLoadedDeletedMessage());
    EXPECT_FALSE(business->DataLoadedDeletedMessage());
    EXPECT_TRUE(business->GetMessageRecordList(MessageDBTypeDeleted).isEmpty());

    readBackup(backup);
    EXPECT_EQ(c().state().shownSource, int(MessageSourceiOSSMS));
    EXPECT_FALSE(whatsApp->DataLoadedDeletedMessage());
    EXPECT_FALSE(whatsApp->DataLoadedNormalMessage());
    EXPECT_TRUE(whatsApp->GetMessageRecordList(MessageDBTypeDeleted).isEmpty());
}

TEST(DeletedRecoveryDatabase, TheFileCarvedBySourceAndHistoryType)
{
    QTemporaryDir dir;
    const QString data = dir.path() + "/";
    const QString type = data + "backup/";
    ASSERT_TRUE(QDir().mkpath(type + "whatsapp/Documents"));
    ASSERT_TRUE(QDir().mkpath(type + "wabusiness/Documents"));
    for (const QString& f : {type + "whatsapp/Documents/ChatStorage.sqlite", type + "wabusiness/ChatStorage.sqlite",
                             type + "wabusiness/Documents/ChatStorage.sqlite"}) {
        QFile file(f);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    struct Case {
        int source, historyType;
        QString file;
    };
    const Case cases[] = {
        {MessageSourceiOSSMS, HistoryIndexCelliDevice, data + "sms.db"},
        {MessageSourceiOSSMS, HistoryIndexCellBackup, data + "su.bws"},
        {MessageSourceiOSSMS, HistoryIndexCellArchive, data + "sh.bws"},
        {MessageSourceiOSSMS, HistoryIndexCellFacebook, ""},
        // Only the Documents copy exists: that one is carved.
        {MessageSourceiOSWhatsApp, HistoryIndexCellBackup, type + "whatsapp/Documents/ChatStorage.sqlite"},
        // Both exist: the one beside the folder first.
        {MessageSourceiOSWABusiness, HistoryIndexCellBackup, type + "wabusiness/ChatStorage.sqlite"},
        {MessageSourceMessenger, HistoryIndexCellFacebook, ""},
    };
    for (const Case& k : cases)
        EXPECT_EQ(DeletedRecoveryJob::carvedDatabase(data, type, k.source, k.historyType), k.file)
            << k.source << " " << k.historyType;
    EXPECT_EQ(DeletedRecoveryJob::carvedDatabase(data, data + "device/", MessageSourceiOSWhatsApp,
                                                 HistoryIndexCelliDevice),
              "")
        << "no WhatsApp database: nothing is carved";
}
