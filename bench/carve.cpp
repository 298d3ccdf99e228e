// Carving speed, and the carved rows of any database file.
//
//   carve DB            carves DB on one core and prints the throughput (MB/s, by wall
//                       clock and by the thread's CPU time) three times: rows handed over
//                       as structures, rows made into their JSON text, and the whole
//                       getSqliteRecords run posting every row to an observer
//   carve DB --print    prints every carved row's JSON text, one after the other
//   carve DB --once     carves DB once (rows handed over as structures) and prints the rows
//                       carved and the thread's CPU time: one run to compare two carvers
//                       with, or to count its instructions under a profiler
//   carve --make DB [MB]  writes a message-like database of at least MB megabytes (256
//                       by default) with a third of its rows deleted, for the figure above
//   carve --make-hostile DB [MB]
//                       writes a file of MB megabytes (16 by default) of 512-byte pages,
//                       each holding cells whose overflow chains run through the rest of
//                       the file: carving it must stay linear in its size
//   carve --make-gap-headers DB [MB] [--page-size N]
//   carve --make-packed-cells DB [MB] [--page-size N]
//   carve --make-twins DB [MB] [--page-size N]
//   carve --make-chain DB [MB] [--page-size N]
//   carve --make-nested DB [MB] [--page-size N]
//                       write a table of four columns through SQLite (MB megabytes, 16 by
//                       default, fractions taken; pages of N bytes, 65536 by default), then
//                       leave every table leaf page with its two first cells and rewrite
//                       its gap (between the cell pointers and the cells):
//                         gap-headers   one freed cell (a free block header over the third
//                                       cell), then the 8 bytes 00 00 00 20 05 13 13 13 again
//                                       and again (a block header and a record header, at
//                                       every 8th byte);
//                         packed-cells  the page's other cells back to back, each freed into
//                                       a block of its own size (the chain's headers over
//                                       their first four bytes);
//                         twins         the same, each freed cell followed by a freed copy of
//                                       itself (two deleted rows with the same values);
//                         chain         one freed cell, then 8-byte stale headers
//                                       00 00 SS SS 05 13 13 13, each block ending exactly at
//                                       the gap's end, each inside the one before;
//                         nested        the page's other cells back to back, each freed cell's
//                                       block reaching the gap's end (the stale headers of a
//                                       merged block).
//                       Beside DB, DB.freed lists the freed cells written (page, cell start,
//                       values start, cell end, whether the record header stands, serial
//                       types). Carving them must cost about what one walk over the gaps
//                       costs, give each freed cell once, and a record of the repeated bytes
//                       once a page at most. The fuzz target's seeds are such files of a few
//                       pages of 4096 bytes (fuzz/carver/)
//   carve --make-long-messages DB [ROWS] [--encoding UTF-16le|UTF-16be] [--secure-delete]
//                       writes the test kit's table of long messages through SQLite (ROWS
//                       rows, 3000 by default, texts of 5 to 50 KB at pages of 4096 bytes,
//                       deleted in rounds with new rows written between them) and lists the
//                       deleted rows in DB.long
//   carve DB --check [--junk FILE]
//                       of a DB.long: the deleted rows whose text's start stands on a table
//                       leaf page, and of them those carved whole, carved cut and marked so,
//                       carved wrong or cut without the mark, missed; rows given twice, the
//                       old copies of live rows handed out and the rows of no written row.
//                       Of a DB.freed: carves DB once and holds the rows against DB.freed: freed cells
//                       missed (those whose record header stands, whole or lacking only its
//                       size byte, and the others), rows given twice within a page (the same
//                       values read again from bytes that overlap), rows that are no freed
//                       cell (junk), and rows of the live cells; --junk writes the junk rows,
//                       one a line with their page, to compare two carvers' with
#include "bench_roles.h"
#include "kit/fixture_db.h"
#include "kit/long_messages_db.h"
#include "platform/notification_center.h"
#include "recovery/carved_row_json.h"
#include "recovery/sqlite_carver.h"

