/*
 * Makes SQLite files whose table leaf pages carry freed cells in the gap between the cell pointers
 * and the cell content, then measures what the carver recovers from them. SQLite first writes an
 * ordinary table. Once that database is closed, the file is read back and its leaf pages are
 * rewritten as raw bytes, and each cell freed on the way is recorded with its place and serial
 * types. That record is the expected answer: it can be saved beside the database and loaded again,
 * and the check matches carved rows against it. Page numbers count from 1 and offsets are relative
 * to the page start throughout, so both halves must keep to that.
 */
#include "kit/crafted_gaps.h"

#include "recovery/sqlite_carver.h"

#include <sqlite3.h>

#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <tuple>

namespace velmor::kit {

namespace {

using recovery::CarvedCell;
using recovery::CarvedRow;
using recovery::CarveError;

// The cells of a table leaf page in pointer order (payload length, row id, payload; the
// rows made here hold no overflow).
std::vector<std::string> leafCells(const std::string& page)
{
    auto get16 = [&](size_t at) { return size_t((uint8_t(page[at]) << 8) | uint8_t(page[at + 1])); };
    auto varintEnd = [&](size_t at, uint64_t& v) {
        v = 0;
        for (int i = 0; i < 9; ++i) {
            const uint8_t b = uint8_t(page[at++]);
            v = (v << 7) | (b & 0x7f);
            if (b < 0x80)
                break;
        }
        return at;
    };
    std::vector<std::string> cells;
    // Bytes 3 and 4 of the page header hold the cell count, and the two-byte cell pointers start
    // at byte 8, right after the header of a leaf page.
    for (size_t i = 0, n = get16(3); i < n; ++i) {
        const size_t start = get16(8 + 2 * i);
        uint64_t payload = 0, rowid = 0;
        // The payload length doesn't count the two varints before it, so the cell ends at the end
        // of both plus the payload.
        const size_t end = varintEnd(varintEnd(start, payload), rowid) + payload;
        cells.push_back(page.substr(start, end - start));
    }
    return cells;
}

// Reads one SQLite varint at the given offset and moves the offset past it. Bytes give seven bits
// each, high bits first: 0x81 0x48 gives 128 + 72 = 200. It stops at the end of the bytes, so a
// cut varint returns what was read so far.
uint64_t readVarint(const std::string& bytes, size_t& at)
{
    uint64_t v = 0;
    for (int i = 0; i < 9 && at < bytes.size(); ++i) {
        const uint8_t b = uint8_t(bytes[at++]);
        // A ninth byte has no continuation bit and gives all eight bits, which makes 8 * 7 + 8 =
        // 64.
        if (i == 8)
            return (v << 8) | b;
        v = (v << 7) | (b & 0x7f);
        if (b < 0x80)
            break;
    }
    return v;
}

// What a cell (payload length, row id, record) written at start of page holds.
FreedCell describeCell(const std::string& cell, size_t page, size_t start)
{
    FreedCell f;
    f.page = page;
    f.start = start;
    f.end = start + cell.size();
    size_t at = 0;
    // These two reads only step over the payload length and the row id, so that the offset then
    // stands at the record header.
    readVarint(cell, at);
    readVarint(cell, at);
    const size_t prefix = at;
    const size_t headerSize = size_t(readVarint(cell, at));
    // The header size counts its own varint, so it is added to the offset where that varint
    // starts. With a two-byte prefix and a header size of 5, the values start 7 bytes into the
    // cell; for a cell at 12 that is offset 19.
    const size_t headerEnd = prefix + headerSize;
    f.values = start + headerEnd;
    // The serial types stand from byte 4 of the cell on: the size byte may lie under the header.
    f.headerStands = prefix + 1 >= 4;
    while (at < headerEnd) {
        if (!f.types.empty())
            f.types += ',';
        // Types are joined by commas without spaces, since the check compares this text as a whole
        // and the list file reads it back as one word. The name "contact 5" has 9 bytes, so its
        // type is 13 + 2 * 9 = 31.
        f.types += std::to_string(readVarint(cell, at));
    }
    return f;
}

// The table of four columns, written by SQLite until its pages hold megabytes.
bool writeTable(const std::string& path, double megabytes, size_t pageSize)
{
    std::remove(path.c_str());
    sqlite3* raw = nullptr;
    if (sqlite3_open(path.c_str(), &raw) != SQLITE_OK) {
        // SQLite usually hands out a handle even when opening fails, and it must be closed as
        // well.
        sqlite3_close(raw);
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        return false;
    }
    // Closes the database on every return below, so the caller can read the finished file from
    // disk. The statement must be finalized before that.
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, &sqlite3_close);
    const std::string pragma = "PRAGMA page_size=" + std::to_string(pageSize) + ";";
    if (!execSql(raw, (pragma + "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;"
                                "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, body TEXT, n INTEGER); BEGIN")
                          .c_str()))
        return false;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(raw, "INSERT INTO t (name, body, n) VALUES (?, ?, ?)", -1, &st, nullptr);
    static const char* words[] = {"see", "you", "tomorrow", "at", "the", "station", "thanks", "great",
                                  "call", "me", "when", "home", "dinner", "is", "ready", "ok"};
    // A fixed seed makes each run write the same rows. The arithmetic is unsigned, so it wraps
    // around without undefined behaviour.
    unsigned seed = 4242;
    const long target = long(megabytes * 1024 * 1024);
    long bytes = 0;
    for (long i = 1; bytes < target; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "contact %ld", i % 997);
        std::string body;
        for (int w = 2 + int((seed = seed * 1103515245 + 12345) >> 16) % 14; w > 0; --w) {
            body += words[((seed = seed * 1103515245 + 12345) >> 16) % 16];
            body += ' ';
        }
        // The row number at the end keeps bodies distinct even when the random words repeat; names
        // alone recur every 997 rows.
        body += std::to_string(i);
        sqlite3_bind_text(st, 1, name, -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, body.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(st, 3, i * 7919);
        sqlite3_step(st);
        sqlite3_reset(st);
        // The size is asked for only every 64 rows, so the table can pass the target by some rows
        // before the loop ends.
        if (i % 64 == 0)
            bytes = databaseBytes(raw);
    }
    sqlite3_finalize(st);
    return execSql(raw, "COMMIT");
}

// Rewrites one table leaf page (number, from 1) of three cells or more: its two first cells
// moved to the page's end, its gap laid out as layout says. Answers false for other pages.
bool rewriteGap(std::string& page, size_t number, GapLayout layout, std::vector<FreedCell>& freedCells)
{
    static const char kRepeated[8] = {0, 0, 0, 0x20, 0x05, 0x13, 0x13, 0x13};
    const size_t kPage = page.size();
    if (uint8_t(page[0]) != 13)
        return false;
    const std::vector<std::string> cells = leafCells(page);
    // Two cells stay live and at least one more is needed to be freed.
    if (cells.size() < 3)
        return false;
    // Starting from zeros leaves bytes 1 and 2, the page's first free block, at 0: the page header
    // doesn't point to the freed blocks written below.
    std::string out(kPage, '\0');
    // Both live cells are packed against the page end. On a 4096-byte page with cells of 50 and 60
    // bytes, content starts at 3986 and the second cell at 4036.
    const size_t content = kPage - cells[0].size() - cells[1].size();
    out[0] = 13;
    out[3] = 0;
    out[4] = 2;
    out[5] = char(content >> 8);
    out[6] = char(content & 0xFF);
    out[8] = char(content >> 8);
    out[9] = char(content & 0xFF);
    const size_t second = content + cells[0].size();
    out[10] = char(second >> 8);
    out[11] = char(second & 0xFF);
    out.replace(content, cells[0].size(), cells[0]);
    out.replace(second, cells[1].size(), cells[1]);
    // A freed cell: a free block header (next block, block size) over its first four bytes.
    auto freed = [&](size_t where, const std::string& cell, size_t next, size_t size) {
        // The whole cell goes in first, then the block header destroys its first four bytes. The
        // description is made from the intact cell, so the lost types are still known to the
        // check.
        out.replace(where, cell.size(), cell);
        out[where] = char(next >> 8);
        out[where + 1] = char(next & 0xFF);
        out[where + 2] = char(size >> 8);
        out[where + 3] = char(size & 0xFF);
        freedCells.push_back(describeCell(cell, number, where));
    };
    // The gap starts after the 8-byte page header and two 2-byte pointers.
    size_t p = 12;
    if (layout == GapLayout::Headers || layout == GapLayout::Chain) {
        // This cell always fits: the original page held it together with both live cells and a
        // longer pointer array.
        freed(p, cells[2], 0, cells[2].size());
        // Fills the rest of the gap with block headers 8 bytes apart, leaving under 8 bytes of
        // zeros. In the chain layout the sizes shrink with the distance to content: 40 bytes
        // before it the size is 40, at the next step 32.
        for (p += cells[2].size(); p + 8 <= content; p += 8) {
            out.replace(p, 8, kRepeated, 8);
            if (layout == GapLayout::Chain) {  // the block reaches the gap's end
                out[p + 2] = char((content - p) >> 8);
                out[p + 3] = char((content - p) & 0xFF);
            }
        }
    } else {
        // The cells to free, in order: each once, or each followed by a copy of itself
        // (a pair only where both fit).
        std::vector<const std::string*> order;
        const size_t copies = layout == GapLayout::Twins ? 2 : 1;
        // Selection stops at the first cell that doesn't fit. With 170 bytes of room and cells of
        // 40 and 50, twins take 80 for the first pair and stop, as the second needs 100 of the
        // remaining 90.
        for (size_t i = 2, room = content - p; i < cells.size() && copies * cells[i].size() <= room; ++i) {
            room -= copies * cells[i].size();
            order.insert(order.end(), copies, &cells[i]);
        }
        for (size_t i = 0; i < order.size() && p + order[i]->size() <= content; ++i) {
            const std::string& cell = *order[i];
            const bool last = i + 1 == order.size() || p + cell.size() + order[i + 1]->size() > content;
            // Nested blocks each claim everything up to content, so each one encloses those after
            // it. Otherwise a block covers just its cell and names the next: cells of 40 and 50
            // bytes from offset 12 give next 52, size 40, then next 0, size 50.
            if (layout == GapLayout::Nested)
                freed(p, cell, 0, content - p);
            else
                freed(p, cell, last ? 0 : p + cell.size(), cell.size());
            p += cell.size();
        }
    }
    page = out;
    return true;
}

} // namespace

