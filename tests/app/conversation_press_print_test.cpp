// A shown conversation on the application's own objects: a click on a bubble presses it and
// its copy popup offers the text; File > Print... prints the conversation on pages.
#include "app_test_support.h"
#include "kit/main_queue.h"

#include "app/application.h"
#include "kit/sample_phone.h"
#include "kit/test_files.h"
#include "kit/window_steps.h"
#include "model/common_controller.h"
#include "platform/dispatch.h"
#include "platform/files.h"
#include "ui/conversation/printed_pages.h"

#include <QPrinter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace velmor;

namespace {

struct RecordingDesktop : CopyViewDesktop {
    void setClipboardText(const QString& text) override { clipboard << text; }
    QString runSavePanel(const SavePanel&, QWidget*) override
    {
        ++panels;
        return {};
    }
    QStringList clipboard;
    int panels = 0;
};

struct ConversationPressPrint : ::testing::Test {
    kit::ScopedDataHome home;
    std::unique_ptr<Application> app;

    void SetUp() override
    {
        const QString folder = files::systemBackupFolder() + "/plain/";
        QString error;
        ASSERT_TRUE(kit::writeSamplePhoneBackup(folder, {}, &error)) << error.toStdString();
        commonController::sharedInstance().setVar("CONST_inSearchMode", false);
        commonController::sharedInstance().setVar("NSNumber_SHOWINFO_SENDER", 0);
        commonController::sharedInstance().setVar("NSNumber_SHOWINFO_DATE", 0);
        app = std::make_unique<Application>();
        app->readingJobs().alert = [](const QString&, const QString&) {};
        app->start();
        MainWindowController& c = app->controller();
        kit::clickHistoryRow(c, "2-" + folder);
        ASSERT_TRUE(pumpMainQueueUntil([&] { return !c.dontClick(); }, std::chrono::seconds(60)));
        QSignalSpy shown(&app->displayJob(), &ConversationDisplayJob::conversationShown);
        SSMessageIndexView* list = app->conversationList().list();
        QTest::mouseClick(list, Qt::LeftButton, {}, list->cellFrameAtRow(1).center().toPoint());
        ASSERT_TRUE(pumpMainQueueUntil([&] { return shown.count() == 1 && !c.dontClick(); }));
    }
    void TearDown() override
    {
        app.reset();
        commonController::sharedInstance().setVar("NSNumber_SHOWINFO_SENDER", 2);
        commonController::sharedInstance().setVar("NSNumber_SHOWINFO_DATE", 2);
    }
    MainWindowView* view() { return app->controller().view(); }
    // The print panel answers OK with a PDF printer writing to path; panels counts its showings.
    void answerPrintPanelWithPdf(const QString& path, int resolution, int* panels)
    {
        app->printActions().runPrintPanel = [path, resolution, panels](QPrinter& printer) {
            ++*panels;
            setupPdfPrinter(printer, path, resolution);
            return true;
        };
    }

    // The last text bubble in view and a point inside it, found by its hit test along the
    // middle of its row (-1: none).
    qsizetype lastTextBubble(QPoint* point)
    {
        SSMessageTableView* table = app->messageTable().table();
        const auto& rows = app->conversationView().MessageCellsDictionary();
        for (qsizetype r = qsizetype(rows.size()) - 1; r >= 0; --r) {
            if (rows[size_t(r)]->MessageRecordKey().isEmpty() || rows[size_t(r)]->stringValue().isEmpty())
                continue;
            const QRectF rect = table->rectOfRow(r);
            if (rect.bottom() <= table->scrollY())
                break;
            for (double x = 0; x < table->boundsWidth(); x += 2)
                if (rows[size_t(r)]->mouseInBubble(QPointF(x, rect.center().y()))) {
                    *point = QPoint(int(x + 6), int(rect.center().y() - table->scrollY()));
                    return r;
                }
        }
        return -1;
    }
};

} // namespace

