// Real attributedBody blobs and Foundation objects in typedstream form, read in place.
#include "platform/typedstream.h"

#include "kit/testdata.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace velmor;

namespace {

// A file that can't be opened gives an empty array. The decoder refuses that as it does any empty
// stream, so foundationValue reports it under the blob's name.
QByteArray blob(const QString& name)
{
    QFile f(kit::testdataPath(QStringLiteral("typedstream/") + name));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// The single root object of a Foundation blob as a QVariant.
QVariant foundationValue(const QString& name)
{
    QString why;
    auto ar = typedstream::decode(blob(QStringLiteral("foundation/") + name), &why);
    if (!ar) {
        ADD_FAILURE() << name.toStdString() << ": " << why.toStdString();
        return {};
    }
    // An archive is a list of roots, each with its own list of values; the object is the first
    // value of the first root, and both must exist here.
    return typedstream::toVariant(*ar, ar->roots.at(0).values.at(0));
}

} // namespace

// Each line of the list is a blob's name, a tab and what to expect: a word starting with ERROR,
// one starting with ANY, or the text itself as a JSON literal.
TEST(TypedStreamCorpus, EveryListedBlobDecodesToTheExpectedText)
{
    VELMOR_REQUIRE_TESTDATA("typedstream");
    QFile tsv(kit::testdataPath(QStringLiteral("typedstream/expected-text.tsv")));
    ASSERT_TRUE(tsv.open(QIODevice::ReadOnly));
    int checked = 0;
    for (const QByteArray& line : tsv.readAll().split('\n')) {
        const qsizetype tab = line.indexOf('\t');
        // The empty piece that split leaves after a final newline has no tab, so it is skipped and
        // not counted.
        if (tab < 0)
            continue;
        const QString name = QString::fromUtf8(line.left(tab));
        const QByteArray expected = line.mid(tab + 1);
        SCOPED_TRACE(name.toStdString());
        QString why;
        const auto decoded = typedstream::decodeAttributedString(blob(name), &why);
        if (expected.startsWith("ERROR")) {
            EXPECT_FALSE(decoded.has_value());
            EXPECT_FALSE(why.isEmpty());
        } else if (expected.startsWith("ANY")) {
            // Not an attributed string, but the stream itself must decode completely.
            EXPECT_TRUE(typedstream::decode(blob(name), &why).has_value()) << why.toStdString();
        } else {
            // The brackets turn the bare literal into an array document, from which element 0 is
            // taken. JSON escapes let a text with line breaks or tabs stay on one line of the
            // list.
            const QJsonDocument doc = QJsonDocument::fromJson("[" + expected + "]");
            ASSERT_TRUE(doc.isArray());
            ASSERT_TRUE(decoded.has_value()) << why.toStdString();
            EXPECT_EQ(decoded->text, doc.array().at(0).toString());
        }
        ++checked;
    }
    // A list cut short would otherwise pass with fewer checks, so a line added to or removed from
    // it needs this number changed too.
    EXPECT_EQ(checked, 41);
}

TEST(TypedStreamCorpus, AudioTranscriptionIsAnAttributeOfTheFirstRun)
{
    VELMOR_REQUIRE_TESTDATA("typedstream");
    const auto decoded = typedstream::decodeAttributedString(blob(QStringLiteral("Transcription")));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->attributesAtZero.value(QStringLiteral("IMAudioTranscription")).toString(),
              QStringLiteral("This is a test"));
    EXPECT_EQ(decoded->attributesAtZero.value(QStringLiteral("__kIMMessagePartAttributeName")).toLongLong(), 0);

    // A blob without a transcription must lack the key altogether, not carry it with an empty
    // value.
    const auto plain = typedstream::decodeAttributedString(blob(QStringLiteral("AttributedBodyTextOnly")));
    ASSERT_TRUE(plain.has_value());
    EXPECT_FALSE(plain->attributesAtZero.contains(QStringLiteral("IMAudioTranscription")));
}

TEST(TypedStreamCorpus, FoundationObjectsBecomeVariants)
{
    VELMOR_REQUIRE_TESTDATA("typedstream");
    EXPECT_EQ(foundationValue("NSString").typeId(), QMetaType::QString);
    EXPECT_EQ(foundationValue("NumberInt64").toLongLong() < 0, true);
    EXPECT_DOUBLE_EQ(foundationValue("NumberDouble").toDouble(), 100.5);
    // The bytes include a zero and values above 0x7F, so the data must be carried by its length
    // and not as text.
    EXPECT_EQ(foundationValue("NSData").toByteArray(), QByteArray::fromHex("deadbeef007f"));
    EXPECT_EQ(foundationValue("NSURL").toString(), QStringLiteral("https://example.com/path?q=1"));
    EXPECT_EQ(foundationValue("NSURLRelative").toString(), QStringLiteral("https://example.com/dir/page.html"));
    const QVariantList withNull = foundationValue("NSArrayWithNull").toList();
    // The size is asserted first because the indexing below needs the elements to exist. The null
    // must also keep its place: dropping it would leave two elements.
    ASSERT_EQ(withNull.size(), 3);
    EXPECT_EQ(withNull[0].toString(), QStringLiteral("x"));
    EXPECT_TRUE(withNull[1].isNull());
    const QVariantMap dict = foundationValue("NSDictionary").toMap();
    EXPECT_EQ(dict.value(QStringLiteral("k2")).toString(), QStringLiteral("v"));
    EXPECT_EQ(dict.value(QStringLiteral("k1")).toLongLong(), 1);
    EXPECT_TRUE(foundationValue("NSDate").toDateTime().isValid());
}

TEST(TypedStreamCorpus, EveryFoundationBlobDecodesAndEveryTruncationFailsCleanly)
{
    VELMOR_REQUIRE_TESTDATA("typedstream");
    const QStringList names = QDir(kit::testdataPath(QStringLiteral("typedstream/foundation"))).entryList(QDir::Files);
    // With no names the loop below would check nothing and still pass.
    ASSERT_FALSE(names.isEmpty());
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        const QByteArray b = blob(QStringLiteral("foundation/") + name);
        QString why;
        EXPECT_TRUE(typedstream::decode(b, &why).has_value()) << why.toStdString();
        // Tries each proper prefix, the empty one included: a blob of 100 bytes is decoded at
        // lengths 0 to 99. Even the loss of the last byte must be noticed, so the work grows with
        // the square of the blob's size.
        for (qsizetype n = 0; n < b.size(); ++n) {
            // Declared inside the loop so that a reason left by an earlier cut can't stand in for
            // a missing one.
            QString cut;
            EXPECT_FALSE(typedstream::decode(b.left(n), &cut).has_value()) << n;
            EXPECT_FALSE(cut.isEmpty());
        }
    }
}