#include <QVariant>

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <time.h>
#include <unistd.h>

namespace {

using namespace velmor::recovery;

bool exec(sqlite3* db, const char* sql)
{
    char* err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        std::fprintf(stderr, "%s: %s\n", sql, err ? err : "?");
        sqlite3_free(err);
        return false;
    }
    return true;
}

// The database's size as its pages count it.
long pageBytes(sqlite3* db)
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

int make(const char* path, long megabytes)
{
    std::remove(path);
    sqlite3* raw = nullptr;
    if (sqlite3_open(path, &raw) != SQLITE_OK)
        return 1;
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, &sqlite3_close);
    if (!exec(raw, "PRAGMA secure_delete=0; PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;"
                   "CREATE TABLE message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT, text TEXT,"
                   " handle_id INTEGER, subject TEXT, service TEXT, date INTEGER, is_from_me INTEGER);"
                   "BEGIN"))
        return 1;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(raw, "INSERT INTO message (guid, text, handle_id, subject, service, date, is_from_me)"
                            " VALUES (?, ?, ?, NULL, ?, ?, ?)", -1, &st, nullptr);
    const long target = megabytes * 1024 * 1024;
    static const char* words[] = {"see", "you", "tomorrow", "at", "the", "station", "thanks", "great",
                                  "call", "me", "when", "home", "dinner", "is", "ready", "ok"};
    unsigned seed = 12345;
    long bytes = 0;
    for (long i = 1; bytes < target; ++i) {
        char guid[64];
        std::snprintf(guid, sizeof guid, "%08lX-58C1-4A2E-9F1B-%012lX", i * 2654435761UL % 0xFFFFFFFF, i);
        std::string text;
        const int n = 4 + int((seed = seed * 1103515245 + 12345) >> 16) % 20;
        for (int w = 0; w < n; ++w) {
            text += words[((seed = seed * 1103515245 + 12345) >> 16) % 16];
            text += ' ';
        }
        sqlite3_bind_text(st, 1, guid, -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, text.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(st, 3, 1 + i % 40);
        sqlite3_bind_text(st, 4, i % 3 ? "iMessage" : "SMS", -1, SQLITE_STATIC);
        sqlite3_bind_int64(st, 5, 600000000000000000LL + i * 1000000000LL);
        sqlite3_bind_int64(st, 6, i & 1);
        sqlite3_step(st);
        sqlite3_reset(st);
        // The file grows by pages: look at its size now and then.
        if (i % 4096 == 0)
            bytes = pageBytes(raw);
    }
    sqlite3_finalize(st);
    if (!exec(raw, "COMMIT; DELETE FROM message WHERE ROWID % 3 = 0;"))
        return 1;
    std::printf("wrote %s\n", path);
    return 0;
}

void putVarint(std::string& out, uint64_t v)
{
    uint8_t bytes[10];
    int n = 0;
    do {
        bytes[n++] = uint8_t(v & 0x7F);
        v >>= 7;
    } while (v && n < 9);
    for (int i = n - 1; i >= 0; --i)
        out += char(bytes[i] | (i ? 0x80 : 0));
}

void put32(std::string& page, size_t at, uint32_t v)
{
    for (int i = 3; i >= 0; --i, v >>= 8)
        page[at + size_t(i)] = char(v & 0xFF);
}

