#include "model/common_controller.h"

namespace velmor {

commonController& commonController::sharedInstance()
{
    // Function-local statics are initialised once, safely from any thread.
    static commonController instance;
    return instance;
}

QVariant commonController::getVar(const QString& key, const QVariant& defaultValue)
{
    std::lock_guard lock(varMutex_);
    auto it = varList_.constFind(key);
    if (it != varList_.constEnd())
        return it.value();
    if (defaultValue.isValid())
        varList_.insert(key, defaultValue);
    return defaultValue;
}

void commonController::setVar(const QString& key, const QVariant& value)
{
    std::lock_guard lock(varMutex_);
    if (value.isValid())
        varList_.insert(key, value);
    else
        varList_.remove(key);
}

QVariantMap commonController::varList() const
{
    std::lock_guard lock(varMutex_);
    return varList_;
}

} // namespace velmor
