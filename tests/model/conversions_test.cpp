/*
 * Checks the conversions between bytes, text and JSON: hexadecimal output, the repair of JSON text
 * and the writing of maps and lists. The repair handles JSON in which each byte of a UTF-8
 * character was escaped by itself, and it runs before a parser sees the text. It may therefore
 * decode only complete UTF-8 sequences and has to leave other valid escapes to the parser. Failure
 * is reported through the returned string, null from the repair and empty from the writers.
 */
#include "model/conversions.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <limits>

using namespace velmor;

namespace {

TEST(Conversions, HexadecimalString)
{
    // The length is given because the first byte is zero; without it the array would end there and
    // be empty.
    EXPECT_EQ(hexadecimalString(QByteArray("\x00\x7f\xff", 3)), QStringLiteral("007fff"));
    EXPECT_EQ(hexadecimalString(QByteArray::fromHex("DEADBEEF")), QStringLiteral("deadbeef"));
    EXPECT_TRUE(hexadecimalString(QByteArray()).isEmpty());
}

TEST(JsonRepair, Table)
{
    struct Case {
        const char* name;
        QString input;
        QString expected;
    };
    const Case cases[] = {
        {"UTF-8 bytes as escapes", QStringLiteral(R"(caf\u00c3\u00a9)"), QStringLiteral("caf\u00e9")},
        {"upper-case hex digits", QStringLiteral(R"(\u00C3\u00A9)"), QStringLiteral("\u00e9")},
        {"four-byte character", QStringLiteral(R"(\u00f0\u009f\u0098\u0080)"), QStringLiteral("\U0001F600")},
        {"escaped quote after the run", QStringLiteral(R"(\u00c3\u00a9\")"), QStringLiteral("\u00e9\\\"")},
        {"newline and return stay escaped", QStringLiteral(R"(a\nb\rc)"), QStringLiteral(R"(a\nb\rc)")},
        {"tab, backspace, form feed stay escaped", QStringLiteral(R"(\t\b\f)"), QStringLiteral(R"(\t\b\f)")},
        {"escaped backslash and slash stay", QStringLiteral(R"(a\\b\/c)"), QStringLiteral(R"(a\\b\/c)")},
        {"ends in an escaped backslash", QStringLiteral(R"("path\\")"), QStringLiteral(R"("path\\")")},
        {"escaped quote as \\u0022 stays", QStringLiteral(R"(\u0022)"), QStringLiteral(R"(\u0022)")},
        {"a character above 0xff stays escaped", QStringLiteral(R"(\u4e2d)"), QStringLiteral(R"(\u4e2d)")},
        {"a lone Latin-1 escape stays", QStringLiteral(R"(caf\u00e9!)"), QStringLiteral(R"(caf\u00e9!)")},
        {"valid sequence then a lone byte", QStringLiteral(R"(\u00c3\u00a9\u00e9)"),
         QStringLiteral("\u00e9\\u00e9")},
        {"lone continuation byte then a sequence", QStringLiteral(R"(\u00a9\u00c3\u00a9)"),
         QStringLiteral("\\u00a9\u00e9")},
        {"encoded surrogate is not UTF-8", QStringLiteral(R"(\u00ed\u00a0\u0080)"),
         QStringLiteral(R"(\u00ed\u00a0\u0080)")},
        {"truncated sequence before text", QStringLiteral(R"(\u00e4\u00b8x)"), QStringLiteral(R"(\u00e4\u00b8x)")},
        {"not hexadecimal", QStringLiteral(R"(\u00zz12)"), QStringLiteral(R"(\u00zz12)")},
        {"raw characters pass", QStringLiteral("\u00e9\u4e2d"), QStringLiteral("\u00e9\u4e2d")},
        {"ends with a complete escape", QStringLiteral(R"(x\u00c3\u00a9)"), QStringLiteral("x\u00e9")},
        {"an escape JSON does not know loses its backslash", QStringLiteral(R"(it\'s \a\q)"),
         QStringLiteral("it's aq")},
    };
    for (const auto& c : cases) {
        const QString out = stringWithJSONString(c.input);
        // Null is kept for input that ends inside an escape, which none of these does, not even
        // the ones ending in an escaped backslash.
        EXPECT_FALSE(out.isNull()) << c.name;
        EXPECT_EQ(out, c.expected) << c.name;
    }
}

TEST(JsonRepair, EndingInsideAnEscapeGivesNull)
{
    // The input breaks off after the backslash, after three of four digits, before the first
    // digit, and in the second escape of a sequence whose first one was complete.
    for (const QString& input : {QStringLiteral("abc\\"), QStringLiteral("\\u00e"), QStringLiteral("\\u"),
                                 QStringLiteral("\\u00c3\\u00a")})
        EXPECT_TRUE(stringWithJSONString(input).isNull()) << input.toStdString();
    // Empty input is no failure. Callers must test with isNull, since isEmpty is true for both
    // results.
    const QString empty = stringWithJSONString(QString());
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_FALSE(empty.isNull());
}

TEST(JsonRepair, ValidJsonStaysValidAndGainsItsCharacters)
{
    // As the download writes it: every byte of "café" and "😀" escaped on its own.
    const QString json = QStringLiteral(
        R"({"content":"caf\u00c3\u00a9 \u00f0\u009f\u0098\u0080 \"q\" \\ \/ \t\n\u0022\u4e2d\u00e9\\"})");
    const QString repaired = stringWithJSONString(json);
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(repaired.toUtf8(), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    EXPECT_EQ(doc.object().value(QStringLiteral("content")).toString(),
              QStringLiteral("caf\u00e9 \U0001F600 \"q\" \\ / \t\n\"\u4e2d\u00e9\\"));
}

TEST(Conversions, JsonFromCollections)
{
    // An empty collection gives an empty text and not "{}" or "[]". An unfit value below compares
    // equal to the same, so the result alone does not tell the two apart.
    EXPECT_EQ(jsonFromDictionary({}), QString());
    EXPECT_EQ(jsonFromDictionary({{QStringLiteral("a"), 1}, {QStringLiteral("b"), QStringLiteral("\u00e9")}}),
              QStringLiteral("{\"a\":1,\"b\":\"\u00e9\"}"));
    EXPECT_EQ(jsonFromArray({}), QString());
    EXPECT_EQ(jsonFromArray({1, QStringLiteral("x")}), QStringLiteral("[1,\"x\"]"));
    // An invalid QVariant is allowed and becomes null, in contrast to the unfit values below.
    EXPECT_EQ(jsonFromDictionary({{QStringLiteral("n"), QVariantList{true, QVariant(), 2.5}}}),
              QStringLiteral("{\"n\":[true,null,2.5]}"));

    // What JSON cannot hold is an error, not a silent text or null.
    const QVariant unfit[] = {QByteArray("\x01\x02"), QDateTime::fromSecsSinceEpoch(0, Qt::UTC),
                              std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()};
    for (const QVariant& v : unfit) {
        // One unfit value spoils the whole result; the valid entry "ok" is not written on its own.
        EXPECT_EQ(jsonFromDictionary({{QStringLiteral("ok"), 1}, {QStringLiteral("bad"), v}}), QString())
            << v.typeName();
        // The value sits in a list inside a map inside the array, so looking at the top level
        // alone would miss it.
        EXPECT_EQ(jsonFromArray({QVariantMap{{QStringLiteral("deep"), QVariantList{v}}}}), QString()) << v.typeName();
    }
}

} // namespace
