/*
 * Keeps one mutex-guarded list of observers in order of registration; post picks the matching ones
 * under the lock, then calls them in that order.
 */
#include "platform/notification_center.h"

#include <algorithm>

namespace velmor {

NotificationCenter& NotificationCenter::defaultCenter()
{
    static NotificationCenter center;
    return center;
}

void NotificationCenter::addObserver(const void* owner, const QString& name, Observer fn)
{
    std::lock_guard lock(mutex_);
    // Duplicates are kept: the same owner and name added twice run twice per post.
    entries_.push_back({owner, name, std::make_shared<Observer>(std::move(fn))});
}

void NotificationCenter::removeObserver(const void* owner, const QString& name)
{
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const Entry& e) {
        return e.owner == owner && (name.isEmpty() || e.name == name);
    });
}

void NotificationCenter::post(const QString& name, const QVariant& object)
{
    // Observers run outside the lock so that they may add or remove observers.
    std::vector<std::shared_ptr<Observer>> targets;
    {
        std::lock_guard lock(mutex_);
        for (const auto& e : entries_)
            if (e.name == name)
                targets.push_back(e.fn);
    }
    // The shared pointers keep these functions alive if their entries are removed meanwhile, so an
    // observer can still run after removeObserver returns, and what it captures must be valid
    // then.
    for (const auto& fn : targets)
        (*fn)(object);
}

} // namespace velmor
