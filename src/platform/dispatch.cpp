#include "platform/dispatch.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QThreadPool>

#include <condition_variable>
#include <memory>
#include <mutex>

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace velmor {

namespace {

// Every block of the global queue releases this at its end; waitForGlobalQueue acquires it.
[[maybe_unused]] char g_globalQueueDone;

// Qt's queues hand a block over under locks of their own, which ThreadSanitizer does not
// see (Qt is not built with it). The hand-over is told to it here, so that what a block
// reads of what its poster wrote before posting is not taken for a race. Nothing in
// other builds.
std::function<void()> handedOver(std::function<void()> fn, bool global = false)
{
#if defined(__SANITIZE_THREAD__)
    auto token = std::make_shared<char>();
    __tsan_release(token.get());
    return [token, global, fn = std::move(fn)] {
        __tsan_acquire(token.get());
        fn();
        __tsan_release(global ? static_cast<void*>(&g_globalQueueDone) : token.get());
    };
#else
    (void)global;
    return fn;
#endif
}

} // namespace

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
    QMetaObject::invokeMethod(app, handedOver(std::move(fn)), Qt::QueuedConnection);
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
    QMetaObject::invokeMethod(QCoreApplication::instance(), handedOver([&] {
        fn();
        std::lock_guard lock(m);
        done = true;
        cv.notify_one();
    }), Qt::QueuedConnection);
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
}

void dispatchGlobalAsync(std::function<void()> fn)
{
    QThreadPool::globalInstance()->start(handedOver(std::move(fn), true));
}

void waitForGlobalQueue()
{
    QThreadPool::globalInstance()->waitForDone();
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(&g_globalQueueDone);
#endif
}

bool globalQueueIdle()
{
    // A block waiting for a thread is handed to one as soon as a thread is free, so none
    // active means none waiting either.
    if (QThreadPool::globalInstance()->activeThreadCount() != 0)
        return false;
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(&g_globalQueueDone);
#endif
    return true;
}

} // namespace velmor
