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
