/*
 * Reads values out of a decoded NSKeyedArchiver property list, where objects sit in one flat list
 * (root) and refer to each other by UID, an index into that list. Each getter resolves a UID or
 * takes an object already resolved, checks the class name through the object's $class entry, then
 * unpacks the NS.* fields. Results go to an output parameter that is reset first, so a false
 * return leaves it empty. Containers are unpacked one level at a time, and the caller resolves
 * whatever UIDs remain inside.
 */
#include "model/keyed_archive.h"

#include "platform/plist.h"
#include "platform/apple_time.h"

#include <cmath>

namespace velmor::ka {

namespace {

bool isText(const QVariant& v)
{
    // Compares the exact type instead of asking whether the value converts: QVariant would also
    // turn numbers and byte arrays into a string, and malformed input would pass as text.
    return v.metaType().id() == QMetaType::QString;
}

bool isMap(const QVariant& v)
{
    return v.metaType().id() == QMetaType::QVariantMap;
}

bool isList(const QVariant& v)
{
    return v.metaType().id() == QMetaType::QVariantList;
}

bool isData(const QVariant& v)
{
    return v.metaType().id() == QMetaType::QByteArray;
}

// Integers and reals (what an archived NSNumber becomes); not booleans.
bool isNumber(const QVariant& v)
{
    switch (v.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double: return true;
    default: return false;
    }
}

// The archived object at uid together with its class name.
QVariantMap objectOfClass(const QVariant& uid, const QVariantList& root, std::initializer_list<const char*> classes,
                          bool* ok)
{
    *ok = false;
    const QVariant object = kaGetObjectFromUID(uid, root);
    if (!isMap(object))
        return {};
    const QString name = kaGetClassName(object, root);
    // Only the object's own $classname is compared, not its superclasses, so a caller must list
    // each class name it accepts.
    for (const char* c : classes)
        if (name == QLatin1String(c)) {
            *ok = true;
            return object.toMap();
        }
    return {};
}

// Archived dates count from 2001-01-01; keep to what QDateTime represents.
constexpr double kDateLimit = 1e13;

} // namespace

// A value that is no UID gives 0, the same as a UID of 0; kaGetObjectFromUID resolves neither.
quint64 kaGetUIDFromObject(const QVariant& value)
{
    return plist::uidValue(value).value_or(0);
}

// Follows object, $class, class description, $classname. A break at any step gives an empty
// string, which matches none of the class names the getters compare with.
QString kaGetClassName(const QVariant& object, const QVariantList& root)
{
    if (!isMap(object))
        return {};
    const QVariant classUid = object.toMap().value(QStringLiteral("$class"));
    const QVariant description = kaGetObjectFromUID(classUid, root);
    if (!isMap(description))
        return {};
    const QVariant name = description.toMap().value(QStringLiteral("$classname"));
    return isText(name) ? name.toString() : QString();
}

QVariant kaGetObjectFromUID(const QVariant& uid, const QVariantList& root)
{
    const std::optional<quint64> index = plist::uidValue(uid);
    // Index 0 is the archive's "$null" entry and counts as no object. The bound is checked
    // unsigned, before the cast to qsizetype, so a huge index cannot turn negative. With 5 entries
    // in root, 1 to 4 are accepted.
    if (!index || *index == 0 || *index >= quint64(root.size()))
        return {};
    return root.at(qsizetype(*index));
}

// Strings are stored in root directly, without a class wrapper, so the type check alone decides.
// An empty string is a success; only the return value tells it from a failure.
bool kaGetValueFromUID_NSString(const QVariant& uid, const QVariantList& root, QString* value)
{
    *value = QString();
    const QVariant v = kaGetObjectFromUID(uid, root);
    if (!isText(v))
        return false;
    *value = v.toString();
    return true;
}

bool kaGetValueFromUID_NSURL(const QVariant& uid, const QVariantList& root, QString* value)
{
    *value = QString();
    bool ok;
    const QVariantMap url = objectOfClass(uid, root, {"NSURL"}, &ok);
    // NS.relative is itself a UID, so the text takes a second lookup. No base URL is read: a URL
    // archived relative to one yields only its relative part.
    return ok && kaGetValueFromUID_NSString(url.value(QStringLiteral("NS.relative")), root, value);
}

bool kaGetValueFromUID_NSDate(const QVariant& uid, const QVariantList& root, QDateTime* value)
{
    *value = QDateTime();
    bool ok;
    const QVariantMap date = objectOfClass(uid, root, {"NSDate"}, &ok);
    if (!ok)
        return false;
    const QVariant time = date.value(QStringLiteral("NS.time"));
    if (!isNumber(time))
        return false;
    // Drops the fraction toward zero: 1.9 becomes 1 and -1.9 becomes -1.
    const double seconds = std::trunc(time.toDouble());
    // Must come before the cast to qint64, which is undefined for a double out of range. NaN needs
    // the isfinite test because its comparison with the limit is false.
    if (!std::isfinite(seconds) || std::fabs(seconds) > kDateLimit)
        return false;
    *value = QDateTime::fromSecsSinceEpoch(qint64(seconds + double(apple_time::kEpoch2001)), Qt::UTC);
    return true;
}

// The elements are handed over as they stand in NS.objects; references among them are still UIDs
// for the caller to resolve, unlike the dictionary getters, which look up each value.
bool kaGetValueFromUID_NSArray(const QVariant& uid, const QVariantList& root, QVariantList* value)
{
    value->clear();
    bool ok;
    const QVariantMap array = objectOfClass(uid, root, {"NSArray"}, &ok);
    if (!ok)
        return false;
    const QVariant objects = array.value(QStringLiteral("NS.objects"));
    if (!isList(objects))
        return false;
    *value = objects.toList();
    return true;
}

bool kaGetValueFromUID_NSDictionary(const QVariant& uid, const QVariantList& root, QVariantMap* value)
{
    value->clear();
    // A UID that does not resolve gives an invalid QVariant, which the object form rejects as no
    // map.
    return kaGetValueFromObject_NSDictionary(kaGetObjectFromUID(uid, root), root, value);
}

bool kaGetValueFromObject_NSDictionary(const QVariant& object, const QVariantList& root, QVariantMap* value)
{
    value->clear();
    if (!isMap(object))
        return false;
    const QString name = kaGetClassName(object, root);
    if (name != QLatin1String("NSMutableDictionary") && name != QLatin1String("NSDictionary"))
        return false;
    const QVariantMap dict = object.toMap();
    const QVariant keysValue = dict.value(QStringLiteral("NS.keys"));
    const QVariant objectsValue = dict.value(QStringLiteral("NS.objects"));
    if (!isList(keysValue) || !isList(objectsValue))
        return false;
    const QVariantList keys = keysValue.toList();
    const QVariantList objects = objectsValue.toList();
    // Keys and values are parallel lists paired by position, so with unequal lengths no pairing
    // can be relied on and the whole dictionary is refused.
    if (keys.size() != objects.size())
        return false;
    for (qsizetype i = 0; i < keys.size(); ++i) {
        const QVariant key = kaGetObjectFromUID(keys.at(i), root);
        const QVariant item = kaGetObjectFromUID(objects.at(i), root);
        // An entry whose key is not text or whose value does not resolve is skipped, and the call
        // still succeeds: keys at UIDs 3 and 4 with values at 5 and 0 give one entry. With a
        // repeated key the later value stays. Nested containers remain in archived form.
        if (isText(key) && item.isValid())
            value->insert(key.toString(), item);
    }
    return true;
}

// Takes the object itself, not its UID. Data may stand in the list as raw bytes or be wrapped in
// an NSData object, whose NS.data must hold the bytes directly; a UID there is refused.
bool kaGetValueFromObject_NSData(const QVariant& object, const QVariantList& root, QByteArray* value)
{
    *value = QByteArray();
    if (isData(object)) {
        *value = object.toByteArray();
        return true;
    }
    if (!isMap(object))
        return false;
    const QString name = kaGetClassName(object, root);
    if (name != QLatin1String("NSMutableData") && name != QLatin1String("NSData"))
        return false;
    const QVariant data = object.toMap().value(QStringLiteral("NS.data"));
    if (!isData(data))
        return false;
    *value = data.toByteArray();
    return true;
}

bool kaGetValueFromUID_RichLinkImageAttachmentSubstitute(const QVariant& uid, const QVariantList& root,
                                                         QString* MIMEType,
                                                         qint64* richLinkImageAttachmentSubstituteIndex)
{
    *MIMEType = QString();
    *richLinkImageAttachmentSubstituteIndex = 0;
    bool ok;
    const QVariantMap object = objectOfClass(uid, root, {"RichLinkImageAttachmentSubstitute"}, &ok);
    if (!ok)
        return false;
    QString mime;
    if (!kaGetValueFromUID_NSString(object.value(QStringLiteral("MIMEType")), root, &mime))
        return false;
    // Unlike MIMEType, the index is stored in the object itself, not behind a UID. Both outputs
    // are assigned only after this check, so a failure never leaves a MIME type without its index;
    // since 0 may also be a stored index, callers must look at the return value.
    const QVariant index = object.value(QStringLiteral("richLinkImageAttachmentSubstituteIndex"));
    if (!isNumber(index))
        return false;
    *MIMEType = mime;
    *richLinkImageAttachmentSubstituteIndex = index.toLongLong();
    return true;
}

} // namespace velmor::ka
