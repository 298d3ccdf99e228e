// Record headers and the forms a table leaf cell is read in: whole, its first four bytes
// under a free-block header, or its prefix lost.
#include "recovery/sqlite_carver_internal.h"

#include "platform/text.h"

#include <array>
#include <bit>
#include <cstring>

namespace velmor::recovery::detail {

// A varint of two bytes or more at the cursor (readVarint's slow road).
std::optional<Varint> readLongVarint(Cursor& c)
{
    const uint8_t* p = c.base + c.pos;
    const size_t left = c.size - c.pos;
    uint64_t v = 0;
    for (uint32_t i = 0; i < 9; ++i) {
        if (i >= left)
            return std::nullopt;
        const uint8_t b = p[i];
        if (i == 8) {
            c.pos += 9;
            return Varint{(v << 8) | b, 9};
        }
        v = (v << 7) | (b & 0x7f);
        if (b < 0x80) {
            c.pos += i + 1;
            return Varint{v, i + 1};
        }
    }
    return std::nullopt;
}

// Whether the text value bytes[0, length) is ascii (plain ASCII) in the database's encoding.
bool textEquals(const uint8_t* bytes, uint64_t length, std::string_view ascii, TextEncoding encoding)
{
    const uint64_t width = encoding == TextEncoding::Utf8 ? 1 : 2;
    if (length != ascii.size() * width)
        return false;
    for (size_t i = 0; i < ascii.size(); ++i) {
        const uint8_t* at = bytes + i * width;
        const uint32_t unit = encoding == TextEncoding::Utf8    ? at[0]
                              : encoding == TextEncoding::Utf16le ? uint32_t(at[0] | (at[1] << 8))
                                                                  : uint32_t((at[0] << 8) | at[1]);
        if (unit != uint8_t(ascii[i]))
            return false;
    }
    return true;
}

uint32_t varintLength(uint64_t v)
{
    uint32_t n = 1;
    while (n < 9 && (v >> (7 * n)) != 0)
        ++n;
    return n;
}

void encodeVarint(uint64_t v, std::array<uint8_t, 9>& out, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t shift = 7 * (n - 1 - i);
        out[i] = uint8_t(((v >> shift) & 0x7f) | (i + 1 < n ? 0x80 : 0));
    }
}

// Local payload bytes of a table leaf cell of payload length P.
uint32_t localPayload(const RecordContext& g, uint64_t payload)
{
    if (payload <= g.maxLocal)
        return uint32_t(payload);
    const uint64_t k = g.minLocal + (payload - g.minLocal) % (g.usable - 4);
    return uint32_t(k <= g.maxLocal ? k : g.minLocal);
}

namespace {

// What a serial type of one byte tells: its value's length (0xff for the reserved types 10
// and 11) and the column classes that take it, bit s set when a column whose live values had
// the classes s (PagePattern::fitsColumn) takes it.
struct TypeByte {
    uint8_t length;
    uint32_t fits;
};

constexpr uint32_t fitsMask(uint8_t cls)
{
    uint32_t mask = 0;
    for (uint32_t seen = 0; seen < 32; ++seen)
        if (PagePattern::fitsColumn(cls, uint8_t(seen)))
            mask |= 1u << seen;
    return mask;
}

constexpr std::array<TypeByte, 128> kTypeBytes = [] {
    std::array<TypeByte, 128> types{};
    constexpr uint8_t fixed[12] = {0, 1, 2, 3, 4, 6, 8, 8, 0, 0, 0xff, 0xff};
    for (uint32_t t = 0; t < 128; ++t)
        types[t] = {t < 12 ? fixed[t] : uint8_t((t - 12) / 2), fitsMask(storageClass(t))};
    return types;
}();

static_assert((ClassNull | ClassInt | ClassFloat | ClassText | ClassBlob) < 32, "a column's classes index a 32-bit mask");

// readSerialTypes' loop, its end told by a header end (ByHeaderEnd) or by a count of types,
// with or without the column classes to hold the types to.
template <bool ByHeaderEnd, bool WithClasses>
bool readTypes(RecordContext& g, Cursor& c, size_t headerEnd, uint32_t count, uint64_t& valueBytes,
               std::vector<int64_t>& out, uint32_t maxColumns, const uint8_t* columnClasses, uint64_t maxValueBytes)
{
    out.clear();
    uint64_t sum = 0;
    const uint8_t* p = c.base + c.pos;
    const uint8_t* const end = c.base + (ByHeaderEnd ? std::min(headerEnd, c.size) : c.size);
    const uint8_t* const stop = c.base + c.size;
    int64_t* types = g.typeBuffer.data();
    uint32_t n = 0;
    while (ByHeaderEnd ? p < end : n < count) {
        // A type read here is one too many (every failure leaves the same: out empty, c unmoved).
        if (n == maxColumns)
            return false;
        uint64_t t, len;
        bool fits;
        if (p < stop && *p < 0x80) {
            const TypeByte& type = kTypeBytes[*p];
            t = *p++;
            len = type.length;
            if (len == 0xff)
                return false;
            fits = !WithClasses || ((type.fits >> columnClasses[n]) & 1);
        } else {
            Cursor at(c.base, c.size);
            at.pos = size_t(p - c.base);
            const auto v = readVarint(at);
            if (!v || v->length == 9)
                return false;
            t = v->value;
            p = c.base + at.pos;
            if (t < 12) {
                len = kTypeBytes[t].length;
                if (len == 0xff)
                    return false;
            } else {
                len = (t - 12) / 2;
            }
            fits = !WithClasses || PagePattern::fitsColumn(storageClass(int64_t(t)), columnClasses[n]);
        }
        sum += len;
        if (sum > maxValueBytes)
            return false;
        // A type the page's table never holds in this column ends the header early; the
        // caller checks the whole row against the table again.
        if (!fits)
            return false;
        types[n++] = int64_t(t);
    }
    c.pos = size_t(p - c.base);
    out.assign(types, types + n);
    valueBytes = sum;
    return (!ByHeaderEnd || c.pos == headerEnd) && n >= kMinColumns;
}

} // namespace

