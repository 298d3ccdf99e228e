#pragma once
// The application's queues: the main queue is the Qt event loop of the main thread,
// the global queue is the process-wide QThreadPool.
#include <functional>

namespace velmor {

bool isMainThread();

// Queues fn on the main thread's event loop and returns at once.
void dispatchMainAsync(std::function<void()> fn);

// Runs fn on the main thread and waits for it; runs it at once when already there.
void dispatchMainSync(const std::function<void()>& fn);

// Runs fn on the global thread pool at default priority.
void dispatchGlobalAsync(std::function<void()> fn);

// Waits until every block handed to the global queue has finished.
void waitForGlobalQueue();

// Whether no block of the global queue is running or waiting to run (asked without
// waiting: the main thread keeps serving the hops of the blocks meanwhile).
bool globalQueueIdle();

} // namespace velmor
