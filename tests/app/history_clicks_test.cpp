/*
 * Clicks rows of the history list and checks which reading job starts, which view the right side
 * shows and who holds the interface lock. The fixture's jobs object records each start as a text
 * and a job context; a recorded job does not finish by itself, so a test releases the hold in that
 * context before it goes on to the next click. Rows are named by keys, a digit followed by a path
 * or a name, such as 2-/b/plain/ for a backup. Selecting a row sets the window's state, and a job
 * keeps the type and folder it was started with.
 */
#include "app_test_support.h"

#include "platform/dispatch.h"
#include "kit/main_queue.h"
#include "ui/shell/shown_state.h"

#include <QFile>
#include <QFileInfo>

#include <QTest>

#include <gtest/gtest.h>

#include <thread>

using namespace velmor;

namespace {

// Gives each test one plain backup, one locked backup and one archive. They are registered before
// initAfterLaunching, so their rows can be looked up by key as soon as the constructor returns.
struct ClicksTest : ::testing::Test {
    ClicksTest()
    {
        f.addBackup("/b/plain/", "Plain", QDateTime::currentDateTime(), BackupNotEncrypted);
        f.addBackup("/b/locked/", "Locked", QDateTime::currentDateTime(), BackupEncryptedLocked);
        archive = f.archiveFile("a.vmsb");
        f.controller->archiveHistory().addToHistory(archive, "a.vmsb", QDateTime::currentDateTime());
        f.controller->initAfterLaunching();
    }
    // Goes straight to the controller's click handler, past the table and its mouse handling.
    // Tests whose result depends on the selected row therefore call selectRow first.
    void click(const QString& key) { f.controller->historyIndexClickByCell(f.history().getCellByKey(key)); }
    kit::ControllerFixture f;
    QString archive;
};

} // namespace

TEST_F(ClicksTest, EachRowTypeStartsItsJob)
{
    struct Case {
        QString key;
        QString call;      // empty: no job
        int historyType;   // of the job's context
        QString folder;    // relative to the data folder
        qint64 view;       // the right-hand view after the click (-2: unchanged)
    };
    const QString data = f.controller->dataStorePath();
    const Case cases[] = {
        {"0-itunesparent", "", 0, "", -2},
        {"2-/b/plain/", "backup /b/plain/", HistoryIndexCellBackup, "backup/", -2},
        {"3-" + archive, "archive " + archive, HistoryIndexCellArchive, "attachment/", -2},
        {"5-facebook", "", 0, "", RightViewFacebookGuide},
        {"1-idevice", "", 0, "", RightViewTrustGuide}, // no iPhone attached
    };
    for (const Case& c : cases) {
        // Both records are emptied so that entry 0 below belongs to this case and not to an
        // earlier one.
        f.jobs.calls.clear();
        f.jobs.jobs.clear();
        f.history().selectRow(f.rowOf(c.key));
        // Read after selectRow, so that a -2 case compares the view just before the click with the
        // view just after it.
        const qint64 before = f.view()->currentRightViewType();
        click(c.key);
        if (c.call.isEmpty()) {
            EXPECT_TRUE(f.jobs.calls.isEmpty()) << c.key.toStdString();
        } else {
            // ASSERT and not EXPECT, because the next lines read jobs[0].
            ASSERT_EQ(f.jobs.calls, QStringList{c.call}) << c.key.toStdString();
            EXPECT_EQ(f.jobs.jobs[0].historyType, c.historyType);
            EXPECT_EQ(f.jobs.jobs[0].typeFolder, data + c.folder);
            EXPECT_TRUE(f.controller->dontClick()) << "the job holds the lock";
            // Gives back the lock in place of the job's finish; otherwise the next case would
            // click while locked.
            f.controller->releaseLock(f.jobs.jobs[0].hold);
        }
        EXPECT_EQ(f.view()->currentRightViewType(), c.view == -2 ? before : c.view) << c.key.toStdString();
    }

    // An imported Facebook download is read, with both sources set to Messenger.
    f.jobs.imported = true;
    click("5-facebook");
    EXPECT_EQ(f.jobs.calls.last(), "messenger");
    EXPECT_EQ(f.controller->state().shownSource, MessageSourceMessenger);
    EXPECT_EQ(f.controller->state().savedSource, MessageSourceMessenger);
}

