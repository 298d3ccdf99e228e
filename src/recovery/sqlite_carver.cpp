// The page walk: each page's b-tree header, its free blocks (carved in free-block mode),
// the freelist, and the entry points of sqlite_carver.h.
#include "recovery/sqlite_carver.h"
#include "recovery/sqlite_carver_internal.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>

namespace velmor::recovery::detail {

// A b-tree page header whose fields agree with each other and with the page.
std::optional<BtreeHeader> readBtreeHeader(const CarverState& g, const uint8_t* page)
{
    BtreeHeader h;
    h.type = page[0];
    if (h.type != 2 && h.type != 5 && h.type != 10 && h.type != 13)
        return std::nullopt;
    h.firstFreeBlock = get16(page + 1);
    h.cellCount = get16(page + 3);
    h.contentStart = get16(page + 5);
    if (h.contentStart == 0)
        h.contentStart = 65536;
    h.pointers = (h.type == 2 || h.type == 5) ? 12 : 8;
    h.pointersEnd = h.pointers + 2 * h.cellCount;
    if (h.pointersEnd > h.contentStart || h.contentStart > g.usable)
        return std::nullopt;
    if (h.firstFreeBlock != 0 && (h.firstFreeBlock < h.contentStart || h.firstFreeBlock + 4 > g.usable))
        return std::nullopt;
    return h;
}

namespace {

// The cuts of one free block [o, e) into cells, over carveFreeBlock's tables in the run's
// state (a page has many blocks, a file many pages), by position in the block.
class BlockCutter {
public:
    BlockCutter(CarverState& g, const uint8_t* page, uint32_t o, uint32_t e, const PagePattern& pattern)
        : g_(g), page_(page), o_(o), e_(e), pattern_(pattern), work_(g.blockWork)
    {
        // The tables of the block's other places are made ready when the walk goes past its
        // start: most blocks hold one cell that fills them.
        if (work_.forms.empty())
            work_.forms.resize(1);
        work_.computed.assign(1, 0);
    }

    // The cells that may start at pos (a whole cell, but at the block's start, and the
    // damaged forms), strongest first.
    std::vector<Candidate>& formsAt(uint32_t pos)
    {
        if (pos != o_)
            prepare();
        auto& f = work_.forms[pos - o_];
        if (!work_.computed[pos - o_]) {
            work_.computed[pos - o_] = 1;
            f.clear();  // a place's forms are emptied when they are worked out for the block
            Candidate whole;
            if (pos != o_ && wholeCell(g_, page_, pos, e_, pattern_, whole))
                f.push_back(std::move(whole));
            damagedCells(g_, page_, pos, e_, pattern_, f);
            std::stable_sort(f.begin(), f.end(), [](const Candidate& a, const Candidate& b) { return a.strength > b.strength; });
        }
        return f;
    }

    // Depth-first search for a cut of [pos, e) into cells that fill it exactly (a fragment
    // at most after each), remembering failures.
    bool cut(uint32_t pos, int depth)
    {
        prepare();
        if (endsBlock(pos, e_))
            return true;
        int8_t& known = work_.tiles[pos - o_];
        if (known >= 0)
            return known == 1;
        known = 0;
        if (depth > 512)  // bounded recursion: longer runs of cells take the greedy road
            return false;
        auto& f = formsAt(pos);
        for (size_t i = 0; i < f.size(); ++i) {
            for (uint32_t skip = 0; skip <= kMaxFragment && f[i].end + skip <= e_; ++skip) {
                if (cut(f[i].end + skip, depth + 1)) {
                    work_.choice[pos - o_] = {int(i), f[i].end + skip};
                    known = 1;
                    return true;
                }
            }
        }
        return false;
    }

    // The cell the cut found takes at pos (nullptr: none), and where the next one starts.
    const Candidate* chosenAt(uint32_t pos) const
    {
        const int i = work_.choice[pos - o_].first;
        return i < 0 ? nullptr : &work_.forms[pos - o_][size_t(i)];
    }
    uint32_t nextAfter(uint32_t pos) const { return work_.choice[pos - o_].second; }

private:
    // The tables of every place of the block (the start's forms kept).
    void prepare()
    {
        if (prepared_)
            return;
        prepared_ = true;
        const uint32_t span = e_ - o_;
        work_.tiles.assign(span + 1, -1);
        if (work_.forms.size() < span + 1)
            work_.forms.resize(span + 1);
        work_.choice.assign(span + 1, {-1, 0});
        work_.computed.resize(span + 1);
        std::fill(work_.computed.begin() + 1, work_.computed.end(), 0);
    }