// Pages of no known kind (the first four bytes, the next page's number, make the page an
// overflow page too), packed with whole cells of two columns whose payload is half the
// file and whose overflow chain starts at the next page: every cell's chain runs through
// the rest of the file.
int makeHostile(const char* path, long megabytes)
{
    constexpr uint32_t kPage = 512;
    const uint32_t pages = uint32_t(megabytes * 1024 * 1024 / kPage);
    std::string file(size_t(pages) * kPage, '\0');
    std::memcpy(file.data(), "SQLite format 3", 16);
    file[16] = char(kPage >> 8);
    file[17] = char(kPage & 0xFF);
    file[18] = file[19] = 1;
    file[21] = 64;
    file[22] = file[23] = 32;
    put32(file, 28, pages);
    put32(file, 44, 4);
    put32(file, 56, 1);
    // P = M + k(U-4) keeps M = 39 bytes of the payload in the page.
    const uint64_t payload = 39 + uint64_t(pages / 2) * (kPage - 4);
    for (uint32_t n = 2; n <= pages; ++n) {
        std::string page(kPage, '\0');
        put32(page, 0, n < pages ? n + 1 : 0);
        size_t at = 4;
        for (uint64_t rowid = 1;; ++rowid) {
            // header: its size, an int8's type, a blob's type (a 4-byte varint here)
            std::string type;
            putVarint(type, (payload - 7) * 2 + 12);
            const uint64_t headerSize = 2 + type.size();
            std::string header;
            header += char(headerSize);
            header += char(1);
            putVarint(header, (payload - headerSize - 1) * 2 + 12);
            std::string cell;
            putVarint(cell, payload);
            putVarint(cell, rowid);
            cell += header;
            cell += char(7);                                  // the int8
            cell.append(39 - header.size() - 1, 'x');         // the blob's first bytes
            std::string next(4, '\0');
            put32(next, 0, n < pages ? n + 1 : 0);
            cell += next;
            if (at + cell.size() > kPage)
                break;
            page.replace(at, cell.size(), cell);
            at += cell.size();
        }
        file.replace(size_t(n - 1) * kPage, kPage, page);
    }
    FILE* out = std::fopen(path, "wb");
    if (!out || std::fwrite(file.data(), 1, file.size(), out) != file.size()) {
        std::fprintf(stderr, "cannot write %s\n", path);
        return 1;
    }
    std::fclose(out);
    std::printf("wrote %s (%u pages of %u bytes)\n", path, pages, kPage);
    return 0;
}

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
    for (size_t i = 0, n = get16(3); i < n; ++i) {
        const size_t start = get16(8 + 2 * i);
        uint64_t payload = 0, rowid = 0;
        const size_t end = varintEnd(varintEnd(start, payload), rowid) + payload;
        cells.push_back(page.substr(start, end - start));
    }
    return cells;
}

enum class GapLayout { Headers, PackedCells, Twins, Chain, Nested };

// A freed cell as the maker wrote it: where it lies in its page and what its record is.
struct FreedCell {
    size_t page = 0;         // page number, from 1
    size_t start = 0;        // first byte of the cell (the block header over it)
    size_t values = 0;       // first byte of its values
    size_t end = 0;          // one past its last byte
    bool headerStands = false;  // the record header, whole or but its size byte, lies past the block header
    std::string types;       // its serial types, joined by commas
};

