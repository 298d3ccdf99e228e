// The free blocks of a page, and the walk over the gap of a table leaf page (between the
// cell pointer array and the cell content area).
#include "recovery/sqlite_carver_internal.h"

#include <functional>

namespace velmor::recovery::detail {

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

namespace {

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

} // namespace velmor::recovery::detail
