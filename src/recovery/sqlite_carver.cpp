#include "recovery/sqlite_carver.h"

#include "platform/text.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string_view>

// The SQLite database file format, as far as the carver reads it (all numbers big-endian).
//
// Database header (file offset 0, 100 bytes):
//   16  2  page size (1 means 65536)
//   20  1  reserved bytes at the end of every page (usable size U = page size - reserved)
//   28  4  database size in pages
//   32  4  first freelist trunk page
//   56  4  text encoding (1 UTF-8, 2 UTF-16le, 3 UTF-16be)
// B-tree page header (page offset 0, 100 on page 1):
//   0  1  page type: 2 interior index, 5 interior table, 10 leaf index, 13 leaf table
//   1  2  first free block (0: none)
//   3  2  number of cells
//   5  2  start of the cell content area (0 means 65536)
//   7  1  fragmented free bytes
// then (interior pages) a 4-byte right-most child, then the cell pointer array (2 bytes a cell).
// Free block: 2 bytes offset of the next free block (0 ends the chain), 2 bytes its size
// (these 4 bytes included). Chains run in increasing offset order.
// Freelist trunk page: 4 bytes next trunk, 4 bytes leaf count n, n leaf page numbers.
// Table leaf cell: varint payload length P, varint row id, then the payload: the record
// header (varint header size H, counting itself, then one varint serial type per column)
// and the values in column order.
// Overflow of a table leaf cell: X = U - 35; when P > X, M = ((U-12)*32/255)-23 and
// K = M + (P-M) % (U-4); the local part is K bytes when K <= X, else M bytes; a 4-byte
// first overflow page number follows it. An overflow page holds a 4-byte next page number
// and then U-4 payload bytes.
// Varint: 1 to 9 bytes, 7 bits a byte while the high bit is set, the ninth byte gives 8 bits.