uint64_t readVarint(const std::string& bytes, size_t& at)
{
    uint64_t v = 0;
    for (int i = 0; i < 9 && at < bytes.size(); ++i) {
        const uint8_t b = uint8_t(bytes[at++]);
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
    readVarint(cell, at);
    readVarint(cell, at);
    const size_t prefix = at;
    const size_t headerSize = size_t(readVarint(cell, at));
    const size_t headerEnd = prefix + headerSize;
    f.values = start + headerEnd;
    // The serial types stand from byte 4 of the cell on: the size byte may lie under the header.
    f.headerStands = prefix + 1 >= 4;
    while (at < headerEnd) {
        if (!f.types.empty())
            f.types += ',';
        f.types += std::to_string(readVarint(cell, at));
    }
    return f;
}

// A table of four columns written by SQLite; then every table leaf page keeps its two
// first cells, moved to the page's end, and its gap is rewritten. The freed cells written
// are listed in path + ".freed".
int makeRewrittenGaps(const char* path, double megabytes, size_t pageSize, GapLayout layout)
{
    std::remove(path);
    {
        sqlite3* raw = nullptr;
        if (sqlite3_open(path, &raw) != SQLITE_OK)
            return 1;
        std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, &sqlite3_close);
        const std::string pragma = "PRAGMA page_size=" + std::to_string(pageSize) + ";";
        if (!exec(raw, (pragma + "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;"
                                 "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, body TEXT, n INTEGER); BEGIN")
                           .c_str()))
            return 1;
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(raw, "INSERT INTO t (name, body, n) VALUES (?, ?, ?)", -1, &st, nullptr);
        static const char* words[] = {"see", "you", "tomorrow", "at", "the", "station", "thanks", "great",
                                      "call", "me", "when", "home", "dinner", "is", "ready", "ok"};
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
            body += std::to_string(i);
            sqlite3_bind_text(st, 1, name, -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 2, body.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(st, 3, i * 7919);
            sqlite3_step(st);
            sqlite3_reset(st);
            if (i % 64 == 0)
                bytes = pageBytes(raw);
        }
        sqlite3_finalize(st);
        if (!exec(raw, "COMMIT"))
            return 1;
    }
    std::string file;
    {
        FILE* in = std::fopen(path, "rb");
        if (!in)
            return 1;
        char buf[1 << 16];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, in)) > 0;)
            file.append(buf, n);
        std::fclose(in);
    }
    const size_t kPage = pageSize;
    static const char kRepeated[8] = {0, 0, 0, 0x20, 0x05, 0x13, 0x13, 0x13};
    size_t leaves = 0;
    std::vector<FreedCell> freedCells;
    for (size_t at = kPage; at + kPage <= file.size(); at += kPage) {
        std::string page = file.substr(at, kPage);
        if (uint8_t(page[0]) != 13)
            continue;
        const std::vector<std::string> cells = leafCells(page);
        if (cells.size() < 3)
            continue;
        ++leaves;
        const size_t number = at / kPage + 1;
        std::string out(kPage, '\0');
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
            out.replace(where, cell.size(), cell);
            out[where] = char(next >> 8);
            out[where + 1] = char(next & 0xFF);
            out[where + 2] = char(size >> 8);
            out[where + 3] = char(size & 0xFF);
            freedCells.push_back(describeCell(cell, number, where));
        };
        size_t p = 12;
        if (layout == GapLayout::Headers || layout == GapLayout::Chain) {
            freed(p, cells[2], 0, cells[2].size());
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
            for (size_t i = 2, room = content - p; i < cells.size() && copies * cells[i].size() <= room; ++i) {
                room -= copies * cells[i].size();
                order.insert(order.end(), copies, &cells[i]);
            }
            for (size_t i = 0; i < order.size() && p + order[i]->size() <= content; ++i) {
                const std::string& cell = *order[i];
                const bool last = i + 1 == order.size() || p + cell.size() + order[i + 1]->size() > content;
                if (layout == GapLayout::Nested)
                    freed(p, cell, 0, content - p);
                else
                    freed(p, cell, last ? 0 : p + cell.size(), cell.size());
                p += cell.size();
            }
        }
        file.replace(at, kPage, out);
    }
    FILE* out = std::fopen(path, "wb");
    if (!out || std::fwrite(file.data(), 1, file.size(), out) != file.size()) {
        std::fprintf(stderr, "cannot write %s\n", path);
        return 1;
    }
    std::fclose(out);
    const std::string listPath = std::string(path) + ".freed";
    FILE* list = std::fopen(listPath.c_str(), "w");
    if (!list) {
        std::fprintf(stderr, "cannot write %s\n", listPath.c_str());
        return 1;
    }
    for (const FreedCell& f : freedCells)
        std::fprintf(list, "%zu %zu %zu %zu %d %s\n", f.page, f.start, f.values, f.end, int(f.headerStands),
                     f.types.c_str());
    std::fclose(list);
    std::printf("wrote %s (%zu table leaf pages of %zu bytes rewritten, %zu freed cells listed in %s)\n", path,
                leaves, kPage, freedCells.size(), listPath.c_str());
    return 0;
}