// Reads serial types from c until it reaches headerEnd (or, when headerEnd is 0, until
// count types were read), at most maxColumns of them, into out, and the sum of the value
// lengths.
bool readSerialTypes(RecordContext& g, Cursor& c, size_t headerEnd, uint32_t count, uint64_t& valueBytes,
                     std::vector<int64_t>& out, uint32_t maxColumns, const uint8_t* columnClasses,
                     uint64_t maxValueBytes)
{
    maxValueBytes = std::min(maxValueBytes, g.fileSize);
    if (headerEnd)
        return columnClasses
                   ? readTypes<true, true>(g, c, headerEnd, count, valueBytes, out, maxColumns, columnClasses, maxValueBytes)
                   : readTypes<true, false>(g, c, headerEnd, count, valueBytes, out, maxColumns, columnClasses, maxValueBytes);
    return columnClasses
               ? readTypes<false, true>(g, c, headerEnd, count, valueBytes, out, maxColumns, columnClasses, maxValueBytes)
               : readTypes<false, false>(g, c, headerEnd, count, valueBytes, out, maxColumns, columnClasses, maxValueBytes);
}

// The payload bytes of a candidate that stand in its page: its local part, or those before
// the newer cells that took its tail.
uint64_t standingPayload(const Candidate& cand)
{
    return cand.tailTakenAt ? cand.tailTakenAt - cand.headerAt : cand.local;
}

// Whether the value bytes of a candidate that lie in its page are all zero. Freed space
// that SQLite zeroed (secure_delete) keeps only the free-block headers, and around them its
// zeros read as record headers of NULLs and values of zero bytes: such a row tells nothing.
bool valuesAllZero(const uint8_t* page, const Candidate& cand)
{
    const uint8_t* values = page + cand.headerAt + cand.headerSize;
    const uint8_t* end = page + cand.headerAt + std::min<uint64_t>(standingPayload(cand), cand.payload);
    return std::all_of(values, end, [](uint8_t b) { return b == 0; });
}

// Whether a candidate whose page part runs past limit may be a freed cell whose tail newer
// cells took: SQLite takes a new cell's room from the end of a free block, and moves the
// start of the content area down over the gap, so the page part of a freed cell is often
// covered from some byte on. Its record header and its first values up to limit still stand.
// (While a newer cell is looked for at a cut, a cell without overflow pages must fit.)
bool tailTakenByNewerCells(const RecordContext& g, const Candidate& cand, uint32_t limit)
{
    if (g.atNewerCell && cand.local == cand.payload)
        return false;
    return uint64_t(cand.headerAt) + cand.headerSize + kMinStandingValues <= limit;
}

// Whether the value a cut row without overflow pages loses its tail in is of a storage class
// the live rows of the page's table hold in its column (a column they leave NULL, such as the
// row id's alias, takes any class in a whole row, but a cut row whose only bytes are such a
// value tells nothing of the table's rows).
bool cutValueFitsItsColumn(const Candidate& cand, const std::vector<int64_t>& types, const PagePattern& pattern)
{
    if (!pattern.known())
        return true;
    uint64_t off = cand.headerSize;
    const uint64_t standing = standingPayload(cand);
    for (size_t k = 0; k < types.size() && k < pattern.classes.size(); ++k) {
        off += *serialLength(uint64_t(types[k]));
        if (off > standing)
            return (pattern.classes[k] & storageClass(types[k])) != 0;
    }
    return true;
}

// Whether the value of a cut candidate without overflow pages that reaches its cut is a text
// (whose bytes tell where they end); else its cut is moved back to that value's start.
bool keepsCutValueBytes(Candidate& cand, const std::vector<int64_t>& types)
{
    uint64_t off = cand.headerSize;
    for (const int64_t t : types) {
        const uint64_t len = *serialLength(uint64_t(t));
        if (off + len > standingPayload(cand)) {
            if (t >= 13 && (t & 1))
                return true;
            cand.tailTakenAt = uint32_t(cand.headerAt + off);
            return false;
        }
        off += len;
    }
    return true;
}

// Whether a newer cell stands at q, where a cut candidate's bytes end: a whole cell of the
// page's table (a live one at the content area's start, or one written and freed since), or
// a freed cell under its block header. A row without overflow pages is given cut only where
// one does: its end is the page part's end, and a limit that falls inside its bytes (a stale
// header's block size, the next place a pass tried) is no cut unless a newer cell stands there.
bool newerCellAt(RecordContext& g, const uint8_t* page, uint32_t q, const PagePattern& pattern)
{
    if (q + 4 > g.usable || g.atNewerCell)
        return false;
    if (q == g.newerCellFoundAt)
        return true;
    g.atNewerCell = true;
    bool found = wholeCell(g, page, q, g.usable, pattern, g.newerCell);
    if (!found) {
        Lender<Candidate>::Loan forms(g.newerForms);
        forms->clear();
        damagedCells(g, page, q, g.usable, pattern, *forms, false);
        found = !forms->empty();
    }
    g.atNewerCell = false;
    return found;
}


// Control characters no message text holds: C0 but tab, line feed and carriage return (a
// newer cell's varints and a block header's bytes often read as them).
inline bool controlCharacter(uint32_t u) { return u < 0x20 && u != '\t' && u != '\n' && u != '\r'; }

