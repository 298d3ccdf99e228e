/*
 * Turns termination signals into ordinary calls in the event loop by way of a pipe. The handler
 * writes one byte with the signal's number, the notifier wakes the loop, and readPipe passes each
 * byte to the callback. The pipe's descriptor and the earlier handlers are kept for the whole
 * process, so one object at a time can hold the signals.
 */
#include "app/end_signals.h"

#include <QLoggingCategory>
#include <QSocketNotifier>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcEndSignals, "velmor.application.signals")

namespace velmor {

namespace {

constexpr std::array<int, 3> kSignals = {SIGTERM, SIGHUP, SIGINT};

// The pipe's writing end, read by the handler (a lock-free atomic: safe in a handler).
std::atomic<int> g_signalPipe{-1};
static_assert(std::atomic<int>::is_always_lock_free);

std::array<struct sigaction, kSignals.size()> g_previous{};

extern "C" void onEndSignal(int number)
{
    // write may change errno, and the interrupted code may be about to read it after a failed call
    // of its own.
    const int saved = errno;
    const int fd = g_signalPipe.load();
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(number);
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1); // a full pipe has one waiting already
    }
    errno = saved;
}

} // namespace

EndSignals::EndSignals(std::function<void(int signal)> received) : received_(std::move(received))
{
    // A second object would save onEndSignal itself as the previous handler and lose the real
    // ones.
    if (g_signalPipe.load() >= 0) {
        qCWarning(lcEndSignals) << "the end signals are taken already";
        return;
    }
    if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
        qCWarning(lcEndSignals) << "no pipe for the end signals:" << qt_error_string(errno);
        return;
    }
    notifier_ = std::make_unique<QSocketNotifier>(pipe_[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { readPipe(); });
    // Published before the handlers are installed, so the first signal already finds the pipe.
    g_signalPipe.store(pipe_[1]);
    struct sigaction action {};
    action.sa_handler = onEndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART; // the other threads' system calls go on
    for (std::size_t i = 0; i < kSignals.size(); ++i)
        ::sigaction(kSignals[i], &action, &g_previous[i]);
}

EndSignals::~EndSignals()
{
    if (!notifier_) {
        for (const int fd : pipe_)
            if (fd >= 0)
                ::close(fd);
        return;
    }
    // The handlers go back before the pipe is withdrawn and closed; otherwise a late signal could
    // write to a closed descriptor.
    for (std::size_t i = 0; i < kSignals.size(); ++i)
        ::sigaction(kSignals[i], &g_previous[i], nullptr);
    g_signalPipe.store(-1);
    notifier_.reset();
    ::close(pipe_[0]);
    ::close(pipe_[1]);
}

void EndSignals::readPipe()
{
    unsigned char numbers[16];
    ssize_t got = 0;
    // Reads until the non-blocking pipe is empty. An interrupted read gives -1, so the inner loop
    // does nothing and the read is tried again.
    while ((got = ::read(pipe_[0], numbers, sizeof numbers)) > 0 || (got < 0 && errno == EINTR))
        for (ssize_t i = 0; i < got; ++i) {
            qCInfo(lcEndSignals) << "received signal" << int(numbers[i]);
            received_(numbers[i]);
        }
}

} // namespace velmor
