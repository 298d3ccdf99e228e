#include "platform/text.h"

#include <gtest/gtest.h>

#include <random>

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
    // Runs of ASCII are read eight bytes at a time: each sequence after every length of run
    // and before a few, so that a word meets it at every place and it ends the text too.
    for (const auto& c : cases) {
        for (int before = 0; before <= 17; ++before) {
            for (int after = 0; after <= 9; after += 3) {
                const QByteArray bytes = QByteArray(before, 'a') + c.bytes + QByteArray(after, 'b');
                EXPECT_EQ(isValidUtf8(bytes), c.valid) << bytes.toHex().toStdString();
            }
        }
    }
}

// The decoder gives what Qt's gives, unit for unit, on every shape of sequence: each lead
// byte with every first continuation and the telling second and third ones, every cut end,
// random bytes, and valid text with random bytes broken.
TEST(Text, Utf8DecodingIsQtsOnEveryShape)
{
    const auto same = [](const QByteArray& bytes, const char* what) {
        const QString ours = fromUtf8(bytes.constData(), bytes.size());
        const QString qts = QString::fromUtf8(bytes);
        ASSERT_EQ(ours.size(), qts.size()) << what;
        ASSERT_TRUE(ours == qts) << what;
    };
    const unsigned char telling[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0,
                                     0xBF, 0xC0, 0xC2, 0xE0, 0xF0, 0xF4, 0xF5, 0xFF};
    QByteArray shapes;
    const auto add = [&](int lead, int c1, int c2, int c3) {
        shapes += char(lead);
        shapes += char(c1);
        shapes += char(c2);
        shapes += char(c3);
        shapes += 'x';
    };
    for (int lead = 0x80; lead <= 0xFF; ++lead) {
        for (int c1 = 0; c1 <= 0xFF; ++c1)
            add(lead, c1, 0x80, 0x80);
        for (const unsigned char c1 : telling)
            for (const unsigned char c2 : telling)
                for (const unsigned char c3 : telling)
                    add(lead, c1, c2, c3);
    }
    same(shapes, "every lead");
    for (int lead = 0x80; lead <= 0xFF; ++lead)
        for (int cut = 0; cut <= 3; ++cut)
            same("ab" + QByteArray(1, char(lead)) + QByteArray(cut, char(0x80 | (lead & 0x3F))), "a cut end");
    // A byte-order mark at the start is dropped, one further on kept.
    same("\xEF\xBB\xBF" "mark \xEF\xBB\xBF", "mark");
    std::mt19937 random(63);
    for (int run = 0; run < 20; ++run) {
        QByteArray noise(4096 + run, Qt::Uninitialized);
        for (char& c : noise)
            c = char(random());
        same(noise, "random bytes");
        QString text;
        for (int k = 0; k < 2000; ++k) {
            const char32_t cp = random() % 4 ? random() % 0x800 : random() % 0x110000;
            if (cp < 0xD800 || cp > 0xDFFF)
                text += QString::fromUcs4(&cp, 1);
        }
        QByteArray broken = text.toUtf8();
        for (int k = 0; k < 40; ++k)
            broken[random() % broken.size()] = char(random());
        same(broken, "broken text");
    }
    EXPECT_TRUE(fromUtf8(nullptr, 0).isNull());
    EXPECT_FALSE(fromUtf8("", 0).isNull());
}

TEST(Text, Utf8EncodingIsQtsWithLoneSurrogates)
{
    QString units;
    for (int u = 0; u <= 0xFFFF; ++u)
        units += QChar(char16_t(u)); // every unit, lone surrogates among them
    std::mt19937 random(63);
    for (int k = 0; k < 20000; ++k) // pairs, halves and their ends in every order
        units += QChar(char16_t(random() % 3 ? 0xD800 + random() % 0x800 : random() % 0x10000));
    for (const QString& s : {units, units.left(units.size() - 1), QString(QChar(0xD83D)), QString()}) {
        QByteArray ours("kept ");
        appendUtf8(ours, s);
        EXPECT_TRUE(ours == "kept " + s.toUtf8()) << s.size();
    }
}
