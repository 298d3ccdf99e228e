/*
 * Collects archived values in one flat list and writes them out as a property list in which values
 * refer to each other by index. Each add call appends to that list and answers the new index as a
 * UID, so the parts of an object must be added before the object that holds them. The outermost
 * UID goes to setRoot before writing; archive() joins list and root, and binary() and xml() only
 * serialise its result.
 */
#include "kit/keyed_archive_builder.h"

namespace velmor::kit {

// Index 0 is the null marker, so UID 0 serves as a null reference; without setRoot the archive's
// root is null.
KeyedArchiveBuilder::KeyedArchiveBuilder() : objects_{QStringLiteral("$null")}, root_(uidVariant(0)) {}

QVariant KeyedArchiveBuilder::add(const QVariant& value)
{
    objects_.append(value);
    return uidVariant(quint64(objects_.size() - 1));
}

QVariant KeyedArchiveBuilder::classUid(const QString& className)
{
    auto it = classes_.constFind(className);
    if (it != classes_.constEnd())
        return it.value();
    const QVariant uid = add(QVariantMap{{QStringLiteral("$classname"), className},
                                         {QStringLiteral("$classes"), QVariantList{className, QStringLiteral("NSObject")}}});
    classes_.insert(className, uid);
    return uid;
}

QVariant KeyedArchiveBuilder::addObject(const QString& className, QVariantMap fields)
{
    // Replaces any "$class" the caller passed. The class description goes in first: in a new
    // builder it takes index 1 and the object index 2.
    fields.insert(QStringLiteral("$class"), classUid(className));
    return add(fields);
}

QVariant KeyedArchiveBuilder::addArray(const QVariantList& itemUids, const QString& className)
{
    return addObject(className, {{QStringLiteral("NS.objects"), itemUids}});
}

QVariant KeyedArchiveBuilder::addDictionary(const QList<std::pair<QVariant, QVariant>>& pairs,
                                            const QString& className)
{
    QVariantList keys, values;
    for (const auto& [k, v] : pairs) {
        keys.append(k);
        values.append(v);
    }
    return addObject(className, {{QStringLiteral("NS.keys"), keys}, {QStringLiteral("NS.objects"), values}});
}

QVariant KeyedArchiveBuilder::addURL(const QString& relative)
{
    const QVariant text = addString(relative);
    // UID 0 as the base stands for no base URL.
    return addObject(QStringLiteral("NSURL"),
                     {{QStringLiteral("NS.base"), uidVariant(0)}, {QStringLiteral("NS.relative"), text}});
}

QVariant KeyedArchiveBuilder::addDate(double nsTime)
{
    return addObject(QStringLiteral("NSDate"), {{QStringLiteral("NS.time"), nsTime}});
}

QVariant KeyedArchiveBuilder::addData(const QByteArray& bytes, const QString& className)
{
    return addObject(className, {{QStringLiteral("NS.data"), bytes}});
}

QVariantMap KeyedArchiveBuilder::archive() const
{
    return {{QStringLiteral("$archiver"), QStringLiteral("NSKeyedArchiver")},
            {QStringLiteral("$version"), qint64(100000)},
            {QStringLiteral("$objects"), objects_},
            {QStringLiteral("$top"), QVariantMap{{QStringLiteral("root"), root_}}}};
}

QByteArray KeyedArchiveBuilder::binary() const
{
    return plist::serialize(archive(), plist::Format::Binary);
}

QByteArray KeyedArchiveBuilder::xml() const
{
    return plist::serialize(archive(), plist::Format::Xml);
}

} // namespace velmor::kit
