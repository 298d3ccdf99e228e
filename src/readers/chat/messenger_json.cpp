#include "readers/chat/messenger_json.h"

#include <json/reader.h>
#include <json/writer.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace velmor::messenger {

namespace {

// Arrays and objects nested deeper than this are refused (JsonCpp's reader recurses).
constexpr int kMaxJsonDepth = 256;

const Json::CharReaderBuilder& readerBuilder()
{
    static const Json::CharReaderBuilder builder = [] {
        Json::CharReaderBuilder b;
        Json::CharReaderBuilder::strictMode(&b.settings_);
        b.settings_["failIfExtra"] = true;
        b.settings_["rejectDupKeys"] = false;
        b.settings_["allowSpecialFloats"] = false;
        b.settings_["stackLimit"] = kMaxJsonDepth;
        return b;
    }();
    return builder;
}

// Decodes one UTF-8 sequence at s[i]; -1 when it is not valid (overlong, surrogate,
// beyond U+10FFFF or cut short).
int decodeUtf8(const std::string& s, size_t& i)
{
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int need;
    unsigned cp;
    if ((b0 & 0xE0) == 0xC0) {
        need = 1, cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        need = 2, cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        need = 3, cp = b0 & 0x07;
    } else {
        return -1;
    }
    if (i + size_t(need) >= s.size())
        return -1;
    for (int k = 1; k <= need; ++k) {
        const auto b = static_cast<unsigned char>(s[i + size_t(k)]);
        if ((b & 0xC0) != 0x80)
            return -1;
        cp = (cp << 6) | (b & 0x3F);
    }
    static const unsigned kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[need] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return -1;
    i += size_t(need) + 1;
    return int(cp);
}

bool isValidUtf8(const std::string& s)
{
    for (size_t i = 0; i < s.size();)
        if (decodeUtf8(s, i) < 0)
            return false;
    return true;
}

} // namespace

namespace {

// The value of four hexadecimal digits at p; -1 when [p, end) does not start with them.
int hex4(const char* p, const char* end)
{
    if (end - p < 4)
        return -1;
    int value = 0;
    for (int i = 0; i < 4; ++i) {
        const char c = p[i];
        const int digit = c >= '0' && c <= '9' ? c - '0'
            : c >= 'a' && c <= 'f'             ? c - 'a' + 10
            : c >= 'A' && c <= 'F'             ? c - 'A' + 10
                                               : -1;
        if (digit < 0)
            return -1;
        value = value * 16 + digit;
    }
    return value;
}

// The offsets of "\\uXXXX" escapes that hold one half of a UTF-16 surrogate pair without
// the other half. JsonCpp refuses a whole text for a lone high half (and writes a lone
// low half as bytes that are no UTF-8), so one such escape would drop a whole message file.
std::vector<size_t> loneSurrogateEscapes(const char* begin, const char* end)
{
    std::vector<size_t> lone;
    for (const char* p = begin; p < end;) {
        p = static_cast<const char*>(std::memchr(p, '\\', size_t(end - p)));
        if (!p || end - p < 2)
            break;
        if (p[1] != 'u') {
            p += 2; // any other escape, "\\\\" included
            continue;
        }
        const int unit = hex4(p + 2, end);
        if (unit < 0) {
            p += 2;
            continue;
        }
        if (unit >= 0xD800 && unit <= 0xDBFF && end - p >= 12 && p[6] == '\\' && p[7] == 'u') {
            const int low = hex4(p + 8, end);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                p += 12; // a whole pair
                continue;
            }
        }
        if (unit >= 0xD800 && unit <= 0xDFFF)
            lone.push_back(size_t(p - begin));
        p += 6;
    }
    return lone;
}

std::optional<Json::Value> parseStrict(const char* begin, const char* end, std::string* error)
{
    std::unique_ptr<Json::CharReader> reader(readerBuilder().newCharReader());
    Json::Value root;
    std::string errs;
    try {
        if (!reader->parse(begin, end, &root, &errs)) {
            if (error)
                *error = errs;
            return std::nullopt;
        }
    } catch (const std::exception& e) {
        // JsonCpp throws rather than answers for a text nested past its stack limit.
        if (error)
            *error = std::strstr(e.what(), "stackLimit")
                ? "arrays and objects nested deeper than " + std::to_string(kMaxJsonDepth) + " levels"
                : std::string(e.what());
        return std::nullopt;
    }
    return root;
}

} // namespace

