#pragma once
// Text helpers: cuts that respect UTF-16 surrogate pairs and grapheme clusters,
// lenient base64, UTF-8 validation.
#include <QByteArray>
#include <QString>
#include <QStringView>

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

// The text of UTF-8 bytes, the same as QString::fromUtf8 gives: a byte-order mark at the
// start is dropped, and each byte that does not start a whole sequence of the shortest form
// (a stray continuation byte, a sequence cut short, an overlong form, a surrogate, a value
// past U+10FFFF) becomes one U+FFFD, the next byte read afresh. Qt spends tens of
// nanoseconds on each such byte, so a damaged database's blob of megabytes in place of a
// text took seconds; this reads sixteen bytes at a time where the processor allows, and a
// text of megabytes is written into huge pages where the system offers them.
QString fromUtf8(const char* bytes, qsizetype size);

// The UTF-8 bytes of units appended to out, the same as QString::toUtf8 gives (a surrogate
// without its other half becomes '?').
void appendUtf8(QByteArray& out, QStringView units);

} // namespace velmor::text
