#pragma once
// What each of the carver's files offers the others. The public interface is
// sqlite_carver.h; nothing outside src/recovery includes this.
#include "recovery/carver_containers.h"
#include "recovery/carver_state.h"
#include "recovery/sqlite_carver.h"
#include "recovery/sqlite_format.h"
#include "recovery/sqlite_record.h"

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace velmor::recovery::detail {

// ---- sqlite_record.cpp: record headers and the forms a cell is read in (given the run's
// RecordContext alone)

// The bytes of a varint of v below 2^56 (the short form: seven bits a byte), and those bytes
// into out[0, n).
uint32_t varintLength(uint64_t v);
void encodeVarint(uint64_t v, std::array<uint8_t, 9>& out, uint32_t n);
// Local payload bytes of a table leaf cell of payload length P.
uint32_t localPayload(const RecordContext& g, uint64_t payload);
// Reads serial types from c until it reaches headerEnd (or, when headerEnd is 0, until
// count types were read), at most maxColumns of them, into out, and the sum of the value
// lengths.
bool readSerialTypes(RecordContext& g, Cursor& c, size_t headerEnd, uint32_t count, uint64_t& valueBytes,
                     std::vector<int64_t>& out, uint32_t maxColumns = kMaxColumns,
                     const uint8_t* columnClasses = nullptr,
                     uint64_t maxValueBytes = std::numeric_limits<uint64_t>::max());
// The checks shared by every form once the record's header (types) and payload length are
// known; the candidate takes the types when it passes.
bool finishCandidate(RecordContext& g, const uint8_t* page, Candidate& cand, const std::vector<int64_t>& types,
                     uint32_t limit, const PagePattern& pattern);
// Cells whose first four bytes a free-block header overwrote, read at p (every form found).
// withFirstTypeLost: whether the forms whose first serial type was lost are looked for.
void damagedCells(RecordContext& g, const uint8_t* page, uint32_t p, uint32_t limit, const PagePattern& pattern,
                  std::vector<Candidate>& out, bool withFirstTypeLost = true);
// The end of the block whose header stands at q (no next block, or one past it within the
// page), 0 for none.
uint32_t blockEndNamedAt(const RecordContext& g, const uint8_t* page, uint32_t q);
// Whether the live rows' first column holds fixed-size values only (a row id's alias: NULL in
// every live row): a freed cell's first serial type is then one of theirs.
inline bool firstColumnFixed(const PagePattern& pattern)
{
    return !(pattern.classes[0] & (ClassText | ClassBlob)) && !pattern.firstTypes.empty();
}
// Whether a newer cell stands at q, where a cut candidate's bytes end: a whole cell of the
// page's table, or a freed cell under its block header.
bool newerCellAt(RecordContext& g, const uint8_t* page, uint32_t q, const PagePattern& pattern);
// The end of a freed cell standing under a block header at q, 0 for none: its forms' furthest
// end whose record header ends by headerBy. ownTo (0: none): only the cell's bytes before there
// must read as its own.
uint32_t freedCellUnderHeaderAt(RecordContext& g, const uint8_t* page, uint32_t q, uint32_t limit,
                                const PagePattern& pattern, uint32_t headerBy, uint32_t ownTo = 0);
// The same for two limits of where the record header ends at once (first: by headerBy, second:
// by headerByToo), from one reading of the forms.
using FreedCellEnds = std::pair<uint32_t, uint32_t>;
FreedCellEnds freedCellEndsUnderHeaderAt(RecordContext& g, const uint8_t* page, uint32_t q, uint32_t limit,
                                         const PagePattern& pattern, uint32_t headerBy, uint32_t headerByToo,
                                         uint32_t ownTo = 0);
// The end of the cell whose varints stand at q (its page part and overflow page number), 0 for
// none.
uint32_t cellEndAt(const RecordContext& g, const uint8_t* page, uint32_t q);
// Whether the bytes from q on, inside a cut text whose record's bytes end by limit and whose
// page part ends by pagePartEnd, are a newer cell's that reads as no text's end.
bool newerBytesInTextAt(const RecordContext& g, const uint8_t* page, uint32_t q, uint32_t limit,
                        uint32_t limitCellEnd, uint32_t pagePartEnd, const PagePattern& pattern);

// ---- sqlite_newer_cells.cpp: where a newer cell took a freed record's bytes

// Where a newer cell starts among the values of a record (or on its overflow page number), 0
// when none does. With byBlockEndToo, also where a block header's end shows one; byBlockEnd
// then tells that the place was found so.
uint32_t newerCellOverValues(RecordContext& g, const uint8_t* page, const Candidate& cand, const PagePattern& pattern,
                             bool byBlockEndToo, bool& byBlockEnd);
// Whether a newer freed cell's block header took the last bytes of a freed cell's record
// header: none of the values read after it is the record's.
bool recordHeaderTakenByNewerCell(RecordContext& g, const uint8_t* page, const Candidate& cand,
                                  const PagePattern& pattern);
// A record about to be handed out whose values (or overflow page number) a newer cell took,
// whole or freed under its block header: cut where that cell starts (the cut's checks as for
// any cut record). Answers false when the cut leaves too little of it, true otherwise (cand
// unchanged when no cell took it). newerAt, when given, takes where that cell starts (0: none),
// and cutBefore where the record's end stood before an older one of the newer cells, among its
// values before that cell, moved the cut back to its own start (0: none did).
bool cutAtNewerWholeCell(RecordContext& g, const uint8_t* page, Candidate& cand, const PagePattern& pattern,
                         uint32_t* newerAt = nullptr, uint32_t* cutBefore = nullptr);
// A cell of the gap whose prefix (payload length and row id) was overwritten, read at h.
bool headerOnlyCell(RecordContext& g, const uint8_t* page, uint32_t h, uint32_t limit, const PagePattern& pattern,
                    Candidate& cand);

// The payload bytes of a candidate that stand in its page: its local part, or those before
// the newer cells that took its tail.
uint64_t standingPayload(const Candidate& cand);

// How many of the n bytes at p read as text of the encoding, from the first on (up to a NUL,
// another control character, or bytes no text holds).
uint64_t textPrefixLength(const uint8_t* p, uint64_t n, TextEncoding encoding);

// ---- sqlite_carver_live.cpp: the live tables

// Reads the schema's tables and which table's b-tree holds each page.
void indexLiveTables(CarverState& g);
// Whether a carved row with a row id repeats the live row of that id in its table.
bool repeatsLiveRow(CarverState& g, const CarvedRow& row, const uint8_t* overwrittenFrom);

// The value keys of every live row, gathered on first need.
void indexLiveValues(CarverState& g);
// The row ids of every live table's rows and of each of its leaves (liveRowIds, leafRowIds),
// gathered on first need.
void indexLiveRowIds(CarverState& g);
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

// ---- sqlite_carver_freed.cpp: what stands after a block header (the list at its head)

// The freed cells after the block header at q, ending by end; valid until the next gap's walk.
const std::vector<Candidate>& freedCellsAt(CarverState& g, const uint8_t* page, uint32_t q, uint32_t end,
                                           const PagePattern& pattern);
bool cellFillsItsBlock(const uint8_t* page, const Candidate& cand);
bool anyFreedCellFillsBlock(CarverState& g, const uint8_t* page, uint32_t q, uint32_t end, const PagePattern& pattern);
bool mergedCellsFillRest(CarverState& g, const uint8_t* page, uint32_t from, uint32_t end, const PagePattern& pattern);
bool lastMergedCellFollows(CarverState& g, const uint8_t* page, uint32_t cellEnd, uint32_t mergedEnd, uint32_t limit,
                           const PagePattern& pattern);
bool recordOwnsItsBytes(CarverState& g, const uint8_t* page, const FoundRow& r, uint32_t end,
                        const PagePattern& pattern);
bool readsFreedBlockHeader(CarverState& g, const uint8_t* page, const Candidate& cand, uint32_t limit,
                           const PagePattern& pattern, uint32_t from);
uint32_t newerCellOverTail(CarverState& g, const uint8_t* page, const Candidate& older, uint32_t limit,
                           const PagePattern& pattern);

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
// Hands out a record read after a block header (or by its record header alone), cut where a
// newer whole cell took its tail (cutAtNewerWholeCell), or not at all when too little is left.
void emitFreedCell(CarverState& g, uint32_t pageNumber, const uint8_t* page, const Candidate& cand,
                   CarvedRowOrigin origin, const PagePattern& pattern);
// Free-block mode: the cells of one free block [o, e).
void carveFreeBlock(CarverState& g, uint32_t pageNumber, const uint8_t* page, uint32_t o, uint32_t e,
                    const PagePattern& pattern);

// ---- inline here: the gap tries it at every byte


// A whole cell at p: payload length, row id, record header, and sizes that agree exactly.
inline bool wholeCell(RecordContext& g, const uint8_t* page, uint32_t p, uint32_t limit, const PagePattern& pattern,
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
