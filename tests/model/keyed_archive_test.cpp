/*
 * Checks the functions that read keyed archives: a flat list of objects that refer to each other
 * by UID, the index into that list. The builder hands back a UID for each object added. The tests
 * use it to build further objects and later to look things up, so everything must be added before
 * the archive is written and parsed back. The tests run on binary and on XML property lists.
 * Several fill the output with a stale value first, because a failing read must clear it as well
 * as return false.
 */
#include "model/common_controller.h"
#include "model/keyed_archive.h"

#include "kit/keyed_archive_builder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace velmor;
using namespace velmor::ka;
using kit::KeyedArchiveBuilder;
using kit::uidVariant;

namespace {

// Serialises the archive through libplist (binary and XML) and reads it back, as the
// readers get it from a database column.
QVariantList objectsAfterRoundTrip(const KeyedArchiveBuilder& b, plist::Format format)
{
    const QByteArray bytes = format == plist::Format::Binary ? b.binary() : b.xml();
    const auto parsed = plist::parse(bytes);
    // EXPECT and not ASSERT, since ASSERT cannot be used in a function that returns a value. After
    // a failed parse the empty list below makes the lookups fail instead of crashing the test.
    EXPECT_TRUE(parsed);
    return parsed ? parsed->toMap().value(QStringLiteral("$objects")).toList() : QVariantList();
}

// Runs each test body once per format; the formats come from the instantiation at the end.
class KeyedArchive : public ::testing::TestWithParam<plist::Format> {
protected:
    QVariantList roundTrip(const KeyedArchiveBuilder& b) { return objectsAfterRoundTrip(b, GetParam()); }
};

TEST_P(KeyedArchive, ResolvesUids)
{
    KeyedArchiveBuilder b;
    const QVariant text = b.addString(QStringLiteral("hello"));
    const QVariantList root = roundTrip(b);
    // One string was added, but there are two entries: index 0 is taken by the archive's null
    // object, so the first added object gets UID 1.
    ASSERT_EQ(root.size(), 2);

    EXPECT_EQ(kaGetUIDFromObject(text), 1u);
    // 0 also means "no UID". That is unambiguous because entry 0 is not followed anyway.
    EXPECT_EQ(kaGetUIDFromObject(qint64(1)), 0u) << "a plain number is no UID";
    EXPECT_EQ(kaGetUIDFromObject(QVariantMap{{QStringLiteral("x"), 1}}), 0u);

    EXPECT_EQ(kaGetObjectFromUID(text, root).toString(), QStringLiteral("hello"));
    EXPECT_FALSE(kaGetObjectFromUID(uidVariant(0), root).isValid()) << "UID 0 is never followed";
    // The list has the indexes 0 and 1, so 2 is the first one past the end.
    EXPECT_FALSE(kaGetObjectFromUID(uidVariant(2), root).isValid()) << "UID equal to the count";
    // The largest 64-bit value would be -1 as a signed index, so the range has to be checked
    // before any narrowing.
    EXPECT_FALSE(kaGetObjectFromUID(uidVariant(~0ull), root).isValid());
    EXPECT_FALSE(kaGetObjectFromUID(qint64(1), root).isValid());
}

TEST_P(KeyedArchive, ClassNames)
{
    KeyedArchiveBuilder b;
    const QVariant url = b.addURL(QStringLiteral("https://example.org"));
    const QVariant noName = b.add(QVariantMap{{QStringLiteral("$classes"), QVariantList{}}});
    const QVariant text = b.addString(QStringLiteral("plain"));
    const QVariantList root = roundTrip(b);
    // Makes an object outside the archive, so that its class reference can be anything, also a
    // value the builder would not write.
    auto object = [&](const QVariant& classUid) { return QVariantMap{{QStringLiteral("$class"), classUid}}; };

    EXPECT_EQ(kaGetClassName(kaGetObjectFromUID(url, root), root), QStringLiteral("NSURL"));
    EXPECT_TRUE(kaGetClassName(QStringLiteral("text"), root).isEmpty());
    EXPECT_TRUE(kaGetClassName(object(uidVariant(0)), root).isEmpty());
    // The first index past the end, this time reached through the class reference of an object.
    EXPECT_TRUE(kaGetClassName(object(uidVariant(root.size())), root).isEmpty());
    EXPECT_TRUE(kaGetClassName(object(noName), root).isEmpty());
    EXPECT_TRUE(kaGetClassName(object(text), root).isEmpty()) << "a class that is no description";
    EXPECT_TRUE(kaGetClassName(object(qint64(1)), root).isEmpty()) << "a class that is no UID";
}

TEST_P(KeyedArchive, StringsAndUrls)
{
    KeyedArchiveBuilder b;
    const QVariant text = b.addString(QStringLiteral("caf\u00e9"));
    const QVariant url = b.addURL(QStringLiteral("https://example.org/a"));
    // The class is right, but the address refers to a number and not to a text.
    const QVariant badUrl = b.addObject(QStringLiteral("NSURL"), {{QStringLiteral("NS.relative"), b.add(qint64(4))}});
    // The reverse: a proper text in the right field, under another class name.
    const QVariant subclass = b.addObject(QStringLiteral("NSMutableString"), {{QStringLiteral("NS.relative"), text}});
    const QVariantList root = roundTrip(b);

    QString out = QStringLiteral("stale");
    EXPECT_TRUE(kaGetValueFromUID_NSString(text, root, &out));
    EXPECT_EQ(out, QStringLiteral("caf\u00e9"));
    out = QStringLiteral("stale");
    EXPECT_FALSE(kaGetValueFromUID_NSString(url, root, &out));
    EXPECT_TRUE(out.isNull());

    EXPECT_TRUE(kaGetValueFromUID_NSURL(url, root, &out));
    EXPECT_EQ(out, QStringLiteral("https://example.org/a"));
    for (const QVariant& bad : {badUrl, subclass, text, uidVariant(0)}) {
        out = QStringLiteral("stale");
        EXPECT_FALSE(kaGetValueFromUID_NSURL(bad, root, &out));
        EXPECT_TRUE(out.isNull());
    }
}

TEST_P(KeyedArchive, DatesDropFractions)
{
    // NS.time counts seconds from Jan 1, 2001 UTC, which is 978307200 in Unix time. Fractions are
    // cut towards zero: -86400.2 becomes -86400 and gives 978220800, where rounding down would
    // give one second less. For the same reason 0.9 and -0.9 both give the reference date. Values
    // too large for an integer, and infinity, are refused.
    struct Case {
        double nsTime;
        bool ok;
        qint64 unix;
    } cases[] = {
        {0.9, true, 978307200},
        {-0.9, true, 978307200},
        {1000.5, true, 978308200},
        {-86400.2, true, 978220800},
        {1e300, false, 0},
        {std::numeric_limits<double>::infinity(), false, 0},
    };
    for (const auto& c : cases) {
        KeyedArchiveBuilder b;
        const QVariant date = b.addDate(c.nsTime);
        const QVariantList root = roundTrip(b);
        // Starts as a valid date, so that the check for an invalid one after a failure means
        // something.
        QDateTime out = QDateTime::currentDateTime();
        EXPECT_EQ(kaGetValueFromUID_NSDate(date, root, &out), c.ok) << c.nsTime;
        if (c.ok)
            EXPECT_EQ(out.toSecsSinceEpoch(), c.unix) << c.nsTime;
        else
            EXPECT_FALSE(out.isValid());
    }

    KeyedArchiveBuilder b;
    // A whole number is accepted as a time, but its text form is not. The third object has a
    // proper time and fails for its class name.
    const QVariant integer = b.addObject(QStringLiteral("NSDate"), {{QStringLiteral("NS.time"), qint64(10)}});
    const QVariant text = b.addObject(QStringLiteral("NSDate"), {{QStringLiteral("NS.time"), QStringLiteral("10")}});
    const QVariant other = b.addObject(QStringLiteral("__NSTaggedDate"), {{QStringLiteral("NS.time"), 10.0}});
    const QVariantList root = roundTrip(b);
    QDateTime out;
    EXPECT_TRUE(kaGetValueFromUID_NSDate(integer, root, &out));
    EXPECT_EQ(out.toSecsSinceEpoch(), 978307210);
    EXPECT_FALSE(kaGetValueFromUID_NSDate(text, root, &out));
    EXPECT_FALSE(kaGetValueFromUID_NSDate(other, root, &out));
}

TEST_P(KeyedArchive, Arrays)
{
    KeyedArchiveBuilder b;
    const QVariant one = b.addString(QStringLiteral("one"));
    const QVariant two = b.addString(QStringLiteral("two"));
    const QVariant array = b.addArray({one, two});
    const QVariant mutableArray = b.addArray({one}, QStringLiteral("NSMutableArray"));
    // NS.objects holds a single UID where a list is expected.
    const QVariant broken = b.addObject(QStringLiteral("NSArray"), {{QStringLiteral("NS.objects"), one}});
    const QVariantList root = roundTrip(b);

    QVariantList out;
    ASSERT_TRUE(kaGetValueFromUID_NSArray(array, root, &out));
    ASSERT_EQ(out.size(), 2);
    EXPECT_EQ(kaGetUIDFromObject(out[1]), kaGetUIDFromObject(two)) << "elements stay UIDs";
    // The class name has to match exactly here: a mutable array is refused, whereas the dictionary
    // and data readers accept their mutable classes.
    EXPECT_FALSE(kaGetValueFromUID_NSArray(mutableArray, root, &out));
    EXPECT_TRUE(out.isEmpty());
    EXPECT_FALSE(kaGetValueFromUID_NSArray(broken, root, &out));
}

TEST_P(KeyedArchive, Dictionaries)
{
    KeyedArchiveBuilder b;
    const QVariant keyText = b.addString(QStringLiteral("title"));
    const QVariant keyNumber = b.add(qint64(7));
    const QVariant value1 = b.addString(QStringLiteral("Dinner"));
    const QVariant value2 = b.addString(QStringLiteral("ignored"));
    const QVariant nested = b.addURL(QStringLiteral("https://example.org"));
    const QVariant keyNested = b.addString(QStringLiteral("url"));
    const QVariant keyNull = b.addString(QStringLiteral("nothing"));
    // Two of the four entries survive. The one with the number 7 as key is dropped because its key
    // is no text, and "nothing" because its value is UID 0.
    const QVariant dict = b.addDictionary({{keyText, value1}, {keyNumber, value2}, {keyNested, nested},
                                           {keyNull, uidVariant(0)}});
    const QVariant mutableDict = b.addDictionary({{keyText, value1}}, QStringLiteral("NSMutableDictionary"));
    const QVariant empty = b.addDictionary({});
    // Two keys and one object: the pairs cannot be matched, so the whole dictionary is refused
    // instead of reading the first pair.
    const QVariant uneven = b.addObject(QStringLiteral("NSDictionary"),
                                        {{QStringLiteral("NS.keys"), QVariantList{keyText, keyNumber}},
                                         {QStringLiteral("NS.objects"), QVariantList{value1}}});
    // Keys and objects are in order, and only the class name is wrong.
    const QVariant wrongClass = b.addDictionary({{keyText, value1}}, QStringLiteral("NSArray"));
    const QVariantList root = roundTrip(b);

    QVariantMap out;
    ASSERT_TRUE(kaGetValueFromUID_NSDictionary(dict, root, &out));
    EXPECT_EQ(out.keys(), (QStringList{"title", "url"}));
    EXPECT_EQ(out.value(QStringLiteral("title")).toString(), QStringLiteral("Dinner"));
    EXPECT_EQ(kaGetClassName(out.value(QStringLiteral("url")), root), QStringLiteral("NSURL"))
        << "archived values stay archived";

    EXPECT_TRUE(kaGetValueFromUID_NSDictionary(mutableDict, root, &out));
    EXPECT_EQ(out.size(), 1);
    // An empty dictionary is a success. Only the returned value tells it from a failed read, since
    // the map is empty in both cases.
    EXPECT_TRUE(kaGetValueFromUID_NSDictionary(empty, root, &out));
    EXPECT_TRUE(out.isEmpty());
    for (const QVariant& bad : {uneven, wrongClass, value1, uidVariant(0)}) {
        out = {{QStringLiteral("stale"), 1}};
        EXPECT_FALSE(kaGetValueFromUID_NSDictionary(bad, root, &out));
        EXPECT_TRUE(out.isEmpty());
    }
    // The variant for callers that already hold the object gives the same two entries.
    EXPECT_TRUE(kaGetValueFromObject_NSDictionary(kaGetObjectFromUID(dict, root), root, &out));
    EXPECT_EQ(out.size(), 2);
}

TEST_P(KeyedArchive, Data)
{
    KeyedArchiveBuilder b;
    // Begins with a zero byte, so the length has to be given and a reader that treats the bytes as
    // a C string would be noticed.
    const QByteArray bytes("\x00\x01\xff", 3);
    // Bytes stored directly as an entry, without a class around them, are accepted as well.
    const QVariant raw = b.add(bytes);
    const QVariant data = b.addData(bytes, QStringLiteral("NSMutableData"));
    const QVariant plainData = b.addData(bytes);
    const QVariant notData = b.addObject(QStringLiteral("NSData"), {{QStringLiteral("NS.data"), QStringLiteral("x")}});
    const QVariantList root = roundTrip(b);

    QByteArray out;
    EXPECT_TRUE(kaGetValueFromObject_NSData(kaGetObjectFromUID(raw, root), root, &out));
    EXPECT_EQ(out, bytes);
    EXPECT_TRUE(kaGetValueFromObject_NSData(kaGetObjectFromUID(data, root), root, &out));
    EXPECT_EQ(out, bytes);
    EXPECT_TRUE(kaGetValueFromObject_NSData(kaGetObjectFromUID(plainData, root), root, &out));
    EXPECT_FALSE(kaGetValueFromObject_NSData(kaGetObjectFromUID(notData, root), root, &out));
    // The successful read just before left three bytes in out, so this shows that the failure
    // cleared them.
    EXPECT_TRUE(out.isEmpty());
    EXPECT_FALSE(kaGetValueFromObject_NSData(QStringLiteral("text"), root, &out));
}

TEST_P(KeyedArchive, RichLinkImageSubstitute)
{
    KeyedArchiveBuilder b;
    const QVariant mime = b.addString(QStringLiteral("image/jpeg"));
    // The two fields are stored differently: the type is a UID that leads to a text, the index is
    // a plain number in the object itself.
    const QVariant good = b.addObject(QStringLiteral("RichLinkImageAttachmentSubstitute"),
                                      {{QStringLiteral("MIMEType"), mime},
                                       {QStringLiteral("richLinkImageAttachmentSubstituteIndex"), qint64(2)}});
    // Here the index is a UID leading to the number 2. It is not followed, and the read fails.
    const QVariant indexAsUid = b.addObject(QStringLiteral("RichLinkImageAttachmentSubstitute"),
                                            {{QStringLiteral("MIMEType"), mime},
                                             {QStringLiteral("richLinkImageAttachmentSubstituteIndex"), b.add(qint64(2))}});
    const QVariant mimeNotText = b.addObject(QStringLiteral("RichLinkImageAttachmentSubstitute"),
                                             {{QStringLiteral("MIMEType"), b.add(qint64(1))},
                                              {QStringLiteral("richLinkImageAttachmentSubstituteIndex"), qint64(2)}});
    const QVariantList root = roundTrip(b);

    QString type;
    qint64 index = -1;
    EXPECT_TRUE(kaGetValueFromUID_RichLinkImageAttachmentSubstitute(good, root, &type, &index));
    EXPECT_EQ(type, QStringLiteral("image/jpeg"));
    EXPECT_EQ(index, 2);
    for (const QVariant& bad : {indexAsUid, mimeNotText, mime}) {
        type = QStringLiteral("stale");
        // A failed read must set the index back to 0, even where the index itself was readable, as
        // with a MIME type that is no text. As 0 could be mistaken for a real index, callers have
        // to look at the returned value.
        index = 9;
        EXPECT_FALSE(kaGetValueFromUID_RichLinkImageAttachmentSubstitute(bad, root, &type, &index));
        EXPECT_TRUE(type.isNull());
        EXPECT_EQ(index, 0);
    }
}

TEST_P(KeyedArchive, ReachedThroughTheSharedController)
{
    KeyedArchiveBuilder b;
    const QVariant url = b.addURL(QStringLiteral("https://example.org"));
    b.setRoot(url);
    const auto parsed = plist::parse(GetParam() == plist::Format::Binary ? b.binary() : b.xml());
    ASSERT_TRUE(parsed);
    const QVariantMap archive = parsed->toMap();
    const QVariantList root = archive.value(QStringLiteral("$objects")).toList();
    // The way a reader enters an archive: the UID comes from the parsed $top entry and not from
    // the builder, and is then looked up in $objects.
    const QVariant top = archive.value(QStringLiteral("$top")).toMap().value(QStringLiteral("root"));
    QString out;
    EXPECT_TRUE(commonController::sharedInstance().kaGetValueFromUID_NSURL(top, root, &out));
    EXPECT_EQ(out, QStringLiteral("https://example.org"));
}

// The names replace the default numbering, so a failure shows its format. GoogleTest allows only
// letters, digits and underscores in them.
INSTANTIATE_TEST_SUITE_P(Formats, KeyedArchive, ::testing::Values(plist::Format::Binary, plist::Format::Xml),
                         [](const auto& info) {
                             return std::string(info.param == plist::Format::Binary ? "Binary" : "Xml");
                         });

} // namespace
