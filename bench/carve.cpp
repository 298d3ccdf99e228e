// Carving speed, and the carved rows of any database file.
//
//   carve DB            carves DB on one core and prints the throughput (MB/s, by wall
//                       clock and by the thread's CPU time) three times: rows handed over
//                       as structures, rows made into their JSON text, and the whole
//                       getSqliteRecords run posting every row to an observer
//   carve DB --print    prints every carved row's JSON text, one after the other
//   carve DB --print-where  the same, each row after a line "@PAGE OFFSET" (where its cell starts)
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
//                       its gap in one of the layouts tests/kit/crafted_gaps.h describes.
//                       Beside DB, DB.freed lists the freed cells written (page, cell start,
//                       values start, cell end, whether the record header stands, serial
//                       types). Carving them must cost about what one walk over the gaps
//                       costs, give each freed cell once, and a record of the repeated bytes
//                       once a page at most. The fuzz target's seeds are such files of a few
//                       pages of 4096 bytes (fuzz/carver/)
//   carve --make-long-messages DB [ROWS] [--encoding UTF-16le|UTF-16be] [--secure-delete]
//         [--page-size N] [--reserved N] [--auto-vacuum] [--mixed] [--new-rows N]
//                       writes the test kit's table of long messages through SQLite (ROWS
//                       rows, 3000 by default, texts of 5 to 50 KB at pages of N bytes, 4096 by default,
//                       deleted in rounds with new rows written between them) and lists the
//                       deleted rows in DB.long. --mixed: every 10th text long, the others of
//                       20 to 100 bytes, every 7th row and a run of 20 deleted at once, then
//                       N new rows (--new-rows) that take the freed pages; --reserved: bytes
//                       unused at the end of every page; --auto-vacuum: auto_vacuum=FULL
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
#include "kit/crafted_gaps.h"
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
#include <memory>
#include <string>
#include <vector>

#include <time.h>
#include <unistd.h>

