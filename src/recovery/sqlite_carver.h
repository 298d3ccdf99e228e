#pragma once
// SQLite record carver: finds table rows that are no longer part of any b-tree in the
// free blocks and unallocated space of a database file, without opening it through SQLite.
//
// The file is mapped read-only and private and never written. Pages are walked in file
// order. On a table leaf page (type 13) the carver looks at
//   - every free block of the chain that starts at page offset 1; the first four bytes of
//     a free block (next free block, block size) overwrote the start of the deleted cell,
//     so the cell is rebuilt around them (see "damaged cells" in sqlite_record.cpp);
//   - the unallocated gap between the cell pointer array and the cell content area, where
//     whole cells (payload length, row id, record header, values) survive, and cells whose
//     prefix the growing pointer array (or a later cell) overwrote: their record header
//     still has the page's table's shape; and the free blocks that stood there, each cell
//     of a merged block found by the stale header in front of it, and a cell written over
//     the tail of an older one by the stale header among the older one's values. A record
//     that the gap gives more than once (old copies of one cell with its row id, or the same
//     bytes read from several places) is handed out once; a freed cell and a freed copy of
//     it, their row ids lost, each filling its own block, are two rows.
// A row of the page's table has no more columns than its live rows and no fewer than the
// fewest of them (rows written before a column was added keep fewer).
// A row with a row id that repeats a live row of its table (same id, same values) is an
// old copy of that row and is not handed out.
// A row whose overflow chain stands is given whole only when no other freed cell's chain
// reaches a page of it: SQLite hands a deleted row's freed overflow pages to the next row
// that needs pages, so two deleted rows can reach one chain whose length fits both. Each is
// then given cut, its part in its page. Such rows, and the cut ones with their row id, are
// handed out once the walk has seen every page, after the others; copies of one cell that
// reach its chain (the same record, with the same row id or without one) are one row. The
// same row id with the same values is handed out once per file (a cell that a b-tree balance
// copied to another page): whole where one copy stands whole; two rows without a row id
// and with equal values, each in a place of its own, stay two.
// Pages on the freelist and pages that are no b-tree page are searched whole for whole
// cells. Live cells of a live page are never handed out.
//
// Plain functions over plain structures: carveSqliteFile() walks a file and hands every
// row to a callback; getSqliteRecords() runs it with the application's progress and posts
// each row as "observerDeletedSqliteRecords" (carved_row_json.h).
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace velmor::recovery {

// CarvedRowOrigin: how the row was found. FreeSpace rows were rebuilt around a free-block
// header, so their row id is lost; Unallocated rows are whole cells with their row id.
enum class CarvedRowOrigin { FreeSpace, Unallocated };

// The encoding of every text value of a database (header offset 56). Carved text values
// keep their bytes as stored; whoever reads them decodes them in this encoding.
enum class TextEncoding : uint8_t { Utf8 = 1, Utf16le = 2, Utf16be = 3 };

// One column of a carved row. serialType -1: the column's serial type was overwritten and
// could not be inferred (the value is unknown). bytes/length point into the row's data.
// A cut cell's value ran into an overflow chain that no longer stands: only its first
// length bytes are known (maybe none).
struct CarvedCell {
    int64_t serialType = 0;
    const uint8_t* bytes = nullptr;
    uint64_t length = 0;
    bool cut = false;
};

struct CarvedRow {
    CarvedRowOrigin origin = CarvedRowOrigin::Unallocated;
    // Unallocated rows without a row id lost their cell prefix (payload length and row id)
    // and were recognised by the record header of the page's table; rowid then numbers
    // them in the run (0, 1, 2, ...).
    bool hasRowId = false;
    int64_t rowid = 0;
    uint32_t page = 0;        // page number (from 1) holding the start of the cell
    uint32_t pageOffset = 0;  // where the cell (or the free block) starts in the page
    std::vector<CarvedCell> cells;
    // The assembled payload of a row with overflow pages (cells point into it); empty when
    // the cells point into the mapped file.
    std::vector<uint8_t> payload;
    // A row with overflow pages whose chain no longer stands (its pages were taken by other
    // rows, or the first became a freelist trunk): only the part of its payload in its page
    // is known. Its cells from the first one reaching past that part are cut, but those
    // whose value takes no bytes.
    bool cut = false;
    TextEncoding encoding = TextEncoding::Utf8;
};

// Why a file could not be carved (kind None: it was walked).
struct CarveError {
    enum Kind { None, Open, Map, TooShort, BadPageSize };
    Kind kind = None;
    std::string message;
    explicit operator bool() const { return kind != None; }
};

struct CarveStats {
    uint64_t fileSize = 0;
    uint32_t pageSize = 0;
    uint32_t pageCount = 0;    // database size in pages (header offset 28)
    uint32_t lastPage = 0;     // number of the last page walked (0: none; page 1 is never searched)
    uint64_t rows = 0;
    uint64_t overflowPagesCopied = 0; // overflow pages copied into candidates, all chains together
    uint64_t liveOverflowHops = 0;    // overflow pages followed to compare carved rows with live ones
    bool stopped = false;
};

// Answers true to go on, false to stop the walk; called once per whole page, page 1
// included, before the page is searched. The stats are filled in before the first call.
using PageProgress = std::function<bool(uint32_t pageNumber, uint64_t pageOffset)>;
using RowSink = std::function<void(const CarvedRow& row)>;

// Carves the file at path (UTF-8). Rows are handed to sink one at a time, in file order,
// but the rows whose overflow chain stands come after the walk (in file order among
// themselves); a row and its cells are valid only during the call.
CarveError carveSqliteFile(const std::string& path, const RowSink& sink, const PageProgress& progress = {},
                           CarveStats* stats = nullptr);
// The same over bytes in memory (the fuzz target and tests of crafted pages).
CarveError carveSqliteBytes(const uint8_t* data, uint64_t size, const RowSink& sink,
                            const PageProgress& progress = {}, CarveStats* stats = nullptr);

// Carves path and posts every row as "observerDeletedSqliteRecords" on the calling thread.
// Progress goes to the installed progress model: one section (sectionIndex,
// sectionPercent, maximum = file size) and the byte offset of every page; an answer of 1
// from setProgressPosAndGetFlag ends the walk before the next page. Writes two diagnostic
// lines to standard output. Answers 0 when the walk ended, -1 when the file could not be
// carved (nothing posted).
int getSqliteRecords(const char* path, int sectionIndex, int sectionPercent, int notifyType);

} // namespace velmor::recovery
