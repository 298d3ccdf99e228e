// The window as the keyboard drives it, on the application's own objects: the lists move
// their selection and open rows, the conversation scrolls, Escape closes what is open,
// Ctrl+F opens the search and Tab walks the history, the list and the open panel; and the
// title of the conversation shown survives the options panel.
#include "app_test_support.h"

#include "app/application.h"
#include "kit/main_queue.h"
#include "kit/window_steps.h"
#include "model/common_controller.h"
#include "ui/shell/contact_list_view.h"
#include "ui/shell/copy_view.h"
#include "ui/shell/reg_view.h"
#include "ui/shell/search_list_view.h"

#include <QApplication>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

using namespace velmor;

namespace {

struct WindowKeys : ::testing::Test {
    kit::ScopedDataHome home;
    std::unique_ptr<Application> app;
    QString backup;

    void SetUp() override
    {
        backup = kit::addSamplePhoneBackup("keys");
        commonController::sharedInstance().setVar("CONST_inSearchMode", false);
        commonController::sharedInstance().setVar("CONST_DEFAULTTHREADUNDER", QVariant());
        app = std::make_unique<Application>();
        app->start();
        app->window().activateWindow();
        QApplication::setActiveWindow(&app->window());
        pumpMainQueue();
    }
    MainWindowController& c() { return app->controller(); }
    MainWindowView* view() { return c().view(); }
    SelectTableView* history() { return c().historyIndexView(); }
    SSMessageIndexView* list() { return app->conversationList().list(); }
    SSMessageTableView* table() { return app->messageTable().table(); }
    QWidget* window() { return &app->window(); }
    bool settled() { return pumpMainQueueUntil([this] { return !c().dontClick(); }, std::chrono::seconds(60)); }
    bool shown(const QWidget* w) { return MainWindowView::isShown(w); }
};

struct KeyStep {
    const char* what;
    std::function<QWidget*()> widget;
    int key;
    Qt::KeyboardModifiers modifiers;
    std::function<bool()> effect;
};

} // namespace

TEST_F(WindowKeys, KeysMoveOpenScrollCloseAndWalkTheFocus)
{
    const int backupRow = int(c().historyIndexController().historyCellsSort().indexOf("2-" + backup));
    ASSERT_GE(backupRow, 0);
    QString openedKey;
    const KeyStep steps[] = {
        // The history list: Down skips the group headers; Enter reads the selected row.
        {"history Down from the backup group's header", [&] {
             history()->selectRow(backupRow - 1);
             return static_cast<QWidget*>(history());
         }, Qt::Key_Down, {}, [&] { return history()->selectedRow() == backupRow; }},
        {"history Up skips the header above", [&] { return history(); }, Qt::Key_Up, {},
         [&] { return history()->selectedRow() != backupRow - 1; }},
        {"history Enter reads the selected backup", [&] {
             history()->selectRow(backupRow);
             return static_cast<QWidget*>(history());
         }, Qt::Key_Return, {}, [&] { return settled() && list()->numberOfRows() == 5; }},
        // The conversation list: Down presses the first row, then the next; Enter opens it.
        {"list Down presses the first row", [&] { return list(); }, Qt::Key_Down, {},
         [&] { return list()->MessageIndexCellPress() == list()->cellAtRow(0); }},
        {"list Down again the second", [&] { return list(); }, Qt::Key_Down, {},
         [&] { return list()->MessageIndexCellPress() == list()->cellAtRow(1); }},
        {"list PageUp back to the first", [&] { return list(); }, Qt::Key_PageUp, {},
         [&] { return list()->MessageIndexCellPress() == list()->cellAtRow(0); }},
        {"list Down to the second again", [&] { return list(); }, Qt::Key_Down, {},
         [&] { return list()->MessageIndexCellPress() == list()->cellAtRow(1); }},
        {"list Enter opens the pressed conversation, which takes the focus", [&] {
             openedKey = list()->cellAtRow(1)->MessageIndexRecordKey();
             return static_cast<QWidget*>(list());
         }, Qt::Key_Enter, {}, [&] {
             return settled() && view()->currentRightViewType() == RightViewBubble &&
                    app->conversationView().CurrentMessageRecordIndex() == openedKey &&
                    QApplication::focusWidget() == table();
         }},
        // The conversation: Home, End and the Page keys scroll it.
        {"table Home", [&] { return table(); }, Qt::Key_Home, {}, [&] { return table()->scrollY() == 0; }},
        {"table PageDown", [&] { return table(); }, Qt::Key_PageDown, {}, [&] { return table()->scrollY() > 0; }},
        {"table End", [&] { return table(); }, Qt::Key_End, {}, [&] {
             return table()->scrollY() == table()->contentHeight() - table()->viewport()->height();
         }},
        // Escape closes the open popup or panel, innermost first.
        {"Escape closes the copy popup", [&] {
             view()->showCopyView(QPointF(300, 300), {QVariantMap{{"actionType", "1"}, {"actionValue1", "x"}}});
             return window();
         }, Qt::Key_Escape, {}, [&] { return !shown(view()->myCopyView()); }},
        {"Escape closes the participants", [&] {
             view()->showContactListView();
             return window();
         }, Qt::Key_Escape, {}, [&] { return !shown(view()->contactListView()); }},
        {"Escape closes the options over the conversation, its title kept", [&] {
             app->optionsActions().menuOptionsClick();
             return window();
         }, Qt::Key_Escape, {}, [&] {
             return !shown(view()->myRegView()) && view()->currentRightViewType() == RightViewBubble &&
                    view()->myRightView()->contactName()->text() == kit::listedNames(*app).value(1);
         }},
        // Back to the list, where Ctrl+F opens the search with the focus in its field.
        {"Ctrl+F opens the search", [&] {
             view()->showIndexView();
             return window();
         }, Qt::Key_F, Qt::ControlModifier, [&] {
             return shown(view()->myRightView()->mySearchListView()) &&
                    QApplication::focusWidget() == view()->myRightView()->mySearchListView()->searchEdit();
         }},
        // Tab walks the history, the list and the open panel, and round again.
        {"Tab from the search field to the history", [&] { return QApplication::focusWidget(); }, Qt::Key_Tab, {},
         [&] { return QApplication::focusWidget() == history(); }},
        {"Tab to the list", [&] { return history(); }, Qt::Key_Tab, {},
         [&] { return QApplication::focusWidget() == list(); }},
        {"Shift+Tab back to the history", [&] { return list(); }, Qt::Key_Backtab, Qt::ShiftModifier,
         [&] { return QApplication::focusWidget() == history(); }},
        {"Escape closes the search", [&] { return window(); }, Qt::Key_Escape, {},
         [&] { return !shown(view()->myRightView()->mySearchListView()); }},
        {"Ctrl+F does nothing where the bar has no search button", [&] {
             view()->myRightView()->buttonSearch()->hide();
             return window();
         }, Qt::Key_F, Qt::ControlModifier, [&] { return !shown(view()->myRightView()->mySearchListView()); }},
    };
    for (const KeyStep& step : steps) {
        QWidget* target = step.widget();
        ASSERT_NE(target, nullptr) << step.what;
        if (target != window())
            target->setFocus();
        QTest::keyClick(target, Qt::Key(step.key), step.modifiers);
        pumpMainQueue();
        EXPECT_TRUE(step.effect()) << step.what;
    }
}