// How many of the n bytes at p read as text of the encoding, from the first on: up to the
// first NUL or other control character (controlCharacter) or byte sequence no text holds (a
// character cut in two at the end still counts).
uint64_t textPrefixLength(const uint8_t* p, uint64_t n, TextEncoding encoding)
{
    uint64_t i = 0;
    if (encoding == TextEncoding::Utf8) {
        while (i < n && p[i] != 0 && !controlCharacter(p[i])) {
            const uint8_t b = p[i];
            const uint64_t size = b < 0x80 ? 1 : b < 0xC2 ? 0 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : b < 0xF5 ? 4 : 0;
            if (size == 0)
                break;
            uint64_t k = 1;
            while (k < size && i + k < n && (p[i + k] & 0xC0) == 0x80)
                ++k;
            if (k < size && i + k < n)
                break;
            i += k;
        }
        return i;
    }
    const auto unit = [&](uint64_t at) {
        return encoding == TextEncoding::Utf16le ? uint32_t(p[at] | (p[at + 1] << 8)) : uint32_t((p[at] << 8) | p[at + 1]);
    };
    while (i + 2 <= n) {
        const uint32_t u = unit(i);
        if (u == 0 || controlCharacter(u) || (u >= 0xDC00 && u < 0xE000))
            break;
        if (u >= 0xD800 && u < 0xDC00 && i + 4 <= n) {
            const uint32_t low = unit(i + 2);
            if (low < 0xDC00 || low >= 0xE000)
                break;
            i += 2;
        }
        i += 2;
    }
    return i;
}

// In UTF-16, a cut text that reaches a newer cell (or freed cell) at n, whose last three bytes
// before n read as the first three of a block header (no next block, a size's high byte that
// lets the block run on past n within the page): SQLite took the cell at n from the end of
// that free block, and its last three bytes were too few to stay a block (a fragment). Their
// zeros read as the end of an ASCII character and the start of one more (U+0100 to U+0F00):
// the text is cut where the block started. Answers false when too little is left.
bool cutBeforeBlockHeaderFragment(RecordContext& g, const uint8_t* page, Candidate& cand,
                                  const std::vector<int64_t>& types, const PagePattern& pattern)
{
    if (g.encoding == TextEncoding::Utf8 || !cand.tailTakenAt)
        return true;
    uint64_t off = cand.headerSize;
    for (const int64_t t : types) {
        const uint64_t len = *serialLength(uint64_t(t));
        if (off + len > standingPayload(cand))
            break;
        off += len;
    }
    const uint64_t valueAt = cand.headerAt + off;
    for (const uint32_t n : {cand.tailTakenAt, cand.tailTakenAt + 1}) {
        if (n < valueAt + 3 || n >= g.usable)
            continue;
        const uint32_t b = n - 3;
        const uint32_t sizeHigh = uint32_t(page[b + 2]) << 8;
        if (page[b] != 0 || page[b + 1] != 0 || b + sizeHigh > g.usable || b + sizeHigh + 255 <= n
            || !newerCellAt(g, page, n, pattern))
            continue;
        cand.tailTakenAt = cand.end = b;
        return uint64_t(cand.headerAt) + cand.headerSize + kMinStandingValues <= b;
    }
    return true;
}

// The end of the cell whose varints stand at q (its page part and overflow page number), 0 for
// none (a zero first byte, varints past the page).
uint32_t cellEndAt(const RecordContext& g, const uint8_t* page, uint32_t q)
{
    if (uint64_t(q) + 2 > g.usable || page[q] == 0)
        return 0;
    Cursor c(page, g.usable);
    c.pos = q;
    const auto payload = readVarint(c);
    const auto rowid = payload ? readVarint(c) : std::nullopt;
    if (!rowid || payload->value > g.fileSize)
        return 0;
    const uint64_t local = localPayload(g, payload->value);
    const uint64_t end = c.pos + local + (local < payload->value ? 4 : 0);
    return end <= g.usable ? uint32_t(end) : 0;
}

// Whether the bytes from q on, inside a cut text whose record's bytes end by limit (where a
// newer cell starts, or the block the record's cell was freed into ends) and whose page part
// ends by pagePartEnd (before its overflow page number), are a newer cell's
// that reads as no text's end: SQLite writes a cell from the end of a free block or from the
// top of the gap, so a newer cell's remains lie next to the one at limit.
//  - the header of a block that ends at limit (the cell at limit was taken from that block's
//    end, which left its start free under a header naming its new size), or where the cell at
//    limit ends (limitCellEnd: a freed cell merged into the gap, and the cell at limit taken
//    from the gap's top since);
//  - a cell with overflow pages that ends at limit, whose record header the carver's whole
//    cells do not read: it runs on past the cell's page part (a table of many columns at small
//    pages): its first serial types are of the page's table, its overflow page one of the file.
// In UTF-16 their bytes read as text, each unit a character of some script.
bool newerBytesInTextAt(const RecordContext& g, const uint8_t* page, uint32_t q, uint32_t limit,
                        uint32_t limitCellEnd, uint32_t pagePartEnd, const PagePattern& pattern)
{
    // Four bytes that run into the record's own overflow page number are no newer cell's start.
    if (uint64_t(q) + 4 > std::min(limit, pagePartEnd) || limit > g.usable)
        return false;
    // A record header of the page's table from c on, as far as it stands before end: its serial
    // types each of its column's classes, the first one of the live rows' where those are fixed-size.
    const auto tableHeaderAt = [&](Cursor c, uint32_t end) {
        c.size = std::min<size_t>(c.size, end);
        const auto header = readVarint(c);
        if (!header || header->value <= header->length
            || header->value > uint64_t(header->length) + 9 * pattern.columns)
            return false;
        const uint64_t headerEnd = c.pos - header->length + header->value;
        const bool fixedFirst = firstColumnFixed(pattern);
        uint32_t column = 0;
        while (c.pos < headerEnd && column < pattern.columns) {
            const auto t = readVarint(c);
            if (!t)
                break;  // the header runs on past end
            if (t->value == 10 || t->value == 11
                || !PagePattern::fitsColumn(storageClass(int64_t(t->value)), pattern.classes[column])
                || (column == 0 && fixedFirst
                    && std::find(pattern.firstTypes.begin(), pattern.firstTypes.end(), int64_t(t->value))
                           == pattern.firstTypes.end()))
                return false;
            ++column;
        }
        return column >= kMinColumns;
    };
    // A block header: no next block, a next block that stands on the page's list of free blocks,
    // or a freed cell's record header after it (at large pages text bytes read as a next block's
    // place and a size).
    const uint32_t next = get16(page + q), size = get16(page + q + 2);
    const uint32_t blockEnd = q + size;
    const auto onFreeList = [&](uint32_t block) {
        uint32_t at = get16(page + 1);
        for (int k = 0; at && k < 512 && uint64_t(at) + 4 <= g.usable; ++k) {
            if (at == block)
                return true;
            const uint32_t following = get16(page + at);
            if (following <= at)
                break;
            at = following;
        }
        return false;
    };
    Cursor afterHeader(page, limit);
    afterHeader.pos = q + 4;
    if (size >= 4 && (blockEnd == limit || (limitCellEnd && blockEnd == limitCellEnd))
        && (next == 0
            || (next >= blockEnd && next + 4u <= g.usable && (onFreeList(next) || tableHeaderAt(afterHeader, limit)))))
        return true;
    if (!(page[q] & 0x80) || cellEndAt(g, page, q) != limit)
        return false;
    Cursor c(page, limit - 4);
    c.pos = q;
    const auto payload = readVarint(c);
    if (!payload || payload->value <= g.maxLocal || !readVarint(c))
        return false;
    const uint32_t overflowPage = get32(page + limit - 4);
    return overflowPage >= 2 && overflowPage <= g.filePages && tableHeaderAt(c, limit - 4);
}

