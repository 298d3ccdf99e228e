// The typedstream reader on crafted streams: back-references, bounds and malformed input.
#include "platform/typedstream.h"

#include "kit/typedstream_builder.h"

#include <gtest/gtest.h>

using namespace velmor;
using kit::TypedStreamWriter;

TEST(TypedStream, AttributedStringTextAndFirstRunAttributes)
{
    // The text is 8 UTF-16 units but 11 bytes in UTF-8, since the accented letter takes two bytes
    // and the emoji four. A reader that mixed up the two lengths would cut it or run past its end.
    const QString text = QStringLiteral("h\u00e9llo \U0001F600");
    const auto decoded = typedstream::decodeAttributedString(
        kit::archivedAttributedString(text, {{QStringLiteral("IMAudioTranscription"), QStringLiteral("spoken")}}));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->text, text);
    EXPECT_EQ(decoded->attributesAtZero.value(QStringLiteral("IMAudioTranscription")).toString(), QStringLiteral("spoken"));
}

TEST(TypedStream, BackReferencesResolveToTheObjectReadBefore)
{
    // An NSArray holding the same NSString twice: the second element is a reference.
    TypedStreamWriter w;
    w.types("@").beginObject({{"NSArray", 0}, {"NSObject", 0}});
    // The element count comes before the elements: here one literal string and one reference to
    // it.
    w.types("i").integer(2);
    // Taken after the array has begun and before the string is written, so it is the number the
    // string is about to get. Read after nsString, it would no longer name the string.
    const int stringNumber = w.objectCount();
    w.nsString(QStringLiteral("same"));
    w.types("@").objectReference(stringNumber);
    w.endObject();
    QString why;
    auto ar = typedstream::decode(w.bytes(), &why);
    ASSERT_TRUE(ar.has_value()) << why.toStdString();
    EXPECT_EQ(typedstream::toVariant(*ar, ar->roots[0].values[0]).toList(),
              (QVariantList{QStringLiteral("same"), QStringLiteral("same")}));
}

TEST(TypedStream, MalformedStreamsFailWithAReason)
{
    // The sound stream that several cases damage. They edit a copy, because replace works in
    // place, and the false signature has the same 11 characters as the span it replaces, so
    // nothing after it moves.
    const QByteArray good = kit::archivedAttributedString(QStringLiteral("text"));
    const QByteArray header = TypedStreamWriter().bytes();
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    // Raw bytes are given with an explicit length where a plain literal would not do: a lone zero
    // byte, for one, would otherwise be taken as the end of the string and give an empty array.
    const Case cases[] = {
        {"empty", {}},
        {"header only", header},
        {"wrong version", QByteArray(good).replace(0, 1, "\x03")},
        {"wrong signature", QByteArray(good).replace(2, 11, "streamtypex")},
        {"string reference past the table", header + QByteArray("\x99", 1)},
        {"object reference past the table",
         TypedStreamWriter().types("@").raw(QByteArray("\xa0", 1)).bytes()},
        {"class reference to an object",
         TypedStreamWriter().types("@").raw(QByteArray("\x84\x92", 2)).bytes()},
        {"unknown type", TypedStreamWriter().types("^i").raw(QByteArray("\x00", 1)).bytes()},
        {"string longer than the stream", TypedStreamWriter().types("+").raw(QByteArray("\x81\xff\x7f", 3)).bytes()},
        {"integer tag where a length belongs", TypedStreamWriter().types("+").raw(QByteArray("\x84", 1)).bytes()},
        {"huge array of ignored fields", TypedStreamWriter().types("[99999999!]").bytes()},
        {"unterminated struct type", TypedStreamWriter().types("{a=ii").bytes()},
        {"object missing its end", good.left(good.size() - 1)},
    };
    for (const Case& c : cases) {
        QString why;
        EXPECT_FALSE(typedstream::decode(c.bytes, &why).has_value()) << c.name;
        // The prefix is part of what callers get: each refusal must be worded by the reader
        // itself, whichever check stops it.
        EXPECT_TRUE(why.startsWith(QStringLiteral("typedstream: "))) << c.name << ": " << why.toStdString();
    }
}

