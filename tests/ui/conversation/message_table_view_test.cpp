// The message table: rows placed by their measured heights, only the rows in view painted
// (and not clipped to their rectangles), and the finger-like mouse: drag scrolling, the
// swipes that hide and show the date and sender columns, clicks that press bubbles or
// select rows in edit mode, and the scroll wheel closing the copy popup.
#include "kit/fake_conversation_host.h"
#include "model/common_controller.h"
#include "ui/conversation/message_table_view.h"
#include "ui/conversation/message_view_controller.h"

#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

namespace velmor {
namespace {

// A row of a given height whose bubble spans [bubbleLeft, bubbleRight) horizontally. It
// paints its rectangle light grey and a red square reaching 10 points above its top, the
// way reaction circles do, and counts its paints.
class StubCell : public MessageCell {
public:
    StubCell(double height, double bubbleLeft, double bubbleRight, bool editable)
        : height_(height), left_(bubbleLeft), right_(bubbleRight)
    {
        setCanEdit(editable);
    }
    bool mouseInBubble(QPointF p) override { return p.x() >= left_ && p.x() < right_; }
    double getHeight() override { return height_; }
    void CalcPanelSize() override {}
    void drawWithFrame(QPainter& painter, const QRectF& frame) override
    {
        ++paints;
        painter.fillRect(frame.adjusted(0, 0, 0, -1), QColor(230, 230, 230));
        painter.fillRect(QRectF(frame.x() + 2, frame.y() - 10, 10, 10), Qt::red);
    }
    QString rowKind() const override { return QStringLiteral("stub"); }
    // A row whose picture turns out not to decode: measured again at settleTo once settled.
    bool settlePictures() override
    {
        if (settleTo <= 0 || height_ == settleTo)
            return false;
        EXPECT_EQ(paints, 0) << "drawn before it was measured again";
        height_ = settleTo;
        return true;
    }

    int paints = 0;
    double settleTo = 0;

private:
    double height_, left_, right_;
};

class RecordingActions : public MessageTableActions {
public:
    void pressCellWithKey(std::optional<quint64> key, bool show) override
    {
        calls << QStringLiteral("press %1 %2").arg(key ? QString::number(*key) : QStringLiteral("nil")).arg(show);
    }
    void selectCellWithKey(bool, quint64 key) override { calls << QStringLiteral("select %1").arg(key); }
    void hideCopyView() override { calls << QStringLiteral("hide"); }
    bool senderInfoFirstSegmentSelected() const override { return senderFirst; }
    bool dateInfoFirstSegmentSelected() const override { return dateFirst; }

    QStringList calls;
    bool senderFirst = true;
    bool dateFirst = true;
};

class MessageTableTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        settings().setVar("NSNumber_SHOWINFO_DATE", 2);
        settings().setVar("NSNumber_SHOWINFO_SENDER", 2);
        settings().setVar("CONST_CURRENTTHEME_IOSSMS", QStringLiteral("2"));
        table.setActions(&actions);
        table.resize(400, 300);
        table.show();
    }
    void TearDown() override
    {
        settings().setVar("NSNumber_SHOWINFO_DATE", 2);
        settings().setVar("NSNumber_SHOWINFO_SENDER", 2);
    }
    static commonController& settings() { return commonController::sharedInstance(); }

    // Rows of the given heights; every bubble spans x 100 to 200, odd rows can be edited.
    void addRows(const std::vector<double>& heights)
    {
        for (double h : heights) {
            auto cell = std::make_shared<StubCell>(h, 100, 200, controller.numberOfRows() % 2 == 1);
            cells.push_back(cell);
            controller.addRow(cell);
        }
        table.setViewController(&controller);
    }
    void addUniformRows(int n, double h) { addRows(std::vector<double>(size_t(n), h)); }

    QWidget* vp() { return table.viewport(); }
    // Press at from, move in steps to to, release there (viewport coordinates).
    void drag(QPoint from, QPoint to)
    {
        QTest::mousePress(vp(), Qt::LeftButton, {}, from);
        QTest::mouseMove(vp(), (from + to) / 2);
        QTest::mouseMove(vp(), to);
        QTest::mouseRelease(vp(), Qt::LeftButton, {}, to);
    }
    std::pair<int, int> columns()
    {
        return {settings().getVar("NSNumber_SHOWINFO_DATE", 2).toInt(),
                settings().getVar("NSNumber_SHOWINFO_SENDER", 2).toInt()};
    }

    kit::FakeConversationHost host;
    SSMessageViewController controller;
    RecordingActions actions;
    SSMessageTableView table;
    std::vector<std::shared_ptr<StubCell>> cells;
};

