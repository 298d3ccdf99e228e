// Handing a carved row out: its payload put together from the page and its overflow
// chain, once per record of a page's gap, and never when it repeats a live row.
#include "recovery/sqlite_carver_internal.h"

#include <algorithm>
#include <array>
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
    return g.gapContents.overlaps(key, cand.headerAt, cand.end) || !cellFillsItsBlock(page, cand);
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
        || g.pageTable[number] != 0 || g.livePages[number] || g.overflowHopsLeft == 0 || g.overflowUses[number] >= kMaxOverflowUses)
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
    g.chainPages.clear();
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
        g.chainPages.push_back(next);
        const uint8_t* ov = g.page(next);
        const uint64_t take = std::min<uint64_t>(g.usable - 4, cand.payload - out.size());
        out.insert(out.end(), ov + 4, ov + 4 + take);
        next = get32(ov);
    }
    if (next != 0)
        out.clear();
    return next == 0;
}

// The payload of a cell with overflow pages into out: its local part (at local), then the
// pages of chain, which stood when the cell was carved.
void copyChain(const CarverState& g, const uint8_t* local, const Candidate& cand, const std::vector<uint32_t>& chain,
               std::vector<uint8_t>& out)
{
    out.reserve(cand.payload);
    out.assign(local, local + cand.local);
    for (uint32_t number : chain) {
        const uint8_t* ov = g.page(number);
        const uint64_t take = std::min<uint64_t>(g.usable - 4, cand.payload - out.size());
        out.insert(out.end(), ov + 4, ov + 4 + take);
    }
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

// Where the overflow page number of a cell (cand on page) was written over: the distance from
// its first byte to a block header standing on its last bytes (four bytes that read as the
// header of a block within the page, the next block none or past it), of a newer cell written
// from there on and freed since; 0 for none.
uint32_t overflowPageNumberTakenAt(const CarverState& g, const uint8_t* page, const Candidate& cand)
{
    const uint32_t at = cand.headerAt + cand.local;
    for (uint32_t q = at + 1; q < at + 4 && q + 4 <= g.usable; ++q) {
        const uint32_t next = get16(page + q), size = get16(page + q + 2);
        if (size >= 8 && q + size <= g.usable && (next == 0 || (next >= q + size && next + 4 <= g.usable)))
            return q - at;
    }
    return 0;
}

// How the first overflow pages two copies of a record show compare: Same (equal, or either
// lost), Differ, or Taken: they differ only in the last bytes of one, which a newer cell's block
// header took (overflowPageNumberTakenAt), so the number does not tell them apart.
enum class Pointers { Same, Differ, Taken };
Pointers comparePointers(const CarverState& g, const uint8_t* pageA, const Candidate& a, const uint8_t* pageB,
                         const Candidate& b)
{
    if (!a.overflowPage || !b.overflowPage || a.overflowPage == b.overflowPage)
        return Pointers::Same;
    const uint8_t* pointerA = pageA + a.headerAt + a.local;
    const uint8_t* pointerB = pageB + b.headerAt + b.local;
    for (const uint32_t k : {overflowPageNumberTakenAt(g, pageA, a), overflowPageNumberTakenAt(g, pageB, b)}) {
        if (k && std::memcmp(pointerA, pointerB, k) == 0)
            return Pointers::Taken;
    }
    return Pointers::Differ;
}

// Whether the row held and a row (cand, in page) hold the same values: the same serial types
// and payload length, the same value bytes where both stand in their page, and the same first
// overflow page where both still show it (comparePointers). The record headers are compared by
// their types alone: a copy read after a block header has lost the header's size byte (or its
// first type) to it, and the bytes standing there are the block's.
bool sameRowValues(const CarverState& g, const CarverState::HeldRow& held, const uint8_t* page, const Candidate& cand)
{
    if (held.cand.payload != cand.payload || held.cand.types != cand.types)
        return false;
    if (comparePointers(g, g.page(held.row.page), held.cand, page, cand) == Pointers::Differ)
        return false;
    const uint64_t n = std::min(standingPayload(held.cand), standingPayload(cand));
    if (n <= cand.headerSize)
        return true;
    return std::memcmp(g.page(held.row.page) + held.cand.headerAt + cand.headerSize, page + cand.headerAt + cand.headerSize,
                       size_t(n - cand.headerSize))
           == 0;
}

// What is known of a carved row's row id: the row id, or the last byte of its varint that a
// block header left standing, or nothing.
struct RowIdKnown {
    bool hasRowId = false;
    int64_t rowid = 0;
    bool hasLastByte = false;
    uint8_t lastByte = 0;
};

// Whether the four bytes at a freed cell's start (at) read as the header of the block the cell
// was freed into: the next block none or past this one within the page, the block within the
// page and reaching past the record header (ending at headerEnd) at least (a newer cell takes a
// freed cell's room from its block's end, after its record header and first values).
bool blockHeaderAt(uint32_t usable, const uint8_t* page, uint32_t at, uint64_t headerEnd)
{
    const uint32_t next = get16(page + at), size = get16(page + at + 2);
    return uint64_t(at) + size <= usable && at + size >= headerEnd && (next == 0 || (next >= at + size && next + 4 <= usable));
}
bool blockHeaderOfCell(uint32_t usable, const uint8_t* page, const Candidate& cand)
{
    return blockHeaderAt(usable, page, cand.start, cand.headerAt + cand.headerSize);
}

// Where a freed cell read after a block header (cand on page) starts: at cand.start, or, for a
// form read a byte or more early (the four bytes there read as no header of its block), where
// the header of its block stands, before the record header. The bytes before are an older
// record's, whose end may stand there.
uint32_t cellStartUnderBlockHeader(uint32_t usable, const uint8_t* page, const Candidate& cand)
{
    if (cand.hasRowId || cand.strength != 3 || blockHeaderOfCell(usable, page, cand))
        return cand.start;
    for (uint32_t at = cand.start + 1; at + 4 <= cand.headerAt; ++at) {
        if (blockHeaderAt(usable, page, at, cand.headerAt + cand.headerSize))
            return at;
    }
    return cand.start;
}

// What a row read from cand on page knows of its row id. A cell read after a block header
// written over its first four bytes, its record header whole, keeps the row id's last bytes
// between the block header and the record header (a payload length takes four bytes at most
// in a file below 256 MiB). Of those only the last one, just before the record header, is
// surely the row id's: a form read a byte early takes a byte of the block header for one. Where
// the four bytes at the form's start read as no header of its block (blockHeaderOfCell), it was
// read early: the block header stands a byte or more later, over the byte before the record
// header, and no byte of the row id is known.
RowIdKnown rowIdKnown(uint32_t usable, bool hasRowId, int64_t rowid, const uint8_t* page, const Candidate& cand)
{
    RowIdKnown known{hasRowId, rowid, false, 0};
    if (!hasRowId && cand.strength == 3 && cand.headerAt > cand.start + 4 && blockHeaderOfCell(usable, page, cand)) {
        known.hasLastByte = true;
        known.lastByte = page[cand.headerAt - 1];
    }
    return known;
}

// Whether two rows may have the same row id: equal where both have one; where one has it and
// the other the last byte of it, that byte is its varint's; where both have such a byte, it is
// the same. A row with no byte of its row id at all agrees with one that has its row id. Two
// rows of which neither keeps a byte of its row id cannot be told one: twins (the same values
// deleted twice) stay two.
bool sameRowId(const RowIdKnown& a, const RowIdKnown& b)
{
    if (a.hasRowId && b.hasRowId)
        return a.rowid == b.rowid;
    if (a.hasRowId || b.hasRowId) {
        const RowIdKnown& other = a.hasRowId ? b : a;
        const uint64_t rowid = uint64_t(a.hasRowId ? a.rowid : b.rowid);
        const uint32_t n = varintLength(rowid);
        if (!other.hasLastByte || n == 9)
            return true;  // nothing to compare (a nine-byte varint keeps eight bits in its last byte)
        std::array<uint8_t, 9> bytes{};
        encodeVarint(rowid, bytes, n);
        return bytes[n - 1] == other.lastByte;
    }
    return a.hasLastByte && b.hasLastByte && a.lastByte == b.lastByte;
}

// Whether what is known of two rows' row ids tells them apart: both keep some of it (the row
// id, or its last byte) and it differs (sameRowId).
bool rowIdsDiffer(const RowIdKnown& a, const RowIdKnown& b)
{
    const bool aKnown = a.hasRowId || a.hasLastByte, bKnown = b.hasRowId || b.hasLastByte;
    return aKnown && bKnown && !sameRowId(a, b);
}

uint64_t lastPageShare(const CarverState& g, const Candidate& cand);
uint64_t overflowContentEnd(const CarverState& g, uint32_t number);
bool endsWithShare(uint64_t share, uint64_t end);

// How many of a record's last bytes may be 0, read from its serial types (cand.types): values of
// no bytes (NULL, 0, 1, an empty text) stand nowhere; an integer other than 0 ends in as many
// zeros as it has bytes but one (256: 01 00, 2^32: 00 01 00 00 00 00), and the values before it
// end where it starts; a real (0.0) or a blob may be zeros whole, and so may what stands before
// it; a UTF-8 text ends in no 0, a UTF-16 text's last character in one at most (le "A": 41 00).
uint64_t zerosAtRecordEnd(const Candidate& cand, TextEncoding encoding)
{
    uint64_t zeros = 0;
    for (auto it = cand.types.rbegin(); it != cand.types.rend(); ++it) {
        const uint64_t type = uint64_t(*it), length = serialLength(type).value_or(0);
        if (length == 0)
            continue;
        if (type <= 6)
            return zeros + length - 1;
        if (type == 7 || type % 2 == 0) {
            zeros += length;
            continue;
        }
        return zeros + (encoding == TextEncoding::Utf8 ? 0 : 1);
    }
    return zeros;
}

// Which of two held rows whose standing chains reach the same pages wrote them last (the index
// of one, or -1 when the file does not tell). Both chains stand, each ending where its row's
// payload ends: the same pages in the same order, the row deleted first having handed them to
// the other, which needed as many. A row that wrote the last page left a byte that is not 0
// among its share's last bytes, the record's own zeros before its end aside (zerosAtRecordEnd),
// whatever stood past its share: SQLite zeros a page it takes from the freelist, but one freed
// earlier in the same transaction (a delete and an insert in one transaction, INSERT OR REPLACE,
// an UPDATE that rewrites a long row) is taken again with its bytes, so past the writer's share
// the older row's tail may stand. So the page's bytes (ending at end: one past the last byte
// that is not 0) tell a writer only where they end before the other row's last bytes would,
// and where that row's share may end there: the shorter share, the page zeros past it. Where
// the page ends at or past both rows' last bytes, either may have written it last over the
// other's, and the file does not tell.
int64_t chainWriter(const CarverState& g, uint32_t a, uint32_t b)
{
    const CarverState::HeldRow &ra = g.heldRows[a], &rb = g.heldRows[b];
    if (ra.chain != rb.chain)
        return -1;
    const uint64_t end = overflowContentEnd(g, ra.chain.back());
    const uint64_t shareA = lastPageShare(g, ra.cand), shareB = lastPageShare(g, rb.cand);
    const uint64_t zerosA = std::min(shareA, zerosAtRecordEnd(ra.cand, g.encoding));
    const uint64_t zerosB = std::min(shareB, zerosAtRecordEnd(rb.cand, g.encoding));
    // Where each row's last byte that is not 0 may stand: from share - zeros up to its share.
    const bool mayA = end + zerosA >= shareA && end <= shareA, mayB = end + zerosB >= shareB && end <= shareB;
    const bool notA = end + zerosA < shareA, notB = end + zerosB < shareB;
    return mayA && notB ? int64_t(a) : mayB && notA ? int64_t(b) : -1;
}

// The pages of the chain just followed (g.chainPages) taken by held row index. A page another
// record's chain reached too is kept by the row that wrote the chain (chainWriter), the other
// given cut; where the file does not tell, both rows are shared.
void claimChain(CarverState& g, uint32_t index)
{
    for (uint32_t number : g.chainPages) {
        uint32_t& owner = g.chainOwner[number];
        if (owner == 0 || owner == index + 1) {
            owner = index + 1;
            continue;
        }
        const int64_t writer = chainWriter(g, owner - 1, index);
        if (writer != int64_t(owner - 1))
            g.heldRows[owner - 1].shared = true;
        if (writer != int64_t(index))
            g.heldRows[index].shared = true;
        if (writer == int64_t(index))
            owner = index + 1;
    }
}

// Whether the value bytes two copies of one record both keep in their page hold a whole value
// of 8 bytes or more (a guid, a time, an integer of 6 or 8 bytes) before the cut: what tells two
// rows apart when neither shows its row id nor its first overflow page. A text cut inside its
// bytes tells nothing (two messages of one text are two rows).
bool keepsIdentifyingValue(const Candidate& a, const Candidate& b)
{
    const uint64_t kept = std::min(standingPayload(a), standingPayload(b));
    uint64_t off = a.headerSize;
    for (const int64_t t : a.types) {
        const uint64_t len = *serialLength(uint64_t(t));
        if (off + len > kept)
            return false;
        if (len >= 8 || t == 5)
            return true;
        off += len;
    }
    return false;
}

// Whether a freed cell's block (cand on page, read after the block header at cand.start) lies
// beside the page's live cells: none of them starts inside it. A block that runs over live cells
// was freed before they were written (a page emptied, freed and taken again), and what the
// page's live rows are tells nothing of the row the cell held.
bool blockBesideLiveCells(const CarverState& g, const uint8_t* page, const Candidate& cand)
{
    const auto header = readBtreeHeader(g, page);
    if (!header || header->type != 13 || !blockHeaderOfCell(g.usable, page, cand))
        return false;
    const uint32_t end = cand.start + get16(page + cand.start + 2);
    for (uint32_t i = 0; i < header->cellCount; ++i) {
        const uint32_t at = get16(page + header->pointers + 2 * i);
        if (at > cand.start && at < end)
            return false;
    }
    return true;
}

// Whether two freed copies of one record without their row ids (a on leaf pageA, b
// on leaf pageB) are two rows by where they stand in their table. A b-tree balance moves a cell
// between sibling leaves, whose live rows are neighbours in row id order, and a table whose row
// ids grow takes its new rows at its end: where live rows of the table stand between the two
// leaves' row ids, and each copy's block lies beside its page's live cells (they stood when it
// was freed), the leaves were never siblings that one row moved between. So INSERT OR REPLACE
// leaves its versions: the row of a guid deleted where it stood, the new one with that guid
// (often its text, and the first of its freed overflow pages taken again) written at the end.
bool copiesOnLeavesApart(CarverState& g, uint32_t pageA, const Candidate& a, uint32_t pageB, const Candidate& b)
{
    if (g.leafRowIds.empty())
        indexLiveRowIds(g);
    const uint16_t table = g.pageTable[pageA];
    if (table == 0 || table != g.pageTable[pageB] || table > g.liveRowIds.size())
        return false;
    auto [leastA, greatestA] = g.leafRowIds[pageA];
    auto [leastB, greatestB] = g.leafRowIds[pageB];
    if (leastA > greatestA || leastB > greatestB)
        return false;  // not a live leaf, or one without cells
    if (greatestB < leastA) {
        std::swap(leastA, leastB);
        std::swap(greatestA, greatestB);
    }
    if (greatestA >= leastB)
        return false;
    const std::vector<int64_t>& ids = g.liveRowIds[table - 1];
    const auto between = std::upper_bound(ids.begin(), ids.end(), greatestA);
    return between != ids.end() && *between < leastB && blockBesideLiveCells(g, g.page(pageA), a)
           && blockBesideLiveCells(g, g.page(pageB), b);
}

// Holds a row with overflow pages (row, made from cand on page, its chain standing when
// chainStands: the pages just followed) until the walk ends. A chain page belongs to one row at
// most: the same record reached from another place, with the same row id or without one (a
// copy of the cell that a b-tree balance left on another page), is that row again, held once
// (the copy with its row id kept); another record whose chain reaches one of its pages makes
// both rows shared, since the lengths of two chains SQLite filled page by page cannot tell
// which row wrote the pages last. A row held before with the same values and the same row id,
// or a row id on one of the two only (one copy cut, the other whole or cut elsewhere), is that
// row again too, and so is one on another page when neither copy keeps its row id and both
// point to the same first overflow page (or, where either lost that number, both keep a value
// that tells rows apart, keepsIdentifyingValue): the copy that keeps more is kept. Other rows
// without a row id stay two. Answers false for a repeat.
bool holdLongRow(CarverState& g, CarvedRow&& row, const uint8_t* page, const Candidate& cand, bool chainStands)
{
    const uint64_t key = recordKey(row, cand);
    const auto take = [&](CarverState::HeldRow& into) {
        into.row = std::move(row);
        into.row.cells.clear();
        into.row.payload = {};
        into.cand = cand;
        into.key = key;
        into.chain.clear();
        if (chainStands)
            into.chain = g.chainPages;
    };
    if (const uint32_t owner = chainStands ? g.chainOwner[cand.overflowPage] : 0) {
        CarverState::HeldRow& before = g.heldRows[owner - 1];
        if (before.key == key && (!before.row.hasRowId || !row.hasRowId || before.row.rowid == row.rowid)) {
            if (row.hasRowId && !before.row.hasRowId)
                take(before);
            return false;
        }
    }
    const uint64_t shape = hashBytes(reinterpret_cast<const uint8_t*>(cand.types.data()), cand.types.size() * 8,
                                     cand.payload);
    for (uint32_t i = g.heldShapes.value(shape); i != KeySet::kNone; i = g.heldRows[i].sameShape) {
        CarverState::HeldRow& before = g.heldRows[i];
        // Two cut rows without overflow pages are one where nothing tells them apart: the one
        // keeps no value the other does not (cutCopyOfRowGiven).
        const RowIdKnown beforeId = rowIdKnown(g.usable, before.row.hasRowId, before.row.rowid, g.page(before.row.page), before.cand);
        const RowIdKnown rowId = rowIdKnown(g.usable, row.hasRowId, row.rowid, page, cand);
        const bool shortCut = cand.local == cand.payload && before.chain.empty() && !chainStands;
        // Two copies on two pages, neither keeping its row id, that point to the same first
        // overflow page: the old bytes a b-tree balance left of a cell it moved, and the cell,
        // both freed since (a balance moves a cell's page part and leaves its chain). Two rows
        // of the same values each have a chain of their own; on one page they are twins and
        // stay two. Where a newer cell took either copy's overflow page number, the values
        // both keep must hold one that tells rows apart.
        // So where a newer cell's block header took the last bytes of either one's number.
        const bool pointersKnown = cand.overflowPage && before.cand.overflowPage
                                   && comparePointers(g, g.page(before.row.page), before.cand, page, cand)
                                          != Pointers::Taken;
        const bool balanceCopy = !beforeId.hasRowId && !rowId.hasRowId && before.row.page != row.page
                                 && (pointersKnown ? cand.overflowPage == before.cand.overflowPage
                                                   : keepsIdentifyingValue(before.cand, cand));
        // One record header read twice in its page, the two readings ending in different places
        // (one cut where a place the walk tried fell, one reaching its page part's end): the
        // same bytes, one row.
        const bool sameRecord = before.row.page == row.page && before.cand.headerAt == cand.headerAt;
        if ((shortCut || balanceCopy || sameRecord ? rowIdsDiffer(beforeId, rowId) : !sameRowId(beforeId, rowId))
            || !sameRowValues(g, before, page, cand))
            continue;
        // Copies that would be taken for one row by their values alone, standing on two leaves
        // apart in row id order, are two rows (copiesOnLeavesApart).
        if ((shortCut || balanceCopy) && !sameRecord && !beforeId.hasRowId && !rowId.hasRowId
            && before.row.page != row.page && copiesOnLeavesApart(g, before.row.page, before.cand, row.page, cand))
            continue;
        // Of two readings of one record, the one whose page part stands whole, its overflow page
        // number read where it lies, passed every check up to its end: a reading cut before
        // there or after it is kept only over another cut one, where it keeps more.
        const bool keepsMore = before.chain.empty()
                               && (chainStands
                                   || (sameRecord && (before.cand.tailTakenAt != 0) != (cand.tailTakenAt != 0)
                                           ? !cand.tailTakenAt
                                           : standingPayload(cand) > standingPayload(before.cand)
                                                 || (standingPayload(cand) == standingPayload(before.cand)
                                                     && row.hasRowId)));
        if (keepsMore) {
            take(before);
            if (chainStands)
                claimChain(g, i);
        }
        return false;
    }
    const uint32_t index = uint32_t(g.heldRows.size());
    g.heldRows.emplace_back();
    take(g.heldRows.back());
    if (chainStands)
        claimChain(g, index);
    g.heldRows.back().sameShape = g.heldShapes.value(shape);
    g.heldShapes.set(shape, index);
    return true;
}

// Whether a row without overflow pages was handed out before: the same record with the same
// row id, or with a row id on one of the two only (a cell and its copy on another page, one
// read without its row id), or without a row id on another page (the copy a b-tree balance
// left of a cell, both freed). Two rows without a row id in one page are two (twins: the gap
// of the page tells them apart).
bool repeatsRowOfFile(CarverState& g, const CarvedRow& row, const Candidate& cand)
{
    const uint64_t record = recordKey(row, cand);
    if (!row.hasRowId) {
        if (g.recordsWithRowId.contains(record))
            return true;
        const uint32_t page = g.recordsWithoutRowId.value(record);
        if (page != KeySet::kNone && page != row.page)
            return true;
        // The same record in the page's free blocks and in its unallocated room, holding a value
        // that tells rows apart (a guid, a time: keepsIdentifyingValue): the old bytes a rebuild
        // of the page (a balance, a defragmentation) left of a cell it wrote elsewhere in the
        // page, and that cell, freed since. Two rows of the same values each lie in a block of
        // their own, or hold no such value.
        const auto placed = [&](bool inGap) {
            return hashBytes(reinterpret_cast<const uint8_t*>(&row.page), sizeof row.page, record ^ uint64_t(inGap));
        };
        if (page == row.page && g.placedRecordsWithoutRowId.contains(placed(!g.inGap))
            && keepsIdentifyingValue(cand, cand))
            return true;
        g.recordsWithoutRowId.insert(record, row.page);
        g.placedRecordsWithoutRowId.insert(placed(g.inGap));
        return false;
    }
    if (g.recordsWithoutRowId.contains(record)
        || !g.rowIdRecords.insert(hashBytes(reinterpret_cast<const uint8_t*>(&row.rowid), sizeof row.rowid, record)))
        return true;
    g.recordsWithRowId.insert(record);
    return false;
}

// The key of a row without overflow pages by its serial types, payload length and first
// kMinStandingValues value bytes (values: its values' bytes), as many as a cut copy keeps at
// least.
uint64_t shortRowKey(const Candidate& cand, const uint8_t* values)
{
    const uint64_t shape = hashBytes(reinterpret_cast<const uint8_t*>(cand.types.data()), cand.types.size() * 8,
                                     cand.payload);
    return hashBytes(values, size_t(std::min(kMinStandingValues, cand.payload - cand.headerSize)), shape);
}

// Keeps a whole row without overflow pages handed out (row, from cand on page), for the cut
// copies of it held until the walk ends (cutCopyOfRowGiven): its key and place.
void keepWholeShortRow(CarverState& g, const CarvedRow& row, const uint8_t* page, const Candidate& cand)
{
    CarverState::GivenShortRow given;
    given.key = shortRowKey(cand, page + cand.headerAt + cand.headerSize);
    given.rowid = row.rowid;
    given.page = row.page;
    given.start = uint16_t(cand.start);
    given.headerAt = uint16_t(cand.headerAt);
    given.strength = int8_t(cand.strength);
    given.hasRowId = row.hasRowId;
    given.payload = uint32_t(cand.payload);
    g.givenShortRows.push_back(given);
}

// Whether a cut row without overflow pages held (its record at data) is a copy of a whole row
// handed out: the same serial types and payload length (its key's), the same value bytes as far
// as the cut one keeps them (a record header's size byte may lie under a block header), and no
// row id that tells them apart. Unlike two whole rows without their row id (twins, both given),
// the cut one shows nothing the whole one does not: it is the old copy a b-tree balance left of
// the cell, or a twin whose values past the cut cannot be told.
bool cutCopyOfRowGiven(const CarverState& g, const CarverState::HeldRow& held, const uint8_t* data)
{
    const Candidate& cand = held.cand;
    const uint8_t* values = data + cand.headerSize;
    const uint64_t kept = standingPayload(cand) - cand.headerSize;
    const RowIdKnown cut = rowIdKnown(g.usable, held.row.hasRowId, held.row.rowid, g.page(held.row.page), cand);
    CarverState::GivenShortRow wanted;
    wanted.key = shortRowKey(cand, values);
    const auto [from, to] = std::equal_range(g.givenShortRows.begin(), g.givenShortRows.end(), wanted,
                                             [](const auto& a, const auto& b) { return a.key < b.key; });
    for (auto it = from; it != to; ++it) {
        const CarverState::GivenShortRow& given = *it;
        const uint8_t* page = g.page(given.page);
        Candidate place;
        place.start = given.start;
        place.headerAt = given.headerAt;
        place.strength = given.strength;
        place.headerSize = cand.headerSize;
        // The key is a hash: the bytes compared are only those the given row holds.
        if (cand.headerSize + kept <= given.payload && std::memcmp(page + given.headerAt + cand.headerSize, values, size_t(kept)) == 0
            && !rowIdsDiffer(rowIdKnown(g.usable, given.hasRowId, given.rowid, page, place), cut))
            return true;
    }
    return false;
}

// The overflow pages a cell's payload needs past its local part, and how many of its bytes
// the last of them holds.
uint64_t overflowPagesNeeded(const CarverState& g, const Candidate& cand)
{
    return (cand.payload - cand.local + g.usable - 5) / (g.usable - 4);
}
uint64_t lastPageShare(const CarverState& g, const Candidate& cand)
{
    return cand.payload - cand.local - (overflowPagesNeeded(g, cand) - 1) * (g.usable - 4);
}

// Where the bytes of an overflow page end: one past its last byte that is not 0, counted from
// its payload's start (after the next page number).
uint64_t overflowContentEnd(const CarverState& g, uint32_t number)
{
    const uint8_t* ov = g.page(number);
    for (uint32_t i = g.usable; i > 4; --i)
        if (ov[i - 1])
            return i - 4;
    return 0;
}

// Whether a page's bytes, ending where they do (end: one past the last byte that is not 0,
// counted from the page's payload), may be the last share of a row whose share of its last
// page is share: they end where it ends, or a byte before (its last value may end in a 0).
bool endsWithShare(uint64_t share, uint64_t end)
{
    return end <= share && end + 1 >= share;
}

// The content ends of the freed pages that may be the last page of a chain no standing chain
// and no cell holds: freelist leaves that end a chain (next page 0), outside every b-tree and
// every held row's chain, named as first overflow page by no held row. Sorted.
std::vector<uint64_t> strayLastPageEnds(const CarverState& g)
{
    std::vector<uint8_t> named(g.filePages + 1, 0);
    for (const CarverState::HeldRow& held : g.heldRows)
        if (held.cand.overflowPage <= g.filePages)
            named[held.cand.overflowPage] = 1;
    std::vector<uint64_t> ends;
    for (uint32_t number = 2; number <= g.filePages; ++number) {
        if (g.onFreelist[number] != 1 || g.livePages[number] || g.pageTable[number] || g.chainOwner[number]
            || named[number] || get32(g.page(number)) != 0)
            continue;
        if (const uint64_t end = overflowContentEnd(g, number))
            ends.push_back(end);
    }
    std::sort(ends.begin(), ends.end());
    return ends;
}

// Whether the n bytes at p (from a character's start, in UTF-16) read as another row's UTF-16
// text read a byte off: more of its characters are ASCII (a byte 0 and a printable one, a
// space, a Latin letter, a digit) a byte later than where they lie. Almost any two bytes read as
// a character in UTF-16, so a text read a byte off another one reads as text, its characters
// U+xx00 where the other's are Latin; a text of its own holds its ASCII characters (its spaces
// at least, in any script) where it lies, and seldom a byte later.
bool textAByteOff(const uint8_t* p, uint64_t n, TextEncoding encoding)
{
    const auto ascii = [&](uint64_t at) {
        const uint8_t low = encoding == TextEncoding::Utf16le ? p[at] : p[at + 1];
        const uint8_t high = encoding == TextEncoding::Utf16le ? p[at + 1] : p[at];
        return high == 0 && low >= 0x20 && low < 0x7F;
    };
    uint64_t here = 0, later = 0;
    for (uint64_t at = 0; at + 2 <= n; at += 2) {
        here += ascii(at);
        if (at + 3 <= n)
            later += ascii(at + 1);
    }
    return later >= 2 && later > here;
}

// Whether the texts of a record (cand, its payload's first cand.local bytes in its page) read as
// text where they lie in the pages of chain, read as its overflow pages: those of the row that
// wrote them do. A text read from the middle of another row's bytes runs over that row's other
// values (its integers, blobs and the zeros of its serial types' lengths) and seldom does; in
// UTF-16 it may read another row's text a byte off (textAByteOff), which reads as text too.
bool textsReadOverChain(const CarverState& g, const Candidate& cand, const std::vector<uint32_t>& chain)
{
    std::vector<uint8_t> rest;  // the payload from cand.local on
    rest.reserve(cand.payload - cand.local);
    for (uint32_t number : chain) {
        const uint8_t* ov = g.page(number);
        const uint64_t take = std::min<uint64_t>(g.usable - 4, cand.payload - cand.local - rest.size());
        rest.insert(rest.end(), ov + 4, ov + 4 + take);
    }
    uint64_t off = cand.headerSize;
    for (const int64_t t : cand.types) {
        const uint64_t len = *serialLength(uint64_t(t)), to = std::min<uint64_t>(off + len, cand.local + rest.size());
        if (t >= 13 && (t & 1) && off + len > cand.local) {
            // From the text's first whole character in the chain (a UTF-16 unit, a UTF-8 lead byte).
            uint64_t from = std::max<uint64_t>(off, cand.local);
            if (g.encoding != TextEncoding::Utf8)
                from += (from - off) % 2;
            else
                while (from < to && from < off + 4 && (rest[from - cand.local] & 0xC0) == 0x80)
                    ++from;
            const uint8_t* text = rest.data() + (from - cand.local);
            if (from < to
                && (textPrefixLength(text, to - from, g.encoding) < to - from
                    || (g.encoding != TextEncoding::Utf8 && textAByteOff(text, to - from, g.encoding))))
                return false;
        }
        off += len;
    }
    return true;
}

// Makes shared the held rows whose chain a cut freed cell without its overflow page number
// (the claimant: newer cells took its tail, overflow page number included) is shown to have
// written last. SQLite hands a deleted row's freed pages, in its chain's order, to the next
// row that needs pages; when that row needs as many, the chain still ends where the deleted
// row's did and reads whole. Who wrote it last shows on its last page: SQLite writes a page
// it takes from the freelist whole, zeros past the share of the row that wrote it. The chain
// is the claimant's, not its holder's, where the page's bytes end where the claimant's share
// ends (endsWithShare) and not where the holder's does: two rows of one share tell nothing,
// and the holder, whose cell points to the chain, keeps it. A claimant whose own last page
// stands elsewhere among the freed pages (a freelist leaf ending a chain that no cell or
// standing chain holds, its bytes ending where the claimant's share ends) wrote that one and
// takes no other row's. A cut copy of the held row itself claims nothing.
void shareChainsOfCutLongRows(CarverState& g)
{
    std::vector<std::pair<uint64_t, uint32_t>> byLength;  // chain length, held row
    std::vector<uint32_t> claimants;
    for (uint32_t i = 0; i < g.heldRows.size(); ++i) {
        const CarverState::HeldRow& held = g.heldRows[i];
        if (!held.chain.empty())
            byLength.emplace_back(held.chain.size(), i);
        else if (held.cand.local < held.cand.payload && held.cand.tailTakenAt)
            claimants.push_back(i);
    }
    if (claimants.empty() || byLength.empty())
        return;
    std::sort(byLength.begin(), byLength.end());
    std::vector<int64_t> contentEnd(g.heldRows.size(), -1);
    std::vector<uint64_t> strayEnds;
    bool strayEndsKnown = false;
    for (uint32_t c : claimants) {
        const CarverState::HeldRow& claimant = g.heldRows[c];
        const uint64_t pages = overflowPagesNeeded(g, claimant.cand);
        const uint64_t share = lastPageShare(g, claimant.cand);
        bool ownPagesElsewhere = false, ownPagesLooked = false;
        const auto from = std::lower_bound(byLength.begin(), byLength.end(), std::make_pair(pages, uint32_t(0)));
        for (auto it = from; it != byLength.end() && it->first == pages; ++it) {
            CarverState::HeldRow& held = g.heldRows[it->second];
            if (held.shared || sameRowValues(g, held, g.page(claimant.row.page), claimant.cand))
                continue;
            int64_t& end = contentEnd[it->second];
            if (end < 0)
                end = int64_t(overflowContentEnd(g, held.chain.back()));
            const uint64_t heldShare = lastPageShare(g, held.cand);
            if (!endsWithShare(share, uint64_t(end)) || endsWithShare(heldShare, uint64_t(end)))
                continue;
            // Bytes past the holder's share: the holder may have written the pages over an older
            // row's (SQLite keeps the bytes of a page freed and taken again in one transaction:
            // INSERT OR REPLACE, a delete and an insert in one transaction), that row's share
            // ending where the claimant's does; a claimant whose share fills its last page matches
            // any page that was once an older chain's full page. The claimant wrote the chain only
            // if its record reads over it.
            if (uint64_t(end) > heldShare && !textsReadOverChain(g, claimant.cand, held.chain))
                continue;
            if (!ownPagesLooked) {
                if (!strayEndsKnown) {
                    strayEnds = strayLastPageEnds(g);
                    strayEndsKnown = true;
                }
                // The claimant's last share ends at share, or a byte before it.
                const auto at = std::lower_bound(strayEnds.begin(), strayEnds.end(), share > 0 ? share - 1 : 0);
                ownPagesElsewhere = at != strayEnds.end() && *at <= share;
                ownPagesLooked = true;
            }
            if (!ownPagesElsewhere)
                held.shared = true;
        }
    }
}

} // namespace

