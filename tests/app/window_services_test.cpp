/*
 * Calls the window hooks, the progress and the selected source from a second thread while the main
 * thread pumps its queue, then checks the loader text and the click lock.
 */
#include "app/window_services.h"

#include "app_test_support.h"
#include "platform/dispatch.h"
#include "kit/main_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace velmor;

// A worker's progress and notices reach the window's overlay through the installed services.
TEST(WindowServices, WorkersReachTheOverlay)
{
    kit::ControllerFixture f;
    f.controller->initAfterLaunching();
    WindowServices services(f.controller.get());
    services.install();
    std::atomic<bool> done{false};
    std::thread worker([&] {
        windowHooks().showLoaderView(true, "Reading Messages...", QString(), false, QString());
        // Section 1 takes 100 percent of the bar over 10 steps, so position 5 reads as 50%.
        mainThreadProgress().setupProgressSection(1, 100, 10, ProgressNotifyMain);
        mainThreadProgress().setProgressPos(1, 5, ProgressNotifyMain);
        EXPECT_EQ(windowHooks().currentRightViewType(), RightViewLoader);
        EXPECT_EQ(selectedSource().dataFolder(), f.controller->dataStorePath());
        windowHooks().setDontClick(true);
        done = true;
    });
    // Joining at once would leave the main queue unpumped, so work the worker hands to this thread
    // could not run.
    while (!done)
        pumpMainQueue();
    worker.join();
    EXPECT_EQ(f.view()->myLoaderView()->mainLoaderText()->text(), "Reading Messages... 50%");
    EXPECT_TRUE(f.controller->dontClick());
    services.setDontClick(false);
    EXPECT_FALSE(f.controller->dontClick());
}