int checkLongMessages(const std::string& path, FILE* list, const char* junkPath);

// carve DB --check: the carved rows against the freed cells the maker listed.
int check(const std::string& path, const char* junkPath)
{
    if (FILE* longList = std::fopen((path + ".long").c_str(), "r")) {
        const int status = checkLongMessages(path, longList, junkPath);
        std::fclose(longList);
        return status;
    }
    std::vector<FreedCell> freedCells;
    {
        FILE* list = std::fopen((path + ".freed").c_str(), "r");
        if (!list) {
            std::fprintf(stderr, "cannot read %s.freed (made by carve --make-...)\n", path.c_str());
            return 1;
        }
        FreedCell f;
        int stands = 0;
        char types[4096];
        while (std::fscanf(list, "%zu %zu %zu %zu %d %4095s", &f.page, &f.start, &f.values, &f.end, &stands, types)
               == 6) {
            f.headerStands = stands != 0;
            f.types = types;
            freedCells.push_back(f);
        }
        std::fclose(list);
    }
    // The freed cells by page, values start and end.
    std::map<std::tuple<size_t, size_t, size_t>, size_t> byPlace;
    for (size_t i = 0; i < freedCells.size(); ++i)
        byPlace[{freedCells[i].page, freedCells[i].values, freedCells[i].end}] = i;
    std::vector<uint32_t> found(freedCells.size(), 0);

    FILE* in = std::fopen(path.c_str(), "rb");
    if (!in)
        return 1;
    std::string file;
    char buf[1 << 16];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, in)) > 0;)
        file.append(buf, n);
    std::fclose(in);
    const uint8_t* base = reinterpret_cast<const uint8_t*>(file.data());
    size_t pageSize = (uint8_t(file[16]) << 8) | uint8_t(file[17]);
    if (pageSize == 1)
        pageSize = 65536;

    FILE* junk = junkPath ? std::fopen(junkPath, "w") : nullptr;
    // The rows of the page being carved: their values (types and bytes) and byte range.
    struct Seen {
        std::string values;
        size_t from, to;
    };
    std::vector<Seen> seen;
    uint32_t page = 0;
    uint64_t rows = 0, twice = 0, junkRows = 0, liveRows = 0;
    std::set<uint32_t> twicePages;
    const CarveError err = carveSqliteBytes(base, file.size(), [&](const CarvedRow& row) {
        ++rows;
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
        const bool inPage = row.payload.empty() && !row.cells.empty();
        const size_t from = inPage ? size_t(row.cells.front().bytes - pageStart) : 0;
        const size_t to = inPage ? size_t(row.cells.back().bytes + row.cells.back().length - pageStart) : 0;
        for (const Seen& s : seen) {
            if (s.values == values && from < s.to && s.from < to) {
                ++twice;
                twicePages.insert(row.page);
                break;
            }
        }
        seen.push_back({values, from, to});
        const auto cell = inPage ? byPlace.find({size_t(row.page), from, to}) : byPlace.end();
        if (cell != byPlace.end() && freedCells[cell->second].types == types) {
            ++found[cell->second];
            return;
        }
        // The live cells lie from the content area's start on.
        const size_t content = size_t((pageStart[5] << 8) | pageStart[6]);
        if (inPage && from >= content) {
            ++liveRows;
            return;
        }
        ++junkRows;
        if (junk) {
            std::fprintf(junk, "page %u at %zu:", row.page, from);
            for (unsigned char c : values)
                std::fprintf(junk, (c >= 0x20 && c < 0x7f && c != '\\') ? "%c" : "\\x%02x", c);
            std::fputc('\n', junk);
        }
    });
    if (junk)
        std::fclose(junk);
    if (err) {
        std::fprintf(stderr, "%s\n", err.message.c_str());
        return 1;
    }
    uint64_t missed = 0, missedStanding = 0, headerLost = 0;
    std::set<size_t> missedPages;
    for (size_t i = 0; i < freedCells.size(); ++i) {
        headerLost += !freedCells[i].headerStands;
        if (found[i])
            continue;
        ++missed;
        missedPages.insert(freedCells[i].page);
        if (freedCells[i].headerStands) {
            ++missedStanding;
            if (missedStanding <= 20)
                std::printf("missed: page %zu, cell at %zu to %zu (values from %zu)\n", freedCells[i].page,
                            freedCells[i].start, freedCells[i].end, freedCells[i].values);
        }
    }
    std::printf("freed cells %zu (record header lost: %llu), missed %llu (record header standing: %llu) on %zu pages\n",
                freedCells.size(), static_cast<unsigned long long>(headerLost),
                static_cast<unsigned long long>(missed), static_cast<unsigned long long>(missedStanding),
                missedPages.size());
    std::printf("rows %llu, twice within a page %llu on %zu pages, junk %llu, live %llu\n",
                static_cast<unsigned long long>(rows), static_cast<unsigned long long>(twice), twicePages.size(),
                static_cast<unsigned long long>(junkRows), static_cast<unsigned long long>(liveRows));
    return 0;
}

