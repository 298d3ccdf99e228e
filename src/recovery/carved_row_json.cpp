#include "recovery/carved_row_json.h"

#include "platform/text.h"

#include <json/json.h>

#include <QStringDecoder>
#include <QStringList>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <optional>

namespace velmor::recovery {

namespace {

int64_t signedBigEndian(const uint8_t* p, uint64_t n)
{
    uint64_t v = 0;
    for (uint64_t i = 0; i < n; ++i)
        v = (v << 8) | p[i];
    if (n < 8 && (p[0] & 0x80))
        v |= ~uint64_t(0) << (8 * n);  // sign-extend from the top bit of the first byte
    return int64_t(v);
}

const char* cellTypeName(int64_t serialType)
{
    static const char* const names[10] = {"NULL", "INT8", "INT16", "INT24", "INT32",
                                          "INT48", "INT64", "FLOAT", "ZERO", "ONE"};
    if (serialType >= 0 && serialType < 10)
        return names[serialType];
    return (serialType & 1) ? "STRING" : "BLOB";
}

double bigEndianDouble(const uint8_t* p)
{
    const uint64_t bits = uint64_t(signedBigEndian(p, 8));
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

void appendInteger(std::string& out, int64_t v)
{
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void appendBase64(std::string& out, const uint8_t* bytes, uint64_t length);

// One cell's value as JsonCpp writes it. Of a cut value only a text's first bytes are
// written; any other cut value is null.
void appendCellValue(std::string& out, const CarvedCell& cell)
{
    const int64_t t = cell.serialType;
    if (cell.cut && !(t >= 13 && (t & 1))) {
        out += "null";
    } else if (t >= 1 && t <= 6) {
        appendInteger(out, signedBigEndian(cell.bytes, cell.length));
    } else if (t == 7) {
        const double d = bigEndianDouble(cell.bytes);
        // JsonCpp writes infinity as 1e+9999, which its own reader refuses.
        if (std::isfinite(d))
            out += Json::valueToString(d);
        else
            out += "null";
    } else if (t == 8 || t == 9) {
        out += char('0' + (t - 8));
    } else if (t >= 13 && (t & 1)) {
        out += '"';
        appendBase64(out, cell.bytes, cell.length);
        out += '"';
    } else {
        out += "\"\"";  // NULL and BLOB
    }
}

const char* encodingName(TextEncoding encoding)
{
    return encoding == TextEncoding::Utf16le ? "UTF-16le" : encoding == TextEncoding::Utf16be ? "UTF-16be" : "UTF-8";
}

// The encoding a header's "ENCODING" names; nullopt for a name no writer gives.
std::optional<TextEncoding> encodingNamed(std::string_view name)
{
    for (const TextEncoding e : {TextEncoding::Utf8, TextEncoding::Utf16le, TextEncoding::Utf16be}) {
        if (name == encodingName(e))
            return e;
    }
    return std::nullopt;
}

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void appendBase64(std::string& out, const uint8_t* bytes, uint64_t length)
{
    const size_t at = out.size();
    out.resize(at + size_t((length + 2) / 3 * 4));
    char* o = out.data() + at;
    uint64_t i = 0;
    for (; i + 3 <= length; i += 3) {
        const uint32_t v = (uint32_t(bytes[i]) << 16) | (uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
        *o++ = kAlphabet[(v >> 18) & 63];
        *o++ = kAlphabet[(v >> 12) & 63];
        *o++ = kAlphabet[(v >> 6) & 63];
        *o++ = kAlphabet[v & 63];
    }
    if (const uint64_t left = length - i) {
        const uint32_t v = (uint32_t(bytes[i]) << 16) | (left == 2 ? uint32_t(bytes[i + 1]) << 8 : 0);
        *o++ = kAlphabet[(v >> 18) & 63];
        *o++ = kAlphabet[(v >> 12) & 63];
        *o++ = left == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        *o++ = '=';
    }
}

} // namespace

std::string base64(const uint8_t* bytes, uint64_t length)
{
    std::string out;
    appendBase64(out, bytes, length);
    return out;
}

// The text JsonCpp's styled writer makes of the row's JSON value (three spaces a level;
// the row is always written over several lines because its first element is a non-empty
// array; an object holds one member a line, keys in order; an empty object is "{}").
// Written directly: building a JSON value and running the writer took most of a carving
// run's time.
std::string carvedRowJson(const CarvedRow& row, uint64_t& freeSpaceCounter)
{
    std::string out;
    out.reserve(96 + row.cells.size() * 32);
    out += "[\n   [\n      {\n         ";
    // The members a JSON writer would put before "ROWID", when they say something.
    const auto firstCut = std::find_if(row.cells.begin(), row.cells.end(), [](const CarvedCell& c) { return c.cut; });
    if (firstCut != row.cells.end()) {
        out += "\"CUT\" : ";
        appendInteger(out, int64_t(firstCut - row.cells.begin()) + 1);
        out += ",\n         ";
    }
    if (row.encoding != TextEncoding::Utf8) {
        out += "\"ENCODING\" : \"";
        out += encodingName(row.encoding);
        out += "\",\n         ";
    }
    out += "\"ROWID\" : ";
    // A whole cell whose row id was overwritten carries its number in the run above 2^63 - 1,
    // where no SQLite row id lies.
    const uint64_t rowid = row.hasRowId                               ? uint64_t(row.rowid)
                           : row.origin == CarvedRowOrigin::Unallocated ? kLostRowIdBase + uint64_t(row.rowid)
                                                                        : freeSpaceCounter++;
    char buf[24];
    out.append(buf, std::to_chars(buf, buf + sizeof buf, rowid).ptr);
    out += row.origin == CarvedRowOrigin::FreeSpace ? ",\n         \"TYPE\" : \"FREESPACE\"\n      }\n   ]"
                                                    : ",\n         \"TYPE\" : \"UNALLOCATE\"\n      }\n   ]";
    for (const CarvedCell& cell : row.cells) {
        if (cell.serialType < 0) {
            out += ",\n   {}";
            continue;
        }
        out += ",\n   {\n      \"";
        out += cellTypeName(cell.serialType);
        out += "\" : ";
        appendCellValue(out, cell);
        out += "\n   }";
    }
    out += "\n]\n";
    return out;
}

namespace {

// A cursor over the text of a row in the plain form; every read checks the end.
class PlainReader {
public:
    explicit PlainReader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

    // JsonCpp's whitespace.
    void skipSpaces()
    {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\r' || *p_ == '\n'))
            ++p_;
    }
    bool atEnd()
    {
        skipSpaces();
        return p_ == end_;
    }
    bool peek(char c)
    {
        skipSpaces();
        return p_ != end_ && *p_ == c;
    }
    bool take(char c)
    {
        if (!peek(c))
            return false;
        ++p_;
        return true;
    }
    bool takeWord(std::string_view word)
    {
        skipSpaces();
        if (size_t(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word)
            return false;
        p_ += word.size();
        return true;
    }
    // The carver's own spacing and punctuation, taken whole where it stands.
    bool takeLiteral(std::string_view literal)
    {
        if (size_t(end_ - p_) < literal.size() || std::memcmp(p_, literal.data(), literal.size()) != 0)
            return false;
        p_ += literal.size();
        return true;
    }
    // A string of printable ASCII characters, none of them an escape.
    bool string(std::string_view& out) { return take('"') && stringAfterQuote(out); }
    bool stringAfterQuote(std::string_view& out)
    {
        const auto* const close = static_cast<const char*>(std::memchr(p_, '"', size_t(end_ - p_)));
        if (!close)
            return false;
        // Every character checked, without a branch each (base64 text runs long).
        bool plain = true;
        for (const char* q = p_; q != close; ++q) {
            const unsigned char c = static_cast<unsigned char>(*q);
            plain &= (unsigned(c - 0x20) < 0x5F) & (c != '\\');
        }
        if (!plain)
            return false;
        out = std::string_view(p_, size_t(close - p_));
        p_ = close + 1;
        return true;
    }
    // Digits (at least one) after an optional minus, up to the first other character;
    // false when the magnitude passes limit.
    bool integer(bool& negative, uint64_t& magnitude, uint64_t limit)
    {
        skipSpaces();
        negative = p_ != end_ && *p_ == '-';
        if (negative)
            ++p_;
        if (p_ == end_ || *p_ < '0' || *p_ > '9')
            return false;
        magnitude = 0;
        for (; p_ != end_ && *p_ >= '0' && *p_ <= '9'; ++p_) {
            const uint64_t digit = uint64_t(*p_ - '0');
            if (magnitude > (limit - digit) / 10)
                return false;
            magnitude = magnitude * 10 + digit;
        }
        return true;
    }

private:
    const char* p_;
    const char* end_;
};

bool readPlainCell(PlainReader& in, CarvedRowTextCell& cell)
{
    cell = CarvedRowTextCell();
    // The comma before the cell, then the cell. The carver writes
    // ",\n   {\n      \"TYPE\" : value\n   }" (or ",\n   {}" for a lost column): that spacing
    // is taken in one step, any other token by token.
    if (in.takeLiteral(",\n   {\n      \"")) {
        if (!in.stringAfterQuote(cell.type) || !(in.takeLiteral(" : ") || in.take(':')))
            return false;
    } else {
        if (!in.take(',') || !in.take('{'))
            return false;
        if (in.take('}'))
            return true;  // a lost column
        if (!in.string(cell.type) || !in.take(':'))
            return false;
    }
    if (in.peek('"')) {
        cell.kind = CarvedRowTextCell::Kind::Text;
        if (!in.string(cell.text))
            return false;
    } else if (in.peek('n')) {
        cell.kind = CarvedRowTextCell::Kind::Other;
        if (!in.takeWord("null"))
            return false;
    } else {
        bool negative = false;
        uint64_t magnitude = 0;
        constexpr uint64_t kMax = uint64_t(std::numeric_limits<int64_t>::max());
        if (!in.integer(negative, magnitude, kMax + 1) || (!negative && magnitude > kMax))
            return false;
        cell.kind = CarvedRowTextCell::Kind::Integer;
        cell.integer = negative ? int64_t(0 - magnitude) : int64_t(magnitude);
    }
    return in.takeLiteral("\n   }") || in.take('}');
}

} // namespace

bool readPlainCarvedRowJson(std::string_view text, CarvedRowText& row)
{
    row.cells.clear();
    row.storage.clear();
    PlainReader in(text);
    std::string_view key, type;
    bool negative = false;
    row.cutAt = 0;
    row.encoding = TextEncoding::Utf8;
    if (!in.take('[') || !in.take('[') || !in.take('{') || !in.string(key))
        return false;
    if (key == "CUT"
        && (!in.take(':') || !in.integer(negative, row.cutAt, std::numeric_limits<uint64_t>::max()) || negative
            || !in.take(',') || !in.string(key)))
        return false;
    if (key == "ENCODING") {
        std::string_view name;
        const auto encoding = in.take(':') && in.string(name) ? encodingNamed(name) : std::nullopt;
        if (!encoding || !in.take(',') || !in.string(key))
            return false;
        row.encoding = *encoding;
    }
    if (key != "ROWID" || !in.take(':')
        || !in.integer(negative, row.rowid, std::numeric_limits<uint64_t>::max()) || negative || !in.take(',')
        || !in.string(key) || key != "TYPE" || !in.take(':') || !in.string(type) || !in.take('}')
        || !in.take(']'))
        return false;
    row.freeSpace = type == "FREESPACE";
    while (!in.take(']')) {
        if (!readPlainCell(in, row.cells.emplace_back()))
            return false;
    }
    return !row.cells.empty() && in.atEnd();
}

bool readCarvedRowJsonWithJsonCpp(std::string_view text, CarvedRowText& row)
{
    row.cells.clear();
    row.storage.clear();
    thread_local const std::unique_ptr<Json::CharReader> reader([] {
        Json::CharReaderBuilder builder;
        builder["collectComments"] = false;  // a carved row has none; keeping them costs time
        return builder.newCharReader();
    }());
    Json::Value root;
    std::string error;
    bool parsed = false;
    try {
        parsed = reader->parse(text.data(), text.data() + text.size(), &root, &error);
    } catch (const std::exception&) {
        // JsonCpp throws, rather than answering false, on arrays and objects nested
        // deeper than its stack limit.
        return false;
    }
    if (!parsed || !root.isArray() || root.size() < 2 || !root[0].isArray() || root[0].empty()
        || !root[0][0].isObject())
        return false;
    const Json::Value& head = root[0][0];
    if (!head["ROWID"].isUInt64())
        return false;
    row.rowid = head["ROWID"].asUInt64();
    row.freeSpace = head["TYPE"].isString() && head["TYPE"].asString() == "FREESPACE";
    row.cutAt = head["CUT"].isUInt64() ? head["CUT"].asUInt64() : 0;
    row.encoding = TextEncoding::Utf8;
    if (head["ENCODING"].isString()) {
        if (const auto encoding = encodingNamed(head["ENCODING"].asString()))
            row.encoding = *encoding;
    }

    const auto keep = [&row](std::string s) -> std::string_view { return row.storage.emplace_back(std::move(s)); };
    for (Json::ArrayIndex n = 1; n < root.size(); ++n) {
        const Json::Value& object = root[n];
        CarvedRowTextCell& cell = row.cells.emplace_back();
        if (!object.isObject() || object.empty())
            continue;  // Lost
        // The first member by name: JsonCpp keeps an object's members sorted.
        const auto first = object.begin();
        cell.type = keep(first.name());
        const Json::Value& v = *first;
        if (v.isString()) {
            cell.kind = CarvedRowTextCell::Kind::Text;
            cell.text = keep(v.asString());
        } else if (v.isInt64()) {
            cell.kind = CarvedRowTextCell::Kind::Integer;
            cell.integer = v.asInt64();
        } else if (v.isIntegral()) {
            cell.kind = CarvedRowTextCell::Kind::HugeInteger;
        } else if (v.isDouble()) {
            cell.kind = CarvedRowTextCell::Kind::Real;
            cell.real = v.asDouble();
        } else {
            cell.kind = CarvedRowTextCell::Kind::Other;
        }
    }
    return true;
}

bool readCarvedRowJson(std::string_view text, CarvedRowText& row)
{
    return readPlainCarvedRowJson(text, row) || readCarvedRowJsonWithJsonCpp(text, row);
}

QString carvedText(const uint8_t* bytes, uint64_t length, TextEncoding encoding, bool cut)
{
    if (encoding == TextEncoding::Utf8) {
        // A cut text may end inside a character: the bytes of that last character go.
        uint64_t keep = length;
        if (cut) {
            uint64_t lead = length;
            while (lead > 0 && length - lead < 4 && (bytes[lead - 1] & 0xC0) == 0x80)
                --lead;
            if (lead > 0 && bytes[lead - 1] >= 0xC0) {
                const uint8_t b = bytes[lead - 1];
                const uint64_t size = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
                if (length - (lead - 1) < size)
                    keep = lead - 1;
            }
        }
        return text::isValidUtf8(bytes, size_t(keep))
            ? QString::fromUtf8(reinterpret_cast<const char*>(bytes), qsizetype(keep))
            : QString();
    }
    const uint64_t keep = cut ? length & ~uint64_t(1) : length;
    QStringDecoder decoder(encoding == TextEncoding::Utf16le ? QStringConverter::Utf16LE : QStringConverter::Utf16BE,
                           QStringConverter::Flag::Stateless);
    QString decoded = decoder.decode(QByteArrayView(bytes, qsizetype(keep)));
    if (cut && !decoded.isEmpty() && decoded.back().isHighSurrogate())
        decoded.chop(1);
    // A lone surrogate, or an odd byte left over, is no text of the encoding.
    return decoder.hasError() || (keep & 1) || !QStringView(decoded).isValidUtf16() ? QString() : decoded;
}

QString markedAsCut(const QString& text)
{
    return text + QStringLiteral("\u2026 [the rest of this message could not be recovered]");
}

void markTextCut(TMessageRecord& message)
{
    message.setMSG(markedAsCut(message.MSG()));
    message.SetAdditionalInfo(QStringLiteral("DeletedMessage_TextCut"), true);
}

QString lostValuesNote(const std::vector<LostValue>& lost)
{
    if (lost.empty())
        return {};
    QStringList names;
    for (const LostValue value : lost) {
        switch (value) {
        case LostValue::Address: names << QStringLiteral("the address"); break;
        case LostValue::Subject: names << QStringLiteral("the subject"); break;
        case LostValue::SubjectEnd: names << QStringLiteral("the end of the subject"); break;
        case LostValue::Service: names << QStringLiteral("the service"); break;
        case LostValue::Direction: names << QStringLiteral("the direction"); break;
        case LostValue::Date: names << QStringLiteral("the date"); break;
        case LostValue::Group: names << QStringLiteral("the group"); break;
        case LostValue::Kind: names << QStringLiteral("the kind"); break;
        case LostValue::Status: names << QStringLiteral("the status"); break;
        case LostValue::Star: names << QStringLiteral("the star"); break;
        case LostValue::Sender: names << QStringLiteral("the sender"); break;
        case LostValue::Recipient: names << QStringLiteral("the recipient"); break;
        }
    }
    const QString last = names.takeLast();
    const QString all = names.isEmpty() ? last : names.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
    return QStringLiteral(" [%1 of this message could not be recovered]").arg(all);
}

void markValuesLost(TMessageRecord& message, const std::vector<LostValue>& lost)
{
    if (lost.empty())
        return;
    message.setMSG(message.MSG() + lostValuesNote(lost));
    if (std::find(lost.begin(), lost.end(), LostValue::Date) != lost.end())
        message.SetAdditionalInfo(QStringLiteral("DeletedMessage_DateLost"), true);
    if (std::find(lost.begin(), lost.end(), LostValue::Service) != lost.end())
        message.SetAdditionalInfo(QStringLiteral("DeletedMessage_ServiceLost"), true);
}

CarvedCellValue carvedCellValue(const CarvedRowText& row, size_t n)
{
    using Kind = CarvedRowTextCell::Kind;
    using Filing = CarvedCellValue::Filing;
    const CarvedRowTextCell& cell = row.cells[n - 1];
    if (cell.kind == Kind::Lost)
        return {};
    // From the first cut value on, a null stands for a value lost with the overflow chain.
    const bool cut = row.cutAt != 0 && n == row.cutAt;
    if (row.cutAt != 0 && n >= row.cutAt && cell.kind == Kind::Other)
        return {Filing::TypeOnly, {}, false};
    // After the cut, a text of no bytes is taken as lost too: a value whose bytes lay past the
    // page can come with none of them, and cannot be told from an empty text.
    if (row.cutAt != 0 && n > row.cutAt && cell.type == "STRING" && cell.kind == Kind::Text && cell.text.empty())
        return {Filing::TypeOnly, {}, false};
    if (cell.type == "STRING") {
        if (cell.kind != Kind::Text)
            return {};
        const QByteArray raw =
            text::decodeBase64Lenient(QByteArray::fromRawData(cell.text.data(), qsizetype(cell.text.size())));
        return {Filing::Value,
                carvedText(reinterpret_cast<const uint8_t*>(raw.constData()), uint64_t(raw.size()), row.encoding, cut),
                cut};
    }
    switch (cell.kind) {
    case Kind::Integer: return {Filing::Value, QVariant::fromValue<qint64>(cell.integer)};
    case Kind::HugeInteger: return {Filing::NotARow, {}};
    case Kind::Real: return {Filing::Value, cell.real};
    case Kind::Text: return {Filing::Value, QString::fromUtf8(cell.text.data(), qsizetype(cell.text.size()))};
    default: return {Filing::Value, {}};
    }
}

} // namespace velmor::recovery
