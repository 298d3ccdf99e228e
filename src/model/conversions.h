#pragma once
// Small text and data conversions shared by several readers.
#include <QByteArray>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

namespace velmor {

// Two lower-case hexadecimal digits per byte, no separators; empty for empty data.
QString hexadecimalString(const QByteArray& bytes);

// Repairs JSON text whose non-ASCII characters were written as one "\u00XX" escape per
// UTF-8 byte (the Facebook download's form): each run of such escapes (XX at least 0x80)
// that forms valid UTF-8 is replaced by the characters it encodes. Everything else,
// the standard escapes and any other "\u" escape included, passes through unchanged, so
// valid JSON stays valid and means the same; an escape JSON does not know keeps only its
// character ("\'" becomes "'"). Empty for empty input; a null QString when
// the text ends inside an escape.
QString stringWithJSONString(const QString& text);

// Compact JSON (UTF-8 decoded); empty for empty input and for values JSON cannot hold
// (data, dates, NaN ... anywhere inside).
QString jsonFromDictionary(const QVariantMap& dictionary);
QString jsonFromArray(const QVariantList& array);

} // namespace velmor
