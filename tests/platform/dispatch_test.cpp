/*
 * Checks on which thread, and how soon, dispatched blocks and notification observers run. The
 * dispatch tests send work from the main thread to the global queue and back, while the
 * NotificationCenter tests count deliveries through locals captured by reference. Those locals
 * live on the test's stack, so each test waits for its queued work before reading them.
 */
#include "platform/dispatch.h"
#include "kit/main_queue.h"
#include "platform/notification_center.h"

#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

using namespace velmor;

TEST(Dispatch, JobShapeStartWorkFinish)
{
    // A start step on the main thread, one block on the global queue that hops to the
    // main thread synchronously, and a finish step queued back on the main thread.
    ASSERT_TRUE(isMainThread());
    std::atomic<bool> workerOffMain{false}, hopOnMain{false}, finished{false};
    dispatchGlobalAsync([&] {
        workerOffMain = !isMainThread();
        dispatchMainSync([&] { hopOnMain = isMainThread(); });
        dispatchMainAsync([&] { finished = isMainThread(); });
    });
    // Pumping lets the worker's synchronous hop run; merely blocking the main thread here would
    // leave both waiting. The worker queues the finish block last, so once finished is true the
    // other two flags are set.
    EXPECT_TRUE(pumpMainQueueUntil([&] { return finished.load(); }));
    EXPECT_TRUE(workerOffMain);
    EXPECT_TRUE(hopOnMain);
}

TEST(Dispatch, MainSyncRunsAtOnceOnMainThread)
{
    int order = 0;
    dispatchMainSync([&] { order = 1; });
    EXPECT_EQ(order, 1) << "no deadlock and no deferral on the main thread";
}

TEST(NotificationCenter, ObserversRunOnPostingThreadBeforePostReturns)
{
    NotificationCenter center;
    int owner = 0;
    std::atomic<int> seen{0};
    Qt::HANDLE observerThread = nullptr;
    center.addObserver(&owner, "observerDeletedSqliteRecords", [&](const QVariant& v) {
        seen += v.toInt();
        observerThread = QThread::currentThreadId();
    });
    // Adding 1000 makes a delivery under the wrong name visible: seen would be 1005 instead of 5.
    center.addObserver(&owner, "other", [&](const QVariant&) { seen += 1000; });

    Qt::HANDLE postingThread = nullptr;
    std::atomic<bool> done{false};
    dispatchGlobalAsync([&] {
        postingThread = QThread::currentThreadId();
        center.post("observerDeletedSqliteRecords", 5);
        EXPECT_EQ(seen.load(), 5) << "delivered before post returned";
        done = true;
    });
    waitForGlobalQueue();
    ASSERT_TRUE(done);
    EXPECT_EQ(observerThread, postingThread);

    // Removal by name leaves the owner's "other" observer registered, so seen stays 5, then
    // reaches 1005.
    center.removeObserver(&owner, "observerDeletedSqliteRecords");
    center.post("observerDeletedSqliteRecords", 5);
    EXPECT_EQ(seen.load(), 5);
    center.post("other");
    EXPECT_EQ(seen.load(), 1005);
    center.removeObserver(&owner);
    center.post("other");
    EXPECT_EQ(seen.load(), 1005);
}

TEST(NotificationCenter, ObserverMayUnregisterWhileBeingCalled)
{
    NotificationCenter center;
    int owner = 0, calls = 0;
    center.addObserver(&owner, "n", [&](const QVariant&) {
        ++calls;
        center.removeObserver(&owner);
    });
    center.post("n");
    center.post("n");
    EXPECT_EQ(calls, 1);
}
