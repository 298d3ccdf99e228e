/*
 * Tests the history table and its list controller together, without the main window's controller.
 * The controller holds the cells, the delete mode and the row that shows its Remove button; the
 * view turns mouse events into changes of that state and into calls of the handlers set on it.
 * Cells compute their rectangles when they are painted, so a test that changes the state paints
 * before it aims at a rectangle. Expected sizes rest on the view's width of 280.
 */
#include "app/history_index_controller.h"
#include "model/enums.h"
#include "ui/shell/shell_artwork.h"

#include <QTest>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <vector>

using namespace velmor;

namespace {

// The history table with two archives and a backup, laid out and shown.
struct HistoryViewTest : ::testing::Test {
    // The second backup has no createdate on purpose, which gives a row with a name only. The
    // delete handler just records the path, so a test can tell whether a removal was completed.
    HistoryViewTest()
    {
        ensureShellArtwork();
        controller.updateTheme();
        controller.setMyTableView(&view);
        controller.addHistoryIndexParent(HistoryIndexCellGroupBackup);
        controller.addHistoryIndexiTunes({{"/b/1/", {{"alias", "Phone"}, {"createdate", when(1)}}},
                                          {"/b/2/", {{"alias", "No date"}}}});
        controller.addHistoryIndexParent(HistoryIndexCellGroupArchive);
        controller.addHistoryIndexVelmor({{"/a/x.vmsb", QVariantMap{{"alias", "x.vmsb"}, {"createdate", when(2)}}},
                                          {"/a/y.vmsb", QVariantMap{{"alias", "y.vmsb"}, {"createdate", when(3)}}}});
        controller.updateHistoryIndexFacebook("Read Messenger Messages", false);
        view.setDeleteHandler([this](const QString& p) { removed << p; });
        view.resize(280, 500);
        view.show();
    }
    static QDateTime when(int d) { return QDateTime(QDate(2024, 1, d), QTime(8, 0), QTimeZone::utc()); }
    HistoryIndexCell* cell(const QString& key) { return controller.getCellByKey(key); }
    // Gives -1 for a key that is not in the list.
    int row(const QString& key) { return int(controller.historyCellsSort().indexOf(key)); }
    // A point of the table inside a cell's rectangle, in viewport coordinates.
    QPoint at(const QRectF& tableRect) { return view.fromTable(tableRect.center().toPoint()); }
    // Grabbing the viewport draws it at once, without an event loop, and so brings the cells'
    // rectangles up to date.
    void paint() { view.viewport()->grab(); }

    HistoryIndexController controller;
    HistoryIndexView view;
    QStringList removed;
};

} // namespace

TEST_F(HistoryViewTest, RowLayouts)
{
    // Rectangles are x, y, width, height. In a row with two lines the name covers 6 to 26 and the
    // date starts at 26; a name alone starts at 16, which puts its middle at 26, about half of the
    // row's 50.
    const struct {
        QString key;
        int height;
        QRectF alias, date;
    } cases[] = {
        {"0-itunesparent", 28, {4, 6, 234, 28}, {}},
        {"2-/b/1/", 50, {36, 6, 234, 20}, {36, 26, 234, 18}},
        {"2-/b/2/", 50, {36, 16, 234, 20}, {36, 26, 0, 0}}, // no second line: the name sits lower
        {"5-facebook", 50, {36, 16, 234, 20}, {36, 26, 0, 0}},
        {"3-/a/x.vmsb", 50, {36, 6, 224, 20}, {36, 26, 224, 18}},
    };
    for (const auto& c : cases) {
        HistoryIndexCell* h = cell(c.key);
        ASSERT_NE(h, nullptr) << c.key.toStdString();
        EXPECT_EQ(h->normalHeight(), c.height) << c.key.toStdString();
        EXPECT_EQ(h->aliasFrame(), c.alias) << c.key.toStdString();
        // A rectangle with zero width and height is null, so the date is compared only for the
        // rows that have a second line.
        if (!c.date.isNull()) {
            EXPECT_EQ(h->dateFrame(), c.date) << c.key.toStdString();
        }
    }

    // Delete mode: archive texts start at 30, narrower while the row shows Remove.
    controller.setShowdeletebubble(true);
    paint(); // cells lay themselves out again before they draw
    // The right edge stays where it was: 36 + 224 and 30 + 230 both give 260. With the Remove
    // button the text ends at 30 + 160 = 190, which leaves 70 for the button.
    EXPECT_EQ(cell("3-/a/x.vmsb")->aliasFrame(), QRectF(30, 6, 230, 20));
    controller.setDeleteButtonRowID(row("3-/a/x.vmsb"));
    EXPECT_EQ(cell("3-/a/x.vmsb")->aliasFrame(), QRectF(30, 6, 160, 20));
    EXPECT_EQ(cell("3-/a/y.vmsb")->aliasFrame(), QRectF(30, 6, 230, 20));
}

