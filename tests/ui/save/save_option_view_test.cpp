// The save wizard's widgets: a focused list drawn whole after every scroll (its focus mark
// never carried into its rows), and where the wizard's window goes on its screen.
#include "ui/save/save_option_view.h"

#include <QApplication>
#include <QPaintEvent>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <functional>

using namespace velmor;

namespace {

// The area a widget was asked to paint, gathered over its paint events.
struct PaintedArea : QObject {
    QRegion region;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            region += static_cast<QPaintEvent*>(event)->region();
        return false;
    }
};

// A wizard list of conversations in a shown, active window, given the focus by Tab.
struct FocusedList {
    FocusedList(int rows, int nameColumn) : model(rows, 2)
    {
        window.resize(240, 160);
        table = new WizardTable(&window);
        for (int row = 0; row < model.rowCount(); ++row)
            model.setItem(row, nameColumn, new QStandardItem(QStringLiteral("Conversation %1").arg(row)));
        table->setModel(&model);
        table->setGeometry(0, 0, 240, 160);
        window.show();
        exposed = QTest::qWaitForWindowExposed(&window);
        QApplication::setActiveWindow(&window);
        table->setFocus(Qt::TabFocusReason);
    }
    QWidget window;
    QStandardItemModel model;
    WizardTable* table = nullptr;
    bool exposed = false;
};

} // namespace

// A list that scrolls by its keys or the wheel while it has the focus is drawn again
// whole: the window system moves the drawn rows by the scroll and draws only what came
// into view, which would move the focus mark's edges into the rows.
TEST(WizardTableView, AScrollOfTheFocusedListDrawsItWhole)
{
    FocusedList list(200, 1);
    ASSERT_TRUE(list.exposed);
    WizardTable* table = list.table;
    table->verticalScrollBar()->setValue(60);
    QApplication::processEvents();

    PaintedArea painted;
    table->viewport()->installEventFilter(&painted);
    const auto wheel = [&](int delta) {
        const QPointF at(100, 60);
        QWheelEvent event(at, table->viewport()->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(table->viewport(), &event);
    };
    const struct {
        const char* what;
        std::function<void()> scroll;
    } cases[] = {
        {"Down", [&] { QTest::keyClick(table, Qt::Key_Down); }},
        {"Up", [&] { QTest::keyClick(table, Qt::Key_Up); }},
        {"Page Down", [&] { QTest::keyClick(table, Qt::Key_PageDown); }},
        {"Page Up", [&] { QTest::keyClick(table, Qt::Key_PageUp); }},
        {"wheel down", [&] { wheel(-120); }},
        {"wheel up", [&] { wheel(120); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int before = table->verticalScrollBar()->value();
        painted.region = {};
        c.scroll();
        QApplication::processEvents();
        ASSERT_NE(table->verticalScrollBar()->value(), before) << "the list scrolled";
        EXPECT_EQ(painted.region, QRegion(table->viewport()->rect()));
    }
    table->viewport()->removeEventFilter(&painted);
}

// A list that takes the focus by the keyboard (Tab, or step 3 opening on it) is given a
// current cell by the view, its first row's; the wizard's lists mark no current row (the
// rows are chosen by clicks, the keys scroll), so that cell is drawn as every other: the
// style's focus mark in it stayed on the first row's name while another row was chosen.
TEST(WizardTableView, AFocusedListMarksNoCurrentCell)
{
    FocusedList list(5, 0);
    ASSERT_TRUE(list.exposed);
    WizardTable* table = list.table;
    table->setCheckColumn(-1);
    QApplication::processEvents();
    ASSERT_TRUE(table->hasFocus());
    ASSERT_EQ(table->currentIndex(), list.model.index(0, 0)) << "the view's own current cell";

    const QImage focused = table->grab().toImage();
    table->selectionModel()->clearCurrentIndex();
    const QImage withoutCurrent = table->grab().toImage();
    EXPECT_EQ(focused, withoutCurrent);
}

// The wizard's frame is moved inside the screen's available area as little as it takes; a
// frame larger than the area keeps its top-left corner in it.
TEST(WizardWindowPlace, InsideTheAvailableArea)
{
    const QRect screen(0, 0, 1440, 900);
    const QRect belowAPanel(0, 27, 1440, 873);
    const struct {
        const char* what;
        QRect frame, available, placed;
    } cases[] = {
        {"inside already", {338, 100, 764, 664}, screen, {338, 100, 764, 664}},
        {"its bottom 21 px below the screen", {338, 257, 764, 664}, screen, {338, 236, 764, 664}},
        {"over a top panel", {338, 0, 764, 664}, belowAPanel, {338, 27, 764, 664}},
        {"off to the left", {-50, 100, 764, 664}, screen, {0, 100, 764, 664}},
        {"off to the right", {1000, 100, 764, 664}, screen, {676, 100, 764, 664}},
        {"taller than the screen", {20, 300, 764, 664}, QRect(0, 0, 800, 600), {20, 0, 764, 664}},
        {"on a second screen", {2900, 800, 764, 664}, QRect(1440, 0, 1920, 1080), {2596, 416, 764, 664}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(placedInside(c.frame, c.available), c.placed) << c.what;
}
