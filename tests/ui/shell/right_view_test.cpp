#include "ui/shell/right_view.h"

#include "shell_test_support.h"
#include "ui/shell/appkit_geometry.h"

#include <gtest/gtest.h>

using namespace velmor;

namespace {

// The container inside a parent of the root view's size.
struct RightViewTest : ::testing::Test {
    RightViewTest()
    {
        kit::pinShellFont();
        parent.resize(1100, 720);
        right = new RightView(&parent);
        right->awakeFromNib();
        parent.show();
    }
    // Lays the bar out at (x, width) and shows the given buttons with a source selected.
    std::vector<QRectF> buttons(double barX, double barWidth, std::array<bool, 4> show, int source)
    {
        right->showRightView(RightViewIndex, false);
        setBottomLeftFrame(right->messageSourceBox(), QRectF(barX, 600, barWidth, 44));
        right->hideMessageSourceButtons();
        right->showMessageSourceButtons(show[0], show[1], show[2], true, true, true, show[3]);
        right->updateMessageSourceButtonsSize(source);
        right->updateMessageSourceButtonsOrigin();
        std::vector<QRectF> frames;
        for (int i = 0; i < 4; ++i)
            if (!right->sourceButton(i)->isHidden())
                frames.push_back(bottomLeftFrame(right->sourceButton(i)));
        return frames;
    }
    QWidget parent;
    RightView* right = nullptr;
};

} // namespace

TEST_F(RightViewTest, SourceButtonsAreSizedAndCentredByTheirCount)
{
    // An iPhone backup with WhatsApp read: three buttons, the selected one taller.
    auto f = buttons(0, 600, {true, true, true, false}, 1);
    ASSERT_EQ(f.size(), 3u);
    EXPECT_EQ(f[0], QRectF(63, -2, 160, 32));
    EXPECT_EQ(f[1], QRectF(220, -2, 160, 38));
    EXPECT_EQ(f[2], QRectF(377, -2, 160, 32));

    // Two buttons in a bar of 500 at x 10.
    f = buttons(10, 500, {true, true, false, false}, 0);
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[0].x(), 102);
    EXPECT_EQ(f[1].x(), 259);
    EXPECT_EQ(f[0].height(), 38);

    // A Facebook download: the Messenger button alone.
    f = buttons(0, 601, {false, false, false, true}, 3);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].x(), std::round((601 - 158) / 2.0));
    EXPECT_EQ(f[0].height(), 38);
    EXPECT_EQ(right->currentMessageSourceButtonsCombination(), 3);

    // An unknown source changes no size.
    right->updateMessageSourceButtonsSize(9);
    EXPECT_EQ(right->buttonMessenger()->height(), 38);
    EXPECT_EQ(right->buttoniOSSMS()->height(), 38) << "SMS kept the size of the earlier two-button case";
}

TEST_F(RightViewTest, AndroidFlagsShowNothingAndShowingHidesNothing)
{
    right->hideMessageSourceButtons();
    right->showMessageSourceButtons(false, false, false, true, true, true, false);
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(right->sourceButton(i)->isHidden());
    right->showMessageSourceButtons(true, false, false, false, false, false, false);
    right->showMessageSourceButtons(false, true, false, false, false, false, false);
    EXPECT_FALSE(right->buttoniOSSMS()->isHidden());
    EXPECT_FALSE(right->buttoniOSWhatsApp()->isHidden());
}

TEST_F(RightViewTest, LayoutByTypeAndSearchMode)
{
    right->showRightView(RightViewLoader, false);
    const QRectF c = right->contentRect();
    const double h = right->height();
    EXPECT_EQ(c.y(), RightView::kBottomPanelHeight - 4);
    EXPECT_EQ(c.height(), h - RightView::kTopPanelHeight - RightView::kBottomPanelHeight - 2 - 38);
    EXPECT_EQ(bottomLeftFrame(right->myLoaderView()), c);
    EXPECT_EQ(bottomLeftFrame(right->bubbleTopPanel()).y(), topOf(c) - 1);
    const QRectF bar = bottomLeftFrame(right->messageSourceBox());
    EXPECT_EQ(bar.y(), topOf(bottomLeftFrame(right->bubbleTopPanel())));
    EXPECT_EQ(bar.height(), 44);
    EXPECT_TRUE(RightView::isShown(right->myLoaderView()));
    // The bottom panel overlaps the content's lower 4 points: the content is drawn below it.
    const QList<QWidget*> order = right->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    EXPECT_LT(order.indexOf(right->myLoaderView()), order.indexOf(right->bubbleBottomPanel()));

    // Search mode: the source bar goes, the search panel sits on the top panel.
    right->showRightView(RightViewLoader, true);
    const QRectF cs = right->contentRect();
    EXPECT_EQ(cs.height(), h - RightView::kTopPanelHeight - RightView::kBottomPanelHeight - 2 -
                               right->mySearchListView()->height());
    EXPECT_TRUE(right->messageSourceBox()->isHidden());
    EXPECT_FALSE(right->mySearchListView()->isHidden());
    EXPECT_EQ(bottomLeftFrame(right->mySearchListView()).y(), topOf(cs) + RightView::kTopPanelHeight - 2);

    // Type 4 only sizes and places the container and its bar.
    right->myLoaderView()->hide();
    right->showRightView(RightViewOptions, false);
    EXPECT_TRUE(right->myLoaderView()->isHidden());
    EXPECT_TRUE(right->smsIndexScrollView()->isHidden());
    EXPECT_TRUE(right->messageScrollView()->isHidden());
    EXPECT_EQ(bottomLeftFrame(right).topLeft(), QPointF(296, 50));
    EXPECT_FALSE(right->messageSourceBox()->isHidden());
}

TEST_F(RightViewTest, ControlsSitInTheMiddleOfTheTopPanel)
{
    right->showRightView(RightViewIndex, false);
    const QRectF sw = bottomLeftFrame(right->segmentControlDBTypeMain());
    const QRectF se = bottomLeftFrame(right->buttonSearch());
    EXPECT_EQ(sw.x(), 8);
    EXPECT_EQ(sw.y(), 9) << "(42 - 24) / 2";
    EXPECT_EQ(se.x(), right->bubbleTopPanel()->width() - se.width() - 8);
    EXPECT_EQ(se.y(), sw.y());
}