// The end of the block whose header stands at q (no next block, or one past it within the
// page), 0 for none. A freed cell at a cut whose varints a block header took ends there; a
// header in the cut text naming the same end is that of a block freed beside it and merged
// with it (the merged block's header stands first, the other's is left standing after it).
uint32_t blockEndNamedAt(const RecordContext& g, const uint8_t* page, uint32_t q)
{
    if (uint64_t(q) + 4 > g.usable)
        return 0;
    const uint32_t next = get16(page + q), size = get16(page + q + 2), end = q + size;
    return size >= 4 && end <= g.usable && (next == 0 || (next >= end && next + 4u <= g.usable)) ? end : 0;
}

// Where the cell a freed-cell form under a block header at q (ending at formEnd) was read from
// starts: a whole cell of the page's table one to three bytes later whose own payload length and
// row id are the bytes that form read as the block header's last ones, its record the form's (it
// ends where the form does). SQLite writes a cell at any byte, so the text before it may end on
// any byte, while a form read early finds the cell a byte or more before its place and takes
// the text's last bytes for its block header's first. q itself when no such cell stands.
uint32_t wholeCellReadEarly(RecordContext& g, const uint8_t* page, uint32_t q, uint32_t formEnd, uint32_t limit,
                            const PagePattern& pattern, Candidate& newer)
{
    for (uint32_t k = 1; k <= 3; ++k) {
        if (page[q + k] != 0 && wholeCell(g, page, q + k, limit, pattern, newer) && newer.end == formEnd)
            return q + k;
    }
    return q;
}

// A candidate whose tail newer cells took, cut where their bytes begin: a text value that
// reaches its cut ends at the first bytes that are no text (a newer cell starts with a
// free-block header's zeros or with varints of its lengths), or where a whole cell of the
// page's table starts inside it (in UTF-16 a cell's varints read as text too). Answers false
// when too little of its values is left.
bool cutWhereNewerCellsBegin(RecordContext& g, const uint8_t* page, Candidate& cand, const std::vector<int64_t>& types,
                             uint32_t limit, const PagePattern& pattern)
{
    uint64_t off = cand.headerSize;
    const uint64_t standing = standingPayload(cand);
    for (int64_t t : types) {
        const uint64_t len = *serialLength(uint64_t(t));
        if (off + len > standing) {
            if (t >= 13 && (t & 1)) {
                const uint32_t text = uint32_t(cand.headerAt + off);
                cand.tailTakenAt = uint32_t(text + textPrefixLength(page + text, standing - off, g.encoding));
                // A cell read inside the text looks no further for cells inside its own; a
                // page's cut texts are looked through up to a few times its size.
                if (pattern.known() && !g.inCutText) {
                    g.inCutText = true;
                    const uint32_t textEnd = cand.tailTakenAt;
                    Candidate newer;
                    // A freed cell at limit under its block header ends where that block does.
                    const uint32_t cellEnd = cellEndAt(g, page, limit);
                    const uint32_t limitCellEnd = cellEnd ? cellEnd : blockEndNamedAt(g, page, limit);
                    for (uint32_t q = text + 1; q < cand.tailTakenAt && g.cutTextWorkLeft; ++q, --g.cutTextWorkLeft) {
                        if (newerBytesInTextAt(g, page, q, limit, limitCellEnd, uint32_t(cand.headerAt + cand.local),
                                               pattern)) {
                            cand.tailTakenAt = q;
                            g.cutAtNewerBytes = q;
                            break;
                        }
                        if (page[q] != 0 && wholeCell(g, page, q, limit, pattern, newer)) {
                            cand.tailTakenAt = q;
                            break;
                        }
                        if (const uint32_t freedEnd = freedCellUnderHeaderAt(g, page, q, limit, pattern, limit);
                            freedEnd >= textEnd) {
                            q = wholeCellReadEarly(g, page, q, freedEnd, limit, pattern, newer);
                            cand.tailTakenAt = q;
                            break;
                        }
                    }
                    g.inCutText = false;
                }
            }
            break;
        }
        off += len;
    }
    cand.end = cand.tailTakenAt;
    return uint64_t(cand.headerAt) + cand.headerSize + kMinStandingValues <= cand.tailTakenAt;
}