TEST_F(ConversationPressPrint, ClickOnABubbleOpensItsCopyPopup)
{
    RecordingDesktop desktop;
    view()->myCopyView()->setDesktop(&desktop);
    SSMessageTableView* table = app->messageTable().table();
    const auto& rows = app->conversationView().MessageCellsDictionary();
    QPoint point, beside;
    const qsizetype row = lastTextBubble(&point);
    ASSERT_GE(row, 0);
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, point);
    EXPECT_EQ(app->conversationView().pressedCellKey().value_or(-1), quint64(row));
    EXPECT_TRUE(rows[size_t(row)]->pressed());
    CopyView* popup = view()->myCopyView();
    ASSERT_TRUE(popup->isVisible());
    EXPECT_FALSE(popup->textCopy().isEmpty());
    EXPECT_EQ(desktop.panels, 0);
    QTest::mouseClick(popup, Qt::LeftButton, {}, QPoint(20, 10));
    EXPECT_EQ(desktop.clipboard, QStringList{popup->textCopy()});
    EXPECT_FALSE(popup->isVisible());

    // A click on the row beside its bubble closes an open popup.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, point);
    ASSERT_TRUE(popup->isVisible());
    for (int x = 1; x < int(table->boundsWidth()); x += 2)
        if (!rows[size_t(row)]->mouseInBubble(QPointF(x, 0))) {
            beside = QPoint(x, point.y());
            break;
        }
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, beside);
    EXPECT_FALSE(popup->isVisible());
    view()->myCopyView()->setDesktop(nullptr);
}

TEST_F(ConversationPressPrint, EditCancelSwitchesClicksBetweenPressAndSelection)
{
    RecordingDesktop desktop;
    view()->myCopyView()->setDesktop(&desktop);
    SSMessageTableView* table = app->messageTable().table();
    const auto& rows = app->conversationView().MessageCellsDictionary();
    EditToggleButton* editCancel = view()->bubbleEditCancelButton();
    CopyView* popup = view()->myCopyView();
    QPoint bubble;
    const qsizetype bubbleRow = lastTextBubble(&bubble);
    ASSERT_GE(bubbleRow, 0);
    // An editable row in view (the date and notice rows take part in edit mode).
    qsizetype editable = -1;
    for (qsizetype r = qsizetype(rows.size()) - 1; r >= 0 && editable < 0; --r)
        if (rows[size_t(r)]->canEdit() && table->rectOfRow(r).bottom() > table->scrollY())
            editable = r;
    ASSERT_GE(editable, 0);
    const QPoint editablePoint(int(table->boundsWidth() / 2),
                               int(table->rectOfRow(editable).center().y() - table->scrollY()));
    const auto clickEditCancel = [&] {
        // The bubble view keeps the control hidden until a caller shows it.
        editCancel->show();
        QTest::mouseClick(editCancel, Qt::LeftButton, {}, editCancel->rect().center());
    };

    // Edit closes an open popup and turns clicks into selections.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, bubble);
    ASSERT_TRUE(popup->isVisible());
    clickEditCancel();
    EXPECT_TRUE(editCancel->edit());
    EXPECT_EQ(editCancel->currentSet(), 'S');
    EXPECT_TRUE(app->messageTable().edit());
    EXPECT_FALSE(popup->isVisible());
    EXPECT_TRUE(view()->bubbleClearAllButton()->isVisibleTo(view()));
    EXPECT_FALSE(view()->bubbleMessagesButton()->isVisibleTo(view()));

    const auto pressedBefore = app->conversationView().pressedCellKey();
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, editablePoint);
    EXPECT_TRUE(rows[size_t(editable)]->selected());
    EXPECT_FALSE(popup->isVisible());
    EXPECT_EQ(app->conversationView().pressedCellKey(), pressedBefore);
    // A row that does not take part (a text bubble) neither presses nor selects.
    if (!rows[size_t(bubbleRow)]->canEdit()) {
        rows[size_t(bubbleRow)]->setPressed(false);
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, bubble);
        EXPECT_FALSE(rows[size_t(bubbleRow)]->selected());
        EXPECT_FALSE(rows[size_t(bubbleRow)]->pressed());
        EXPECT_FALSE(popup->isVisible());
    }
    // A second click on the editable row takes its selection back.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, editablePoint);
    EXPECT_FALSE(rows[size_t(editable)]->selected());
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, editablePoint);
    ASSERT_TRUE(rows[size_t(editable)]->selected());

    // Cancel: clicks press bubbles again and open the popup.
    clickEditCancel();
    EXPECT_FALSE(editCancel->edit());
    EXPECT_EQ(editCancel->currentSet(), 'N');
    EXPECT_FALSE(app->messageTable().edit());
    EXPECT_FALSE(view()->bubbleClearAllButton()->isVisibleTo(view()));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, bubble);
    EXPECT_EQ(app->conversationView().pressedCellKey().value_or(-1), quint64(bubbleRow));
    EXPECT_TRUE(popup->isVisible());

    // The list shown in edit mode: the mode is left, and the control drawn off.
    clickEditCancel();
    ASSERT_TRUE(app->messageTable().edit());
    view()->showIndexView();
    EXPECT_EQ(view()->currentRightViewType(), RightViewIndex);
    EXPECT_FALSE(app->messageTable().edit());
    EXPECT_FALSE(editCancel->edit());
    view()->myCopyView()->setDesktop(nullptr);
}