// carve --make-long-messages DB [ROWS] [--encoding E] [--secure-delete]: the test kit's
// table of long messages, and DB.long naming its options and the rows deleted.
int makeLongMessages(int argc, char** argv)
{
    const std::string path = argv[2];
    velmor::kit::LongMessagesOptions options;
    for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], "--encoding") == 0 && i + 1 < argc)
            options.encoding = QString::fromUtf8(argv[++i]);
        else if (std::strcmp(argv[i], "--secure-delete") == 0)
            options.secureDelete = true;
        else
            options.rows = std::atoi(argv[i]);
    }
    if (options.rows < 1) {
        std::fprintf(stderr, "ROWS is a number above 0\n");
        return 2;
    }
    const velmor::kit::LongMessagesDb made = velmor::kit::buildLongMessagesDb(QString::fromStdString(path), options);
    FILE* list = std::fopen((path + ".long").c_str(), "w");
    if (!list) {
        std::fprintf(stderr, "cannot write %s.long\n", path.c_str());
        return 1;
    }
    std::fprintf(list, "rows %d encoding %s secure-delete %d\n", options.rows,
                 options.encoding.isEmpty() ? "UTF-8" : options.encoding.toUtf8().constData(),
                 int(options.secureDelete));
    for (qint64 id : made.deleted)
        std::fprintf(list, "%lld\n", static_cast<long long>(id));
    std::fclose(list);
    std::printf("wrote %s (%d rows written, %lld deleted, listed in %s.long)\n", path.c_str(),
                int(made.live.size() + made.deleted.size()), static_cast<long long>(made.deleted.size()),
                path.c_str());
    return 0;
}