// The checks shared by every form once the record's header (its serial types: types) and
// payload length are known: the cell fits below limit, its shape fits the page's table,
// text is text. The candidate takes the types when it passes.
bool finishCandidate(RecordContext& g, const uint8_t* page, Candidate& cand, const std::vector<int64_t>& types,
                     uint32_t limit, const PagePattern& pattern)
{
    // What follows from the cell's place and sizes is set here whole: a candidate read
    // again at the next byte keeps nothing of the cell read before.
    cand.tailTakenAt = 0;
    cand.overflowPage = 0;
    if (cand.payload < kMinPayload || cand.payload > g.fileSize)
        return false;
    cand.local = localPayload(g, cand.payload);
    if (cand.headerSize > cand.local)
        return false;
    const uint64_t end = uint64_t(cand.headerAt) + cand.local + (cand.local < cand.payload ? 4 : 0);
    if (end > limit) {
        if (!tailTakenByNewerCells(g, cand, limit))
            return false;
        // A record with overflow pages keeps its own payload bytes in the page up to its page
        // part's end: a cut that falls on its overflow page number leaves none of its bytes
        // a value's.
        cand.end = cand.tailTakenAt = uint32_t(std::min<uint64_t>(limit, uint64_t(cand.headerAt) + cand.local));
        g.cutAtNewerBytes = 0;
        if (!cutWhereNewerCellsBegin(g, page, cand, types, limit, pattern))
            return false;
        const uint32_t cutAtNewerBytes = g.cutAtNewerBytes;
        if (cand.local == cand.payload) {
            if (!cutValueFitsItsColumn(cand, types, pattern)
                || !((cutAtNewerBytes && cand.tailTakenAt == cutAtNewerBytes)
                     || newerCellAt(g, page, cand.tailTakenAt, pattern)
                     // a UTF-16 text ends on a whole unit, a newer cell may start a byte later
                     || (g.encoding != TextEncoding::Utf8 && newerCellAt(g, page, cand.tailTakenAt + 1, pattern))
                     // the block header newerCellOverValues cuts at, of a newer freed cell whose
                     // own bytes later cells took
                     || (g.cutAtBlockHeader
                         && (cand.tailTakenAt == g.cutAtBlockHeader
                             || (g.encoding != TextEncoding::Utf8 && cand.tailTakenAt + 1 == g.cutAtBlockHeader)))))
                return false;
            // A value other than text gives no sign of where the newer bytes begin in it (a
            // freed cell's block header may lie inside it, before the cell found at the cut):
            // none of its bytes is kept.
            if (!keepsCutValueBytes(cand, types)
                && uint64_t(cand.headerAt) + cand.headerSize + kMinStandingValues > cand.tailTakenAt)
                return false;
            if (!cutAtNewerBytes && !cutBeforeBlockHeaderFragment(g, page, cand, types, pattern))
                return false;
        }
    } else {
        cand.end = uint32_t(end);
    }
    if (cand.local < cand.payload && !cand.tailTakenAt)
        cand.overflowPage = get32(page + cand.headerAt + cand.local);
    if (!pattern.fits(types.data(), uint32_t(types.size())))
        return false;
    // A row whose values take no bytes (NULLs, empty texts, 0 and 1) tells nothing, and
    // zeroed space is full of such headers.
    if (cand.payload == cand.headerSize || valuesAllZero(page, cand))
        return false;
    // A freed cell read over an older record's values (newerCellOverValues): its bytes from that
    // record's end on may be a still newer cell's, and only those before it must read as its own.
    const uint32_t ownTo = g.newerCellOwnTo && cand.start == g.newerCellStart ? g.newerCellOwnTo : 0;
    // Text values that lie in the page must be text of the database's encoding.
    uint64_t off = cand.headerSize;
    for (int64_t t : types) {
        const uint64_t len = *serialLength(uint64_t(t));
        if (t >= 13 && (t & 1) && len) {
            if (g.encoding != TextEncoding::Utf8 && (len & 1))
                return false;
            if (g.encoding == TextEncoding::Utf8 && off < standingPayload(cand)) {
                const uint64_t inPage = std::min<uint64_t>(len, standingPayload(cand) - off);
                const uint64_t at = cand.headerAt + off;
                if (ownTo && at + inPage > ownTo) {
                    const uint64_t own = at < ownTo ? ownTo - at : 0;
                    if (textPrefixLength(page + at, own, g.encoding) != own)
                        return false;
                } else if (inPage == len && !text::isValidUtf8(page + at, inPage)) {
                    return false;
                }
            }
            // A text that runs on into the overflow chain reads as text as far as its page
            // part goes (a character cut in two at its end aside): a NUL or a control character
            // there is a newer cell's block header or lengths written over it, and the page
            // part, its overflow page number included, is no longer the row's. Where a newer
            // cell stands there, or the header of a block that ends where the cell ends (SQLite
            // takes a new cell from the end of a free block), the row's own bytes end there: its
            // tail was taken.
            if (cand.local < cand.payload && !cand.tailTakenAt && off < cand.local && off + len > cand.local) {
                const uint64_t inPage = cand.local - off;
                const uint64_t text = textPrefixLength(page + cand.headerAt + off, inPage, g.encoding);
                if (text + 3 < inPage) {
                    const uint32_t at = uint32_t(cand.headerAt + off + text);
                    const auto blockToCellEnd = [&] {
                        const uint32_t next = get16(page + at), size = get16(page + at + 2);
                        return size >= 4 + kMinPayload && at + size == end
                               && (next == 0 || (next >= at + size && next + 4u <= g.usable));
                    };
                    if (!(ownTo && at >= ownTo)
                        && (!pattern.known() || uint64_t(cand.headerAt) + cand.headerSize + kMinStandingValues > at
                            || !(blockToCellEnd() || newerCellAt(g, page, at, pattern))))
                        return false;
                    cand.tailTakenAt = cand.end = at;
                    cand.overflowPage = 0;
                }
            }
        }
        off += len;
    }
    // The overflow page number of a page part that stands whole (a newer cell over its text took it).
    if (cand.local < cand.payload && !cand.tailTakenAt && (cand.overflowPage < 2 || cand.overflowPage > g.filePages)
        && !(ownTo && cand.headerAt + cand.local >= ownTo))
        return false;
    cand.types = types;
    return true;
}

