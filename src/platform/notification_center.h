#pragma once
// A synchronous notification centre: post() runs every observer of the name on the
// posting thread before it returns (the carver hands each row over this way).
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace velmor {

class NotificationCenter {
public:
    using Observer = std::function<void(const QVariant& object)>;

    static NotificationCenter& defaultCenter();

    // Registers fn for name; owner identifies the registration for removeObserver.
    void addObserver(const void* owner, const QString& name, Observer fn);
    // Removes every registration of owner (all names when name is empty).
    void removeObserver(const void* owner, const QString& name = {});
    void post(const QString& name, const QVariant& object = {});

private:
    struct Entry {
        const void* owner;
        QString name;
        std::shared_ptr<Observer> fn;
    };
    std::mutex mutex_;
    std::vector<Entry> entries_;
};

} // namespace velmor
