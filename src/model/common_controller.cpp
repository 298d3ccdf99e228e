/*
 * Keeps one process-wide map of named values and hands keyed-archive lookups on to the ka
 * functions. Callers reach both through the shared instance. Reads and writes of the map take the
 * same mutex, so each call sees the map whole. The archive methods use no member state and take no
 * lock; what they answer depends on their arguments alone.
 */
#include "model/common_controller.h"

#include "model/keyed_archive.h"

namespace velmor {

commonController& commonController::sharedInstance()
{
    // Function-local statics are initialised once, safely from any thread.
    static commonController instance;
    return instance;
}

// Not const, because a miss can write. Lookup and insert happen under one lock, so when two
// threads miss the same key the first default stored wins: after getVar(key, 5) on an absent key,
// getVar(key, 7) returns 5.
QVariant commonController::getVar(const QString& key, const QVariant& defaultValue)
{
    std::lock_guard lock(varMutex_);
    // constFind keeps a plain read from detaching the map while a snapshot still shares its data.
    auto it = varList_.constFind(key);
    if (it != varList_.constEnd())
        return it.value();
    // A QVariant holding 0 or an empty string is valid and gets stored; only one without a type is
    // not.
    if (defaultValue.isValid())
        varList_.insert(key, defaultValue);
    return defaultValue;
}

// After a removal, the next getVar on that key takes its own default again.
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
    // The copy is made before the lock is released; later writes do not show in it.
    return varList_;
}

// ---- keyed archives

quint64 commonController::kaGetUIDFromObject(const QVariant& value) const
{
    return ka::kaGetUIDFromObject(value);
}

QString commonController::kaGetClassName(const QVariant& object, const QVariantList& root) const
{
    return ka::kaGetClassName(object, root);
}

QVariant commonController::kaGetObjectFromUID(const QVariant& uid, const QVariantList& root) const
{
    return ka::kaGetObjectFromUID(uid, root);
}

// The bool is the only sign of success here: value is passed on untouched, so test the result
// before reading it.
bool commonController::kaGetValueFromUID_NSString(const QVariant& uid, const QVariantList& root, QString* value) const
{
    return ka::kaGetValueFromUID_NSString(uid, root, value);
}

bool commonController::kaGetValueFromUID_NSURL(const QVariant& uid, const QVariantList& root, QString* value) const
{
    return ka::kaGetValueFromUID_NSURL(uid, root, value);
}

bool commonController::kaGetValueFromUID_NSDate(const QVariant& uid, const QVariantList& root,
                                                QDateTime* value) const
{
    return ka::kaGetValueFromUID_NSDate(uid, root, value);
}

bool commonController::kaGetValueFromUID_NSArray(const QVariant& uid, const QVariantList& root,
                                                 QVariantList* value) const
{
    return ka::kaGetValueFromUID_NSArray(uid, root, value);
}

bool commonController::kaGetValueFromUID_NSDictionary(const QVariant& uid, const QVariantList& root,
                                                      QVariantMap* value) const
{
    return ka::kaGetValueFromUID_NSDictionary(uid, root, value);
}

bool commonController::kaGetValueFromObject_NSDictionary(const QVariant& object, const QVariantList& root,
                                                         QVariantMap* value) const
{
    return ka::kaGetValueFromObject_NSDictionary(object, root, value);
}

bool commonController::kaGetValueFromObject_NSData(const QVariant& object, const QVariantList& root,
                                                   QByteArray* value) const
{
    return ka::kaGetValueFromObject_NSData(object, root, value);
}

// One bool answers for both outputs.
bool commonController::kaGetValueFromUID_RichLinkImageAttachmentSubstitute(
    const QVariant& uid, const QVariantList& root, QString* MIMEType,
    qint64* richLinkImageAttachmentSubstituteIndex) const
{
    return ka::kaGetValueFromUID_RichLinkImageAttachmentSubstitute(uid, root, MIMEType,
                                                                    richLinkImageAttachmentSubstituteIndex);
}

} // namespace velmor
