// The window as the keyboard drives it, on the application's own objects: the lists move
// their selection and open rows, the conversation scrolls, Escape closes what is open,
// Ctrl+F opens the search and Tab walks the history, the list and the open panel; and the
// title of the conversation shown survives the options panel.
#include "app_test_support.h"

#include "app/application.h"
#include "app/save_option_controller.h"
#include "kit/main_queue.h"
#include "kit/window_steps.h"
#include "model/common_controller.h"
#include "ui/shell/contact_list_view.h"
#include "ui/shell/copy_view.h"
#include "ui/shell/reg_view.h"
#include "ui/shell/search_list_view.h"
#include "ui/shell/standin_panels.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

using namespace velmor;

namespace {

// The widget and the effect are functions, so each is worked out when its step runs and not when
// the table is built. The widget function may also prepare the step, such as selecting a row or
// opening a panel, before it returns the target. The effect is called once, after the key, so one
// that depends on a reading job has to wait for it itself.
struct KeyStep {
    const char* what;
    std::function<QWidget*()> widget;
    int key;
    Qt::KeyboardModifiers modifiers;
    std::function<bool()> effect;
};

// Types text as a keyboard with an input method does: one key event per character with
// the character as its text (QTest's own typing knows only ASCII keys).
void typeText(QWidget* target, const QString& text)
{
    // The loop goes by QChar, that is by UTF-16 unit, which is a whole character for the texts
    // typed here. Since the key is Key_unknown, the field can only go by the event's text.
    // sendEvent delivers at once and does not take ownership, so the events can live on the stack.
    for (const QChar ch : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(target, &release);
    }
}

// home is declared before app, so the application is destroyed first, while the data home still
// exists.
struct WindowKeys : ::testing::Test {
    kit::ScopedDataHome home;
    std::unique_ptr<Application> app;
    QString backup;

    // The backup is written before the application is created, because the history is expected to
    // list it from the start. The two variables sit in a shared instance that outlives a single
    // test's application, so they are set back here before a new one can read them.
    void SetUp() override
    {
        backup = kit::addSamplePhoneBackup("keys");
        commonController::sharedInstance().setVar("CONST_inSearchMode", false);
        commonController::sharedInstance().setVar("CONST_DEFAULTTHREADUNDER", QVariant());
        app = std::make_unique<Application>();
        app->start();
        app->window().activateWindow();
        // Several steps compare QApplication::focusWidget(), which needs an active window:
        // setFocus in an inactive one takes effect only once it is activated.
        QApplication::setActiveWindow(&app->window());
        pumpMainQueue();
    }
    MainWindowController& c() { return app->controller(); }
    MainWindowView* view() { return c().view(); }
    SelectTableView* history() { return c().historyIndexView(); }
    SSMessageIndexView* list() { return app->conversationList().list(); }
    SSMessageTableView* table() { return app->messageTable().table(); }
    QWidget* window() { return &app->window(); }
    // Waits up to 60 seconds for the click lock to be released and returns false if it is not. The
    // lock is also free when no job has begun, so the steps pair this with a check on the result.
    bool settled() { return pumpMainQueueUntil([this] { return !c().dontClick(); }, std::chrono::seconds(60)); }
    bool shown(const QWidget* w) { return MainWindowView::isShown(w); }

    // Each step: its widget focused (the window itself is not), its key, its effect.
    template <size_t N>
    void runKeySteps(const KeyStep (&steps)[N])
    {
        // The steps run in order and each builds on the state the one before left. A failed effect
        // is reported and the run goes on, while a null widget ends it, as there is nothing to
        // send the key to.
        for (const KeyStep& step : steps) {
            QWidget* target = step.widget();
            ASSERT_NE(target, nullptr) << step.what;
            // Focusing the window itself would take the focus from the control inside it, so keys
            // meant for the window are sent with the focus left alone.
            if (target != window())
                target->setFocus();
            QTest::keyClick(target, Qt::Key(step.key), step.modifiers);
            // Runs what the key press queued, so that an effect which does not wait can be checked
            // straight away.
            pumpMainQueue();
            EXPECT_TRUE(step.effect()) << step.what;
        }
    }
};

} // namespace

