#pragma once
// Driving the application's queues from a test: the main queue is the Qt event loop of
// the test's main thread, which nothing else runs while a test body waits.
#include <chrono>
#include <functional>

namespace velmor {

// Runs main-queue work until done() answers true or the timeout passes.
// Answers done() at the end.
bool pumpMainQueueUntil(const std::function<bool()>& done,
                        std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Runs whatever is queued on the main thread now.
void pumpMainQueue();

} // namespace velmor