// The selected row's part of the window's state follows the selection, and the views'
// copy (read by workers and cells) is the controller's.
TEST_F(ClicksTest, TheWindowStateFollowsTheSelectedRow)
{
    f.backups["/b/plain/"]->values.insert("ProductVersion", "16.4.1");
    // The version comes from a different place per row: the plain backup shows the 16.4.1 of its
    // own values, the archive the 12.5 set here. The locked backup has no version and must show an
    // empty one, not the 12.5. The messagesource entry likewise counts for the archive row only.
    f.controller->setCurrentDeviceInfo({{"ProductVersion", "12.5"}, {"messagesource", "3"}});
    struct Case {
        QString key; // empty: no row selected
        HistoryIndexCellType type;
        QString folder; // relative to the data folder
        QString path;
        QString version;
        bool messenger;
    };
    const QString data = f.controller->dataStorePath();
    // With no row selected the folder is the bare data folder, since nothing is appended to it.
    // The Facebook row counts as Messenger without any device info, and has neither path nor
    // version.
    const Case cases[] = {
        {"2-/b/plain/", HistoryIndexCellBackup, "backup/", "/b/plain/", "16.4.1", false},
        {"2-/b/locked/", HistoryIndexCellBackup, "backup/", "/b/locked/", "", false},
        {"3-" + archive, HistoryIndexCellArchive, "attachment/", archive, "12.5", true},
        {"5-facebook", HistoryIndexCellFacebook, "facebook/", "", "", true},
        {"", HistoryIndexCellNone, "", "", "", false},
    };
    for (const Case& c : cases) {
        // Row -1 clears the selection.
        f.history().selectRow(c.key.isEmpty() ? -1 : f.rowOf(c.key));
        const WindowState& state = f.controller->state();
        EXPECT_EQ(state.historyType, c.type) << c.key.toStdString();
        EXPECT_EQ(state.typeFolder, data + c.folder) << c.key.toStdString();
        EXPECT_EQ(state.historyPath, c.path) << c.key.toStdString();
        EXPECT_EQ(state.productVersion, c.version) << c.key.toStdString();
        EXPECT_EQ(selectedItemHoldsMessenger(state), c.messenger) << c.key.toStdString();
        EXPECT_EQ(state.dataFolder, data);
        EXPECT_EQ(shownWindowState(), state) << c.key.toStdString();
    }

    // An archive opened while its row is selected brings its own description along.
    f.history().selectRow(f.rowOf("3-" + archive));
    // The new description replaces the old one as a whole: it has no messagesource, so the archive
    // row, Messenger in the loop above, no longer counts as Messenger. The state changes without a
    // new selection.
    f.controller->setCurrentDeviceInfo({{"ProductVersion", "9.3"}});
    EXPECT_EQ(f.controller->state().productVersion, "9.3");
    EXPECT_FALSE(selectedItemHoldsMessenger(f.controller->state()));
}

TEST_F(ClicksTest, LockedEncryptedBackupOpensThePasswordPromptAndTakesNoLock)
{
    // Shown first, so that the isHidden check below proves that the click hid it.
    f.view()->reloadiDeviceButton()->show();
    click("2-/b/locked/");
    EXPECT_TRUE(f.jobs.calls.isEmpty());
    EXPECT_EQ(f.view()->currentRightViewType(), RightViewBackupPassword);
    EXPECT_FALSE(f.controller->dontClick());
    EXPECT_TRUE(f.view()->reloadiDeviceButton()->isHidden());

    // The connected iPhone whose backup is locked ends at the prompt too.
    f.controller->setIDeviceAttached(true);
    // The iPhone's row carries a backup path here, so its click leads to that backup and its
    // locked state.
    f.history().updateHistoryIndexiDevice("Anna", "/b/locked/", false);
    // Leaves the prompt from the first click, so that the next check can pass only if the second
    // click opens it again.
    f.view()->showIndexView();
    click("1-idevice");
    EXPECT_EQ(f.view()->currentRightViewType(), RightViewBackupPassword);
    EXPECT_TRUE(f.jobs.calls.isEmpty());
    // With filerelay in place of a path, the same row starts a job of its own instead of asking
    // for a password.
    f.history().updateHistoryIndexiDevice("Anna", "filerelay", false);
    click("1-idevice");
    EXPECT_EQ(f.jobs.calls, QStringList{"filerelay"});
}

TEST_F(ClicksTest, NothingHappensWhileLockedOrInDeleteMode)
{
    const InterfaceLock::Hold hold = f.controller->takeLock();
    const int selected = f.controller->historyIndexView()->selectedRow();
    // A real click on a row of the table: no selection change, no job.
    HistoryIndexView* table = f.controller->historyIndexView();
    // The table needs a size before a row's rectangle can be hit by a mouse event.
    table->resize(280, 600);
    // The rectangle is in table coordinates and fromTable turns its centre into viewport
    // coordinates. It is used again at the end, so the rows must keep their places until then.
    const QRect r = table->rectOfRow(int(f.rowOf("2-/b/plain/")));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->fromTable(r.center()));
    EXPECT_EQ(table->selectedRow(), selected);
    EXPECT_TRUE(f.jobs.calls.isEmpty());
    f.controller->releaseLock(hold);

    // Toggles delete mode, and the second call below leaves it again. The lock has to be released
    // before this, since the toggle is ignored while locked.
    f.controller->historyIndexEditDoneClick();
    // This click bypasses the table, so it is the controller itself that must refuse in delete
    // mode.
    click("2-/b/plain/");
    EXPECT_TRUE(f.jobs.calls.isEmpty());
    f.controller->historyIndexEditDoneClick();

    // Unlocked, the same click selects and reads.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->fromTable(r.center()));
    EXPECT_EQ(table->selectedRow(), f.rowOf("2-/b/plain/"));
    EXPECT_EQ(f.jobs.calls, QStringList{"backup /b/plain/"});
}

