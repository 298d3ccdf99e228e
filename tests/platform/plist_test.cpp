#include "platform/plist.h"

#include <QDateTime>

#include <gtest/gtest.h>

using namespace velmor;

namespace {

QVariantMap sample()
{
    return {
        {"string", QStringLiteral("héllo")},
        {"int", QVariant::fromValue<qint64>(-42)},
        {"big", QVariant::fromValue<qint64>(1LL << 40)},
        {"real", 2.5},
        {"bool", true},
        {"data", QByteArray::fromHex("00ff10")},
        {"date", QDateTime::fromSecsSinceEpoch(1500000000, Qt::UTC)},
        {"uid", QVariant::fromValue(PlistUid{7})},
        {"list", QVariantList{QStringLiteral("a"), QVariant::fromValue<qint64>(1)}},
        {"dict", QVariantMap{{"k", QStringLiteral("v")}}},
    };
}

} // namespace

TEST(Plist, RoundTripsBothFormats)
{
    for (auto format : {plist::Format::Xml, plist::Format::Binary}) {
        const QByteArray bytes = plist::serialize(sample(), format);
        QString error;
        const auto back = plist::parse(bytes, &error);
        ASSERT_TRUE(back) << error.toStdString();
        const QVariantMap m = back->toMap();
        EXPECT_EQ(m.value("string").toString(), QStringLiteral("héllo"));
        EXPECT_EQ(m.value("int").toLongLong(), -42);
        EXPECT_EQ(m.value("big").toLongLong(), 1LL << 40);
        EXPECT_DOUBLE_EQ(m.value("real").toDouble(), 2.5);
        EXPECT_EQ(m.value("bool").toBool(), true);
        EXPECT_EQ(m.value("data").toByteArray(), QByteArray::fromHex("00ff10"));
        EXPECT_EQ(m.value("date").toDateTime().toSecsSinceEpoch(), 1500000000);
        EXPECT_EQ(plist::uidValue(m.value("uid")), 7u);
        EXPECT_EQ(m.value("list").toList().size(), 2);
        EXPECT_EQ(m.value("dict").toMap().value("k").toString(), "v");
    }
}

TEST(Plist, XmlCfUidDictionaryIsAUid)
{
    const QByteArray xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>root</key><dict><key>CF$UID</key><integer>3</integer></dict>
<key>two</key><dict><key>CF$UID</key><integer>1</integer><key>x</key><integer>2</integer></dict>
</dict></plist>)";
    const auto v = plist::parse(xml);
    ASSERT_TRUE(v);
    const QVariantMap m = v->toMap();
    EXPECT_TRUE(plist::isUid(m.value("root")));
    EXPECT_EQ(plist::uidValue(m.value("root")), 3u);
    EXPECT_FALSE(plist::isUid(m.value("two"))) << "only a one-key dictionary stands for a UID";
    EXPECT_FALSE(plist::uidValue(QVariant(3)).has_value());
}

TEST(Plist, RejectsGarbage)
{
    for (const QByteArray& bad : {QByteArray(), QByteArray("bplist00"), QByteArray("bplist00\xff\xff\xff\xff\xff\xff"),
                                  QByteArray("<plist><dict><key>a</key>"), QByteArray(100, '\0')}) {
        QString error;
        EXPECT_FALSE(plist::parse(bad, &error)) << bad.toHex().toStdString();
        EXPECT_FALSE(error.isEmpty());
    }
}

TEST(Plist, DamagedBinaryListsFailCleanly)
{
    const QByteArray good = plist::serialize(QVariantMap{{"k", QStringLiteral("value")}, {"n", QVariantList{1, 2}}},
                                             plist::Format::Binary);
    ASSERT_TRUE(plist::parse(good));

    // A string with an embedded NUL is kept whole.
    QByteArray nul = good;
    const qsizetype at = nul.indexOf("value");
    ASSERT_GT(at, 0);
    nul[at + 2] = '\0';
    const auto withNul = plist::parse(nul);
    ASSERT_TRUE(withNul);
    EXPECT_EQ(withNul->toMap().value("k").toString().size(), 5);

    // Every truncation and every single-byte change either parses or fails with a reason.
    for (qsizetype n = 0; n < good.size(); ++n) {
        QString error;
        if (!plist::parse(good.left(n), &error)) {
            EXPECT_FALSE(error.isEmpty());
        }
        for (char b : {'\x00', '\x7f', '\xff', '\xaf', '\xdf'}) {
            QByteArray changed = good;
            changed[n] = b;
            (void)plist::parse(changed);
        }
    }
}