TEST_F(HistoryViewTest, RemoveButtonCompletesOnlyOnARelease)
{
    controller.setShowdeletebubble(true);
    paint();
    HistoryIndexCell* x = cell("3-/a/x.vmsb");
    // A press on the delete bubble shows the row's Remove button; a second hides it.
    QTest::mousePress(view.viewport(), Qt::LeftButton, {}, at(x->deleteBubbleFrame()));
    // The bubble's press and release are sent separately here; the later clicks send both in one
    // call.
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, at(x->deleteBubbleFrame()));
    EXPECT_EQ(controller.deleteButtonRowID(), row("3-/a/x.vmsb"));
    paint();
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, at(x->deleteBubbleFrame()));
    EXPECT_EQ(controller.deleteButtonRowID(), -1);
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, at(x->deleteBubbleFrame()));
    paint();
    // The union covers the button even if only one of the two rectangles is set, since uniting
    // with a null rectangle gives the other one.
    const QRectF button = x->deleteButton1D().united(x->deleteButton3D());
    ASSERT_FALSE(button.isEmpty());

    // Pressed, dragged off and released: nothing is removed.
    QTest::mousePress(view.viewport(), Qt::LeftButton, {}, at(button));
    EXPECT_TRUE(controller.deleteButtonPressed());
    // The same height as the button but near the left edge, so the pointer leaves the button
    // without leaving the row.
    const QPoint off = view.fromTable(QPoint(10, int(button.center().y())));
    // Built by hand to carry the left button as still held, which makes the move a drag. A move
    // event names no button of its own, hence the NoButton before it.
    QMouseEvent drag(QEvent::MouseMove, QPointF(off), view.viewport()->mapToGlobal(QPointF(off)), Qt::NoButton,
                     Qt::LeftButton, {});
    QApplication::sendEvent(view.viewport(), &drag);
    EXPECT_FALSE(controller.deleteButtonPressed());
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, off);
    EXPECT_TRUE(removed.isEmpty());

    // A press elsewhere in the row hides the button.
    controller.setDeleteButtonRowID(row("3-/a/x.vmsb"));
    paint();
    // Only x differs from a click on the button, so the result depends on where in the row the
    // press lands.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.fromTable(QPoint(120, int(button.center().y()))));
    EXPECT_EQ(controller.deleteButtonRowID(), -1);

    // Pressed and released on the button: the archive is removed and the button hidden.
    controller.setDeleteButtonRowID(row("3-/a/x.vmsb"));
    paint();
    // The rectangle measured earlier still fits, because the same row shows its button again in
    // the same layout.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, at(button));
    EXPECT_EQ(removed, QStringList{"/a/x.vmsb"});
    EXPECT_EQ(controller.deleteButtonRowID(), -1);
}

TEST_F(HistoryViewTest, HoverReportsRowsAndLeaving)
{
    std::vector<int> first, second;
    // Two callbacks are set one after the other to show that the view keeps the first and ignores
    // the second.
    view.setMouseEnterRowCallback([&](int r) { first.push_back(r); });
    view.setMouseEnterRowCallback([&](int r) { second.push_back(r); });
    // Sends a move with no button held, which is plain hovering.
    auto move = [&](QPoint p) {
        QMouseEvent e(QEvent::MouseMove, QPointF(p), view.viewport()->mapToGlobal(QPointF(p)), Qt::NoButton,
                      Qt::NoButton, {});
        QApplication::sendEvent(view.viewport(), &e);
    };
    const int r1 = row("2-/b/1/");
    move(at(view.rectOfRow(r1)));
    move(at(view.rectOfRow(r1)) + QPoint(3, 0)); // the same row: nothing
    // A point 30 below the last row, where the table has no row to report.
    move(view.fromTable(QPoint(20, view.rectOfRow(controller.numberOfRows() - 1).bottom() + 30)));
    QEvent leave(QEvent::Leave);
    // The leave event goes to the view itself, while the moves go to its viewport.
    QApplication::sendEvent(&view, &leave);
    EXPECT_EQ(first, (std::vector<int>{r1, -1})) << "the empty part gives no callback; leaving gives -1";
    EXPECT_TRUE(second.empty()) << "only the first callback counts";
}

TEST_F(HistoryViewTest, ButtonsKeepTheirPlaceForAZeroCoordinate)
{
    view.showOpenVMSBButton(true, QPointF(177, 40));
    const QPoint placed = view.openVMSBButton()->pos();
    // A zero in either coordinate means that the button keeps its place: neither (0, 90) nor (90,
    // 0) moves it from where (177, 40) put it.
    view.showOpenVMSBButton(true, QPointF(0, 90));
    view.showOpenVMSBButton(true, QPointF(90, 0));
    EXPECT_EQ(view.openVMSBButton()->pos(), placed);
    view.showOpenHistoryButton(true, QPointF(168, 75), 2);
    EXPECT_EQ(view.openHistoryButton()->text(), "Show in File Manager");
    // The title ends inside the row, however wide it is in the font of this machine.
    EXPECT_LE(view.openHistoryButton()->geometry().right(), view.viewport()->width());
    EXPECT_GT(view.openHistoryButton()->x(), 0);
    // The third argument, the row, is kept on the button as its tag property.
    EXPECT_EQ(view.openHistoryButton()->property("tag").toLongLong(), 2);
    view.showOpenHistoryButton(false, QPointF(0, 0), -1);
    EXPECT_TRUE(view.openHistoryButton()->isHidden());
}

TEST(SelectTableViewCell2, TextColourBySelection)
{
    // The background is black, so a white pixel can come only from the text.
    QImage image(200, 40, QImage::Format_ARGB32);
    image.fill(Qt::black);
    {
        // The inner block ends the painter before the image is read.
        QPainter p(&image);
        // The straight strokes of a row of capital I's make a fully white pixel likely; smoothed
        // edges would be mixed with the black and fail the exact comparison below.
        SelectTableViewCell2{QStringLiteral("IIIIIIIIII"), true}.draw(p, QRectF(0, 0, 200, 40));
    }
    bool white = false;
    for (int x = 0; x < 200 && !white; ++x)
        for (int y = 0; y < 40 && !white; ++y)
            white = image.pixelColor(x, y) == QColor(Qt::white);
    EXPECT_TRUE(white) << "a selected cell's text is white";
}