TEST_F(MessageTableTest, RowTopsAreSumsOfTheMeasuredHeights)
{
    addRows({20, 35.5, 0, 10, 44});
    EXPECT_EQ(table.numberOfRows(), 5);
    EXPECT_DOUBLE_EQ(table.contentHeight(), 109.5);
    EXPECT_EQ(table.rectOfRow(1), QRectF(0, 20, table.boundsWidth(), 35.5));
    EXPECT_EQ(table.rectOfRow(4), QRectF(0, 65.5, table.boundsWidth(), 44));
    EXPECT_TRUE(table.rectOfRow(5).isNull());
    // y -> row, an empty row never answers, past the end and above the start none.
    const std::pair<double, qsizetype> hits[] = {{0, 0}, {19.9, 0}, {20, 1}, {55.4, 1}, {55.5, 3},
                                                 {65.5, 4}, {109.4, 4}, {109.5, -1}, {-1, -1}};
    for (const auto& [y, row] : hits)
        EXPECT_EQ(table.rowAtY(y), row) << y;
    EXPECT_EQ(table.rowsInRange(30, 60), (std::pair<qsizetype, qsizetype>{1, 4}));

    // A reload after the registry changed reads the new rows.
    controller.clear();
    table.reloadData();
    EXPECT_EQ(table.numberOfRows(), 0);
    EXPECT_EQ(table.rowAtY(0), -1);
}