// carve DB --check of a DB.long (list: its file, at its first line).
int checkLongMessages(const std::string& path, FILE* list, const char* junkPath)
{
    velmor::kit::LongMessagesOptions options;
    char encodingName[32] = {};
    int secure = 0;
    if (std::fscanf(list, "rows %d encoding %31s secure-delete %d", &options.rows, encodingName, &secure) != 3) {
        std::fprintf(stderr, "%s.long: no options line\n", path.c_str());
        return 1;
    }
    if (std::strcmp(encodingName, "UTF-8") != 0)
        options.encoding = QString::fromLatin1(encodingName);
    options.secureDelete = secure != 0;
    QList<qint64> deleted;
    for (long long id; std::fscanf(list, "%lld", &id) == 1;)
        deleted << id;
    const velmor::kit::LongMessagesCarving carving =
        velmor::kit::carveLongMessages(velmor::kit::fileBytes(QString::fromStdString(path)), options, deleted);
    if (!carving.error.isEmpty()) {
        std::fprintf(stderr, "%s\n", carving.error.toUtf8().constData());
        return 1;
    }
    if (junkPath) {
        if (FILE* junk = std::fopen(junkPath, "w")) {
            for (const QString& line : carving.notes)
                std::fprintf(junk, "%s\n", line.toUtf8().constData());
            std::fclose(junk);
        }
    }
    int backWhole = 0, backCut = 0, backWrong = 0, missed = 0, twice = 0, elsewhere = 0;
    for (qint64 id : deleted) {
        const int given = carving.whole.value(id) + carving.cut.value(id);
        twice += given > 1;
        if (!carving.standing.contains(id)) {
            elsewhere += given > 0;
            continue;
        }
        if (carving.whole.value(id))
            ++backWhole;
        else if (carving.cut.value(id))
            ++backCut;
        else if (carving.wrong.value(id))
            ++backWrong;
        else
            ++missed;
    }
    std::printf("deleted rows %lld, their text's start on a table leaf page %lld: whole %d, cut and marked %d,"
                " wrong or cut without the mark %d, missed %d\n",
                static_cast<long long>(deleted.size()), static_cast<long long>(carving.standing.size()), backWhole,
                backCut, backWrong, missed);
    std::printf("rows %d, deleted rows given more than once %d, deleted rows found elsewhere %d, live copies %d,"
                " junk %d\n",
                carving.rows, twice, elsewhere, carving.liveCopies, carving.junk);
    return 0;
}

// Wall-clock and CPU time of the calling thread (the carver runs on one core; on a
// shared machine the CPU time is the steadier figure).
struct Clock {
    std::chrono::steady_clock::time_point wall = std::chrono::steady_clock::now();
    double cpu = threadCpu();
    static double threadCpu()
    {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
    }
    double wallSeconds() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count(); }
    double cpuSeconds() const { return threadCpu() - cpu; }
};


} // namespace

