#pragma once
// The signals that end a desktop program from outside: SIGTERM (the session ends, a
// service manager stops it), SIGHUP (its terminal goes) and SIGINT (Ctrl+C in its
// terminal). Their default action ends the process on the spot, and a save then leaves
// its unfinished files behind; here each becomes a call on the main thread instead (the
// application's quit, which removes them). The handler only writes the signal's number
// into a pipe, all a handler may safely do; the event loop reads it. A fast backup from
// the phone takes SIGINT and SIGTERM as its own cancel request while it runs and puts
// these handlers back after it (backup/fast_backup_engine.h).
#include <functional>
#include <memory>

class QSocketNotifier;

namespace velmor {

class EndSignals {
public:
    // received runs on the thread that made this (the main thread), in its event loop,
    // once for each signal received, with the signal's number. One at a time.
    explicit EndSignals(std::function<void(int signal)> received);
    // The signals' handlers before come back.
    ~EndSignals();
    EndSignals(const EndSignals&) = delete;
    EndSignals& operator=(const EndSignals&) = delete;

    // Whether the signals are taken (false when no pipe could be made: they end the
    // process as before).
    bool installed() const { return notifier_ != nullptr; }

private:
    void readPipe();

    std::function<void(int)> received_;
    int pipe_[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace velmor
