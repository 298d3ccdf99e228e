// What stands after a block header in the gap of a table leaf page: the questions that the
// gap's passes (sqlite_carver_gap.cpp) and the hand-out (sqlite_carver_emit.cpp) ask of
// freed cells and of the blocks SQLite merged from them.
//
// One question each. A block header is 2 bytes next block, 2 bytes size (these 4 included);
// a freed cell under it lost its payload length and row id, and its record header stands
// whole or lacking only its size byte (damagedCells' forms of strength 2 and 3). A cell
// ends its block when a fragment at most is left after it (endsBlock). Where SQLite merged
// freed cells into one block, each cell after the first keeps its own header, stale, in
// front of its record.
//
//   blockAt                   the block of a block header at a place: its end, or 0
//   staleBlockAt              the block of a cell's own stale header inside a merged block
//   freedCellsAt              the freed cells after a block header (read once per gap)
//   cellFillsItsBlock         a freed cell ends the block whose header stands over its start
//   anyFreedCellFillsBlock    a freed cell after a block header fills that block alone
//   staleCellsLeadToEnd       from a place, freed cells under stale headers, one after the
//                             other, reach the merged block's end
//   mergedCellsFillRest       the bytes from a place to the merged block's end are a fragment
//                             or such cells (staleCellsLeadToEnd after a fragment at most)
//   nextMergedCellStands      after a cell, the next cell of its merged block stands: it fills
//                             its own block, or that block is the merged block's last
//   lastMergedCellFollows     after a cell, a freed cell stands under the stale header of the
//                             merged block's last block
//   previousMergedCellEndsAt  the cell before a block header in its merged block ends there
//   freedCellStands           a freed cell after a block header stands: it fills the block, or
//                             the next or the previous cell of its merged block bears it out
//   recordOwnsItsBytes        a record read after a block header is no misreading of the cells
//                             under it
//   readsFreedBlockHeader     a whole cell's prefix or record header is the header of a block
//                             where a freed cell stands
//   newerCellOverTail         the block of a newer cell written over a whole cell's tail
//
// The first two, staleCellsLeadToEnd, nextMergedCellStands, previousMergedCellEndsAt and
// freedCellStands are this file's own; the others are declared in sqlite_carver_internal.h.
#include "recovery/sqlite_carver_internal.h"

#include <algorithm>

namespace velmor::recovery::detail {

namespace {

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

// Whether a freed cell under a stale header at place, in a block that SQLite merged from
// freed cells up to end, leads to that end: it ends the block (but a fragment), or after it
// (a fragment at most) the next such cell does, and so on. Each place is answered once per
// gap (CarverState::leadsToEnd): the look inside a block asks from every stale header and
// every record it gave, and their chains of cells meet. Searched depth first on a stack of
// its own, as a chain may hold thousands of cells; a cell ends after its start, so the
// search never comes back to a place on its path.
bool staleCellsLeadToEnd(CarverState& g, const uint8_t* page, uint32_t place, uint32_t end, const PagePattern& pattern)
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

// Whether, after a freed cell that ends at cellEnd in a block merged up to mergedEnd, the
// next cell of that block stands (after a fragment at most): a freed cell under its stale
// header that fills its own block (anyFreedCellFillsBlock), or whose block is the merged
// block's last.
bool nextMergedCellStands(CarverState& g, const uint8_t* page, uint32_t cellEnd, uint32_t mergedEnd,
                          const PagePattern& pattern)
{
    for (uint32_t at = cellEnd; at <= cellEnd + kMaxFragment; ++at) {
        const uint32_t blockEnd = staleBlockAt(page, at, mergedEnd);
        if (!blockEnd)
            continue;
        if (blockEnd == mergedEnd ? !freedCellsAt(g, page, at, blockEnd, pattern).empty()
                                  : anyFreedCellFillsBlock(g, page, at, blockEnd, pattern))
            return true;
    }
    return false;
}

// Whether, before the block header at q in a block merged up to mergedEnd, the freed cell
// before it ends at q (but a fragment): under the stale header of the block it was, that
// block ending at mergedEnd too. The last cell of a merged block need not fill what is left
// of it; the cell before it shows where it starts.
bool previousMergedCellEndsAt(CarverState& g, const uint8_t* page, uint32_t q, uint32_t mergedEnd,
                              const PagePattern& pattern)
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
// cell before it in a merged block ends where it starts (previousMergedCellEndsAt). A freed cell whose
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
    return std::any_of(forms.begin(), forms.end(), counted) && previousMergedCellEndsAt(g, page, q, end, pattern);
}

} // namespace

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

// Whether a freed cell fills the block whose header (next block, block size) stands over
// its first bytes, but up to 3 fragment bytes: a cell freed into a block of its own size.
bool cellFillsItsBlock(const uint8_t* page, const Candidate& cand)
{
    if (cand.strength == 4 || cand.headerAt < cand.start + 2)
        return false;
    return endsBlock(cand.end, cand.start + get16(page + cand.start + 2));
}

// Whether a freed cell after the block header at q fills the block [q, end) alone.
bool anyFreedCellFillsBlock(CarverState& g, const uint8_t* page, uint32_t q, uint32_t end, const PagePattern& pattern)
{
    const auto& forms = freedCellsAt(g, page, q, end, pattern);
    return std::any_of(forms.begin(), forms.end(), [end](const Candidate& c) { return endsBlock(c.end, end); });
}

// Whether the bytes from `from` to end, the end of a block that SQLite merged from freed
// cells, are the rest of those cells: a fragment, or (after a fragment at most) the next
// freed cell under its stale header, and from its end the same again. A cell that starts a
// block fills it alone or with such neighbours: called with the end of the cell after a
// block header, it tells whether that cell fills its block.
bool mergedCellsFillRest(CarverState& g, const uint8_t* page, uint32_t from, uint32_t end, const PagePattern& pattern)
{
    if (endsBlock(from, end))
        return true;
    for (uint32_t at = from; at <= from + kMaxFragment && at < end; ++at) {
        if (staleCellsLeadToEnd(g, page, at, end, pattern))
            return true;
    }
    return false;
}

// Whether, after a freed cell that ends at cellEnd (and a fragment at most), the next cell of
// its merged block stands under a stale header whose block is the merged block's last (its
// size names mergedEnd exactly, its next block 0 or past it), its cell ending by limit (the
// block carved may be cut before mergedEnd).
bool lastMergedCellFollows(CarverState& g, const uint8_t* page, uint32_t cellEnd, uint32_t mergedEnd, uint32_t limit,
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

// Whether a record that a block of the gap gave after a block header owns its bytes: its record
// header stood whole (the page's table took its types as they stand), or its cell fills its
// block (cut at end), alone or with the freed cells merged after it. A record read with a
// header size or first type the page's table supplied, that fills nothing, may be made of the
// real cells under it (a cell's last value read as a header of a blob running over the cells
// after it): it owns nothing.
bool recordOwnsItsBytes(CarverState& g, const uint8_t* page, const FoundRow& r, uint32_t end,
                        const PagePattern& pattern)
{
    if (r.strength >= 3)
        return true;
    const uint32_t blockEnd = std::min<uint32_t>(r.start + get16(page + r.start + 2), end);
    return r.end <= blockEnd && mergedCellsFillRest(g, page, r.end, blockEnd, pattern);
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
                return c.end > older.end && mergedCellsFillRest(g, page, c.end, blockEnd, pattern);
            }))
            return q;
    }
    return 0;
}

} // namespace velmor::recovery::detail
