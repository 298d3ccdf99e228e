/*
 * Exercises the main window's switching between its right-hand views, together with the list
 * controls, scroll positions, backup screen and edit mode that depend on it. A recording host
 * stands behind the window: it supplies conversation keys and cell keys, and logs the calls made
 * to it as strings. Tests set the window state with handWindowState, call a show method, and then
 * check the visible widgets, the current and previous view types, and the host's log. The window
 * state has to be handed over before the call that reads it.
 */
#include "ui/shell/main_window_view.h"

#include "shell_test_support.h"
#include "ui/shell/appkit_geometry.h"

#include <QScrollBar>

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

using namespace velmor;

namespace {

// Search mode lives in a shared controller that outlasts a test, so it is switched off both before
// and after. The host is set before initViews and the size before the first layout, which the
// frame checks rely on.
struct RootViewTest : ::testing::Test {
    RootViewTest()
    {
        kit::pinShellFont();
        commonController::sharedInstance().setVar(QStringLiteral("CONST_inSearchMode"), false);
        root.setHost(&host);
        root.resize(1100, 720);
        root.initViews();
        root.show();
    }
    ~RootViewTest() override { commonController::sharedInstance().setVar(QStringLiteral("CONST_inSearchMode"), false); }

    // The views of the right-hand area shown now, by name.
    std::set<std::string> shown() const
    {
        std::set<std::string> s;
        RightView* r = root.myRightView();
        auto add = [&](const char* name, const QWidget* w) {
            // isVisibleTo also looks at the parents up to the root, so a list that is itself shown
            // inside a hidden container is not counted.
            if (w->isVisibleTo(&root))
                s.insert(name);
        };
        add("container", r);
        add("loader", r->myLoaderView());
        add("list", r->smsIndexScrollView());
        add("bubbles", r->messageScrollView());
        add("password", root.myNeedBackupPasswordView());
        add("options", root.myRegView());
        add("trust", root.myTrustiDeviceView());
        add("fullDisk", root.myFullDiskAccessView());
        add("facebook", root.myFacebookView());
        return s;
    }

    // Declared before the root, so it is destroyed after it and the root's pointer to it stays
    // valid for the root's whole life.
    kit::RecordingRootHost host;
    MainWindowView root;
};

// One switch and its expected result. The visible set is compared as a whole, so a view left over
// from the previous switch fails the case just as a missing one does.
struct SwitchCase {
    const char* name;
    std::function<void(MainWindowView&)> run;
    qint64 type;
    std::set<std::string> visible;
};

} // namespace

TEST_F(RootViewTest, EachSwitchShowsItsViewAndRecordsThePreviousType)
{
    EXPECT_EQ(root.currentRightViewType(), -1);
    EXPECT_EQ(root.previousRightViewType(), -1);
    // The cases run on one root in this order, each starting from what the last one left.
    // Reordering them changes what is tested: the later rows return to the overlay, bubbles and
    // list from other views.
    const SwitchCase cases[] = {
        {"overlay", [](MainWindowView& v) { v.showLoaderView(true, "Reading Messages...", "", false, ""); }, 0,
         {"container", "loader"}},
        {"list", [](MainWindowView& v) { v.showIndexView(); }, 1, {"container", "list"}},
        {"bubbles", [](MainWindowView& v) { v.showBubbleView(false); }, 2, {"container", "bubbles"}},
        {"password", [](MainWindowView& v) { v.showNeedBackupPasswordView(); }, 3, {"password"}},
        {"options", [](MainWindowView& v) { v.showRegView(4); }, 4, {"options"}},
        {"trust", [](MainWindowView& v) { v.showTrustIDeviceView(1); }, 5, {"trust"}},
        {"fullDisk", [](MainWindowView& v) { v.showFullDiskAccessView(); }, 6, {"fullDisk"}},
        {"facebook", [](MainWindowView& v) { v.showFacebookView(); }, 8, {"facebook"}},
        {"overlay again", [](MainWindowView& v) { v.showLoaderView(false, false, "No Message", "", false, ""); }, 0,
         {"container", "loader"}},
        {"bubbles from overlay", [](MainWindowView& v) { v.showBubbleView(false); }, 2, {"container", "bubbles"}},
        {"list from bubbles", [](MainWindowView& v) { v.showIndexView(); }, 1, {"container", "list"}},
    };
    // Trails the current type by one case: -1 for the first, then 0 when the list (type 1) is
    // shown after the overlay.
    qint64 before = -1;
    for (const SwitchCase& c : cases) {
        c.run(root);
        EXPECT_EQ(root.currentRightViewType(), c.type) << c.name;
        EXPECT_EQ(root.previousRightViewType(), before) << c.name;
        EXPECT_EQ(shown(), c.visible) << c.name;
        before = c.type;
    }
}