namespace {

// A form of the cell at p under a block header, its record header at headerAt (strength: as
// Candidate's).
Candidate damagedForm(uint32_t p, uint32_t headerAt, uint64_t headerSize, uint64_t payload, int strength)
{
    Candidate cand;
    cand.start = p;
    cand.headerAt = headerAt;
    cand.headerSize = headerSize;
    cand.payload = payload;
    cand.strength = strength;
    return cand;
}

// damagedCells' form h >= 4: the record header whole at p + h.
void headerWholeForms(RecordContext& g, const uint8_t* page, uint32_t p, uint32_t limit, const PagePattern& pattern,
                      std::vector<Candidate>& out)
{
    Lender<int64_t>::Loan types(g.typeLists);
    // The varint bytes still visible at p+4 .. p+h-1 are the row id's (and the payload
    // length's from its fifth byte on): each has its high bit set but the last of each varint.
    // A payload length of at most 4 bytes (P < 2^28, every file smaller than that) leaves
    // one such byte, at p+h-1, so only h == 4 and the h after the first of them can agree.
    const bool shortPayloadLength = g.fileSize < (uint64_t(1) << 28);
    uint32_t firstLast = 4;
    while (firstLast < 12 && p + firstLast < limit && (page[p + firstLast] & 0x80))
        ++firstLast;
    for (uint32_t h = 4; h <= 12; ++h) {
        if (shortPayloadLength && h > 4 && h != firstLast + 1)
            continue;
        Cursor c(page, limit);
        if (!c.seek(p + h))
            break;
        auto header = readVarint(c);
        const uint32_t maxColumns = pattern.known() ? pattern.columns : kMaxColumns;
        if (!header || header->value <= header->length || header->value > g.usable
            || header->value > uint64_t(header->length) + 9 * maxColumns)
            continue;
        uint64_t valueBytes = 0;
        if (!readSerialTypes(g, c, p + h + header->value, 0, valueBytes, *types, maxColumns,
                             pattern.known() ? pattern.classes.data() : nullptr))
            continue;
        const uint64_t payload = header->value + valueBytes;
        const uint32_t l1 = varintLength(payload);
        if (l1 >= h || h - l1 > 9)
            continue;
        std::array<uint8_t, 9> enc{};
        encodeVarint(payload, enc, l1);
        bool agrees = true;
        for (uint32_t i = 4; i < l1 && agrees; ++i)
            agrees = page[p + i] == enc[i];
        for (uint32_t i = std::max<uint32_t>(4, l1); i < h && agrees; ++i)
            agrees = (i + 1 < h) == bool(page[p + i] & 0x80);
        if (!agrees)
            continue;
        Candidate cand = damagedForm(p, p + h, header->value, payload, 3);
        if (finishCandidate(g, page, cand, *types, limit, pattern))
            out.push_back(std::move(cand));
    }
}

// The serial types of the page's table's columns from column first on, read from p + 4 on
// (where they stand when the header size byte, or it and the first type, were lost under a
// block header), into types; answers where they end, 0 when they do not read.
size_t typesFromByte4(RecordContext& g, const uint8_t* page, uint32_t p, uint32_t limit, const PagePattern& pattern,
                      uint32_t first, std::vector<int64_t>& types, uint64_t& valueBytes)
{
    Cursor c(page, limit);
    const uint32_t count = pattern.columns - first;
    if (!c.seek(p + 4) || !readSerialTypes(g, c, 0, count, valueBytes, types, count, pattern.classes.data() + first))
        return 0;
    return c.position();
}

// Whether a cell read under the block header at p, its page part whole, ends that block.
bool fillsBlockAt(const uint8_t* page, uint32_t p, const Candidate& cand)
{
    return !cand.tailTakenAt && endsBlock(cand.end, uint64_t(p) + get16(page + p + 2));
}

// Whether a form under the block header at p reads a text whose serial type is a varint's
// last byte: the form's types (formTypes, the one of column atP4 read at p + 4, ending at
// headerEnd) are the tail of a record header whose types stand from p + 1, p + 2 or p + 3
// (bytes the form takes for lost ones, or for a block header where the record header's own size
// byte and first types stand at p: a stale block header before a cell took its prefix, not
// its record header), its types of as many columns of the page's table ending at headerEnd,
// where the type of that column is a longer text whose varint runs over p + 4 (the form
// starts in its middle) and whose value starts where the form's does and reads as text as
// far as it lies before limit, or up to a newer cell written over it. That text is the value
// standing there: the form would read a shorter text and then integers from its bytes. (A
// block size's low byte with its high bit set, over a lost type, runs into p + 4 too: there
// the longer text runs over the form's other values.)
// A form whose cell ends the block whose header stands at p is that block's cell: a freed
// cell fills the block SQLite made of it. The longer text then wins only on its own record
// standing whole in the page (every value of it before limit, its text reading as text to
// its end): in UTF-16 nearly any bytes read as text, so that alone tells nothing, and a block
// size of 128 to 255 bytes (the low byte's high bit set) before a text's two-byte type reads
// as a text of thousands of bytes.
bool readsTextFromVarintTail(RecordContext& g, const uint8_t* page, uint32_t p, uint32_t limit,
                             const PagePattern& pattern, const std::vector<int64_t>& formTypes, size_t atP4,
                             size_t headerEnd, bool formFillsBlock)
{
    const int64_t formText = formTypes[atP4];
    if (formText < 13 || !(formText & 1) || page[p + 3] < 0x80)
        return false;
    Lender<int64_t>::Loan types(g.typeLists);
    for (const uint32_t from : {p + 1, p + 2, p + 3}) {
        Cursor c(page, limit);
        uint64_t valueBytes = 0;
        if (!c.seek(from)
            || !readSerialTypes(g, c, headerEnd, 0, valueBytes, *types, pattern.columns, pattern.classes.data())
            || types->size() != formTypes.size())
            continue;
        // The column whose varint runs over p + 4.
        Cursor at(page, headerEnd);
        at.pos = from;
        size_t column = 0;
        while (at.pos < headerEnd) {
            const size_t start = at.pos;
            if (!readVarint(at))
                break;
            if (start < p + 4 && at.pos > p + 4)
                break;
            ++column;
        }
        if (column != atP4)
            continue;
        const int64_t text = (*types)[column];
        uint64_t off = headerEnd, formOff = headerEnd;
        for (size_t k = 0; k < column; ++k) {
            off += *serialLength(uint64_t((*types)[k]));
            formOff += *serialLength(uint64_t(formTypes[k]));
        }
        if (text < 13 || !(text & 1) || off != formOff || *serialLength(uint64_t(text)) <= *serialLength(uint64_t(formText)))
            continue;
        if (formFillsBlock) {
            uint64_t recordEnd = headerEnd;
            for (const int64_t t : *types)
                recordEnd += *serialLength(uint64_t(t));
            const uint64_t len = *serialLength(uint64_t(text));
            if (recordEnd > limit || textPrefixLength(page + off, len, g.encoding) != len)
                continue;
            return true;
        }
        // The text reads as text as far as it stands, or up to a newer cell written over its
        // tail (newerCellAt), past the form's text and its next value with bytes (the
        // form would read that value from the text).
        uint64_t standing = off < limit ? std::min<uint64_t>(*serialLength(uint64_t(text)), limit - off) : 0;
        if (g.encoding != TextEncoding::Utf8)
            standing &= ~uint64_t(1);  // whole UTF-16 units
        const uint64_t textEnd = off + textPrefixLength(page + off, standing, g.encoding);
        if (standing && textEnd == off + standing)
            return true;
        uint64_t valueEnd = off + *serialLength(uint64_t(formText));
        for (size_t k = atP4 + 1; k < formTypes.size(); ++k) {
            if (const uint64_t len = *serialLength(uint64_t(formTypes[k]))) {
                valueEnd += len;
                break;
            }
        }
        if (pattern.known() && textEnd >= valueEnd && textEnd < limit && newerCellAt(g, page, uint32_t(textEnd), pattern))
            return true;
    }
    return false;
}

// damagedCells' form h == 3: the header size lost, the serial types from p + 4 on.
void headerSizeLostForm(RecordContext& g, const uint8_t* page, uint32_t p, uint32_t limit, const PagePattern& pattern,
                        std::vector<Candidate>& out)
{
    uint64_t valueBytes = 0;
    Lender<int64_t>::Loan types(g.typeLists);
    const size_t typesEnd = typesFromByte4(g, page, p, limit, pattern, 0, *types, valueBytes);
    if (!typesEnd)
        return;
    const uint64_t headerSize = 1 + (typesEnd - (p + 4));
    Candidate cand = damagedForm(p, p + 3, headerSize, headerSize + valueBytes, 2);
    if (cand.headerSize < 128 && varintLength(cand.payload) <= 2
        && finishCandidate(g, page, cand, *types, limit, pattern)
        && !readsTextFromVarintTail(g, page, p, limit, pattern, *types, 0, typesEnd, fillsBlockAt(page, p, cand)))
        out.push_back(std::move(cand));
}

// damagedCells' form h == 2: the header size and the first serial type lost. Both varints
// before the header took one byte each, so P < 128.
void firstTypeLostForms(RecordContext& g, const uint8_t* page, uint32_t p, uint32_t limit, const PagePattern& pattern,
                        std::vector<Candidate>& out)
{
    uint64_t restBytes = 0;
    Lender<int64_t>::Loan rest(g.typeLists);
    const size_t typesEnd = typesFromByte4(g, page, p, limit, pattern, 1, *rest, restBytes);
    if (!typesEnd)
        return;
    // Serial types read from zeroed bytes are all NULL: nothing was found there.
    if (std::all_of(rest->begin(), rest->end(), [](int64_t t) { return t == 0; }))
        return;
    const uint64_t headerSize = 2 + (typesEnd - (p + 4));
    std::vector<int64_t> firstTypes = pattern.firstTypes;
    // A variable-length first column: only the last cell of a block has a known end.
    const uint8_t firstClasses = pattern.classes[0];
    for (uint32_t tail = 0; tail < 4; ++tail) {
        const int64_t len = int64_t(limit) - tail - int64_t(p) - 2 - int64_t(headerSize) - int64_t(restBytes);
        if (len < 0 || len > 57)
            continue;
        if (firstClasses & ClassText)
            firstTypes.push_back(13 + 2 * len);
        if (firstClasses & ClassBlob)
            firstTypes.push_back(12 + 2 * len);
    }
    Lender<int64_t>::Loan types(g.typeLists);
    for (int64_t first : firstTypes) {
        types->clear();
        types->push_back(first);
        types->insert(types->end(), rest->begin(), rest->end());
        Candidate cand = damagedForm(p, p + 2, headerSize, headerSize + *serialLength(uint64_t(first)) + restBytes, 1);
        if (cand.payload < 128 && finishCandidate(g, page, cand, *types, limit, pattern)
            && !readsTextFromVarintTail(g, page, p, limit, pattern, *types, 1, typesEnd, fillsBlockAt(page, p, cand)))
            out.push_back(std::move(cand));
    }
}

} // namespace

