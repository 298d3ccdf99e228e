#pragma once
// The application's queues: the main queue is the Qt event loop of the main thread,
// the global queue is the process-wide QThreadPool.
#include <functional>
#include <chrono>

namespace velmor {

bool isMainThread();

// Queues fn on the main thread's event loop and returns at once.
void dispatchMainAsync(std::function<void()> fn);

// Runs fn on the main thread and waits for it; runs it at once when already there.
void dispatchMainSync(const std::function<void()>& fn);

// Runs fn on the global thread pool at default priority.
void dispatchGlobalAsync(std::function<void()> fn);

// Tests: runs main-queue work until done() answers true or the timeout passes.
// Answers done() at the end.
bool pumpMainQueueUntil(const std::function<bool()>& done,
                        std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Tests: runs whatever is queued on the main thread now.
void pumpMainQueue();

// Waits until every block handed to the global queue has finished.
void waitForGlobalQueue();

} // namespace velmor
