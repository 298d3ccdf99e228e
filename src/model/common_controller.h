#pragma once
// The process-wide settings store, with the keyed-archive
// walking functions (the kaGet family).
//
// Settings keys carry their kind in a prefix: CONST_ text codes and folder paths,
// NSNumber_ numbers and flags, NSColor_ theme colours, NSDictionary_ structured values,
// CURRENT_ state of the running print or PDF job. Nothing here is persisted.
//
// Both stores are used from the main thread and from worker jobs, so each holds a mutex.
#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QImage>
#include <QSizeF>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <mutex>

namespace velmor {

class commonController {
public:
    // The one instance, created on first use (thread-safe).
    static commonController& sharedInstance();

    // ---- settings store

    // The stored value; for an absent key the default is stored (when valid) and returned.
    // An absent key with an invalid default answers an invalid QVariant and stores nothing.
    QVariant getVar(const QString& key, const QVariant& defaultValue);
    // Stores value under key, replacing any earlier value; an invalid value removes the key.
    void setVar(const QString& key, const QVariant& value);
    // A snapshot of the store.
    QVariantMap varList() const;

    // ---- keyed archives (forwarders of model/keyed_archive.h)

    quint64 kaGetUIDFromObject(const QVariant& value) const;
    QString kaGetClassName(const QVariant& object, const QVariantList& root) const;
    QVariant kaGetObjectFromUID(const QVariant& uid, const QVariantList& root) const;
    bool kaGetValueFromUID_NSString(const QVariant& uid, const QVariantList& root, QString* value) const;
    bool kaGetValueFromUID_NSURL(const QVariant& uid, const QVariantList& root, QString* value) const;
    bool kaGetValueFromUID_NSDate(const QVariant& uid, const QVariantList& root, QDateTime* value) const;
    bool kaGetValueFromUID_NSArray(const QVariant& uid, const QVariantList& root, QVariantList* value) const;
    bool kaGetValueFromUID_NSDictionary(const QVariant& uid, const QVariantList& root, QVariantMap* value) const;
    bool kaGetValueFromObject_NSDictionary(const QVariant& object, const QVariantList& root,
                                           QVariantMap* value) const;
    bool kaGetValueFromObject_NSData(const QVariant& object, const QVariantList& root, QByteArray* value) const;
    bool kaGetValueFromUID_RichLinkImageAttachmentSubstitute(const QVariant& uid, const QVariantList& root,
                                                             QString* MIMEType,
                                                             qint64* richLinkImageAttachmentSubstituteIndex) const;

private:
    commonController() = default;

    mutable std::mutex varMutex_;
    QVariantMap varList_;
};

} // namespace velmor
