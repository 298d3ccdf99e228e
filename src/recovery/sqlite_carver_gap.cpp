// The walk over the gap of a table leaf page (between the cell pointer array and the cell
// content area).
//
// SQLite leaves three kinds of deleted cells in a leaf page's gap: whole cells the content
// area once held (payload length, row id, record); cells whose first bytes something later
// overwrote (the pointer array grown over them, a later cell's end); and the free blocks
// that stood there before the page was emptied and its header reset, each header (2 bytes
// next block, 2 bytes size) still over the first 4 bytes of a freed cell, and stale headers
// inside blocks that SQLite merged. scanLeafGap runs these passes in this order:
//
//   pass                      reads                                 leaves for the next
//   0 gapPattern              (no live row) the gap's whole cells   the table's shape
//   1 wholeCellsPass          every byte of the gap: whole cells    their ranges; the blocks of
//                                                                   newer cells over their tails
//   2 prefixLostCellsPass     the gap's first bytes and the end of  their ranges, with pass 1's
//                             every whole cell: record headers      (the walk's fixed points)
//   3 oldBlocksPass           the bytes between those ranges: each  every range handed out
//                             plausible block header, carved by
//                             carveFreeBlock, then inside the block
//                             (carveCellsInsideBlock); at each whole
//                             cell's end, the block over its tail
//                             (carveOverTail)
//   4 scanMergedFreedCells    block headers apart from every range  -
//                             handed out, with a record header
//                             after them
//
// A record is handed out once per gap however many passes read it (openGap, emitRow). The
// passes ask the same questions of one block header, or of one place in a merged block, many
// times: the freed cells after a header (freedCellsAt) and whether a place leads to its
// merged block's end (staleCellsLeadToEnd) are worked out once per gap, as they depend on the
// page's bytes and table alone. Those questions, and every other one asked of block headers
// and freed cells, are in sqlite_carver_freed.cpp, listed at its head.
#include "recovery/sqlite_carver_internal.h"

#include <algorithm>
#include <functional>
#include <map>

