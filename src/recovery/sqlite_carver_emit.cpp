// Handing a carved row out: its payload put together from the page and its overflow
// chain, once per record of a page's gap, and never when it repeats a live row.
#include "recovery/sqlite_carver_internal.h"

#include <cstring>

namespace velmor::recovery::detail {

namespace {

// A hash of n bytes (eight at a time); seed takes what else names the bytes.
uint64_t hashBytes(const uint8_t* p, size_t n, uint64_t seed)
{
    uint64_t h = (seed + n) * 0x9E3779B97F4A7C15ull;
    for (; n >= 8; p += 8, n -= 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        h = (h ^ w) * 0xff51afd7ed558ccdull;
        h ^= h >> 32;
    }
    uint64_t w = 0;
    std::memcpy(&w, p, n);
    h = (h ^ w ^ (uint64_t(n) << 59)) * 0xc4ceb9fe1a85ec53ull;
    return h ^ (h >> 29);
}

// The key of a carved row's record: a hash of its payload length, its serial types, the
// bytes of its values that lie in its page (they follow each other from the first value on)
// and its first overflow page, which names the rest.
uint64_t recordKey(const CarvedRow& row, const Candidate& cand)
{
    const uint64_t shape = hashBytes(reinterpret_cast<const uint8_t*>(cand.types.data()), cand.types.size() * 8,
                                     cand.payload ^ (uint64_t(cand.overflowPage) << 32));
    const uint64_t local = cand.local > cand.headerSize ? cand.local - cand.headerSize : 0;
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
    const uint32_t blockEnd = cand.start + get16(page + cand.start + 2);
    return cand.end <= blockEnd && cand.end + 3 >= blockEnd;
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

} // namespace

// Hands one row to the sink: cells point into the page, or into the payload assembled
// from the local part and the overflow chain. A chain that leaves the file or ends early
// drops the row.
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
    const uint8_t* data = page + cand.headerAt;
    if (cand.local < cand.payload) {
        // A chain longer than the file cannot be whole: no room is taken for it.
        const uint64_t pagesNeeded = (cand.payload - cand.local + g.usable - 5) / (g.usable - 4);
        if (pagesNeeded > std::min(g.filePages, kMaxOverflowPages))
            return;
        // Room grows with the pages actually copied: taking the whole payload at once for
        // every candidate would cost as much as walking every chain.
        row.payload.reserve(std::min<uint64_t>(cand.payload, 1u << 16));
        row.payload.assign(data, data + cand.local);
        // The chain must be whole: every page inside the file, none of them a freelist trunk
        // (whose page list overwrote the content), and the last one ending the chain.
        uint32_t next = cand.overflowPage;
        while (row.payload.size() < cand.payload) {
            if (next < 2 || next > g.filePages || g.onFreelist[next] == 2 || g.overflowHopsLeft == 0
                || g.overflowUses[next] >= kMaxOverflowUses)
                return;
            --g.overflowHopsLeft;
            ++g.overflowUses[next];
            ++g.overflowPagesCopied;
            const uint8_t* ov = g.page(next);
            const uint64_t take = std::min<uint64_t>(g.usable - 4, cand.payload - row.payload.size());
            row.payload.insert(row.payload.end(), ov + 4, ov + 4 + take);
            next = get32(ov);
        }
        if (next != 0)
            return;
        data = row.payload.data();
    }
    uint64_t off = cand.headerSize;
    row.cells.reserve(cand.types.size());
    for (int64_t t : cand.types) {
        const uint64_t len = *serialLength(uint64_t(t));
        row.cells.push_back({t, data + off, len});
        off += len;
    }
    if (g.inGap && !g.gapRecords.insert(gapPlace(cand))) {
        if (g.foundRows)
            g.foundRows->push_back({cand.start, cand.end, FoundRow::Repeated, cand.strength == 4});
        return;
    }
    const auto found = [&](FoundRow::Outcome outcome) {
        if (g.foundRows)
            g.foundRows->push_back({cand.start, cand.end, outcome, cand.strength == 4});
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
    if (repeatsLiveRow(g, row, overwrittenFrom && row.payload.empty() ? page + overwrittenFrom : nullptr)) {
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
