// Every scrolled view of the window scrolls the way a Qt user expects: at the start the
// scroll bar's value is its minimum, its thumb at the top, and row 0 is the row at the
// viewport's top; End shows the last row with the value at its maximum and the thumb at
// the bottom; a wheel step down, Page Down and dragging the thumb down all move towards
// the end. The views are the application's own, on the sample phone's backup, each made
// short enough that its few rows scroll.
#include "app_test_support.h"

#include "app/application.h"
#include "app/conversation_display_job.h"
#include "app/save_option_controller.h"
#include "app/search_jobs.h"
#include "kit/main_queue.h"
#include "kit/window_steps.h"
#include "ui/conversation/conversation_list_view.h"
#include "ui/conversation/conversation_ports.h"
#include "ui/conversation/message_table_view.h"
#include "ui/save/save_option_view.h"
#include "ui/shell/history_index_view.h"
#include "ui/shell/search_list_view.h"

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <functional>

using namespace velmor;

namespace {

// The thumb and the groove of a vertical scroll bar as its style places them.
QRect scrollBarPart(const QScrollBar* bar, QStyle::SubControl part)
{
    QStyleOptionSlider opt;
    opt.initFrom(bar);
    opt.subControls = QStyle::SC_All;
    opt.activeSubControls = QStyle::SC_None;
    opt.orientation = bar->orientation();
    opt.minimum = bar->minimum();
    opt.maximum = bar->maximum();
    opt.sliderPosition = bar->sliderPosition();
    opt.sliderValue = bar->value();
    opt.singleStep = bar->singleStep();
    opt.pageStep = bar->pageStep();
    opt.upsideDown = bar->invertedAppearance();
    return bar->style()->subControlRect(QStyle::CC_ScrollBar, &opt, part, bar);
}

// One scrolled view: how to bring it on screen with its rows, its scroll area, the widget
// that takes its keys and the wheel, where its row 0 lies in the viewport and which rows
// lie at the viewport's top and bottom (-1 for none).
struct ScrolledView {
    const char* name;
    std::function<void()> show;
    std::function<QAbstractScrollArea*()> area;
    std::function<QWidget*()> content;
    std::function<int()> rowZeroTop;
    std::function<int()> topRow;
    std::function<int()> bottomRow;
    std::function<int()> rows;
};

struct ScrollDirection : ::testing::Test, kit::RunningApplication {
    QString backupRow;

    void SetUp() override
    {
        QString error;
        const QString backup = kit::addSamplePhoneBackup("scroll", {}, &error);
        ASSERT_FALSE(backup.isEmpty()) << error.toStdString();
        backupRow = "2-" + backup;
        start();
        app->readingJobs().alert = [](const QString&, const QString&) {};
        kit::clickHistoryRow(c(), backupRow);
        ASSERT_TRUE(waitUntilFree());
        ASSERT_EQ(list()->numberOfRows(), 5);
    }
    void TearDown() override { commonController::sharedInstance().setVar("CONST_inSearchMode", false); }

    SSMessageIndexView* list() { return app->conversationList().list(); }
    QScrollArea* listArea() { return right()->smsIndexScrollView(); }
    SSMessageTableView* table() { return app->messageTable().table(); }
    HistoryIndexView* history() { return c().historyIndexView(); }
    SearchListView* search() { return right()->mySearchListView(); }
    SaveOptionView* wizard() { return app->saveWizard().mySaveOptionView(); }