TEST(TypedStream, DeepNestingAndWideArraysAreBounded)
{
    // 500 nested NSArrays: refused for depth, not a stack overflow.
    TypedStreamWriter deep;
    // Each turn opens an array as the single element of the one before, and none is closed.
    for (int i = 0; i < 500; ++i)
        deep.types("@").beginObject({{"NSArray", 0}, {"NSObject", 0}}).types("i").integer(1);
    QString why;
    EXPECT_FALSE(typedstream::decode(deep.bytes(), &why).has_value());
    // This stream also ends too early, so failure alone would prove little; the wording shows that
    // the depth limit stopped it first.
    EXPECT_TRUE(why.contains(QStringLiteral("deeper"))) << why.toStdString();

    // Nested arrays of empty structs read no bytes; the value budget stops them.
    EXPECT_FALSE(typedstream::decode(TypedStreamWriter().types("[9999[9999{e=}]]").bytes(), &why).has_value());
    // The type string asks for 9999 times 9999, nearly 100 million values, without a byte of data
    // behind them, so the stream's length can't serve as a limit.
    EXPECT_TRUE(why.contains(QStringLiteral("values"))) << why.toStdString();
}

namespace {

// An NSArray of 60 elements, all the same nested array (one literal, then references),
// levels deep: a few kilobytes naming 60^levels strings.
void writeSharedArrays(TypedStreamWriter& w, int levels)
{
    w.types("@");
    w.beginObject({{"NSArray", 0}, {"NSObject", 0}});
    w.types("i").integer(60);
    // The number the first element is about to get, whether that is the leaf or a nested array. It
    // must be read before the element is written, as the nested call numbers further objects.
    const int first = w.objectCount();
    if (levels == 0)
        w.nsString(QStringLiteral("leaf"));
    else
        writeSharedArrays(w, levels - 1);
    // Starts at 1 because the literal element is already written; 59 references bring the array to
    // the 60 it announced.
    for (int i = 1; i < 60; ++i)
        w.types("@").objectReference(first);
    w.endObject();
}

} // namespace

TEST(TypedStream, ConversionOfSharedCollectionsIsBounded)
{
    TypedStreamWriter w;
    // Level 6 down to level 0 makes seven nested arrays. Decoding stays small, since each array is
    // stored once; it is toVariant that would expand each reference.
    writeSharedArrays(w, 6);
    QString why;
    auto ar = typedstream::decode(w.bytes(), &why);
    ASSERT_TRUE(ar.has_value()) << why.toStdString();
    // Finishes (the walk stops after a fixed number of objects) with the first leaves intact.
    const QVariantList top = typedstream::toVariant(*ar, ar->roots[0].values[0]).toList();
    // The outer list keeps its 60 places even though the walk stops early.
    ASSERT_EQ(top.size(), 60);
    QVariant first = top.front();
    // front() is the array of level 5. Five steps lead to that of level 0 and the sixth to its
    // leaf. value(0) gives an invalid variant on an empty list, so a lost branch shows up as a
    // wrong text below.
    for (int i = 0; i < 6; ++i)
        first = first.toList().value(0);
    EXPECT_EQ(first.toString(), QStringLiteral("leaf"));
}

TEST(TypedStream, RootThatIsNoAttributedStringIsRefused)
{
    TypedStreamWriter w;
    w.nsString(QStringLiteral("plain"));
    QString why;
    EXPECT_FALSE(typedstream::decodeAttributedString(w.bytes(), &why).has_value());
    // The stream holds a readable object of the wrong class, so the reason must name the class
    // that was found.
    EXPECT_TRUE(why.contains(QStringLiteral("NSString"))) << why.toStdString();
}
