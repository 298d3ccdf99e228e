// What the window does around a read, on the application's own objects: a click in the
// conversation list with the search panel open, the list of a newly read source, an iPhone
// archive read as a backup is (its phone settings, its read mode), and files handed over to
// be opened that cannot be.
#include "app_test_support.h"

#include "app/application.h"
#include "app/archive_opening.h"
#include "kit/fake_app_services.h"
#include "kit/full_disk.h"
#include "kit/main_queue.h"
#include "kit/phone_settings.h"
#include "kit/sms_db.h"
#include "kit/window_steps.h"
#include "kit/zip_builder.h"
#include "model/common_controller.h"
#include "platform/plist.h"
#include "readers/chat/messenger_message_manager.h"
#include "readers/sms/sms_message_manager.h"
#include "ui/shell/loader_view.h"

#include <QDirIterator>
#include <QFile>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>

#include <sys/stat.h>

using namespace velmor;

namespace {

commonController& settings() { return commonController::sharedInstance(); }

struct WindowReads : ::testing::Test {
    kit::ScopedDataHome home;
    std::unique_ptr<Application> app;
    QStringList alerts;

    void start(const QStringList& archives = {})
    {
        settings().setVar("CONST_inSearchMode", false);
        settings().setVar("CONST_DEFAULTTHREADUNDER", QVariant());
        app = std::make_unique<Application>();
        app->readingJobs().alert = [this](const QString& m, const QString& d) { alerts << m + ": " + d; };
        app->controller().alert = [this](const QString& m, const QString& d) { alerts << m + "\n" + d; };
        app->start(archives);
    }
    MainWindowController& c() { return app->controller(); }
    MainWindowView* view() { return c().view(); }
    QScrollBar* listScroll() { return view()->myRightView()->smsIndexScrollView()->verticalScrollBar(); }
    bool waitForLock() { return pumpMainQueueUntil([this] { return !c().dontClick(); }, std::chrono::seconds(60)); }
    void readBackup(const QString& folder)
    {
        kit::clickHistoryRow(c(), "2-" + folder);
        ASSERT_TRUE(waitForLock());
        pumpMainQueue();
    }
    void clickConversation(int row)
    {
        SSMessageIndexView* list = app->conversationList().list();
        QSignalSpy shown(&app->displayJob(), &ConversationDisplayJob::conversationShown);
        QTest::mouseClick(list, Qt::LeftButton, {}, list->cellFrameAtRow(row).center().toPoint());
        ASSERT_TRUE(pumpMainQueueUntil([&] { return shown.count() == 1 && !c().dontClick(); }));
    }
};

} // namespace

TEST_F(WindowReads, AConversationClickedWithTheSearchPanelOpenKeepsThePanel)
{
    const QString backup = kit::addSamplePhoneBackup("plain");
    start();
    readBackup(backup);
    struct Case {
        bool searchOpen;
        bool panelAfter;
    };
    for (const Case& k : {Case{true, true}, Case{false, false}}) {
        view()->showIndexView();
        if (k.searchOpen)
            view()->showSearchListView();
        else
            view()->hideSearchListView();
        clickConversation(1);
        EXPECT_EQ(view()->currentRightViewType(), RightViewBubble);
        EXPECT_EQ(MainWindowView::isShown(view()->myRightView()->mySearchListView()), k.panelAfter)
            << "search open: " << k.searchOpen;
        EXPECT_EQ(settings().getVar("CONST_inSearchMode", false).toBool(), k.panelAfter);
    }
}

TEST_F(WindowReads, ANewlyReadSourceOpensItsListAtTheTopWhileBackKeepsTheOffset)
{
    const QString first = kit::addSamplePhoneBackup("first");
    const QString second = kit::addSamplePhoneBackup("second");
    start();
    // A short window: the five conversations overflow the list.
    app->window().setMinimumSize(0, 0);
    app->window().resize(1000, 300);
    pumpMainQueue();
    readBackup(first);
    ASSERT_GT(listScroll()->maximum(), 0) << "the list must scroll for this case";
    listScroll()->setValue(listScroll()->maximum());
    const int bottom = listScroll()->value();

    // Into a conversation and back: the list is where it was left (its end, as far as the
    // list's area now reaches).
    clickConversation(4);
    QTest::mouseClick(view()->bubbleMessagesButton(), Qt::LeftButton, {},
                      view()->bubbleMessagesButton()->rect().center());
    EXPECT_GT(listScroll()->value(), 0);
    EXPECT_EQ(listScroll()->value(), std::min(bottom, listScroll()->maximum()));

    // Another source read afresh starts at its first conversation.
    readBackup(second);
    EXPECT_EQ(view()->currentRightViewType(), RightViewIndex);
    EXPECT_EQ(listScroll()->value(), 0);
}