    CarverState& g_;
    const uint8_t* page_;
    uint32_t o_, e_;
    const PagePattern& pattern_;
    CarverState::BlockWork& work_;
    bool prepared_ = false;
};

// A whole cell found in a block keeps its row id; the others were read after a block header.
CarvedRowOrigin originOf(const Candidate& cand)
{
    return cand.strength == 4 ? CarvedRowOrigin::Unallocated : CarvedRowOrigin::FreeSpace;
}

} // namespace

// Free-block mode: the cells of one free block [o, e). A block holds one freed cell or
// several merged ones, with a fragment at most after a cell. The block is first cut into
// cells that fill it exactly (strongest forms first); when no such cut exists the cells are
// taken one by one, sliding a byte at a time past what fits nothing.
void emitFreedCell(CarverState& g, uint32_t pageNumber, const uint8_t* page, const Candidate& cand,
                   CarvedRowOrigin origin, const PagePattern& pattern)
{
    Candidate row = cand;
    uint32_t newerAt = 0, cutBefore = 0;
    if (!cutAtNewerWholeCell(g, page, row, pattern, &newerAt, &cutBefore)) {
        // Too little of it is its own, but the newer cell found among its values stands: the
        // gap's walk carves its block (it would pass over it to the dropped record's end).
        if (newerAt && g.newerCellsFound)
            g.newerCellsFound->push_back(newerAt);
        return;
    }
    // A record whose header's last bytes a newer cell took holds no value of its own: it is
    // handed out as nothing, but its bytes were a record's (the walk goes on after it, and
    // inside it where stale headers stand).
    if (recordHeaderTakenByNewerCell(g, page, row, pattern)) {
        if (g.foundRows)
            g.foundRows->push_back({row.start, row.end, FoundRow::Repeated, row.strength,
                                    uint32_t(row.headerAt + row.headerSize)});
        if (g.emittedRanges)
            g.emittedRanges->emplace_back(row.start, row.end);
        return;
    }
    emitRow(g, pageNumber, page, row, origin);
    // A record whose tail was taken, cut where a block header stands (its text ends at the
    // header's zeros), was cut at a newer freed cell though no look read one there: SQLite wrote
    // that cell from the top of the gap or the end of a block grown past the record's own. The
    // gap's walk carves its block too where it runs on past the record's block.
    if (!newerAt && row.tailTakenAt && row.end == row.tailTakenAt
        && blockEndNamedAt(g, page, row.end) >= row.end + 4 + kMinPayload)
        newerAt = row.end;
    if (newerAt && g.newerCellsFound)
        g.newerCellsFound->push_back(newerAt);
    // A whole cell written over its tail is a row of its own (the block's cut took the older
    // record's bytes, and the gap's walk its range).
    // Where an older newer cell moved the cut back, the whole cell stands where it stood.
    const uint32_t at = cutBefore ? cutBefore : row.end;
    Candidate newer;
    if (at < cand.end && page[at] != 0 && wholeCell(g, page, at, g.usable, pattern, newer))
        emitFreedCell(g, pageNumber, page, newer, CarvedRowOrigin::Unallocated, pattern);
}

void carveFreeBlock(CarverState& g, uint32_t pageNumber, const uint8_t* page, uint32_t o, uint32_t e,
                    const PagePattern& pattern)
{
    BlockCutter block(g, page, o, e, pattern);
    // Most blocks hold one cell that fills them: no search needed.
    {
        auto& f = block.formsAt(o);
        if (!f.empty() && endsBlock(f.front().end, e)) {
            emitFreedCell(g, pageNumber, page, f.front(), CarvedRowOrigin::FreeSpace, pattern);
            return;
        }
    }
    if (block.cut(o, 0)) {
        for (uint32_t pos = o; !endsBlock(pos, e) && block.chosenAt(pos); pos = block.nextAfter(pos))
            emitFreedCell(g, pageNumber, page, *block.chosenAt(pos), originOf(*block.chosenAt(pos)), pattern);
        return;
    }
    uint32_t pos = o;
    while (!endsBlock(pos, e)) {
        auto& f = block.formsAt(pos);
        if (f.empty()) {
            ++pos;
            continue;
        }
        emitFreedCell(g, pageNumber, page, f.front(), originOf(f.front()), pattern);
        pos = f.front().end;
    }
}

namespace {

struct MappedFile {
    const uint8_t* data = nullptr;
    uint64_t size = 0;
    int fd = -1;
    MappedFile() = default;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile()
    {
        if (data && size)
            munmap(const_cast<uint8_t*>(data), size);
        if (fd >= 0)
            close(fd);
    }
};

// The shape of the page's table from the record headers of its live cells (the first 64
// are enough: a page holds one table).
PagePattern learnPattern(CarverState& g, const uint8_t* page, uint32_t pointers, uint32_t cellCount)
{
    PagePattern pattern;
    Lender<int64_t>::Loan types(g.typeLists);
    for (uint32_t i = 0; i < std::min<uint32_t>(cellCount, 64); ++i) {
        const uint32_t ptr = get16(page + pointers + 2 * i);
        Cursor c(page, g.usable);
        if (ptr >= g.usable || !c.seek(ptr))
            continue;
        auto payload = readVarint(c);
        auto rowid = payload ? readVarint(c) : std::nullopt;
        const size_t headerAt = c.position();
        auto header = rowid ? readVarint(c) : std::nullopt;
        uint64_t valueBytes = 0;
        if (!header || header->value <= header->length || header->value > payload->value
            || !readSerialTypes(g, c, headerAt + header->value, 0, valueBytes, *types))
            continue;
        pattern.add(*types);
    }
    return pattern;
}

// The free blocks of a page in chain order, stopping at the first link that goes
// backwards, overlaps or leaves the page.
std::vector<std::pair<uint32_t, uint32_t>> freeBlocks(const CarverState& g, const uint8_t* page, uint32_t first)
{
    std::vector<std::pair<uint32_t, uint32_t>> blocks;
    uint32_t at = first, minAt = 0;
    while (at != 0 && at >= minAt && at + 4 <= g.usable && blocks.size() < g.usable / 4) {
        const uint32_t size = get16(page + at + 2);
        if (size < 4 || at + size > g.usable)
            break;
        blocks.emplace_back(at, at + size);
        minAt = at + size;
        at = get16(page + at);
    }
    return blocks;
}

void markFreelist(CarverState& g, const uint8_t* db)
{
    g.onFreelist.assign(g.filePages + 1, 0);
    g.overflowUses.assign(g.filePages + 1, 0);
    g.chainSeen.assign(g.filePages + 1, 0);
    g.livePages.assign(g.filePages + 1, 0);
    g.chainOwner.assign(g.filePages + 1, 0);
    g.overflowHopsLeft = kOverflowHopsPerPage * uint64_t(g.filePages) + 1024;
    g.liveHopsLeft = g.overflowHopsLeft;
    uint32_t trunk = get32(db + 32);
    uint32_t visited = 0;
    while (trunk >= 2 && trunk <= g.filePages && !g.onFreelist[trunk] && visited++ < g.filePages) {
        g.onFreelist[trunk] = 2;
        const uint8_t* t = g.page(trunk);
        const uint32_t count = std::min<uint32_t>(get32(t + 4), g.usable / 4 - 2);
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t leaf = get32(t + 8 + 4 * i);
            if (leaf >= 2 && leaf <= g.filePages)
                g.onFreelist[leaf] = 1;
        }
        trunk = get32(t);
    }
}

void carvePage(CarverState& g, uint32_t number)
{
    const uint8_t* page = g.page(number);
    g.cutTextWorkLeft = kInnerWorkPerPage * uint64_t(g.usable);
    const PagePattern none;
    auto header = readBtreeHeader(g, page);
    const bool free = g.onFreelist[number];
    if (!header) {
        // Overflow pages, freelist trunks, pages of no known kind: whole cells anywhere.
        scanUnallocated(g, number, page, 0, g.usable, g.usable, none);
        return;
    }
    if (header->type != 13) {
        // Interior and index pages hold no rows; their gap may keep cells of the leaf page
        // the page once was.
        if (free)
            scanUnallocated(g, number, page, 0, g.usable, g.usable, none);
        else
            scanUnallocated(g, number, page, header->pointersEnd, header->contentStart, header->contentStart, none);
        return;
    }
    const auto blocks = freeBlocks(g, page, header->firstFreeBlock);
    const uint8_t* gap = page + header->pointersEnd;
    const bool gapHoldsBytes =
        std::any_of(gap, page + header->contentStart, [](uint8_t b) { return b != 0; });
    if (blocks.empty() && !gapHoldsBytes && !free)
        return;  // a leaf page with nothing deleted on it
    const PagePattern pattern = learnPattern(g, page, header->pointers, header->cellCount);
    if (!free) {
        for (const auto& [o, e] : blocks)
            carveFreeBlock(g, number, page, o, e, pattern);
        openGap(g);
        scanLeafGap(g, number, page, header->pointersEnd, header->contentStart, pattern);
        closeGap(g);
        return;
    }
    // A leaf page on the freelist: every cell of it is deleted, those its header lists too.
    // All of it after the pointers is read as the gap (its cells stand whole, its free blocks
    // and old blocks in between), its free blocks first: a record read twice, from the chain
    // and by the gap's walk, or from an old copy of a cell and the cell, is handed out once.
    openGap(g);
    for (const auto& [o, e] : blocks)
        carveFreeBlock(g, number, page, o, e, pattern);
    scanLeafGap(g, number, page, header->pointersEnd, g.usable, pattern);
    closeGap(g);
}

} // namespace

} // namespace velmor::recovery::detail