// One long chain: the backup read from the history fills the list, the list's second row becomes
// the conversation, and the popups, panel and search are then opened over that state. Moving a
// step changes what the later ones start from.
TEST_F(WindowKeys, KeysMoveOpenScrollCloseAndWalkTheFocus)
{
    // History keys are "2-" followed by the backup's folder. indexOf gives -1 for a backup that is
    // not listed, which the next line stops on before the row is used.
    const int backupRow = int(c().historyIndexController().historyCellsSort().indexOf("2-" + backup));
    ASSERT_GE(backupRow, 0);
    // Filled by one step's widget function and compared in its effect. The lambdas capture by
    // reference, so it has to outlive the run.
    QString openedKey;
    const KeyStep steps[] = {
        // The history list: Down skips the group headers; Enter reads the selected row.
        {"history Down from the backup group's header", [&] {
             // The row just above the backup is its group's header, so a single Down has to land
             // on the backup.
             history()->selectRow(backupRow - 1);
             return static_cast<QWidget*>(history());
         }, Qt::Key_Down, {}, [&] { return history()->selectedRow() == backupRow; }},
        {"history Up skips the header above", [&] { return history(); }, Qt::Key_Up, {},
         [&] { return history()->selectedRow() != backupRow - 1; }},
        {"history Enter reads the selected backup", [&] {
             // Selected afresh, because the Up before may have moved the selection to another row.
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
             // The key is noted before Enter is sent, so the effect compares the conversation
             // opened with the row that was pressed.
             openedKey = list()->cellAtRow(1)->MessageIndexRecordKey();
             return static_cast<QWidget*>(list());
         }, Qt::Key_Enter, {}, [&] {
             // settled() comes first, so the view, the record and the focus are looked at only
             // after the opening has released the lock.
             return settled() && view()->currentRightViewType() == RightViewBubble &&
                    app->conversationView().CurrentMessageRecordIndex() == openedKey &&
                    QApplication::focusWidget() == table();
         }},
        // The conversation: Home, End and the Page keys scroll it.
        {"table Home", [&] { return table(); }, Qt::Key_Home, {}, [&] { return table()->scrollY() == 0; }},
        {"table PageDown", [&] { return table(); }, Qt::Key_PageDown, {}, [&] { return table()->scrollY() > 0; }},
        {"table End", [&] { return table(); }, Qt::Key_End, {}, [&] {
             // The lowest scroll position is the content height less the visible height: 900 of
             // content in a viewport of 600 would end at 300.
             return table()->scrollY() == table()->contentHeight() - table()->viewport()->height();
         }},
        // Escape closes the open popup or panel, innermost first.
        {"Escape closes the copy popup", [&] {
             // The popup is opened directly with one made-up action, so the step tests only the
             // closing.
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
             // The title must be the name in the list's second row, the conversation opened
             // earlier. value(1) gives an empty string if the list is shorter, so the comparison
             // fails instead of stopping the program.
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
             // The button stays hidden from here on, so this step has to be the last to use the
             // search. The step before closed the search, so finding it hidden means the key did
             // not open it again.
             view()->myRightView()->buttonSearch()->hide();
             return window();
         }, Qt::Key_F, Qt::ControlModifier, [&] { return !shown(view()->myRightView()->mySearchListView()); }},
    };
    runKeySteps(steps);
}

// The roads back by key: from a conversation to the list (Escape, Alt+Left, as "‹ Message"),
// from a search's Enter into its results (never the history, where Down and Enter would
// read another backup), and out of the save wizard (Escape, as its close button).
TEST_F(WindowKeys, KeysGoBackToTheListIntoTheResultsAndOutOfTheWizard)
{
    const int backupRow = int(c().historyIndexController().historyCellsSort().indexOf("2-" + backup));
    ASSERT_GE(backupRow, 0);
    SearchListView* search = view()->myRightView()->mySearchListView();
    // Shared by the steps that open a conversation. It waits for the lock first, because opening
    // one runs as a job.
    const auto conversationFocused = [&] {
        return settled() && view()->currentRightViewType() == RightViewBubble && QApplication::focusWidget() == table();
    };
    // Does not wait for a job: the way back must be complete once the queue has been run. The
    // title has to be empty too, so no conversation's name stays above the list.
    const auto listFocused = [&] {
        return view()->currentRightViewType() == RightViewIndex && QApplication::focusWidget() == list() &&
               view()->myRightView()->contactName()->text().isEmpty();
    };
    SaveOptionController& wizard = app->saveWizard();
    const KeyStep steps[] = {
        {"history Enter reads the backup", [&] {
             history()->selectRow(backupRow);
             return static_cast<QWidget*>(history());
         }, Qt::Key_Return, {}, [&] { return settled() && list()->numberOfRows() == 5; }},
        {"list Down and Enter open a conversation", [&] {
             // This Down presses a row, and the step's own Return then opens it. keyClick sends to
             // the widget it is given, so it works although the step focuses the list only
             // afterwards.
             QTest::keyClick(list(), Qt::Key_Down);
             return static_cast<QWidget*>(list());
         }, Qt::Key_Return, {}, conversationFocused},
        {"Escape with nothing open goes back to the list, which takes the focus", [&] { return table(); },
         Qt::Key_Escape, {}, listFocused},
        {"Escape in the list stays there", [&] { return list(); }, Qt::Key_Escape, {},
         [&] { return view()->currentRightViewType() == RightViewIndex; }},
        {"list Enter opens the pressed conversation again", [&] { return list(); }, Qt::Key_Return, {},
         conversationFocused},
        {"Alt+Left goes back as well", [&] { return table(); }, Qt::Key_Left, Qt::AltModifier, listFocused},
        {"a search entered hands the focus to its results", [&] {
             // Three things come before the step's Return: the search is opened by its shortcut,
             // its scope chosen and the digits typed. The effect wants at least one result, so the
             // sample backup must hold these digits in the scope chosen.
             QTest::keyClick(window(), Qt::Key_F, Qt::ControlModifier);
             search->searchIn()->selectTag(1);
             typeText(search->searchEdit(), QStringLiteral("482913"));
             return static_cast<QWidget*>(search->searchEdit());
         }, Qt::Key_Return, {}, [&] {
             return settled() && search->hasResultBox(true) && search->searchMessageGrid()->numberOfRows() > 0 &&
                    QApplication::focusWidget() == search->searchMessageGrid();
         }},
        {"Down and Enter in the results open the hit, the backup kept and the focus in the results",
         [&] {
             QTest::keyClick(search->searchMessageGrid(), Qt::Key_Down);
             return static_cast<QWidget*>(search->searchMessageGrid());
         }, Qt::Key_Return, {}, [&] {
             // The history's selection must still be the same backup, which shows that Down and
             // Enter did not reach it. Unlike opening from the list, the focus stays in the
             // results and does not pass to the conversation.
             return settled() && view()->currentRightViewType() == RightViewBubble &&
                    history()->selectedRow() == backupRow &&
                    QApplication::focusWidget() == search->searchMessageGrid();
         }},
        {"Escape closes the save wizard from any of its controls", [&] {
             // The wizard has a window of its own, which must be active before one of its controls
             // can take the focus. Escape goes to a file type button and not to the window, so the
             // key has to work from inside.
             wizard.open(false);
             QApplication::setActiveWindow(wizard.saveOptionWindow());
             return static_cast<QWidget*>(wizard.mySaveOptionView()->RadioBoxFiletype->cell(0));
         }, Qt::Key_Escape, {}, [&] { return wizard.saveOptionWindow()->isHidden(); }},
    };
    runKeySteps(steps);
}