namespace {

using namespace velmor::recovery;
using namespace velmor::kit;

int make(const char* path, long megabytes)
{
    std::remove(path);
    sqlite3* raw = nullptr;
    if (sqlite3_open(path, &raw) != SQLITE_OK)
        return 1;
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, &sqlite3_close);
    if (!execSql(raw, "PRAGMA secure_delete=0; PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;"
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
            bytes = databaseBytes(raw);
    }
    sqlite3_finalize(st);
    if (!execSql(raw, "COMMIT; DELETE FROM message WHERE ROWID % 3 = 0;"))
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
    if (!readFreedList(path, freedCells)) {
        std::fprintf(stderr, "cannot read %s.freed (made by carve --make-...)\n", path.c_str());
        return 1;
    }
    FILE* in = std::fopen(path.c_str(), "rb");
    if (!in)
        return 1;
    std::string file;
    char buf[1 << 16];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, in)) > 0;)
        file.append(buf, n);
    std::fclose(in);
    FILE* junk = junkPath ? std::fopen(junkPath, "w") : nullptr;
    const GapCheck c = checkCraftedGaps(file, freedCells, junk);
    if (junk)
        std::fclose(junk);
    if (c.failed) {
        std::fprintf(stderr, "%s\n", c.error.c_str());
        return 1;
    }
    for (size_t i = 0; i < c.missedCells.size() && i < 20; ++i)
        std::printf("missed: page %zu, cell at %zu to %zu (values from %zu)\n", c.missedCells[i].page,
                    c.missedCells[i].start, c.missedCells[i].end, c.missedCells[i].values);
    std::printf("freed cells %llu (record header lost: %llu), missed %llu (record header standing: %llu) on %zu pages\n",
                static_cast<unsigned long long>(c.freed), static_cast<unsigned long long>(c.headerLost),
                static_cast<unsigned long long>(c.missed), static_cast<unsigned long long>(c.missedStanding),
                c.missedPages);
    std::printf("rows %llu, twice within a page %llu on %zu pages, junk %llu, live %llu\n",
                static_cast<unsigned long long>(c.rows), static_cast<unsigned long long>(c.twice), c.twicePages,
                static_cast<unsigned long long>(c.junk), static_cast<unsigned long long>(c.live));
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
        else if (std::strcmp(argv[i], "--page-size") == 0 && i + 1 < argc)
            options.pageSize = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--reserved") == 0 && i + 1 < argc)
            options.reservedBytes = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--auto-vacuum") == 0)
            options.autoVacuum = true;
        else if (std::strcmp(argv[i], "--mixed") == 0) {
            options.longEvery = 10;
            options.deletions = velmor::kit::LongMessagesOptions::Deletions::Sevenths;
        } else if (std::strcmp(argv[i], "--new-rows") == 0 && i + 1 < argc)
            options.newRows = std::atoi(argv[++i]);
        else
            options.rows = std::atoi(argv[i]);
    }
    if (options.rows < 1 || options.pageSize < 512 || options.pageSize > 65536
        || (options.pageSize & (options.pageSize - 1)) != 0) {
        std::fprintf(stderr, "ROWS is a number above 0, a page size a power of two from 512 to 65536\n");
        return 2;
    }
    const velmor::kit::LongMessagesDb made = velmor::kit::buildLongMessagesDb(QString::fromStdString(path), options);
    FILE* list = std::fopen((path + ".long").c_str(), "w");
    if (!list) {
        std::fprintf(stderr, "cannot write %s.long\n", path.c_str());
        return 1;
    }
    // The mixed lengths are named only where used: a list of long texts alone stays readable
    // by the checks of carvers before them (before-after runs both sides' on one file).
    std::fprintf(list, "rows %d encoding %s secure-delete %d", options.rows,
                 options.encoding.isEmpty() ? "UTF-8" : options.encoding.toUtf8().constData(),
                 int(options.secureDelete));
    if (options.longEvery != 1)
        std::fprintf(list, " long-every %d", options.longEvery);
    std::fprintf(list, "\n");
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
    // Lists written before the mixed lengths end their options line here.
    if (std::fscanf(list, " long-every %d", &options.longEvery) != 1)
        options.longEvery = 1;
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
    QStringList named;  // the rows behind the counts that must be 0, with where their copies lay
    const auto name = [&](const char* what, qint64 id) {
        if (named.size() < 40)
            named << QStringLiteral("%1: row %2 (%3)").arg(QLatin1String(what)).arg(id).arg(
                         carving.placesOf.value(id).join(QStringLiteral("; ")));
    };
    for (qint64 id : deleted) {
        const int given = carving.whole.value(id) + carving.cut.value(id);
        twice += given > 1;
        if (given > 1)
            name("given more than once", id);
        if (carving.wrong.value(id))
            name("wrong or cut without the mark", id);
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
        else {
            ++missed;
            name("missed", id);
        }
    }
    for (const qint64 id : carving.cutThoughWhole)
        name("cut although whole in the file", id);
    for (const QString& line : named)
        std::printf("%s\n", line.toUtf8().constData());
    std::printf("deleted rows %lld, their text's start on a table leaf page %lld: whole %d, cut and marked %d,"
                " wrong or cut without the mark %d, missed %d\n",
                static_cast<long long>(deleted.size()), static_cast<long long>(carving.standing.size()), backWhole,
                backCut, backWrong, missed);
    std::printf("rows %d, deleted rows given more than once %d, deleted rows found elsewhere %d, live copies %d,"
                " junk %d\n",
                carving.rows, twice, elsewhere, carving.liveCopies, carving.junk);
    std::printf("deleted rows whole in the file %lld: cut although whole in the file %lld; rows holding a text's"
                " start, unmarked, %d\n",
                static_cast<long long>(carving.wholeInFile.size()), static_cast<long long>(carving.cutThoughWhole.size()),
                carving.textStarts);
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
        CraftedGapFile made;
        if (!makeCraftedGaps(argv[2], megabytes, size_t(pageSize), layout, made) || !writeFreedList(argv[2], made.freed))
            return 1;
        std::printf("wrote %s (%zu table leaf pages of %ld bytes rewritten, %zu freed cells listed in %s.freed)\n",
                    argv[2], made.leaves, pageSize, made.freed.size(), argv[2]);
        return 0;
    }
    if (argc < 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: carve DB [--print | --print-where | --once | --check [--junk FILE]] | carve --make DB [MB]"
                             " | carve --make-hostile DB [MB]\n"
                             "       carve --make-gap-headers|--make-packed-cells|--make-twins|--make-chain"
                             "|--make-nested DB [MB] [--page-size N]\n"
                             "       carve --make-long-messages DB [ROWS] [--encoding UTF-16le|UTF-16be]"
                             " [--secure-delete] [--page-size N] [--reserved N] [--auto-vacuum] [--mixed]"
                             " [--new-rows N]\n");
        return 2;
    }
    const std::string path = argv[1];
    uint64_t counter = 0;
    if (argc >= 3 && (std::strcmp(argv[2], "--print") == 0 || std::strcmp(argv[2], "--print-where") == 0)) {
        const bool where = std::strcmp(argv[2], "--print-where") == 0;
        const CarveError err = carveSqliteFile(path, [&](const CarvedRow& row) {
            if (where)
                std::printf("@%u %u\n", row.page, row.pageOffset);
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
