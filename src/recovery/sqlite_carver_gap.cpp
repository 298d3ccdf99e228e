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
// merged block's end (placeLeadsToEnd) are worked out once per gap, as they depend on the
// page's bytes and table alone.
#include "recovery/sqlite_carver_internal.h"

#include <functional>

namespace velmor::recovery::detail {

namespace {

// ---- what stands after a block header
//
// One question each. A block header is 2 bytes next block, 2 bytes size (these 4 included);
// a freed cell under it lost its payload length and row id, and its record header stands
// whole or lacking only its size byte (damagedCells' forms of strength 2 and 3). A cell
// ends its block when a fragment at most is left after it (endsBlock). Where SQLite merged
// freed cells into one block, each cell after the first keeps its own header, stale, in
// front of its record.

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

// Whether the four bytes at q read as the stale header of a cell's own block inside a block
// merged up to mergedEnd: a block header (blockAt) ending by mergedEnd, whose next block is
// 0 or past the merged one. Answers its end, or 0.
uint32_t staleBlockAt(const uint8_t* page, uint32_t q, uint32_t mergedEnd)
{
    const uint32_t blockEnd = blockAt(page, q, mergedEnd);
    if (!blockEnd)
        return 0;
    const uint32_t next = get16(page + q);
    return next == 0 || next >= mergedEnd ? blockEnd : 0;
}

// The freed cells after the block header at q, ending by end: their record header stands.
// Read once per gap (CarverState::freedCellsIndex); the list answered stays valid until the
// next gap's walk starts.
const std::vector<Candidate>& freedCellsAt(CarverState& g, const uint8_t* page, uint32_t q, uint32_t end,
                                           const PagePattern& pattern)
{
    static const std::vector<Candidate> none;
    constexpr uint32_t kNoCells = KeySet::kNone - 1;
    const uint64_t key = uint64_t(q) << 32 | end;
    const uint32_t known = g.freedCellsIndex.value(key);
    if (known != KeySet::kNone)
        return known == kNoCells ? none : g.freedCellLists[known];
    if (g.freedCellListsUsed == g.freedCellLists.size())
        g.freedCellLists.emplace_back();
    std::vector<Candidate>& cells = g.freedCellLists[g.freedCellListsUsed];
    cells.clear();
    damagedCells(g, page, q, end, pattern, cells, false);
    if (cells.empty()) {
        g.freedCellsIndex.insert(key, kNoCells);
        return none;
    }
    g.freedCellsIndex.insert(key, uint32_t(g.freedCellListsUsed++));
    return cells;
}

// Whether a freed cell after the block header at q fills the block [q, end) alone.
bool freedCellFillsBlock(CarverState& g, const uint8_t* page, uint32_t q, uint32_t end, const PagePattern& pattern)
{
    const auto& forms = freedCellsAt(g, page, q, end, pattern);
    return std::any_of(forms.begin(), forms.end(), [end](const Candidate& c) { return endsBlock(c.end, end); });
}

// Whether a freed cell under a stale header at place, in a block that SQLite merged from
// freed cells up to end, leads to that end: it ends the block (but a fragment), or after it
// (a fragment at most) the next such cell does, and so on. Each place is answered once per
// gap (CarverState::leadsToEnd): the look inside a block asks from every stale header and
// every record it gave, and their chains of cells meet. Searched depth first on a stack of
// its own, as a chain may hold thousands of cells; a cell ends after its start, so the
// search never comes back to a place on its path.
bool placeLeadsToEnd(CarverState& g, const uint8_t* page, uint32_t place, uint32_t end, const PagePattern& pattern)
{
    const auto key = [end](uint32_t at) { return uint64_t(at) << 32 | end; };
    Lender<LeadFrame>::Loan path(g.leadFrames);
    // A place's answer when known (0 or 1); otherwise its frame is pushed, kNone answered.
    const auto enter = [&](uint32_t at) {
        uint32_t known = g.leadsToEnd.value(key(at));
        if (known != KeySet::kNone)
            return known;
        if (const uint32_t blockEnd = staleBlockAt(page, at, end)) {
            path->push_back({at, &freedCellsAt(g, page, at, blockEnd, pattern)});
            return KeySet::kNone;
        }
        g.leadsToEnd.insert(key(at), 0);
        return 0u;
    };
    uint32_t answer = enter(place);
    while (!path->empty()) {
        LeadFrame& f = path->back();
        if (answer == 1) {
            g.leadsToEnd.insert(key(f.at), 1);
            path->pop_back();
            continue;
        }
        // The next place to try after the frame's cells, or the frame's own answer.
        for (; f.form < f.forms->size(); ++f.form, f.skip = 0) {
            const uint32_t cellEnd = (*f.forms)[f.form].end;
            if (f.skip == 0 && endsBlock(cellEnd, end)) {
                answer = 1;
                break;
            }
            if (f.skip <= kMaxFragment && cellEnd + f.skip < end)
                break;
        }
        if (answer == 1)
            continue;
        if (f.form == f.forms->size()) {
            g.leadsToEnd.insert(key(f.at), 0);
            path->pop_back();
            answer = 0;
            continue;
        }
        const uint32_t next = (*f.forms)[f.form].end + f.skip++;
        answer = enter(next);  // f is not used after: the push may move it
    }
    return answer == 1;
}

// Whether the bytes from `from` to end, the end of a block that SQLite merged from freed
// cells, are the rest of those cells: a fragment, or (after a fragment at most) the next
// freed cell under its stale header, and from its end the same again. A cell that starts a
// block fills it alone or with such neighbours: called with the end of the cell after a
// block header, it tells whether that cell fills its block.
bool mergedCellsFillFrom(CarverState& g, const uint8_t* page, uint32_t from, uint32_t end, const PagePattern& pattern)
{
    if (endsBlock(from, end))
        return true;
    for (uint32_t at = from; at <= from + kMaxFragment && at < end; ++at) {
        if (placeLeadsToEnd(g, page, at, end, pattern))
            return true;
    }
    return false;
}

// Whether, after a freed cell that ends at cellEnd in a block merged up to mergedEnd, the
// next cell of that block stands (after a fragment at most): a freed cell under its stale
// header that fills its own block, or whose block is the merged block's last.
bool nextMergedCellStands(CarverState& g, const uint8_t* page, uint32_t cellEnd, uint32_t mergedEnd,
                          const PagePattern& pattern)
{
    for (uint32_t at = cellEnd; at <= cellEnd + kMaxFragment; ++at) {
        const uint32_t blockEnd = staleBlockAt(page, at, mergedEnd);
        if (!blockEnd)
            continue;
        const auto& forms = freedCellsAt(g, page, at, blockEnd, pattern);
        if (blockEnd == mergedEnd ? !forms.empty()
                                  : std::any_of(forms.begin(), forms.end(),
                                                [blockEnd](const Candidate& c) { return endsBlock(c.end, blockEnd); }))
            return true;
    }
    return false;
}

// Whether, before the block header at q in a block merged up to mergedEnd, the freed cell
// before it ends at q (but a fragment): under the stale header of the block it was, that
// block ending at mergedEnd too. The last cell of a merged block need not fill what is left
// of it; the cell before it shows where it starts.
bool mergedCellEndsAt(CarverState& g, const uint8_t* page, uint32_t q, uint32_t mergedEnd, const PagePattern& pattern)
{
    for (uint32_t k = q >= 4 + kMinPayload ? q - 4 - kMinPayload : 0; k > 0; --k) {
        const uint32_t next = get16(page + k), size = get16(page + k + 2);
        if (k + size != mergedEnd || (next != 0 && next < mergedEnd))
            continue;
        const auto& forms = freedCellsAt(g, page, k, mergedEnd, pattern);
        if (std::any_of(forms.begin(), forms.end(), [q](const Candidate& c) { return endsBlock(c.end, q); }))
            return true;
    }
    return false;
}

// Whether a freed cell stands after the block header at q, in the block [q, end): it fills
// the block, or the next cell of a merged block follows it (nextMergedCellStands), or the
// cell before it in a merged block ends where it starts (mergedCellEndsAt). A freed cell whose
// record header stands at notAt is not counted (0: every one is).
bool freedCellStands(CarverState& g, const uint8_t* page, uint32_t q, uint32_t end, const PagePattern& pattern,
                     uint32_t notAt = 0)
{
    const auto& forms = freedCellsAt(g, page, q, end, pattern);
    const auto counted = [notAt](const Candidate& c) { return notAt == 0 || c.headerAt != notAt; };
    if (std::any_of(forms.begin(), forms.end(),
                    [&](const Candidate& c) { return counted(c) && endsBlock(c.end, end); }))
        return true;
    for (const Candidate& c : forms) {
        if (counted(c) && nextMergedCellStands(g, page, c.end, end, pattern))
            return true;
    }
    return std::any_of(forms.begin(), forms.end(), counted) && mergedCellEndsAt(g, page, q, end, pattern);
}

// Whether the prefix or record header of a whole cell of the gap is made of the header of
// a free block where a freed cell stands: the block header with the record after it reads
// as a cell of its own (the size's low byte as a header size, the record's first bytes as
// its serial types), which would cut the walk over the gap's blocks in the middle of that
// freed cell. The freed cell is the one to read there. from: the first place a block header
// is looked for (the cell's start; for a cell read by its record header alone, up to 3 bytes
// before it, a block header whose size bytes the record header would be).
// A freed cell read at a whole cell's own record header is that cell, its payload length and
// row id read as a block header: a long row's cell (a 3-byte payload length) reads so, its
// page part then cut where the block would end as if newer cells had taken the rest. The
// whole cell, whose sizes agree exactly, is the one to read there.
bool readsFreedBlockHeader(CarverState& g, const uint8_t* page, const Candidate& cand, uint32_t limit,
                           const PagePattern& pattern, uint32_t from)
{
    const uint64_t headerEnd = std::min<uint64_t>(cand.headerAt + cand.headerSize, cand.end);
    const uint32_t ownRecord = cand.strength == 4 ? cand.headerAt : 0;
    for (uint32_t q = from; q < headerEnd; ++q) {
        const uint32_t end = blockAt(page, q, limit);
        if (end && freedCellStands(g, page, q, end, pattern, ownRecord))
            return true;
    }
    return false;
}

// A cell written over the tail of a whole cell of the gap when that space was free, and
// freed later: its block header, stale once the span around it was merged, stands among the
// older cell's values, its block ends by the gap's end (limit), and its freed cell runs past
// the older cell's end and fills the block, alone or with the freed cells merged after it
// (SQLite took the cell's size from the free slot, and freed that much). Answers where that
// block starts, 0 when none does. The older cell's values from there on are the newer
// cell's bytes.
uint32_t newerCellOverTail(CarverState& g, const uint8_t* page, const Candidate& older, uint32_t limit,
                           const PagePattern& pattern)
{
    if (!pattern.known() || older.local < older.payload)
        return 0;
    for (uint32_t q = older.headerAt + uint32_t(older.headerSize); q + 4 <= older.end; ++q) {
        const uint32_t blockEnd = blockAt(page, q, limit);
        if (blockEnd <= older.end)
            continue;
        const auto& forms = freedCellsAt(g, page, q, blockEnd, pattern);
        if (std::any_of(forms.begin(), forms.end(), [&](const Candidate& c) {
                return c.end > older.end && mergedCellsFillFrom(g, page, c.end, blockEnd, pattern);
            }))
            return q;
    }
    return 0;
}

} // namespace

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

// Whether, after a freed cell that ends at cellEnd (and a fragment at most), the next cell of
// its merged block stands under a stale header whose block is the merged block's last (its
// size names mergedEnd exactly, its next block 0 or past it), its cell ending by limit (the
// block carved may be cut before mergedEnd).
bool mergedCellFollows(CarverState& g, const uint8_t* page, uint32_t cellEnd, uint32_t mergedEnd, uint32_t limit,
                       const PagePattern& pattern)
{
    for (uint32_t at = cellEnd; at <= cellEnd + kMaxFragment && uint64_t(at) + 4 + kMinPayload <= limit; ++at) {
        const uint32_t next = get16(page + at), size = get16(page + at + 2);
        if (at + size != mergedEnd || (next != 0 && next < mergedEnd))
            continue;
        const auto& forms = freedCellsAt(g, page, at, std::min(mergedEnd, limit), pattern);
        if (!forms.empty())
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
//     could have left there: inside a record that owns its bytes (ownsItsBytes), a cell over
//     its tail, its header among the record's values, that fills its block (as
//     newerCellOverTail asks of whole cells), both blocks ending together; inside records
//     that own nothing, a cell that the next cell of its merged block follows
//     (mergedCellFollows; alone, it is a coincidence of their bytes).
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
        emitRow(s.g, s.pageNumber, s.page, cand, CarvedRowOrigin::Unallocated);
        found.emplace_back(cand.start, cand.end);
        after = cand.end;
    }
    s.covered.insert(s.covered.end(), found.begin(), found.end());
    std::sort(s.covered.begin(), s.covered.end());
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
    if (end < p + size && p + size <= s.to && freedCellFillsBlock(g, s.page, p, p + size, s.pattern))
        end = p + size;
    rows.clear();
    {
        Collecting<std::vector<FoundRow>> collect(g.foundRows, rows);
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
        return after;
    }
    return carveCellsInsideBlock(g, s.pageNumber, s.page, p, end, before, s.pattern, rows);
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