TEST_F(ClicksTest, ALateFinishNeverUnlocksANewerJob)
{
    // Each takeLock gives a new hold, and only the newest one counts. Releasing first changes
    // nothing because second was taken after it, and setDontClick(false) cannot end a hold either;
    // only releasing second unlocks.
    const InterfaceLock::Hold first = f.controller->takeLock();
    const InterfaceLock::Hold second = f.controller->takeLock();
    f.controller->releaseLock(first); // the first job's finish arrives late
    EXPECT_TRUE(f.controller->dontClick());
    EXPECT_FALSE(f.view()->myRightView()->buttonSearch()->isEnabled());
    f.controller->setDontClick(false); // code without a hold of its own
    EXPECT_TRUE(f.controller->dontClick());
    f.controller->releaseLock(second);
    EXPECT_FALSE(f.controller->dontClick());
    EXPECT_TRUE(f.view()->myRightView()->buttonSearch()->isEnabled());

    // The plain switch still works for code that holds no job hold, from any thread.
    std::thread worker([&] { f.controller->setDontClick(true); });
    // Pumps the main queue while waiting, so that a change handed over from the worker thread can
    // take effect here.
    while (!f.controller->dontClick())
        pumpMainQueue();
    worker.join();
    f.controller->setDontClick(false);
    EXPECT_FALSE(f.controller->dontClick());
}

TEST_F(ClicksTest, ArchivesHandedOverWhileLockedAreReadWhenTheLockIsReleased)
{
    const QString b = f.archiveFile("b.vmsb");
    const QString c = f.archiveFile("c.vmsb");
    const InterfaceLock::Hold hold = f.controller->takeLock();
    // Under the lock both archives are listed at once, but no read starts. Of the reads put off,
    // only that of the last archive, c, is made up for after the release.
    f.controller->openArchives({b, c});
    EXPECT_TRUE(f.controller->archiveHistory().history().contains(b));
    EXPECT_GE(f.rowOf("3-" + c), 0);
    EXPECT_TRUE(f.jobs.calls.isEmpty());
    f.controller->releaseLock(hold);
    // Lets the work queued by the release run before the calls are checked.
    pumpMainQueue();
    EXPECT_EQ(f.jobs.calls, QStringList{"archive " + c}) << "only the last one is read";
    EXPECT_EQ(f.history().selectedKey(), "3-" + c);

    // An archive that is already listed gets no second entry; it is selected and read.
    f.controller->releaseLock(f.jobs.jobs.last().hold);
    // Counted after b and c were added and with the lock free again, so an unchanged size means
    // that archive was found in the list and not added twice.
    const int entries = int(f.controller->archiveHistory().history().size());
    // These are the files openDocument gets as the user's choice.
    f.chosen = {archive};
    f.controller->openDocument();
    EXPECT_EQ(f.controller->archiveHistory().history().size(), entries);
    EXPECT_EQ(f.jobs.calls.last(), "archive " + archive);
}

TEST_F(ClicksTest, CleanupEmptiesOnlyTheFolderTheJobCaptured)
{
    const QString data = f.controller->dataStorePath();
    auto touch = [](const QString& path) {
        // QFile creates no folders, so the parents of a nested path such as backup/sub/x.jpg are
        // made first.
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        file.open(QIODevice::WriteOnly);
    };
    touch(data + "su.bws");
    touch(data + "su.bws-wal");
    touch(data + "sms.db");
    touch(data + "backup/sub/x.jpg");
    touch(data + "attachment/keep.jpg");
    touch(data + "history.bwsh");

    // The job of a backup row, captured before the selection moved to another row.
    f.history().selectRow(f.rowOf("2-/b/plain/"));
    click("2-/b/plain/");
    ASSERT_EQ(f.jobs.jobs.size(), 1);
    // A copy, taken while the backup row is selected. It keeps the backup folder as its typeFolder
    // when the selection moves to the archive on the next line.
    const JobContext job = f.jobs.jobs[0];
    f.history().selectRow(f.rowOf("3-" + archive));
    f.controller->CleanupBeforeReadiOSSMSDB(job);
    EXPECT_FALSE(QFileInfo::exists(data + "su.bws"));
    EXPECT_FALSE(QFileInfo::exists(data + "su.bws-wal"));
    EXPECT_TRUE(QFileInfo::exists(data + "sms.db")) << "another source's working files stay";
    EXPECT_TRUE(QDir(data + "backup").isEmpty());
    EXPECT_TRUE(QFileInfo::exists(data + "attachment/keep.jpg")) << "the later selection does not count";

    // A job that names the data folder itself empties nothing there.
    JobContext whole = job;
    // The data folder itself is also the state's typeFolder when no row is selected. Emptying it
    // would take the archive history and the other sources' folders with it.
    whole.typeFolder = data;
    f.controller->CleanupBeforeReadiOSSMSDB(whole);
    EXPECT_TRUE(QFileInfo::exists(data + "history.bwsh"));
    EXPECT_TRUE(QFileInfo::exists(data + "attachment/keep.jpg"));
    f.controller->releaseLock(job.hold);
}