// Enter on a locked backup leads to the password prompt, a refused password leaves the prompt
// ready for another try, and the right one goes on to read the backup.
TEST_F(WindowKeys, ThePasswordPromptIsTypedAndRetriedFromTheKeyboard)
{
    // The wrong password typed below is this one without its last character, nine characters
    // against ten. Input that dropped the Japanese characters would make the right password fail
    // as well.
    const QString password = QStringLiteral("pässwörd日本");
    const QString locked = kit::addSamplePhoneBackup("keys-locked", {.password = password});
    ASSERT_FALSE(locked.isEmpty());
    // Reset first, so the old application is gone before the new one is built; assigning alone
    // would construct the second while the first still existed.
    app.reset(); // a new window lists the new backup
    app = std::make_unique<Application>();
    app->start();
    pumpMainQueue();
    // Looked up in the new application's history, since adding a backup can shift the rows.
    const int lockedRow = int(c().historyIndexController().historyCellsSort().indexOf("2-" + locked));
    ASSERT_GE(lockedRow, 0);
    // Taken only after the application was rebuilt; a pointer from the earlier window would be
    // dangling.
    QLineEdit* field = view()->myNeedBackupPasswordView()->backupPassword();
    // Set up before the first Enter so that no check is missed. Each entry's first argument is the
    // verdict: entry 0 belongs to the wrong password, entry 1 to the right one.
    QSignalSpy checks(&app->unlockJob(), &BackupUnlockJob::checkFinished);
    const KeyStep steps[] = {
        {"history Enter on the locked backup asks its password, the field focused", [&] {
             history()->selectRow(lockedRow);
             return static_cast<QWidget*>(history());
         }, Qt::Key_Return, {}, [&] {
             return view()->currentRightViewType() == RightViewBackupPassword && QApplication::focusWidget() == field;
         }},
        {"a wrong password and Enter: the error, the focus back in the field", [&] {
             typeText(field, QStringLiteral("pässwörd日"));
             return static_cast<QWidget*>(field);
         }, Qt::Key_Return, {}, [&] {
             // The wait comes first in the condition, so checks[0] is read only once an entry
             // exists.
             return pumpMainQueueUntil([&] { return checks.count() == 1; }) && !checks[0][0].toBool() &&
                    QApplication::focusWidget() == field;
         }},
        {"Tab from the history reaches the field", [&] { return history(); }, Qt::Key_Tab, {},
         [&] { return QApplication::focusWidget() == field; }},
        {"the right one typed in full and Enter reads the backup", [&] {
             // Cleared first, or the password would be added to whatever the failed try left in
             // the field.
             field->clear();
             typeText(field, password);
             return static_cast<QWidget*>(field);
         }, Qt::Key_Enter, {}, [&] {
             // The check's signal does not mean the backup has been read, so the lock is waited
             // for as well before the five rows are counted.
             return pumpMainQueueUntil([&] { return checks.count() == 2; }) && checks[1][0].toBool() && settled() &&
                    list()->numberOfRows() == 5;
         }},
    };
    runKeySteps(steps);
}
