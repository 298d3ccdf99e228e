#pragma once
// JSON of Facebook downloads and of the Messenger database's text columns.
//
// The plain archive writes non-ASCII text byte by byte: each UTF-8 byte of a character
// is its own "\u00XX" escape, so a parser hands back one code point per byte. The file
// is parsed with a real JSON parser first and then every decoded string is repaired on
// its own: when all its code points are at most 0xFF, they are taken as bytes and
// decoded as UTF-8; when that fails, the string stays as parsed. Valid JSON therefore
// never becomes unreadable (a "\\" or "\t" in a message stays what it is), and text the
// application wrote itself (raw UTF-8) is never repaired.
#include <QByteArray>
#include <QMap>
#include <QString>
#include <QVariantMap>

#include <json/value.h>

#include <optional>
#include <string>

namespace velmor::messenger {

// Parses bytes as JSON (comments and trailing text refused); nullopt with the parser's
// message in error, never an exception: nesting past the reader's depth limit is an
// error like any other. An escape of half a surrogate pair without its other half reads
// as U+FFFD instead of failing the whole text.
std::optional<Json::Value> parseJson(const char* begin, const char* end, std::string* error = nullptr);
std::optional<Json::Value> parseJson(const QByteArray& bytes, std::string* error = nullptr);

// The byte-wise decoding repaired in one UTF-8 string (in place); answers whether it
// changed.
bool repairByteWiseText(std::string& text);
// The same for every string (not the keys) of a parsed value.
void repairByteWiseStrings(Json::Value& value);

// Compact JSON text with raw UTF-8; "" for null, an empty object or an empty array.
std::string compactJson(const Json::Value& value);

// A member of an object; null when the value is no object or has no such member.
const Json::Value* member(const Json::Value& object, const char* key);
// Members by type: a value of another type counts as absent.
QString textMember(const Json::Value& object, const char* key);
bool isText(const Json::Value& object, const char* key);
QString toQString(const Json::Value& text);
// A member naming a file of the download: its text, or "" when it is longer than any path
// a file system takes (4,096 bytes), which names no file (a damaged row may hold
// megabytes there).
QString pathMember(const Json::Value& object, const char* key);
// A JSON string map (name -> text) as a JSON object, and back.
Json::Value objectFromMap(const QMap<QString, QString>& map);

} // namespace velmor::messenger
