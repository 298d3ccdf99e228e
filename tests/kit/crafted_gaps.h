#pragma once
// The carve bench's crafted gaps: a table of four columns written by SQLite, then every table
// leaf page left with its two first cells and its gap (between the cell pointers and the
// cells) rewritten in one of five layouts, with the freed cells written listed; and the
// carver's rows held against that list. No GoogleTest here: the carve bench makes and checks
// the same files, and the carver test holds the rows each layout must give.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct sqlite3;

namespace velmor::kit {

// How the gap of each rewritten page is laid out:
//   Headers      one freed cell (a free block header over the third cell), then the 8 bytes
//                00 00 00 20 05 13 13 13 again and again (a block header and a record
//                header, at every 8th byte);
//   PackedCells  the page's other cells back to back, each freed into a block of its own
//                size (the chain's headers over their first four bytes);
//   Twins        the same, each freed cell followed by a freed copy of itself (two deleted
//                rows with the same values);
//   Chain        one freed cell, then 8-byte stale headers 00 00 SS SS 05 13 13 13, each
//                block ending exactly at the gap's end, each inside the one before;
//   Nested       the page's other cells back to back, each freed cell's block reaching the
//                gap's end (the stale headers of a merged block).
enum class GapLayout { Headers, PackedCells, Twins, Chain, Nested };

// A freed cell as the maker wrote it: where it lies in its page and what its record is.
struct FreedCell {
    size_t page = 0;            // page number, from 1
    size_t start = 0;           // first byte of the cell (the block header over it)
    size_t values = 0;          // first byte of its values
    size_t end = 0;             // one past its last byte
    bool headerStands = false;  // the record header, whole or but its size byte, lies past the block header
    std::string types;          // its serial types, joined by commas
};

struct CraftedGapFile {
    size_t leaves = 0;  // table leaf pages rewritten
    std::vector<FreedCell> freed;
};

// Writes path: megabytes (fractions taken) of the table in pages of pageSize bytes, every
// table leaf page of three cells or more rewritten in layout. Answers false, with the cause
// on standard error, when the file cannot be written.
bool makeCraftedGaps(const std::string& path, double megabytes, size_t pageSize, GapLayout layout,
                     CraftedGapFile& made);

// The freed cell list beside a crafted file (path + ".freed"), one cell a line: page, cell
// start, values start, cell end, whether the record header stands, serial types.
bool writeFreedList(const std::string& path, const std::vector<FreedCell>& freed);
bool readFreedList(const std::string& path, std::vector<FreedCell>& freed);

// What the carver gave on a crafted file, against its freed cells.
struct GapCheck {
    uint64_t freed = 0;
    uint64_t headerLost = 0;      // freed cells whose record header the block header covers
    uint64_t missed = 0;          // freed cells not given back
    uint64_t missedStanding = 0;  // of them, those whose record header stands
    size_t missedPages = 0;
    std::vector<FreedCell> missedCells;  // those whose record header stands
    uint64_t rows = 0;
    uint64_t twice = 0;  // rows whose values the page gave already from bytes that overlap
    size_t twicePages = 0;
    uint64_t junk = 0;  // rows that are no freed cell nor live cell
    uint64_t live = 0;  // rows of the live cells (from the content area's start on)
    bool failed = false;
    std::string error;
};

// Carves the file's bytes once and holds the rows against freed; junk, when given, takes
// each junk row on a line with its page and place.
GapCheck checkCraftedGaps(const std::string& file, const std::vector<FreedCell>& freed, FILE* junk = nullptr);

// Runs SQL, printing SQLite's message to standard error when it fails.
bool execSql(sqlite3* db, const char* sql);
// The database's size as its pages count it.
long databaseBytes(sqlite3* db);

} // namespace velmor::kit