bool execSql(sqlite3* db, const char* sql)
{
    char* err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        std::fprintf(stderr, "%s: %s\n", sql, err ? err : "?");
        sqlite3_free(err);
        return false;
    }
    return true;
}

// Size of the database as page count times page size. Within an open transaction it includes pages
// not yet committed, which the row loop relies on. It stays 0 when the query gives no row.
long databaseBytes(sqlite3* db)
{
    long bytes = 0;
    sqlite3_stmt* pages = nullptr;
    sqlite3_prepare_v2(db, "SELECT page_count * page_size FROM pragma_page_count(), pragma_page_size()", -1, &pages,
                       nullptr);
    if (sqlite3_step(pages) == SQLITE_ROW)
        bytes = long(sqlite3_column_int64(pages, 0));
    sqlite3_finalize(pages);
    return bytes;
}

bool makeCraftedGaps(const std::string& path, double megabytes, size_t pageSize, GapLayout layout,
                     CraftedGapFile& made)
{
    made = CraftedGapFile{};
    if (!writeTable(path, megabytes, pageSize))
        return false;
    std::string file;
    {
        FILE* in = std::fopen(path.c_str(), "rb");
        if (!in)
            return false;
        char buf[1 << 16];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, in)) > 0;)
            file.append(buf, n);
        std::fclose(in);
    }
    // Page 1 is skipped because the 100-byte file header comes before its page header. With
    // 4096-byte pages, offset 8192 is page 3.
    for (size_t at = pageSize; at + pageSize <= file.size(); at += pageSize) {
        std::string page = file.substr(at, pageSize);
        if (!rewriteGap(page, at / pageSize + 1, layout, made.freed))
            continue;
        ++made.leaves;
        file.replace(at, pageSize, page);
    }
    FILE* out = std::fopen(path.c_str(), "wb");
    const bool written = out && std::fwrite(file.data(), 1, file.size(), out) == file.size();
    if (out)
        std::fclose(out);
    if (!written)
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return written;
}