// Hands out the rows held for their overflow pages, in the order they were found: whole where
// their chain stands and no other row's chain reaches it, else cut, their page part alone.
void emitHeldRows(CarverState& g)
{
    shareChainsOfCutLongRows(g);
    // Of the whole rows without overflow pages handed out, those whose key a cut one held has,
    // sorted by key.
    KeySet cutKeys;
    for (const CarverState::HeldRow& held : g.heldRows) {
        if (held.cand.local == held.cand.payload)
            cutKeys.insert(shortRowKey(held.cand, g.page(held.row.page) + held.cand.headerAt + held.cand.headerSize));
    }
    std::erase_if(g.givenShortRows, [&](const auto& given) { return !cutKeys.contains(given.key); });
    std::sort(g.givenShortRows.begin(), g.givenShortRows.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
    for (CarverState::HeldRow& held : g.heldRows) {
        CarvedRow& row = held.row;
        const uint8_t* data = g.page(row.page) + held.cand.headerAt;
        if (held.cand.local == held.cand.payload && cutCopyOfRowGiven(g, held, data)) {
            --g.rows;
            continue;
        }
        if (held.chain.empty() || held.shared) {
            row.cut = true;
            fillCells(row, held.cand, data, standingPayload(held.cand));
        } else {
            copyChain(g, data, held.cand, held.chain, row.payload);
            fillCells(row, held.cand, row.payload.data(), held.cand.payload);
        }
        (*g.sink)(row);
        row.payload = {};
        row.cells = {};
    }
    g.heldRows.clear();
}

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
            g.emittedRanges->emplace_back(cellStartUnderBlockHeader(g.usable, page, cand), cand.end);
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
    // A row with overflow pages is held until the walk ends (holdLongRow), and so is a cut one
    // (a whole copy of it may stand on a later page); a whole one without them is handed out once
    // per file (repeatsRowOfFile).
    const bool held = cand.local < cand.payload || row.cut;
    const bool chainStands = !row.cut;
    if (held ? !holdLongRow(g, std::move(row), page, cand, chainStands) : repeatsRowOfFile(g, row, cand)) {
        found(FoundRow::Repeated);
        return;
    }
    ++g.rows;
    found(FoundRow::HandedOut);
    if (!held) {
        keepWholeShortRow(g, row, page, cand);
        (*g.sink)(row);
    }
}

} // namespace velmor::recovery::detail