namespace velmor::recovery {

namespace {

constexpr uint64_t kMinPayload = 10;  // header and values; shorter payloads are too common in stray bytes
// A cut cell whose tail newer cells took keeps at least this many value bytes: fewer tell
// too little, even whether it is an old copy of a live row (compared by its first values).
constexpr uint64_t kMinStandingValues = 16;
constexpr uint32_t kMinColumns = 2;
constexpr uint32_t kMaxColumns = 1000;
constexpr uint32_t kMaxOverflowPages = 1u << 20;
// Overflow chains are walked per candidate, and crafted cells can make every candidate's
// chain run through the rest of the file (quadratic in the file's size). A real overflow
// page belongs to one chain, found a few times at most (a cell whole and in its damaged
// forms): a page copied into more candidates than this ends those candidates, and the
// hops of all chains together may not exceed a few times the file's pages.
constexpr uint8_t kMaxOverflowUses = 8;
constexpr uint64_t kOverflowHopsPerPage = 16;
// Blocks found inside other blocks of a page's gap are carved up to this many times the
// page's size (a real page holds a few such blocks; each one is carved once).
constexpr uint64_t kInnerWorkPerPage = 8;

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

// Reads a varint at the cursor; nullopt (the cursor unmoved) when the bytes run out first.
// Most varints the carver reads take one byte: that test stays small enough to be inlined
// into every loop that tries a position.
inline std::optional<Varint> readVarint(Cursor& c)
{
    if (c.pos < c.size && c.base[c.pos] < 0x80)
        return Varint{c.base[c.pos++], 1};
    return readLongVarint(c);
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

// Length of a value of a serial type; nullopt for the reserved types 10 and 11.
std::optional<uint64_t> serialLength(uint64_t t)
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

uint8_t storageClass(int64_t t)
{
    if (t == 0)
        return ClassNull;
    if (t == 7)
        return ClassFloat;
    if (t < 12)
        return ClassInt;
    return (t & 1) ? ClassText : ClassBlob;
}

// What the live cells of a table leaf page say about its table: the number of columns and
// the storage classes seen in each. A page holds the rows of one table only, so a deleted
// row of the page has the same shape. Rows written before a column was added keep fewer
// columns, but a page holds neighbouring row ids, written at about the same time: a row
// with fewer columns than every live row of the page is no row of it (the bytes of a
// record header often read as a short cell of their own).
struct PagePattern {
    uint32_t columns = 0;
    uint32_t fewestColumns = 0;
    std::vector<uint8_t> classes;
    std::vector<int64_t> firstTypes;  // fixed-size serial types (0-9) seen in the first column
    bool known() const { return columns != 0; }

    // Takes in the serial types of one row of the table.
    void add(const std::vector<int64_t>& types)
    {
        if (types.empty())
            return;
        if (types.size() > columns) {
            columns = uint32_t(types.size());
            classes.resize(columns, 0);
        }
        if (fewestColumns == 0 || types.size() < fewestColumns)
            fewestColumns = uint32_t(types.size());
        for (size_t k = 0; k < types.size(); ++k)
            classes[k] |= storageClass(types[k]);
        if (types[0] < 10 && std::find(firstTypes.begin(), firstTypes.end(), types[0]) == firstTypes.end())
            firstTypes.push_back(types[0]);
    }

    // A value of class cls fits a column whose live values had the classes seen.
    static bool fitsColumn(uint8_t cls, uint8_t seen)
    {
        if (cls == ClassNull || seen == ClassNull || (seen & cls))
            return true;
        // Columns of numeric affinity keep integral reals as integers and the reverse.
        return (cls & (ClassInt | ClassFloat)) && (seen & (ClassInt | ClassFloat));
    }

    bool fits(const int64_t* types, uint32_t n) const
    {
        if (!known())
            return true;
        if (n > columns || n < fewestColumns)
            return false;
        for (uint32_t i = 0; i < n; ++i) {
            if (!fitsColumn(storageClass(types[i]), classes[i]))
                return false;
        }
        return true;
    }
};

// A plausible cell at some place of a page (offsets from the page start).
struct Candidate {
    uint32_t start = 0;     // first byte of the cell
    uint32_t end = 0;       // one past its last byte in the page (overflow pointer included)
    uint32_t headerAt = 0;  // where the record header starts (payload offset 0)
    uint64_t headerSize = 0;
    uint64_t payload = 0;   // P: header and values
    uint32_t local = 0;     // payload bytes in the page
    uint32_t overflowPage = 0;
    uint32_t tailTakenAt = 0;  // where newer cells took the rest of its page part (0: none did)
    bool hasRowId = false;
    int64_t rowid = 0;
    int strength = 0;       // 4 whole cell, 3 header intact, 2 header size lost, 1 first type lost
    std::vector<int64_t> types;
};

struct MappedFile {
    const uint8_t* data = nullptr;
    uint64_t size = 0;
    int fd = -1;
    MappedFile() = default;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile()
    {
        if (data && size)
            munmap(const_cast<uint8_t*>(data), size);
        if (fd >= 0)
            close(fd);
    }
};

// A set of 64-bit keys for the rows of one page (open addressing; 0 is kept as 1), each
// with a 32-bit value. It is emptied slot by slot, so that the pages after one of
// thousands of rows cost no more.
class KeySet {
public:
    static constexpr uint32_t kNone = ~0u;
    // Answers false when the key was in the set already (its value is then left as it was).
    bool insert(uint64_t key, uint32_t value = 0)
    {
        key += key == 0;
        if ((used_.size() + 1) * 2 > slots_.size())
            grow();
        const size_t mask = slots_.size() - 1;
        for (size_t i = spread(key) & mask;; i = (i + 1) & mask) {
            if (slots_[i] == key)
                return false;
            if (slots_[i] == 0) {
                slots_[i] = key;
                values_[i] = value;
                used_.push_back(uint32_t(i));
                return true;
            }
        }
    }
    bool contains(uint64_t key) const { return slot(key) != kNone; }
    // The key's value, kNone when the key is not in the set.
    uint32_t value(uint64_t key) const
    {
        const uint32_t i = slot(key);
        return i == kNone ? kNone : values_[i];
    }
    void set(uint64_t key, uint32_t value)
    {
        if (!insert(key, value))
            values_[slot(key)] = value;
    }
    void clear()
    {
        for (uint32_t i : used_)
            slots_[i] = 0;
        used_.clear();
    }

private:
    static size_t spread(uint64_t key) { return size_t((key * 0x9E3779B97F4A7C15ull) >> 17); }
    uint32_t slot(uint64_t key) const
    {
        key += key == 0;
        if (slots_.empty())
            return kNone;
        const size_t mask = slots_.size() - 1;
        for (size_t i = spread(key) & mask;; i = (i + 1) & mask) {
            if (slots_[i] == key)
                return uint32_t(i);
            if (slots_[i] == 0)
                return kNone;
        }
    }
    void grow()
    {
        std::vector<std::pair<uint64_t, uint32_t>> kept;
        kept.reserve(used_.size());
        for (uint32_t i : used_)
            kept.emplace_back(slots_[i], values_[i]);
        slots_.assign(std::max<size_t>(64, slots_.size() * 2), 0);
        values_.assign(slots_.size(), 0);
        used_.clear();
        for (const auto& [k, v] : kept)
            insert(k, v);
    }
    std::vector<uint64_t> slots_;
    std::vector<uint32_t> values_;
    std::vector<uint32_t> used_;
};

// The records a page's gap handed out, by their key: the byte range of each, grown by the
// repeats read over it.
class RecordPlaces {
public:
    // Whether [from, to) overlaps a record of key handed out; the repeat grows its range.
    bool overlaps(uint64_t key, uint32_t from, uint32_t to)
    {
        for (uint32_t i = heads_.value(key); i != KeySet::kNone; i = places_[i].before) {
            Place& at = places_[i];
            if (from < at.to && at.from < to) {
                at.from = std::min(at.from, from);
                at.to = std::max(at.to, to);
                return true;
            }
        }
        return false;
    }
    // Whether a record of key was handed out at all.
    bool contains(uint64_t key) const { return heads_.contains(key); }
    void add(uint64_t key, uint32_t from, uint32_t to)
    {
        places_.push_back({from, to, heads_.value(key)});
        heads_.set(key, uint32_t(places_.size() - 1));
    }
    void clear()
    {
        heads_.clear();
        places_.clear();
    }

private:
    struct Place {
        uint32_t from, to;
        uint32_t before;  // the place handed out before it with the same key
    };
    KeySet heads_;
    std::vector<Place> places_;
};

// A hash of n bytes (eight at a time); seed takes what else names the bytes.
uint64_t hashBytes(const uint8_t* p, size_t n, uint64_t seed)
{
    uint64_t h = (seed + n) * 0x9E3779B97F4A7C15ull;
    for (; n >= 8; p += 8, n -= 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        h = (h ^ w) * 0xff51afd7ed558ccdull;
        h ^= h >> 32;
    }
    uint64_t w = 0;
    std::memcpy(&w, p, n);
    h = (h ^ w ^ (uint64_t(n) << 59)) * 0xc4ceb9fe1a85ec53ull;
    return h ^ (h >> 29);
}

// A row that a free block or the gap gave: where it lies, and what became of it.
struct FoundRow {
    enum Outcome { HandedOut, Repeated, LiveCopy };
    uint32_t start;
    uint32_t end;
    Outcome outcome;
    int strength;  // Candidate::strength: 4 a whole cell, else read after a block header
    uint32_t valuesAt;  // where its record's values start
    bool whole() const { return strength == 4; }
};

// CarverState: one run over one file.
struct CarverState {
    const uint8_t* db_origin = nullptr;
    uint64_t fileSize = 0;
    uint32_t page_size = 0;
    uint32_t usable = 0;
    uint32_t page_count = 0;  // database size in pages (header offset 28)
    uint32_t filePages = 0;   // whole pages in the file
    TextEncoding encoding = TextEncoding::Utf8;
    uint32_t maxLocal = 0;    // X
    uint32_t minLocal = 0;    // M
    std::vector<uint8_t> onFreelist;  // by page number: 1 freelist leaf, 2 freelist trunk
    std::vector<uint8_t> overflowUses; // by page number: candidates it was copied into
    uint64_t overflowHopsLeft = 0;     // the budget of overflow page hops across the file
    uint64_t liveHopsLeft = 0;         // the same for following live cells' chains
    uint64_t liveHops = 0;
    uint64_t overflowPagesCopied = 0;
    std::vector<uint32_t> chainSeen;  // by page number: the chain that met it last
    std::vector<uint8_t> liveOverflow;  // by page number: 1 for a page of a live row's overflow chain
    uint32_t chainNumber = 0;         // the chain being followed, counted in the run
    const RowSink* sink = nullptr;
    uint64_t rows = 0;
    uint64_t liveCopies = 0;
    uint64_t innerWorkLeft = 0;  // bytes of the page's gap carveCellsInsideBlock may still carve
    int64_t lostRowIds = 0;  // rows found by their record header alone, numbered in the run
    // When set, the byte ranges (page offsets) of the rows handed out, dropped as copies of
    // live rows or as repeats of a row of the page, are added to it.
    std::vector<std::pair<uint32_t, uint32_t>>* emittedRanges = nullptr;
    // When set, every row found is added to it with what became of it.
    std::vector<FoundRow>* foundRows = nullptr;
    // While a leaf page's gap is searched: the record header offset and the cell end of every
    // row found in it, so that no record is handed out twice.
    KeySet gapRecords;
    bool inGap = false;
    // The rows handed out from the gap being searched, by their record and row id, and where.
    RecordPlaces gapContents;
    // The live tables: their root pages (from the schema table) and, by page number, the
    // table whose b-tree holds the page (0: none known, else index + 1).
    std::vector<uint32_t> tableRoots;
    std::vector<uint16_t> pageTable;
    std::vector<uint8_t> liveScratch;  // a live row's payload being compared
    std::vector<uint64_t> liveValues;  // the value keys of the live rows (valuesKey), sorted
    bool liveValuesIndexed = false;
    std::vector<int64_t> scratch;  // serial types of the candidate being tried
    std::vector<Candidate> formScratch;  // the forms of a cell after a block header being tried
    std::vector<Candidate> mergedForms;  // mergedCellsReach's: the forms of the cell it tries
    std::vector<uint32_t> mergedReach;   // mergedCellsReach's: the places it still has to try
    std::vector<int64_t> typeBuffer = std::vector<int64_t>(kMaxColumns + 1);  // where they are read to
    struct {
        std::vector<int8_t> tiles;                    // a cut from here on: -1 not tried, 0 none, 1 found
        std::vector<std::vector<Candidate>> forms;    // the cells that may start here
        std::vector<std::pair<int, uint32_t>> choice; // form index, next position
        std::vector<uint8_t> computed;
    } blockWork;  // carveFreeBlock's tables, by position in the block

    const uint8_t* page(uint32_t number) const { return db_origin + uint64_t(number - 1) * page_size; }
};

uint16_t get16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
uint32_t get32(const uint8_t* p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]; }

// The text encoding at header offset 56; SQLite takes any other value (0 in a file whose
// schema is still empty) as UTF-8.
TextEncoding textEncoding(uint32_t field)
{
    return field == 2 ? TextEncoding::Utf16le : field == 3 ? TextEncoding::Utf16be : TextEncoding::Utf8;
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

// Local payload bytes of a table leaf cell of payload length P.
uint32_t localPayload(const CarverState& g, uint64_t payload)
{
    if (payload <= g.maxLocal)
        return uint32_t(payload);
    const uint64_t k = g.minLocal + (payload - g.minLocal) % (g.usable - 4);
    return uint32_t(k <= g.maxLocal ? k : g.minLocal);
}

// Reads serial types from c until it reaches headerEnd (or, when headerEnd is 0, until
// count types were read), at most maxColumns of them. Fills g.scratch and the sum of the
// value lengths.
bool readSerialTypes(CarverState& g, Cursor& c, size_t headerEnd, uint32_t count, uint64_t& valueBytes,
                     uint32_t maxColumns = kMaxColumns, const uint8_t* columnClasses = nullptr,
                     uint64_t maxValueBytes = std::numeric_limits<uint64_t>::max())
{
    maxValueBytes = std::min(maxValueBytes, g.fileSize);
    static constexpr uint8_t fixed[12] = {0, 1, 2, 3, 4, 6, 8, 8, 0, 0, 0xff, 0xff};
    g.scratch.clear();
    uint64_t sum = 0;
    const uint8_t* p = c.base + c.pos;
    const uint8_t* const end = c.base + (headerEnd ? std::min(headerEnd, c.size) : c.size);
    const uint8_t* const stop = c.base + c.size;
    int64_t* types = g.typeBuffer.data();
    uint32_t n = 0;
    while (headerEnd ? p < end : n < count) {
        uint64_t t;
        if (p < stop && *p < 0x80) {
            t = *p++;
        } else {
            Cursor at(c.base, c.size);
            at.pos = size_t(p - c.base);
            const auto v = readLongVarint(at);
            if (!v || v->length == 9)
                return false;
            t = v->value;
            p = c.base + at.pos;
        }
        uint64_t len;
        if (t < 12) {
            len = fixed[t];
            if (len == 0xff)
                return false;
        } else {
            len = (t - 12) / 2;
        }
        sum += len;
        if (sum > maxValueBytes)
            return false;
        // A type the page's table never holds in this column ends the header early; the
        // caller checks the whole row against the table again.
        if (columnClasses && n < maxColumns && !PagePattern::fitsColumn(storageClass(int64_t(t)), columnClasses[n]))
            return false;
        types[n++] = int64_t(t);
        if (n > maxColumns)
            return false;
    }
    c.pos = size_t(p - c.base);
    g.scratch.assign(types, types + n);
    valueBytes = sum;
    return (!headerEnd || c.pos == headerEnd) && n >= kMinColumns;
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

// Whether a candidate whose page part runs past limit is a long row's freed cell whose tail
// newer cells took: SQLite takes a new cell's room from the end of a free block, and moves
// the start of the content area down over the gap, so the page part of a freed cell with
// overflow pages (the longest cells a page holds) is often covered from some byte on. Its
// record header and its first values up to limit still stand.
bool tailTakenByNewerCells(const Candidate& cand, uint32_t limit)
{
    return cand.local < cand.payload && uint64_t(cand.headerAt) + cand.headerSize + kMinStandingValues <= limit;
}

// How many of the n bytes at p read as text of the encoding, from the first on: up to the
// first NUL character or byte sequence no text holds (a character cut in two at the end
// still counts).
uint64_t textPrefixLength(const uint8_t* p, uint64_t n, TextEncoding encoding)
{
    uint64_t i = 0;
    if (encoding == TextEncoding::Utf8) {
        while (i < n && p[i] != 0) {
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
        if (u == 0 || (u >= 0xDC00 && u < 0xE000))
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

// A candidate whose tail newer cells took, cut where their bytes begin: a text value that
// reaches its cut ends at the first bytes that are no text (a newer cell starts with a
// free-block header's zeros or with varints of its lengths). Answers false when too little
// of its values is left.
bool cutWhereNewerCellsBegin(const CarverState& g, const uint8_t* page, Candidate& cand)
{
    uint64_t off = cand.headerSize;
    const uint64_t standing = standingPayload(cand);
    for (int64_t t : g.scratch) {
        const uint64_t len = *serialLength(uint64_t(t));
        if (off + len > standing) {
            if (t >= 13 && (t & 1))
                cand.tailTakenAt = uint32_t(cand.headerAt + off
                                            + textPrefixLength(page + cand.headerAt + off, standing - off, g.encoding));
            break;
        }
        off += len;
    }
    cand.end = cand.tailTakenAt;
    return uint64_t(cand.headerAt) + cand.headerSize + kMinStandingValues <= cand.tailTakenAt;
}

// The checks shared by every form once the record's header and payload length are known:
// the cell fits below limit, its shape fits the page's table, text is text.
bool finishCandidate(CarverState& g, const uint8_t* page, Candidate& cand, uint32_t limit, const PagePattern& pattern)
{
    if (cand.payload < kMinPayload || cand.payload > g.fileSize)
        return false;
    cand.local = localPayload(g, cand.payload);
    if (cand.headerSize > cand.local)
        return false;
    const uint64_t end = uint64_t(cand.headerAt) + cand.local + (cand.local < cand.payload ? 4 : 0);
    if (end > limit) {
        if (!tailTakenByNewerCells(cand, limit))
            return false;
        cand.end = cand.tailTakenAt = limit;
        if (!cutWhereNewerCellsBegin(g, page, cand))
            return false;
    } else {
        cand.end = uint32_t(end);
    }
    if (cand.local < cand.payload && !cand.tailTakenAt) {
        cand.overflowPage = get32(page + cand.headerAt + cand.local);
        if (cand.overflowPage < 2 || cand.overflowPage > g.filePages)
            return false;
    }
    if (!pattern.fits(g.scratch.data(), uint32_t(g.scratch.size())))
        return false;
    // A row whose values take no bytes (NULLs, empty texts, 0 and 1) tells nothing, and
    // zeroed space is full of such headers.
    if (cand.payload == cand.headerSize || valuesAllZero(page, cand))
        return false;
    // Text values that lie in the page must be text of the database's encoding.
    uint64_t off = cand.headerSize;
    for (int64_t t : g.scratch) {
        const uint64_t len = *serialLength(uint64_t(t));
        if (t >= 13 && (t & 1) && len) {
            if (g.encoding != TextEncoding::Utf8 && (len & 1))
                return false;
            if (g.encoding == TextEncoding::Utf8 && off < standingPayload(cand)) {
                const uint64_t inPage = std::min<uint64_t>(len, standingPayload(cand) - off);
                if (!text::isValidUtf8(page + cand.headerAt + off, inPage) && inPage == len)
                    return false;
            }
        }
        off += len;
    }
    cand.types = g.scratch;
    return true;
}

// A whole cell at p: payload length, row id, record header, and sizes that agree exactly.
inline bool wholeCell(CarverState& g, const uint8_t* page, uint32_t p, uint32_t limit, const PagePattern& pattern,
               Candidate& cand)
{
    Cursor c(page, limit);
    if (!c.seek(p))
        return false;
    auto payload = readVarint(c);
    if (!payload || payload->value < kMinPayload || payload->value > g.fileSize)
        return false;
    auto rowid = readVarint(c);
    if (!rowid || rowid->value == 0 || rowid->value > uint64_t(std::numeric_limits<int64_t>::max()))
        return false;
    const size_t headerAt = c.position();
    auto header = readVarint(c);
    const uint32_t maxColumns = pattern.known() ? pattern.columns : kMaxColumns;
    if (!header || header->value <= header->length || header->value > payload->value || header->value > g.usable
        || header->value > uint64_t(header->length) + 9 * maxColumns)
        return false;
    uint64_t valueBytes = 0;
    if (!readSerialTypes(g, c, headerAt + header->value, 0, valueBytes, maxColumns,
                         pattern.known() ? pattern.classes.data() : nullptr, payload->value - header->value))
        return false;
    if (header->value + valueBytes != payload->value)
        return false;
    cand.start = p;
    cand.headerAt = uint32_t(headerAt);
    cand.headerSize = header->value;
    cand.payload = payload->value;
    cand.hasRowId = true;
    cand.rowid = int64_t(rowid->value);
    cand.strength = 4;
    return finishCandidate(g, page, cand, limit, pattern);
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
void damagedCells(CarverState& g, const uint8_t* page, uint32_t p, uint32_t limit, const PagePattern& pattern,
                  std::vector<Candidate>& out, bool withFirstTypeLost = true)
{
    if (uint64_t(p) + 8 > limit)
        return;
    // What stands in the first four bytes must itself look like a free-block header.
    const uint16_t next = get16(page + p);
    const uint16_t size = get16(page + p + 2);
    if (size < 4 || uint64_t(p) + size > g.usable || (next != 0 && next < p + 4))
        return;

    for (uint32_t h = 4; h <= 12; ++h) {
        Cursor c(page, limit);
        if (!c.seek(p + h))
            break;
        auto header = readVarint(c);
        const uint32_t maxColumns = pattern.known() ? pattern.columns : kMaxColumns;
        if (!header || header->value <= header->length || header->value > g.usable
            || header->value > uint64_t(header->length) + 9 * maxColumns)
            continue;
        uint64_t valueBytes = 0;
        if (!readSerialTypes(g, c, p + h + header->value, 0, valueBytes, maxColumns,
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
        Candidate cand;
        cand.start = p;
        cand.headerAt = p + h;
        cand.headerSize = header->value;
        cand.payload = payload;
        cand.strength = 3;
        if (finishCandidate(g, page, cand, limit, pattern))
            out.push_back(std::move(cand));
    }

    if (!pattern.known())
        return;

    {  // h == 3
        Cursor c(page, limit);
        uint64_t valueBytes = 0;
        if (c.seek(p + 4) && readSerialTypes(g, c, 0, pattern.columns, valueBytes, pattern.columns, pattern.classes.data())) {
            Candidate cand;
            cand.start = p;
            cand.headerAt = p + 3;
            cand.headerSize = 1 + (c.position() - (p + 4));
            cand.payload = cand.headerSize + valueBytes;
            cand.strength = 2;
            if (cand.headerSize < 128 && varintLength(cand.payload) <= 2
                && finishCandidate(g, page, cand, limit, pattern))
                out.push_back(std::move(cand));
        }
    }

    if (!withFirstTypeLost)
        return;
    {  // h == 2: both varints before the header took one byte each, so P < 128.
        Cursor c(page, limit);
        uint64_t restBytes = 0;
        if (!c.seek(p + 4) || !readSerialTypes(g, c, 0, pattern.columns - 1, restBytes, pattern.columns - 1,
                                                pattern.classes.data() + 1))
            return;
        std::vector<int64_t> rest = g.scratch;
        // Serial types read from zeroed bytes are all NULL: nothing was found there.
        if (std::all_of(rest.begin(), rest.end(), [](int64_t t) { return t == 0; }))
            return;
        const uint64_t headerSize = 2 + (c.position() - (p + 4));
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
        for (int64_t first : firstTypes) {
            g.scratch.clear();
            g.scratch.push_back(first);
            g.scratch.insert(g.scratch.end(), rest.begin(), rest.end());
            Candidate cand;
            cand.start = p;
            cand.headerAt = p + 2;
            cand.headerSize = headerSize;
            cand.payload = headerSize + *serialLength(uint64_t(first)) + restBytes;
            cand.strength = 1;
            if (cand.payload < 128 && finishCandidate(g, page, cand, limit, pattern))
                out.push_back(std::move(cand));
        }
    }
}

struct BtreeHeader {
    uint8_t type = 0;
    uint32_t firstFreeBlock = 0;
    uint32_t cellCount = 0;
    uint32_t contentStart = 0;
    uint32_t pointers = 0;  // page offset of the cell pointer array
    uint32_t pointersEnd = 0;
};

// A b-tree page header whose fields agree with each other and with the page.
std::optional<BtreeHeader> readBtreeHeader(const CarverState& g, const uint8_t* page)
{
    BtreeHeader h;
    h.type = page[0];
    if (h.type != 2 && h.type != 5 && h.type != 10 && h.type != 13)
        return std::nullopt;
    h.firstFreeBlock = get16(page + 1);
    h.cellCount = get16(page + 3);
    h.contentStart = get16(page + 5);
    if (h.contentStart == 0)
        h.contentStart = 65536;
    h.pointers = (h.type == 2 || h.type == 5) ? 12 : 8;
    h.pointersEnd = h.pointers + 2 * h.cellCount;
    if (h.pointersEnd > h.contentStart || h.contentStart > g.usable)
        return std::nullopt;
    if (h.firstFreeBlock != 0 && (h.firstFreeBlock < h.contentStart || h.firstFreeBlock + 4 > g.usable))
        return std::nullopt;
    return h;
}

// ---- the live rows
//
// A deleted-looking copy of a row that still lives (a cell moved by a b-tree balance, a
// page copied before it was rewritten) holds the same row id and the same values as the
// live row of its table. The schema table (the b-tree at page 1) names the root page of
// every table; walking those b-trees tells which table a page belongs to, and a carved
// row with a row id is looked up in its table (every table when its page belongs to none)
// and dropped when the live row holds the same record.

// The b-tree page header offset: 100 on page 1, after the database header.
uint32_t headerOffset(uint32_t number) { return number == 1 ? 100 : 0; }

// The payload of the live cell at offset of page number into out, its overflow chain
// followed; answers false when the cell or its chain does not stand whole.
bool livePayload(CarverState& g, uint32_t number, uint32_t offset, std::vector<uint8_t>& out, int64_t* rowid)
{
    const uint8_t* page = g.page(number);
    Cursor c(page, g.usable);
    if (!c.seek(offset))
        return false;
    const auto payload = readVarint(c);
    const auto id = payload ? readVarint(c) : std::nullopt;
    if (!id || payload->value > g.fileSize)
        return false;
    if (rowid)
        *rowid = int64_t(id->value);
    const uint32_t local = localPayload(g, payload->value);
    const size_t at = c.position();
    if (at + local + (local < payload->value ? 4 : 0) > g.usable)
        return false;
    out.assign(page + at, page + at + local);
    if (local == payload->value)
        return true;
    uint32_t next = get32(page + at + local);
    uint32_t hops = 0;
    while (out.size() < payload->value) {
        // A chain that loops, or live rows looked up again and again, cannot make the
        // lookups grow with the square of the file: they share one budget per file.
        if (next < 2 || next > g.filePages || ++hops > g.filePages || g.liveHopsLeft == 0)
            return false;
        --g.liveHopsLeft;
        ++g.liveHops;
        g.liveOverflow[next] = 1;
        const uint8_t* ov = g.page(next);
        const uint64_t take = std::min<uint64_t>(g.usable - 4, payload->value - out.size());
        out.insert(out.end(), ov + 4, ov + 4 + take);
        next = get32(ov);
    }
    return true;
}

// Every page of the b-tree at root: fn(page number, header) for each, depth first.
template <typename Fn>
void walkBtree(CarverState& g, uint32_t root, std::vector<uint8_t>& seen, Fn&& fn);

std::optional<BtreeHeader> readBtreeHeaderAt(const CarverState& g, uint32_t number);

// The root pages of the schema's tables (rows of type "table" with a root page).
void readSchema(CarverState& g)
{
    std::vector<uint8_t> seen(g.filePages + 1, 0);
    std::vector<uint8_t> record;
    walkBtree(g, 1, seen, [&](uint32_t number, const auto& h) {
        if (h.type != 13)
            return;
        const uint8_t* page = g.page(number);
        for (uint32_t i = 0; i < h.cellCount; ++i) {
            const uint32_t ptr = get16(page + h.pointers + 2 * i);
            if (!livePayload(g, number, ptr, record, nullptr))
                continue;
            Cursor c(record.data(), record.size());
            const auto headerSize = readVarint(c);
            if (!headerSize || headerSize->value > record.size())
                continue;
            uint64_t valueBytes = 0;
            if (!readSerialTypes(g, c, size_t(headerSize->value), 0, valueBytes) || g.scratch.size() < 4)
                continue;
            // type (text), name, tbl_name, rootpage (integer)
            const std::vector<int64_t> types = g.scratch;
            uint64_t off = headerSize->value;
            bool isTable = false;
            int64_t root = 0;
            for (size_t k = 0; k < 4; ++k) {
                const uint64_t len = *serialLength(uint64_t(types[k]));
                if (off + len > record.size())
                    break;
                // The schema's texts are in the database's encoding too.
                if (k == 0 && types[k] >= 13 && (types[k] & 1))
                    isTable = textEquals(record.data() + off, len, "table", g.encoding);
                if (k == 3 && types[k] >= 1 && types[k] <= 6) {
                    root = (record[off] & 0x80) ? -1 : 0;
                    for (uint64_t b = 0; b < len; ++b)
                        root = (root << 8) | record[off + b];
                }
                off += len;
            }
            if (isTable && root >= 2 && root <= int64_t(g.filePages))
                g.tableRoots.push_back(uint32_t(root));
        }
    });
}

void indexLiveTables(CarverState& g)
{
    g.pageTable.assign(g.filePages + 1, 0);
    if (g.filePages < 1)
        return;
    readSchema(g);
    std::vector<uint8_t> seen(g.filePages + 1, 0);
    for (size_t t = 0; t < g.tableRoots.size() && t < 0xfffe; ++t)
        walkBtree(g, g.tableRoots[t], seen, [&](uint32_t number, const auto&) { g.pageTable[number] = uint16_t(t + 1); });
}

// The live cell of rowid in the table b-tree at root: its page and offset (0 when none).
std::pair<uint32_t, uint32_t> findLiveCell(CarverState& g, uint32_t root, int64_t rowid)
{
    uint32_t number = root;
    for (int depth = 0; depth < 64 && number >= 2 && number <= g.filePages; ++depth) {
        const auto h = readBtreeHeaderAt(g, number);
        if (!h)
            return {0, 0};
        const uint8_t* page = g.page(number);
        if (h->type == 13) {
            for (uint32_t i = 0; i < h->cellCount; ++i) {
                const uint32_t ptr = get16(page + h->pointers + 2 * i);
                Cursor c(page, g.usable);
                if (!c.seek(ptr) || !readVarint(c))
                    continue;
                const auto id = readVarint(c);
                if (id && int64_t(id->value) == rowid)
                    return {number, ptr};
            }
            return {0, 0};
        }
        if (h->type != 5)
            return {0, 0};
        // Interior: the first cell whose key is not below rowid leads there, else the right-most child.
        uint32_t child = get32(page + headerOffset(number) + 8);
        uint32_t lo = 0, hi = h->cellCount;
        while (lo < hi) {
            const uint32_t mid = (lo + hi) / 2;
            const uint32_t ptr = get16(page + h->pointers + 2 * mid);
            Cursor c(page, g.usable);
            if (!c.seek(ptr + 4))
                return {0, 0};
            const auto key = readVarint(c);
            if (!key)
                return {0, 0};
            if (int64_t(key->value) >= rowid)
                hi = mid;
            else
                lo = mid + 1;
        }
        if (lo < h->cellCount) {
            const uint32_t ptr = get16(page + h->pointers + 2 * lo);
            if (ptr + 4 > g.usable)
                return {0, 0};
            child = get32(page + ptr);
        }
        number = child;
    }
    return {0, 0};
}

// Whether a carved row with a row id repeats the live row of that id in its table: the
// same serial types and the same value bytes (a column whose type was lost is not compared,
// nor the bytes of a value reaching overwrittenFrom, where a newer cell was written over the
// row's last bytes; of a cut value, the bytes it kept).
bool repeatsLiveRow(CarverState& g, const CarvedRow& row, const uint8_t* overwrittenFrom)
{
    if (!row.hasRowId || g.tableRoots.empty())
        return false;
    const uint16_t own = row.page < g.pageTable.size() ? g.pageTable[row.page] : 0;
    const auto compare = [&](uint32_t root) {
        const auto [number, offset] = findLiveCell(g, root, row.rowid);
        if (!number || !livePayload(g, number, offset, g.liveScratch, nullptr))
            return false;
        const std::vector<uint8_t>& rec = g.liveScratch;
        Cursor c(rec.data(), rec.size());
        const auto headerSize = readVarint(c);
        if (!headerSize || headerSize->value > rec.size())
            return false;
        uint64_t valueBytes = 0;
        if (!readSerialTypes(g, c, size_t(headerSize->value), 0, valueBytes) || g.scratch.size() != row.cells.size())
            return false;
        uint64_t off = headerSize->value;
        for (size_t k = 0; k < row.cells.size(); ++k) {
            const int64_t t = g.scratch[k];
            const uint64_t len = *serialLength(uint64_t(t));
            if (off + len > rec.size())
                return false;
            const CarvedCell& cell = row.cells[k];
            const bool overwritten = overwrittenFrom && cell.bytes + cell.length > overwrittenFrom;
            if (cell.serialType >= 0
                && (cell.serialType != t || (!cell.cut && cell.length != len)
                    || (!overwritten && cell.length && std::memcmp(cell.bytes, rec.data() + off, cell.length) != 0)))
                return false;
            off += len;
        }
        return true;
    };
    if (own)
        return compare(g.tableRoots[own - 1]);
    for (uint32_t root : g.tableRoots)
        if (compare(root))
            return true;
    return false;
}

// ---- values of the live rows
//
// A freed cell has lost its row id, and an old copy of a live row in a free block (a cell
// SQLite moved to another page when deletions rebalanced the b-tree, or a page copied
// before it was rewritten) is told from a deleted row by its values alone: the serial
// types and value bytes of a live row of some table. The keys of every live row's values,
// and for a row with overflow pages of the values in its page (all that a cut copy of it
// shows), are gathered on first need.

// The key of a record's values: its serial types and the first length bytes of its values.
// The key of a long row's first values alone (prefix) also takes its payload length.
uint64_t valuesKey(const std::vector<int64_t>& types, const uint8_t* values, uint64_t length, uint64_t payload,
                   bool prefix)
{
    const uint64_t shape = hashBytes(reinterpret_cast<const uint8_t*>(types.data()), types.size() * 8,
                                     prefix ? ~payload : 0);
    return hashBytes(values, size_t(length), shape);
}

// How many value bytes a prefix key of a row with overflow pages takes (first values such as
// a GUID or a text's start tell a row), within its page part: the long one where a cut copy
// keeps that much, else the short one.
constexpr uint64_t kShortPrefix = 16;
constexpr uint64_t kLongPrefix = 64;
uint64_t prefixLength(const CarverState& g, uint64_t payload, uint64_t headerSize, uint64_t wanted)
{
    const uint64_t local = localPayload(g, payload);
    return std::min(wanted, local > headerSize ? local - headerSize : 0);
}

// The value keys of the live cell at offset of page number (none when its payload does not
// stand whole): the key of all its values and, for a row with overflow pages, of its first ones.
void addLiveValues(CarverState& g, uint32_t number, uint32_t offset)
{
    std::vector<uint8_t>& rec = g.liveScratch;
    if (!livePayload(g, number, offset, rec, nullptr))
        return;
    Cursor c(rec.data(), rec.size());
    const auto headerSize = readVarint(c);
    uint64_t valueBytes = 0;
    if (!headerSize || headerSize->value > rec.size()
        || !readSerialTypes(g, c, size_t(headerSize->value), 0, valueBytes)
        || headerSize->value + valueBytes != rec.size())
        return;
    const uint8_t* values = rec.data() + headerSize->value;
    g.liveValues.push_back(valuesKey(g.scratch, values, valueBytes, rec.size(), false));
    if (rec.size() > g.maxLocal) {
        for (const uint64_t wanted : {kShortPrefix, kLongPrefix})
            g.liveValues.push_back(valuesKey(g.scratch, values, prefixLength(g, rec.size(), headerSize->value, wanted),
                                             rec.size(), true));
    }
}

void indexLiveValues(CarverState& g)
{
    g.liveValuesIndexed = true;
    std::vector<uint8_t> seen(g.filePages + 1, 0);
    for (uint32_t root : g.tableRoots) {
        walkBtree(g, root, seen, [&](uint32_t number, const auto& h) {
            if (h.type != 13)
                return;
            const uint8_t* page = g.page(number);
            for (uint32_t i = 0; i < h.cellCount; ++i)
                addLiveValues(g, number, get16(page + h.pointers + 2 * i));
        });
    }
    std::sort(g.liveValues.begin(), g.liveValues.end());
}

// Whether a carved row without its row id holds the values of a live row: data holds its
// payload, of which the first known bytes are the row's (all of it, or the part of a cut
// row that stands, compared by its first values).
bool repeatsLiveValues(CarverState& g, const CarvedRow& row, const Candidate& cand, const uint8_t* data,
                       uint64_t known)
{
    if (row.hasRowId || g.tableRoots.empty() || known <= cand.headerSize)
        return false;
    uint64_t length = known - cand.headerSize;
    if (row.cut) {
        const uint64_t longer = prefixLength(g, cand.payload, cand.headerSize, kLongPrefix);
        length = cand.headerSize + longer <= known ? longer : prefixLength(g, cand.payload, cand.headerSize, kShortPrefix);
    }
    if (length == 0 || cand.headerSize + length > known)
        return false;
    if (!g.liveValuesIndexed)
        indexLiveValues(g);
    const uint64_t key = valuesKey(cand.types, data + cand.headerSize, length, cand.payload, row.cut);
    return std::binary_search(g.liveValues.begin(), g.liveValues.end(), key);
}

// The key of a carved row's record: a hash of its payload length, its serial types, the
// bytes of its values that lie in its page (they follow each other from the first value on)
// and its first overflow page, which names the rest.
uint64_t recordKey(const CarvedRow& row, const Candidate& cand)
{
    const uint64_t shape = hashBytes(reinterpret_cast<const uint8_t*>(cand.types.data()), cand.types.size() * 8,
                                     cand.payload ^ (uint64_t(cand.overflowPage) << 32));
    const uint64_t local = standingPayload(cand) > cand.headerSize ? standingPayload(cand) - cand.headerSize : 0;
    return row.cells.empty() ? shape : hashBytes(row.cells.front().bytes, size_t(local), shape);
}

// The place of a record in the page's gap: its record header offset and its cell end. The
// same record read from another start (a stale block header in front of it, or a byte
// later where the header size byte was lost) has the same place; a cell written over the
// tail of an older one ends where that one ends, but its record header stands elsewhere.
uint64_t gapPlace(const Candidate& cand) { return (uint64_t(cand.headerAt) << 32) | cand.end; }

// Whether the page's gap gave this record already.
bool handedOutBefore(const CarverState& g, const Candidate& cand)
{
    return g.inGap && g.gapRecords.contains(gapPlace(cand));
}

// Whether a freed cell fills the block whose header (next block, block size) stands over
// its first bytes, but up to 3 fragment bytes: a cell freed into a block of its own size.
bool fillsItsBlock(const uint8_t* page, const Candidate& cand)
{
    if (cand.strength == 4 || cand.headerAt < cand.start + 2)
        return false;
    const uint32_t blockEnd = cand.start + get16(page + cand.start + 2);
    return cand.end <= blockEnd && cand.end + 3 >= blockEnd;
}

// Whether the page's gap handed out this record already. A row with its row id is handed out
// once wherever it lies (old copies of one cell). A row without it is a repeat when read from
// bytes that overlap the record handed out (a cell reached from two block headers, a record
// header repeated at every few bytes, each reading the bytes of the next); the same values
// lying apart are a deleted row and a deleted copy of it when the second fills the free
// block in front of it, as a freed cell does, and else the same junk repeated in the blocks
// of a crafted gap.
bool repeatsGapRecord(CarverState& g, const uint8_t* page, const Candidate& cand, bool hasRowId, uint64_t key)
{
    if (hasRowId)
        return g.gapContents.contains(key);
    if (!g.gapContents.contains(key))
        return false;
    return g.gapContents.overlaps(key, cand.headerAt, cand.end) || !fillsItsBlock(page, cand);
}

// Whether an overflow page of a chain being followed still holds the chain's bytes: a page
// of the file, not met before in this chain, neither a freelist trunk (its page list
// overwrote the payload) nor a page of a live table's b-tree or of a live row's overflow
// chain (taken by another row since; a new row of as many overflow pages takes a deleted
// row's freed pages and ends its chain where the deleted row's ended). An old copy of a
// live row, whose chain is the live row's, is given cut then, and known by its first values.
// Crafted files can make every candidate's chain run through the rest of the file: a page
// is copied into a few candidates at most, and all chains share a budget of hops.
bool overflowPageStands(CarverState& g, uint32_t number)
{
    if (number < 2 || number > g.filePages || g.chainSeen[number] == g.chainNumber || g.onFreelist[number] == 2
        || g.pageTable[number] != 0 || g.liveOverflow[number] || g.overflowHopsLeft == 0 || g.overflowUses[number] >= kMaxOverflowUses)
        return false;
    g.chainSeen[number] = g.chainNumber;
    --g.overflowHopsLeft;
    ++g.overflowUses[number];
    ++g.overflowPagesCopied;
    return true;
}

// The payload of a cell with overflow pages into out: its local part (at local) and then
// its chain from the first overflow page on, each page a 4-byte next page number and U-4
// payload bytes. Answers whether the chain stands: every page stands (overflowPageStands)
// and the pages hold exactly the payload's length, the last one ending the chain (next page
// 0). SQLite puts the pages of a deleted row on the freelist, and hands them to the rows
// written after it: then the chain runs into their bytes, ends early or goes on. When it
// does not stand, out is emptied.
bool followOverflowChain(CarverState& g, const uint8_t* local, const Candidate& cand, std::vector<uint8_t>& out)
{
    // A chain longer than the file cannot be whole: no room is taken for it.
    const uint64_t pagesNeeded = (cand.payload - cand.local + g.usable - 5) / (g.usable - 4);
    if (pagesNeeded > std::min(g.filePages, kMaxOverflowPages))
        return false;
    if (!g.liveValuesIndexed)
        indexLiveValues(g);  // which marks the live rows' overflow pages
    ++g.chainNumber;
    // Room grows with the pages actually copied: taking the whole payload at once for
    // every candidate would cost as much as walking every chain.
    out.reserve(std::min<uint64_t>(cand.payload, 1u << 16));
    out.assign(local, local + cand.local);
    uint32_t next = cand.overflowPage;
    while (out.size() < cand.payload) {
        if (!overflowPageStands(g, next)) {
            out.clear();
            return false;
        }
        const uint8_t* ov = g.page(next);
        const uint64_t take = std::min<uint64_t>(g.usable - 4, cand.payload - out.size());
        out.insert(out.end(), ov + 4, ov + 4 + take);
        next = get32(ov);
    }
    if (next != 0)
        out.clear();
    return next == 0;
}

// Whether a page holds freed cells: a table leaf page, live or on the freelist. A freed
// cell's overflow chain may no longer stand while its page part does; that part is given,
// cut. Other pages are searched for whole cells in any bytes, and a cell read there is
// given only whole.
bool holdsFreedCells(const CarverState& g, const uint8_t* page)
{
    const auto header = readBtreeHeader(g, page);
    return header && header->type == 13;
}

// The cells of row from its serial types, their values read from data, of which the first
// known bytes are the row's (the payload length, or only the local part of a cut row): a
// value reaching past them is cut, and so is every later one but those that take no bytes.
void fillCells(CarvedRow& row, const Candidate& cand, const uint8_t* data, uint64_t known)
{
    uint64_t off = cand.headerSize;
    row.cells.reserve(cand.types.size());
    for (int64_t t : cand.types) {
        const uint64_t len = *serialLength(uint64_t(t));
        if (len == 0 || off + len <= known)
            row.cells.push_back({t, data + off, len, false});
        else
            row.cells.push_back({t, data + std::min(off, known), off < known ? known - off : 0, true});
        off += len;
    }
}

// Hands one row to the sink: cells point into the page, or into the payload assembled
// from the local part and the overflow chain. A row whose chain does not stand is given
// cut on a page of freed cells, and else dropped.
// overwrittenFrom (a page offset, 0 for none): where a newer cell was written over the
// cell's last bytes.
void emitRow(CarverState& g, uint32_t pageNumber, const uint8_t* page, const Candidate& cand, CarvedRowOrigin origin,
             uint32_t overwrittenFrom = 0)
{
    CarvedRow row;
    row.origin = origin;
    row.hasRowId = cand.hasRowId;
    row.rowid = cand.rowid;
    row.page = pageNumber;
    row.pageOffset = cand.start;
    row.encoding = g.encoding;
    const uint8_t* data = page + cand.headerAt;
    if (cand.tailTakenAt || (cand.local < cand.payload && !followOverflowChain(g, data, cand, row.payload))) {
        if (!holdsFreedCells(g, page))
            return;  // whole cells of other pages are too often stray bytes to give a part of
        row.cut = true;
    } else if (cand.local < cand.payload) {
        data = row.payload.data();
    }
    const uint64_t known = row.cut ? standingPayload(cand) : cand.payload;
    fillCells(row, cand, data, known);
    if (g.inGap && !g.gapRecords.insert(gapPlace(cand))) {
        if (g.foundRows)
            g.foundRows->push_back({cand.start, cand.end, FoundRow::Repeated, cand.strength,
                                    uint32_t(cand.headerAt + cand.headerSize)});
        return;
    }
    const auto found = [&](FoundRow::Outcome outcome) {
        if (g.foundRows)
            g.foundRows->push_back({cand.start, cand.end, outcome, cand.strength, uint32_t(cand.headerAt + cand.headerSize)});
        if (g.emittedRanges)
            g.emittedRanges->emplace_back(cand.start, cand.end);
    };
    uint64_t key = 0;
    if (g.inGap) {
        key = recordKey(row, cand);
        if (row.hasRowId)
            key = hashBytes(reinterpret_cast<const uint8_t*>(&row.rowid), sizeof row.rowid, key);
        if (repeatsGapRecord(g, page, cand, row.hasRowId, key)) {
            found(FoundRow::Repeated);
            return;
        }
    }
    if (repeatsLiveRow(g, row, overwrittenFrom && row.payload.empty() ? page + overwrittenFrom : nullptr)
        || repeatsLiveValues(g, row, cand, data, known)) {
        ++g.liveCopies;
        found(FoundRow::LiveCopy);
        return;
    }
    if (g.inGap)
        g.gapContents.add(key, cand.headerAt, cand.end);
    ++g.rows;
    found(FoundRow::HandedOut);
    (*g.sink)(row);
}

// Free-block mode: the cells of one free block [o, e). A block holds one freed cell or
// several merged ones, with up to 3 fragment bytes after a cell. The block is first cut
// into cells that fill it exactly (strongest forms first); when no such cut exists the
// cells are taken one by one, sliding a byte at a time past what fits nothing.
void carveFreeBlock(CarverState& g, uint32_t pageNumber, const uint8_t* page, uint32_t o, uint32_t e,
                    const PagePattern& pattern)
{
    const uint32_t span = e - o;
    // The tables live in the run's state: a page has many blocks, a file many pages.
    auto& tiles = g.blockWork.tiles;
    auto& forms = g.blockWork.forms;
    auto& choice = g.blockWork.choice;
    auto& computed = g.blockWork.computed;
    tiles.assign(span + 1, -1);
    if (forms.size() < span + 1)
        forms.resize(span + 1);
    for (uint32_t i = 0; i <= span; ++i)
        forms[i].clear();
    choice.assign(span + 1, {-1, 0});
    computed.assign(span + 1, 0);

    auto formsAt = [&](uint32_t pos) -> std::vector<Candidate>& {
        auto& f = forms[pos - o];
        if (!computed[pos - o]) {
            computed[pos - o] = 1;
            Candidate whole;
            if (pos != o && wholeCell(g, page, pos, e, pattern, whole))
                f.push_back(std::move(whole));
            damagedCells(g, page, pos, e, pattern, f);
            std::stable_sort(f.begin(), f.end(), [](const Candidate& a, const Candidate& b) { return a.strength > b.strength; });
        }
        return f;
    };

    // Iterative depth-first search for an exact cut, remembering failures.
    std::function<bool(uint32_t, int)> cut = [&](uint32_t pos, int depth) -> bool {
        if (e - pos <= 3)
            return true;
        int8_t& known = tiles[pos - o];
        if (known >= 0)
            return known == 1;
        known = 0;
        if (depth > 512)  // bounded recursion: longer runs of cells take the greedy road below
            return false;
        auto& f = formsAt(pos);
        for (size_t i = 0; i < f.size(); ++i) {
            for (uint32_t skip = 0; skip < 4 && f[i].end + skip <= e; ++skip) {
                if (cut(f[i].end + skip, depth + 1)) {
                    choice[pos - o] = {int(i), f[i].end + skip};
                    known = 1;
                    return true;
                }
            }
        }
        return false;
    };

    // Most blocks hold one cell that fills them: no search needed.
    {
        auto& f = formsAt(o);
        if (!f.empty() && e - f.front().end <= 3) {
            const Candidate& cand = f.front();
            emitRow(g, pageNumber, page, cand, CarvedRowOrigin::FreeSpace);
            return;
        }
    }
    if (cut(o, 0)) {
        uint32_t pos = o;
        while (e - pos > 3 && choice[pos - o].first >= 0) {
            const Candidate& cand = forms[pos - o][size_t(choice[pos - o].first)];
            emitRow(g, pageNumber, page, cand, cand.strength == 4 ? CarvedRowOrigin::Unallocated : CarvedRowOrigin::FreeSpace);
            pos = choice[pos - o].second;
        }
        return;
    }
    uint32_t pos = o;
    while (e - pos > 3) {
        auto& f = formsAt(pos);
        if (f.empty()) {
            ++pos;
            continue;
        }
        const Candidate& cand = f.front();
        emitRow(g, pageNumber, page, cand, cand.strength == 4 ? CarvedRowOrigin::Unallocated : CarvedRowOrigin::FreeSpace);
        pos = cand.end;
    }
}

// Whether a freed cell fills the block [q, end) whole (but up to 3 fragment bytes): read
// after the block header (next block, block size) at q, its record header standing whole
// or lacking only its size byte. startsBlock: the cell only has to start the block (its
// end is not looked at).
bool freedCellFills(CarverState& g, const uint8_t* page, uint32_t q, uint32_t end, const PagePattern& pattern,
                    bool startsBlock = false)
{
    std::vector<Candidate>& forms = g.formScratch;
    forms.clear();
    damagedCells(g, page, q, end, pattern, forms, false);
    return std::any_of(forms.begin(), forms.end(), [end, startsBlock](const Candidate& c) {
        return c.strength >= 2 && (startsBlock || c.end + 3 >= end);
    });
}

// Whether the four bytes at q read as a block header (next block 0 or past the block, a
// size that holds a cell) whose block ends by limit; answers its end, or 0.
uint32_t blockAt(const uint8_t* page, uint32_t q, uint32_t limit)
{
    if (uint64_t(q) + 4 + kMinPayload > limit)
        return 0;
    const uint32_t next = get16(page + q), size = get16(page + q + 2);
    if (size < 4 + kMinPayload || q + size > limit || (next != 0 && next < q + size))
        return 0;
    return q + size;
}

// Whether the bytes from `from` to end, the end of a block that SQLite merged from freed cells,
// are the rest of those cells: up to 3 fragment bytes, or (after up to 3 fragment bytes) the
// next freed cell under the stale header of the block it was (next block 0 or past the merged
// one, its block ending by end), its record header standing whole or lacking only its size
// byte, and from its end the same again. A freed cell is merged with the free space after it,
// so a cell that starts a block fills it alone or with such neighbours: called with the end of
// the cell after a block header, it tells whether that cell fills its block. Reads the page
// only; uses g.mergedForms and g.mergedReach.
bool mergedCellsFillFrom(CarverState& g, const uint8_t* page, uint32_t from, uint32_t end, const PagePattern& pattern)
{
    if (uint64_t(from) + 3 >= end)
        return true;
    // The places a next cell may start, lowest first, each tried once.
    std::vector<uint32_t>& reach = g.mergedReach;
    reach.clear();
    const auto after = [&](uint32_t cellEnd) {
        for (uint32_t at = cellEnd; at <= cellEnd + 3 && at < end; ++at) {
            reach.push_back(at);
            std::push_heap(reach.begin(), reach.end(), std::greater<>());
        }
    };
    after(from);
    for (uint32_t last = ~0u; !reach.empty();) {
        std::pop_heap(reach.begin(), reach.end(), std::greater<>());
        const uint32_t at = reach.back();
        reach.pop_back();
        if (at == last)
            continue;
        last = at;
        const uint32_t blockEnd = blockAt(page, at, end), next = get16(page + at);
        if (!blockEnd || (next != 0 && next < end))
            continue;
        g.mergedForms.clear();
        damagedCells(g, page, at, blockEnd, pattern, g.mergedForms, false);
        for (const Candidate& c : g.mergedForms) {
            if (c.strength < 2)
                continue;
            if (c.end + 3 >= end)
                return true;
            after(c.end);
        }
    }
    return false;
}

// Whether the freed cell before the block header at q, in the same merged block (ending at
// mergedEnd), ends at q (but up to 3 fragment bytes): under the stale header of the block it
// was (next block 0 or past the merged one, its block ending at mergedEnd too), its record
// header standing whole or lacking only its size byte. The last cell of a merged block need
// not fill what is left of it; the cell before it shows where it starts. Uses g.mergedForms.
bool mergedCellEndsAt(CarverState& g, const uint8_t* page, uint32_t q, uint32_t mergedEnd, const PagePattern& pattern)
{
    for (uint32_t k = q >= 4 + kMinPayload ? q - 4 - kMinPayload : 0; k > 0; --k) {
        const uint32_t next = get16(page + k), size = get16(page + k + 2);
        if (k + size != mergedEnd || (next != 0 && next < mergedEnd))
            continue;
        g.mergedForms.clear();
        damagedCells(g, page, k, mergedEnd, pattern, g.mergedForms, false);
        if (std::any_of(g.mergedForms.begin(), g.mergedForms.end(),
                        [q](const Candidate& c) { return c.strength >= 2 && c.end <= q && c.end + 3 >= q; }))
            return true;
    }
    return false;
}

// Whether a freed cell stands in the block [q, end): its record header standing after the
// block header, and the cell filling the block or followed (after up to 3 fragment bytes)
// by the next cell of a merged block: under the stale header of the block it was (next
// block 0 or past the merged one), a freed cell that fills that block, or starts one that
// ends where the merged block ends; or the freed cell before it in a merged block ending
// where it starts (mergedCellEndsAt).
bool freedCellStands(CarverState& g, const uint8_t* page, uint32_t q, uint32_t end, const PagePattern& pattern)
{
    std::vector<Candidate>& forms = g.formScratch;
    forms.clear();
    damagedCells(g, page, q, end, pattern, forms, false);
    std::vector<uint32_t> ends;
    for (const Candidate& c : forms) {
        if (c.strength < 2)
            continue;
        if (c.end + 3 >= end)
            return true;
        ends.push_back(c.end);
    }
    for (const uint32_t cellEnd : ends) {
        for (uint32_t at = cellEnd; at <= cellEnd + 3; ++at) {
            const uint32_t blockEnd = blockAt(page, at, end), next = get16(page + at);
            if (blockEnd && (next == 0 || next >= end)
                && freedCellFills(g, page, at, blockEnd, pattern, blockEnd == end))
                return true;
        }
    }
    return !ends.empty() && mergedCellEndsAt(g, page, q, end, pattern);
}

// Whether the prefix or record header of a whole cell of the gap is made of the header of
// a free block where a freed cell stands: the block header with the record after it reads
// as a cell of its own (the size's low byte as a header size, the record's first bytes as
// its serial types), which would cut the walk over the gap's blocks in the middle of that
// freed cell. The freed cell is the one to read there. from: the first place a block header
// is looked for (the cell's start; for a cell read by its record header alone, up to 3 bytes
// before it, a block header whose size bytes the record header would be).
bool readsFreedBlockHeader(CarverState& g, const uint8_t* page, const Candidate& cand, uint32_t limit,
                           const PagePattern& pattern, uint32_t from)
{
    const uint64_t headerEnd = std::min<uint64_t>(cand.headerAt + cand.headerSize, cand.end);
    for (uint32_t q = from; q < headerEnd; ++q) {
        const uint32_t end = blockAt(page, q, limit);
        if (end && freedCellStands(g, page, q, end, pattern))
            return true;
    }
    return false;
}

// A cell written over the tail of a whole cell of the gap when that space was free, and
// freed later: its block header (next block 0 or past it, its size), stale once the span
// around it was merged, stands among the older cell's values, its block ends by the gap's
// end (limit), and after it a record header of the page's table stands (whole, or lacking
// only its size byte), whose cell runs past the older cell's end and fills the block, alone or
// with the freed cells merged after it (SQLite took the cell's size from the free slot, and
// freed that much). Answers where that block starts, 0 when none does. The older cell's values
// from there on are the newer cell's bytes.
uint32_t newerCellOverTail(CarverState& g, const uint8_t* page, const Candidate& older, uint32_t limit,
                           const PagePattern& pattern)
{
    if (!pattern.known() || older.local < older.payload)
        return 0;
    for (uint32_t q = older.headerAt + uint32_t(older.headerSize); q + 4 <= older.end; ++q) {
        const uint32_t blockEnd = blockAt(page, q, limit);
        if (blockEnd <= older.end)
            continue;
        std::vector<Candidate>& forms = g.formScratch;
        forms.clear();
        damagedCells(g, page, q, blockEnd, pattern, forms, false);
        if (std::any_of(forms.begin(), forms.end(), [&](const Candidate& c) {
                return c.strength >= 2 && c.end > older.end && mergedCellsFillFrom(g, page, c.end, blockEnd, pattern);
            }))
            return q;
    }
    return 0;
}

// Unallocated mode: whole cells starting in [from, to) and ending by limit, tried at every
// byte, inside a row already found too (a cell may have been written over the bytes of an
// older one). covered (the gap of a leaf page) collects the byte ranges of the rows found,
// and overTails the blocks of newer cells written over their tails (newerCellOverTail);
// pattern, when given and still unknown, learns from them.
void scanUnallocated(CarverState& g, uint32_t pageNumber, const uint8_t* page, uint32_t from, uint32_t to,
                     uint32_t limit, const PagePattern& pattern,
                     std::vector<std::pair<uint32_t, uint32_t>>* covered = nullptr,
                     std::vector<uint32_t>* overTails = nullptr)
{
    Candidate cand;
    for (uint32_t p = from; p < to && p + 3 < limit;) {
        // A payload length varint of 0 (zeroed space) is the common case: skip it fast.
        if (page[p] == 0) {
            ++p;
            continue;
        }
        if (wholeCell(g, page, p, limit, pattern, cand)
            && !(covered && readsFreedBlockHeader(g, page, cand, limit, pattern, cand.start))) {
            const uint32_t tail = overTails ? newerCellOverTail(g, page, cand, limit, pattern) : 0;
            emitRow(g, pageNumber, page, cand, CarvedRowOrigin::Unallocated, tail);
            if (covered)
                covered->emplace_back(p, cand.end);
            if (tail)
                overTails->push_back(tail);
        }
        ++p;
    }
}

PagePattern learnPattern(CarverState& g, const uint8_t* page, uint32_t pointers, uint32_t cellCount);

// A cell of the gap whose prefix (payload length and row id) was overwritten: at h a
// record header with the columns of a row of the page's table (no more than its live rows
// have, no fewer than the fewest of them: rows written before a column was added keep
// fewer), each of a storage class the table holds there, whose values end by limit.
bool headerOnlyCell(CarverState& g, const uint8_t* page, uint32_t h, uint32_t limit, const PagePattern& pattern,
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
    if (!readSerialTypes(g, c, h + header->value, 0, valueBytes, pattern.columns, pattern.classes.data(),
                         limit - h)
        || g.scratch.size() < pattern.fewestColumns)
        return false;
    cand = Candidate{};
    cand.start = h;
    cand.headerAt = h;
    cand.headerSize = header->value;
    cand.payload = header->value + valueBytes;
    cand.strength = 3;
    // Only rows that lie in the page whole: the overflow pointer of a lost cell cannot be told.
    return cand.payload <= g.maxLocal && finishCandidate(g, page, cand, limit, pattern) && cand.local == cand.payload;
}

// Cells freed into a free block of their own and later merged into the gap (the cell at
// the start of the content area was freed next to them, and the area's start moved past
// both): the free block header (next block, block size) overwrote the cell's payload
// length and row id, and the record stands whole from its header size on. Such a cell is
// a plausible free block header followed by a record header of the page's table, whose
// cell fits the block's size. The walk over the gap's old free blocks looks inside the
// spans it carves (carveCellsInsideBlock); this pass finds the ones left after it. The rows
// are keyed as the other rows without their prefix. covered: the byte ranges of the rows
// found on the page so far, which the cells must not overlap.
void scanMergedFreedCells(CarverState& g, uint32_t pageNumber, const uint8_t* page, uint32_t from, uint32_t to,
                          const PagePattern& pattern, std::vector<std::pair<uint32_t, uint32_t>> covered)
{
    if (!pattern.known())
        return;
    // The ranges by their start, and the furthest end among the first k of them: a range
    // [a, b) overlaps one of them when one that starts before b ends after a. The cells
    // found here lie after every position still to be tried.
    std::sort(covered.begin(), covered.end());
    std::vector<uint32_t> furthest(covered.size());
    for (size_t k = 0; k < covered.size(); ++k)
        furthest[k] = std::max(covered[k].second, k ? furthest[k - 1] : 0);
    const auto overlaps = [&](uint32_t a, uint32_t b) {
        const size_t k = size_t(std::lower_bound(covered.begin(), covered.end(), std::make_pair(b, uint32_t(0)))
                                - covered.begin());
        return k > 0 && furthest[k - 1] > a;
    };
    for (uint32_t p = from; uint64_t(p) + 4 + kMinPayload <= to;) {
        const uint32_t next = get16(page + p);
        const uint32_t size = get16(page + p + 2);
        Candidate cand;
        if (size >= 4 + kMinPayload && p + size <= g.usable && (next == 0 || next >= p + size)
            && !overlaps(p, p + 4) && headerOnlyCell(g, page, p + 4, to, pattern, cand)
            && 4 + cand.payload <= size && !overlaps(p, cand.end)) {
            cand.start = p;
            cand.hasRowId = false;
            cand.rowid = g.lostRowIds++;
            emitRow(g, pageNumber, page, cand, CarvedRowOrigin::Unallocated);
            p = cand.end;
            continue;
        }
        ++p;
    }
}

// Whether a record that a block of the gap gave after a block header owns its bytes: its record
// header stood whole (the page's table took its types as they stand), or its cell fills its
// block (cut at end), alone or with the freed cells merged after it. A record read with a
// header size or first type the page's table supplied, that fills nothing, may be made of the
// real cells under it (a cell's last value read as a header of a blob running over the cells
// after it): it owns nothing.
bool ownsItsBytes(CarverState& g, const uint8_t* page, const FoundRow& r, uint32_t end, const PagePattern& pattern)
{
    if (r.strength >= 3)
        return true;
    const uint32_t blockEnd = std::min<uint32_t>(r.start + get16(page + r.start + 2), end);
    return r.end <= blockEnd && mergedCellsFillFrom(g, page, r.end, blockEnd, pattern);
}

// Whether, where a freed cell ends (after up to 3 fragment bytes), the next freed cell of the
// same merged block stands: under the stale header of the block it was, which ends where the
// merged block ends (mergedEnd; next block 0 or past it), its record header standing whole or
// lacking only its size byte, its cell ending by limit. Uses g.mergedForms.
bool mergedCellFollows(CarverState& g, const uint8_t* page, uint32_t cellEnd, uint32_t mergedEnd, uint32_t limit,
                       const PagePattern& pattern)
{
    for (uint32_t at = cellEnd; at <= cellEnd + 3 && uint64_t(at) + 4 + kMinPayload <= limit; ++at) {
        const uint32_t next = get16(page + at), size = get16(page + at + 2);
        if (at + size != mergedEnd || (next != 0 && next < mergedEnd))
            continue;
        g.mergedForms.clear();
        damagedCells(g, page, at, std::min(mergedEnd, limit), pattern, g.mergedForms, false);
        if (std::any_of(g.mergedForms.begin(), g.mergedForms.end(), [](const Candidate& c) { return c.strength >= 2; }))
            return true;
    }
    return false;
}

// The records a block of the gap gave after a block header that hold a place: whether any
// does, and of those that own their bytes (ownsItsBytes) the furthest end, 0 when none does,
// and where that one's values start and its block ends (cut at the end of the block carved).
struct RecordsAround {
    bool inside = false;
    uint32_t ownerEnd = 0;
    uint32_t ownerValuesAt = 0;
    uint32_t ownerBlockEnd = 0;
};

// The records of rows[from...] (by their start) read after a block header around q; owns keeps
// ownsItsBytes by row (-1: not asked yet).
RecordsAround recordsAround(CarverState& g, const uint8_t* page, const std::vector<FoundRow>& rows, size_t from,
                            uint32_t q, uint32_t end, const PagePattern& pattern, std::vector<int8_t>& owns)
{
    RecordsAround around;
    for (size_t k = from; k < rows.size() && rows[k].start < q; ++k) {
        if (rows[k].whole() || q >= rows[k].end)
            continue;
        around.inside = true;
        if (owns[k] < 0)
            owns[k] = ownsItsBytes(g, page, rows[k], end, pattern);
        if (owns[k] && rows[k].end > around.ownerEnd) {
            around.ownerEnd = rows[k].end;
            around.ownerValuesAt = rows[k].valuesAt;
            around.ownerBlockEnd = std::min<uint32_t>(rows[k].start + get16(page + rows[k].start + 2), end);
        }
    }
    return around;
}

// Cells inside a block of the gap after its first row. SQLite merges a freed cell with the
// free block right after it: the lower cell's header (next block, block size) takes both
// sizes, and the upper cell's own header stays in front of its record, stale, naming the
// size its block had then, which ends where the merged block ends or before (the merged
// block may have grown at its end since). The walk reads a block from any four bytes that
// look like a header (a stale one, or old cell pointers), and such a block can end inside a
// later cell, or hold several stale records before it: after the block's rows the walk goes
// on at the block's end, so that cell was never tried. Every place in the block after the
// start of its first row where a block header stands inside the span of the block's own
// header or of the header at the start of one of its rows, before a record header of the
// page's table whose cell fits that block (cut at limit), is carved as a block of its own;
// records found already are not handed out again. A header whose block would run past every
// such span is no stale header of it, and is not carved here: a crafted gap can repeat a
// plausible header at every few bytes, each one's block running past the one before (a
// cell of such a place that lies apart from the rows found is still tried by
// scanMergedFreedCells). A header that stands inside a record the block gave after a block
// header is taken only where a freed cell stands there that SQLite could have left: inside a
// record that owns its bytes (ownsItsBytes), a cell written over that record's tail (its block
// header among the record's values), running past its end and filling its block, alone or with the freed cells merged after it (as
// newerCellOverTail asks of a cell over a whole cell's tail), a block that SQLite merged into
// the record's own (both end together); inside records that own nothing, a cell that the next
// freed cell of its merged block follows (a cell alone in a block as short as the record is no
// more than a coincidence of the record's bytes). Other
// headers there are those records' bytes (a crafted chain of headers, each inside the one
// before and all running to the gap's end, gives a record every few of them). Blocks carved
// here share a budget of a few times the page. Answers where the walk goes on: end, or the end
// of the last block carved here when that lies further.
uint32_t carveCellsInsideBlock(CarverState& g, uint32_t pageNumber, const uint8_t* page, uint32_t o, uint32_t end,
                               uint32_t limit, const PagePattern& pattern, const std::vector<FoundRow>& rows)
{
    if (!pattern.known() || rows.empty())
        return end;
    // The spans: the block's own, and those that the headers at the starts of its rows name
    // (old cell pointers can read as a block that ends inside a merged block, whose first
    // cell's header names the merged block's end).
    uint32_t spanEnd = o + get16(page + o + 2);
    uint32_t first = rows.front().start;
    for (const FoundRow& r : rows) {
        first = std::min(first, r.start);
        if (r.start + 4 > g.usable)
            continue;
        const uint32_t next = get16(page + r.start), size = get16(page + r.start + 2);
        if (size >= 4 && r.start + size <= g.usable && (next == 0 || next >= r.start + size))
            spanEnd = std::max(spanEnd, r.start + size);
    }
    std::vector<Candidate> forms;
    std::vector<int8_t> owns(rows.size(), -1);
    size_t row = 0;  // the rows by their start (carveFreeBlock finds them in that order)
    for (uint32_t q = first + 1; q < end && uint64_t(q) + 4 + kMinPayload <= limit && g.innerWorkLeft; ++q) {
        const uint32_t next = get16(page + q);
        const uint32_t size = get16(page + q + 2);
        if (size < 4 + kMinPayload || q + size > spanEnd || (next != 0 && next < q + size))
            continue;
        while (row < rows.size() && rows[row].end <= q)
            ++row;
        const RecordsAround around = recordsAround(g, page, rows, row, q, end, pattern, owns);
        const uint32_t blockEnd = std::min<uint32_t>(q + size, limit);
        // Inside a record that owns its bytes only a block header among its values whose block
        // ends with the record's can start a cell over its tail.
        if (around.ownerEnd
            && (q < around.ownerValuesAt || q + 4 > around.ownerEnd
                || std::min(q + size, end) != around.ownerBlockEnd))
            continue;
        forms.clear();
        damagedCells(g, page, q, blockEnd, pattern, forms, false);
        // The record header must stand whole, or lack only its size byte.
        const auto freedCellThere = [&](const Candidate& c) {
            if (c.strength < 2 || handedOutBefore(g, c))
                return false;
            if (around.ownerEnd)
                return c.end > around.ownerEnd && mergedCellsFillFrom(g, page, c.end, blockEnd, pattern);
            return !around.inside || mergedCellFollows(g, page, c.end, q + size, blockEnd, pattern);
        };
        if (std::none_of(forms.begin(), forms.end(), freedCellThere))
            continue;
        g.innerWorkLeft -= std::min<uint64_t>(g.innerWorkLeft, blockEnd - q);
        carveFreeBlock(g, pageNumber, page, q, blockEnd, pattern);
        end = std::max(end, blockEnd);
    }
    return end;
}

// The block at q of a newer cell written over the tail of a whole cell of the gap
// (newerCellOverTail), carved up to the next cell of the gap found whole or by its record
// header (covered: their byte ranges, sorted, ending with the gap's end), and inside it
// where stale headers stand. Answers where the walk goes on.
uint32_t carveOverTail(CarverState& g, uint32_t pageNumber, const uint8_t* page, uint32_t q,
                       const std::vector<std::pair<uint32_t, uint32_t>>& covered, uint32_t to,
                       const PagePattern& pattern)
{
    const auto after = std::upper_bound(covered.begin(), covered.end(), std::make_pair(q, ~0u));
    const uint32_t limit = after == covered.end() ? to : after->first;
    const uint32_t end = std::min<uint32_t>(q + get16(page + q + 2), limit);
    std::vector<FoundRow> rows;
    g.foundRows = &rows;
    carveFreeBlock(g, pageNumber, page, q, end, pattern);
    g.foundRows = nullptr;
    return rows.empty() ? q : carveCellsInsideBlock(g, pageNumber, page, q, end, limit, pattern, rows);
}

// The shape of the table of a leaf page that holds no live row (its root page emptied, a
// page of the freelist whose header was reset), from the whole cells of its gap [from, to)
// read with no shape known. Learnt before the gap's passes, so that they read such a page as
// they read one with live rows.
PagePattern gapPattern(CarverState& g, const uint8_t* page, uint32_t from, uint32_t to)
{
    PagePattern pattern;
    Candidate cand;
    for (uint32_t p = from; p < to && p + 3 < to; ++p) {
        if (page[p] != 0 && wholeCell(g, page, p, to, pattern, cand))
            pattern.add(cand.types);
    }
    return pattern;
}

// From here until closeGap, the records a leaf page's gap hands out are kept, so that none is
// handed out twice.
void openGap(CarverState& g)
{
    g.gapRecords.clear();
    g.gapContents.clear();
    g.inGap = true;
}

void closeGap(CarverState& g) { g.inGap = false; }

// The gap of a table leaf page (the gap state open): whole cells first; then, between them,
// the free blocks that stood there before the page was emptied and reset (their headers still
// name their sizes), carved with the shape of the page's rows, and the blocks that stand
// inside them.
void scanLeafGap(CarverState& g, uint32_t pageNumber, const uint8_t* page, uint32_t from, uint32_t to,
                 PagePattern pattern)
{
    std::vector<std::pair<uint32_t, uint32_t>> covered;
    std::vector<uint32_t> overTails;
    if (!pattern.known())
        pattern = gapPattern(g, page, from, to);
    scanUnallocated(g, pageNumber, page, from, to, to, pattern, &covered, &overTails);
    // Cells whose prefix was overwritten: by the pointer array grown over them (the header
    // then starts within a prefix's length of the array's end), or by the end of a later
    // cell written over their start.
    if (pattern.known()) {
        std::vector<uint32_t> starts;
        for (uint32_t h = from; h < std::min<uint32_t>(from + 18, to); ++h)
            starts.push_back(h);
        for (const auto& [a, b] : covered)
            starts.push_back(b);
        std::vector<std::pair<uint32_t, uint32_t>> found;
        uint32_t after = 0;
        for (uint32_t h : starts) {
            if (h < after)
                continue;
            // A whole cell found there already holds these bytes.
            const bool inside = std::any_of(covered.begin(), covered.end(),
                                            [h](const auto& r) { return h >= r.first && h < r.second; });
            Candidate cand;
            if (inside || !headerOnlyCell(g, page, h, to, pattern, cand)
                || readsFreedBlockHeader(g, page, cand, to, pattern, std::max(from, h >= 3 ? h - 3 : 0)))
                continue;
            cand.hasRowId = false;
            cand.rowid = g.lostRowIds++;
            emitRow(g, pageNumber, page, cand, CarvedRowOrigin::Unallocated);
            found.emplace_back(cand.start, cand.end);
            after = cand.end;
        }
        covered.insert(covered.end(), found.begin(), found.end());
        std::sort(covered.begin(), covered.end());
    }
    // The rows of the gap found so far; the walk adds its own.
    std::vector<std::pair<uint32_t, uint32_t>> handedOut = covered;
    covered.emplace_back(to, to);
    g.emittedRanges = &handedOut;
    std::vector<FoundRow> rows;
    g.innerWorkLeft = kInnerWorkPerPage * uint64_t(g.usable);
    std::sort(overTails.begin(), overTails.end());
    size_t tail = 0;
    uint32_t p = from;
    for (const auto& [a, b] : covered) {
        while (p + 8 <= a) {
            const uint16_t size = get16(page + p + 2);
            const uint16_t next = get16(page + p);
            // A block that runs into cells written after the reset is cut where they start,
            // unless a freed cell fills it whole: a cell read over its last bytes is then a
            // misreading of them.
            if (size >= 8 && p + size <= g.usable && (next == 0 || next >= p + size)) {
                uint32_t end = std::min<uint32_t>(p + size, a);
                if (end < p + size && p + size <= to && freedCellFills(g, page, p, p + size, pattern))
                    end = p + size;
                rows.clear();
                g.foundRows = &rows;
                carveFreeBlock(g, pageNumber, page, p, end, pattern);
                g.foundRows = nullptr;
                // A block that gave a row (new, or one the page gave already) was a block:
                // the walk goes on after it, and inside it where stale headers stand. A
                // block that only held copies of live rows says nothing of the bytes after
                // them: the walk goes on at the next byte.
                const auto notCopy = [](const FoundRow& r) { return r.outcome != FoundRow::LiveCopy; };
                if (std::any_of(rows.begin(), rows.end(), notCopy)) {
                    p = carveCellsInsideBlock(g, pageNumber, page, p, end, a, pattern, rows);
                    continue;
                }
            }
            ++p;
        }
        p = std::max(p, b);
        for (; tail < overTails.size() && overTails[tail] < b; ++tail)
            p = std::max(p, carveOverTail(g, pageNumber, page, overTails[tail], covered, to, pattern));
    }
    g.emittedRanges = nullptr;
    scanMergedFreedCells(g, pageNumber, page, from, to, pattern, handedOut);
}

// The shape of the page's table from the record headers of its live cells (the first 64
// are enough: a page holds one table).
PagePattern learnPattern(CarverState& g, const uint8_t* page, uint32_t pointers, uint32_t cellCount)
{
    PagePattern pattern;
    for (uint32_t i = 0; i < std::min<uint32_t>(cellCount, 64); ++i) {
        const uint32_t ptr = get16(page + pointers + 2 * i);
        Cursor c(page, g.usable);
        if (ptr >= g.usable || !c.seek(ptr))
            continue;
        auto payload = readVarint(c);
        auto rowid = payload ? readVarint(c) : std::nullopt;
        const size_t headerAt = c.position();
        auto header = rowid ? readVarint(c) : std::nullopt;
        uint64_t valueBytes = 0;
        if (!header || header->value <= header->length || header->value > payload->value
            || !readSerialTypes(g, c, headerAt + header->value, 0, valueBytes))
            continue;
        pattern.add(g.scratch);
    }
    return pattern;
}

std::optional<BtreeHeader> readBtreeHeaderAt(const CarverState& g, uint32_t number)
{
    const uint32_t at = headerOffset(number);
    auto h = readBtreeHeader(g, g.page(number) + at);
    if (h && at) {
        // Offsets in the header count from the page start; only the pointer array moves.
        h->pointers += at;
        h->pointersEnd += at;
        if (h->pointersEnd > h->contentStart)
            return std::nullopt;
    }
    return h;
}

template <typename Fn>
void walkBtree(CarverState& g, uint32_t root, std::vector<uint8_t>& seen, Fn&& fn)
{
    std::vector<uint32_t> stack{root};
    while (!stack.empty()) {
        const uint32_t number = stack.back();
        stack.pop_back();
        if (number < 1 || number > g.filePages || seen[number] || g.onFreelist[number])
            continue;
        seen[number] = 1;
        const auto h = readBtreeHeaderAt(g, number);
        if (!h || (h->type != 5 && h->type != 13))
            continue;
        fn(number, *h);
        if (h->type != 5)
            continue;
        const uint8_t* page = g.page(number);
        stack.push_back(get32(page + headerOffset(number) + 8));
        for (uint32_t i = 0; i < h->cellCount; ++i) {
            const uint32_t ptr = get16(page + h->pointers + 2 * i);
            if (ptr + 4 <= g.usable)
                stack.push_back(get32(page + ptr));
        }
    }
}

// The free blocks of a page in chain order, stopping at the first link that goes
// backwards, overlaps or leaves the page.
std::vector<std::pair<uint32_t, uint32_t>> freeBlocks(const CarverState& g, const uint8_t* page, uint32_t first)
{
    std::vector<std::pair<uint32_t, uint32_t>> blocks;
    uint32_t at = first, minAt = 0;
    while (at != 0 && at >= minAt && at + 4 <= g.usable && blocks.size() < g.usable / 4) {
        const uint32_t size = get16(page + at + 2);
        if (size < 4 || at + size > g.usable)
            break;
        blocks.emplace_back(at, at + size);
        minAt = at + size;
        at = get16(page + at);
    }
    return blocks;
}

void markFreelist(CarverState& g, const uint8_t* db)
{
    g.onFreelist.assign(g.filePages + 1, 0);
    g.overflowUses.assign(g.filePages + 1, 0);
    g.chainSeen.assign(g.filePages + 1, 0);
    g.liveOverflow.assign(g.filePages + 1, 0);
    g.overflowHopsLeft = kOverflowHopsPerPage * uint64_t(g.filePages) + 1024;
    g.liveHopsLeft = g.overflowHopsLeft;
    uint32_t trunk = get32(db + 32);
    uint32_t visited = 0;
    while (trunk >= 2 && trunk <= g.filePages && !g.onFreelist[trunk] && visited++ < g.filePages) {
        g.onFreelist[trunk] = 2;
        const uint8_t* t = g.page(trunk);
        const uint32_t count = std::min<uint32_t>(get32(t + 4), g.usable / 4 - 2);
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t leaf = get32(t + 8 + 4 * i);
            if (leaf >= 2 && leaf <= g.filePages)
                g.onFreelist[leaf] = 1;
        }
        trunk = get32(t);
    }
}

void carvePage(CarverState& g, uint32_t number)
{
    const uint8_t* page = g.page(number);
    const PagePattern none;
    auto header = readBtreeHeader(g, page);
    const bool free = g.onFreelist[number];
    if (!header) {
        // Overflow pages, freelist trunks, pages of no known kind: whole cells anywhere.
        scanUnallocated(g, number, page, 0, g.usable, g.usable, none);
        return;
    }
    if (header->type != 13) {
        // Interior and index pages hold no rows; their gap may keep cells of the leaf page
        // the page once was.
        if (free)
            scanUnallocated(g, number, page, 0, g.usable, g.usable, none);
        else
            scanUnallocated(g, number, page, header->pointersEnd, header->contentStart, header->contentStart, none);
        return;
    }
    const auto blocks = freeBlocks(g, page, header->firstFreeBlock);
    const uint8_t* gap = page + header->pointersEnd;
    const bool gapHoldsBytes =
        std::any_of(gap, page + header->contentStart, [](uint8_t b) { return b != 0; });
    if (blocks.empty() && !gapHoldsBytes && !free)
        return;  // a leaf page with nothing deleted on it
    const PagePattern pattern = learnPattern(g, page, header->pointers, header->cellCount);
    if (!free) {
        for (const auto& [o, e] : blocks)
            carveFreeBlock(g, number, page, o, e, pattern);
        openGap(g);
        scanLeafGap(g, number, page, header->pointersEnd, header->contentStart, pattern);
        closeGap(g);
        return;
    }
    // A leaf page on the freelist: every cell of it is deleted, those its header lists too.
    // All of it after the pointers is read as the gap (its cells stand whole, its free blocks
    // and old blocks in between), its free blocks first: a record read twice, from the chain
    // and by the gap's walk, or from an old copy of a cell and the cell, is handed out once.
    openGap(g);
    for (const auto& [o, e] : blocks)
        carveFreeBlock(g, number, page, o, e, pattern);
    scanLeafGap(g, number, page, header->pointersEnd, g.usable, pattern);
    closeGap(g);
}

} // namespace

CarveError carveSqliteBytes(const uint8_t* data, uint64_t size, const RowSink& sink, const PageProgress& progress,
                            CarveStats* stats)
{
    if (stats)
        *stats = CarveStats{};
    if (!data || size < 100)
        return {CarveError::TooShort, "file shorter than the 100-byte database header"};
    CarverState g;
    g.db_origin = data;
    g.fileSize = size;
    uint32_t pageSize = get16(data + 16);
    if (pageSize == 1)
        pageSize = 65536;
    if (pageSize < 512 || (pageSize & (pageSize - 1)) != 0)
        return {CarveError::BadPageSize, "page size " + std::to_string(pageSize) + " is no power of two from 512 to 65536"};
    const uint32_t reserved = data[20];
    if (pageSize - reserved < 480)
        return {CarveError::BadPageSize, "usable page size " + std::to_string(pageSize - reserved) + " below 480"};
    g.page_size = pageSize;
    g.usable = pageSize - reserved;
    g.page_count = get32(data + 28);
    g.filePages = uint32_t(std::min<uint64_t>(size / pageSize, std::numeric_limits<uint32_t>::max()));
    g.encoding = textEncoding(get32(data + 56));
    g.maxLocal = g.usable - 35;
    g.minLocal = (g.usable - 12) * 32 / 255 - 23;
    g.sink = &sink;
    g.scratch.reserve(kMaxColumns + 1);
    if (stats) {
        stats->fileSize = size;
        stats->pageSize = pageSize;
        stats->pageCount = g.page_count;
    }
    markFreelist(g, data);
    indexLiveTables(g);

    // Every whole page is reported before it is searched. Page 1 (the database header and
    // the schema table) is reported too, but never searched.
    for (uint32_t number = 1; number <= g.filePages; ++number) {
        if (progress && !progress(number, uint64_t(number - 1) * pageSize)) {
            if (stats)
                stats->stopped = true;
            break;
        }
        if (number > 1)
            carvePage(g, number);
        if (stats)
            stats->lastPage = number;
    }
    if (stats) {
        stats->rows = g.rows;
        stats->overflowPagesCopied = g.overflowPagesCopied;
        stats->liveOverflowHops = g.liveHops;
    }
    return {};
}

CarveError carveSqliteFile(const std::string& path, const RowSink& sink, const PageProgress& progress,
                           CarveStats* stats)
{
    MappedFile file;
    // O_NONBLOCK: a named pipe in the database's place must not hold the open until a
    // writer comes; only a regular file is carved.
    file.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (file.fd < 0)
        return {CarveError::Open, "cannot open " + path + ": " + std::strerror(errno)};
    struct stat st {};
    if (fstat(file.fd, &st) != 0)
        return {CarveError::Open, "cannot examine " + path + ": " + std::strerror(errno)};
    if (!S_ISREG(st.st_mode))
        return {CarveError::Open, path + " is not a regular file"};
    if (st.st_size < 100)
        return {CarveError::TooShort, path + " is shorter than the 100-byte database header"};
    void* mapped = mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, file.fd, 0);
    if (mapped == MAP_FAILED)
        return {CarveError::Map, "cannot map " + path + ": " + std::strerror(errno)};
    file.data = static_cast<const uint8_t*>(mapped);
    file.size = uint64_t(st.st_size);
    madvise(mapped, file.size, MADV_SEQUENTIAL);
    return carveSqliteBytes(file.data, file.size, sink, progress, stats);
}

} // namespace velmor::recovery