namespace {

QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A VMSB archive of an iPhone source: its databases, its description (the phone's version
// when given) and, when asked, the phone's name order "family name first".
QString writeIPhoneArchive(const QTemporaryDir& dir, const QString& name, const QString& version, bool familyFirst)
{
    const QString work = dir.filePath(name + "-parts/");
    QDir().mkpath(work);
    {
        kit::SmsDb db(work + "sms.db");
        const qint64 anna = db.addHandle("+15550102000");
        const qint64 chat = db.addChat({.identifier = "+15550102000", .handles = {anna}});
        db.addMessage({.text = "Hallo", .handle = anna, .chat = chat, .time = 1650000000});
        db.close();
    }
    QVariantMap info{{"velmorproduct", "16"}, {"messagesource", "0"}};
    if (!version.isEmpty())
        info.insert("ProductVersion", version);
    plist::writeFile(work + "device.vmsb.info", info, plist::Format::Xml);
    QList<kit::ZipEntry> entries{{"sh.bws", fileBytes(work + "sms.db")},
                                 {"attachment/device.vmsb.info", fileBytes(work + "device.vmsb.info")}};
    if (familyFirst) {
        kit::writeGlobalPreferences(work, {{"NSPersonNameDefaultDisplayNameOrder", 2}});
        entries << kit::ZipEntry{"attachment/.GlobalPreferences.plist", fileBytes(work + ".GlobalPreferences.plist")};
    }
    const QString path = dir.filePath(name + ".vmsb");
    EXPECT_TRUE(kit::writeZip(path, entries));
    return path;
}

} // namespace

TEST(ArchiveOpening, AnIPhoneArchiveIsReadAsABackupIs)
{
    struct Case {
        QString version;
        bool readDeleted;
        bool familyFirst;
        unsigned mode;
    };
    const Case cases[] = {
        {"10.3", false, true, 0}, {"11.0", false, false, 1}, {"16.4", true, true, 0}, {"", false, false, 0},
    };
    kit::FakeAppServices services;
    QTemporaryDir dir;
    for (const Case& k : cases) {
        const std::string label = "version '" + k.version.toStdString() + "' deleted " + std::to_string(k.readDeleted);
        // The phone read before put its own name order in the settings.
        settings().setVar("DisplayNameOrderReverseIniDeviceSettings", !k.familyFirst);
        const QString archive = writeIPhoneArchive(dir, QString("a%1").arg(&k - cases), k.version, k.familyFirst);
        const QString data = dir.filePath("data/");
        SMSMessageManager sms;
        MessengerMessageManager messenger;
        const OpenedArchive opened = openVmsbArchive(archive, data, sms, messenger, k.readDeleted);
        ASSERT_TRUE(opened.ok) << label << opened.error.toStdString();
        EXPECT_EQ(sms.MessageReadModeVersion(), k.mode) << label;
        EXPECT_EQ(settings().getVar("DisplayNameOrderReverseIniDeviceSettings", false).toBool(), k.familyFirst)
            << label;
        EXPECT_EQ(sms.GetMessageIndexListSort(MessageDBTypeNormal)->size(), 1) << label;
    }
    settings().setVar("DisplayNameOrderReverseIniDeviceSettings", QVariant());
}

// Every file below folder, hidden ones included, relative to it.
QStringList filesBelow(const QString& folder)
{
    QStringList found;
    for (QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
         it.hasNext();)
        found << QDir(folder).relativeFilePath(it.next());
    found.sort();
    return found;
}

// An archive the data folder cannot take (its disk has no room; a file-size limit below
// its message database) is no archive without messages: the SMS store's report names the
// archive, the file the data folder refused, why and what to do, and nothing of it is
// left in the data folder. It read as an archive of no messages, told only in the log.
TEST(ArchiveOpening, AnArchiveTheDataFolderCannotTakeIsToldAndLeavesNothing)
{
    kit::FakeAppServices services;
    QTemporaryDir dir;
    const QString archive = writeIPhoneArchive(dir, "phone", "16.4", true);
    const struct {
        const char* what;
        qint64 spaceLimit;
        rlim_t fileSize;
        QString told;
    } cases[] = {
        {"no room", 0, RLIM_INFINITY,
         "Could not read phone.vmsb: no space left in the data folder for sh.bws. Free some space on the disk of the "
         "application's data folder, and try again. The history shown may be incomplete."},
        {"file-size limit", -1, 4096,
         "Could not read phone.vmsb: sh.bws is larger than the system lets this program write into the data folder. "
         "Ask for a higher file-size limit, and try again. The history shown may be incomplete."},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        const QString data = dir.filePath(QString("data-%1/").arg(&k - cases));
        QDir().mkpath(data + "attachment");
        SMSMessageManager sms;
        MessengerMessageManager messenger;
        OpenedArchive opened;
        {
            std::optional<kit::FileSizeLimit> limit;
            if (k.fileSize != RLIM_INFINITY)
                limit.emplace(k.fileSize);
            opened = openVmsbArchive(archive, data, sms, messenger, true, k.spaceLimit);
        }
        EXPECT_FALSE(opened.ok);
        EXPECT_FALSE(opened.unpacked);
        EXPECT_EQ(sms.readReport().userText().toStdString(), k.told.toStdString());
        EXPECT_TRUE(sms.GetMessageIndexList(MessageDBTypeNormal).isEmpty());
        EXPECT_EQ(filesBelow(data).join(' ').toStdString(), "");
    }
}

// The same archive opened by File > Open, from the command line and by its history row:
// it is listed and selected, the notice says it could not be opened (not "No Message"),
// and the alert says why, as a backup's read does; once the limit is gone its row reads it.
TEST_F(WindowReads, AnArchiveTheDataFolderCannotTakeIsToldWhicheverWayItIsOpened)
{
    QTemporaryDir parts;
    const QString archive = home.path() + "/phone.vmsb";
    ASSERT_TRUE(QFile::copy(writeIPhoneArchive(parts, "phone", "16.4", false), archive));
    const QString told = "The messages could not be read completely: Could not read phone.vmsb: sh.bws is larger "
                         "than the system lets this program write into the data folder. Ask for a higher file-size "
                         "limit, and try again. The history shown may be incomplete.";
    const QString key = "3-" + archive;
    const auto refused = [&](const char* how, const std::function<void()>& open) {
        SCOPED_TRACE(how);
        alerts.clear();
        {
            const kit::FileSizeLimit limit(4096);
            open();
            ASSERT_TRUE(waitForLock());
            pumpMainQueue();
        }
        EXPECT_EQ(alerts, QStringList{told});
        EXPECT_EQ(view()->myLoaderView()->mainLoaderText()->text(), archiveNotOpenedText());
        EXPECT_EQ(c().archiveHistory().history().keys(), QStringList{archive});
        EXPECT_EQ(c().historyIndexController().getCellSelected(), c().historyIndexController().getCellByKey(key));
        const QString data = c().dataStorePath();
        EXPECT_FALSE(QFileInfo::exists(data + "sh.bws"));
        EXPECT_EQ(filesBelow(data + "attachment").join(' ').toStdString(), "");
    };
    refused("the command line", [&] { start({archive}); });
    refused("File > Open", [&] {
        c().chooseArchives = [&] { return QStringList{archive}; };
        c().openDocument();
    });
    refused("its history row", [&] { kit::clickHistoryRow(c(), key); });
    alerts.clear();
    kit::clickHistoryRow(c(), key);
    ASSERT_TRUE(waitForLock());
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join('\n').toStdString();
    EXPECT_EQ(kit::listedNames(*app).size(), 1);
}

TEST_F(WindowReads, AFileThatCannotBeOpenedIsNamedWithItsCauseAndNotAddedToTheHistory)
{
    const QString missing = home.path() + "/gone.vmsb";
    const QString unreadable = home.path() + "/locked.vmsb";
    {
        QFile f(unreadable);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("PK\x03\x04");
    }
    chmod(QFile::encodeName(unreadable).constData(), 0);
    const bool runsAsRoot = QFile(unreadable).open(QIODevice::ReadOnly);
    const QString folder = home.path() + "/some folder";
    QDir().mkpath(folder);
    // A Facebook download, as a ZIP file and unpacked.
    const QString download = home.path() + "/facebook-anna.zip";
    ASSERT_TRUE(kit::writeZip(download, {{"your_facebook_activity/messages/inbox/anna_1/message_1.json", "{}"}}));
    const QString unpacked = home.path() + "/facebook-anna";
    QDir().mkpath(unpacked + "/your_facebook_activity/messages/inbox");

    struct Case {
        QString path;
        QString cause;
    };
    QList<Case> cases{{missing, "It does not exist."},
                      {folder, "It is a folder, not a VMSB archive."},
                      {download, "It is a Facebook download"},
                      {unpacked, "It is a Facebook download"}};
    if (!runsAsRoot)
        cases << Case{unreadable, "It cannot be read: "};

    // From the command line.
    QStringList paths;
    for (const Case& k : cases)
        paths << k.path;
    start(paths);
    ASSERT_EQ(alerts.size(), cases.size());
    for (int i = 0; i < cases.size(); ++i) {
        EXPECT_TRUE(alerts[i].startsWith('"' + QFileInfo(cases[i].path).fileName() + "\" could not be opened"))
            << alerts[i].toStdString();
        EXPECT_TRUE(alerts[i].contains(cases[i].cause)) << alerts[i].toStdString();
        EXPECT_TRUE(alerts[i].contains(cases[i].path)) << alerts[i].toStdString();
    }
    EXPECT_TRUE(alerts[2].contains("\"Read Messenger Messages\"")) << "the alert says where downloads are imported";
    EXPECT_TRUE(c().archiveHistory().history().isEmpty());
    EXPECT_FALSE(c().dontClick()) << "nothing was read";

    // Through File > Open: a good archive beside a missing one is added and read alone.
    alerts.clear();
    const QString good = home.path() + "/good.vmsb";
    QTemporaryDir parts;
    QFile::copy(writeIPhoneArchive(parts, "good", "16.4", false), good);
    app->controller().chooseArchives = [&] { return QStringList{good, missing}; };
    c().openDocument();
    ASSERT_TRUE(waitForLock());
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_TRUE(alerts[0].contains("gone.vmsb"));
    EXPECT_EQ(c().archiveHistory().history().keys(), QStringList{good});
    EXPECT_EQ(kit::listedNames(*app).size(), 1) << "the good archive was read";
    chmod(QFile::encodeName(unreadable).constData(), 0600);
}