TEST_F(MessageTableTest, PaintsOnlyTheRowsInViewAndDoesNotClipThem)
{
    addUniformRows(1000, 50); // 50,000 points of rows
    table.scrollToY(10000);   // row 200 at the top
    QImage image(table.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    table.viewport()->render(&image);

    int painted = 0;
    for (size_t row = 0; row < cells.size(); ++row) {
        painted += cells[row]->paints > 0;
        if (cells[row]->paints) {
            EXPECT_TRUE(row >= 200 && row <= 207) << row; // 300 points in view, and the overhang
        }
    }
    EXPECT_GE(painted, 6);
    EXPECT_LE(painted, 8);
    // Row 201's square reaches 10 points above its rectangle, into row 200: not clipped.
    EXPECT_EQ(image.pixelColor(5, 45), QColor(Qt::red));
    EXPECT_EQ(image.pixelColor(30, 20), QColor(230, 230, 230));
}

// A row in view whose picture does not decode is measured again before it is drawn, and the
// rows below it move up: no empty picture box is drawn in the window.
TEST_F(MessageTableTest, RowsInViewSettleTheirPicturesBeforeTheyAreDrawn)
{
    addRows({50, 200, 50});
    cells[1]->settleTo = 60;
    EXPECT_DOUBLE_EQ(table.contentHeight(), 300);
    QImage image(table.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    table.viewport()->render(&image);
    EXPECT_DOUBLE_EQ(table.contentHeight(), 160);
    EXPECT_EQ(table.rectOfRow(2), QRectF(0, 110, table.boundsWidth(), 50));
    EXPECT_EQ(cells[1]->paints, 1);
    // The third row's square is drawn 10 points above its new top.
    EXPECT_EQ(image.pixelColor(5, 105), QColor(Qt::red));
}

TEST_F(MessageTableTest, DraggingScrollsWithTheContentFollowingThePointer)
{
    addUniformRows(100, 50);
    table.scrollToY(1000);
    QTest::mousePress(vp(), Qt::LeftButton, {}, QPoint(150, 200));
    QTest::mouseMove(vp(), QPoint(150, 140)); // finger up by 60: the rows move up
    EXPECT_EQ(table.scrollY(), 1060);
    QTest::mouseMove(vp(), QPoint(150, 260)); // down by 60 from the press
    EXPECT_EQ(table.scrollY(), 940);
    QTest::mouseRelease(vp(), Qt::LeftButton, {}, QPoint(150, 260));
    EXPECT_EQ(table.scrollY(), 940);
    // The release is a click where the pointer is: on the bubble of row (940 + 260) / 50.
    EXPECT_EQ(actions.calls, QStringList{"press 24 1"});
}

TEST_F(MessageTableTest, ReleaseIsASwipeAClickOrTheEndOfAScroll)
{
    addUniformRows(100, 50);
    table.scrollToY(500);
    struct Case {
        QPoint move;
        const char* outcome; // "right", "left", "click", "none"
    };
    const Case cases[] = {
        {{30, 0}, "click"},   {{31, 0}, "right"},  {{-30, 0}, "hide"},  {{-31, 0}, "left"},
        {{31, 9}, "right"},   {{31, -9}, "right"}, {{0, 9}, "click"},   {{-20, -9}, "click"},
        // a vertical drag of 10 points or more is no swipe: a click where it is released
        {{31, 10}, "click"},  {{0, 10}, "click"},  {{0, -10}, "click"}, {{0, -40}, "click"},
        {{-100, 40}, "hide"}, // released beside the bubble: the popup closes
    };
    for (const Case& c : cases) {
        settings().setVar("NSNumber_SHOWINFO_DATE", 2);
        settings().setVar("NSNumber_SHOWINFO_SENDER", 2);
        actions.calls.clear();
        table.scrollToY(500);
        const QPoint from(120, 150);
        drag(from, from + c.move);
        const auto [date, sender] = columns();
        QString outcome = QStringLiteral("none");
        if (date == 0)
            outcome = QStringLiteral("right");
        else if (sender == 0)
            outcome = QStringLiteral("left");
        else if (actions.calls.value(0).startsWith("press"))
            outcome = QStringLiteral("click");
        else if (actions.calls == QStringList{"hide"})
            outcome = QStringLiteral("hide");
        EXPECT_EQ(outcome, QLatin1String(c.outcome)) << c.move.x() << "," << c.move.y();
    }
}

TEST_F(MessageTableTest, DragAwayAndBackIsAClickWhereReleased)
{
    addUniformRows(100, 50);
    table.scrollToY(500);
    QTest::mousePress(vp(), Qt::LeftButton, {}, QPoint(150, 150));
    QTest::mouseMove(vp(), QPoint(150, 190));
    QTest::mouseMove(vp(), QPoint(150, 152));
    QTest::mouseRelease(vp(), Qt::LeftButton, {}, QPoint(150, 152));
    // Scrolled up by 2 to 498: the release point is at 650 in the table, row 13.
    EXPECT_EQ(actions.calls, QStringList{"press 13 1"});
}

TEST_F(MessageTableTest, SwipesHideAndShowTheColumnsInTurn)
{
    addUniformRows(20, 50);
    actions.senderFirst = false; // the panel shows names only
    actions.dateFirst = true;    // and date with time
    struct Step {
        int dx;
        int date, sender;
    };
    const Step steps[] = {
        {+40, 0, 2}, // right: the date column goes
        {+40, 0, 1}, // right again: the date stays hidden, the sender takes the panel's style
        {-40, 0, 0}, // left: the sender column goes
        {-40, 2, 0}, // left again: the date comes back in the panel's style
        {-40, 2, 0}, // sender already hidden: the date is set again, nothing else changes
    };
    for (const Step& s : steps) {
        drag(QPoint(200, 100), QPoint(200 + s.dx, 103));
        EXPECT_EQ(columns(), (std::pair<int, int>{s.date, s.sender})) << s.dx;
    }
    EXPECT_TRUE(actions.calls.isEmpty());
}

TEST_F(MessageTableTest, ClicksPressBubblesCloseThePopupOrSelectInEditMode)
{
    addUniformRows(4, 50); // rows 1 and 3 can be edited; bubbles at x 100..200
    struct Case {
        bool edit;
        QPoint at;
        const char* call; // "" for none
    };
    const Case cases[] = {
        {false, {150, 25}, "press 0 1"}, // on the bubble of row 0
        {false, {150, 75}, "press 1 1"},
        {false, {50, 75}, "hide"},       // beside the bubble
        {false, {250, 125}, "hide"},
        {false, {150, 250}, ""},         // below the last row
        {true, {150, 75}, "select 1"},   // editable: wherever in the row
        {true, {20, 175}, "select 3"},
        {true, {150, 25}, ""},           // row 0 cannot be edited
    };
    for (const Case& c : cases) {
        controller.setEdit(c.edit);
        actions.calls.clear();
        QTest::mouseClick(vp(), Qt::LeftButton, {}, c.at);
        EXPECT_EQ(actions.calls.join(", "), QLatin1String(c.call)) << c.at.x() << "," << c.at.y() << " edit " << c.edit;
    }
}

TEST_F(MessageTableTest, TheWheelClosesThePopupEvenWhenNothingCanScroll)
{
    addUniformRows(2, 50); // shorter than the view
    QWheelEvent wheel(QPointF(100, 50), table.viewport()->mapToGlobal(QPointF(100, 50)), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(table.viewport(), &wheel);
    EXPECT_EQ(actions.calls, QStringList{"hide"});
    EXPECT_EQ(table.scrollY(), 0);
}

TEST_F(MessageTableTest, BuiltInActionsMarkOnePressedRowAndFlipSelections)
{
    addUniformRows(4, 50);
    table.setActions(nullptr);
    QTest::mouseClick(vp(), Qt::LeftButton, {}, QPoint(150, 25));
    QTest::mouseClick(vp(), Qt::LeftButton, {}, QPoint(150, 125));
    EXPECT_FALSE(cells[0]->pressed());
    EXPECT_TRUE(cells[2]->pressed());
    EXPECT_EQ(controller.pressedCellKey(), std::optional<quint64>(2));

    controller.setEdit(true);
    QTest::mouseClick(vp(), Qt::LeftButton, {}, QPoint(150, 75));
    EXPECT_TRUE(cells[1]->selected());
    QTest::mouseClick(vp(), Qt::LeftButton, {}, QPoint(150, 75));
    EXPECT_FALSE(cells[1]->selected());
}

} // namespace
} // namespace velmor
