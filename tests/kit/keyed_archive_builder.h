#pragma once
// Builds keyed archives (the NSKeyedArchiver property-list form) for tests: "$objects"
// with the "$null" marker at index 0, class descriptions shared per class name, and
// "$top" {"root": UID}. binary() and xml() write it through libplist.
#include "platform/plist.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <utility>

namespace velmor::kit {

inline QVariant uidVariant(quint64 index)
{
    return QVariant::fromValue(PlistUid{index});
}

class KeyedArchiveBuilder {
public:
    KeyedArchiveBuilder();

    // Appends any value to "$objects" and answers its UID.
    QVariant add(const QVariant& value);
    QVariant addString(const QString& text) { return add(text); }
    // The UID of the class description {"$classname", "$classes"} (one per name).
    QVariant classUid(const QString& className);
    // An archived object: fields plus "$class".
    QVariant addObject(const QString& className, QVariantMap fields = {});
    // "NS.objects" of UIDs.
    QVariant addArray(const QVariantList& itemUids, const QString& className = QStringLiteral("NSArray"));
    // "NS.keys" and "NS.objects" of UIDs.
    QVariant addDictionary(const QList<std::pair<QVariant, QVariant>>& pairs,
                           const QString& className = QStringLiteral("NSDictionary"));
    QVariant addURL(const QString& relative);
    // "NS.time": seconds since 2001-01-01.
    QVariant addDate(double nsTime);
    QVariant addData(const QByteArray& bytes, const QString& className = QStringLiteral("NSData"));

    void setRoot(const QVariant& uid) { root_ = uid; }

    const QVariantList& objects() const { return objects_; }
    QVariantMap archive() const;
    QByteArray binary() const;
    QByteArray xml() const;

private:
    QVariantList objects_;
    QVariantMap classes_;
    QVariant root_;
};

} // namespace velmor::kit