namespace velmor::recovery::detail {

// The rows found inside one row of the unallocated walk looked at for a run of newer cells.
constexpr size_t kMaxCellsInside = 8;

// Unallocated mode: whole cells starting in [from, to) and ending by limit, tried at every
// byte, inside a row already found too (a cell may have been written over the bytes of an
// older one). covered (the gap of a leaf page) collects the byte ranges of the rows found,
// and overTails the blocks of newer cells written over their tails (newerCellOverTail);
// pattern, when given and still unknown, learns from them.
void scanUnallocated(CarverState& g, uint32_t pageNumber, const uint8_t* page, uint32_t from, uint32_t to,
                     uint32_t limit, const PagePattern& pattern,
                     std::vector<std::pair<uint32_t, uint32_t>>* covered,
                     std::vector<uint32_t>* overTails)
{
    // The rows found, by their start, handed out once the walk passed the end of every one
    // found so far: a whole cell found later may start among an earlier one's values.
    struct Found {
        Candidate cand;
        uint32_t tail;
    };
    std::vector<Found> found;
    uint32_t foundEnd = 0;
    std::vector<uint32_t> runEnd;  // by found row: where the run of cells one after another from it ends
    const auto handOut = [&] {
        // The rows are by their start, so the cell starting where one ends comes after it.
        runEnd.resize(found.size());
        for (size_t j = found.size(); j-- > 0;) {
            const uint32_t end = found[j].cand.end;
            const auto next = std::lower_bound(found.begin() + ptrdiff_t(j) + 1, found.end(), end,
                                               [](const Found& f, uint32_t at) { return f.cand.start < at; });
            runEnd[j] = next != found.end() && next->cand.start == end ? std::max(end, runEnd[size_t(next - found.begin())])
                                                                        : end;
        }
        for (size_t k = 0; k < found.size(); ++k) {
            Candidate& cand = found[k].cand;
            // Whole cells written one after another from a place among this row's values up to
            // where its cell ended, or past it, were written over them after the row was freed:
            // SQLite writes new cells into the gap from the content area's start down, wherever
            // that stood, so the first of them need not end where the older record did. A text
            // may hold the bytes of a cell by chance, but not a run of them to its record's end.
            // The row's own bytes end where the run starts. (Crafted bytes may nest thousands of
            // cells in one: the rows inside one looked at are bounded.)
            const uint32_t valuesAt = cand.headerAt + uint32_t(cand.headerSize);
            auto inside = found.end();
            for (size_t j = k + 1; j < found.size() && j <= k + kMaxCellsInside && found[j].cand.start < cand.end; ++j) {
                const Candidate& f = found[j].cand;
                if (f.start >= valuesAt && f.types.size() == cand.types.size() && runEnd[j] >= cand.end) {
                    inside = found.begin() + ptrdiff_t(j);
                    break;
                }
            }
            if (inside != found.end()) {
                const std::vector<int64_t> types = cand.types;
                const uint32_t outer = g.newerCellFoundAt;
                g.newerCellFoundAt = inside->cand.start;
                const bool kept = finishCandidate(g, page, cand, types, inside->cand.start, pattern);
                g.newerCellFoundAt = outer;
                if (!kept)
                    continue;
            }
            emitRow(g, pageNumber, page, cand, CarvedRowOrigin::Unallocated, found[k].tail);
            if (covered)
                covered->emplace_back(cand.start, cand.end);
            if (found[k].tail)
                overTails->push_back(found[k].tail);
        }
        found.clear();
    };
    Candidate cand;
    for (uint32_t p = from; p < to && p + 3 < limit;) {
        // A payload length varint of 0 (zeroed space) is the common case: skip it fast.
        if (page[p] == 0) {
            ++p;
            continue;
        }
        if (!found.empty() && p >= foundEnd)
            handOut();
        if (wholeCell(g, page, p, limit, pattern, cand)
            && !(covered && readsFreedBlockHeader(g, page, cand, limit, pattern, cand.start))
            && cutAtNewerWholeCell(g, page, cand, pattern)) {
            const uint32_t tail = overTails ? newerCellOverTail(g, page, cand, limit, pattern) : 0;
            foundEnd = found.empty() ? cand.end : std::max(foundEnd, cand.end);
            found.push_back({cand, tail});
        }
        ++p;
    }
    handOut();
}

namespace {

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
            emitFreedCell(g, pageNumber, page, cand, CarvedRowOrigin::Unallocated, pattern);
            p = cand.end;
            continue;
        }
        ++p;
    }
}

// The records a block of the gap gave after a block header that hold a place: whether any
// does, and of those that own their bytes (recordOwnsItsBytes) the furthest end, 0 when none does,
// and where that one's values start and its block ends (cut at the end of the block carved).
struct RecordsAround {
    bool inside = false;
    uint32_t ownerEnd = 0;
    uint32_t ownerValuesAt = 0;
    uint32_t ownerBlockEnd = 0;
};

// The records of rows[from...] (by their start) read after a block header around q; owns keeps
// recordOwnsItsBytes by row (-1: not asked yet).
RecordsAround recordsAround(CarverState& g, const uint8_t* page, const std::vector<FoundRow>& rows, size_t from,
                            uint32_t q, uint32_t end, const PagePattern& pattern, std::vector<int8_t>& owns)
{
    RecordsAround around;
    for (size_t k = from; k < rows.size() && rows[k].start < q; ++k) {
        if (rows[k].whole() || q >= rows[k].end)
            continue;
        around.inside = true;
        if (owns[k] < 0)
            owns[k] = recordOwnsItsBytes(g, page, rows[k], end, pattern);
        if (owns[k] && rows[k].end > around.ownerEnd) {
            around.ownerEnd = rows[k].end;
            around.ownerValuesAt = rows[k].valuesAt;
            around.ownerBlockEnd = std::min<uint32_t>(rows[k].start + get16(page + rows[k].start + 2), end);
        }
    }
    return around;
}

// Where the stale headers of a block's merged cells may end: the end of the block's own
// header [o, ...) or of the header at the start of one of its rows, the furthest (old cell
// pointers can read as a block that ends inside a merged block, whose first cell's header
// names the merged block's end).
uint32_t mergedSpanEnd(const CarverState& g, const uint8_t* page, uint32_t o, const std::vector<FoundRow>& rows)
{
    uint32_t spanEnd = o + get16(page + o + 2);
    for (const FoundRow& r : rows) {
        if (r.start + 4 > g.usable)
            continue;
        const uint32_t next = get16(page + r.start), size = get16(page + r.start + 2);
        if (size >= 4 && r.start + size <= g.usable && (next == 0 || next >= r.start + size))
            spanEnd = std::max(spanEnd, r.start + size);
    }
    return spanEnd;
}

