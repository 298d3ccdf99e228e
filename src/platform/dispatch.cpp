#include "platform/dispatch.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMetaObject>
#include <QThread>
#include <QThreadPool>

#include <condition_variable>
#include <mutex>

namespace velmor {

bool isMainThread()
{
    auto* app = QCoreApplication::instance();
    return app ? QThread::currentThread() == app->thread() : true;
}

void dispatchMainAsync(std::function<void()> fn)
{
    auto* app = QCoreApplication::instance();
    if (!app) { // no event loop (command-line tools): run in place
        fn();
        return;
    }
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

void dispatchMainSync(const std::function<void()>& fn)
{
    if (isMainThread()) {
        fn();
        return;
    }
    // Blocking queued call: the caller waits on its own thread while the main loop runs fn.
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    QMetaObject::invokeMethod(QCoreApplication::instance(), [&] {
        fn();
        std::lock_guard lock(m);
        done = true;
        cv.notify_one();
    }, Qt::QueuedConnection);
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
}

void dispatchGlobalAsync(std::function<void()> fn)
{
    QThreadPool::globalInstance()->start(std::move(fn));
}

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
    return done();
}

void waitForGlobalQueue()
{
    QThreadPool::globalInstance()->waitForDone();
}

} // namespace velmor