    // The area made short enough that its rows scroll, the window's events handled.
    static void shorten(QAbstractScrollArea* area, int height)
    {
        area->resize(area->width(), height);
        QApplication::processEvents();
    }
    static void key(QWidget* w, Qt::Key k)
    {
        QTest::keyClick(w, k);
        QApplication::processEvents();
    }
    // One notch of the wheel turned towards the user (down), over the middle of the view.
    // The list in its scroll area passes the wheel on (the window delivers an event that a
    // widget ignores to its parents); the viewport takes it.
    static void wheelDown(QAbstractScrollArea* area, QWidget* content)
    {
        const QPoint at = area->viewport()->rect().center();
        auto wheel = [&](QWidget* to) {
            const QPoint p = to->mapFrom(area->viewport(), at);
            QWheelEvent e(QPointF(p), QPointF(to->mapToGlobal(p)), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(to, &e);
            return e.isAccepted();
        };
        if (content != area) {
            EXPECT_FALSE(wheel(content)) << "the list passes the wheel on to its scroll area";
        }
        wheel(area->viewport());
        QApplication::processEvents();
    }
    // The thumb pressed, moved down by dy and released, as a mouse drags it.
    static void dragThumb(QScrollBar* bar, int dy)
    {
        const QPoint from = scrollBarPart(bar, QStyle::SC_ScrollBarSlider).center();
        QTest::mousePress(bar, Qt::LeftButton, {}, from);
        QTest::mouseMove(bar, from + QPoint(0, dy));
        QTest::mouseRelease(bar, Qt::LeftButton, {}, from + QPoint(0, dy));
        QApplication::processEvents();
    }

    // The rules of a view at its start: value at the minimum, thumb at the top, row 0 at
    // the viewport's top.
    static void expectAtStart(const ScrolledView& v, const char* after)
    {
        SCOPED_TRACE(after);
        QScrollBar* bar = v.area()->verticalScrollBar();
        EXPECT_EQ(bar->value(), bar->minimum());
        EXPECT_EQ(v.rowZeroTop(), 0);
        EXPECT_EQ(v.topRow(), 0);
        EXPECT_EQ(scrollBarPart(bar, QStyle::SC_ScrollBarSlider).top(),
                  scrollBarPart(bar, QStyle::SC_ScrollBarGroove).top())
            << "the thumb at the top";
        expectThumbReadsAsThumb(bar);
    }
    // Users take the darker part of a bar for its thumb: the thumb's middle is drawn darker
    // than the groove below it (the platform's style drew it paler, so that a list at its
    // top seemed to have its thumb at the bottom).
    static void expectThumbReadsAsThumb(QScrollBar* bar)
    {
        const QImage shown = bar->grab().toImage();
        const QRect thumb = scrollBarPart(bar, QStyle::SC_ScrollBarSlider);
        const QRect groove = scrollBarPart(bar, QStyle::SC_ScrollBarGroove);
        ASSERT_LT(thumb.bottom() + 4, groove.bottom());
        const QPoint belowThumb(thumb.center().x(), (thumb.bottom() + groove.bottom()) / 2);
        EXPECT_LT(qGray(shown.pixel(thumb.center())) + 40, qGray(shown.pixel(belowThumb)))
            << "the thumb drawn darker than its groove";
    }
    // A step towards the end moved the value up and the rows up out of the viewport's top.
    static void expectMovedDown(const ScrolledView& v, const char* after)
    {
        SCOPED_TRACE(after);
        QScrollBar* bar = v.area()->verticalScrollBar();
        EXPECT_GT(bar->value(), bar->minimum());
        EXPECT_LT(v.rowZeroTop(), 0) << "row 0 went up out of sight";
        EXPECT_GT(scrollBarPart(bar, QStyle::SC_ScrollBarSlider).top(),
                  scrollBarPart(bar, QStyle::SC_ScrollBarGroove).top())
            << "the thumb went down";
    }
};

} // namespace

TEST_F(ScrollDirection, EveryScrolledViewRunsFromTheTopDown)
{
    const ScrolledView views[] = {
        {"conversation list",
         [&] { shorten(listArea(), 150); },
         [&] { return listArea(); },
         [&] { return static_cast<QWidget*>(list()); },
         [&] { return list()->mapTo(listArea()->viewport(), list()->cellFrameAtRow(0).topLeft().toPoint()).y(); },
         [&] { return list()->rowAtPoint(list()->mapFrom(listArea()->viewport(), QPointF(1, 0))); },
         [&] {
             return list()->rowAtPoint(
                 list()->mapFrom(listArea()->viewport(), QPointF(1, listArea()->viewport()->height() - 1)));
         },
         [&] { return list()->numberOfRows(); }},
        {"history list",
         [&] { shorten(history(), 90); },
         [&] { return history(); },
         [&] { return static_cast<QWidget*>(history()); },
         [&] { return history()->fromTable(history()->rectOfRow(0).topLeft()).y(); },
         [&] { return history()->rowAtPoint(history()->toTable(QPoint(1, 0))); },
         [&] { return history()->rowAtPoint(history()->toTable(QPoint(1, history()->viewport()->height() - 1))); },
         [&] { return history()->numberOfRows(); }},
        {"conversation",
         [&] {
             QSignalSpy shown(&app->displayJob(), &ConversationDisplayJob::conversationShown);
             QTest::mouseClick(list(), Qt::LeftButton, {}, list()->cellFrameAtRow(1).center().toPoint()); // Anna
             ASSERT_TRUE(pumpMainQueueUntil([&] { return shown.count() == 1 && !c().dontClick(); }));
             shorten(table(), 200);
         },
         [&] { return table(); },
         [&] { return static_cast<QWidget*>(table()); },
         [&] { return int(std::lround(table()->rectOfRow(0).top() - table()->scrollY())); },
         [&] { return int(table()->rowAtY(table()->scrollY())); },
         [&] { return int(table()->rowAtY(table()->scrollY() + table()->viewport()->height() - 1)); },
         [&] { return int(table()->numberOfRows()); }},
        {"search results",
         [&] {
             c().view()->showIndexView();
             app->searchJobs().searchClick();
             search()->searchEdit()->setText("e"); // a phrase found in most messages
             search()->searchIn()->selectTag(1);
             search()->searchType()->selectTag(2);
             QSignalSpy done(&app->searchJobs(), &SearchJobs::searchFinished);
             search()->searchStart()->click();
             ASSERT_TRUE(pumpMainQueueUntil([&] { return done.count() == 1; }, std::chrono::seconds(30)));
             ASSERT_GE(search()->searchMessageGrid()->numberOfRows(), 8);
             shorten(search()->searchMessageGrid(), 90);
         },
         [&] { return search()->searchMessageGrid(); },
         [&] { return static_cast<QWidget*>(search()->searchMessageGrid()); },
         [&] {
             SelectTableView* g = search()->searchMessageGrid();
             return g->fromTable(g->rectOfRow(0).topLeft()).y();
         },
         [&] {
             SelectTableView* g = search()->searchMessageGrid();
             return g->rowAtPoint(g->toTable(QPoint(1, 0)));
         },
         [&] {
             SelectTableView* g = search()->searchMessageGrid();
             return g->rowAtPoint(g->toTable(QPoint(1, g->viewport()->height() - 1)));
         },
         [&] { return search()->searchMessageGrid()->numberOfRows(); }},
        {"save wizard's conversations",
         [&] {
             Q_EMIT c().view()->printAndCopyButton()->clicked(1);
             wizard()->RadioBoxFiletype->cell(SaveFileTXT)->click();
             QTest::mouseClick(wizard()->NextButton, Qt::LeftButton);
             ASSERT_TRUE(pumpMainQueueUntil([&] { return !app->saveWizard().jobs().running() && !c().dontClick(); }));
             ASSERT_FALSE(wizard()->BoxStep2->isHidden());
             shorten(wizard()->Step2ContactNormal, 80);
         },
         [&] { return wizard()->Step2ContactNormal; },
         [&] { return static_cast<QWidget*>(wizard()->Step2ContactNormal); },
         [&] { return wizard()->Step2ContactNormal->rowViewportPosition(0); },
         [&] { return wizard()->Step2ContactNormal->rowAt(0); },
         [&] {
             WizardTable* t = wizard()->Step2ContactNormal;
             return t->rowAt(t->viewport()->height() - 1);
         },
         [&] { return int(wizard()->Step2ContactNormal->model()->rowCount()); }},
    };
    for (const ScrolledView& v : views) {
        SCOPED_TRACE(v.name);
        v.show();
        if (testing::Test::HasFatalFailure())
            return;
        QAbstractScrollArea* area = v.area();
        QScrollBar* bar = area->verticalScrollBar();
        ASSERT_TRUE(area->isVisible());
        ASSERT_GT(bar->maximum(), bar->minimum()) << "the view is short enough to scroll";
        ASSERT_TRUE(bar->isVisible());
        // (Qt's scroll bars invert their controls by design: the wheel turned down raises
        // the value; their appearance is not inverted.)
        EXPECT_FALSE(bar->invertedAppearance());

        // Home: the start, whatever the view showed first (a conversation opens at its end).
        key(v.content(), Qt::Key_Home);
        expectAtStart(v, "Home");

        wheelDown(area, v.content());
        expectMovedDown(v, "a wheel step down");

        key(v.content(), Qt::Key_Home);
        // Page Down moves towards the end (in the lists it moves the pressed or selected
        // row, which scrolls once it passes the viewport's bottom).
        for (int i = 0; i < v.rows() && bar->value() == bar->minimum(); ++i)
            key(v.content(), Qt::Key_PageDown);
        expectMovedDown(v, "Page Down");

        key(v.content(), Qt::Key_Home);
        expectAtStart(v, "Home again");
        dragThumb(bar, 12);
        expectMovedDown(v, "the thumb dragged down");

        key(v.content(), Qt::Key_End);
        EXPECT_EQ(bar->value(), bar->maximum()) << "End";
        EXPECT_EQ(v.bottomRow(), v.rows() - 1) << "End shows the last row at the bottom";
        EXPECT_GT(v.topRow(), 0);
        EXPECT_EQ(scrollBarPart(bar, QStyle::SC_ScrollBarSlider).bottom(),
                  scrollBarPart(bar, QStyle::SC_ScrollBarGroove).bottom())
            << "the thumb at the bottom";
    }
}