// Pass 3's look inside a block [o, end) of the gap after its rows (rows, by their start).
//
// SQLite merges a freed cell with the free block after it: the lower header takes both
// sizes, the upper cell's header stays in front of its record, stale, its block ending where
// the merged block ends or before. The walk goes on at a block's end, so a cell under such a
// header was never tried. Each place q after the block's first row is carved as a block of
// its own when:
//   - a block header stands at q, its block ending within mergedSpanEnd (a header running
//     past that is no stale header of the block: a crafted gap repeats one every few bytes);
//   - a freed cell of the page's table stands after it, not handed out already;
//   - q lies inside no record the block gave after a block header, or the cell is one SQLite
//     could have left there: inside a record that owns its bytes (recordOwnsItsBytes), a cell over
//     its tail, its header among the record's values, that fills its block (as
//     newerCellOverTail asks of whole cells), both blocks ending together; inside records
//     that own nothing, a cell that the next cell of its merged block follows
//     (lastMergedCellFollows; alone, it is a coincidence of their bytes).
// Places refused here that lie apart from every row are still tried by pass 4. Blocks carved
// here share a budget of kInnerWorkPerPage pages. Answers where the walk goes on: end, or
// the end of the last block carved here when that lies further.
uint32_t carveCellsInsideBlock(CarverState& g, uint32_t pageNumber, const uint8_t* page, uint32_t o, uint32_t end,
                               uint32_t limit, const PagePattern& pattern, const std::vector<FoundRow>& rows)
{
    if (!pattern.known() || rows.empty())
        return end;
    const uint32_t spanEnd = mergedSpanEnd(g, page, o, rows);
    uint32_t first = rows.front().start;
    for (const FoundRow& r : rows)
        first = std::min(first, r.start);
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
        const auto& forms = freedCellsAt(g, page, q, blockEnd, pattern);
        const auto freedCellThere = [&](const Candidate& c) {
            if (handedOutBefore(g, c))
                return false;
            if (around.ownerEnd)
                return c.end > around.ownerEnd && mergedCellsFillRest(g, page, c.end, blockEnd, pattern);
            return !around.inside || lastMergedCellFollows(g, page, c.end, q + size, blockEnd, pattern);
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
    {
        Collecting<std::vector<FoundRow>> collect(g.foundRows, rows);
        carveFreeBlock(g, pageNumber, page, q, end, pattern);
    }
    return rows.empty() ? q : carveCellsInsideBlock(g, pageNumber, page, q, end, limit, pattern, rows);
}

} // namespace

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