namespace velmor::recovery {

using namespace detail;

CarveError carveSqliteBytes(const uint8_t* data, uint64_t size, const RowSink& sink, const PageProgress& progress,
                            CarveStats* stats)
{
    if (stats)
        *stats = CarveStats{};
    if (!data || size < 100)
        return {CarveError::TooShort, "file shorter than the 100-byte database header"};
    CarverState g;
    g.db_origin = data;
    g.fileSize = size;
    uint32_t pageSize = get16(data + 16);
    if (pageSize == 1)
        pageSize = 65536;
    if (pageSize < 512 || (pageSize & (pageSize - 1)) != 0)
        return {CarveError::BadPageSize, "page size " + std::to_string(pageSize) + " is no power of two from 512 to 65536"};
    const uint32_t reserved = data[20];
    if (pageSize - reserved < 480)
        return {CarveError::BadPageSize, "usable page size " + std::to_string(pageSize - reserved) + " below 480"};
    g.page_size = pageSize;
    g.usable = pageSize - reserved;
    g.page_count = get32(data + 28);
    g.filePages = uint32_t(std::min<uint64_t>(size / pageSize, std::numeric_limits<uint32_t>::max()));
    g.encoding = textEncoding(get32(data + 56));
    g.maxLocal = g.usable - 35;
    g.minLocal = (g.usable - 12) * 32 / 255 - 23;
    g.sink = &sink;
    if (stats) {
        stats->fileSize = size;
        stats->pageSize = pageSize;
        stats->pageCount = g.page_count;
    }
    markFreelist(g, data);
    indexLiveTables(g);

    // Every whole page is reported before it is searched. Page 1 (the database header and
    // the schema table) is reported too, but never searched.
    for (uint32_t number = 1; number <= g.filePages; ++number) {
        if (progress && !progress(number, uint64_t(number - 1) * pageSize)) {
            if (stats)
                stats->stopped = true;
            break;
        }
        if (number > 1)
            carvePage(g, number);
        if (stats)
            stats->lastPage = number;
    }
    emitHeldRows(g);
    if (stats) {
        stats->rows = g.rows;
        stats->overflowPagesCopied = g.overflowPagesCopied;
        stats->liveOverflowHops = g.liveHops;
    }
    return {};
}

CarveError carveSqliteFile(const std::string& path, const RowSink& sink, const PageProgress& progress,
                           CarveStats* stats)
{
    MappedFile file;
    // O_NONBLOCK: a named pipe in the database's place must not hold the open until a
    // writer comes; only a regular file is carved.
    file.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (file.fd < 0)
        return {CarveError::Open, "cannot open " + path + ": " + std::strerror(errno)};
    struct stat st {};
    if (fstat(file.fd, &st) != 0)
        return {CarveError::Open, "cannot examine " + path + ": " + std::strerror(errno)};
    if (!S_ISREG(st.st_mode))
        return {CarveError::Open, path + " is not a regular file"};
    if (st.st_size < 100)
        return {CarveError::TooShort, path + " is shorter than the 100-byte database header"};
    void* mapped = mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, file.fd, 0);
    if (mapped == MAP_FAILED)
        return {CarveError::Map, "cannot map " + path + ": " + std::strerror(errno)};
    file.data = static_cast<const uint8_t*>(mapped);
    file.size = uint64_t(st.st_size);
    madvise(mapped, file.size, MADV_SEQUENTIAL);
    return carveSqliteBytes(file.data, file.size, sink, progress, stats);
}

} // namespace velmor::recovery
