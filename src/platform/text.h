#pragma once
// Text helpers: cuts that respect UTF-16 surrogate pairs and grapheme clusters,
// lenient base64, UTF-8 validation.
#include <QByteArray>
#include <QString>

namespace velmor::text {

// The longest prefix of s of at most maxUnits UTF-16 code units that ends on a
// grapheme boundary (never splits a surrogate pair, a combining sequence or an emoji).
QString cutAtGrapheme(const QString& s, qsizetype maxUnits);

// s cut to maxUnits as above with suffix appended when anything was cut
// (names of 39 characters plus "..." and the like). maxUnits 0 means no limit.
QString cutWithSuffix(const QString& s, qsizetype maxUnits, const QString& suffix = QStringLiteral("..."));

// Number of grapheme clusters in s.
qsizetype graphemeCount(const QString& s);

// Base64 that skips white space and other stray characters, accepts the URL-safe
// alphabet and missing padding. Answers empty for nothing decodable.
QByteArray decodeBase64Lenient(const QByteArray& in);

bool isValidUtf8(const QByteArray& bytes);
bool isValidUtf8(const unsigned char* bytes, size_t size);

} // namespace velmor::text