namespace {

// What the passes over one leaf page's gap [from, to) share.
struct GapScan {
    CarverState& g;
    uint32_t pageNumber;
    const uint8_t* page;
    uint32_t from, to;
    PagePattern pattern;
    // The byte ranges of the cells found whole or by their record header (passes 1 and 2), by
    // their start; pass 3 adds [to, to) as the last.
    std::vector<std::pair<uint32_t, uint32_t>> covered;
    // The blocks of newer cells written over the tails of whole cells (pass 1's).
    std::vector<uint32_t> overTails;
    // Every range of the gap handed out (or dropped as a repeat or a live copy) by passes 1 to 3.
    std::vector<std::pair<uint32_t, uint32_t>> handedOut;
    // Pass 3's blocks of newer cells carved so far, by their header's place and the next cell
    // found, with where the walk goes on after each: a block is reached again from every older
    // block whose record it cut, and carving it each time made the walk exponential in them.
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> newerBlocksCarved;
};

// Pass 1: whole cells at every byte of the gap, and the blocks of cells over their tails.
void wholeCellsPass(GapScan& s)
{
    scanUnallocated(s.g, s.pageNumber, s.page, s.from, s.to, s.to, s.pattern, &s.covered, &s.overTails);
}

// Pass 2: cells whose prefix was overwritten, by the pointer array grown over them (the header
// then starts within a prefix's length of the array's end), or by the end of a later cell
// written over their start: a record header of the page's table there.
void prefixLostCellsPass(GapScan& s)
{
    if (!s.pattern.known())
        return;
    std::vector<uint32_t> starts;
    for (uint32_t h = s.from; h < std::min<uint32_t>(s.from + 18, s.to); ++h)
        starts.push_back(h);
    for (const auto& [a, b] : s.covered)
        starts.push_back(b);
    std::vector<std::pair<uint32_t, uint32_t>> found;
    uint32_t after = 0;
    for (uint32_t h : starts) {
        if (h < after)
            continue;
        // A whole cell found there already holds these bytes.
        const bool inside = std::any_of(s.covered.begin(), s.covered.end(),
                                        [h](const auto& r) { return h >= r.first && h < r.second; });
        Candidate cand;
        if (inside || !headerOnlyCell(s.g, s.page, h, s.to, s.pattern, cand)
            || readsFreedBlockHeader(s.g, s.page, cand, s.to, s.pattern, std::max(s.from, h >= 3 ? h - 3 : 0)))
            continue;
        cand.hasRowId = false;
        cand.rowid = s.g.lostRowIds++;
        emitFreedCell(s.g, s.pageNumber, s.page, cand, CarvedRowOrigin::Unallocated, s.pattern);
        found.emplace_back(cand.start, cand.end);
        after = cand.end;
    }
    s.covered.insert(s.covered.end(), found.begin(), found.end());
    std::sort(s.covered.begin(), s.covered.end());
}

// Whether the block header read at p is a real one's bytes read early: a block header at p + 1
// to p + 3 (its next-block field read as p's size, over zeros before it) whose freed cell fills
// its block, while nothing read after p stands whole (each of p's readings is cut). A freed
// cell fills the block SQLite made of it; a reading over it wins only on its own record standing.
bool realHeaderStandsJustAfter(GapScan& s, uint32_t p, uint32_t end)
{
    CarverState& g = s.g;
    Lender<Candidate>::Loan forms(g.newerForms);
    const auto fillsOwnBlock = [&](uint32_t q) {
        const uint32_t size = get16(s.page + q + 2), next = get16(s.page + q);
        if (size < 4 + kMinPayload || q + size > s.to || (next != 0 && next < q + size))
            return false;
        forms->clear();
        damagedCells(g, s.page, q, q + size, s.pattern, *forms);
        return std::any_of(forms->begin(), forms->end(),
                           [&](const Candidate& c) { return !c.tailTakenAt && endsBlock(c.end, q + size); });
    };
    bool later = false;
    for (uint32_t q = p + 1; q < p + 4 && q + 8 <= s.to && !later; ++q)
        later = fillsOwnBlock(q);
    if (!later)
        return false;
    forms->clear();
    damagedCells(g, s.page, p, end, s.pattern, *forms);
    return std::none_of(forms->begin(), forms->end(), [](const Candidate& c) { return !c.tailTakenAt; });
}

// Pass 3 at p, before the next cell found (at before): a plausible block header carved as the
// free block that stood there, and inside it. Answers where the walk goes on.
uint32_t oldBlockAt(GapScan& s, uint32_t p, uint32_t before, std::vector<FoundRow>& rows)
{
    CarverState& g = s.g;
    const uint16_t size = get16(s.page + p + 2);
    const uint16_t next = get16(s.page + p);
    if (size < 8 || p + size > g.usable || (next != 0 && next < p + size))
        return p + 1;
    // A block that runs into cells written after the reset is cut where they start, unless a
    // freed cell fills it whole: a cell read over its last bytes is then a misreading of them.
    uint32_t end = std::min<uint32_t>(p + size, before);
    if (end < p + size && p + size <= s.to && anyFreedCellFillsBlock(g, s.page, p, p + size, s.pattern))
        end = p + size;
    if (realHeaderStandsJustAfter(s, p, end))
        return p + 1;
    rows.clear();
    std::vector<uint32_t> newer;
    {
        Collecting<std::vector<FoundRow>> collect(g.foundRows, rows);
        Collecting<std::vector<uint32_t>> collectNewer(g.newerCellsFound, newer);
        carveFreeBlock(g, s.pageNumber, s.page, p, end, s.pattern);
    }
    // A block that gave a row (new, or one the page gave already) was a block: the walk goes
    // on after it, and inside it where stale headers stand. A block that only held copies of
    // live rows says nothing of the bytes after them: the walk goes on after the copies (their
    // bytes are theirs: a stale header read among them would read a live row's values as a
    // row of other lengths), or at the next byte when the block held nothing.
    const auto notCopy = [](const FoundRow& r) { return r.outcome != FoundRow::LiveCopy; };
    if (std::none_of(rows.begin(), rows.end(), notCopy)) {
        uint32_t after = p + 1;
        for (const FoundRow& r : rows)
            after = std::max(after, r.end);
        // A record dropped as too little of it its own, a newer cell standing whole among its
        // values: its header's bytes are its serial types, which read as block headers would
        // cut the freed cells after them short. The walk goes on at its values.
        if (!newer.empty() && rows.empty()) {
            const uint32_t newest = *std::max_element(newer.begin(), newer.end());
            for (const Candidate& c : freedCellsAt(g, s.page, p, end, s.pattern)) {
                const uint32_t valuesAt = c.headerAt + uint32_t(c.headerSize);
                if (c.start == p && valuesAt > after && valuesAt <= newest) {
                    after = valuesAt;
                    break;
                }
            }
        }
        return after;
    }
    uint32_t after;
    {
        Collecting<std::vector<uint32_t>> collectNewer(g.newerCellsFound, newer);
        after = carveCellsInsideBlock(g, s.pageNumber, s.page, p, end, before, s.pattern, rows);
    }
    // A row cut where a newer freed cell's block header stands among its values, that block
    // running on past where the walk goes on: SQLite wrote the newer cell from the end of a
    // block that had grown past the older cell. Its block is carved too (the walk would pass
    // over its header).
    std::sort(newer.begin(), newer.end());
    std::vector<FoundRow> newerRows;
    for (const uint32_t at : newer) {
        if (at <= p || at >= after || uint64_t(at) + 8 > before)
            continue;
        const uint32_t size = get16(s.page + at + 2), next = get16(s.page + at);
        if (at + size > after && at + size <= g.usable && (next == 0 || next >= at + size)) {
            const auto [carved, first] = s.newerBlocksCarved.try_emplace({at, before}, 0);
            if (first)
                carved->second = oldBlockAt(s, at, before, newerRows);
            after = std::max(after, carved->second);
        }
    }
    return after;
}

// Pass 3: the free blocks that stood in the gap before the page was emptied and reset, walked
// from the gap's start between the cells of passes 1 and 2; at the end of each, the block of
// a newer cell over its tail.
void oldBlocksPass(GapScan& s)
{
    CarverState& g = s.g;
    s.handedOut = s.covered;
    s.covered.emplace_back(s.to, s.to);
    Collecting<std::vector<std::pair<uint32_t, uint32_t>>> collect(g.emittedRanges, s.handedOut);
    std::vector<FoundRow> rows;
    g.innerWorkLeft = kInnerWorkPerPage * uint64_t(g.usable);
    std::sort(s.overTails.begin(), s.overTails.end());
    size_t tail = 0;
    uint32_t p = s.from;
    for (const auto& [a, b] : s.covered) {
        while (p + 8 <= a)
            p = oldBlockAt(s, p, a, rows);
        p = std::max(p, b);
        for (; tail < s.overTails.size() && s.overTails[tail] < b; ++tail)
            p = std::max(p, carveOverTail(g, s.pageNumber, s.page, s.overTails[tail], s.covered, s.to, s.pattern));
    }
}

} // namespace

// The gap of a table leaf page (the gap state open), pass by pass (the table at the top).
void scanLeafGap(CarverState& g, uint32_t pageNumber, const uint8_t* page, uint32_t from, uint32_t to,
                 PagePattern pattern)
{
    g.freedCellsIndex.clear();
    g.freedCellListsUsed = 0;
    g.leadsToEnd.clear();
    GapScan s{g, pageNumber, page, from, to, std::move(pattern), {}, {}, {}};
    if (!s.pattern.known())
        s.pattern = gapPattern(g, page, from, to);
    wholeCellsPass(s);
    prefixLostCellsPass(s);
    oldBlocksPass(s);
    scanMergedFreedCells(g, pageNumber, page, from, to, s.pattern, s.handedOut);
}

} // namespace velmor::recovery::detail