bool writeFreedList(const std::string& path, const std::vector<FreedCell>& freed)
{
    FILE* list = std::fopen((path + ".freed").c_str(), "w");
    if (!list) {
        std::fprintf(stderr, "cannot write %s.freed\n", path.c_str());
        return false;
    }
    for (const FreedCell& f : freed)
        std::fprintf(list, "%zu %zu %zu %zu %d %s\n", f.page, f.start, f.values, f.end, int(f.headerStands),
                     f.types.c_str());
    std::fclose(list);
    return true;
}

bool readFreedList(const std::string& path, std::vector<FreedCell>& freed)
{
    FILE* list = std::fopen((path + ".freed").c_str(), "r");
    if (!list)
        return false;
    FreedCell f;
    int stands = 0;
    char types[4096];
    // Reading ends at the end of the file or at the first line without all six fields. The width
    // 4095 leaves room in the buffer for the terminator. Cells are appended to whatever the
    // caller's list already holds.
    while (std::fscanf(list, "%zu %zu %zu %zu %d %4095s", &f.page, &f.start, &f.values, &f.end, &stands, types) == 6) {
        f.headerStands = stands != 0;
        f.types = types;
        freed.push_back(f);
    }
    std::fclose(list);
    return true;
}

GapCheck checkCraftedGaps(const std::string& file, const std::vector<FreedCell>& freedCells, FILE* junk)
{
    GapCheck out;
    // The freed cells by page, values start and end.
    std::map<std::tuple<size_t, size_t, size_t>, size_t> byPlace;
    // The key uses the start of the values, not of the cell, because a carved row gives only the
    // positions of its values.
    for (size_t i = 0; i < freedCells.size(); ++i)
        byPlace[{freedCells[i].page, freedCells[i].values, freedCells[i].end}] = i;
    std::vector<uint32_t> found(freedCells.size(), 0);
    const uint8_t* base = reinterpret_cast<const uint8_t*>(file.data());
    size_t pageSize = file.size() >= 18 ? (uint8_t(file[16]) << 8) | uint8_t(file[17]) : 0;
    // The two-byte field can't hold 65536, so the SQLite format stores 1 for it.
    if (pageSize == 1)
        pageSize = 65536;

    // The rows of the page being carved: their values (types and bytes) and byte range.
    struct Seen {
        std::string values;
        size_t from, to;
    };
    std::vector<Seen> seen;
    uint32_t page = 0;
    std::set<uint32_t> twicePages;
    const CarveError err = recovery::carveSqliteBytes(base, file.size(), [&](const CarvedRow& row) {
        ++out.rows;
        if (row.page != page) {
            page = row.page;
            seen.clear();
        }
        const uint8_t* pageStart = base + size_t(row.page - 1) * pageSize;
        std::string values, types;
        for (const CarvedCell& cell : row.cells) {
            if (!types.empty())
                types += ',';
            types += std::to_string(cell.serialType);
            values += std::to_string(cell.serialType) + ':';
            values.append(reinterpret_cast<const char*>(cell.bytes), size_t(cell.length));
        }
        // Only rows whose values lie directly in the page have a place in it. Others get the empty
        // range 0 to 0, which overlaps nothing, and can count neither as freed nor as live.
        const bool inPage = row.payload.empty() && !row.cells.empty();
        const size_t from = inPage ? size_t(row.cells.front().bytes - pageStart) : 0;
        const size_t to = inPage ? size_t(row.cells.back().bytes + row.cells.back().length - pageStart) : 0;
        for (const Seen& s : seen) {
            // The same values count as twice only if the byte ranges overlap. Twin copies at 12 to
            // 52 and 52 to 92 merely touch, so they are two proper finds. A repeated row is still
            // classified below.
            if (s.values == values && from < s.to && s.from < to) {
                ++out.twice;
                twicePages.insert(row.page);
                break;
            }
        }
        seen.push_back({values, from, to});
        const auto cell = inPage ? byPlace.find({size_t(row.page), from, to}) : byPlace.end();
        // The place alone isn't enough: a row with the right range but wrongly rebuilt types falls
        // through and can end up as junk.
        if (cell != byPlace.end() && freedCells[cell->second].types == types) {
            ++found[cell->second];
            return;
        }
        // The live cells lie from the content area's start on.
        const size_t content = size_t((pageStart[5] << 8) | pageStart[6]);
        if (inPage && from >= content) {
            ++out.live;
            return;
        }
        ++out.junk;
        if (junk) {
            std::fprintf(junk, "page %u at %zu:", row.page, from);
            for (unsigned char c : values)
                std::fprintf(junk, (c >= 0x20 && c < 0x7f && c != '\\') ? "%c" : "\\x%02x", c);
            std::fputc('\n', junk);
        }
    });
    // On a carver error the counts gathered so far are returned, but the missed cells aren't
    // tallied.
    if (err) {
        out.failed = true;
        out.error = err.message;
        return out;
    }
    out.twicePages = twicePages.size();
    std::set<size_t> missedPages;
    out.freed = freedCells.size();
    for (size_t i = 0; i < freedCells.size(); ++i) {
        out.headerLost += !freedCells[i].headerStands;
        if (found[i])
            continue;
        ++out.missed;
        missedPages.insert(freedCells[i].page);
        // Missed cells whose serial types survived are counted apart and listed, as their header
        // could still be read; the rest lost some of it to the block header.
        if (freedCells[i].headerStands) {
            ++out.missedStanding;
            out.missedCells.push_back(freedCells[i]);
        }
    }
    out.missedPages = missedPages.size();
    return out;
}

} // namespace velmor::kit
