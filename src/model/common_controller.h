#pragma once
// The process-wide settings store and bundle picture cache, with the keyed-archive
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

#include <functional>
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

    // ---- bundle picture cache (entries are never evicted)

    // "bmp", "png" and "icns" pictures by name, cached under "<type>-<name>"; a null
    // image for other types or a missing picture (nothing cached then).
    QImage getResourceByName(const QString& name, const QString& type);
    // The cached picture under key; else the key is split at its first "-" into type and
    // name and a "bmp" or "png" picture is loaded and cached under the key.
    QImage getResourceByKey(const QString& key);
    // An "svg" icon rendered at size, cached under "%f-%f-<type>-<name>" of the size.
    QImage getResourceByName(const QString& name, QSizeF size, const QString& type);
    void setResourceByKey(const QImage& picture, const QString& key);
    // A snapshot of the cache.
    QHash<QString, QImage> resourceList() const;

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
    // The cached picture under key, else load() cached under key when it gives one.
    QImage cachedOrLoad(const QString& key, const std::function<QImage()>& load);

    mutable std::mutex varMutex_;
    QVariantMap varList_;
    mutable std::mutex resourceMutex_;
    QHash<QString, QImage> resourceList_;
};

} // namespace velmor
