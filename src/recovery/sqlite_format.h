#pragma once
// The SQLite file format as far as the carver reads it: the layout of the file, its b-tree
// page header, and the limits within which the carver takes bytes for a record.
#include <cstdint>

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

struct BtreeHeader {
    uint8_t type = 0;
    uint32_t firstFreeBlock = 0;
    uint32_t cellCount = 0;
    uint32_t contentStart = 0;
    uint32_t pointers = 0;  // page offset of the cell pointer array
    uint32_t pointersEnd = 0;
};

} // namespace velmor::recovery::detail