TEST(Plist, BinaryListThatContainsItselfIsRefused)
{
    // One array object whose only element is a reference to itself.
    QByteArray b("bplist00");
    b.append('\xA1');
    b.append('\x00');
    const char offsetTable[] = {8};
    b.append(offsetTable, 1);
    QByteArray trailer(32, '\0');
    trailer[6] = 1;  // offset size
    trailer[7] = 1;  // reference size
    trailer[15] = 1; // one object
    trailer[31] = 10; // offset table at 10
    b.append(trailer);
    QString error;
    EXPECT_FALSE(plist::parse(b, &error));
    EXPECT_FALSE(error.isEmpty());
}

namespace {

// A binary property list of the given objects (object 0 on top), with 2-byte references.
QByteArray binaryList(const QList<QByteArray>& objects)
{
    QByteArray out("bplist00");
    QList<quint32> offsets;
    for (const QByteArray& o : objects) {
        offsets << quint32(out.size());
        out += o;
    }
    const quint64 table = quint64(out.size());
    for (quint32 off : offsets)
        out += QByteArray::fromHex(QByteArray::number(off, 16).rightJustified(8, '0'));
    QByteArray trailer(32, '\0');
    trailer[6] = 4; // offset size
    trailer[7] = 2; // reference size
    auto put64 = [&](int at, quint64 v) {
        for (int i = 7; i >= 0; --i, v >>= 8)
            trailer[at + i] = char(v & 0xFF);
    };
    put64(8, quint64(objects.size()));
    put64(16, 0);
    put64(24, table);
    return out + trailer;
}

// An array object of count references to ref.
QByteArray arrayOf(int count, quint16 ref)
{
    QByteArray a;
    a += char(0xAF);
    a += char(0x12); // a 4-byte length follows
    a += QByteArray::fromHex(QByteArray::number(count, 16).rightJustified(8, '0'));
    for (int i = 0; i < count; ++i) {
        a += char(ref >> 8);
        a += char(ref & 0xFF);
    }
    return a;
}

} // namespace

// Shared references let a small list expand without end; each expansion counts against
// budgets relative to the list's size, so these fail at once with the reason, while a
// real list that shares its strings (as writers do) still reads.
TEST(Plist, ExpansionIsBoundedRelativeToTheListsSize)
{
    QByteArray text(2000, 'x');
    QByteArray bigString;
    bigString += char(0x5F);
    bigString += char(0x11);
    bigString += char(text.size() >> 8);
    bigString += char(text.size() & 0xFF);
    bigString += text;
    const struct {
        const char* name;
        QByteArray list;
        const char* reason;
    } cases[] = {
        // one 2000-byte string named 50,000 times: 100 MB of text from a 100 kB file
        {"string named many times", binaryList({arrayOf(50000, 1), bigString}), "bytes"},
        // arrays of 200 naming the next one: 200^3 values from about 1 kB
        {"arrays naming arrays", binaryList({arrayOf(200, 1), arrayOf(200, 2), arrayOf(200, 3), QByteArray(1, '\x09')}),
         "values"},
    };
    for (const auto& c : cases) {
        QString error;
        EXPECT_FALSE(plist::parse(c.list, &error)) << c.name;
        EXPECT_TRUE(error.startsWith("the property list expands to more than")) << c.name << ": " << error.toStdString();
        EXPECT_TRUE(error.contains(c.reason)) << c.name << ": " << error.toStdString();
    }

    // Ordinary sharing: 5000 dictionaries with the same keys and a shared value.
    QVariantList rows;
    for (int i = 0; i < 5000; ++i)
        rows << QVariantMap{{"name", QStringLiteral("same name for every row")}, {"value", i}};
    const QByteArray shared = plist::serialize(rows, plist::Format::Binary);
    QString error;
    const auto parsed = plist::parse(shared, &error);
    ASSERT_TRUE(parsed) << error.toStdString();
    EXPECT_EQ(parsed->toList().size(), 5000);
}
