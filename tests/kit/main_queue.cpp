/*
 * Drives the calling thread's Qt event loop by hand, either for one pass or until a condition
 * holds.
 */
#include "kit/main_queue.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

namespace velmor {

void pumpMainQueue()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

bool pumpMainQueueUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeout.count())
            break;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    // done() is asked again here even after it has ended the loop, so it must bear repeated calls.
    return done();
}

} // namespace velmor
