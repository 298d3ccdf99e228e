// The connection and trust guide's animation on a fake timer, and the backup-folder
// access guide's figures and hover.
#include "kit/qt_printers.h"
#include "model/enums.h"
#include "platform/workspace.h"
#include "ui/shell/full_disk_access_view.h"
#include "ui/shell/trust_guide_view.h"

#include <QApplication>
#include <QEnterEvent>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <gtest/gtest.h>

namespace velmor {
namespace {

// Never fires by itself: start only records the interval and the callback, and a test makes time
// pass by calling onTime. Nothing here clears running after a call, so it turns false only through
// stop.
struct FakeTimer : BackupTimer {
    void start(double seconds, std::function<void()> fn) override
    {
        interval = seconds;
        onTime = std::move(fn);
        running = true;
    }
    void stop() override { running = false; }
    bool active() const override { return running; }
    double interval = 0;
    std::function<void()> onTime;
    bool running = false;
};

// The window owns the view as its child, and the view takes over the timer, so both raw pointers
// are good only while the view lives.
struct Guide {
    QWidget window;
    trustiDeviceView* view;
    FakeTimer* timer;
    Guide()
    {
        window.resize(1200, 800);
        view = new trustiDeviceView(&window);
        auto t = std::make_unique<FakeTimer>();
        // Taken before the move below, which leaves t empty.
        timer = t.get();
        view->setTimer(std::move(t));
    }
    // One tick: answers the picture shown and its duration.
    QString tick()
    {
        EXPECT_TRUE(timer->running);
        // Run from a copy, because the callback may start the timer again, and that assigns
        // onTime; called in place, the function would be replaced while it runs.
        auto fn = timer->onTime;
        fn();
        // The interval is read after the callback, so it is how long the picture just shown stays:
        // "iDeviceWaiting9@2" means picture 9 for 2 seconds.
        return view->shownPicture() + '@' + QString::number(timer->interval);
    }
};

TEST(TrustGuide, ModeOneCyclesThroughTheThreeSteps)
{
    Guide g;
    g.view->showTrustIDeviceView(TrustGuideDeviceNotDetected);
    // Showing the guide only arms the timer; no picture appears before the first tick, 2 seconds
    // later.
    EXPECT_EQ(g.timer->interval, 2);
    EXPECT_EQ(g.view->shownPicture(), QString());
    EXPECT_EQ(g.view->segmentCount(), 3);
    EXPECT_TRUE(g.view->guideForward->isVisibleTo(g.view));
    EXPECT_FALSE(g.view->backupPreparing->isVisibleTo(g.view));
    EXPECT_EQ(g.view->textFieldTitle->text(), QStringLiteral("iDevice Not Detected?"));

    // Sixteen pictures and one more tick to see the wrap. Step 1 has pictures 1 and 2, step 2 has
    // 3 to 8 and step 3 has 9 to 16.
    QStringList seen;
    for (int i = 0; i < 17; ++i)
        seen.append(g.tick());
    QStringList expected{QStringLiteral("iDeviceWaiting1@2"), QStringLiteral("iDeviceWaiting2@3")};
    for (int i = 3; i <= 8; ++i)
        expected.append(QStringLiteral("iDeviceWaiting%1@0.5").arg(i));
    expected.append(QStringLiteral("iDeviceWaiting9@2"));
    for (int i = 10; i <= 15; ++i)
        expected.append(QStringLiteral("iDeviceWaiting%1@0.5").arg(i));
    expected.append(QStringLiteral("iDeviceWaiting16@5"));
    expected.append(QStringLiteral("iDeviceWaiting1@2")); // and over again
    EXPECT_EQ(seen, expected);
    // The selected segment follows the animation, so the wrap to picture 1 brings it back to the
    // first.
    EXPECT_EQ(g.view->selectedSegment(), 0);
}

TEST(TrustGuide, ChosenStepRepeatsAndTheButtonsWrap)
{
    Guide g;
    g.view->showTrustIDeviceView(TrustGuideDeviceNotDetected);
    // Segments count from 0, so 1 is the step whose note reads "Step 2".
    g.view->stepsSegmentedControlClick(1);
    // The step's first picture at once, then its six pictures over and over.
    EXPECT_EQ(g.view->shownPicture(), QStringLiteral("iDeviceWaiting3"));
    EXPECT_EQ(g.view->textFieldNote->text(), QStringLiteral("Step 2: Unlock Your iDevice"));
    QStringList seen;
    // Two rounds of six and one tick more. The click has already shown picture 3, yet the first
    // tick shows it again, so the list starts with 3 and not 4.
    for (int i = 0; i < 13; ++i)
        seen.append(g.tick().section('@', 0, 0));
    QStringList expected;
    for (int round = 0; round < 2; ++round)
        for (int i = 3; i <= 8; ++i)
            expected.append(QStringLiteral("iDeviceWaiting%1").arg(i));
    expected.append(QStringLiteral("iDeviceWaiting3"));
    EXPECT_EQ(seen, expected);

    // From segment 1 forward gives 2, forward again wraps to 0, and backward from 0 wraps to 2.
    // Paging this way keeps the loop inside the chosen step.
    g.view->guideForwardClick();
    EXPECT_EQ(g.view->selectedSegment(), 2);
    EXPECT_EQ(g.view->shownPicture(), QStringLiteral("iDeviceWaiting9"));
    g.view->guideForwardClick();
    EXPECT_EQ(g.view->selectedSegment(), 0);
    g.view->guideBackwardClick();
    EXPECT_EQ(g.view->selectedSegment(), 2);
    EXPECT_TRUE(g.view->onlyLoopInCurrentStep());
}

TEST(TrustGuide, ModeTwoLoopsThePasscodePicturesAndShowingAgainResets)
{
    Guide g;
    g.view->showTrustIDeviceView(TrustGuideDeviceNotDetected);
    // Choosing a step first leaves the loop held in step 3, so the checks below show that showing
    // the guide again clears it.
    g.view->stepsSegmentedControlClick(2);
    g.view->showTrustIDeviceView(TrustGuideEnterPasscode);
    EXPECT_FALSE(g.view->onlyLoopInCurrentStep());
    EXPECT_EQ(g.view->currentStep(), 1);
    EXPECT_EQ(g.view->segmentCount(), 1);
    EXPECT_FALSE(g.view->stepsSegmentedControl->isVisibleTo(g.view));
    EXPECT_FALSE(g.view->guideForward->isVisibleTo(g.view));
    EXPECT_FALSE(g.view->guideBackward->isVisibleTo(g.view));
    EXPECT_TRUE(g.view->backupPreparing->isVisibleTo(g.view));
    EXPECT_EQ(g.view->textFieldTitle->text(), QStringLiteral("Action Required"));
    QStringList seen;
    // Six pictures, the last held for 5 seconds, then the first again.
    for (int i = 0; i < 7; ++i)
        seen.append(g.tick());
    EXPECT_EQ(seen, (QStringList{QStringLiteral("iDeviceWaitingTrustBackup1@0.5"),
                                 QStringLiteral("iDeviceWaitingTrustBackup2@0.5"),
                                 QStringLiteral("iDeviceWaitingTrustBackup3@0.5"),
                                 QStringLiteral("iDeviceWaitingTrustBackup4@0.5"),
                                 QStringLiteral("iDeviceWaitingTrustBackup5@0.5"),
                                 QStringLiteral("iDeviceWaitingTrustBackup6@5"),
                                 QStringLiteral("iDeviceWaitingTrustBackup1@0.5")}));

    // Hiding stops the timer and takes the view out of the window. The window no longer deletes
    // it, so the test must, and only after its last look at the timer, which goes with the view.
    g.view->hideTrustIDeviceView();
    EXPECT_FALSE(g.timer->running);
    EXPECT_EQ(g.view->parentWidget(), nullptr);
    delete g.view;
}

// Records each folder asked for and reports success, so no real file manager opens during the
// test.
struct RecordingWorkspace : Workspace {
    bool openFolder(const QString& path) override
    {
        opened.append(path);
        return true;
    }
    QStringList opened;
};

TEST(FullDiskAccessGuide, FiguresHoverAndTheFolderButton)
{
    QWidget window;
    window.resize(1200, 800);
    auto* view = new fullDiskAccessView(&window);
    view->showFullDiskAccessView();
    EXPECT_EQ(view->segmentCount(), 4);
    // The steps of a system from 13 on where they hold here; the first two are about the
    // folder's owner and permissions.
    const QString mobileSync = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/MobileSync");
    EXPECT_EQ(view->buttonStep1->text(), QStringLiteral("Open the folder that holds the iPhone backups"));
    // Both %1 marks are filled by the single arg call, so chown and chmod name the same folder.
    EXPECT_EQ(view->textFileStep2->text(),
              QStringLiteral("Make 'MobileSync' yours again: in a terminal run sudo chown -R \"$USER\" \"%1\" && "
                             "chmod -R u+rwX \"%1\" (Fig 2)")
                  .arg(mobileSync));
    EXPECT_EQ(view->textFileStep3->text(), QStringLiteral("Enter your password (Fig 3)"));
    EXPECT_EQ(view->textFileStep4->text(), QStringLiteral("Quit & Reopen 'Velmor Handset Message Keeper' (Fig 4)"));
    EXPECT_EQ(view->shownFigure(), QStringLiteral("trustvelmor.13.1"));

    // Hovering step 3 selects figure 3 and greys the step; leaving removes the grey.
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    // sendEvent delivers before it returns and doesn't take ownership, so the result can be
    // checked at once and the same event on the stack sent again below.
    QApplication::sendEvent(view->textFileStep3, &enter);
    EXPECT_EQ(view->selectedSegment(), 2);
    // Segments count from 0 and figure names from 1: segment 2 shows the figure ending in .3.
    EXPECT_EQ(view->shownFigure(), QStringLiteral("trustvelmor.13.3"));
    EXPECT_FALSE(view->textFileStep3->styleSheet().isEmpty());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(view->textFileStep3, &leave);
    EXPECT_TRUE(view->textFileStep3->styleSheet().isEmpty());
    // The step 1 button shows figure 1 and highlights nothing.
    QApplication::sendEvent(view->buttonStep1, &enter);
    EXPECT_EQ(view->shownFigure(), QStringLiteral("trustvelmor.13.1"));
    EXPECT_TRUE(view->buttonStep1->styleSheet().isEmpty());

    // The button opens the nearest existing folder above the backups.
    RecordingWorkspace ws;
    Workspace* previous = installWorkspace(&ws);
    view->openPreferenceClick();
    // Restored before the ASSERT, which leaves the test when it fails and would otherwise keep a
    // pointer to the destroyed ws installed for later tests.
    installWorkspace(previous);
    ASSERT_EQ(ws.opened.size(), 1);
    EXPECT_TRUE(QFileInfo(ws.opened[0]).isDir());
    // Which folder opens depends on what exists on the machine, so only the prefix is checked:
    // with no MobileSync folder, the data folder itself would pass.
    EXPECT_TRUE(QStringLiteral("%1/MobileSync/Backup").arg(qEnvironmentVariable("XDG_DATA_HOME")).startsWith(ws.opened[0]));
}

} // namespace
} // namespace velmor
