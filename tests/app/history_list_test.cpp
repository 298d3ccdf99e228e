/*
 * Checks the content and order of the history list and the rules for selecting, hovering and
 * removing its rows. The fixture registers two archives but does not launch, so a test can add
 * backups first and then call start, which fills the list. Later steps go through the controller,
 * and their effect is read back from the list, the table's buttons and the right-hand view.
 */
#include "app_test_support.h"

#include <QTimeZone>

#include <gtest/gtest.h>

using namespace velmor;

namespace {

// A day of May 2024 at a fixed time. UTC keeps the date text the tests expect independent of the
// machine's time zone.
QDateTime day(int d) { return QDateTime(QDate(2024, 5, d), QTime(9, 41), QTimeZone::utc()); }

// The older archive is added first, so a newest-first list cannot come from the order of
// insertion.
struct HistoryListTest : ::testing::Test {
    HistoryListTest()
    {
        a1 = f.archiveFile("older.vmsb");
        a2 = f.archiveFile("newer.vmsb");
        f.controller->archiveHistory().addToHistory(a1, "older.vmsb", day(1));
        f.controller->archiveHistory().addToHistory(a2, "newer.vmsb", day(2));
    }
    void start() { f.controller->initAfterLaunching(); }
    kit::ControllerFixture f;
    QString a1, a2;
};

} // namespace

TEST_F(HistoryListTest, GroupsInOrderNewestFirst)
{
    f.addBackup("/b/old/", "Old phone", day(3), 1, "1");
    f.addBackup("/b/new/", "", day(4));
    start();
    // The groups have a fixed order and only their rows are sorted by date: the backup of day 4
    // stands before that of day 3, the archive of day 2 before that of day 1, each the reverse of
    // the order in which they were added.
    const QStringList expected = {"0-ideviceparent", "1-idevice",  "0-facebookparent", "5-facebook",
                                  "0-itunesparent",  "2-/b/new/",  "2-/b/old/",        "0-velmorparent",
                                  "3-" + a2,         "3-" + a1};
    EXPECT_EQ(f.history().historyCellsSort(), expected);
    const HistoryIndexCell* unnamed = f.history().getCellByKey("2-/b/new/");
    ASSERT_NE(unnamed, nullptr);
    EXPECT_EQ(unnamed->indexAlias(), "Unknown Device");
    EXPECT_EQ(unnamed->indexDate(), "May 4, 2024 09:41");
    EXPECT_EQ(f.history().getCellByKey("2-/b/old/")->indexCellSubType(), 1) << "a fast backup";
    EXPECT_EQ(f.history().getCellByKey("0-velmorparent")->indexAlias(), "Velmor VMSB Files");
    EXPECT_EQ(f.history().getCellByKey("1-idevice")->indexAlias(), "No iDevice");
    EXPECT_EQ(f.history().getCellByKey("5-facebook")->indexAlias(), "Read Messenger Messages");
    // Row numbers outside the list give a null cell, so callers have to check the result.
    EXPECT_EQ(f.history().getCellByRowID(-1), nullptr);
    EXPECT_EQ(f.history().getCellByRowID(99), nullptr);
    // A group header has a cell and a place in the sorted keys, yet the lookup by cell does not
    // find it.
    EXPECT_EQ(f.history().getRowIdOfCell(f.history().getCellByKey("0-itunesparent")),
              HistoryCellController::kNotFound);
}

TEST_F(HistoryListTest, NoBackupGivesOneSelectablePlaceholder)
{
    start();
    // The placeholder's key is the backup prefix with an empty path after it.
    HistoryIndexCell* placeholder = f.history().getCellByKey("2-");
    ASSERT_NE(placeholder, nullptr);
    EXPECT_EQ(placeholder->indexAlias(), "No iTunes Backup");
    EXPECT_TRUE(placeholder->indexPath().isEmpty());
    const qint64 row = f.rowOf("2-");
    EXPECT_TRUE(f.history().shouldSelectRow(int(row)));
    // No hover button over a row without a path.
    f.controller->HistoryIndexViewRowEntered(int(row));
    EXPECT_TRUE(f.controller->historyIndexView()->openHistoryButton()->isHidden());
    f.controller->HistoryIndexViewRowEntered(int(f.rowOf("3-" + a1)));
    EXPECT_FALSE(f.controller->historyIndexView()->openHistoryButton()->isHidden());
    // Row -1 means that the mouse is over no row. The button was visible just before, so this
    // shows that it gets hidden.
    f.controller->HistoryIndexViewRowEntered(-1);
    EXPECT_TRUE(f.controller->historyIndexView()->openHistoryButton()->isHidden());
}

TEST_F(HistoryListTest, SelectionRules)
{
    start();
    HistoryIndexController& h = f.history();
    const int archive = int(f.rowOf("3-" + a1));
    EXPECT_FALSE(h.shouldSelectRow(int(f.rowOf("0-velmorparent")))) << "headers never";
    EXPECT_TRUE(h.shouldSelectRow(archive));
    // The lock is released again before delete mode is entered, so each refusal below has a single
    // cause.
    const InterfaceLock::Hold hold = f.controller->takeLock();
    EXPECT_FALSE(h.shouldSelectRow(archive)) << "not while locked";
    f.controller->releaseLock(hold);
    f.controller->historyIndexEditDoneClick();
    EXPECT_TRUE(h.showdeletebubble());
    EXPECT_FALSE(h.shouldSelectRow(archive)) << "not in delete mode";
    EXPECT_EQ(f.controller->historyIndexView()->editVMSBButton()->text(), " Done  ");
    EXPECT_TRUE(f.controller->historyIndexView()->openVMSBButton()->isHidden());
    EXPECT_FALSE(f.controller->menuItemOpen()->isVisible());

    // Edit is ignored under the lock.
    const InterfaceLock::Hold again = f.controller->takeLock();
    // An accepted click would have left delete mode, so the bubble still showing proves that it
    // was ignored.
    f.controller->historyIndexEditDoneClick();
    EXPECT_TRUE(h.showdeletebubble());
    f.controller->releaseLock(again);
}

TEST_F(HistoryListTest, RemovingAnArchiveKeepsOrClearsTheSelection)
{
    start();
    HistoryIndexController& h = f.history();
    // Another archive removed: the selected one stays selected at its new row.
    h.selectRow(f.rowOf("3-" + a1));
    // Marks the row whose Remove button is showing, as it would be when the user removes it.
    h.setDeleteButtonRowID(f.rowOf("3-" + a2));
    f.controller->deleteHistoryByFilePath(a2);
    EXPECT_FALSE(f.controller->archiveHistory().history().contains(a2));
    EXPECT_EQ(f.rowOf("3-" + a2), -1);
    EXPECT_EQ(h.selectedKey(), "3-" + a1);
    // The newer archive stood above this one, so its removal moves the selected row up by one. The
    // selection has to follow the key and not the old row number.
    EXPECT_EQ(h.selectedRow(), f.rowOf("3-" + a1));

    // The selected archive removed: no selection and the notice.
    h.setDeleteButtonRowID(f.rowOf("3-" + a1));
    f.controller->deleteHistoryByFilePath(a1);
    EXPECT_EQ(h.selectedRow(), -1);
    EXPECT_EQ(f.view()->currentRightViewType(), RightViewLoader);
    EXPECT_EQ(f.view()->myLoaderView()->mainLoaderText()->text(), "VMSB File Removed");
}