TEST_F(ConversationPressPrint, PrintPrintsTheShownConversationOnPages)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("printed.pdf");
    int panels = 0;
    answerPrintPanelWithPdf(path, 300, &panels);
    ASSERT_TRUE(app->printActions().printAllClick());
    EXPECT_EQ(panels, 1);
    EXPECT_GE(kit::pdfPageCount(path), 1);
    EXPECT_EQ(commonController::sharedInstance().getVar("CURRENT_PRINT_NAME", QString()).toString(), "Anna Berg");

    // Cancelled panel, the lock set, or the list shown: nothing is printed.
    app->printActions().runPrintPanel = [&](QPrinter&) { return false; };
    EXPECT_FALSE(app->printActions().printAllClick());
    app->printActions().runPrintPanel = [&](QPrinter&) {
        ADD_FAILURE() << "no panel expected";
        return false;
    };
    view()->showIndexView();
    EXPECT_FALSE(app->printActions().printAllClick());
}

// The small "Print" button of the bubble view stays hidden, as it starts: no view of the
// window shows it. Its action closes the save wizard and prints the visible part of the
// bubble view on one page.
TEST_F(ConversationPressPrint, PrintButtonStaysHiddenAndItsActionPrintsTheVisiblePart)
{
    PushButton4* button = view()->smsPrintButton();
    EXPECT_EQ(button->text(), "Print");
    EXPECT_TRUE(button->isHidden()) << "a conversation shown";

    QTemporaryDir dir;
    const QString path = dir.filePath("page.pdf");
    int panels = 0;
    answerPrintPanelWithPdf(path, 150, &panels);
    view()->showSaveOptionView(true);
    ASSERT_FALSE(app->saveWizard().saveOptionWindow()->isHidden());
    Q_EMIT button->clicked();
    EXPECT_EQ(panels, 1);
    EXPECT_TRUE(app->saveWizard().saveOptionWindow()->isHidden()) << "the wizard closes first";
    EXPECT_EQ(kit::pdfPageCount(path), 1) << "the visible part, on one page";

    // Nothing to print while the conversation list is shown; the panel is not asked.
    view()->showIndexView();
    EXPECT_TRUE(button->isHidden()) << "the list shown";
    EXPECT_FALSE(app->printActions().printPageClick());
    EXPECT_EQ(panels, 1);
}