TEST_F(RootViewTest, ContainerComesBackAtItsPlace)
{
    root.showFullDiskAccessView();
    EXPECT_FALSE(root.myRightView()->isVisibleTo(&root));
    root.showIndexView();
    const QRectF f = bottomLeftFrame(root.myRightView());
    // In a root of 1100 by 720 the container is 788 by 670 at (296, 50), which leaves 16 points
    // free on the right.
    EXPECT_EQ(f.topLeft() + QPointF(0, 0), QPointF(296, 50));
    EXPECT_EQ(f.size(), QSizeF(1100 - 312, 720 - 50));
}

TEST_F(RootViewTest, OptionsPanelKeepsTheViewToReturnTo)
{
    root.showBubbleView(false);
    root.showRegView(4);
    EXPECT_TRUE(root.myRegView()->buttonClose()->isHidden()) << "nothing selected: no close button";
    handWindowState({.historyType = HistoryIndexCellBackup});
    root.showRegView(5);
    EXPECT_FALSE(root.myRegView()->buttonClose()->isHidden());
    // Recording the panel's own type here would give 4, and closing the panel would lead back to
    // itself. Only the page moves on, from 4 to 5.
    EXPECT_EQ(root.previousRightViewType(), 2) << "re-opening the panel keeps the view to return to";
    EXPECT_EQ(root.myRegView()->page(), 5);
}

TEST_F(RootViewTest, ListControlsFollowSearchModeSourceAndDeletedList)
{
    RightView* r = root.myRightView();
    root.showIndexView();
    EXPECT_FALSE(r->segmentControlDBTypeMain()->isHidden());
    EXPECT_FALSE(r->buttonSearch()->isHidden());

    handWindowState({.shownSource = MessageSourceMessenger});
    root.showSearchListView();
    EXPECT_EQ(root.searchListTitle(), "Search in Messenger");
    EXPECT_TRUE(r->mySearchListView()->isVisibleTo(&root));
    EXPECT_FALSE(r->messageSourceBox()->isVisibleTo(&root));
    // Search mode is still on here, so showing the list again has to keep both controls hidden.
    root.showIndexView();
    EXPECT_TRUE(r->segmentControlDBTypeMain()->isHidden());
    EXPECT_TRUE(r->buttonSearch()->isHidden());

    root.hideSearchListView();
    EXPECT_FALSE(r->buttonSearch()->isHidden()) << "the Search control is back";
    EXPECT_FALSE(r->mySearchListView()->isVisibleTo(&root));
    EXPECT_TRUE(r->messageSourceBox()->isVisibleTo(&root));

    handWindowState({.shownSource = MessageSourceMessenger, .shownList = MessageDBTypeDeleted});
    // Entering and leaving search is repeated because leaving it is what brings the Search control
    // back; with the deleted list on display it must not.
    root.showSearchListView();
    root.hideSearchListView();
    EXPECT_TRUE(r->buttonSearch()->isHidden()) << "no Search while deleted messages are displayed";

    // A Facebook download and an archive of Messenger have no deleted list.
    handWindowState({.shownSource = MessageSourceMessenger, .historyType = HistoryIndexCellFacebook});
    root.showIndexView();
    EXPECT_TRUE(r->segmentControlDBTypeMain()->isHidden());
    // The displayed source is Messenger in both archive cases, so the result follows the source
    // stored with the archive: "3", the number also used for the Messenger list, hides the switch
    // and "0" keeps it.
    handWindowState({.shownSource = MessageSourceMessenger,
                     .historyType = HistoryIndexCellArchive,
                     .deviceInfo = {{"messagesource", "3"}}});
    root.showIndexView();
    EXPECT_TRUE(r->segmentControlDBTypeMain()->isHidden());
    handWindowState({.shownSource = MessageSourceMessenger,
                     .historyType = HistoryIndexCellArchive,
                     .deviceInfo = {{"messagesource", "0"}}});
    root.showIndexView();
    EXPECT_FALSE(r->segmentControlDBTypeMain()->isHidden());
}

TEST_F(RootViewTest, ListScrollPositionIsKeptOrForgotten)
{
    host.keys.clear();
    for (int i = 0; i < 60; ++i)
        host.keys << QStringLiteral("conversation %1").arg(i);
    EXPECT_EQ(root.ShowIndexPanel_iOS_SMS(), 60u);
    QScrollBar* bar = root.myRightView()->smsIndexScrollView()->verticalScrollBar();
    // A scroll bar limits setValue to its maximum. Without enough rows the 300 below would be cut
    // down and the test would prove nothing.
    ASSERT_GT(bar->maximum(), 300);
    bar->setValue(300);
    root.setMessageIndexYPos(false);
    // Moving away first means that the 300 read afterwards can only come from the stored position.
    bar->setValue(0);
    root.showIndexView();
    EXPECT_EQ(bar->value(), 300);
    root.setMessageIndexYPos(true);
    // 10 is neither the top nor the old 300, so a scroll to either of them would be noticed.
    bar->setValue(10);
    root.showIndexView();
    EXPECT_EQ(bar->value(), 10) << "a forgotten position does not scroll";
}