// A freed cell under a block header at q: four bytes that read as a block header (the next
// block after it or none, the block within the page) and after them a record header of the
// page's table, whole or lacking only its size byte, its cell's payload length and row id lost
// under the header.
// Answers the furthest end of its forms whose record header ends by headerBy, 0 for none.
// ownTo (0: none): only the cell's bytes before there must read as its own (newerCellOwnTo).
// Where one's block header and record header stand among another record's values and its cell
// runs on to where that record's bytes end or past them, it was written over them when that
// record was already free: the bytes from q on are the newer cell's.
uint32_t freedCellUnderHeaderAt(RecordContext& g, const uint8_t* page, uint32_t q, uint32_t limit,
                                const PagePattern& pattern, uint32_t headerBy, uint32_t ownTo)
{
    return freedCellEndsUnderHeaderAt(g, page, q, limit, pattern, headerBy, headerBy, ownTo).first;
}

FreedCellEnds freedCellEndsUnderHeaderAt(RecordContext& g, const uint8_t* page, uint32_t q, uint32_t limit,
                                         const PagePattern& pattern, uint32_t headerBy, uint32_t headerByToo,
                                         uint32_t ownTo)
{
    if (!pattern.known() || g.atNewerCell || uint64_t(q) + 8 > g.usable)
        return {};
    const uint16_t next = get16(page + q);
    const uint16_t size = get16(page + q + 2);
    if (size < 8 || uint64_t(q) + size > g.usable || (next != 0 && (next < q + 4 || next + 4u > g.usable)))
        return {};
    Lender<Candidate>::Loan forms(g.newerForms);
    forms->clear();
    const uint32_t outerStart = g.newerCellStart, outerOwnTo = g.newerCellOwnTo;
    g.newerCellStart = ownTo ? q : 0;
    g.newerCellOwnTo = ownTo;
    damagedCells(g, page, q, std::min<uint32_t>(limit, q + size), pattern, *forms, false);
    g.newerCellStart = outerStart;
    g.newerCellOwnTo = outerOwnTo;
    FreedCellEnds ends;
    // Where the live rows' first column holds fixed-size values only (a row id's alias: NULL),
    // the freed cell's first type is one of theirs.
    const bool fixedFirst = !pattern.classes.empty() && !(pattern.classes[0] & (ClassText | ClassBlob));
    for (const Candidate& f : *forms) {
        if (fixedFirst && !f.types.empty()
            && std::find(pattern.firstTypes.begin(), pattern.firstTypes.end(), f.types[0]) == pattern.firstTypes.end())
            continue;
        const uint64_t headerEnd = uint64_t(f.headerAt) + f.headerSize;
        if (headerEnd <= headerBy)
            ends.first = std::max(ends.first, f.end);
        if (headerEnd <= headerByToo)
            ends.second = std::max(ends.second, f.end);
    }
    return ends;
}

