#pragma once
// One run of the carver over one file: what it knows of the file's format and tables, the
// rows it found and held, and the tables its passes keep between calls.
#include "recovery/carver_containers.h"
#include "recovery/sqlite_carver.h"
#include "recovery/sqlite_format.h"
#include "recovery/sqlite_record.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

namespace velmor::recovery::detail {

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
    static constexpr bool fitsColumn(uint8_t cls, uint8_t seen)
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
// A place on staleCellsLeadToEnd's path: the freed cells under its stale header, the one being
// followed, and the fragment after it being tried next.
struct LeadFrame {
    uint32_t at = 0;
    const std::vector<Candidate>* forms = nullptr;
    uint32_t form = 0;
    uint32_t skip = 0;
};

// What the record layer (sqlite_record.cpp) reads of a run: the file's format, the vectors it
// borrows, and the budget of its look inside cut texts. CarverState, the whole run, is one.
struct RecordContext {
    uint64_t fileSize = 0;
    uint32_t usable = 0;
    uint32_t filePages = 0;   // whole pages in the file
    TextEncoding encoding = TextEncoding::Utf8;
    uint32_t maxLocal = 0;    // X
    uint32_t minLocal = 0;    // M
    bool inCutText = false;  // while whole cells are looked for inside a cut text (cutWhereNewerCellsBegin)
    bool atNewerCell = false;  // while a newer cell is looked for where a cut candidate ends (newerCellAt)
    // While a record is cut where newerCellOverValues found a block header by its block's end
    // alone: that header's place, where the cut needs no newer cell it can read.
    uint32_t cutAtBlockHeader = 0;
    // Where cutWhereNewerCellsBegin found a newer cell's bytes inside a cut text by the cell or
    // block end they name (newerBytesInTextAt), 0 for none: the cut needs no other newer cell.
    uint32_t cutAtNewerBytes = 0;
    // While the freed cell at newerCellStart is read as a newer cell written over an older
    // record's values (newerCellOverValues): where that record's bytes end. Only the freed
    // cell's bytes before there must read as its own; a still newer cell may have taken the
    // rest of it (0: none read so).
    uint32_t newerCellStart = 0;
    uint32_t newerCellOwnTo = 0;
    // While a record is cut where newerCellOverValues found a newer cell: that place (0: none).
    uint32_t newerCellFoundAt = 0;
    Lender<Candidate> newerForms;  // newerCellAt's freed-cell forms
    Candidate newerCell;  // newerCellAt's whole cell (its types' room kept from one call to the next)
    uint64_t cutTextWorkLeft = 0;  // bytes of the page's cut texts still to be looked through for newer cells
    Lender<int64_t> typeLists;  // the serial types of a record being read
    // readSerialTypes' own: where it reads the types before it hands them over.
    std::vector<int64_t> typeBuffer = std::vector<int64_t>(kMaxColumns + 1);
};

struct CarverState : RecordContext {
    const uint8_t* db_origin = nullptr;
    uint32_t page_size = 0;
    uint32_t page_count = 0;  // database size in pages (header offset 28)
    std::vector<uint8_t> onFreelist;  // by page number: 1 freelist leaf, 2 freelist trunk
    std::vector<uint8_t> overflowUses; // by page number: candidates it was copied into
    uint64_t overflowHopsLeft = 0;     // the budget of overflow page hops across the file
    uint64_t liveHopsLeft = 0;         // the same for following live cells' chains
    uint64_t liveHops = 0;
    uint64_t overflowPagesCopied = 0;
    std::vector<uint32_t> chainSeen;  // by page number: the chain that met it last
    // By page number: 1 for a page a live b-tree uses (a page of the schema's, a table's or an
    // index's b-tree, a live row's or index entry's overflow page).
    std::vector<uint8_t> livePages;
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
    // The rows without a row id and overflow pages handed out, by record, page and whether they
    // lay in the page's gap or in one of its free blocks.
    KeySet placedRecordsWithoutRowId;
    // The whole rows without overflow pages handed out, by their serial types and first values
    // (keepWholeShortRow): a cut copy of one, held until the walk ends, is dropped.
    // Once the walk ends, those a cut row held may be a copy of, sorted by key.
    struct GivenShortRow {
        uint64_t key = 0;
        int64_t rowid = 0;
        uint32_t page = 0;
        uint16_t start = 0;  // page offsets (a page holds at most 65536 bytes, its last never starts a cell)
        uint16_t headerAt = 0;
        int8_t strength = 0;
        bool hasRowId = false;
        uint32_t payload = 0;  // what the comparison may read from its record header on
    };
    std::vector<GivenShortRow> givenShortRows;
    std::vector<uint32_t> chainOwner;  // by page number: the held row whose chain holds it (index + 1)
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
    // When set, where a newer cell starts among the values of a row handed out cut there
    // (emitFreedCell) is added to it.
    std::vector<uint32_t>* newerCellsFound = nullptr;
    // While a leaf page's gap is searched: the record header offset and the cell end of every
    // row found in it, so that no record is handed out twice.
    KeySet gapRecords;
    bool inGap = false;
    // The rows handed out from the gap being searched, by their record and row id, and where.
    RecordPlaces gapContents;
    // The live tables: their root pages (from the schema table) and, by page number, the
    // table whose b-tree holds the page (0: none known, else index + 1).
    std::vector<uint32_t> tableRoots;
    std::vector<uint32_t> treeRoots;  // the root pages of every b-tree the schema names
    std::vector<uint16_t> pageTable;
    Lender<uint8_t> livePayloads;  // a live row's payload being compared
    KeySet liveValues;  // the value keys of the live rows (valuesKey)
    // The live rows in their page with more than kMinStandingValues value bytes: where their
    // values start in the file, by the key of their first values (shortValuesKey): the row of a
    // key last taken in, each naming the one taken in before it with the same key.
    struct LiveShortRow {
        uint64_t valuesAt;
        uint64_t valueBytes;  // what the comparison may read there (a key may be another row's)
        uint32_t sameKey;     // KeySet::kNone for none
    };
    std::vector<LiveShortRow> liveShortRows;
    KeySet liveShortRowsByKey;
    bool liveValuesIndexed = false;
    // Gathered on first need (indexLiveRowIds): each live table's row ids, sorted (by table
    // index), and by page number the least and greatest row id of a live table leaf's cells
    // (empty, the first above the second, for other pages).
    std::vector<std::vector<int64_t>> liveRowIds;
    std::vector<std::pair<int64_t, int64_t>> leafRowIds;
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
    // block (staleCellsLeadToEnd), by place and block end, in the gap being walked: the page's
    // bytes and table alone decide it. Emptied when a gap's walk starts.
    KeySet leadsToEnd;
    Lender<LeadFrame> leadFrames;  // staleCellsLeadToEnd's path
    struct BlockWork {
        std::vector<int8_t> tiles;                    // a cut from here on: -1 not tried, 0 none, 1 found
        std::vector<std::vector<Candidate>> forms;    // the cells that may start here
        std::vector<std::pair<int, uint32_t>> choice; // form index, next position
        std::vector<uint8_t> computed;
    } blockWork;  // carveFreeBlock's tables, by position in the block

    const uint8_t* page(uint32_t number) const { return db_origin + uint64_t(number - 1) * page_size; }
};

} // namespace velmor::recovery::detail
