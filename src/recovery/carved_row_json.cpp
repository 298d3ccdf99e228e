#include "recovery/carved_row_json.h"

#include <json/json.h>

#include <cmath>
#include <cstring>
#include <memory>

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

Json::Value cellValue(const CarvedCell& cell)
{
    const int64_t t = cell.serialType;
    if (t >= 1 && t <= 6)
        return Json::Value(Json::Int64(signedBigEndian(cell.bytes, cell.length)));
    if (t == 7) {
        uint64_t bits = uint64_t(signedBigEndian(cell.bytes, 8));
        double d;
        std::memcpy(&d, &bits, sizeof d);
        // JsonCpp writes infinity as 1e+9999, which its own reader refuses.
        return std::isfinite(d) ? Json::Value(d) : Json::Value(Json::nullValue);
    }
    if (t == 8)
        return Json::Value(0);
    if (t == 9)
        return Json::Value(1);
    if (t >= 13 && (t & 1))
        return Json::Value(base64(cell.bytes, cell.length));
    return Json::Value("");  // NULL and BLOB
}

// JsonCpp's styled writer (indented, three spaces a level, doubles with 17 significant
// digits). The library marks it deprecated in favour of the stream writer builder, which
// writes the same text more slowly; one writer is kept per thread.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
std::string writeStyled(const Json::Value& v)
{
    thread_local Json::StyledWriter writer;
    return writer.write(v);
}
#pragma GCC diagnostic pop

} // namespace

std::string base64(const uint8_t* bytes, uint64_t length)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve(size_t((length + 2) / 3 * 4));
    uint64_t i = 0;
    for (; i + 3 <= length; i += 3) {
        const uint32_t v = (uint32_t(bytes[i]) << 16) | (uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    if (const uint64_t left = length - i) {
        const uint32_t v = (uint32_t(bytes[i]) << 16) | (left == 2 ? uint32_t(bytes[i + 1]) << 8 : 0);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += left == 2 ? alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string carvedRowJson(const CarvedRow& row, uint64_t& freeSpaceCounter)
{
    Json::Value head(Json::objectValue);
    head[Json::StaticString("TYPE")] =
        Json::StaticString(row.origin == CarvedRowOrigin::FreeSpace ? "FREESPACE" : "UNALLOCATE");
    head[Json::StaticString("ROWID")] = Json::UInt64(row.hasRowId ? uint64_t(row.rowid) : freeSpaceCounter++);
    Json::Value headArray(Json::arrayValue);
    headArray.append(std::move(head));
    Json::Value json(Json::arrayValue);
    json.append(std::move(headArray));
    for (const CarvedCell& cell : row.cells) {
        Json::Value member(Json::objectValue);
        if (cell.serialType >= 0)
            member[Json::StaticString(cellTypeName(cell.serialType))] = cellValue(cell);
        json.append(std::move(member));
    }
    return writeStyled(json);
}

} // namespace velmor::recovery