// Cells whose first four bytes a free-block header overwrote (the payload length and
// row id varints, and for short cells the header size and the first serial type). The
// record header is looked for at p + h:
//   h >= 4  the header is whole (so it tells the number of columns: as for a whole cell,
//           no more than the live rows of the page have and no fewer than the fewest of
//           them); the payload length it gives must need h bytes of varints together with
//           some row id, and the varint bytes still visible at p+4 .. p+h-1 must agree;
//   h == 3  header size lost (one byte), the serial types start at p+4; the page's
//           table gives their number;
//   h == 2  header size and first serial type lost; the first column's type comes from
//           the live rows of the page (a fixed-size type), or, for the last cell of the
//           block, from the bytes left up to the block's end.
// withFirstTypeLost: whether the h == 2 forms are looked for (the tests of where a freed cell
// stands take only a record header standing whole or lacking only its size byte).
void damagedCells(RecordContext& g, const uint8_t* page, uint32_t p, uint32_t limit, const PagePattern& pattern,
                  std::vector<Candidate>& out, bool withFirstTypeLost)
{
    if (uint64_t(p) + 8 > limit)
        return;
    // What stands in the first four bytes must itself look like a free-block header.
    const uint16_t next = get16(page + p);
    const uint16_t size = get16(page + p + 2);
    if (size < 4 || uint64_t(p) + size > g.usable || (next != 0 && next < p + 4))
        return;
    headerWholeForms(g, page, p, limit, pattern, out);
    // The forms that lost the record header's first bytes take them from the block header
    // alone: a block header whose next block lies past the page is none.
    if (!pattern.known() || (next != 0 && next + 4u > g.usable))
        return;
    headerSizeLostForm(g, page, p, limit, pattern, out);
    if (withFirstTypeLost)
        firstTypeLostForms(g, page, p, limit, pattern, out);
}

// A cell of the gap whose prefix (payload length and row id) was overwritten: at h a
// record header with the columns of a row of the page's table (no more than its live rows
// have, no fewer than the fewest of them: rows written before a column was added keep
// fewer), each of a storage class the table holds there, whose values end by limit.
bool headerOnlyCell(RecordContext& g, const uint8_t* page, uint32_t h, uint32_t limit, const PagePattern& pattern,
                    Candidate& cand)
{
    if (!pattern.known())
        return false;
    Cursor c(page, limit);
    if (!c.seek(h))
        return false;
    const auto header = readVarint(c);
    if (!header || header->value <= header->length || header->value > uint64_t(header->length) + 9 * pattern.columns)
        return false;
    uint64_t valueBytes = 0;
    Lender<int64_t>::Loan types(g.typeLists);
    if (!readSerialTypes(g, c, h + header->value, 0, valueBytes, *types, pattern.columns, pattern.classes.data(),
                         limit - h)
        || types->size() < pattern.fewestColumns)
        return false;
    cand = Candidate{};
    cand.start = h;
    cand.headerAt = h;
    cand.headerSize = header->value;
    cand.payload = header->value + valueBytes;
    cand.strength = 3;
    // Only rows that lie in the page whole: the overflow pointer of a lost cell cannot be told.
    return cand.payload <= g.maxLocal && finishCandidate(g, page, cand, *types, limit, pattern)
           && cand.local == cand.payload;
}

} // namespace velmor::recovery::detail
