// Keyed archives come from message database columns (app balloons, rich links) and are
// untrusted: walking any parsed property list with every kaGet function must never crash
// or loop, whatever the UIDs point at.
#include "model/keyed_archive.h"
#include "platform/plist.h"

#include <cstddef>
#include <cstdint>

using namespace velmor;
using namespace velmor::ka;

namespace {

// Follows references through the object table in mutual recursion: visitUid resolves a UID through
// the table, visitObject takes a value already in hand, and the two share one budget.
struct Walker {
    // Held by reference, so the list must outlive the walker.
    const QVariantList& root;
    int budget = 20000;

    void visitUid(const QVariant& uid, int depth)
    {
        // The depth limit ends a chain of UIDs that leads back to itself; the budget bounds wide
        // branching, which depth alone would let grow exponentially. A budget of 2000 admits 1999
        // visits, as the count drops before the test.
        if (depth > 24 || --budget <= 0)
            return;
        QString text;
        QDateTime date;
        QVariantList array;
        QVariantMap dict;
        QByteArray data;
        qint64 index = 0;
        (void)kaGetUIDFromObject(uid);
        (void)kaGetValueFromUID_NSString(uid, root, &text);
        (void)kaGetValueFromUID_NSURL(uid, root, &text);
        (void)kaGetValueFromUID_NSDate(uid, root, &date);
        (void)kaGetValueFromUID_RichLinkImageAttachmentSubstitute(uid, root, &text, &index);
        const QVariant object = kaGetObjectFromUID(uid, root);
        (void)kaGetClassName(object, root);
        (void)kaGetValueFromObject_NSData(object, root, &data);
        if (kaGetValueFromUID_NSArray(uid, root, &array))
            for (const QVariant& item : array)
                visitUid(item, depth + 1);
        if (kaGetValueFromUID_NSDictionary(uid, root, &dict))
            for (const QVariant& value : dict)
                visitObject(value, depth + 1);
    }

    void visitObject(const QVariant& object, int depth)
    {
        if (depth > 24 || --budget <= 0)
            return;
        QVariantMap dict;
        QByteArray data;
        (void)kaGetClassName(object, root);
        (void)kaGetValueFromObject_NSData(object, root, &data);
        if (kaGetValueFromObject_NSDictionary(object, root, &dict))
            for (const QVariant& value : dict)
                visitObject(value, depth + 1);
        // Fields go to visitUid whatever their type, so the getters also meet values that are not
        // UIDs.
        if (object.metaType().id() == QMetaType::QVariantMap)
            for (const QVariant& field : object.toMap())
                visitUid(field, depth + 1);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto parsed = plist::parse(bytes);
    if (!parsed)
        return 0;
    const QVariantMap archive = parsed->toMap();
    // A bare array serves as the object table itself; a dictionary without the key gives an empty
    // table.
    const QVariantList root = archive.contains(QStringLiteral("$objects"))
        ? archive.value(QStringLiteral("$objects")).toList()
        : parsed->toList();
    Walker walker{root};
    walker.visitUid(archive.value(QStringLiteral("$top")).toMap().value(QStringLiteral("root")), 0);
    // Every element as a UID target and as an object, also past the end.
    for (qsizetype i = 0; i <= root.size() && i < 256; ++i) {
        // Renewed for each element, or one costly walk would leave the later ones unvisited.
        walker.budget = 2000;
        walker.visitUid(QVariant::fromValue(PlistUid{quint64(i)}), 0);
        // With 3 elements, i runs to 3: UID 3 points past the end, but at(3) would be out of
        // range.
        if (i < root.size())
            walker.visitObject(root.at(i), 0);
    }
    return 0;
}
