#pragma once
// The carver's shared structures and what each of its files offers the others. The
// public interface is sqlite_carver.h; nothing outside src/recovery includes this.
#include "recovery/sqlite_carver.h"
#include "recovery/sqlite_record.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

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

namespace velmor::recovery::detail {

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
// page's size (a real page holds a few such blocks; each one is carved once), and cut texts
// are looked through as far for a newer cell written inside them.
constexpr uint64_t kInnerWorkPerPage = 8;

// A cell freed into a block of its own size leaves up to 3 bytes of it unused: SQLite
// keeps no free block under 4 bytes, it counts them as fragmented bytes (page header
// offset 7) and leaves them in place.
constexpr uint32_t kMaxFragment = 3;

// Whether a cell that ends at cellEnd ends the block (or the rest of one) ending at blockEnd:
// what is left after it is a fragment at most.
inline bool endsBlock(uint64_t cellEnd, uint64_t blockEnd)
{
    return cellEnd <= blockEnd && cellEnd + kMaxFragment >= blockEnd;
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
    // Every bit of the key moves the slot: keys made of two 32-bit halves (a place and an end)
    // often differ in the high half alone.
    static size_t spread(uint64_t key)
    {
        const uint64_t h = key * 0x9E3779B97F4A7C15ull;
        return size_t(h ^ (h >> 32));
    }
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
inline uint64_t hashBytes(const uint8_t* p, size_t n, uint64_t seed)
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

// Vectors lent to functions that call one another (the gap's predicates read the cells after
// a block header, and ask the same of the cells after those): each loan is a vector that no
// caller further up holds, given back when the loan ends, its room kept, so that the walk
// allocates only while its calls nest deeper than before.
template <typename T>
class Lender {
public:
    class Loan {
    public:
        explicit Loan(Lender& lender) : lender_(lender), item_(lender.take()) {}
        ~Loan() { --lender_.lent_; }
        Loan(const Loan&) = delete;
        Loan& operator=(const Loan&) = delete;
        std::vector<T>& operator*() { return item_; }
        std::vector<T>* operator->() { return &item_; }

    private:
        Lender& lender_;
        std::vector<T>& item_;
    };

private:
    std::vector<T>& take()
    {
        if (lent_ == items_.size())
            items_.push_back(std::make_unique<std::vector<T>>());  // the vectors lent stay where they are
        std::vector<T>& item = *items_[lent_++];
        item.clear();
        return item;
    }
    std::vector<std::unique_ptr<std::vector<T>>> items_;
    size_t lent_ = 0;
};

// Points one of CarverState's collectors (foundRows, emittedRanges) at a caller's vector for
// as long as it lives.
template <typename T>
class Collecting {
public:
    Collecting(T*& collector, T& into) : collector_(collector), before_(collector) { collector_ = &into; }
    ~Collecting() { collector_ = before_; }
    Collecting(const Collecting&) = delete;
    Collecting& operator=(const Collecting&) = delete;

private:
    T*& collector_;
    T* before_;
};

// CarverState: one run over one file.
// A place on placeLeadsToEnd's path: the freed cells under its stale header, the one being
// followed, and the fragment after it being tried next.
struct LeadFrame {
    uint32_t at = 0;
    const std::vector<Candidate>* forms = nullptr;
    uint32_t form = 0;
    uint32_t skip = 0;
};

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
    std::vector<uint32_t> chainPages;  // the pages of the chain followed last, in chain order
    // Rows with overflow pages, held until the walk ends (holdLongRow): those whose chain
    // stands, and the cut ones with their row id. SQLite hands a deleted row's freed overflow
    // pages to the next row that needs pages, and when that row is deleted too both freed
    // cells reach one chain whose length fits both; and a cell that a b-tree balance copied
    // to another page may stand whole in one place and cut in the other. Which freed cells
    // reach a page, and which copy of a row stands whole, is known once every page was walked.
    struct HeldRow {
        CarvedRow row;  // its cells and payload are made again when it is handed out
        Candidate cand;
        std::vector<uint32_t> chain;  // the pages of its chain; empty for a cut row
        uint64_t key = 0;             // its record (recordKey)
        uint32_t sameShape = KeySet::kNone;  // the row held before it with the same payload length and types
        bool shared = false;  // another record's chain reaches one of its pages
    };
    std::vector<HeldRow> heldRows;
    KeySet heldShapes;  // by payload length and serial types: the last row held with them
    // The rows without overflow pages handed out: with their row id, by record and row id and
    // by record alone; without it, by record.
    KeySet rowIdRecords, recordsWithRowId, recordsWithoutRowId;
    std::vector<uint32_t> chainOwner;  // by page number: the held row whose chain holds it (index + 1)
    const RowSink* sink = nullptr;
    uint64_t rows = 0;
    uint64_t liveCopies = 0;
    uint64_t innerWorkLeft = 0;  // bytes of the page's gap carveCellsInsideBlock may still carve
    int64_t lostRowIds = 0;  // rows found by their record header alone, numbered in the run
    bool inCutText = false;  // while whole cells are looked for inside a cut text (cutWhereNewerCellsBegin)
    uint64_t cutTextWorkLeft = 0;  // bytes of the page's cut texts still to be looked through for newer cells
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
    Lender<uint8_t> livePayloads;  // a live row's payload being compared
    std::vector<uint64_t> liveValues;  // the value keys of the live rows (valuesKey), sorted
    bool liveValuesIndexed = false;
    Lender<int64_t> typeLists;  // the serial types of a record being read
    // The freed cells after each block header the passes over one gap asked about, by the
    // header's place and the block's end (freedCellsAt): they ask of the same headers again
    // and again, and the answer depends on the page's bytes and table alone. freedCellLists
    // keeps the lists that are not empty (a deque: a list handed out stays where it is while
    // more are added), the first freedCellListsUsed of them this gap's; emptied when a gap's
    // walk starts.
    KeySet freedCellsIndex;
    std::deque<std::vector<Candidate>> freedCellLists;
    size_t freedCellListsUsed = 0;
    Lender<uint32_t> places;   // places still to be tried
    // Whether a freed cell under a stale header at a place leads to the end of its merged
    // block (placeLeadsToEnd), by place and block end, in the gap being walked: the page's
    // bytes and table alone decide it. Emptied when a gap's walk starts.
    KeySet leadsToEnd;
    Lender<LeadFrame> leadFrames;  // placeLeadsToEnd's path
    // readSerialTypes' own: where it reads the types before it hands them over.
    std::vector<int64_t> typeBuffer = std::vector<int64_t>(kMaxColumns + 1);
    struct BlockWork {
        std::vector<int8_t> tiles;                    // a cut from here on: -1 not tried, 0 none, 1 found
        std::vector<std::vector<Candidate>> forms;    // the cells that may start here
        std::vector<std::pair<int, uint32_t>> choice; // form index, next position
        std::vector<uint8_t> computed;
    } blockWork;  // carveFreeBlock's tables, by position in the block

    const uint8_t* page(uint32_t number) const { return db_origin + uint64_t(number - 1) * page_size; }
};

struct BtreeHeader {
    uint8_t type = 0;
    uint32_t firstFreeBlock = 0;
    uint32_t cellCount = 0;
    uint32_t contentStart = 0;
    uint32_t pointers = 0;  // page offset of the cell pointer array
    uint32_t pointersEnd = 0;
};

// ---- sqlite_record.cpp: record headers and the forms a cell is read in

// Local payload bytes of a table leaf cell of payload length P.
uint32_t localPayload(const CarverState& g, uint64_t payload);
// Reads serial types from c until it reaches headerEnd (or, when headerEnd is 0, until
// count types were read), at most maxColumns of them, into out, and the sum of the value
// lengths.
bool readSerialTypes(CarverState& g, Cursor& c, size_t headerEnd, uint32_t count, uint64_t& valueBytes,
                     std::vector<int64_t>& out, uint32_t maxColumns = kMaxColumns,
                     const uint8_t* columnClasses = nullptr,
                     uint64_t maxValueBytes = std::numeric_limits<uint64_t>::max());
// The checks shared by every form once the record's header (types) and payload length are
// known; the candidate takes the types when it passes.
bool finishCandidate(CarverState& g, const uint8_t* page, Candidate& cand, const std::vector<int64_t>& types,
                     uint32_t limit, const PagePattern& pattern);
// Cells whose first four bytes a free-block header overwrote, read at p (every form found).
// withFirstTypeLost: whether the forms whose first serial type was lost are looked for.
void damagedCells(CarverState& g, const uint8_t* page, uint32_t p, uint32_t limit, const PagePattern& pattern,
                  std::vector<Candidate>& out, bool withFirstTypeLost = true);
// A cell of the gap whose prefix (payload length and row id) was overwritten, read at h.
bool headerOnlyCell(CarverState& g, const uint8_t* page, uint32_t h, uint32_t limit, const PagePattern& pattern,
                    Candidate& cand);

// The payload bytes of a candidate that stand in its page: its local part, or those before
// the newer cells that took its tail.
uint64_t standingPayload(const Candidate& cand);

// ---- sqlite_carver_live.cpp: the live tables

// Reads the schema's tables and which table's b-tree holds each page.
void indexLiveTables(CarverState& g);
// Whether a carved row with a row id repeats the live row of that id in its table.
bool repeatsLiveRow(CarverState& g, const CarvedRow& row, const uint8_t* overwrittenFrom);

// The value keys of every live row, gathered on first need.
void indexLiveValues(CarverState& g);
// Whether a carved row without its row id holds the values of a live row: data holds its
// payload, of which the first known bytes are the row's.
bool repeatsLiveValues(CarverState& g, const CarvedRow& row, const Candidate& cand, const uint8_t* data,
                       uint64_t known);

// ---- sqlite_carver_emit.cpp: handing a row out once

// Whether the page's gap gave this record already.
bool handedOutBefore(const CarverState& g, const Candidate& cand);
// Hands one row to the sink (overwrittenFrom: where a newer cell was written over the
// cell's last bytes, 0 for none).
void emitRow(CarverState& g, uint32_t pageNumber, const uint8_t* page, const Candidate& cand, CarvedRowOrigin origin,
             uint32_t overwrittenFrom = 0);
// Hands out the rows held for their overflow pages, once the walk ended.
void emitHeldRows(CarverState& g);

// ---- sqlite_carver_gap.cpp: the gap of a table leaf page

// Unallocated mode: whole cells starting in [from, to) and ending by limit.
void scanUnallocated(CarverState& g, uint32_t pageNumber, const uint8_t* page, uint32_t from, uint32_t to,
                     uint32_t limit, const PagePattern& pattern,
                     std::vector<std::pair<uint32_t, uint32_t>>* covered = nullptr,
                     std::vector<uint32_t>* overTails = nullptr);
// The gap of a table leaf page, between the cell pointer array and the cell content area.
void scanLeafGap(CarverState& g, uint32_t pageNumber, const uint8_t* page, uint32_t from, uint32_t to,
                 PagePattern pattern);

// From openGap until closeGap, the records a leaf page's gap hands out are kept, so that
// none is handed out twice.
void openGap(CarverState& g);
void closeGap(CarverState& g);

// ---- sqlite_carver.cpp: the page walk

// A b-tree page header whose fields agree with each other and with the page.
std::optional<BtreeHeader> readBtreeHeader(const CarverState& g, const uint8_t* page);
// Free-block mode: the cells of one free block [o, e).
void carveFreeBlock(CarverState& g, uint32_t pageNumber, const uint8_t* page, uint32_t o, uint32_t e,
                    const PagePattern& pattern);

// ---- inline here: the gap tries it at every byte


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
    // Read into the candidate's own list: the gap tries a whole cell at every byte.
    uint64_t valueBytes = 0;
    if (!readSerialTypes(g, c, headerAt + header->value, 0, valueBytes, cand.types, maxColumns,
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
    return finishCandidate(g, page, cand, cand.types, limit, pattern);
}

} // namespace velmor::recovery::detail
