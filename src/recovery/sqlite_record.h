#pragma once
// SQLite's record format, the pieces every part of the carver reads: big-endian
// integers, varints, serial types and their storage classes, over a bounded read
// position (sqlite_record.cpp reads whole records and cells with them).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "recovery/sqlite_carver.h"

namespace velmor::recovery::detail {

struct Varint {
    uint64_t value;
    uint32_t length;
};

// A read position over the bytes [0, size) of a page. Unlike ByteCursor it keeps no error
// text: the carver tries millions of positions, and failing is the common case.
struct Cursor {
    const uint8_t* base;
    size_t size;
    size_t pos = 0;
    Cursor(const uint8_t* bytes, size_t length) : base(bytes), size(length) {}
    size_t position() const { return pos; }
    bool seek(size_t to)
    {
        if (to > size)
            return false;
        pos = to;
        return true;
    }
};

// A varint of two bytes or more at the cursor (readVarint's slow road).
std::optional<Varint> readLongVarint(Cursor& c);

// Reads a varint at the cursor; nullopt (the cursor unmoved) when the bytes run out first.
// Most varints the carver reads take one byte: that test stays small enough to be inlined
// into every loop that tries a position.
inline std::optional<Varint> readVarint(Cursor& c)
{
    if (c.pos < c.size && c.base[c.pos] < 0x80)
        return Varint{c.base[c.pos++], 1};
    // Two bytes: a record's lengths of 128 to 16383 bytes, a text's serial type of 57 to 8185 bytes.
    if (c.pos + 1 < c.size && c.base[c.pos + 1] < 0x80) {
        const uint64_t v = (uint64_t(c.base[c.pos] & 0x7f) << 7) | c.base[c.pos + 1];
        c.pos += 2;
        return Varint{v, 2};
    }
    return readLongVarint(c);
}

// Length of a value of a serial type; nullopt for the reserved types 10 and 11.
inline std::optional<uint64_t> serialLength(uint64_t t)
{
    static constexpr uint8_t fixed[10] = {0, 1, 2, 3, 4, 6, 8, 8, 0, 0};
    if (t < 10)
        return fixed[t];
    if (t < 12)
        return std::nullopt;
    return (t - 12) / 2;
}

// Storage classes, one bit each, for the column pattern of a page.
enum : uint8_t { ClassNull = 1, ClassInt = 2, ClassFloat = 4, ClassText = 8, ClassBlob = 16 };

constexpr uint8_t storageClass(int64_t t)
{
    if (t == 0)
        return ClassNull;
    if (t == 7)
        return ClassFloat;
    if (t < 12)
        return ClassInt;
    return (t & 1) ? ClassText : ClassBlob;
}

inline uint16_t get16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
inline uint32_t get32(const uint8_t* p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]; }

// The text encoding at header offset 56; SQLite takes any other value (0 in a file whose
// schema is still empty) as UTF-8.
inline TextEncoding textEncoding(uint32_t field)
{
    return field == 2 ? TextEncoding::Utf16le : field == 3 ? TextEncoding::Utf16be : TextEncoding::Utf8;
}

// Whether the text value bytes[0, length) is ascii (plain ASCII) in the database's encoding.
bool textEquals(const uint8_t* bytes, uint64_t length, std::string_view ascii, TextEncoding encoding);

} // namespace velmor::recovery::detail