std::optional<Json::Value> parseJson(const char* begin, const char* end, std::string* error)
{
    const std::vector<size_t> lone = loneSurrogateEscapes(begin, end);
    if (lone.empty())
        return parseStrict(begin, end, error);
    // Each lone half becomes "\\uFFFD", an escape of the same length.
    std::string text(begin, end);
    for (const size_t at : lone)
        text.replace(at, 6, "\\uFFFD");
    return parseStrict(text.data(), text.data() + text.size(), error);
}

std::optional<Json::Value> parseJson(const QByteArray& bytes, std::string* error)
{
    return parseJson(bytes.constData(), bytes.constData() + bytes.size(), error);
}

bool repairByteWiseText(std::string& text)
{
    bool ascii = true;
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    if (ascii)
        return false;
    std::string bytes;
    bytes.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const int cp = decodeUtf8(text, i);
        if (cp < 0 || cp > 0xFF)
            return false; // a real character beyond Latin-1: the text is no byte-wise form
        bytes.push_back(char(cp));
    }
    if (!isValidUtf8(bytes))
        return false;
    text.swap(bytes);
    return true;
}

namespace {

// The byte-wise form of [b, e) decoded into out: false (out undefined) when the text
// holds a code point above 0xFF or the bytes are no UTF-8.
bool byteWiseDecode(const char* b, const char* e, std::string& out)
{
    out.clear();
    out.reserve(size_t(e - b));
    for (const char* p = b; p < e;) {
        const auto c = static_cast<unsigned char>(*p);
        if (c < 0x80) {
            out.push_back(char(c));
            ++p;
        } else if ((c == 0xC2 || c == 0xC3) && p + 1 < e && (static_cast<unsigned char>(p[1]) & 0xC0) == 0x80) {
            // U+0080..U+00FF: one byte of the original text.
            out.push_back(char(((c & 0x03) << 6) | (static_cast<unsigned char>(p[1]) & 0x3F)));
            p += 2;
        } else {
            return false; // a character above 0xFF (or broken UTF-8): not the byte-wise form
        }
    }
    return isValidUtf8(out);
}

} // namespace

void repairByteWiseStrings(Json::Value& value)
{
    switch (value.type()) {
    case Json::stringValue: {
        const char* b = nullptr;
        const char* e = nullptr;
        value.getString(&b, &e);
        const char* p = b;
        while (p != e && static_cast<unsigned char>(*p) < 0x80)
            ++p;
        if (p == e)
            return; // ASCII: nothing to repair
        thread_local std::string bytes;
        if (byteWiseDecode(b, e, bytes))
            value = Json::Value(bytes.data(), bytes.data() + bytes.size());
        return;
    }
    case Json::arrayValue:
    case Json::objectValue:
        for (Json::Value& child : value)
            repairByteWiseStrings(child);
        return;
    default: return;
    }
}

std::string compactJson(const Json::Value& value)
{
    if (value.isNull() || ((value.isObject() || value.isArray()) && value.empty()))
        return {};
    static const Json::StreamWriterBuilder builder = [] {
        Json::StreamWriterBuilder b;
        b.settings_["indentation"] = "";
        b.settings_["emitUTF8"] = true;
        return b;
    }();
    return Json::writeString(builder, value);
}

QString toQString(const Json::Value& text)
{
    if (!text.isString())
        return QStringLiteral("");
    const char* b = nullptr;
    const char* e = nullptr;
    text.getString(&b, &e);
    return QString::fromUtf8(b, qsizetype(e - b));
}

bool isText(const Json::Value& object, const char* key)
{
    if (!object.isObject())
        return false;
    const Json::Value* v = object.find(key, key + std::strlen(key));
    return v && v->isString();
}

const Json::Value* member(const Json::Value& object, const char* key)
{
    return object.isObject() ? object.find(key, key + std::strlen(key)) : nullptr;
}

QString textMember(const Json::Value& object, const char* key)
{
    const Json::Value* v = member(object, key);
    return v ? toQString(*v) : QStringLiteral("");
}

QString pathMember(const Json::Value& object, const char* key)
{
    constexpr std::ptrdiff_t kMaxPathBytes = 4096; // PATH_MAX
    const Json::Value* v = object.isObject() ? object.find(key, key + std::strlen(key)) : nullptr;
    const char* b = nullptr;
    const char* e = nullptr;
    if (!v || !v->isString() || !v->getString(&b, &e) || e - b > kMaxPathBytes)
        return QStringLiteral("");
    return QString::fromUtf8(b, qsizetype(e - b));
}

Json::Value objectFromMap(const QMap<QString, QString>& map)
{
    Json::Value o(Json::objectValue);
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        o[it.key().toStdString()] = it.value().toStdString();
    return o;
}

} // namespace velmor::messenger
