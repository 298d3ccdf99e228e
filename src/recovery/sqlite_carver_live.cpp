// The live tables: the schema's tables, the b-tree walk, and whether a carved row repeats
// a live one.
#include "recovery/sqlite_carver_internal.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

namespace velmor::recovery::detail {

// ---- the live rows
//
// A deleted-looking copy of a row that still lives (a cell moved by a b-tree balance, a
// page copied before it was rewritten) holds the same row id and the same values as the
// live row of its table. The schema table (the b-tree at page 1) names the root page of
// every table; walking those b-trees tells which table a page belongs to, and a carved
// row with a row id is looked up in its table (every table when its page belongs to none)
// and dropped when the live row holds the same record.

namespace {

// The b-tree page header offset: 100 on page 1, after the database header.
uint32_t headerOffset(uint32_t number) { return number == 1 ? 100 : 0; }

// The payload of the live cell at offset of page number into out, its overflow chain
// followed (its first page into firstOverflow, 0 for none); answers false when the cell or
// its chain does not stand whole.
bool livePayload(CarverState& g, uint32_t number, uint32_t offset, std::vector<uint8_t>& out, int64_t* rowid,
                 uint32_t* firstOverflow = nullptr)
{
    const uint8_t* page = g.page(number);
    Cursor c(page, g.usable);
    if (!c.seek(offset))
        return false;
    const auto payload = readVarint(c);
    const auto id = payload ? readVarint(c) : std::nullopt;
    if (!id || payload->value > g.fileSize)
        return false;
    if (rowid)
        *rowid = int64_t(id->value);
    const uint32_t local = localPayload(g, payload->value);
    const size_t at = c.position();
    if (at + local + (local < payload->value ? 4 : 0) > g.usable)
        return false;
    out.assign(page + at, page + at + local);
    if (local == payload->value)
        return true;
    uint32_t next = get32(page + at + local);
    if (firstOverflow)
        *firstOverflow = next;
    uint32_t hops = 0;
    while (out.size() < payload->value) {
        // A chain that loops, or live rows looked up again and again, cannot make the
        // lookups grow with the square of the file: they share one budget per file.
        if (next < 2 || next > g.filePages || ++hops > g.filePages || g.liveHopsLeft == 0)
            return false;
        --g.liveHopsLeft;
        ++g.liveHops;
        g.livePages[next] = 1;
        const uint8_t* ov = g.page(next);
        const uint64_t take = std::min<uint64_t>(g.usable - 4, payload->value - out.size());
        out.insert(out.end(), ov + 4, ov + 4 + take);
        next = get32(ov);
    }
    return true;
}

// Every page of the b-tree at root: fn(page number, header) for each, depth first.
// withIndexes: index b-tree pages too (interior 2, leaf 10), else table pages alone.
template <typename Fn>
void walkBtree(CarverState& g, uint32_t root, std::vector<uint8_t>& seen, Fn&& fn, bool withIndexes = false);

std::optional<BtreeHeader> readBtreeHeaderAt(const CarverState& g, uint32_t number);

// The root pages of the schema's tables (rows of type "table" with a root page) into
// tableRoots, and of every b-tree it names (tables, WITHOUT ROWID tables, indexes) into
// treeRoots.
void readSchema(CarverState& g)
{
    std::vector<uint8_t> seen(g.filePages + 1, 0);
    std::vector<uint8_t> record;
    walkBtree(g, 1, seen, [&](uint32_t number, const auto& h) {
        if (h.type != 13)
            return;
        const uint8_t* page = g.page(number);
        for (uint32_t i = 0; i < h.cellCount; ++i) {
            const uint32_t ptr = get16(page + h.pointers + 2 * i);
            if (!livePayload(g, number, ptr, record, nullptr))
                continue;
            Cursor c(record.data(), record.size());
            const auto headerSize = readVarint(c);
            if (!headerSize || headerSize->value > record.size())
                continue;
            uint64_t valueBytes = 0;
            std::vector<int64_t> types;
            if (!readSerialTypes(g, c, size_t(headerSize->value), 0, valueBytes, types) || types.size() < 4)
                continue;
            // type (text), name, tbl_name, rootpage (integer)
            uint64_t off = headerSize->value;
            bool isTable = false, isIndex = false;
            int64_t root = 0;
            for (size_t k = 0; k < 4; ++k) {
                const uint64_t len = *serialLength(uint64_t(types[k]));
                if (off + len > record.size())
                    break;
                // The schema's texts are in the database's encoding too.
                if (k == 0 && types[k] >= 13 && (types[k] & 1)) {
                    isTable = textEquals(record.data() + off, len, "table", g.encoding);
                    isIndex = textEquals(record.data() + off, len, "index", g.encoding);
                }
                if (k == 3 && types[k] >= 1 && types[k] <= 6) {
                    root = (record[off] & 0x80) ? -1 : 0;
                    for (uint64_t b = 0; b < len; ++b)
                        root = (root << 8) | record[off + b];
                }
                off += len;
            }
            if (!(isTable || isIndex) || root < 2 || root > int64_t(g.filePages))
                continue;
            if (isTable)
                g.tableRoots.push_back(uint32_t(root));
            // A hostile schema may name one page many times: each is walked once anyway.
            if (g.treeRoots.size() < g.filePages)
                g.treeRoots.push_back(uint32_t(root));
        }
    });
}

// Local payload bytes of an index b-tree cell of payload length P (X = ((U-12)*64/255)-23).
uint32_t indexLocalPayload(const CarverState& g, uint64_t payload)
{
    const uint32_t maxLocal = (g.usable - 12) * 64 / 255 - 23;
    if (payload <= maxLocal)
        return uint32_t(payload);
    const uint64_t k = g.minLocal + (payload - g.minLocal) % (g.usable - 4);
    return uint32_t(k <= maxLocal ? k : g.minLocal);
}

// Marks the overflow chain from page next on as live. Two live chains share no page: a page
// marked before ends the chain, so that all chains together take at most a hop a page.
void markLiveChain(CarverState& g, uint32_t next)
{
    while (next >= 2 && next <= g.filePages && !g.livePages[next]) {
        g.livePages[next] = 1;
        next = get32(g.page(next));
    }
}

// Marks the overflow chains of the cells of an index b-tree page (interior cells start with
// a 4-byte child page number; both kinds then hold a payload length and the payload, whose
// part past the local one lies in the chain).
void markIndexPageChains(CarverState& g, uint32_t number, const BtreeHeader& h)
{
    const uint8_t* page = g.page(number);
    for (uint32_t i = 0; i < h.cellCount; ++i) {
        const uint32_t ptr = get16(page + h.pointers + 2 * i) + (h.type == 2 ? 4 : 0);
        Cursor c(page, g.usable);
        if (!c.seek(ptr))
            continue;
        const auto payload = readVarint(c);
        if (!payload)
            continue;
        const uint32_t local = indexLocalPayload(g, payload->value);
        if (local < payload->value && c.position() + local + 4 <= g.usable)
            markLiveChain(g, get32(page + c.position() + local));
    }
}

} // namespace

void indexLiveTables(CarverState& g)
{
    g.pageTable.assign(g.filePages + 1, 0);
    if (g.filePages < 1)
        return;
    readSchema(g);
    std::vector<uint8_t> seen(g.filePages + 1, 0);
    for (size_t t = 0; t < g.tableRoots.size() && t < 0xfffe; ++t)
        walkBtree(g, g.tableRoots[t], seen, [&](uint32_t number, const auto&) { g.pageTable[number] = uint16_t(t + 1); });
    // Every page of a live b-tree (the schema's, a table's, an index's or a WITHOUT ROWID
    // table's) and the overflow pages of an index's cells are no deleted row's: a freed
    // chain that runs into one lost the rest of its pages to it. (The overflow pages of the
    // tables' rows are marked as their rows are read, indexLiveValues.)
    std::fill(seen.begin(), seen.end(), 0);
    g.treeRoots.push_back(1);
    for (uint32_t root : g.treeRoots) {
        walkBtree(g, root, seen, [&](uint32_t number, const BtreeHeader& h) {
            g.livePages[number] = 1;
            if (h.type == 2 || h.type == 10)
                markIndexPageChains(g, number, h);
        }, true);
    }
}

namespace {

// The live cell of rowid in the table b-tree at root: its page and offset (0 when none).
std::pair<uint32_t, uint32_t> findLiveCell(CarverState& g, uint32_t root, int64_t rowid)
{
    uint32_t number = root;
    for (int depth = 0; depth < 64 && number >= 2 && number <= g.filePages; ++depth) {
        const auto h = readBtreeHeaderAt(g, number);
        if (!h)
            return {0, 0};
        const uint8_t* page = g.page(number);
        if (h->type == 13) {
            for (uint32_t i = 0; i < h->cellCount; ++i) {
                const uint32_t ptr = get16(page + h->pointers + 2 * i);
                Cursor c(page, g.usable);
                if (!c.seek(ptr) || !readVarint(c))
                    continue;
                const auto id = readVarint(c);
                if (id && int64_t(id->value) == rowid)
                    return {number, ptr};
            }
            return {0, 0};
        }
        if (h->type != 5)
            return {0, 0};
        // Interior: the first cell whose key is not below rowid leads there, else the right-most child.
        uint32_t child = get32(page + headerOffset(number) + 8);
        uint32_t lo = 0, hi = h->cellCount;
        while (lo < hi) {
            const uint32_t mid = (lo + hi) / 2;
            const uint32_t ptr = get16(page + h->pointers + 2 * mid);
            Cursor c(page, g.usable);
            if (!c.seek(ptr + 4))
                return {0, 0};
            const auto key = readVarint(c);
            if (!key)
                return {0, 0};
            if (int64_t(key->value) >= rowid)
                hi = mid;
            else
                lo = mid + 1;
        }
        if (lo < h->cellCount) {
            const uint32_t ptr = get16(page + h->pointers + 2 * lo);
            if (ptr + 4 > g.usable)
                return {0, 0};
            child = get32(page + ptr);
        }
        number = child;
    }
    return {0, 0};
}

} // namespace

// Whether a carved row with a row id repeats the live row of that id in its table: the
// same serial types and the same value bytes (a column whose type was lost is not compared,
// nor the bytes of a value reaching overwrittenFrom, where a newer cell was written over the
// row's last bytes; of a cut value, the bytes it kept).
bool repeatsLiveRow(CarverState& g, const CarvedRow& row, const uint8_t* overwrittenFrom)
{
    if (!row.hasRowId || g.tableRoots.empty())
        return false;
    const uint16_t own = row.page < g.pageTable.size() ? g.pageTable[row.page] : 0;
    const auto compare = [&](uint32_t root) {
        const auto [number, offset] = findLiveCell(g, root, row.rowid);
        Lender<uint8_t>::Loan payload(g.livePayloads);
        if (!number || !livePayload(g, number, offset, *payload, nullptr))
            return false;
        const std::vector<uint8_t>& rec = *payload;
        Cursor c(rec.data(), rec.size());
        const auto headerSize = readVarint(c);
        if (!headerSize || headerSize->value > rec.size())
            return false;
        uint64_t valueBytes = 0;
        Lender<int64_t>::Loan types(g.typeLists);
        if (!readSerialTypes(g, c, size_t(headerSize->value), 0, valueBytes, *types)
            || types->size() != row.cells.size())
            return false;
        uint64_t off = headerSize->value;
        for (size_t k = 0; k < row.cells.size(); ++k) {
            const int64_t t = (*types)[k];
            const uint64_t len = *serialLength(uint64_t(t));
            if (off + len > rec.size())
                return false;
            const CarvedCell& cell = row.cells[k];
            const bool overwritten = overwrittenFrom && cell.bytes + cell.length > overwrittenFrom;
            if (cell.serialType >= 0
                && (cell.serialType != t || (!cell.cut && cell.length != len)
                    || (!overwritten && cell.length && std::memcmp(cell.bytes, rec.data() + off, cell.length) != 0)))
                return false;
            off += len;
        }
        return true;
    };
    if (own)
        return compare(g.tableRoots[own - 1]);
    for (uint32_t root : g.tableRoots)
        if (compare(root))
            return true;
    return false;
}

// ---- values of the live rows
//
// A freed cell has lost its row id, and an old copy of a live row in a free block (a cell
// SQLite moved to another page when deletions rebalanced the b-tree, or a page copied
// before it was rewritten) is told from a deleted row by its values alone: the serial
// types and value bytes of a live row of some table. The keys of every live row's values,
// and of its first values (all that a cut copy of it shows: the page part of a row with
// overflow pages; the first bytes of a row in its page whose tail newer cells took, kept by
// place to be compared whole), are gathered on first need.

// The key of a record's values: its serial types and the first length bytes of its values.
// The key of a long row's first values alone (prefix) also takes its payload length and its
// first overflow page (0 where a cut copy no longer shows it): a long text sent twice holds
// the same first values in two rows, each with a chain of its own.
uint64_t valuesKey(const std::vector<int64_t>& types, const uint8_t* values, uint64_t length, uint64_t payload,
                   bool prefix, uint32_t firstOverflow = 0)
{
    const uint64_t shape = hashBytes(reinterpret_cast<const uint8_t*>(types.data()), types.size() * 8,
                                     prefix ? ~payload ^ (uint64_t(firstOverflow) << 32) : 0);
    return hashBytes(values, size_t(length), shape);
}

// The key of a row in its page by its serial types, payload length and first
// kMinStandingValues value bytes, all of which a cut copy of it shows.
uint64_t shortValuesKey(const std::vector<int64_t>& types, uint64_t payload, const uint8_t* values)
{
    const uint64_t shape = hashBytes(reinterpret_cast<const uint8_t*>(types.data()), types.size() * 8, payload);
    return hashBytes(values, size_t(kMinStandingValues), shape);
}

// How many value bytes a prefix key of a row with overflow pages takes (first values such as
// a GUID or a text's start tell a row), within its page part: the long one where a cut copy
// keeps that much, else the short one.
constexpr uint64_t kShortPrefix = 16;
constexpr uint64_t kLongPrefix = 64;
uint64_t prefixLength(const CarverState& g, uint64_t payload, uint64_t headerSize, uint64_t wanted)
{
    const uint64_t local = localPayload(g, payload);
    return std::min(wanted, local > headerSize ? local - headerSize : 0);
}

// The value keys of the live cell at offset of page number (none when its payload does not
// stand whole): the key of all its values; for a row with overflow pages, of its first ones,
// with its first overflow page and without it; for a row in its page, its place by the key of
// its first ones.
void addLiveValues(CarverState& g, uint32_t number, uint32_t offset)
{
    // A row in its page is read where it stands; one with overflow pages is put together first.
    const uint8_t* page = g.page(number);
    Cursor cell(page, g.usable);
    if (!cell.seek(offset))
        return;
    const auto length = readVarint(cell);
    const auto id = length ? readVarint(cell) : std::nullopt;
    if (!id || length->value > g.fileSize)
        return;
    const size_t at = cell.position();
    Lender<uint8_t>::Loan payload(g.livePayloads);
    const uint8_t* rec = page + at;
    uint64_t size = length->value;
    uint32_t firstOverflow = 0;
    if (localPayload(g, size) == size) {
        if (at + size > g.usable)
            return;
    } else {
        if (!livePayload(g, number, offset, *payload, nullptr, &firstOverflow))
            return;
        rec = payload->data();
    }
    Cursor c(rec, size);
    const auto headerSize = readVarint(c);
    uint64_t valueBytes = 0;
    Lender<int64_t>::Loan types(g.typeLists);
    if (!headerSize || headerSize->value > size
        || !readSerialTypes(g, c, size_t(headerSize->value), 0, valueBytes, *types)
        || headerSize->value + valueBytes != size)
        return;
    const uint8_t* values = rec + headerSize->value;
    g.liveValues.insert(valuesKey(*types, values, valueBytes, size, false));
    if (size <= g.maxLocal) {
        // A row in its page: a cut copy of it keeps more than kMinStandingValues value bytes and
        // fewer than it has, and is compared with it byte for byte (repeatsLiveValues).
        if (valueBytes > kMinStandingValues) {
            const uint64_t key = shortValuesKey(*types, size, values);
            const uint64_t valuesAt = uint64_t(number - 1) * g.page_size + at + headerSize->value;
            g.liveShortRows.push_back({valuesAt, valueBytes, g.liveShortRowsByKey.value(key)});
            g.liveShortRowsByKey.set(key, uint32_t(g.liveShortRows.size() - 1));
        }
        return;
    }
    for (const uint64_t wanted : {kShortPrefix, kLongPrefix}) {
        const uint64_t prefix = prefixLength(g, size, headerSize->value, wanted);
        g.liveValues.insert(valuesKey(*types, values, prefix, size, true));
        if (firstOverflow)
            g.liveValues.insert(valuesKey(*types, values, prefix, size, true, firstOverflow));
    }
}

void indexLiveValues(CarverState& g)
{
    g.liveValuesIndexed = true;
    std::vector<uint8_t> seen(g.filePages + 1, 0);
    // The leaf pages first, so that the keys' room is taken once.
    std::vector<std::pair<uint32_t, BtreeHeader>> leaves;
    uint64_t cells = 0;
    for (uint32_t root : g.tableRoots) {
        walkBtree(g, root, seen, [&](uint32_t number, const auto& h) {
            if (h.type != 13)
                return;
            leaves.emplace_back(number, h);
            cells += h.cellCount;
        });
    }
    g.liveValues.reserve(cells);
    g.liveShortRows.reserve(cells);
    g.liveShortRowsByKey.reserve(cells);
    for (const auto& [number, h] : leaves) {
        const uint8_t* page = g.page(number);
        for (uint32_t i = 0; i < h.cellCount; ++i)
            addLiveValues(g, number, get16(page + h.pointers + 2 * i));
    }
}

void indexLiveRowIds(CarverState& g)
{
    g.liveRowIds.assign(g.tableRoots.size(), {});
    g.leafRowIds.assign(g.filePages + 1, {std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min()});
    std::vector<uint8_t> seen(g.filePages + 1, 0);
    for (uint32_t t = 0; t < g.tableRoots.size(); ++t) {
        std::vector<int64_t>& ids = g.liveRowIds[t];
        walkBtree(g, g.tableRoots[t], seen, [&](uint32_t number, const BtreeHeader& h) {
            if (h.type != 13)
                return;
            const uint8_t* page = g.page(number);
            auto& [least, greatest] = g.leafRowIds[number];
            for (uint32_t i = 0; i < h.cellCount; ++i) {
                Cursor cell(page, g.usable);
                if (!cell.seek(get16(page + h.pointers + 2 * i)) || !readVarint(cell))
                    continue;
                if (const auto id = readVarint(cell)) {
                    ids.push_back(int64_t(id->value));
                    least = std::min(least, ids.back());
                    greatest = std::max(greatest, ids.back());
                }
            }
        });
        if (!std::is_sorted(ids.begin(), ids.end()))
            std::sort(ids.begin(), ids.end());
    }
}

// Whether a carved row without its row id holds the values of a live row: data holds its
// payload, of which the first known bytes are the row's (all of it, or the part of a cut
// row that stands, compared by its first values and, where its page part still shows it,
// its first overflow page: a copy of a live row shares its chain).
bool repeatsLiveValues(CarverState& g, const CarvedRow& row, const Candidate& cand, const uint8_t* data,
                       uint64_t known)
{
    if (row.hasRowId || g.tableRoots.empty() || known <= cand.headerSize)
        return false;
    uint64_t length = known - cand.headerSize;
    if (row.cut && cand.local == cand.payload) {
        if (!g.liveValuesIndexed)
            indexLiveValues(g);
        const uint8_t* values = data + cand.headerSize;
        for (uint32_t i = g.liveShortRowsByKey.value(shortValuesKey(cand.types, cand.payload, values));
             i != KeySet::kNone; i = g.liveShortRows[i].sameKey) {
            const CarverState::LiveShortRow& live = g.liveShortRows[i];
            if (length <= live.valueBytes && std::memcmp(g.db_origin + live.valuesAt, values, size_t(length)) == 0)
                return true;
        }
        return false;
    }
    if (row.cut) {
        const uint64_t longer = prefixLength(g, cand.payload, cand.headerSize, kLongPrefix);
        length = cand.headerSize + longer <= known ? longer : prefixLength(g, cand.payload, cand.headerSize, kShortPrefix);
    }
    if (length == 0 || cand.headerSize + length > known)
        return false;
    if (!g.liveValuesIndexed)
        indexLiveValues(g);
    const uint64_t key = valuesKey(cand.types, data + cand.headerSize, length, cand.payload, row.cut, cand.overflowPage);
    return g.liveValues.contains(key);
}

namespace {

std::optional<BtreeHeader> readBtreeHeaderAt(const CarverState& g, uint32_t number)
{
    const uint32_t at = headerOffset(number);
    auto h = readBtreeHeader(g, g.page(number) + at);
    if (h && at) {
        // Offsets in the header count from the page start; only the pointer array moves.
        h->pointers += at;
        h->pointersEnd += at;
        if (h->pointersEnd > h->contentStart)
            return std::nullopt;
    }
    return h;
}

template <typename Fn>
void walkBtree(CarverState& g, uint32_t root, std::vector<uint8_t>& seen, Fn&& fn, bool withIndexes)
{
    std::vector<uint32_t> stack{root};
    while (!stack.empty()) {
        const uint32_t number = stack.back();
        stack.pop_back();
        if (number < 1 || number > g.filePages || seen[number] || g.onFreelist[number])
            continue;
        seen[number] = 1;
        const auto h = readBtreeHeaderAt(g, number);
        if (!h || (h->type != 5 && h->type != 13 && !withIndexes))
            continue;
        fn(number, *h);
        if (h->type != 5 && h->type != 2)
            continue;
        const uint8_t* page = g.page(number);
        stack.push_back(get32(page + headerOffset(number) + 8));
        for (uint32_t i = 0; i < h->cellCount; ++i) {
            const uint32_t ptr = get16(page + h->pointers + 2 * i);
            if (ptr + 4 <= g.usable)
                stack.push_back(get32(page + ptr));
        }
    }
}

} // namespace

} // namespace velmor::recovery::detail
