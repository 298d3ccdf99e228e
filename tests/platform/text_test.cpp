#include "platform/text.h"

#include <gtest/gtest.h>

using namespace velmor::text;

TEST(Text, CutAtGraphemeNeverSplitsACluster)
{
    const QString face = QString::fromUtf8("\xF0\x9F\x98\x80");                        // one surrogate pair
    const QString family = QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9"); // ZWJ sequence
    const QString eAcute = QStringLiteral("e\u0301");                                   // combining mark
    struct Case {
        QString in;
        qsizetype max;
        QString out;
    } cases[] = {
        {QStringLiteral("hello"), 10, QStringLiteral("hello")},
        {QStringLiteral("hello"), 3, QStringLiteral("hel")},
        {QStringLiteral("ab") + face, 3, QStringLiteral("ab")},
        {QStringLiteral("ab") + face, 4, QStringLiteral("ab") + face},
        {QStringLiteral("a") + family, 4, QStringLiteral("a")},
        {QStringLiteral("x") + eAcute + "y", 2, QStringLiteral("x")},
        {QStringLiteral("x") + eAcute + "y", 3, QStringLiteral("x") + eAcute},
        {face, 1, QString()},
        {QStringLiteral("abc"), 0, QString()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cutAtGrapheme(c.in, c.max), c.out) << c.in.toStdString() << " max " << c.max;
}

TEST(Text, CutWithSuffix)
{
    EXPECT_EQ(cutWithSuffix(QStringLiteral("abcdef"), 3), QStringLiteral("abc..."));
    EXPECT_EQ(cutWithSuffix(QStringLiteral("abc"), 3), QStringLiteral("abc"));
    EXPECT_EQ(cutWithSuffix(QStringLiteral("abcdef"), 0), QStringLiteral("abcdef")) << "0 means no limit";
    EXPECT_EQ(graphemeCount(QStringLiteral("a") + QString::fromUtf8("\xF0\x9F\x98\x80") + QStringLiteral("e\u0301")), 3);
}

TEST(Text, LenientBase64)
{
    struct Case {
        QByteArray in;
        QByteArray out;
    } cases[] = {
        {"aGVsbG8=", "hello"},
        {"aGVs\nbG8=\n", "hello"},
        {"aGVsbG8", "hello"},           // missing padding
        {" a G V s b G 8 = ", "hello"}, // stray spaces
        {"-_8=", QByteArray::fromHex("fbff")}, // URL-safe alphabet
        {"", ""},
        {"a", ""},                      // no whole byte
        {"aGk=eA==", "hi"},             // the first padding ends the data
        {"aGVsb", "hel"},               // the single leftover character dropped
    };
    for (const auto& c : cases)
        EXPECT_EQ(decodeBase64Lenient(c.in), c.out) << c.in.toStdString();
}

TEST(Text, Utf8Validation)
{
    struct Case {
        QByteArray bytes;
        bool valid;
    } cases[] = {
        {"plain", true},
        {"\xC3\xA9", true},
        {"\xF0\x9F\x98\x80", true},
        {"\xC3", false},            // truncated
        {"\xC0\xAF", false},        // overlong
        {"\xED\xA0\x80", false},    // surrogate
        {"\xF4\x90\x80\x80", false}, // past U+10FFFF
        {"\xFF", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isValidUtf8(c.bytes), c.valid) << c.bytes.toHex().toStdString();
}
