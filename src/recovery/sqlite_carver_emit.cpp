// Handing a carved row out: its payload put together from the page and its overflow
// chain, once per record of a page's gap, and never when it repeats a live row.
#include "recovery/sqlite_carver_internal.h"

#include <cstring>

namespace velmor::recovery::detail {

namespace {

// The key of a carved row's record: a hash of its payload length, its serial types, the
// bytes of its values that lie in its page (they follow each other from the first value on)
// and its first overflow page, which names the rest.
uint64_t recordKey(const CarvedRow& row, const Candidate& cand)
{
    const uint64_t shape = hashBytes(reinterpret_cast<const uint8_t*>(cand.types.data()), cand.types.size() * 8,
                                     cand.payload ^ (uint64_t(cand.overflowPage) << 32));
    const uint64_t local = standingPayload(cand) > cand.headerSize ? standingPayload(cand) - cand.headerSize : 0;
    return row.cells.empty() ? shape : hashBytes(row.cells.front().bytes, size_t(local), shape);
}

// The place of a record in the page's gap: its record header offset and its cell end. The
// same record read from another start (a stale block header in front of it, or a byte
// later where the header size byte was lost) has the same place; a cell written over the
// tail of an older one ends where that one ends, but its record header stands elsewhere.
uint64_t gapPlace(const Candidate& cand) { return (uint64_t(cand.headerAt) << 32) | cand.end; }

} // namespace

// Whether the page's gap gave this record already.
bool handedOutBefore(const CarverState& g, const Candidate& cand)
{
    return g.inGap && g.gapRecords.contains(gapPlace(cand));
}

namespace {

// Whether a freed cell fills the block whose header (next block, block size) stands over
// its first bytes, but up to 3 fragment bytes: a cell freed into a block of its own size.
bool fillsItsBlock(const uint8_t* page, const Candidate& cand)
{
    if (cand.strength == 4 || cand.headerAt < cand.start + 2)
        return false;
    return endsBlock(cand.end, cand.start + get16(page + cand.start + 2));
}

// Whether the page's gap handed out this record already. A row with its row id is handed out
// once wherever it lies (old copies of one cell). A row without it is a repeat when read from
// bytes that overlap the record handed out (a cell reached from two block headers, a record
// header repeated at every few bytes, each reading the bytes of the next); the same values
// lying apart are a deleted row and a deleted copy of it when the second fills the free
// block in front of it, as a freed cell does, and else the same junk repeated in the blocks
// of a crafted gap.
bool repeatsGapRecord(CarverState& g, const uint8_t* page, const Candidate& cand, bool hasRowId, uint64_t key)
{
    if (hasRowId)
        return g.gapContents.contains(key);
    if (!g.gapContents.contains(key))
        return false;
    return g.gapContents.overlaps(key, cand.headerAt, cand.end) || !fillsItsBlock(page, cand);
}

// Whether an overflow page of a chain being followed still holds the chain's bytes: a page
// of the file, not met before in this chain, neither a freelist trunk (its page list
// overwrote the payload) nor a page of a live table's b-tree or of a live row's overflow
// chain (taken by another row since; a new row of as many overflow pages takes a deleted
// row's freed pages and ends its chain where the deleted row's ended). An old copy of a
// live row, whose chain is the live row's, is given cut then, and known by its first values.
// Crafted files can make every candidate's chain run through the rest of the file: a page
// is copied into a few candidates at most, and all chains share a budget of hops.
bool overflowPageStands(CarverState& g, uint32_t number)
{
    if (number < 2 || number > g.filePages || g.chainSeen[number] == g.chainNumber || g.onFreelist[number] == 2
        || g.pageTable[number] != 0 || g.liveOverflow[number] || g.overflowHopsLeft == 0 || g.overflowUses[number] >= kMaxOverflowUses)
        return false;
    g.chainSeen[number] = g.chainNumber;
    --g.overflowHopsLeft;
    ++g.overflowUses[number];
    ++g.overflowPagesCopied;
    return true;
}

// The payload of a cell with overflow pages into out: its local part (at local) and then
// its chain from the first overflow page on, each page a 4-byte next page number and U-4
// payload bytes. Answers whether the chain stands: every page stands (overflowPageStands)
// and the pages hold exactly the payload's length, the last one ending the chain (next page
// 0). SQLite puts the pages of a deleted row on the freelist, and hands them to the rows
// written after it: then the chain runs into their bytes, ends early or goes on. When it
// does not stand, out is emptied.
bool followOverflowChain(CarverState& g, const uint8_t* local, const Candidate& cand, std::vector<uint8_t>& out)
{
    // A chain longer than the file cannot be whole: no room is taken for it.
    const uint64_t pagesNeeded = (cand.payload - cand.local + g.usable - 5) / (g.usable - 4);
    if (pagesNeeded > std::min(g.filePages, kMaxOverflowPages))
        return false;
    if (!g.liveValuesIndexed)
        indexLiveValues(g);  // which marks the live rows' overflow pages
    ++g.chainNumber;
    // Room grows with the pages actually copied: taking the whole payload at once for
    // every candidate would cost as much as walking every chain.
    out.reserve(std::min<uint64_t>(cand.payload, 1u << 16));
    out.assign(local, local + cand.local);
    uint32_t next = cand.overflowPage;
    while (out.size() < cand.payload) {
        if (!overflowPageStands(g, next)) {
            out.clear();
            return false;
        }
        const uint8_t* ov = g.page(next);
        const uint64_t take = std::min<uint64_t>(g.usable - 4, cand.payload - out.size());
        out.insert(out.end(), ov + 4, ov + 4 + take);
        next = get32(ov);
    }
    if (next != 0)
        out.clear();
    return next == 0;
}

// Whether a page holds freed cells: a table leaf page, live or on the freelist. A freed
// cell's overflow chain may no longer stand while its page part does; that part is given,
// cut. Other pages are searched for whole cells in any bytes, and a cell read there is
// given only whole.
bool holdsFreedCells(const CarverState& g, const uint8_t* page)
{
    const auto header = readBtreeHeader(g, page);
    return header && header->type == 13;
}

// The cells of row from its serial types, their values read from data, of which the first
// known bytes are the row's (the payload length, or only the local part of a cut row): a
// value reaching past them is cut, and so is every later one but those that take no bytes.
void fillCells(CarvedRow& row, const Candidate& cand, const uint8_t* data, uint64_t known)
{
    uint64_t off = cand.headerSize;
    row.cells.reserve(cand.types.size());
    for (int64_t t : cand.types) {
        const uint64_t len = *serialLength(uint64_t(t));
        if (len == 0 || off + len <= known)
            row.cells.push_back({t, data + off, len, false});
        else
            row.cells.push_back({t, data + std::min(off, known), off < known ? known - off : 0, true});
        off += len;
    }
}

} // namespace

// Hands one row to the sink: cells point into the page, or into the payload assembled
// from the local part and the overflow chain. A row whose chain does not stand is given
// cut on a page of freed cells, and else dropped.
// overwrittenFrom (a page offset, 0 for none): where a newer cell was written over the
// cell's last bytes.
void emitRow(CarverState& g, uint32_t pageNumber, const uint8_t* page, const Candidate& cand, CarvedRowOrigin origin,
             uint32_t overwrittenFrom)
{
    CarvedRow row;
    row.origin = origin;
    row.hasRowId = cand.hasRowId;
    row.rowid = cand.rowid;
    row.page = pageNumber;
    row.pageOffset = cand.start;
    row.encoding = g.encoding;
    const uint8_t* data = page + cand.headerAt;
    if (cand.tailTakenAt || (cand.local < cand.payload && !followOverflowChain(g, data, cand, row.payload))) {
        if (!holdsFreedCells(g, page))
            return;  // whole cells of other pages are too often stray bytes to give a part of
        row.cut = true;
    } else if (cand.local < cand.payload) {
        data = row.payload.data();
    }
    const uint64_t known = row.cut ? standingPayload(cand) : cand.payload;
    fillCells(row, cand, data, known);
    if (g.inGap && !g.gapRecords.insert(gapPlace(cand))) {
        if (g.foundRows)
            g.foundRows->push_back({cand.start, cand.end, FoundRow::Repeated, cand.strength,
                                    uint32_t(cand.headerAt + cand.headerSize)});
        return;
    }
    const auto found = [&](FoundRow::Outcome outcome) {
        if (g.foundRows)
            g.foundRows->push_back({cand.start, cand.end, outcome, cand.strength, uint32_t(cand.headerAt + cand.headerSize)});
        if (g.emittedRanges)
            g.emittedRanges->emplace_back(cand.start, cand.end);
    };
    uint64_t key = 0;
    if (g.inGap) {
        key = recordKey(row, cand);
        if (row.hasRowId)
            key = hashBytes(reinterpret_cast<const uint8_t*>(&row.rowid), sizeof row.rowid, key);
        if (repeatsGapRecord(g, page, cand, row.hasRowId, key)) {
            found(FoundRow::Repeated);
            return;
        }
    }
    if (repeatsLiveRow(g, row, overwrittenFrom && row.payload.empty() ? page + overwrittenFrom : nullptr)
        || repeatsLiveValues(g, row, cand, data, known)) {
        ++g.liveCopies;
        found(FoundRow::LiveCopy);
        return;
    }
    if (g.inGap)
        g.gapContents.add(key, cand.headerAt, cand.end);
    ++g.rows;
    found(FoundRow::HandedOut);
    (*g.sink)(row);
}

} // namespace velmor::recovery::detail