int main(int argc, char** argv)
{
    velmor::bench::BenchRoles roles; // no progress, nothing selected
    if (argc >= 3 && std::strcmp(argv[1], "--make") == 0)
        return make(argv[2], argc >= 4 ? std::atol(argv[3]) : 256);
    if (argc >= 3 && std::strcmp(argv[1], "--make-long-messages") == 0)
        return makeLongMessages(argc, argv);
    if (argc >= 3 && std::strcmp(argv[1], "--make-hostile") == 0)
        return makeHostile(argv[2], argc >= 4 ? std::atol(argv[3]) : 16);
    static const std::pair<const char*, GapLayout> kLayouts[] = {
        {"--make-gap-headers", GapLayout::Headers}, {"--make-packed-cells", GapLayout::PackedCells},
        {"--make-twins", GapLayout::Twins},         {"--make-chain", GapLayout::Chain},
        {"--make-nested", GapLayout::Nested}};
    for (const auto& [mode, layout] : kLayouts) {
        if (argc < 3 || std::strcmp(argv[1], mode) != 0)
            continue;
        double megabytes = 16;
        long pageSize = 65536;
        for (int i = 3; i < argc; ++i) {
            if (std::strcmp(argv[i], "--page-size") == 0 && i + 1 < argc)
                pageSize = std::atol(argv[++i]);
            else
                megabytes = std::atof(argv[i]);
        }
        if (pageSize < 512 || pageSize > 65536 || (pageSize & (pageSize - 1)) != 0 || megabytes <= 0) {
            std::fprintf(stderr, "a page size is a power of two from 512 to 65536, and MB more than 0\n");
            return 2;
        }
        return makeRewrittenGaps(argv[2], megabytes, size_t(pageSize), layout);
    }
    if (argc < 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: carve DB [--print | --once | --check [--junk FILE]] | carve --make DB [MB]"
                             " | carve --make-hostile DB [MB]\n"
                             "       carve --make-gap-headers|--make-packed-cells|--make-twins|--make-chain"
                             "|--make-nested DB [MB] [--page-size N]\n"
                             "       carve --make-long-messages DB [ROWS] [--encoding UTF-16le|UTF-16be]"
                             " [--secure-delete]\n");
        return 2;
    }
    const std::string path = argv[1];
    uint64_t counter = 0;
    if (argc >= 3 && std::strcmp(argv[2], "--print") == 0) {
        const CarveError err = carveSqliteFile(path, [&](const CarvedRow& row) {
            std::fputs(carvedRowJson(row, counter).c_str(), stdout);
            std::fputc('\n', stdout);
        });
        if (err)
            std::fprintf(stderr, "%s\n", err.message.c_str());
        return err ? 1 : 0;
    }

    if (argc >= 3 && std::strcmp(argv[2], "--check") == 0)
        return check(path, argc >= 5 && std::strcmp(argv[3], "--junk") == 0 ? argv[4] : nullptr);

    CarveStats stats;
    uint64_t cells = 0;
    if (argc >= 3 && std::strcmp(argv[2], "--once") == 0) {
        Clock once;
        const CarveError err =
            carveSqliteFile(path, [&](const CarvedRow& row) { cells += row.cells.size(); }, {}, &stats);
        const double cpu = once.cpuSeconds();
        if (err) {
            std::fprintf(stderr, "%s\n", err.message.c_str());
            return 1;
        }
        std::printf("%llu rows carved, %.3f s CPU\n", static_cast<unsigned long long>(stats.rows), cpu);
        return 0;
    }
    // A first pass brings the file into the page cache.
    carveSqliteFile(path, [&](const CarvedRow& row) { cells += row.cells.size(); }, {}, &stats);
    Clock plain;
    const CarveError err = carveSqliteFile(path, [&](const CarvedRow& row) { cells += row.cells.size(); }, {}, &stats);
    const double plainCpu = plain.cpuSeconds(), plainWall = plain.wallSeconds();
    if (err) {
        std::fprintf(stderr, "%s\n", err.message.c_str());
        return 1;
    }
    uint64_t jsonBytes = 0;
    Clock withJson;
    carveSqliteFile(path, [&](const CarvedRow& row) { jsonBytes += carvedRowJson(row, counter).size(); });
    const double jsonCpu = withJson.cpuSeconds(), jsonWall = withJson.wallSeconds();
    // The whole run as the recovery job makes it: every row posted as a notification to an
    // observer that takes its text (the two diagnostic lines go to standard error here).
    uint64_t postedBytes = 0;
    int owner = 0;
    auto& center = velmor::NotificationCenter::defaultCenter();
    center.addObserver(&owner, kDeletedSqliteRecordsNotification,
                       [&](const QVariant& object) { postedBytes += uint64_t(object.toString().size()); });
    const int out = dup(1);
    dup2(2, 1);
    Clock posting;
    getSqliteRecords(path.c_str(), 1, 100, 1);
    const double postCpu = posting.cpuSeconds(), postWall = posting.wallSeconds();
    std::fflush(stdout);
    dup2(out, 1);
    close(out);
    center.removeObserver(&owner);

    const double mb = double(stats.fileSize) / (1024.0 * 1024.0);
    auto line = [&](const char* what, double wall, double cpu) {
        std::printf("%-30s %7.3f s wall %7.1f MB/s | %7.3f s CPU %7.1f MB/s | %9.0f rows/s (CPU)\n", what, wall,
                    mb / wall, cpu, mb / cpu, double(stats.rows) / cpu);
    };
    std::printf("file %.1f MB, page size %u, %u pages searched, %llu rows carved\n", mb, stats.pageSize,
                stats.lastPage > 0 ? stats.lastPage - 1 : 0, static_cast<unsigned long long>(stats.rows));
    line("carve (rows as structures):", plainWall, plainCpu);
    line("carve + JSON text per row:", jsonWall, jsonCpu);
    line("getSqliteRecords (posted):", postWall, postCpu);
    return 0;
}
