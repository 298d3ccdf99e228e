// Info rows (date rows and notices) and their content blocks.
#include "kit/qt_printers.h"
#include "kit/fake_conversation_host.h"
#include "model/common_controller.h"
#include "ui/cells/display_content_cell.h"
#include "ui/cells/message_cell_info.h"
#include "ui/cells/text_measurer.h"
#include "ui/conversation/message_view_controller.h"

#include <QPainter>

#include <gtest/gtest.h>

namespace velmor {
namespace {

// Checks how an info row is built, measured, hit-tested and painted, down to the text and icon
// blocks in its grid. A test sets margins, calls one SetupTheme method to fill the grid and choose
// the look, then CalcPanelSize(), and only then reads sizes or draws. The sizes are exact because
// the installed fake measurer gives 6 points per character and 15 per line. The measurer and the
// settings are shared by the whole program, so the fixture puts both back after each test.
class InfoCellTest : public ::testing::Test {
protected:
    void SetUp() override { installTextMeasurer(&measurer); }
    void TearDown() override
    {
        // The installed pointer refers to a member of this fixture, which is destroyed after
        // TearDown(); left in place it would dangle.
        installTextMeasurer(nullptr);
        // ContentBlocks sets this resolution on the shared controller; without the reset, later
        // tests would render icons at 300 dots per inch.
        commonController::sharedInstance().setVar("CURRENT_RESOLUTION", QString());
    }

    std::shared_ptr<SSMessageCellInfo> notice(const QString& value, quint64 target = MessagePaintTargetScreen)
    {
        auto cell = std::make_shared<SSMessageCellInfo>(view);
        cell->setPaintTarget(target);
        // The QRectF is only a carrier for four margins: x and y hold the horizontal ones, width
        // the top and height the bottom. Here the row gets 6 above and 4 below.
        cell->setMargin(QRectF(2, 2, 6, 4));
        cell->setMarginInBubble(QRectF(2, 2, 2, 2));
        cell->SetupTheme_iOSSMS_Notification("notusetheme", {72, 72}, value, true);
        cell->CalcPanelSize();
        return cell;
    }