TEST_F(RootViewTest, ShowIndexPanelAsksTheDisplayedListAndReturnsTheCount)
{
    handWindowState({.shownList = MessageDBTypeDeleted});
    EXPECT_EQ(root.ShowIndexPanel_iOS_WhatsappWABusiness(2), 0u) << "an empty store lists nothing";
    // The first number is the source asked for, 2 here and 3 for Messenger below. The second stays
    // the same because the displayed list does not change.
    EXPECT_TRUE(host.calls.contains("keys 2 1"));
    // The list view is shown even when there are no conversations.
    EXPECT_EQ(root.currentRightViewType(), 1);
    host.keys = {"a", "b"};
    EXPECT_EQ(root.ShowIndexPanel_Messenger(), 2u);
    EXPECT_TRUE(host.calls.contains("keys 3 1"));
}

TEST_F(RootViewTest, ScrollToFoundMessage)
{
    auto* bubbles = dynamic_cast<StandInBubbleView*>(root.messageViewController());
    ASSERT_NE(bubbles, nullptr);
    root.scrollBubbleView(true);
    EXPECT_TRUE(host.calls.isEmpty()) << "no flicker entry: nothing happens";

    kit::ScopedSetting flicker(QStringLiteral("NSDictionary_SCROLL_TIMER_FLICKEROBJECT"),
                               QVariantMap{{"type", "message"}, {"messagerecordkey", "1-5-0"}});
    // An empty result, a row number and 0 are three different answers: no scrolling at all, a
    // scroll to that row with a flash, and a scroll to the end.
    host.cellKey.reset(); // not among the normal messages
    root.scrollBubbleView(true);
    EXPECT_EQ(host.calls, QStringList{"cell 1-5-0"});
    EXPECT_EQ(bubbles->scrollsToEnd, 0);

    host.cellKey = 12;
    root.scrollBubbleView(true);
    EXPECT_EQ(bubbles->scrolledToCell, 12);
    EXPECT_EQ(host.calls.last(), "flash");

    host.cellKey = 0;
    root.scrollBubbleView(true);
    EXPECT_EQ(bubbles->scrollsToEnd, 1) << "a message without a row scrolls to the end";
    // Without a search for a found message the view goes straight to the end, although the flicker
    // entry is still set.
    root.scrollBubbleView(false);
    EXPECT_EQ(bubbles->scrollsToEnd, 2);
}

TEST_F(RootViewTest, StartBackupScreen)
{
    // Fills section 1 completely, so the bar stands at 50. The checks after showStartBackup then
    // prove that old progress is cleared and not just absent.
    root.progress().setupProgressSection(1, 50, 10, ProgressNotifyMain);
    root.progress().setProgressPos(1, 10, ProgressNotifyMain);
    root.showStartBackup(false);
    EXPECT_EQ(root.currentRightViewType(), 0);
    EXPECT_EQ(root.myLoaderView()->progressValue(), 0);
    EXPECT_EQ(root.myLoaderView()->mainLoaderText()->text(), "Loading Messages ...");
    EXPECT_FALSE(root.myLoaderView()->mainProgress()->isHidden());
    ASSERT_EQ(root.progress().mainProgressDictionary().size(), 1);
    EXPECT_EQ(root.progress().mainProgressDictionary()[1].type, 1);
    // The log keeps growing, so the absence has to be checked before the call that starts the
    // timer.
    EXPECT_FALSE(host.calls.contains("timer 8"));
    root.showStartBackup(true);
    EXPECT_TRUE(host.calls.contains("timer 8"));

    // The backup creep raises section 1's share: the overlay shows it at once.
    root.progress().setProgressPosVariable(1, 3);
    // No position has been reported since the restart; the raised share alone moves the bar to 3.
    EXPECT_EQ(root.myLoaderView()->mainLoaderText()->text(), "Loading Messages ... 3%");
}

TEST_F(RootViewTest, BubbleEditModeIsLeftWhenTheListShows)
{
    root.showBubbleView(false);
    // The button gets its new state before the handler runs, and the handler carries that state
    // over to the message view and the controls.
    root.bubbleEditCancelButton()->setEdit(true);
    root.toggleSMSBubbleEditCancel();
    EXPECT_TRUE(root.messageViewController()->edit());
    EXPECT_TRUE(root.bubbleClearAllButton()->isVisibleTo(&root));
    EXPECT_FALSE(root.bubbleMessagesButton()->isVisibleTo(&root));
    root.showIndexView();
    // Both the message view and the button have to leave edit mode; if one kept it, the next
    // toggle would start from states that disagree.
    EXPECT_FALSE(root.messageViewController()->edit());
    EXPECT_FALSE(root.bubbleEditCancelButton()->edit());
    EXPECT_FALSE(root.bubbleClearAllButton()->isVisibleTo(&root));
}
