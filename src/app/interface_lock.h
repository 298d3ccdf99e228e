#pragma once
// The interface lock: while it is held, click handlers return at once, history rows
// cannot be selected and the source buttons, the normal/deleted switch and Search are
// disabled. A job takes a hold when it starts and its finish releases that hold only:
// a late finish (a backup thread, a device removal) never unlocks a job the user
// started meanwhile. Readable from any thread.
#include <QtGlobal>

#include <atomic>

namespace velmor {

class InterfaceLock {
public:
    using Hold = quint64; // 0: no hold

    // Takes the lock; the answer releases it. A new hold replaces an older one.
    Hold take()
    {
        const Hold h = next_.fetch_add(1) + 1;
        holder_.store(h);
        return h;
    }
    // Releases the lock when hold is the current one; answers whether it did.
    bool release(Hold hold)
    {
        Hold expected = hold;
        return hold != 0 && holder_.compare_exchange_strong(expected, 0);
    }
    bool locked() const { return holder_.load() != 0; }
    Hold holder() const { return holder_.load(); }

private:
    std::atomic<Hold> holder_{0};
    std::atomic<Hold> next_{0};
};

} // namespace velmor