    kit::FakeConversationHost host;
    FakeTextMeasurer measurer;
    SSMessageViewController view;
};

TEST_F(InfoCellTest, TextRowMeasuresItsTextWithTheInBubbleMargins)
{
    const auto cell = notice("Text Message"); // 12 characters: 72 x 15
    // 72 + 2 + 2 wide and 15 + 2 + 2 high.
    EXPECT_EQ(cell->MainBubbleSize(), QSizeF(76, 19));
    EXPECT_EQ(cell->getHeight(), 6 + 19 + 4);
    EXPECT_EQ(cell->stringValue(), "Text Message");
    EXPECT_TRUE(cell->AttributedStringInfo()->size() > 0);
    EXPECT_TRUE(cell->textInfoStyle().font.bold());

    // A text that measures nothing leaves the box at 0 x 0: the row is its two margins.
    const auto empty = notice("");
    // The in-bubble margins are dropped as well; otherwise the box would be 4 x 4.
    EXPECT_EQ(empty->MainBubbleSize(), QSizeF(0, 0));
    EXPECT_EQ(empty->getHeight(), 10);
}

TEST_F(InfoCellTest, DateRowPutsDayAndTimeSideBySide)
{
    SSMessageCellInfo cell(view);
    cell.setMargin(QRectF(2, 2, 6, 4));
    cell.setMarginInBubble(QRectF(2, 2, 2, 6));
    cell.SetupTheme_iOSSMS_Date("notusetheme", {72, 72}, "Nov 14, 2023", " 22:13");
    cell.CalcPanelSize();
    // Widths add up along a grid row, 12 and 6 characters with the leading space counted, while
    // the height is that of one line. The margins add 2 + 2 across and 2 + 6 down.
    EXPECT_EQ(cell.MainBubbleSize(), QSizeF(72 + 36 + 4, 15 + 8));
    // The grid is indexed by row and then column, both from one: the day is block 1, the time
    // block 2.
    EXPECT_TRUE(cell.cells()[1][1].style().font.bold());
    EXPECT_FALSE(cell.cells()[1][2].style().font.bold());
    EXPECT_TRUE(cell.ResourceName().isEmpty());
    EXPECT_TRUE(cell.bubbleConfigKey().isEmpty()); // no box
}

TEST_F(InfoCellTest, GridRowsAreReadFromOne)
{
    SSMessageCellInfo cell(view);
    cell.setMarginDefault();
    DisplayContentCell block;
    block.setText("lonely");
    // Nothing is placed at 1, 1, so this block is not reached and its 36 x 15 is missing from the
    // size below. Unlike a notice with empty text, the box still keeps its in-bubble margins.
    cell.addCell(block, 2, 1);
    cell.CalcPanelSize();
    EXPECT_EQ(cell.MainBubbleSize(), QSizeF(13 + 8, 8 + 9));
}

TEST_F(InfoCellTest, DefaultMarginsOnTheScreenAndForOutput)
{
    // For output, each nonzero margin moves by half the font-size offset minus one: offset -4
    // gives -3, so 6 becomes 3 and 13 becomes 10. At offset +2 the change is 0 and the screen
    // values return.
    const struct {
        quint64 target;
        bool printing;
        int slider;
        qint64 outer, left, right, top, bottom;
    } cases[] = {
        {MessagePaintTargetScreen, false, 0, 6, 13, 8, 8, 9},
        {MessagePaintTargetPDF, true, 0, 3, 10, 5, 5, 6},  // offset -4
        {MessagePaintTargetPDF, true, 1, 4, 11, 6, 6, 7},  // offset -2
        {MessagePaintTargetPrinter, true, 2, 5, 12, 7, 7, 8}, // offset 0
        {MessagePaintTargetPrinter, true, 3, 6, 13, 8, 8, 9}, // offset +2
    };
    for (const auto& c : cases) {
        handWindowState({.printing = c.printing});
        host.slider = c.slider;
        SSMessageCellInfo cell(view);
        cell.setPaintTarget(c.target);
        // The target, printing state and slider are all in place before this call, because the
        // expected margins depend on the case they describe.
        cell.setMarginDefault();
        EXPECT_EQ(cell.marginLeft(), 0);
        EXPECT_EQ(cell.marginRight(), 0);
        EXPECT_EQ(cell.marginTop(), c.outer) << c.slider;
        EXPECT_EQ(cell.marginBottom(), c.outer) << c.slider;
        EXPECT_EQ(cell.marginInBubbleLeft(), c.left) << c.slider;
        EXPECT_EQ(cell.marginInBubbleRight(), c.right) << c.slider;
        EXPECT_EQ(cell.marginInBubbleTop(), c.top) << c.slider;
        EXPECT_EQ(cell.marginInBubbleBottom(), c.bottom) << c.slider;
    }
}

TEST_F(InfoCellTest, HitBandIsTheBoxWidthCentredInTheControlView)
{
    auto cell = notice("Text Message"); // box 76 wide
    FixedControlView table(400);
    cell->setControlView(&table); // left = round((400 - 76) / 2) = 162
    // Both ends count as hits: the band runs from 162 to 162 + 76 = 238. The y of -1000 shows that
    // the height is ignored.
    for (const auto& [x, hit] : {std::pair{161.0, false}, {162.0, true}, {238.0, true}, {238.5, false}})
        EXPECT_EQ(cell->mouseInBubble(QPointF(x, -1000)), hit) << x;
    // Without a control view the available width counts as 0, which centres the band on x = 0.
    cell->setControlView(nullptr); // band from round(-76 / 2) = -38
    EXPECT_TRUE(cell->mouseInBubble(QPointF(-38, 0)));
    EXPECT_TRUE(cell->mouseInBubble(QPointF(38, 0)));
    EXPECT_FALSE(cell->mouseInBubble(QPointF(39, 0)));
}

// A WhatsApp day row in the drawn look: a rounded box of 244,240,234 centred in the row,
// placed the bottom margin (not the top one) below the row's top.
TEST_F(InfoCellTest, DrawnBoxSitsCentredBelowTheBottomMargin)
{
    SSMessageCellInfo cell(view);
    cell.setMargin(QRectF(0, 0, 10, 4));
    cell.setMarginInBubble(QRectF(8, 8, 6, 6));
    // The first argument selects the look: "2" draws the box, "1" uses the picture, and
    // "notusetheme" in the tests above gives neither.
    cell.SetupTheme_iOSWhatsApp_Date("2", {72, 72}, "TODAY TODAY"); // 66 x 15 -> box 82 x 27
    cell.CalcPanelSize();
    ASSERT_EQ(cell.MainBubbleSize(), QSizeF(82, 27));
    EXPECT_EQ(cell.getHeight(), 10 + 27 + 4);
    QImage canvas(200, 100, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::white);
    QPainter p(&canvas);
    // The frame starts at y = 20 rather than 0, so a box painted without regard to the frame's
    // origin would fail the pixel checks.
    cell.drawWithFrame(p, QRectF(0, 20, 200, cell.getHeight()));
    p.end();
    const int left = 59; // round((200 - 82) / 2)
    EXPECT_EQ(canvas.pixelColor(left + 41, 20 + 4 + 13), QColor(244, 240, 234));
    EXPECT_EQ(canvas.pixelColor(left + 41, 20 + 2), QColor(Qt::white));
    // This pixel tells the two margins apart. The box covers y 24 to 51, so 53 is white; placed by
    // the top margin of 10 it would cover 30 to 57 and colour it.
    EXPECT_EQ(canvas.pixelColor(left + 41, 20 + 4 + 27 + 2), QColor(Qt::white));
    EXPECT_EQ(canvas.pixelColor(left - 2, 20 + 4 + 13), QColor(Qt::white));
}

// The picture look draws "whatsapppurple" cut into nine parts: normal rows read the band
// above the picture's origin band, pressed rows the origin band itself.
TEST_F(InfoCellTest, PictureBoxReadsTheOriginBandWhenPressed)
{
    view.updateiOSWhatsAppTheme();
    SSMessageCellInfo cell(view);
    cell.setMarginDefault();
    cell.SetupTheme_iOSWhatsApp_Date("1", {72, 72}, "TODAY");
    cell.CalcPanelSize();
    EXPECT_EQ(cell.ResourceName(), "whatsapppurple");
    auto centre = [&](bool pressed) {
        cell.setPressed(pressed);
        QImage canvas(200, 60, QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::white);
        QPainter p(&canvas);
        cell.drawWithFrame(p, QRectF(0, 0, 200, cell.getHeight()));
        p.end();
        // The middle of the row, 3 points into the box, whose margin is 6. The text starts 8
        // points into the box, so the sample hits the picture and not a letter.
        return canvas.pixelColor(100, 6 + 3);
    };
    const QColor normal = centre(false);
    const QColor pressed = centre(true);
    EXPECT_NE(normal, QColor(Qt::white));
    // Only the relative lightness is compared, so the test does not depend on the picture's exact
    // colours.
    EXPECT_LT(pressed.lightness(), normal.lightness());
}

TEST_F(InfoCellTest, MissedCallNoticeIsAnIconFollowedByUnderlinedText)
{
    SSMessageCellInfo cell(view);
    cell.setMarginDefault();
    cell.SetupTheme_iOSWhatsApp_Notification("2", {72, 72}, 10, 1, "Missed voice call"); // 17 chars: 102 x 15
    cell.CalcPanelSize();
    // ASSERT stops the test here if a block is absent, since the lines below index both.
    ASSERT_EQ(cell.cells()[1].size(), 2);
    EXPECT_EQ(cell.cells()[1][1].cellType(), DisplayContentCell::SvgIcon);
    EXPECT_EQ(cell.cells()[1][1].text(), "telephone-inbound-fill-missed");
    EXPECT_TRUE(cell.cells()[1][2].style().underline);
    EXPECT_EQ(cell.cells()[1][2].style().color, QColor(0, 123, 252));
    // The icon adds 12 to the width, but the height comes from the taller text line: 135 x 32 in
    // all.
    EXPECT_EQ(cell.MainBubbleSize(), QSizeF(12 + 102 + 13 + 8, 15 + 8 + 9));
    EXPECT_FALSE(cell.bubbleConfigKey().isEmpty());
}

TEST_F(InfoCellTest, ContentBlocks)
{
    DisplayContentCell wide;
    wide.setText(QString(100, QLatin1Char('x'))); // 600 points: wrapped at 512 (85 a line)
    wide.calcCellSize();
    // 512 / 6 allows 85 whole characters, so the width is 85 * 6 = 510, not 512, and the other 15
    // characters take a second line.
    EXPECT_EQ(wide.cellSize(), QSizeF(510, 30));

    DisplayContentCell icon;
    icon.setCellType(DisplayContentCell::SvgIcon);
    icon.setText("camera-video-fill-in-missed");
    icon.calcCellSize();
    EXPECT_EQ(icon.cellSize(), QSizeF(0, 0));
    icon.setCellSize(QSizeF(12, 12));
    // Icons are not measured: the size stays at 0 x 0 until the caller sets one, and measuring
    // again must keep it.
    icon.calcCellSize();
    EXPECT_EQ(icon.cellSize(), QSizeF(12, 12));

    DisplayContentCell other;
    // A block that is neither text nor icon gets no size, even when it holds text.
    other.setCellType(3);
    other.setText("abc");
    other.calcCellSize();
    EXPECT_EQ(other.cellSize(), QSizeF(0, 0));

    // Icons are rendered at the output's pixel density and drawn at their point size.
    auto& settings = commonController::sharedInstance();
    QImage canvas(40, 40, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    QPainter p(&canvas);
    icon.drawCell(p, QPointF(4, 4));
    // From here an icon of 12 points needs 12 * 300 / 72 = 50 pixels. The pixel size is part of
    // the cache key, so both renderings stay in the cache side by side.
    settings.setVar("CURRENT_RESOLUTION", QStringLiteral("{300, 300}"));
    icon.drawCell(p, QPointF(20, 20));
    p.end();
    const auto cache = settings.resourceList();
    EXPECT_TRUE(cache.contains("12.000000-12.000000-svg-camera-video-fill-in-missed"));
    EXPECT_TRUE(cache.contains("50.000000-50.000000-svg-camera-video-fill-in-missed"));
    int painted = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x)
            if (canvas.pixelColor(x, y).alpha() > 0) {
                ++painted;
                // Both icons must stay within 12 x 12 squares at their origins; the 50-pixel
                // rendering drawn unscaled would spill out of the second one.
                EXPECT_TRUE((x >= 4 && x < 16 && y >= 4 && y < 16) || (x >= 20 && x < 32 && y >= 20 && y < 32))
                    << x << "," << y;
            }
    // Without this count the loop would also pass on a canvas where nothing was drawn.
    EXPECT_GT(painted, 20);
}

} // namespace
} // namespace velmor
