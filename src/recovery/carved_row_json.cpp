#include "recovery/carved_row_json.h"

#include <json/json.h>

#include <charconv>
#include <cmath>
#include <cstring>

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

// One cell's value as JsonCpp writes it.
void appendCellValue(std::string& out, const CarvedCell& cell)
{
    const int64_t t = cell.serialType;
    if (t >= 1 && t <= 6) {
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
    out += "[\n   [\n      {\n         \"ROWID\" : ";
    const uint64_t rowid = row.hasRowId ? uint64_t(row.rowid) : freeSpaceCounter++;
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

} // namespace velmor::recovery
