// The record carver on small databases made by SQLite itself, with the rows each must give.
#include "kit/crafted_gaps.h"
#include "kit/fake_app_services.h"
#include "kit/fixture_db.h"
#include "kit/long_messages_db.h"
#include "kit/main_queue.h"
#include "kit/sms_db.h"
#include "platform/notification_center.h"
#include "recovery/carved_row_json.h"
#include "recovery/sqlite_carver.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string_view>

using namespace velmor;
using namespace velmor::recovery;
using ::testing::UnorderedElementsAreArray;

namespace {

// A carved row as text: origin, row id when read, then the values ('text', numbers, NULL;
// a cut value as the bytes it kept and "...").
std::string describe(const CarvedRow& row)
{
    std::string out = row.origin == CarvedRowOrigin::FreeSpace ? "FREESPACE" : "UNALLOCATE";
    if (row.hasRowId)
        out += " #" + std::to_string(row.rowid);
    for (const CarvedCell& c : row.cells) {
        out += ' ';
        if (c.cut && !(c.serialType >= 13 && (c.serialType & 1))) {
            out += "...";
        } else if (c.cut) {
            out += '\'';
            out.append(reinterpret_cast<const char*>(c.bytes), c.length);
            out += "...'";
        } else if (c.serialType == 0) {
            out += "NULL";
        } else if (c.serialType >= 1 && c.serialType <= 6) {
            int64_t v = (c.bytes[0] & 0x80) ? -1 : 0;
            for (uint64_t i = 0; i < c.length; ++i)
                v = int64_t(uint64_t(v) << 8) | c.bytes[i];
            out += std::to_string(v);
        } else if (c.serialType == 8 || c.serialType == 9) {
            out += std::to_string(c.serialType - 8);
        } else if (c.serialType >= 13 && (c.serialType & 1)) {
            out += '\'';
            out.append(reinterpret_cast<const char*>(c.bytes), c.length);
            out += '\'';
        } else {
            out += "?";
        }
    }
    return out;
}

// A text as a file of the encoding ("UTF-8", "UTF-16le" or "UTF-16be") stores it.
QByteArray storedText(const QString& text, std::string_view encoding)
{
    if (encoding == "UTF-8")
        return text.toUtf8();
    QByteArray bytes(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    if (encoding == "UTF-16be")
        for (qsizetype b = 0; b + 1 < bytes.size(); b += 2)
            std::swap(bytes[b], bytes[b + 1]);
    return bytes;
}

// The bytes a carved cell holds.
QByteArrayView bytesOf(const CarvedCell& cell)
{
    return QByteArrayView(reinterpret_cast<const char*>(cell.bytes), qsizetype(cell.length));
}

std::vector<std::string> carve(const QString& path)
{
    std::vector<std::string> rows;
    const QByteArray before = kit::fileBytes(path);
    const CarveError err = carveSqliteFile(path.toStdString(), [&](const CarvedRow& row) { rows.push_back(describe(row)); });
    EXPECT_FALSE(err) << err.message;
    EXPECT_EQ(kit::fileBytes(path), before) << "the carved file changed";
    EXPECT_FALSE(QFile::exists(path + "-wal"));
    EXPECT_FALSE(QFile::exists(path + "-shm"));
    return rows;
}

void build(const QString& path, const QStringList& sql, bool wal = false)
{
    kit::FixtureDb db(path);
    if (wal)
        db.useWal();
    db.exec(QStringLiteral("PRAGMA secure_delete=0"));
    for (const QString& s : sql)
        db.exec(s);
    db.close();
}

QString inserts(const QString& table, int from, int to, const QString& rowSql)
{
    QStringList values;
    for (int i = from; i <= to; ++i)
        values << QString(rowSql)
                      .replace(QLatin1String("%2"), QStringLiteral("%1").arg(i, 2, 10, QChar('0')))
                      .replace(QLatin1String("%1"), QString::number(i));
    return QStringLiteral("INSERT INTO %1 VALUES %2").arg(table, values.join(','));
}

struct CarveCase {
    const char* name;
    QStringList sql;
    std::vector<std::string> expected;
};

class CarverCases : public ::testing::TestWithParam<CarveCase> {};

TEST_P(CarverCases, GivesExactlyTheDeletedRows)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("t.db");
    build(path, GetParam().sql);
    EXPECT_THAT(carve(path), UnorderedElementsAreArray(GetParam().expected));
}

const QString kTable = QStringLiteral("CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, n INTEGER)");
const QString kTen = inserts("t", 1, 10, "(%1, 'name%2', %1 * 10)");

INSTANTIATE_TEST_SUITE_P(
    Carver, CarverCases,
    ::testing::Values(
        // Rows 5 and 6 lie side by side and merge into one free block; 2 and 9 stand alone.
        CarveCase{"FreeBlockChain",
                  {kTable, kTen, "DELETE FROM t WHERE id IN (2, 5, 6, 9)"},
                  {"FREESPACE NULL 'name02' 20", "FREESPACE NULL 'name05' 50", "FREESPACE NULL 'name06' 60",
                   "FREESPACE NULL 'name09' 90"}},
        // Row 6 lies below row 5. Freed first, it gets the block header; row 5, freed next,
        // joins the block behind it and keeps its start whole (row id included).
        CarveCase{"MergedBlockWithWholeCell",
                  {kTable, kTen, "DELETE FROM t WHERE id = 6", "DELETE FROM t WHERE id = 5"},
                  {"FREESPACE NULL 'name06' 60", "UNALLOCATE #5 NULL 'name05' 50"}},
        // Payload of two varint bytes and a row id of one: only the header size is lost.
        // The update freed the row's first version too.
        CarveCase{"HeaderSizeLost",
                  {kTable, kTen, "UPDATE t SET name = printf('%.200c', 'x') WHERE id = 4", "DELETE FROM t WHERE id = 4"},
                  {"FREESPACE NULL '" + std::string(200, 'x') + "' 40", "FREESPACE NULL 'name04' 40"}},
        // Payload and row id of two bytes each: the record header is whole.
        CarveCase{"HeaderWhole",
                  {kTable, inserts("t", 1000, 1005, "(%1, printf('%.150c', 'y'), %1)"), "DELETE FROM t WHERE id = 1003"},
                  {"FREESPACE NULL '" + std::string(150, 'y') + "' 1003"}},
        // The row freed at the start of the cell content area joins the unallocated gap.
        CarveCase{"RowInTheGap",
                  {kTable, inserts("t", 1, 4, "(%1, 'name%2', %1)"), "DELETE FROM t WHERE id = 4"},
                  {"FREESPACE NULL 'name04' 4"}},
        // DELETE without WHERE empties the page at once: every cell stays whole in the gap.
        CarveCase{"EmptiedPage",
                  {kTable, inserts("t", 1, 4, "(%1, 'name%2', %1)"), "DELETE FROM t"},
                  {"UNALLOCATE #1 NULL 'name01' 1", "UNALLOCATE #2 NULL 'name02' 2", "UNALLOCATE #3 NULL 'name03' 3",
                   "UNALLOCATE #4 NULL 'name04' 4"}},
        // Rows deleted one by one until the page is reset: the free blocks stay in the gap.
        CarveCase{"ResetPage",
                  {kTable, inserts("t", 1, 4, "(%1, 'name%2', %1)"), "DELETE FROM t WHERE id = 2",
                   "DELETE FROM t WHERE id = 1", "DELETE FROM t WHERE id = 4", "DELETE FROM t WHERE id = 3"},
                  {"UNALLOCATE #1 NULL 'name01' 1", "FREESPACE NULL 'name02' 2", "FREESPACE NULL 'name03' 3",
                   "FREESPACE NULL 'name04' 4"}},
        // A run of 121 neighbouring rows freed one by one: one merged block, every cell
        // starting with the stale header of the block it once was.
        CarveCase{"LongMergedBlock",
                  {kTable, inserts("t", 1, 150, "(%1, 'name%2', %1)"), "DELETE FROM t WHERE id BETWEEN 20 AND 140"},
                  [] {
                      std::vector<std::string> rows;
                      for (int i = 20; i <= 140; ++i)
                          rows.push_back("FREESPACE NULL 'name" + QString("%1").arg(i, 2, 10, QChar('0')).toStdString()
                                         + "' " + std::to_string(i));
                      return rows;
                  }()},
        // A record's payload (header and values) takes at least 10 bytes: row 5's takes 9
        // (a 4-byte header, 4 text bytes, 1 integer byte), row 2's 10.
        CarveCase{"PayloadsBelowTenBytesAreNoRecords",
                  {kTable, "INSERT INTO t VALUES (1, 'abcd', 1), (2, 'abcde', 2), (3, 'abcd', 3), (4, 'abcde', 4), "
                           "(5, 'abcd', 5), (6, 'abcde', 6)",
                   "DELETE FROM t WHERE id IN (2, 5)"},
                  {"FREESPACE NULL 'abcde' 2"}},
        // Cells in unallocated space are tried at every byte, also inside a cell already
        // found: the text of row 1 holds the bytes of a whole cell of row 5.
        CarveCase{"CellInsideAFoundCell",
                  {kTable, "INSERT INTO t VALUES (1, 'x' || char(10, 5, 4, 0, 23, 1) || 'abcde' || char(7) || 'y', 1)",
                   "DELETE FROM t"},
                  {"UNALLOCATE #1 NULL 'x" + std::string("\x0A\x05\x04\x00\x17\x01", 6) + "abcde\x07y' 1",
                   "UNALLOCATE #5 NULL 'abcde' 7"}},
        // Row 3, freed at the start of the cell content area, lies in the gap; its record
        // header (0C 00 18 08 08 06 06 08 08 08 08 08) holds from its third byte on the
        // bytes of a whole cell of 7 columns (payload 24, row id 8, header 8). A row with
        // fewer columns than every live row of the page is no row of it.
        CarveCase{"HeaderThatReadsAsAShortCell",
                  {"CREATE TABLE w(id INTEGER PRIMARY KEY, a, b, c, d, e, f, g, h, i, j)",
                   "INSERT INTO w VALUES (1, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5)",
                   "INSERT INTO w VALUES (2, x'010203040506', 0, 0, 9000000000000000001, 9000000000000000002, 0, 0, 0, 0, 0)",
                   "INSERT INTO w VALUES (3, x'0a0b0c0d0e0f', 0, 0, 9000000000000000003, 9000000000000000004, 0, 0, 0, 0, 0)",
                   "DELETE FROM w WHERE id = 3"},
                  {"FREESPACE NULL ? 0 0 9000000000000000003 9000000000000000004 0 0 0 0 0"}},
        // The last row of the file (row 1 lies at the end of the table's page, the last
        // page) comes back: a cell may end on the file's last byte.
        CarveCase{"LastRowOfTheFile", {kTable, kTen, "DELETE FROM t WHERE id = 1"}, {"FREESPACE NULL 'name01' 10"}},
        CarveCase{"NothingDeleted", {kTable, kTen}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Two rows with overflow pages deleted one after the other: the first one's first overflow
// page became the freelist trunk (its page list overwrote the text), so the first one comes
// back cut, its part in its page (P = 6 + 9000 + 1 bytes; U - 35 < P: the local part is
// M + (P - M) % (U - 4), M = (U - 12) * 32 / 255 - 23), and the second one whole. Reserved
// bytes at the end of each page shrink the usable size U and with it the local part.
class OverflowRows : public ::testing::TestWithParam<int> {};

TEST_P(OverflowRows, FirstRowComesBackCutAndSecondWhole)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("t.db");
    {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &raw), SQLITE_OK);
        std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, &sqlite3_close);
        int reserved = GetParam();
        if (reserved) {
            ASSERT_EQ(sqlite3_file_control(raw, "main", SQLITE_FCNTL_RESERVE_BYTES, &reserved), SQLITE_OK);
        }
        const QStringList sql = {"PRAGMA secure_delete=0", kTable, inserts("t", 1, 4, "(%1, 'name%2', %1)"),
                                 "INSERT INTO t VALUES (10, printf('%.9000c', 'a'), 10), (11, printf('%.9000c', 'b'), 11)",
                                 "DELETE FROM t WHERE id = 10", "DELETE FROM t WHERE id = 11"};
        for (const QString& s : sql)
            ASSERT_EQ(sqlite3_exec(raw, s.toUtf8().constData(), nullptr, nullptr, nullptr), SQLITE_OK) << s.toStdString();
    }
    ASSERT_EQ(int(uint8_t(kit::fileBytes(path).at(20))), GetParam());
    const int usable = 4096 - GetParam(), payload = 6 + 9000 + 1, minLocal = (usable - 12) * 32 / 255 - 23;
    const int local = minLocal + (payload - minLocal) % (usable - 4);
    EXPECT_THAT(carve(path), UnorderedElementsAreArray({"FREESPACE NULL '" + std::string(size_t(local - 6), 'a') + "...' ...",
                                                        "FREESPACE NULL '" + std::string(9000, 'b') + "' 11"}));
}

INSTANTIATE_TEST_SUITE_P(Carver, OverflowRows, ::testing::Values(0, 32),
                         [](const auto& info) { return "Reserved" + std::to_string(info.param); });

// Rows with overflow pages that SQLite wrote and deleted one after the other (4 KiB pages,
// a message table of row id, text and kind; rows 1-5 and 201-205 short and live):
//   - Spliced: row 200 (8,766 'A's, two overflow pages) is deleted while the freelist holds
//     only the trunk a dropped table left; row 300 (9,666 'B's) takes its two pages and is
//     deleted too. Both freed cells reach one chain of the right length, and nothing tells
//     which wrote it last: each comes back cut, its part in its page (P = 6 + text + 1, the
//     local part M + (P - M) % (U - 4) with M = 489, U = 4096), none with the other's text.
//   - Resent: one text sent twice (row 10 and row 11, the same kind, dates 1000 and 2000 after
//     the text); row 11 deleted with the freelist empty, so its first overflow page becomes
//     the freelist trunk and its chain is broken. It comes back cut: its first values are
//     the live row's, but its chain is another.
//   - TailTaken: a short row without overflow pages (row 5, 99 bytes) deleted, then row 11 (12
//     bytes) written: SQLite takes the new cell's room from the end of the free block, and row
//     5's record header and first 80 text bytes stand before it. Row 5 comes back cut there.
struct SharedChainCase {
    const char* name;
    QStringList sql;
    std::vector<std::string> expected;
    friend void PrintTo(const SharedChainCase& shared, std::ostream* out) { *out << shared.name; }
};

class SharedChains : public ::testing::TestWithParam<SharedChainCase> {};

TEST_P(SharedChains, RowsComeBackWithTheirOwnBytesOnly)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("t.db");
    build(path, GetParam().sql);
    EXPECT_THAT(carve(path), UnorderedElementsAreArray(GetParam().expected));
}

const QString kMessages = QStringLiteral("CREATE TABLE message (ROWID INTEGER PRIMARY KEY, text TEXT, kind INTEGER)");

INSTANTIATE_TEST_SUITE_P(
    Carver, SharedChains,
    ::testing::Values(
        SharedChainCase{"Spliced",
                        {kMessages, inserts("message", 1, 5, "(%1, 'short %1', 1)"), "CREATE TABLE other(x)",
                         "INSERT INTO other VALUES ('o')", "INSERT INTO message VALUES (200, printf('%.8766c', 'A'), 2)",
                         inserts("message", 201, 205, "(%1, 'short %1', 1)"), "DROP TABLE other",
                         "DELETE FROM message WHERE ROWID = 200",
                         "INSERT INTO message VALUES (300, printf('%.9666c', 'B'), 3)",
                         "DELETE FROM message WHERE ROWID = 300"},
                        {"FREESPACE NULL '" + std::string(489 + (6 + 8766 + 1 - 489) % 4092 - 6, 'A') + "...' ...",
                         "FREESPACE NULL '" + std::string(489 + (6 + 9666 + 1 - 489) % 4092 - 6, 'B') + "...' ..."}},
        SharedChainCase{"Resent",
                        {"CREATE TABLE message (ROWID INTEGER PRIMARY KEY, text TEXT, kind INTEGER, date INTEGER)",
                         inserts("message", 1, 4, "(%1, 'short %1', 1, %1)"),
                         "INSERT INTO message VALUES (10, printf('%.9000c', 'm'), 2, 1000)",
                         "INSERT INTO message VALUES (11, printf('%.9000c', 'm'), 2, 2000)",
                         "DELETE FROM message WHERE ROWID = 11"},
                        // P = 7 + 9000 + 1 + 2 (the header, the text, the kind, the date).
                        {"FREESPACE NULL '" + std::string(489 + (7 + 9000 + 1 + 2 - 489) % 4092 - 7, 'm') + "...' ... ..."}},
        SharedChainCase{"TailTaken",
                        {kMessages, inserts("message", 1, 10, "(%1, printf('message %1: %.80c', 'a'), %1 % 3)"),
                         "DELETE FROM message WHERE ROWID = 5", "INSERT INTO message VALUES (11, 'new 11', 1)"},
                        // The cell: 2 prefix bytes, a record header of 5, the text of 91, the kind.
                        {"FREESPACE NULL 'message 5: " + std::string(99 - 12 - 2 - 5 - 11, 'a') + "...' ..."}}),
    [](const auto& info) { return std::string(info.param.name); });

// A deleted message D whose text runs into three overflow pages, written by SQLite one
// statement a transaction ('message (ROWID, text, date, kind, handle)' with short live rows;
// a table dropped first leaves the freelist a trunk, so that D's freed pages are its leaves),
// after which another b-tree or a newer row took D's freed pages in D's order and ended its
// chain where D's ended, so that D's chain reads whole with other bytes:
//   - IndexEntry: a live attachment row whose long note an index holds too; the index entry,
//     written before the table row, takes D's pages. With short notes written after it on both
//     sides of it in the index's order, the index splits and its entry moves to an interior page.
//   - WithoutRowId: a live row of a WITHOUT ROWID table, whose long value its own b-tree (an
//     index b-tree) keeps.
//   - NewerRowCut: a newer row N of as many pages takes them and is deleted too; short live
//     rows written after it take the end of N's freed cell, its overflow page number with it.
//     D stands whole in the stale copy of its cell the table's root page kept when it split,
//     and in its own freed cell. Where N's text is as long as D's and its share fills its last
//     page (a date of 8 bytes and a handle of 1, which takes none: 12,765 = M + 3 (U - 4)), the
//     last page's bytes run past D's share: D did not write them last.
// D comes back once, cut and marked, with its page part alone; no row holds the other value's
// bytes but N itself, cut, with its own.
struct TakenChainCase {
    enum Taker { IndexEntry, WithoutRowId, NewerRowCut };
    const char* name;
    Taker taker;
    int pageSize;
    bool utf16;
    int deletedChars;  // D's text; each value takes three overflow pages in its b-tree
    int takerChars;
    int rowsAfter = 0;  // NewerRowCut: short rows written after D (its table's root page splits)
    int shortNotes = 0;  // IndexEntry: short notes written after the long one, below it and above it
    bool takerFillsLastPage = false;  // NewerRowCut: N's date of 8 bytes, its handle none
    friend void PrintTo(const TakenChainCase& c, std::ostream* out) { *out << c.name; }
};

class TakenChains : public ::testing::TestWithParam<TakenChainCase> {};

TEST_P(TakenChains, DeletedRowComesBackCutWithItsOwnBytesOnly)
{
    const TakenChainCase& shape = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath("t.db");
    const auto text = [](char c, int n) { return QStringLiteral("printf('%.%1c', '%2')").arg(n).arg(QChar(c)); };
    QStringList sql{QStringLiteral("PRAGMA page_size=%1").arg(shape.pageSize),
                    shape.utf16 ? QStringLiteral("PRAGMA encoding='UTF-16le'") : QStringLiteral("PRAGMA encoding='UTF-8'"),
                    "PRAGMA secure_delete=0",
                    "CREATE TABLE message (ROWID INTEGER PRIMARY KEY, text TEXT, date INTEGER, kind INTEGER, handle INTEGER)"};
    if (shape.taker == TakenChainCase::IndexEntry)
        sql << "CREATE TABLE attachment (ROWID INTEGER PRIMARY KEY, note TEXT)"
            << "CREATE INDEX attachment_note ON attachment(note)";
    if (shape.taker == TakenChainCase::WithoutRowId)
        sql << "CREATE TABLE kv (k TEXT PRIMARY KEY, v TEXT) WITHOUT ROWID";
    const bool newer = shape.taker == TakenChainCase::NewerRowCut;
    sql << inserts("message", 1, newer ? 20 : 5, "(%1, 'short message %1', 1000 + %1, 1, 1)")
        << "INSERT INTO message VALUES (500, " + text('D', shape.deletedChars) + ", 5000, 2, 7)";
    if (newer)
        sql << inserts("message", 501, 500 + shape.rowsAfter, "(%1, 'short message %1', 1000 + %1, 1, 1)");
    sql << "CREATE TABLE other (x)" << "INSERT INTO other VALUES ('o')" << "DROP TABLE other"
        << "DELETE FROM message WHERE ROWID = 500";
    if (shape.taker == TakenChainCase::IndexEntry) {
        sql << "INSERT INTO attachment VALUES (1, " + text('n', shape.takerChars) + ")";
        if (shape.shortNotes)
            sql << inserts("attachment", 100, 99 + shape.shortNotes, "(%1, 'a%1')")
                << inserts("attachment", 1000, 999 + shape.shortNotes, "(%1, 'z%1')");
    }
    if (shape.taker == TakenChainCase::WithoutRowId)
        sql << "INSERT INTO kv VALUES ('key', " + text('n', shape.takerChars) + ")";
    if (newer)
        sql << "INSERT INTO message VALUES (900, " + text('n', shape.takerChars)
                   + (shape.takerFillsLastPage ? ", 700000000000009000, 3, 1)" : ", 9000, 3, 8)")
            << "DELETE FROM message WHERE ROWID = 900" << inserts("message", 901, 905, "(%1, 'new %1', 1000 + %1, 1, 1)");
    {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &raw), SQLITE_OK);
        std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, &sqlite3_close);
        for (const QString& s : sql)
            ASSERT_EQ(sqlite3_exec(raw, s.toUtf8().constData(), nullptr, nullptr, nullptr), SQLITE_OK) << s.toStdString();
    }
    const QByteArray file = kit::fileBytes(path);
    ASSERT_EQ((uchar(file[16]) << 8) | uchar(file[17]), shape.pageSize);
    if (shape.shortNotes) {
        bool interior = false;
        for (qsizetype at = shape.pageSize; at < file.size(); at += shape.pageSize)
            interior = interior || (file[at] == 2 && file.mid(at, shape.pageSize).contains(QByteArray(12, 'n')));
        ASSERT_TRUE(interior) << "the long note's entry stands on an interior page of the index";
    }

    // D's record: a header of 8 bytes (its text's serial type takes 3 beyond 8,191 bytes), the
    // text, the date in 2 bytes, kind and handle in 1 each; its page part M + (P - M) % (U - 4),
    // or M when that is more than U - 35.
    const int unit = shape.utf16 ? 2 : 1, usable = shape.pageSize, minLocal = (usable - 12) * 32 / 255 - 23;
    const int textBytes = shape.deletedChars * unit, header = textBytes > 8185 ? 8 : 7;
    const int payload = header + textBytes + 4;
    int local = minLocal + (payload - minLocal) % (usable - 4);
    if (local > usable - 35)
        local = minLocal;
    // Whether a value's bytes (its first 16 when startOnly) are all the character c.
    const auto only = [&](const CarvedCell& cell, char c, bool startOnly = false) {
        const uint64_t n = startOnly ? std::min<uint64_t>(cell.length, 16) : cell.length;
        for (uint64_t i = 0; i < n; ++i)
            if (cell.bytes[i] != ((i % unit) ? '\0' : c))
                return false;
        return n > 0;
    };
    int deleted = 0, taker = 0;
    std::vector<std::string> wrong;
    const auto brief = [](const CarvedRow& row) {
        const std::string d = describe(row);
        return d.size() <= 120 ? d : d.substr(0, 60) + " [...] " + d.substr(d.size() - 60);
    };
    const CarveError err = carveSqliteFile(path.toStdString(), [&](const CarvedRow& row) {
        bool holdsTaker = false;
        for (const CarvedCell& cell : row.cells)
            holdsTaker = holdsTaker || only(cell, 'n', true);
        if (row.cells.size() == 5 && only(row.cells[1], 'D')) {
            ++deleted;
            if (!row.cut || !row.cells[1].cut || row.cells[1].length != uint64_t(local - header))
                wrong.push_back(brief(row));
        } else if (newer && row.cells.size() == 5 && only(row.cells[1], 'n')) {
            ++taker;
            if (!row.cut)
                wrong.push_back(brief(row));
        } else if (holdsTaker || (row.cells.size() > 1 && only(row.cells[1], 'D', true))) {
            wrong.push_back(brief(row));
        }
    });
    ASSERT_FALSE(err) << err.message;
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(taker, newer ? 1 : 0);
    EXPECT_THAT(wrong, ::testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Carver, TakenChains,
    ::testing::Values(TakenChainCase{"IndexEntry", TakenChainCase::IndexEntry, 4096, false, 12748, 12267},
                      TakenChainCase{"IndexEntryPages512", TakenChainCase::IndexEntry, 512, false, 1528, 1514},
                      TakenChainCase{"InteriorIndexEntry", TakenChainCase::IndexEntry, 4096, false, 12748, 12267, 0, 300},
                      TakenChainCase{"IndexEntryUtf16le", TakenChainCase::IndexEntry, 4096, true, 6374, 6134},
                      TakenChainCase{"WithoutRowId", TakenChainCase::WithoutRowId, 4096, false, 12748, 12267},
                      TakenChainCase{"WithoutRowIdPages512", TakenChainCase::WithoutRowId, 512, false, 1528, 1512},
                      TakenChainCase{"WithoutRowIdUtf16le", TakenChainCase::WithoutRowId, 4096, true, 6374, 6134},
                      TakenChainCase{"NewerRowCut", TakenChainCase::NewerRowCut, 4096, false, 12748, 12267, 150},
                      // In UTF-16 150 rows would leave N's page to the freelist, its cell whole.
                      TakenChainCase{"NewerRowCutUtf16le", TakenChainCase::NewerRowCut, 4096, true, 6374, 6134, 100},
                      TakenChainCase{"NewerRowFillsItsLastPage", TakenChainCase::NewerRowCut, 4096, false, 12748, 12748, 150,
                                     0, true},
                      TakenChainCase{"NewerRowFillsItsLastPageUtf16le", TakenChainCase::NewerRowCut, 4096, true, 6374, 6374,
                                     100, 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A deleted long message H whose cell and overflow chain stand whole, and C, a message of as
// many overflow pages whose share of its last page is H's (or a byte more), deleted before H
// while the freelist was empty: C's first overflow page became the freelist trunk and its last
// one a freelist leaf that no cell points to, and two newer short rows took the tail of C's
// freed cell, its overflow page number with it. H was written before C and deleted after it:
// nothing of C reached H's pages, whose bytes end where both shares end. Written by SQLite
// ('message (ROWID, [guid,] text, date, kind, handle)', 300 short rows, H, 40 short rows,
// short rows until the last leaf is half full, C and one short row). H comes back whole with
// every value, C once, cut and marked, with its own bytes.
//   HolderOverFreedPages: H written in the transaction that deleted X, an older row of two
//   overflow pages, and C's share fills its last page. H takes X's pages, its last one the
//   freelist trunk X's first became, which SQLite does not zero (it was freed in the same
//   transaction): past H's share it keeps X's text to the page's end, where C's share ends. But
//   C's own last page stands as a freelist leaf no cell or chain holds, ending where C's share
//   ends: C wrote that one, and H's chain is H's.
//   ClaimantPagesRetaken: the same, and a live row Y of as many pages, written after C was
//   deleted, took C's freed pages: no page shows where C's share ended, and H's last page still
//   ends where C's share would. Read over H's chain, C's text would run on over H's date (a byte
//   no text holds): C did not write it.
struct OneShareCase {
    const char* name;
    int pageSize;
    const char* encoding;
    int claimantHandle = 5;  // 300: C's record a byte longer than H's
    bool guid = false;       // a guid column before the text; C's text the same as H's
    bool incrementalVacuum = false;
    bool holderOverFreedPages = false;
    bool claimantPagesRetaken = false;
    friend void PrintTo(const OneShareCase& c, std::ostream* out) { *out << c.name; }
};

class OneShareChains : public ::testing::TestWithParam<OneShareCase> {};

TEST_P(OneShareChains, DeletedRowStandingWholeComesBackWhole)
{
    const OneShareCase& shape = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath("t.db");
    const bool utf16 = std::strcmp(shape.encoding, "UTF-8") != 0;
    // H's record: its header (its size, the row id's NULL, [the guid's type,] the text's type of
    // two or three bytes, three integers' types), [the guid,] the text, a date of 8 bytes, kind
    // and handle of 1. Its page part is M and its last page holds U - 35 - M + 1 bytes, the
    // fewest that make it M (UTF-16: a byte more where that leaves an odd text).
    const int usable = shape.pageSize, minLocal = (usable - 12) * 32 / 255 - 23;
    const int share = usable - 35 - minLocal + 1, payload = minLocal + (usable - 4) + share;
    const int guidBytes = shape.guid ? 1 + 9 * (utf16 ? 2 : 1) : 0;
    int textBytes = payload - (1 + 1 + 2 + 3) - guidBytes - 10;
    if (13 + 2 * textBytes >= 16384)
        --textBytes;  // a three-byte serial type
    textBytes += utf16 ? textBytes % 2 : 0;
    const int chars = utf16 ? textBytes / 2 : textBytes;
    // HolderOverFreedPages (UTF-8): C's record takes M + 2 (U - 4) bytes, its header 8 (a text
    // type of three bytes), its date 8 and kind 1, its handle of 1 none.
    const int charsC = shape.holderOverFreedPages ? minLocal + 2 * (usable - 4) - 8 - 9 : chars;
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &raw), SQLITE_OK);
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, &sqlite3_close);
    const auto exec = [&](const QString& sql) {
        ASSERT_EQ(sqlite3_exec(raw, sql.toUtf8().constData(), nullptr, nullptr, nullptr), SQLITE_OK) << sql.toStdString();
    };
    exec(QStringLiteral("PRAGMA page_size=%1").arg(shape.pageSize));
    exec(QStringLiteral("PRAGMA encoding='%1'").arg(QLatin1String(shape.encoding)));
    exec(shape.incrementalVacuum ? "PRAGMA auto_vacuum=INCREMENTAL" : "PRAGMA auto_vacuum=NONE");
    exec("PRAGMA secure_delete=0");
    exec("PRAGMA synchronous=OFF");
    exec(shape.guid ? "CREATE TABLE message (ROWID INTEGER PRIMARY KEY, guid TEXT, text TEXT, date INTEGER, kind INTEGER,"
                      " handle INTEGER)"
                    : "CREATE TABLE message (ROWID INTEGER PRIMARY KEY, text TEXT, date INTEGER, kind INTEGER, handle INTEGER)");
    const auto row = [&](int id, const QString& text, int kind, int handle) {
        const QString guid = shape.guid ? QStringLiteral("'guid-%1', ").arg(id, 4, 10, QChar('0')) : QString();
        exec(QStringLiteral("INSERT INTO message VALUES (%1, %2%3, %4, %5, %6)")
                 .arg(id).arg(guid, text).arg(700000000000000000LL + id).arg(kind).arg(handle));
    };
    const auto shortRow = [&](int id) { row(id, QStringLiteral("'short message %1'").arg(id), 1, 1); };
    const auto longText = [](char c, int n) { return QStringLiteral("printf('%.%1c', '%2')").arg(n).arg(QChar(c)); };
    for (int id = 1; id <= 300; ++id)
        shortRow(id);
    if (shape.holderOverFreedPages) {
        row(999, longText('X', chars), 2, 5);
        exec("BEGIN");
        exec("DELETE FROM message WHERE ROWID = 999");
    }
    row(1000, longText('H', chars), 2, 5);
    if (shape.holderOverFreedPages)
        exec("COMMIT");
    for (int id = 1001; id <= 1040; ++id)
        shortRow(id);
    // The table's last leaf: down its root's right-most children.
    int root = 0;
    {
        sqlite3_stmt* stmt = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(raw, "SELECT rootpage FROM sqlite_master WHERE name = 'message'", -1, &stmt, nullptr),
                  SQLITE_OK);
        ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
        root = sqlite3_column_int(stmt, 0);
        sqlite3_finalize(stmt);
    }
    const auto lastLeafRoom = [&] {
        const QByteArray file = kit::fileBytes(path);
        const auto at = [&](qsizetype offset) { return uint8_t(file[offset]); };
        qsizetype page = qsizetype(root - 1) * shape.pageSize, header = root == 1 ? 100 : 0;
        while (at(page + header) == 5) {
            const uint32_t child = (at(page + header + 8) << 24) | (at(page + header + 9) << 16) | (at(page + header + 10) << 8)
                                   | at(page + header + 11);
            page = qsizetype(child - 1) * shape.pageSize;
            header = 0;
        }
        const int cells = (at(page + 3) << 8) | at(page + 4);
        int content = (at(page + 5) << 8) | at(page + 6);
        content = content ? content : 65536;
        return content - (int(header) + 8 + 2 * cells);
    };
    // Half full: room for C's cell, which a fuller leaf would move to a new one.
    int id = 1041;
    for (int room = lastLeafRoom(); room > usable / 2 || room < usable / 4; room = lastLeafRoom())
        shortRow(id++);
    row(2000, longText(shape.guid ? 'H' : 'C', charsC), 2, shape.holderOverFreedPages ? 1 : shape.claimantHandle);
    shortRow(2001);
    exec("DELETE FROM message WHERE ROWID = 2000");
    shortRow(2002);
    shortRow(2003);
    if (shape.claimantPagesRetaken) {
        row(3000, longText('Y', charsC), 2, 1);
        // A dropped table's page the freelist's trunk again, so that H's freed pages become its leaves.
        exec("CREATE TABLE other (x)");
        exec("INSERT INTO other VALUES ('o')");
        exec("DROP TABLE other");
    }
    exec("DELETE FROM message WHERE ROWID = 1000");
    db.reset();

    // Each carved row of the table's shape is H's or C's, told by its guid or by its text.
    const auto stored = [&](const QString& text) { return storedText(text, shape.encoding); };
    const QByteArray textH = stored(QString(chars, QChar('H'))), textC = stored(QString(charsC, QChar(shape.guid ? 'H' : 'C')));
    const QByteArray guidH = stored(QStringLiteral("guid-1000")), guidC = stored(QStringLiteral("guid-2000"));
    const size_t textCell = shape.guid ? 2 : 1;
    const auto integer = [](const CarvedCell& cell) {
        int64_t v = cell.serialType == 8 || cell.serialType == 9 ? cell.serialType - 8 : 0;
        for (uint64_t i = 0; i < cell.length; ++i)
            v = int64_t(uint64_t(v) << 8) | cell.bytes[i];
        return v;
    };
    int wholeH = 0, cutH = 0, cutC = 0;
    std::vector<std::string> wrong;
    const CarveError err = carveSqliteFile(path.toStdString(), [&](const CarvedRow& row) {
        if (row.cells.size() != textCell + 4 || row.cells[textCell].length < 16)
            return;
        const QByteArrayView text = bytesOf(row.cells[textCell]);
        bool isH = textH.startsWith(text), isC = textC.startsWith(text);
        if (shape.guid) {
            isH = isH && bytesOf(row.cells[1]) == guidH;
            isC = isC && bytesOf(row.cells[1]) == guidC;
        }
        const std::string brief = describe(row).substr(0, 80) + (row.cut ? " (cut)" : "");
        if (isH && !row.cut && text == textH && integer(row.cells[textCell + 1]) == 700000000000001000LL
            && integer(row.cells[textCell + 2]) == 2 && integer(row.cells[textCell + 3]) == 5)
            ++wholeH;
        else if (isH && row.cut && row.cells[textCell].cut)
            ++cutH;
        else if (isC && row.cut && row.cells[textCell].cut)
            ++cutC;
        else if (isH || isC || text.startsWith(textH.left(16)) || text.startsWith(textC.left(16)))
            wrong.push_back(brief);
    });
    ASSERT_FALSE(err) << err.message;
    EXPECT_EQ(wholeH, 1);
    EXPECT_EQ(cutH, 0) << "H, whole in the file, given cut";
    EXPECT_EQ(cutC, 1) << "C, whose freed cell lost its tail, given cut once";
    EXPECT_THAT(wrong, ::testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Carver, OneShareChains,
    ::testing::Values(OneShareCase{"SameShare", 4096, "UTF-8"},
                      OneShareCase{"ClaimantByteLonger", 4096, "UTF-8", 300},
                      OneShareCase{"Pages8K", 8192, "UTF-8"},
                      OneShareCase{"Pages64K", 65536, "UTF-8"},
                      OneShareCase{"Pages64KClaimantByteLonger", 65536, "UTF-8", 300},
                      OneShareCase{"Utf16le", 4096, "UTF-16le"},
                      OneShareCase{"Utf16be", 4096, "UTF-16be"},
                      OneShareCase{"Utf16leClaimantByteLonger", 4096, "UTF-16le", 300},
                      OneShareCase{"IncrementalVacuum", 4096, "UTF-8", 5, false, true},
                      OneShareCase{"SameTextOtherGuid", 4096, "UTF-8", 5, true},
                      OneShareCase{"SameTextOtherGuidUtf16le", 4096, "UTF-16le", 5, true},
                      OneShareCase{"HolderOverFreedPages", 4096, "UTF-8", 5, false, false, true},
                      OneShareCase{"ClaimantPagesRetaken", 4096, "UTF-8", 5, false, false, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Two deleted messages whose freed cells both point to the same overflow pages, each chain
// reading whole: R (its page part M) deleted while a dropped table's page was the freelist trunk,
// so that R's pages became freelist leaves; C, needing as many pages, took them in R's order and
// wrote them; C deleted. Written by SQLite ('message (ROWID, text, date, kind)', in UTF-16 the
// text last: '(ROWID, date, kind, text)'; 200 short rows, R among them; the one transaction's
// shapes in UTF-16 and at 1 KiB leave R's cell to a balance here, the bench's histories hold them). A page SQLite takes from
// the freelist in a later transaction is zeros past its writer's share, but one freed earlier in
// the same transaction keeps its bytes: R deleted and C written in one transaction (in WAL too),
// or by INSERT OR REPLACE on a UNIQUE column, leave R's tail past C's share. So the last page
// tells C wrote it only where its bytes end before R's last bytes would (C's share the shorter)
// and where C's may end, counting the zeros a record's last value may end in (kind 65536:
// 01 00 00; 2^32: 00 01 00 00 00 00). Told: C whole with its date and kind, R once, cut and
// marked, its text a start of its own. Not told (the page's bytes end at or past both rows' last
// bytes: C wrote it over R's tail, or R over C's): both cut and marked, never one of them whole
// with the other's bytes.
struct ChainWriterCase {
    enum class History { Apart, OneTransaction, Replace, Wal };
    const char* name;
    int pageSize;
    int charsR, charsC;
    bool told = true;  // whether the page tells C wrote it
    History history = History::Apart;
    int64_t kind = 3;  // C's kind; R's is 2, or this one where it ends in zero bytes
    const char* encoding = "UTF-8";
    friend void PrintTo(const ChainWriterCase& c, std::ostream* out) { *out << c.name; }
};

class ChainWriters : public ::testing::TestWithParam<ChainWriterCase> {};

TEST_P(ChainWriters, TheRowThatWroteTheChainComesBackWhole)
{
    using History = ChainWriterCase::History;
    const ChainWriterCase& shape = GetParam();
    const bool utf16 = std::strcmp(shape.encoding, "UTF-8") != 0, bigEndian = std::strcmp(shape.encoding, "UTF-16be") == 0;
    const int64_t kindR = shape.kind == 3 ? 2 : shape.kind, dateC = shape.history == History::Replace ? 5000 : 9000;
    const auto row = [&](const QString& rowid, const QString& text, const QString& date, int64_t kind) {
        return QStringLiteral("(%1, %2, %3, %4)").arg(rowid, utf16 ? date : text, utf16 ? QString::number(kind) : date,
                                                      utf16 ? text : QString::number(kind));
    };
    const QString shortRow = row("%1", "'short message %1'", "1000 + %1", 1);
    const QString insertC = QStringLiteral("INSERT INTO message VALUES %1")
                                .arg(row("1000", QStringLiteral("printf('%.%1c', 'C')").arg(shape.charsC),
                                         QString::number(dateC), shape.kind));
    QStringList sql{QStringLiteral("PRAGMA page_size=%1").arg(shape.pageSize),
                    QStringLiteral("PRAGMA encoding='%1'").arg(QLatin1String(shape.encoding)),
                    QStringLiteral("CREATE TABLE message (ROWID INTEGER PRIMARY KEY, %1)")
                        .arg(QLatin1String(utf16 ? "date INTEGER%1, kind INTEGER, text TEXT" : "text TEXT, date INTEGER%1, kind INTEGER"))
                        .arg(QLatin1String(shape.history == History::Replace ? " UNIQUE" : "")),
                    inserts("message", 1, 100, shortRow),
                    QStringLiteral("INSERT INTO message VALUES %1")
                        .arg(row("101", QStringLiteral("printf('%.%1c', 'R')").arg(shape.charsR), "5000", kindR)),
                    inserts("message", 102, 200, shortRow),
                    "CREATE TABLE other (x)",
                    "INSERT INTO other VALUES ('o')",
                    "DROP TABLE other"};
    if (shape.history == History::Replace)
        sql << QString(insertC).replace("INSERT", "INSERT OR REPLACE");
    else if (shape.history == History::Apart)
        sql << "DELETE FROM message WHERE ROWID = 101" << insertC;
    else
        sql << "BEGIN" << "DELETE FROM message WHERE ROWID = 101" << insertC << "COMMIT";
    sql << "DELETE FROM message WHERE ROWID = 1000";
    QTemporaryDir dir;
    const QString path = dir.filePath("t.db");
    build(path, sql, shape.history == History::Wal);

    const int textAt = utf16 ? 3 : 1, dateAt = utf16 ? 1 : 2, kindAt = utf16 ? 2 : 3;
    // A text of one character repeated: each of its units (one byte, or two in UTF-16).
    const auto all = [&](const CarvedCell& cell, char c) {
        const int unit = utf16 ? 2 : 1;
        if (cell.length == 0 || cell.length % unit)
            return false;
        for (uint64_t i = 0; i < cell.length; i += unit) {
            const bool same = !utf16 ? cell.bytes[i] == c
                                     : cell.bytes[i + (bigEndian ? 1 : 0)] == c && cell.bytes[i + (bigEndian ? 0 : 1)] == 0;
            if (!same)
                return false;
        }
        return true;
    };
    const auto number = [](const CarvedCell& cell) {
        int64_t v = 0;
        for (uint64_t i = 0; i < cell.length; ++i)
            v = int64_t(uint64_t(v) << 8) | cell.bytes[i];
        return v;
    };
    const auto opens = [&](const CarvedCell& cell, char c) {
        const uint8_t first = cell.length >= 2 && utf16 ? cell.bytes[bigEndian ? 1 : 0] : cell.length ? cell.bytes[0] : 0;
        return first == c;
    };
    int wholeC = 0, cutC = 0, cutR = 0;
    std::vector<std::string> wrong;
    const CarveError err = carveSqliteFile(path.toStdString(), [&](const CarvedRow& row) {
        if (row.cells.size() != 4 || row.cells[textAt].length < 16)
            return;
        const CarvedCell& text = row.cells[textAt];
        const std::string brief = describe(row).substr(0, 60) + (row.cut ? " (cut)" : "");
        const uint64_t unit = utf16 ? 2 : 1;
        if (all(text, 'C') && !row.cut && text.length == uint64_t(shape.charsC) * unit
            && number(row.cells[dateAt]) == dateC && number(row.cells[kindAt]) == shape.kind)
            ++wholeC;
        else if (all(text, 'C') && row.cut && text.cut)
            ++cutC;
        else if (all(text, 'R') && row.cut && text.cut)
            ++cutR;
        else if (opens(text, 'R') || opens(text, 'C'))
            wrong.push_back(brief);
    });
    ASSERT_FALSE(err) << err.message;
    EXPECT_EQ(wholeC, shape.told ? 1 : 0);
    EXPECT_EQ(cutC, shape.told ? 0 : 1);
    EXPECT_EQ(cutR, 1);
    EXPECT_THAT(wrong, ::testing::IsEmpty());
}

// Each text of the first six makes a page part of M and one overflow page (a share of more than
// U - 35 - M bytes would leave more in the page): P = 6 + text + 2 + 1. The others have three
// overflow pages, the last 150-odd bytes short of full, R's share 3,933 bytes at 4 KiB (861 at
// 1 KiB). Where C's share is the longer, the page ends where C's last byte stands, and R may have
// written it last over C's freed pages in one transaction: the file does not tell.
using ChainHistory = ChainWriterCase::History;
INSTANTIATE_TEST_SUITE_P(
    Carver, ChainWriters,
    ::testing::Values(ChainWriterCase{"WriterShorter", 4096, 4492, 4292},
                      ChainWriterCase{"WriterLonger", 4096, 4292, 4492, false},
                      ChainWriterCase{"WriterAByteLonger", 4096, 4492, 4493, false},
                      // C's last byte (kind 3) is not 0: R's (kind 2) would stand a byte past the page's end.
                      ChainWriterCase{"SharesAByteApart", 4096, 4492, 4491},
                      ChainWriterCase{"Pages1K", 1024, 1090, 1030},
                      ChainWriterCase{"Pages1KWriterLonger", 1024, 1030, 1090, false},
                      ChainWriterCase{"OneTransaction", 4096, 12596, 12592, false, ChainHistory::OneTransaction},
                      ChainWriterCase{"OneTransactionWal", 4096, 12596, 12594, false, ChainHistory::Wal},
                      ChainWriterCase{"InsertOrReplace", 4096, 12596, 12590, false, ChainHistory::Replace},
                      // C's record ends in 2 zero bytes, its share 2 bytes longer: the page ends where R's does.
                      ChainWriterCase{"WriterEndsInZeros", 4096, 12594, 12596, false, ChainHistory::Apart, 65536},
                      ChainWriterCase{"WriterEndsInFourZeros", 4096, 12591, 12595, false, ChainHistory::Apart, int64_t(1) << 32},
                      // C's share 4 bytes shorter and its last 2 bytes 0: R's would stand 6 bytes past the end.
                      ChainWriterCase{"WriterShorterEndsInZeros", 4096, 12594, 12590, true, ChainHistory::Apart, 65536}),
    [](const auto& info) { return std::string(info.param.name); });

// A deleted message H whose cell and overflow page stand whole, written over the freed overflow
// page of an older long message C in the transaction that deleted C, and C, whose freed cell a
// balance of its leaf cut before its overflow page number. Written by SQLite at 1 KiB pages in
// UTF-16 ('message (ROWID, text, kind)', 80 short rows, C of 700 characters, whose share fills
// its one overflow page, three short rows; in one transaction C deleted and H of 540 characters
// written; H deleted). SQLite keeps the bytes of a page freed earlier in the same transaction:
// past H's share (983 bytes) C's tail stands to the page's end, where C's share ends. C's page
// part is 283 bytes longer than H's, so C's text, read over the page, is H's a byte off: in
// UTF-16 every character of it reads (U+6800 for H's 'h'), but it is no text of C's. H comes
// back whole with its kind, C once, cut and marked.
class HolderOverAnOlderRowsPage : public ::testing::TestWithParam<const char*> {};

TEST_P(HolderOverAnOlderRowsPage, TheHolderComesBackWhole)
{
    const bool bigEndian = std::strcmp(GetParam(), "UTF-16be") == 0;
    QTemporaryDir dir;
    const QString path = dir.filePath("t.db");
    build(path, {"PRAGMA page_size=1024", QStringLiteral("PRAGMA encoding='%1'").arg(QLatin1String(GetParam())),
                 "CREATE TABLE message (ROWID INTEGER PRIMARY KEY, text TEXT, kind INTEGER)",
                 inserts("message", 1, 80, "(%1, 'short message %1', 1)"),
                 "INSERT INTO message VALUES (100, printf('%.700c', 'c'), 3)",
                 inserts("message", 101, 103, "(%1, 'short message %1', 1)"), "CREATE TABLE other (x)",
                 "INSERT INTO other VALUES ('o')", "DROP TABLE other", "BEGIN", "DELETE FROM message WHERE ROWID = 100",
                 "INSERT INTO message VALUES (200, printf('%.540c', 'h'), 7)", "COMMIT",
                 "DELETE FROM message WHERE ROWID = 200"});
    // H's overflow page: H's 983 bytes, then C's.
    const QByteArray file = kit::fileBytes(path);
    const QByteArray c = bigEndian ? QByteArray("\0c", 2) : QByteArray("c\0", 2);
    const QByteArray h = bigEndian ? QByteArray("\0h", 2) : QByteArray("h\0", 2);
    bool overOlderPage = false;
    for (qsizetype at = 1024; at + 1024 <= file.size(); at += 1024)
        overOlderPage = overOlderPage
                        || (file.mid(at, 4) == QByteArray(4, '\0') && file.mid(at + 4, 2) == h && file[at + 4 + 982] == 7
                            && file.mid(at + 4 + 983, 36).count(c) >= 17);
    ASSERT_TRUE(overOlderPage) << "H's overflow page keeps C's tail past H's share";

    const auto all = [&](const CarvedCell& cell, char ch) {
        if (cell.length == 0 || cell.length % 2)
            return false;
        for (uint64_t i = 0; i < cell.length; i += 2)
            if (cell.bytes[i + (bigEndian ? 1 : 0)] != ch || cell.bytes[i + (bigEndian ? 0 : 1)] != 0)
                return false;
        return true;
    };
    int wholeH = 0, cutC = 0;
    std::vector<std::string> wrong;
    const CarveError err = carveSqliteFile(path.toStdString(), [&](const CarvedRow& row) {
        if (row.cells.size() != 3 || row.cells[1].length < 16)
            return;
        const CarvedCell &text = row.cells[1], &kind = row.cells[2];
        if (all(text, 'h') && !row.cut && text.length == 1080 && kind.length == 1 && kind.bytes[0] == 7)
            ++wholeH;
        else if (all(text, 'c') && row.cut && text.cut)
            ++cutC;
        else if (const uint8_t first = text.bytes[bigEndian ? 1 : 0]; first == 'h' || first == 'c')
            wrong.push_back(describe(row).substr(0, 60) + (row.cut ? " (cut)" : ""));
    });
    ASSERT_FALSE(err) << err.message;
    EXPECT_EQ(wholeH, 1);
    EXPECT_EQ(cutC, 1);
    EXPECT_THAT(wrong, ::testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Carver, HolderOverAnOlderRowsPage, ::testing::Values("UTF-16le", "UTF-16be"),
                         [](const auto& info) { return std::string(info.param).erase(3, 1); });

// A deleted message whose cell SQLite wrote from the top of the gap over the text of an older
// freed one, its block running on past the older one's: at 1 KiB pages, L (live), C and A (a
// long message with an overflow page) written in turn from the page's end down; A deleted
// (its block header stays over its cell, the content area's start moves past it), then
// INSERT OR REPLACE rewrites C by its guid as B, whose cell SQLite takes from the gap's top,
// from a byte of A's text on to L's start; B deleted. A's text ends where B's block header
// stands: A comes back cut and marked, B whole with every value.
struct OverTextCase {
    const char* name;
    const char* encoding;
    int charsL, charsC, charsA, charsB;
    friend void PrintTo(const OverTextCase& c, std::ostream* out) { *out << c.name; }
};

class NewerCellOverOlderText : public ::testing::TestWithParam<OverTextCase> {};

TEST_P(NewerCellOverOlderText, TheNewerMessageComesBackWholeBesideTheCutOne)
{
    const OverTextCase& shape = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath("t.db");
    const auto message = [](int id, const char* guid, int chars, char c, int kind, bool replace = false) {
        return QStringLiteral("INSERT %1INTO message VALUES (%2, '%3', printf('%.%4c', '%5'), %6, %7)")
            .arg(replace ? "OR REPLACE " : "")
            .arg(id)
            .arg(guid)
            .arg(chars)
            .arg(QChar(c))
            .arg(1000 + id)
            .arg(kind);
    };
    build(path, {"PRAGMA page_size=1024", QStringLiteral("PRAGMA encoding='%1'").arg(shape.encoding),
                 "CREATE TABLE message (ROWID INTEGER PRIMARY KEY, guid TEXT UNIQUE, text TEXT, date INTEGER, "
                 "kind INTEGER)",
                 message(81, "guid-81", shape.charsL, 'L', 1), message(82, "guid-82", shape.charsC, 'C', 1),
                 message(83, "guid-83", shape.charsA, 'A', 2), "DELETE FROM message WHERE ROWID = 83",
                 message(84, "guid-82", shape.charsB, 'B', 3, true), "DELETE FROM message WHERE ROWID = 84"});
    const auto stored = [&](const QString& text) { return storedText(text, shape.encoding); };
    const QByteArray textA = stored(QString(shape.charsA, QChar('A'))), textB = stored(QString(shape.charsB, QChar('B')));
    const QByteArray guidA = stored(QStringLiteral("guid-83")), guidB = stored(QStringLiteral("guid-82"));
    int wholeB = 0, cutA = 0;
    std::vector<std::string> wrong;
    const CarveError err = carveSqliteFile(path.toStdString(), [&](const CarvedRow& row) {
        if (row.cells.size() != 5 || row.cells[2].length < 16)
            return;
        const QByteArrayView text = bytesOf(row.cells[2]);
        const std::string brief = describe(row).substr(0, 60) + (row.cut ? " (cut)" : "");
        if (!row.cut && text == textB && bytesOf(row.cells[1]) == guidB && describe(row).ends_with(" 1084 3"))
            ++wholeB;
        else if (row.cut && row.cells[2].cut && textA.startsWith(text) && bytesOf(row.cells[1]) == guidA)
            ++cutA;
        else if (textA.startsWith(text.first(16)) || textB.startsWith(text.first(16)))
            wrong.push_back(brief);
    });
    ASSERT_FALSE(err) << err.message;
    EXPECT_EQ(wholeB, 1) << "B, standing whole, given whole once";
    EXPECT_EQ(cutA, 1) << "A, whose text B's cell took, given cut once";
    EXPECT_THAT(wrong, ::testing::IsEmpty());
}

// Each A has one overflow page; B's cell starts inside A's text and ends where L's starts.
INSTANTIATE_TEST_SUITE_P(Carver, NewerCellOverOlderText,
                         ::testing::Values(OverTextCase{"Utf8", "UTF-8", 370, 30, 1500, 360},
                                           OverTextCase{"Utf16le", "UTF-16le", 185, 15, 750, 180},
                                           OverTextCase{"Utf16be", "UTF-16be", 185, 15, 750, 180}),
                         [](const auto& info) { return std::string(info.param.name); });

// Rows written by SQLite until the table's root leaf page split: the root became an interior
// page, and the bytes of the leaf it was stayed in its gap. Row 12 was deleted before the split;
// the cells written after it went over its text, the first of them starting among its values,
// none ending where its cell ended. Its record header stands whole, so its cell reads whole, with
// row 13's integers after a text that is partly another row's: in UTF-16 those bytes read as
// text. No row comes back whole with values that are not its own, nor cut with a text that is
// not a start of its own.
TEST(Carver, ACellWhoseValuesNewerCellsTookIsNotGivenWhole)
{
    struct Row {
        int id, chars;
    };
    const std::vector<Row> rows{{6, 300}, {7, 600}, {9, 300}, {12, 600}, {13, 120}, {15, 30}, {21, 300}, {26, 600}};
    const auto insert = [](const Row& r) {
        return QStringLiteral("INSERT INTO message VALUES (%1, 'G-%2', printf('%.%3c', '%4'), %5, %6)")
            .arg(r.id)
            .arg(r.id, 5, 10, QChar('0'))
            .arg(r.chars)
            .arg(QChar('a' + r.id % 26))
            .arg(100 + r.id % 50)
            .arg(700000000000000000LL + r.id);
    };
    for (const char* encoding : {"UTF-8", "UTF-16le", "UTF-16be"}) {
        SCOPED_TRACE(encoding);
        QTemporaryDir dir;
        const QString path = dir.filePath("t.db");
        QStringList sql{"PRAGMA page_size=4096", QStringLiteral("PRAGMA encoding='%1'").arg(encoding),
                        "CREATE TABLE message (ROWID INTEGER PRIMARY KEY, guid TEXT, text TEXT, handle_id INTEGER, "
                        "date INTEGER)"};
        for (size_t k = 0; k < 6; ++k)
            sql << insert(rows[k]);
        sql << "DELETE FROM message WHERE ROWID = 12" << "DELETE FROM message WHERE ROWID = 15" << insert(rows[6])
            << insert(rows[7]);
        build(path, sql);
        const auto stored = [&](const QString& text) { return storedText(text, encoding); };
        const auto integer = [](const CarvedCell& cell) {
            int64_t v = 0;
            for (uint64_t i = 0; i < cell.length; ++i)
                v = int64_t(uint64_t(v) << 8) | cell.bytes[i];
            return v;
        };
        std::vector<std::string> wrong;
        const CarveError err = carveSqliteFile(path.toStdString(), [&](const CarvedRow& row) {
            if (row.cells.size() != 5)
                return;
            const auto own = std::find_if(rows.begin(), rows.end(), [&](const Row& r) {
                return bytesOf(row.cells[1]) == stored(QStringLiteral("G-%1").arg(r.id, 5, 10, QChar('0')));
            });
            if (own == rows.end())
                return;
            const QByteArray text = stored(QString(own->chars, QChar('a' + own->id % 26)));
            const bool textOwn = row.cells[2].cut ? text.startsWith(bytesOf(row.cells[2])) : text == bytesOf(row.cells[2]);
            const bool integersOwn = (row.cells[3].cut || integer(row.cells[3]) == 100 + own->id % 50)
                                     && (row.cells[4].cut || integer(row.cells[4]) == 700000000000000000LL + own->id);
            if (!textOwn || !integersOwn)
                wrong.push_back(describe(row).substr(0, 40) + (row.cut ? " (cut)" : ""));
        });
        ASSERT_FALSE(err) << err.message;
        EXPECT_THAT(wrong, ::testing::IsEmpty());
    }
}

// A read receipt's UPDATE writing a message anew over the freed cells of others, at 4 KiB pages
// in UTF-16 (a phone's message table of 27 columns). From the page's end down: X, F, M, R, P and
// Q (live, the content area's start). R and M deleted (one block), N written from that block's
// end: its cell starts inside R's text and ends where F's starts. F deleted (its block header
// names F's end), then N (its block merges into R's, F's header stays). P read: its record grows
// by 8 bytes, so SQLite frees P's cell (merging it with the block after it, R's header stays
// naming F's end too) and writes it anew from the merged block's end, over F's record header.
// N's cell stands whole up to F's header; R's record runs on into N's bytes: R comes back cut
// where N starts, never whole with N's varints and values as its own. P's earlier version
// stands whole and comes back whole, unread.
class ReadReceiptOverFreedCells : public ::testing::TestWithParam<const char*> {};

TEST_P(ReadReceiptOverFreedCells, TheOlderMessageIsCutWhereTheWholeNewerCellStarts)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("t.db");
    const auto message = [](int id, int chars, char c) {
        return QStringLiteral(
                   "INSERT INTO message (ROWID, guid, text, handle_id, attributedBody, version, service, account,"
                   " account_guid, date, date_read, date_delivered, is_delivered, is_finished) VALUES (%1,"
                   " 'guid-%1-8DFB-509B-5118-C6ACF1A9E0000', printf('%.%2c', '%3'), 24, X'040B73747265616D7479706564"
                   "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D', 10, 'iMessage', 'e:me@example.com',"
                   " 'A1B2C3D4-0000-4000-8000-000000000024', %4, 0, %5, 1, 1)")
            .arg(id)
            .arg(chars)
            .arg(QChar(c))
            .arg(702963004132439528 + id)
            .arg(702963004132449528 + id);
    };
    build(path,
          {"PRAGMA page_size=4096", QStringLiteral("PRAGMA encoding='%1'").arg(GetParam()),
           "CREATE TABLE message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT NULL, text TEXT,"
           " replace INTEGER DEFAULT 0, service_center TEXT, handle_id INTEGER DEFAULT 0, subject TEXT, country TEXT,"
           " attributedBody BLOB, version INTEGER DEFAULT 0, type INTEGER DEFAULT 0, service TEXT, account TEXT,"
           " account_guid TEXT, error INTEGER DEFAULT 0, date INTEGER, date_read INTEGER, date_delivered INTEGER,"
           " is_delivered INTEGER DEFAULT 0, is_finished INTEGER DEFAULT 0, is_from_me INTEGER DEFAULT 0,"
           " is_read INTEGER DEFAULT 0, is_sent INTEGER DEFAULT 0, has_dd_results INTEGER DEFAULT 0,"
           " item_type INTEGER DEFAULT 0, associated_message_guid TEXT, associated_message_type INTEGER DEFAULT 0)",
           message(1001, 200, 'X'), message(1482, 120, 'F'), message(1481, 60, 'M'), message(1478, 150, 'R'),
           message(1479, 104, 'P'), message(1490, 40, 'Q'), "DELETE FROM message WHERE ROWID IN (1478, 1481)",
           message(1483, 200, 'N'), "DELETE FROM message WHERE ROWID = 1482", "DELETE FROM message WHERE ROWID = 1483",
           "UPDATE message SET date_read = 702963004132459999, is_read = 1 WHERE ROWID = 1479"});
    const auto stored = [&](const QString& text) { return storedText(text, GetParam()); };
    const auto guidOf = [&](int id) { return stored(QStringLiteral("guid-%1-8DFB-509B-5118-C6ACF1A9E0000").arg(id)); };
    const QByteArray textR = stored(QString(150, QChar('R'))), textP = stored(QString(104, QChar('P')));
    int cutR = 0, wholeP = 0;
    std::vector<std::string> wrong;
    const CarveError err = carveSqliteFile(path.toStdString(), [&](const CarvedRow& row) {
        if (row.cells.size() != 27 || row.cells[2].length < 16)
            return;
        const QByteArrayView guid = bytesOf(row.cells[1]), text = bytesOf(row.cells[2]);
        const std::string brief = std::to_string(row.cells[2].length) + " text bytes" + (row.cut ? " (cut)" : "");
        if (guid == guidOf(1478) && row.cut && row.cells[2].cut && textR.startsWith(text) && text.size() >= 200)
            ++cutR;
        else if (guid == guidOf(1479) && !row.cut && text == textP && row.cells[16].serialType == 8)
            ++wholeP;
        else if (guid == guidOf(1478) || guid == guidOf(1479))
            wrong.push_back(brief);
    });
    ASSERT_FALSE(err) << err.message;
    EXPECT_EQ(cutR, 1) << "R, whose text N's cell took from its 101st character on, given cut there once";
    EXPECT_EQ(wholeP, 1) << "P's version before the read receipt, standing whole, given whole once";
    EXPECT_THAT(wrong, ::testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Carver, ReadReceiptOverFreedCells, ::testing::Values("UTF-16le", "UTF-16be"),
                         [](const auto& info) { return std::string(info.param).substr(4) == "16le" ? "Utf16le" : "Utf16be"; });

// A deleted message R whose text a newer live cell N took from some byte on, at 64 KiB pages
// (where almost any four bytes name a block within the page), its own bytes up to N's cell
// given, and no fewer: two rows (A) above it, R, X below it; R deleted, then N:
//  - ReadEarly: X deleted too (R's block and X's join the gap, R's header left naming its
//    block's end), N written from the gap's top: R's text (U+FF52 in UTF-16le, U+00FF in be)
//    ends in a byte 0xff, which with N's payload length (900) and row id (50) reads as a block
//    header (ff 87 04 32: a block of 1,074 bytes) over N's own record, N read a byte early;
//  - CharacterAndSpace: N written from the end of R's block, R's text ending in "t ,k" right
//    before it, whose units read as a block header (74 00 20 00: a block of 8,192 bytes) and a
//    record header's size, a NULL and a text (2c 00 6b 00), cut by N;
//  - CharacterAndSpaceAtContentArea: the same text, X deleted too and N written from the gap's
//    top: the record header after that block header cut where the content area starts.
// R comes back cut and marked, its text the first own bytes of its own (300, 376).
struct CutTextCase {
    const char* name;
    const char* encoding;
    bool readEarly;
    bool fromGapTop;  // X deleted too, N written from the gap's top
    int own;
    friend void PrintTo(const CutTextCase& c, std::ostream* out) { *out << c.name; }
};

class CutTextAtANewerCell : public ::testing::TestWithParam<CutTextCase> {};

TEST_P(CutTextAtANewerCell, KeepsEveryOwnByteBeforeTheCell)
{
    const CutTextCase& shape = GetParam();
    const bool bigEndian = std::strcmp(shape.encoding, "UTF-16be") == 0;
    const auto message = [](int id, const QString& text) {
        return QStringLiteral("INSERT INTO message VALUES (%1, 'guid-%1', %2, %3, 2)").arg(id).arg(text).arg(1000 + id);
    };
    const QString textR = shape.readEarly
                              ? QStringLiteral("replace(printf('%.600c', 'x'), 'x', char(%1))").arg(bigEndian ? 0xFF : 0xFF52)
                              : QStringLiteral("printf('%.184c', 'x') || 't ,k' || printf('%.412c', 'y')");
    QStringList sql{"PRAGMA page_size=65536", QStringLiteral("PRAGMA encoding='%1'").arg(shape.encoding),
                    "CREATE TABLE message (ROWID INTEGER PRIMARY KEY, guid TEXT UNIQUE, text TEXT, date INTEGER, "
                    "kind INTEGER)"};
    for (int id = 1; id <= (shape.readEarly ? 2 : 3); ++id)
        sql << message(id, "printf('%.7500c', 'A')");
    sql << message(40, textR) << message(41, "printf('%.20c', 'X')") << "DELETE FROM message WHERE ROWID = 40";
    if (shape.fromGapTop)
        sql << "DELETE FROM message WHERE ROWID = 41";
    sql << message(50, shape.readEarly ? "printf('%.438c', 'N')" : "printf('%.400c', 'N')");
    QTemporaryDir dir;
    const QString path = dir.filePath("t.db");
    build(path, sql);

    // R's text as stored: its first own bytes are what must come back.
    QString r;
    if (shape.readEarly)
        r = QString(600, QChar(char16_t(bigEndian ? 0xFF : 0xFF52)));
    else
        r = QString(184, QChar('x')) + QStringLiteral("t ,k") + QString(412, QChar('y'));
    QByteArray stored(reinterpret_cast<const char*>(r.utf16()), r.size() * 2);
    if (bigEndian)
        for (qsizetype b = 0; b + 1 < stored.size(); b += 2)
            std::swap(stored[b], stored[b + 1]);
    std::vector<std::string> givenR;
    const CarveError err = carveSqliteFile(path.toStdString(), [&](const CarvedRow& row) {
        if (row.cells.size() != 5 || row.cells[1].length != 14 || row.cells[1].bytes[bigEndian ? 11 : 10] != '4'
            || row.cells[1].bytes[bigEndian ? 13 : 12] != '0')
            return;  // guid-40 is R's
        const CarvedCell& text = row.cells[2];
        const QByteArray bytes(reinterpret_cast<const char*>(text.bytes), qsizetype(text.length));
        givenR.push_back(std::string(row.cut && text.cut ? "cut " : "whole ") + std::to_string(text.length)
                         + (stored.startsWith(bytes) ? " own" : " not own"));
    });
    ASSERT_FALSE(err) << err.message;
    EXPECT_THAT(givenR, ::testing::ElementsAre("cut " + std::to_string(shape.own) + " own"));
}

INSTANTIATE_TEST_SUITE_P(Carver, CutTextAtANewerCell,
                         ::testing::Values(CutTextCase{"ReadEarlyUtf16le", "UTF-16le", true, true, 300},
                                           CutTextCase{"ReadEarlyUtf16be", "UTF-16be", true, true, 300},
                                           CutTextCase{"CharacterAndSpaceUtf16le", "UTF-16le", false, false, 376},
                                           CutTextCase{"CharacterAndSpaceUtf16be", "UTF-16be", false, false, 376},
                                           CutTextCase{"CharacterAndSpaceAtContentAreaUtf16le", "UTF-16le", false, true, 376},
                                           CutTextCase{"CharacterAndSpaceAtContentAreaUtf16be", "UTF-16be", false, true, 376}),
                         [](const auto& info) { return std::string(info.param.name); });

// A table of short rows written by SQLite over several leaf pages: a page split moved the
// cells of rows 1-56 to a new page and left their old bytes in the gap of the first one,
// whole with their row id. The deleted rows among them (every 7th) stand twice, freed on the
// new page and whole in the old one's gap, and come back once; no deleted row comes back twice.
TEST(Carver, CopiesOfOneCellOnTwoPagesAreOneRow)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("t.db");
    build(path, {kMessages, inserts("message", 1, 300, "(%1, printf('message %1 %.*c', 20 + %1 % 60, 'x'), %1 % 3)"),
                 "DELETE FROM message WHERE ROWID % 7 = 0"});
    std::map<int, int> given;
    for (const std::string& row : carve(path)) {
        const auto at = row.find("'message ");
        ASSERT_NE(at, std::string::npos) << row;
        ++given[std::stoi(row.substr(at + 9))];
    }
    for (const auto& [id, times] : given) {
        if (id % 7 == 0) {
            EXPECT_EQ(times, 1) << "row " << id;
        }
    }
    for (int id = 7; id <= 56; id += 7)
        EXPECT_TRUE(given.count(id)) << "row " << id;
}

// Long and short rows written by SQLite in a scattered row id order (so that page splits move
// cells between pages), a third deleted. A b-tree balance that moves a cell frees it on its
// old page, and deleting the row frees it on the new one: two freed cells of one row, whose
// payload length and the first byte of the row id lie under block headers; the row id's last
// byte stands before each record header. Row 240 (a text of 16,949 bytes) stands so on two
// pages, whole on one and cut on the other: it comes back once, whole. No deleted row comes
// back twice.
TEST(Carver, CopiesOfOneCellWhoseRowIdsLastByteStandsAreOneRow)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("t.db");
    const QString row = QStringLiteral(
        "printf('row %d: %.*c', v, CASE WHEN (v * 13) % 100 < 35 THEN 16500 + (v * 31) % 3500 ELSE 60 + (v * 31) % 240 END,"
        " 'x'), v % 3");
    build(path, {kMessages,
                 "WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM k WHERE i < 59)"
                 " INSERT INTO message SELECT v, " + row + " FROM (SELECT 200 + (i * 23) % 60 AS v FROM k)",
                 "DELETE FROM message WHERE (ROWID * 3) % 10 < 3"});
    std::map<int, std::vector<std::string>> given;
    for (const std::string& carved : carve(path)) {
        const auto at = carved.find("'row ");
        ASSERT_NE(at, std::string::npos) << carved;
        given[std::stoi(carved.substr(at + 5))].push_back(carved);
    }
    for (const auto& [id, rows] : given) {
        EXPECT_TRUE((id * 3) % 10 < 3) << "live row " << id << " given: " << rows.front().substr(0, 80);
        EXPECT_EQ(rows.size(), 1u) << "row " << id << " given " << rows.size() << " times";
    }
    ASSERT_EQ(given[240].size(), 1u);
    EXPECT_EQ(given[240].front().find("...'"), std::string::npos) << "row 240 given cut";
    EXPECT_NE(given[240].front().find(std::string(16949 - 9, 'x') + "'"), std::string::npos);
}

// A table's first rows, as a phone's message table starts: a text, a few integers and a blob,
// records of about 110 to 150 bytes, written by SQLite, every third row deleted. Rows 1-127
// have one-byte row ids. A freed cell of 128 to 255 bytes has a block size whose low byte has
// its high bit set; where the cell's payload length, row id, header size and first serial type
// (the row id's NULL) take one byte each (a payload below 128 bytes), the block header lies
// over all four and the text's two-byte serial type follows it at once: the size's low byte and
// that type read as a text of thousands of bytes (which in UTF-16 reads as text too), and where
// two zero bytes stand before the block header (the gap), the header read two bytes early
// takes its next-block field for its size. The cell fills its block. Later rows' cells, moved
// by page splits, overlap the tails of older freed copies. Every deleted row comes back once,
// with its own values (whole, or cut and marked), and those of 126 and 127 bytes whole.
//   EachHandle: payloads of 118 to 131 bytes, each with a handle of 1 (no bytes) and of 2,
//     rows 1-120.
//   HandlesInTurn: texts of 72 to 111 bytes, handles 1 and 2 in turn, rows 1-199.
//   ScatteredLengths: texts of 80 to 110 bytes in a scattered order (kScatteredLengths), handle
//     1, rows 1-199: the freed copy of row 162 on the last leaf lies under a newer whole cell
//     (row 198's, that ends where a live cell starts) from its 87th text byte on.
// The lengths of ScatteredLengths' texts less 80, from '0'.
const char* const kScatteredLengths =
    "@MNA2:H2M;FBA9A76N9A8EM<;2AE=B54=>46M<6E4ID1DM1IFL9AC137:=KD;0<:5@;B=95D>12KJ:MDFN8;I6B11A0I8MMN:DI@"
    "0:5B0=B?EE334DB15@0@:<A1M76:4N;H33B39E@1EAHFBB7C7821;?;@B>7=<;H2G4?C?@;E5@;@B0C669AEEM94MK6AGG790I@";

struct FirstRowsShape {
    enum Layout { EachHandle, HandlesInTurn, ScatteredLengths };
    const char* name;
    const char* encoding;
    Layout layout;
    int rows;
    friend void PrintTo(const FirstRowsShape& shape, std::ostream* out) { *out << shape.name; }
};

class FirstRows : public ::testing::TestWithParam<FirstRowsShape> {};

TEST_P(FirstRows, EveryDeletedRowWithItsOwnValues)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("t.db");
    const FirstRowsShape& shape = GetParam();
    const bool utf16 = std::strcmp(shape.encoding, "UTF-8") != 0;
    QStringList sql{QStringLiteral("PRAGMA encoding='%1'").arg(QLatin1String(shape.encoding)),
                    "CREATE TABLE message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, text TEXT, handle_id INTEGER,"
                    " date INTEGER, is_from_me INTEGER, flags INTEGER, attributedBody BLOB)",
                    "BEGIN"};
    std::map<int, std::string> values;  // each deleted row's values as describe() gives them
    std::set<int> fillingOneByteBlocks;
    const QString words = QStringLiteral("see you at the station thanks ").repeated(4);
    for (int i = 1; i <= shape.rows; ++i) {
        // Payload: a 9-byte header, the text, the handle (no bytes for 1), the date, the
        // flags, the blob.
        const int k = i % 3 ? i : i / 3;
        int handle = 1, textBytes = 80 + kScatteredLengths[i - 1] - '0';
        if (shape.layout == FirstRowsShape::EachHandle) {
            handle = 1 + (k / 14) % 2;
            textBytes = 118 + k % 14 - 29 - (handle - 1);
        } else if (shape.layout == FirstRowsShape::HandlesInTurn) {
            handle = 1 + i % 2;
            textBytes = 72 + i % 40;
        }
        const QString text = (QStringLiteral("message %1: ").arg(i, 5, 10, QChar('0')) + words)
                                 .left(utf16 ? textBytes / 2 : textBytes);
        const int date = 700000000 + i * 61, flags = 65536 + i * 977;
        sql << QStringLiteral("INSERT INTO message VALUES (%1, '%2', %3, %4, %5, %6, x'0102030405060708090a0b0c0d')")
                   .arg(i).arg(text).arg(handle).arg(date).arg(i % 2).arg(flags);
        if (i % 3)
            continue;
        QByteArray bytes = utf16 ? QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2) : text.toUtf8();
        if (std::strcmp(shape.encoding, "UTF-16be") == 0)
            for (qsizetype b = 0; b + 1 < bytes.size(); b += 2)
                std::swap(bytes[b], bytes[b + 1]);
        values[i] = "NULL '" + bytes.toStdString() + "' " + std::to_string(handle) + ' ' + std::to_string(date) + ' '
                    + std::to_string(i % 2) + ' ' + std::to_string(flags) + " ?";
        const int stored = 29 + int(bytes.size()) + (handle - 1);
        if (i < 128 && (stored == 126 || stored == 127))
            fillingOneByteBlocks.insert(i);
    }
    sql << "COMMIT" << "DELETE FROM message WHERE ROWID % 3 = 0";
    build(path, sql);
    ASSERT_FALSE(fillingOneByteBlocks.empty());
    // A row cut in its text's first characters may be any of several rows: it counts for none.
    std::map<int, int> given;
    std::string carvedRows;
    for (const std::string& row : carve(path)) {
        carvedRows += row + '\n';
        const auto at = row.find(" NULL '");
        ASSERT_NE(at, std::string::npos) << row;
        const std::string carved = row.substr(at + 1);
        const auto cut = carved.find("...'");
        std::vector<int> owners;
        for (const auto& [id, own] : values) {
            if (carved == own || (cut != std::string::npos && own.compare(0, cut, carved, 0, cut) == 0))
                owners.push_back(id);
        }
        ASSERT_FALSE(owners.empty()) << "a row with values of no deleted row: " << row;
        if (owners.size() > 1)
            continue;
        ++given[owners.front()];
        if (fillingOneByteBlocks.count(owners.front())) {
            EXPECT_EQ(carved, values[owners.front()]) << "row " << owners.front() << " given cut";
        }
    }
    for (const auto& [id, times] : given)
        EXPECT_EQ(times, 1) << "row " << id << "\n" << carvedRows;
    for (const int id : fillingOneByteBlocks)
        EXPECT_EQ(given[id], 1) << "row " << id << " (a freed cell of " << (utf16 ? "UTF-16" : "UTF-8") << ") missed";
}

INSTANTIATE_TEST_SUITE_P(Carver, FirstRows,
                         ::testing::Values(FirstRowsShape{"EachHandleUtf8", "UTF-8", FirstRowsShape::EachHandle, 120},
                                           FirstRowsShape{"EachHandleUtf16le", "UTF-16le", FirstRowsShape::EachHandle, 120},
                                           FirstRowsShape{"EachHandleUtf16be", "UTF-16be", FirstRowsShape::EachHandle, 120},
                                           FirstRowsShape{"HandlesInTurnUtf8", "UTF-8", FirstRowsShape::HandlesInTurn, 199},
                                           FirstRowsShape{"HandlesInTurnUtf16le", "UTF-16le", FirstRowsShape::HandlesInTurn, 199},
                                           FirstRowsShape{"HandlesInTurnUtf16be", "UTF-16be", FirstRowsShape::HandlesInTurn, 199},
                                           FirstRowsShape{"ScatteredLengthsUtf8", "UTF-8", FirstRowsShape::ScatteredLengths, 199},
                                           FirstRowsShape{"ScatteredLengthsUtf16le", "UTF-16le", FirstRowsShape::ScatteredLengths, 199},
                                           FirstRowsShape{"ScatteredLengthsUtf16be", "UTF-16be", FirstRowsShape::ScatteredLengths, 199}),
                         [](const auto& info) { return std::string(info.param.name); });

// A message table written by SQLite whose texts run into overflow pages (5 to 50 KB at
// 4 KiB pages), deleted in rounds with new rows written between them (kit/long_messages_db.h),
// in each text encoding. Every deleted row whose text's start stands on a table leaf page
// comes back once: whole where its overflow chain still stands, else the part in its page,
// cut (the chain's pages went to newer rows, or newer cells took the cell's tail, or a newer
// row deleted too reaches the same chain). A row whose record stands whole in the file comes
// back whole, also where its page went to the freelist still listing its cell, whose payload
// length and row id read as a block header. No deleted row comes back twice, none with another
// row's text, and no row holds a live row's values (old copies of the cells the rebalancing
// moved), nor the start of a text without the cut mark.
// At 64 KiB pages most texts stay in their page: deleted rows whose tail newer cells took come
// back cut, and a record header read as a stale block header (its size byte, a NULL, two bytes
// of a text's three-byte type) gives no shorter text with integers read from the text.
struct LongShape {
    const char* name;
    const char* encoding;
    int pageSize;
    int rows;
    bool textTrees = false;  // an index and a WITHOUT ROWID table over the texts
    friend void PrintTo(const LongShape& shape, std::ostream* out) { *out << shape.name; }
};

class LongMessages : public ::testing::TestWithParam<LongShape> {};

TEST_P(LongMessages, EveryDeletedRowOnceWholeOrCutAndNoLiveCopy)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("long.db");
    kit::LongMessagesOptions options;
    options.rows = GetParam().rows;
    options.pageSize = GetParam().pageSize;
    options.encoding = QString::fromLatin1(GetParam().encoding);
    options.textTrees = GetParam().textTrees;
    const kit::LongMessagesDb db = kit::buildLongMessagesDb(path, options);
    const kit::LongMessagesCarving carving = kit::carveLongMessages(kit::fileBytes(path), options, db.deleted);
    ASSERT_TRUE(carving.error.isEmpty()) << carving.error.toStdString();
    const std::string notes = carving.notes.join('\n').toStdString();
    EXPECT_GE(carving.standing.size(), 5);
    for (const qint64 id : carving.standing)
        EXPECT_EQ(carving.whole.value(id) + carving.cut.value(id), 1) << "row " << id << "\n" << notes;
    for (const qint64 id : db.deleted)
        EXPECT_LE(carving.whole.value(id) + carving.cut.value(id), 1) << "row " << id << "\n" << notes;
    EXPECT_FALSE(carving.whole.isEmpty());
    EXPECT_FALSE(carving.wholeInFile.isEmpty());
    for (const qint64 id : carving.wholeInFile)
        EXPECT_EQ(carving.whole.value(id), 1) << "row " << id << " stands whole in the file\n" << notes;
    EXPECT_FALSE(carving.cut.isEmpty());
    EXPECT_TRUE(carving.wrong.isEmpty()) << notes;
    EXPECT_EQ(carving.liveCopies, 0) << notes;
    EXPECT_EQ(carving.textStarts, 0) << notes;
    EXPECT_EQ(carving.junk, 0) << notes;
}

INSTANTIATE_TEST_SUITE_P(Carver, LongMessages,
                         ::testing::Values(LongShape{"UTF8", "", 4096, 600}, LongShape{"UTF16le", "UTF-16le", 4096, 600},
                                           LongShape{"UTF16be", "UTF-16be", 4096, 600},
                                           LongShape{"Pages64K", "", 65536, 1500},
                                           LongShape{"TextTrees", "", 4096, 600, true},
                                           LongShape{"TextTreesUtf16le", "UTF-16le", 4096, 600, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Short texts among long ones (every 10th of 5 to 50 KB, the others of 20 to 100 bytes), every
// 7th row and a run of 20 deleted at once, written by SQLite at several page sizes, with
// reserved bytes, in UTF-16, with auto_vacuum, and with new rows taking the freed pages. Freed
// cells and old copies of moved cells lie close together, their headers over each other's
// bytes, and a record header's two-byte varint (a text of 88 bytes: 0x81 0x3d) under a stale
// block header reads, from its second byte, as a shorter text (0x3d: 24 bytes) followed by
// integers. No row reads a value from the bytes another value of its record holds: no start
// of a text without the cut mark, no deleted row with other values, no live row's copy, and a
// row whose record stands whole in the file comes back whole.
struct MixedShape {
    const char* name;
    int pageSize;
    int reservedBytes;
    const char* encoding;
    bool autoVacuum;
    int newRows;
    friend void PrintTo(const MixedShape& shape, std::ostream* out) { *out << shape.name; }
};

class MixedLongMessages : public ::testing::TestWithParam<MixedShape> {};

TEST_P(MixedLongMessages, NoValueReadFromAnotherValuesBytes)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("mixed.db");
    kit::LongMessagesOptions options;
    options.rows = 1000;
    options.longEvery = 10;
    options.deletions = kit::LongMessagesOptions::Deletions::Sevenths;
    options.pageSize = GetParam().pageSize;
    options.reservedBytes = GetParam().reservedBytes;
    options.encoding = QString::fromLatin1(GetParam().encoding);
    options.autoVacuum = GetParam().autoVacuum;
    options.newRows = GetParam().newRows;
    const kit::LongMessagesDb db = kit::buildLongMessagesDb(path, options);
    const kit::LongMessagesCarving carving = kit::carveLongMessages(kit::fileBytes(path), options, db.deleted);
    ASSERT_TRUE(carving.error.isEmpty()) << carving.error.toStdString();
    const std::string notes = carving.notes.join('\n').toStdString();
    EXPECT_GE(carving.standing.size(), 100);
    EXPECT_FALSE(carving.wholeInFile.isEmpty());
    for (const qint64 id : carving.wholeInFile)
        EXPECT_GE(carving.whole.value(id), 1) << "row " << id << " stands whole in the file\n" << notes;
    EXPECT_EQ(carving.textStarts, 0) << notes;
    EXPECT_TRUE(carving.wrong.isEmpty()) << notes;
    EXPECT_EQ(carving.liveCopies, 0) << notes;
    EXPECT_EQ(carving.junk, 0) << notes;
}

INSTANTIATE_TEST_SUITE_P(Carver, MixedLongMessages,
                         ::testing::Values(MixedShape{"Pages4K", 4096, 0, "", false, 0},
                                           MixedShape{"Pages1K", 1024, 0, "", false, 0},
                                           MixedShape{"Pages64K", 65536, 0, "", false, 0},
                                           MixedShape{"Reserved32", 4096, 32, "", false, 0},
                                           MixedShape{"Utf16le", 4096, 0, "UTF-16le", false, 0},
                                           MixedShape{"AutoVacuum", 4096, 0, "", true, 0},
                                           MixedShape{"FreedPagesReused", 4096, 0, "", false, 30}),
                         [](const auto& info) { return std::string(info.param.name); });

// Long messages of two overflow pages, the last not full, among short ones (every third of
// 450), written by SQLite; then rounds in which a long row written on the table's last leaf is
// deleted and a short row written after it takes its freed cell's tail (its overflow page number
// with it, where SQLite puts the row in that block); then the first long rows, deleted at once.
// The freed cells without their overflow page number need as many pages as those rows' chains,
// and their shares of the last page often agree with a chain's (SameLength: every long record
// of one length, as template texts are). Every deleted row whose record stands whole in the file
// comes back whole, none whole with another row's values, and no live row's copy.
struct TakenTailsShape {
    const char* name;
    int pageSize;
    const char* encoding;
    bool sameLength;
    friend void PrintTo(const TakenTailsShape& shape, std::ostream* out) { *out << shape.name; }
};

class TakenTails : public ::testing::TestWithParam<TakenTailsShape> {};

TEST_P(TakenTails, RowsStandingWholeComeBackWhole)
{
    const TakenTailsShape& shape = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath("tails.db");
    kit::LongMessagesOptions options;
    options.rows = 450;
    options.longEvery = 3;
    options.deletions = kit::LongMessagesOptions::Deletions::TakenTails;
    options.pageSize = shape.pageSize;
    options.encoding = QString::fromLatin1(shape.encoding);
    options.asciiTexts = true;
    options.sameRecordLength = shape.sameLength;
    // Stored text lengths whose records take M, a full page and a last page of more than
    // U - 35 - M bytes and less than U - 4: a record header of 9 or 10 bytes, then 25 to 89 bytes
    // of numbers and data (50 for SameLength).
    const int usable = shape.pageSize, minLocal = (usable - 12) * 32 / 255 - 23, unit = options.encoding.isEmpty() ? 1 : 2;
    const int lowest = minLocal + (usable - 4) + (usable - 35 - minLocal) + 1 - 9 - 25 + 5;
    const int highest = minLocal + 2 * (usable - 4) - 10 - 89 - 5;
    options.shortestText = (shape.sameLength ? (lowest + highest) / 2 : lowest) / unit;
    options.longestText = shape.sameLength ? options.shortestText + 1 : highest / unit;
    const kit::LongMessagesDb db = kit::buildLongMessagesDb(path, options);
    const kit::LongMessagesCarving carving = kit::carveLongMessages(kit::fileBytes(path), options, db.deleted);
    ASSERT_TRUE(carving.error.isEmpty()) << carving.error.toStdString();
    const std::string notes = carving.notes.join('\n').toStdString();
    EXPECT_GE(carving.wholeInFile.size(), 50);
    for (const qint64 id : carving.wholeInFile)
        EXPECT_GE(carving.whole.value(id), 1) << "row " << id << " stands whole in the file\n" << notes;
    EXPECT_FALSE(carving.cut.isEmpty());
    EXPECT_TRUE(carving.wrongWhole.isEmpty()) << notes;
    EXPECT_EQ(carving.liveCopies, 0) << notes;
    EXPECT_EQ(carving.textStarts, 0) << notes;
}

INSTANTIATE_TEST_SUITE_P(Carver, TakenTails,
                         ::testing::Values(TakenTailsShape{"Lengths", 4096, "", false},
                                           TakenTailsShape{"SameLength", 4096, "", true},
                                           TakenTailsShape{"LengthsUtf16le", 4096, "UTF-16le", false},
                                           TakenTailsShape{"SameLengthUtf16be", 4096, "UTF-16be", true},
                                           TakenTailsShape{"LengthsPages1K", 1024, "", false},
                                           TakenTailsShape{"SameLengthPages8K", 8192, "", true},
                                           TakenTailsShape{"LengthsPages8KUtf16le", 8192, "UTF-16le", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// With secure_delete on SQLite zeroes what it frees but the free-block headers: nothing
// there is a row.
TEST(Carver, ZeroedFreedSpaceGivesNoRow)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("long.db");
    kit::LongMessagesOptions options;
    options.rows = 600;
    options.secureDelete = true;
    const kit::LongMessagesDb db = kit::buildLongMessagesDb(path, options);
    ASSERT_FALSE(db.deleted.isEmpty());
    EXPECT_THAT(carve(path), ::testing::IsEmpty());
}

// A candidate that claims more bytes than the file holds is dropped; the walk goes on
// and the next free block still gives its row.
TEST(Carver, OneBadCandidateEndsNothing)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("t.db");
    build(path, {kTable, kTen, "DELETE FROM t WHERE id IN (2, 9)"});
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.seek(4096 + 1));
        const QByteArray first = f.read(2);
        const int block = (uint8_t(first[0]) << 8) | uint8_t(first[1]);
        ASSERT_GT(block, 0);
        // Row 9 lies lowest, so its block starts the chain: its serial types now claim a
        // text of about a million bytes.
        ASSERT_TRUE(f.seek(4096 + block + 4));
        f.write(QByteArray("\xff\xff\x7f", 3));
    }
    EXPECT_THAT(carve(path), UnorderedElementsAreArray({"FREESPACE NULL 'name02' 20"}));
}

// A record holds at most 1000 cells, also on a page whose live rows have more columns.
// Two rows of n columns (NULL but for 'abc' in the last) are emptied off their page at
// once; the page header is then made to hold row 1 again, so that row 2 lies whole in the
// gap below it and the page's table is known.
TEST(Carver, RecordsHoldAtMostAThousandCells)
{
    for (const int n : {1000, 1001}) {
        SCOPED_TRACE(n);
        QTemporaryDir dir;
        const QString path = dir.filePath("t.db");
        QStringList columns, values;
        for (int i = 1; i <= n; ++i) {
            columns << QStringLiteral("c%1").arg(i);
            values << (i == n ? QStringLiteral("'abc'") : QStringLiteral("NULL"));
        }
        const QString row = "(" + values.join(',') + ")";
        build(path, {"CREATE TABLE w(" + columns.join(',') + ")", "INSERT INTO w VALUES " + row + "," + row,
                     "DELETE FROM w"});
        QByteArray bytes = kit::fileBytes(path);
        // Cell of row 1: payload length (header of 2 + n bytes, 3 value bytes), row id 1,
        // header size, all as varints.
        auto varint2 = [](int v) { return QByteArray{char(0x80 | (v >> 7)), char(v & 0x7f)}; };
        const QByteArray cellStart = varint2(2 + n + 3) + char(1) + varint2(2 + n);
        const qsizetype cell = bytes.indexOf(cellStart, 4096);
        ASSERT_GT(cell, 4096);
        // The table's page (the schema's text may need pages of its own).
        const qsizetype page = cell / 4096 * 4096;
        const qsizetype row2 = bytes.indexOf(varint2(2 + n + 3) + char(2) + varint2(2 + n), page);
        ASSERT_TRUE(row2 > page && row2 < cell);
        ASSERT_EQ(bytes[page], char(13));
        const int offset = int(cell - page);
        bytes[page + 3] = 0;  // one cell
        bytes[page + 4] = 1;
        bytes[page + 5] = char(offset >> 8);  // the cell content area starts at row 1
        bytes[page + 6] = char(offset & 0xff);
        bytes[page + 8] = char(offset >> 8);  // its pointer
        bytes[page + 9] = char(offset & 0xff);
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        f.close();

        std::vector<std::string> expected;
        if (n == 1000) {
            std::string text = "UNALLOCATE #2";
            for (int i = 1; i < n; ++i)
                text += " NULL";
            expected.push_back(text + " 'abc'");
        }
        EXPECT_THAT(carve(path), UnorderedElementsAreArray(expected));
    }
}

// Serial types 10 and 11 are reserved: a record header holding one is no record. Four
// rows emptied off their page stay whole in the gap; the first serial type (NULL, no
// bytes) of row 2 is made 10 and that of row 3 made 11, so the sizes still agree.
TEST(Carver, ReservedSerialTypesAreNoRecords)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("t.db");
    build(path, {kTable, inserts("t", 1, 4, "(%1, 'name%2', %1)"), "DELETE FROM t"});
    QByteArray bytes = kit::fileBytes(path);
    for (const auto& [rowid, type] : {std::pair{2, 10}, std::pair{3, 11}}) {
        // payload 11, row id, header size 4, NULL, text of 6, 1-byte integer
        const QByteArray cell = QByteArray("\x0b") + char(rowid) + QByteArray("\x04\x00\x19\x01", 4);
        const qsizetype at = bytes.indexOf(cell, 4096);
        ASSERT_GT(at, 4096) << rowid;
        bytes[at + 3] = char(type);
    }
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();
    EXPECT_THAT(carve(path), UnorderedElementsAreArray({"UNALLOCATE #1 NULL 'name01' 1", "UNALLOCATE #4 NULL 'name04' 4"}));
}

TEST(Carver, WalModeFileIsCarvedUntouched)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("t.db");
    build(path, {kTable, kTen, "DELETE FROM t WHERE id IN (3, 7)", "PRAGMA wal_checkpoint(TRUNCATE)"}, true);
    ASSERT_EQ(kit::fileBytes(path).at(18), char(2)) << "not a WAL-mode file";
    EXPECT_THAT(carve(path), UnorderedElementsAreArray({"FREESPACE NULL 'name03' 30", "FREESPACE NULL 'name07' 70"}));
}

// With the last transaction still in the "-wal", the main file is carved as it stands and
// none of the files changes (no checkpoint).
TEST(Carver, WalStaysAsItWas)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("t.db");
    {
        kit::FixtureDb db(path);
        db.useWal();
        db.exec("PRAGMA secure_delete=0");
        db.exec(kTable);
        db.exec(kTen);
        db.exec("DELETE FROM t WHERE id = 4");
        db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
        db.exec("DELETE FROM t WHERE id = 8");  // stays in the log
        db.close(true);
    }
    const QByteArray wal = kit::fileBytes(path + "-wal");
    ASSERT_FALSE(wal.isEmpty());
    const QByteArray before = kit::fileBytes(path);
    const QByteArray shm = kit::fileBytes(path + "-shm");
    std::vector<std::string> rows;
    ASSERT_FALSE(carveSqliteFile(path.toStdString(), [&](const CarvedRow& row) { rows.push_back(describe(row)); }));
    EXPECT_THAT(rows, UnorderedElementsAreArray({"FREESPACE NULL 'name04' 40"}));
    EXPECT_EQ(kit::fileBytes(path), before);
    EXPECT_EQ(kit::fileBytes(path + "-wal"), wal);
    EXPECT_EQ(kit::fileBytes(path + "-shm"), shm);
}

TEST(Carver, RefusesFilesItCannotWalk)
{
    QTemporaryDir dir;
    struct Bad {
        const char* name;
        QByteArray bytes;
        CarveError::Kind kind;
    };
    QByteArray zeroPageSize(4096, 0), oddPageSize(4096, 0);
    oddPageSize[16] = 0x03;  // 768: no power of two
    const Bad cases[] = {{"short", QByteArray(50, 'x'), CarveError::TooShort},
                         {"zero page size", zeroPageSize, CarveError::BadPageSize},
                         {"odd page size", oddPageSize, CarveError::BadPageSize}};
    for (const Bad& c : cases) {
        const QString path = dir.filePath(c.name);
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.bytes);
        f.close();
        int rows = 0;
        EXPECT_EQ(carveSqliteFile(path.toStdString(), [&](const CarvedRow&) { ++rows; }).kind, c.kind) << c.name;
        EXPECT_EQ(rows, 0) << c.name;
    }
    EXPECT_EQ(carveSqliteFile(dir.filePath("missing").toStdString(), [](const CarvedRow&) {}).kind, CarveError::Open);
    EXPECT_EQ(getSqliteRecords(dir.filePath("missing").toUtf8().constData(), 1, 100, 1), -1);
    // A named pipe would block the open (and the carving job) until a writer came; a
    // folder has no bytes to map.
    const QString pipe = dir.filePath("pipe");
    ASSERT_EQ(mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    for (const QString& path : {pipe, dir.path()})
        EXPECT_EQ(carveSqliteFile(path.toStdString(), [](const CarvedRow&) {}).kind, CarveError::Open)
            << path.toStdString();
}

// A page size field of 1 means 65536.
TEST(Carver, PageSizeOneIs65536)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("t.db");
    build(path, {"PRAGMA page_size=65536", "VACUUM", kTable, kTen, "DELETE FROM t WHERE id = 4"});
    const QByteArray bytes = kit::fileBytes(path);
    ASSERT_EQ(bytes.mid(16, 2), QByteArray("\x00\x01", 2));
    EXPECT_THAT(carve(path), UnorderedElementsAreArray({"FREESPACE NULL 'name04' 40"}));
}

// --- rows as JSON ---------------------------------------------------------------------------

Json::Value parse(const std::string& text)
{
    Json::CharReaderBuilder builder;  // default settings: no special floats
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value v;
    std::string err;
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &v, &err)) << err << "\n" << text;
    return v;
}

// What JsonCpp's styled writer makes of a value.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
std::string styled(const Json::Value& v) { return Json::StyledWriter().write(v); }
#pragma GCC diagnostic pop

TEST(CarvedRowJson, CellsAsThePostedTextCarriesThem)
{
    const uint8_t bytes[] = {0x80, 0xFF, 0xFF, 0xFE, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0,
                             0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 'h', 'i', 'x', 'z', 0x7F, 0xF0,
                             0, 0, 0, 0, 0, 0, 0xFF, 0xF0, 0, 0, 0, 0, 0, 0};
    const uint8_t* p = bytes;
    auto cell = [&](int64_t type, uint64_t len) {
        CarvedCell c{type, p, len};
        p += len;
        return c;
    };
    CarvedRow row;
    row.origin = CarvedRowOrigin::Unallocated;
    row.hasRowId = true;
    row.rowid = 7;
    row.cells = {cell(0, 0), cell(1, 1), cell(3, 3), cell(7, 8), cell(5, 6), cell(6, 8), cell(17, 2), cell(15, 1),
                 cell(13, 0), cell(12 + 2 * 1, 1), cell(7, 8), cell(7, 8), cell(8, 0), cell(9, 0), {-1, nullptr, 0}};
    ASSERT_EQ(p, bytes + sizeof bytes);
    uint64_t counter = 0;
    const std::string text = carvedRowJson(row, counter);
    const Json::Value v = parse(text);
    EXPECT_EQ(text, styled(v)) << "the text is the styled writer's";
    ASSERT_EQ(v.size(), 16u);
    EXPECT_EQ(v[0][0]["ROWID"].asUInt64(), 7u);
    EXPECT_EQ(v[0][0]["TYPE"].asString(), "UNALLOCATE");
    EXPECT_EQ(v[0][0].getMemberNames(), (std::vector<std::string>{"ROWID", "TYPE"}));
    EXPECT_EQ(v[1]["NULL"].asString(), "");
    EXPECT_EQ(v[2]["INT8"].asInt(), -128);
    EXPECT_EQ(v[3]["INT24"].asInt(), -2);
    EXPECT_EQ(v[4]["FLOAT"].asDouble(), 1.0);
    EXPECT_EQ(v[5]["INT48"].asInt64(), 65536);
    EXPECT_EQ(v[6]["INT64"].asInt64(), -1);
    EXPECT_EQ(v[7]["STRING"].asString(), "aGk=");  // "hi"
    EXPECT_EQ(v[8]["STRING"].asString(), "eA==");  // "x"
    EXPECT_EQ(v[9]["STRING"].asString(), "");
    EXPECT_EQ(v[10]["BLOB"].asString(), "");
    EXPECT_TRUE(v[11]["FLOAT"].isNull()) << "+infinity";
    EXPECT_TRUE(v[12]["FLOAT"].isNull()) << "-infinity";
    EXPECT_EQ(v[13]["ZERO"].asInt(), 0);
    EXPECT_EQ(v[14]["ONE"].asInt(), 1);
    EXPECT_TRUE(v[15].isObject() && v[15].empty()) << "a lost column is an empty object";
    EXPECT_EQ(counter, 0u) << "a row with its row id leaves the counter alone";
}

// A row whose overflow chain no longer stands, from a UTF-16 database: the header names
// the first cut value ("CUT", counted as the cells are) and the encoding, members in key
// order as a JSON writer puts them; the cut text carries the bytes in the page, a later
// value that takes bytes is null, one that takes none stands. Read back (directly, and as
// any JSON reader takes it): the text's start without the character cut in two, and the
// lost values' types alone.
TEST(CarvedRowJson, CutRowOfAUtf16Database)
{
    const uint8_t text[] = {'H', 0, 0xE9, 0, 0x3D, 0xD8};  // "Hé" and the high half of U+1F600
    CarvedRow row;
    row.origin = CarvedRowOrigin::FreeSpace;
    row.encoding = TextEncoding::Utf16le;
    row.cut = true;
    row.cells = {{0, nullptr, 0, false}, {13 + 2 * 50, text, sizeof text, true}, {1, nullptr, 0, true},
                 {8, nullptr, 0, false}, {12 + 2 * 4, nullptr, 0, true}};
    uint64_t counter = 0;
    const std::string json = carvedRowJson(row, counter);
    const Json::Value v = parse(json);
    EXPECT_EQ(json, styled(v)) << "the text is the styled writer's";
    EXPECT_EQ(v[0][0].getMemberNames(), (std::vector<std::string>{"CUT", "ENCODING", "ROWID", "TYPE"}));
    EXPECT_EQ(v[0][0]["CUT"].asUInt(), 2u);
    EXPECT_EQ(v[0][0]["ENCODING"].asString(), "UTF-16le");
    EXPECT_EQ(v[2]["STRING"].asString(), base64(text, sizeof text));
    EXPECT_TRUE(v[3]["INT8"].isNull());
    EXPECT_EQ(v[4]["ZERO"].asInt(), 0);
    EXPECT_TRUE(v[5]["BLOB"].isNull());

    for (const bool direct : {true, false}) {
        CarvedRowText read;
        ASSERT_TRUE(direct ? readPlainCarvedRowJson(json, read) : readCarvedRowJsonWithJsonCpp(json, read)) << direct;
        EXPECT_EQ(read.cutAt, 2u);
        EXPECT_EQ(read.encoding, TextEncoding::Utf16le);
        const CarvedCellValue cutText = carvedCellValue(read, 2);
        EXPECT_EQ(cutText.filing, CarvedCellValue::Filing::Value);
        EXPECT_EQ(cutText.value.toString(), QStringLiteral("H\u00E9"));
        EXPECT_TRUE(cutText.cut);
        EXPECT_EQ(carvedCellValue(read, 3).filing, CarvedCellValue::Filing::TypeOnly);
        EXPECT_EQ(carvedCellValue(read, 4).value.toLongLong(), 0);
        EXPECT_EQ(carvedCellValue(read, 5).filing, CarvedCellValue::Filing::TypeOnly);
    }
    // A row of a UTF-8 database that lost nothing is written as before: no new member.
    row.encoding = TextEncoding::Utf8;
    row.cut = false;
    row.cells = {{0, nullptr, 0, false}, {13 + 2 * 2, text, 2, false}};
    EXPECT_EQ(parse(carvedRowJson(row, counter))[0][0].getMemberNames(), (std::vector<std::string>{"ROWID", "TYPE"}));
}

// A text value's bytes read in the database's encoding; a cut one loses the character cut
// in two at its end, a whole one that is no text of its encoding reads as no text.
TEST(CarvedRowJson, TextsReadInTheirEncoding)
{
    const struct {
        QByteArray bytes;
        TextEncoding encoding;
        bool cut;
        QString text;
    } cases[] = {
        {"h\xC3\xA9llo", TextEncoding::Utf8, false, QStringLiteral("h\u00E9llo")},
        {"h\xC3", TextEncoding::Utf8, true, QStringLiteral("h")},
        {"h\xF0\x9F\x98", TextEncoding::Utf8, true, QStringLiteral("h")},
        {"h\xC3", TextEncoding::Utf8, false, QString()},
        {QByteArray("h\0\xE9\0", 4), TextEncoding::Utf16le, false, QStringLiteral("h\u00E9")},
        {QByteArray("\0h\0\xE9", 4), TextEncoding::Utf16be, false, QStringLiteral("h\u00E9")},
        {QByteArray("h\0\xE9", 3), TextEncoding::Utf16le, true, QStringLiteral("h")},
        {QByteArray("h\0\xE9", 3), TextEncoding::Utf16le, false, QString()},
        {QByteArray("h\0\x3D\xD8", 4), TextEncoding::Utf16le, true, QStringLiteral("h")},
        {QByteArray("h\0\x00\xDE", 4), TextEncoding::Utf16le, false, QString()},  // a lone low surrogate
    };
    for (const auto& c : cases) {
        EXPECT_EQ(carvedText(reinterpret_cast<const uint8_t*>(c.bytes.constData()), uint64_t(c.bytes.size()), c.encoding,
                             c.cut),
                  c.text)
            << c.bytes.toHex().toStdString() << " cut " << c.cut;
    }
}

TEST(CarvedRowJson, FreeSpaceRowsCountFromZero)
{
    const uint8_t text[] = {'a', 'b', 'c'};
    const uint8_t tenth[] = {0x3F, 0xB9, 0x99, 0x99, 0x99, 0x99, 0x99, 0x9A};  // 0.1
    CarvedRow row;
    row.origin = CarvedRowOrigin::FreeSpace;
    row.cells = {{0, nullptr, 0}, {19, text, 3}, {7, tenth, 8}};
    uint64_t counter = 0;
    EXPECT_EQ(parse(carvedRowJson(row, counter))[0][0]["ROWID"].asUInt64(), 0u);
    const std::string secondText = carvedRowJson(row, counter);
    const Json::Value second = parse(secondText);
    EXPECT_EQ(secondText, styled(second));
    EXPECT_EQ(second[0][0]["ROWID"].asUInt64(), 1u);
    EXPECT_EQ(second[0][0]["TYPE"].asString(), "FREESPACE");
    EXPECT_EQ(second[2]["STRING"].asString(), "YWJj");
    EXPECT_EQ(second[3]["FLOAT"].asDouble(), 0.1);
}

TEST(CarvedRowJson, Base64Padding)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xff\xfe\xfd", "//79"}};
    for (const auto& c : cases)
        EXPECT_EQ(base64(reinterpret_cast<const uint8_t*>(c.in), std::strlen(c.in)), c.out) << c.in;
}

// --- the posting run ----------------------------------------------------------------------

TEST(GetSqliteRecords, PostsEveryRowOnTheCallingThreadAndStopsWhenAsked)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("t.db");
    build(path, {kTable, kTen, "DELETE FROM t WHERE id IN (2, 5)"});
    kit::FakeAppServices services;
    std::vector<std::string> posted;
    int owner = 0;
    auto& center = NotificationCenter::defaultCenter();
    center.addObserver(&owner, "observerDeletedSqliteRecords",
                       [&](const QVariant& object) { posted.push_back(object.toString().toStdString()); });

    EXPECT_EQ(getSqliteRecords(path.toUtf8().constData(), 1, 100, 1), 0);
    ASSERT_EQ(posted.size(), 2u);
    for (const std::string& text : posted) {
        const Json::Value v = parse(text);
        EXPECT_EQ(v[0][0]["TYPE"].asString(), "FREESPACE");
        EXPECT_EQ(v.size(), 4u);
    }
    EXPECT_EQ(parse(posted[0])[0][0]["ROWID"].asUInt64() + parse(posted[1])[0][0]["ROWID"].asUInt64(), 1u);
    EXPECT_GT(services.bar.value, 0);

    posted.clear();
    services.stopFlag = 1;
    EXPECT_EQ(getSqliteRecords(path.toUtf8().constData(), 1, 100, 1), 0);
    EXPECT_TRUE(posted.empty()) << "a stop before the first searched page posts nothing";
    center.removeObserver(&owner);
}

// --- progress and the stop request ------------------------------------------------------

// Records every progress call and answers the stop flag from a table by page offset.
class RecordingProgress : public ProgressSink {
public:
    void setupProgressSection(unsigned index, unsigned percent, double max, unsigned, unsigned notifyType) override
    {
        setups.push_back({index, percent, max, notifyType});
    }
    void setupFinishedProgressSection(unsigned, unsigned, unsigned) override {}
    void setProgressPos(unsigned, double, unsigned) override {}
    void setProgressInc(unsigned, double, unsigned) override {}
    int setProgressPosAndGetFlag(unsigned index, double pos, unsigned notifyType) override
    {
        offMainThreadCalls += !isMainThread();
        offsets.push_back(pos);
        EXPECT_EQ(index, 1u);
        EXPECT_EQ(notifyType, 1u);
        return pos == stopAt ? answer : 0;
    }
    void setProgressPosVariable(unsigned, unsigned) override {}

    struct Setup {
        unsigned index, percent;
        double max;
        unsigned notifyType;
    };
    std::vector<Setup> setups;
    std::vector<double> offsets;
    double stopAt = -1;
    int answer = 0;
    int offMainThreadCalls = 0;
};

class ProgressServices {
public:
    ProgressServices() { previous_ = installProgress(&sink); }
    ~ProgressServices() { installProgress(previous_); }
    RecordingProgress sink;

private:
    ProgressSink* previous_ = nullptr;
};

// Every whole page is reported by its byte offset before it is searched, page 1 (never
// searched) included; an answer of 1 ends the walk there, any other answer lets it go on.
// The closing line names the page the walk stopped at.
TEST(GetSqliteRecords, ReportsEveryPageAndStopsWhereAsked)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("t.db");
    build(path, {"PRAGMA page_size=1024", "VACUUM", kTable, inserts("t", 1, 200, "(%1, 'name%2', %1)"),
                 "DELETE FROM t WHERE id = 3"});
    const qint64 size = QFileInfo(path).size();
    const int pages = int(size / 1024);
    ASSERT_GE(pages, 3);
    std::vector<double> everyPage;
    for (int i = 0; i < pages; ++i)
        everyPage.push_back(1024.0 * i);

    const struct {
        const char* name;
        double stopAt;
        int answer;
        size_t reported;
        bool posts;  // rows are posted (as many as without a stop)
        std::string finished;
    } cases[] = {
        {"no stop", -1, 0, everyPage.size(), true, std::to_string(pages + 1)},
        {"stop on page 1", 0, 1, 1, false, "1"},
        {"stop on page 2", 1024, 1, 2, false, "2"},
        {"other answers go on", 1024, 2, everyPage.size(), true, std::to_string(pages + 1)},
    };
    int owner = 0;
    int rows = 0, allRows = -1;
    auto& center = NotificationCenter::defaultCenter();
    center.addObserver(&owner, "observerDeletedSqliteRecords", [&](const QVariant&) { ++rows; });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgressServices services;
        services.sink.stopAt = c.stopAt;
        services.sink.answer = c.answer;
        rows = 0;
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(getSqliteRecords(path.toUtf8().constData(), 1, 100, 1), 0);
        const std::string out = ::testing::internal::GetCapturedStdout();
        ASSERT_EQ(services.sink.setups.size(), 1u);
        EXPECT_EQ(services.sink.setups[0].percent, 100u);
        EXPECT_EQ(services.sink.setups[0].max, double(size));
        EXPECT_EQ(services.sink.offsets,
                  std::vector<double>(everyPage.begin(), everyPage.begin() + std::ptrdiff_t(c.reported)));
        if (allRows < 0)
            allRows = rows;
        EXPECT_GT(allRows, 0);
        EXPECT_EQ(rows, c.posts ? allRows : 0);
        EXPECT_EQ(out, "getSqliteRecords:880: g->page_size: 1024, g->page_count: " + std::to_string(pages)
                           + "\ngetSqliteRecords:1181:Finished page: " + c.finished + "\n");
    }
    center.removeObserver(&owner);
}

// The recovery job carves on a worker: every report reaches the bar on the main thread, and a
// file of many pages is reported about two hundred times, not once per page.
TEST(GetSqliteRecords, WorkerReportsReachTheMainThreadAboutTwoHundredTimes)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("t.db");
    build(path, {"PRAGMA page_size=512", "VACUUM", kTable, inserts("t", 1, 60000, "(%1, 'name%2', %1)"),
                 "DELETE FROM t WHERE id % 3 = 0"});
    const qint64 size = QFileInfo(path).size();
    ASSERT_GT(size / 512, 2000) << "the file needs more pages than reports";

    ProgressServices services;
    std::atomic<bool> done{false};
    ::testing::internal::CaptureStdout();
    dispatchGlobalAsync([&] {
        EXPECT_EQ(getSqliteRecords(path.toUtf8().constData(), 1, 100, 1), 0);
        done = true;
    });
    ASSERT_TRUE(pumpMainQueueUntil([&] { return done.load(); }));
    ::testing::internal::GetCapturedStdout();

    const auto& offsets = services.sink.offsets;
    EXPECT_EQ(services.sink.offMainThreadCalls, 0);
    ASSERT_EQ(services.sink.setups.size(), 1u);
    EXPECT_GE(offsets.size(), 100u);
    EXPECT_LE(offsets.size(), 201u);
    EXPECT_EQ(offsets.front(), 0.0);
    EXPECT_TRUE(std::is_sorted(offsets.begin(), offsets.end()));
    EXPECT_GE(offsets.back(), double(size - size / 200 - 512)) << "the walk is reported to its end";
}

} // namespace

namespace {

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 3; i >= 0; --i, v >>= 8)
        b[at + size_t(i)] = uint8_t(v & 0xFF);
}

// A database header for pages pages of 512 bytes (UTF-8, schema format 4), the pages zero.
std::vector<uint8_t> emptyDatabase(uint32_t pages)
{
    std::vector<uint8_t> file(size_t(pages) * 512, 0);
    std::memcpy(file.data(), "SQLite format 3", 16);
    file[16] = 2;
    file[18] = file[19] = 1;
    file[21] = 64;
    file[22] = file[23] = 32;
    put32(file, 28, pages);
    put32(file, 44, 4);
    put32(file, 56, 1);
    return file;
}

// pages pages of 512 bytes, each an overflow page of the next one's chain (its first four
// bytes) and packed with whole cells whose payload is half the file and whose chain
// starts at the next page: every cell's chain runs through the rest of the file.
std::vector<uint8_t> chainsThroughTheFile(uint32_t pages)
{
    constexpr uint32_t kPage = 512;
    std::vector<uint8_t> file = emptyDatabase(pages);
    const uint32_t payload = 39 + (pages / 2) * (kPage - 4); // 39 bytes of it in the page
    const uint32_t blobType = (payload - 6) * 2 + 12;        // a 3-byte varint for these sizes
    for (uint32_t n = 2; n <= pages; ++n) {
        const size_t base = size_t(n - 1) * kPage;
        const uint32_t next = n < pages ? n + 1 : 0;
        put32(file, base, next);
        for (size_t at = base + 4, rowid = 1; at + 48 <= base + kPage; ++rowid) {
            const uint8_t cell[] = {uint8_t(0x80 | (payload >> 14)), uint8_t(0x80 | ((payload >> 7) & 0x7F)),
                                    uint8_t(payload & 0x7F), uint8_t(rowid), 5, 1,
                                    uint8_t(0x80 | (blobType >> 14)), uint8_t(0x80 | ((blobType >> 7) & 0x7F)),
                                    uint8_t(blobType & 0x7F), 7};
            std::memcpy(&file[at], cell, sizeof cell);
            // 39 payload bytes in the page: the 5-byte header, the int8, then the blob's start
            std::memset(&file[at + sizeof cell], 'x', 39 - 6);
            put32(file, at + sizeof cell + 39 - 6, next);
            at += sizeof cell + 39 - 6 + 4;
        }
    }
    return file;
}

} // namespace

// Cells crafted so that every one's overflow chain runs through the rest of the file made
// the carving quadratic in the file's size; the pages copied stay within a few times the
// file's pages, whatever its size.
TEST(Carver, OverflowChainsThroughTheWholeFileCostLinearWork)
{
    for (const uint32_t pages : {256u, 1024u}) {
        const std::vector<uint8_t> file = chainsThroughTheFile(pages);
        CarveStats stats;
        const CarveError err = carveSqliteBytes(file.data(), file.size(), [](const CarvedRow&) {}, {}, &stats);
        ASSERT_FALSE(err) << err.message;
        EXPECT_EQ(stats.lastPage, pages);
        EXPECT_GT(stats.overflowPagesCopied, pages) << "the crafted cells are candidates";
        EXPECT_LE(stats.overflowPagesCopied, 16ull * pages + 1024) << pages;
    }
}

namespace {

// pages pages of 512 bytes: a schema naming one table at page 2, whose only live row (row
// id 1) spills into an overflow chain that loops on page 3 for as long as the file is
// long; every other page is packed with small deleted-looking cells of row id 1, each of
// which the carver looks up in the live table to see whether it merely repeats that row.
std::vector<uint8_t> liveRowWithALoopingChain(uint32_t pages)
{
    constexpr uint32_t kPage = 512;
    std::vector<uint8_t> file = emptyDatabase(pages);
    const auto leaf = [&](size_t header, size_t cellAt, const std::vector<uint8_t>& cell) {
        file[header] = 13;
        file[header + 4] = 1; // one cell, which starts the content area
        file[header + 5] = file[header + 8] = uint8_t((cellAt % kPage) >> 8);
        file[header + 6] = file[header + 9] = uint8_t(cellAt % kPage);
        std::memcpy(&file[cellAt], cell.data(), cell.size());
    };
    // The schema row: ("table", "t", "t", 2, "x").
    leaf(100, 400, {15, 1, 6, 23, 15, 15, 1, 15, 't', 'a', 'b', 'l', 'e', 't', 't', 2, 'x'});
    // The live row: an int8 and a blob, 39 bytes in its page and the rest from page 3 on.
    const uint32_t payload = 39 + (pages - 4) * (kPage - 4);
    const uint32_t blobType = (payload - 6) * 2 + 12;
    std::vector<uint8_t> live = {uint8_t(0x80 | (payload >> 14)), uint8_t(0x80 | ((payload >> 7) & 0x7F)),
                                 uint8_t(payload & 0x7F), 1, 5, 1,
                                 uint8_t(0x80 | (blobType >> 14)), uint8_t(0x80 | ((blobType >> 7) & 0x7F)),
                                 uint8_t(blobType & 0x7F), 7};
    live.resize(live.size() + 39 - 6, 'y');
    live.insert(live.end(), {0, 0, 0, 3});
    leaf(kPage, kPage + 100, live);
    put32(file, 2 * kPage, 3); // page 3 is its own next page
    // Each with a text of its own: a row id with the same values is handed out once a file.
    uint8_t cell[] = {12, 1, 3, 1, 29, 7, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
    uint32_t count = 0;
    for (uint32_t n = 4; n <= pages; ++n) {
        for (size_t at = size_t(n - 1) * kPage + 4; at + sizeof cell <= size_t(n) * kPage; at += sizeof cell) {
            for (uint32_t k = 0, c = count++; k < 4; ++k, c /= 26)
                cell[sizeof cell - 1 - k] = uint8_t('a' + c % 26);
            std::memcpy(&file[at], cell, sizeof cell);
        }
    }
    return file;
}

} // namespace

// Each carved row that may repeat a live row has that row looked up, its overflow chain
// followed. A live row whose chain loops through the whole file, looked up by every
// carved row, made that quadratic; the chains followed stay within a few times the file's
// pages, and the carved rows are still reported.
TEST(Carver, LiveRowLookupsShareOneBudgetPerFile)
{
    for (const uint32_t pages : {256u, 1024u}) {
        const std::vector<uint8_t> file = liveRowWithALoopingChain(pages);
        CarveStats stats;
        uint64_t rowOne = 0;
        const CarveError err = carveSqliteBytes(
            file.data(), file.size(), [&](const CarvedRow& row) { rowOne += row.hasRowId && row.rowid == 1; }, {},
            &stats);
        ASSERT_FALSE(err) << err.message;
        EXPECT_EQ(stats.lastPage, pages);
        EXPECT_GT(stats.liveOverflowHops, uint64_t(pages)) << "the carved rows were looked up in the live table";
        EXPECT_LE(stats.liveOverflowHops, 16ull * pages + 1024) << pages;
        EXPECT_GE(rowOne, uint64_t(pages - 3) * 30) << "the carved rows are reported";
    }
}

// Leftovers in the gap of a live leaf page: an exact copy of live row 3 (an old copy, not a
// deleted row), an older version of row 3 (its text differs: deleted data), and a record
// whose cell prefix the pointer array overwrote (header and values stand, row id lost).
TEST(Carver, GapCopiesOfLiveRowsAndRowsWithoutTheirPrefix)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("t.db");
    build(path, {"CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, n INTEGER)",
                 inserts("t", 1, 10, "(%1, 'name%2', %1 * 10)")});
    QByteArray bytes = kit::fileBytes(path);
    const int pageSize = (uchar(bytes[16]) << 8) | uchar(bytes[17]);
    const int page = pageSize; // page 2, the table's only page
    ASSERT_EQ(uchar(bytes[page]), 13);
    const int cells = (uchar(bytes[page + 3]) << 8) | uchar(bytes[page + 4]);
    const int pointersEnd = 8 + 2 * cells;
    const int third = (uchar(bytes[page + 8 + 4]) << 8) | uchar(bytes[page + 8 + 5]);
    // Row 3's cell: payload 11 (header 00 19 01 + 'name03' + 30), row id 3.
    const QByteArray cell = bytes.mid(page + third, 13);
    ASSERT_EQ(cell.mid(0, 2), QByteArray("\x0b\x03", 2));
    QByteArray older = cell;
    older.replace(QByteArray("name03"), QByteArray("nameXX"));
    // The prefix-lost record: header (4, NULL, text of 6, int8) and values, where the last
    // cell pointer ends.
    const QByteArray lost = QByteArray("\x04\x00\x19\x01", 4) + "lost77" + QByteArray(1, char(77));
    bytes.replace(page + pointersEnd, lost.size(), lost);
    bytes.replace(page + pointersEnd + 60, cell.size(), cell);
    bytes.replace(page + pointersEnd + 120, older.size(), older);
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    EXPECT_THAT(carve(path), UnorderedElementsAreArray(std::vector<std::string>{
                                 "UNALLOCATE NULL 'lost77' 77", "UNALLOCATE #3 NULL 'nameXX' 30"}));

    // The lost row id becomes a number above every real row id.
    std::vector<std::string> texts;
    uint64_t counter = 0;
    carveSqliteFile(path.toStdString(), [&](const CarvedRow& row) { texts.push_back(carvedRowJson(row, counter)); });
    ASSERT_EQ(texts.size(), 2u);
    const auto lostText = std::find_if(texts.begin(), texts.end(),
                                       [](const std::string& t) { return t.find("bG9zdDc3") != std::string::npos; });
    ASSERT_NE(lostText, texts.end());
    EXPECT_NE(lostText->find("\"ROWID\" : 9223372036854775808,"), std::string::npos) << *lostText;
    EXPECT_NE(lostText->find("UNALLOCATE"), std::string::npos);
    EXPECT_EQ(counter, 0u) << "the free-space counter is left alone";
}

namespace {

uint32_t be16(const QByteArray& b, qsizetype at) { return (uint32_t(uchar(b[at])) << 8) | uchar(b[at + 1]); }
uint32_t be32(const QByteArray& b, qsizetype at) { return (be16(b, at) << 16) | be16(b, at + 2); }

// The deleted messages of an sms.db whose cell was freed into a free block and then merged
// into its page's gap: on a live table leaf page between the cell pointers and the content
// area, the record stands whole from its header size byte on (found by the message's GUID
// and text, its first two values), and the four bytes before it read as a free block
// header (next block 0 or past the block, a size that holds the cell).
std::set<QString> mergedFreedMessages(const QByteArray& file, const std::map<QString, QString>& deletedTexts)
{
    const int pageSize = int(be16(file, 16));
    std::set<qsizetype> freelist;
    for (uint32_t trunk = be32(file, 32); trunk && freelist.insert(trunk).second;) {
        const qsizetype t = qsizetype(trunk - 1) * pageSize;
        for (uint32_t i = 0; i < be32(file, t + 4); ++i)
            freelist.insert(be32(file, t + 8 + 4 * i));
        trunk = be32(file, t);
    }
    std::set<QString> out;
    for (const auto& [guid, text] : deletedTexts) {
        const QByteArray values = guid.toUtf8() + text.toUtf8();
        const qsizetype at = file.indexOf(values);
        if (at < 0)
            continue;
        const qsizetype pageStart = at / pageSize * pageSize;
        const qsizetype pageNumber = pageStart / pageSize + 1;
        if (uchar(file[pageStart]) != 13 || freelist.count(pageNumber))
            continue;
        const uint32_t pointersEnd = 8 + 2 * be16(file, pageStart + 3);
        const uint32_t contentStart = be16(file, pageStart + 5);
        // The header: its size byte H stands H bytes before the values; the row id alias
        // column is NULL, then comes the GUID's text type.
        for (int h = 60; h < 128; ++h) {
            const qsizetype header = at - h;
            if (uchar(file[header]) != h || file[header + 1] != 0
                || uchar(file[header + 2]) != 13 + 2 * guid.size())
                continue;
            const uint32_t cell = uint32_t(header - 4 - pageStart);
            const uint32_t next = be16(file, header - 4);
            const uint32_t size = be16(file, header - 2);
            if (cell >= pointersEnd && cell + size <= contentStart && (next == 0 || next >= cell + size)
                && size >= uint32_t(h + values.size() + 4))
                out.insert(guid);
            break;
        }
    }
    return out;
}

// The phone's message table (about ninety columns) after rounds of new messages and
// deletions: freed cells next to the start of a page's content area are merged into the
// gap, where old cell pointers stand before them. Every deleted row that lies there whole
// comes back, without a row id (its place holds the free block header), and no live
// message is among the rows carved from unallocated space.
TEST(Carver, FreedCellsMergedIntoTheGapOfAMessageTable)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("sms.db");
    std::map<QString, QString> deleted;
    std::set<QString> live;
    {
        kit::SmsDb sms(path);
        sms.db().exec(QStringLiteral("PRAGMA secure_delete=0"));
        sms.db().exec(QStringLiteral("PRAGMA synchronous=OFF"));
        const qint64 handle = sms.addHandle(QStringLiteral("+15550100"));
        std::mt19937 rng(20240601);
        const char* const words[] = {"alpha", "beta", "gamma", "delta", "omega", "zeta"};
        std::map<qint64, std::pair<QString, QString>> rows; // ROWID -> GUID, text
        qint64 serial = 0;
        for (int round = 0; round < 40; ++round) {
            for (uint32_t n = 5 + rng() % 36; n > 0; --n) {
                QString text = QStringLiteral("message %1").arg(++serial);
                for (uint32_t w = 1 + rng() % 40; w > 0; --w)
                    text += QLatin1Char(' ') + QLatin1String(words[rng() % 6]);
                const qint64 id = sms.addMessage({.text = text, .handle = handle, .time = 1600000000 + serial * 60});
                rows[id] = {kit::guidFor(id), text};
            }
            sms.db().commit();
            for (uint32_t n = 1 + rng() % 12; n > 0 && !rows.empty(); --n) {
                auto it = std::next(rows.begin(), qsizetype(rng() % rows.size()));
                sms.db().exec(QStringLiteral("DELETE FROM message WHERE ROWID=%1").arg(it->first));
                deleted.insert(it->second);
                rows.erase(it);
            }
        }
        for (const auto& [id, row] : rows)
            live.insert(row.first);
        sms.close();
    }
    const std::set<QString> merged = mergedFreedMessages(kit::fileBytes(path), deleted);
    ASSERT_GE(merged.size(), 10u) << "the fixture holds freed cells merged into page gaps";

    std::set<QString> carved;
    std::vector<std::string> withRowId;
    int liveCarved = 0;
    const CarveError err = carveSqliteFile(path.toStdString(), [&](const CarvedRow& row) {
        if (row.cells.size() < 3 || row.cells[1].serialType < 13 || !(row.cells[1].serialType & 1))
            return;
        const QString guid = QString::fromUtf8(reinterpret_cast<const char*>(row.cells[1].bytes), qsizetype(row.cells[1].length));
        carved.insert(guid);
        if (row.origin == CarvedRowOrigin::Unallocated && live.count(guid))
            liveCarved += 1;
        if (merged.count(guid) && row.hasRowId)
            withRowId.push_back(guid.toStdString());
    });
    ASSERT_FALSE(err) << err.message;
    std::vector<std::string> missed;
    for (const QString& guid : merged)
        if (!carved.count(guid))
            missed.push_back(guid.toStdString());
    EXPECT_THAT(missed, ::testing::IsEmpty()) << "of " << merged.size();
    EXPECT_THAT(withRowId, ::testing::IsEmpty()) << "a free block header read as a row id";
    EXPECT_EQ(liveCarved, 0);
}

} // namespace

namespace {

// A message table page with this history: eight messages; the five newest deleted one by one,
// newest first (each at the start of the content area, so the cell pointer array keeps their
// pointers behind its end); three new messages written into the gap; then two neighbouring
// ones of them deleted, then the one bordering the content area. SQLite merges the three
// freed cells into one block: the lowest cell's header takes the sizes of all of them, and the
// two cells above it keep the stale header of the block each was (next block 0, the size up to
// the merged block's end) in front of their records. The content area's start moves past the
// merged block, into the gap. The sizes of the new messages are chosen so that the old
// pointers right behind the array (those of the 7th and 8th message) read as a block header
// whose size ends in the middle of the middle cell: a walk that took that span as one block,
// carved its first row and went on after it, never tried the middle cell.
struct MergedBlockCase {
    const char* name;
    qint64 firstRowId;  // 1: row ids of one varint byte, so a block header covers the header size byte
};

void PrintTo(const MergedBlockCase& c, std::ostream* os) { *os << c.name; }

class MergedBlockInTheGap : public ::testing::TestWithParam<MergedBlockCase> {};

TEST_P(MergedBlockInTheGap, EveryCellOfTheBlockComesBack)
{
    const qint64 first = GetParam().firstRowId;
    QTemporaryDir dir;
    const QString path = dir.filePath("sms.db");
    std::map<std::string, std::string> written, merged;  // GUID -> text
    std::vector<uint32_t> slots;  // the cell pointer array after the first eight messages
    std::vector<uint32_t> cells;  // the three new messages' cells, in row id order
    uint32_t pageStart = 0;
    {
        kit::SmsDb sms(path);
        sms.db().exec(QStringLiteral("PRAGMA secure_delete=0"));
        const qint64 handle = sms.addHandle(QStringLiteral("+15550100"));
        if (first > 1)
            sms.db().exec(QStringLiteral("INSERT INTO sqlite_sequence(name, seq) VALUES('message', %1)").arg(first - 1));
        qint64 next = first;
        const auto add = [&](int textLength) {
            QString text = QStringLiteral("message %1 ").arg(next);
            while (text.size() < textLength)
                text += QLatin1Char("abcdefghij"[text.size() % 10]);
            const qint64 id = sms.addMessage({.text = text, .handle = handle, .time = 1600000000 + next * 60});
            EXPECT_EQ(id, next++);
            const std::string guid = kit::guidFor(id - first + 1).toStdString();
            written[guid] = text.toStdString();
            return guid;
        };
        const auto pointers = [&](int count) {
            const QByteArray bytes = kit::fileBytes(path);
            std::vector<uint32_t> out;
            for (int i = 0; i < count; ++i)
                out.push_back(be16(bytes, pageStart + 8 + 2 * i));
            return out;
        };

        for (int i = 0; i < 8; ++i)
            add(60);
        sms.db().commit();
        const QByteArray bytes = kit::fileBytes(path);
        const qsizetype at = bytes.indexOf(QByteArray::fromStdString(written.begin()->first));
        ASSERT_GT(at, 0);
        pageStart = uint32_t(at) / be16(bytes, 16) * be16(bytes, 16);
        ASSERT_EQ(uchar(bytes[pageStart]), 13);
        ASSERT_EQ(be16(bytes, pageStart + 3), 8u) << "the messages share one table leaf page";
        slots = pointers(8);

        for (qint64 id = first + 7; id >= first + 3; --id)
            sms.db().exec(QStringLiteral("DELETE FROM message WHERE ROWID = %1").arg(id));
        sms.db().commit();

        // A message's cell grows with its text byte for byte (its text's serial type takes
        // two bytes from 58 characters on). The old pointers at page offset 20 read as a
        // block of size slots[7]; it is to end in the middle of the middle cell (of 400 bytes).
        const int cell60 = int(slots[2] - slots[3]);
        const uint32_t spanEnd = 20 + slots[7];
        const int middle = 400, upper = int(slots[2] - spanEnd) - middle / 2;
        ASSERT_GE(upper, cell60);
        const std::string upperGuid = add(60 + upper - cell60), middleGuid = add(60 + middle - cell60),
                          lowerGuid = add(100);
        sms.db().commit();
        cells = pointers(6);
        cells.erase(cells.begin(), cells.begin() + 3);
        for (const std::string& guid : {upperGuid, middleGuid, lowerGuid})
            merged[guid] = written[guid];

        sms.db().exec(QStringLiteral("DELETE FROM message WHERE ROWID IN (%1, %2)").arg(first + 8).arg(first + 9));
        sms.db().commit();
        sms.db().exec(QStringLiteral("DELETE FROM message WHERE ROWID = %1").arg(first + 10));
        sms.close();
    }

    // The shape: the freed cells lie in the gap, the lowest one's block header covers all three,
    // the two above it keep their stale headers, and the old pointers at offset 20 read as a
    // block that holds the lowest cell's start and ends inside the middle cell.
    const QByteArray file = kit::fileBytes(path);
    const uint32_t upper = cells[0], middle = cells[1], lower = cells[2], blockEnd = slots[2];
    ASSERT_EQ(be16(file, pageStart + 3), 3u);
    ASSERT_EQ(be16(file, pageStart + 5), blockEnd) << "the freed cells lie in the gap";
    for (const uint32_t cell : {lower, middle, upper}) {
        SCOPED_TRACE(cell);
        EXPECT_EQ(be16(file, pageStart + cell), 0u) << "no next block";
        EXPECT_EQ(be16(file, pageStart + cell + 2), blockEnd - cell) << "the size up to the merged block's end";
    }
    EXPECT_EQ(be16(file, pageStart + 20), slots[6]);
    EXPECT_EQ(be16(file, pageStart + 22), slots[7]);
    EXPECT_GE(slots[6], 20 + slots[7]) << "the old pointers read as a block header";
    EXPECT_LT(lower, 20 + slots[7]);
    EXPECT_GT(20 + slots[7], middle + 4);
    EXPECT_LT(20 + slots[7], upper);

    std::map<std::string, std::string> carved;  // GUID -> text
    int rows = 0;
    const CarveError err = carveSqliteFile(path.toStdString(), [&](const CarvedRow& row) {
        const auto text = [](const CarvedCell& cell) {
            return cell.serialType >= 13 && (cell.serialType & 1)
                       ? std::string(reinterpret_cast<const char*>(cell.bytes), cell.length)
                       : std::string();
        };
        if (row.cells.size() >= 3 && written.count(text(row.cells[1]))) {
            carved.emplace(text(row.cells[1]), text(row.cells[2]));
            ++rows;
        }
    });
    ASSERT_FALSE(err) << err.message;
    EXPECT_EQ(carved, merged) << "every freed cell of the merged block, and no live message";
    EXPECT_EQ(rows, 3) << "each of them once";
}

INSTANTIATE_TEST_SUITE_P(Carver, MergedBlockInTheGap,
                         ::testing::Values(MergedBlockCase{"HeaderSizeCovered", 1}, MergedBlockCase{"HeaderWhole", 1000}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

// The number of columns of the record in a cell whose payload length and row id take four bytes.
int recordColumns(const QByteArray& cell)
{
    const int headerSize = uchar(cell[4]);
    int columns = 0;
    for (int at = 5; at < 4 + headerSize; ++at)
        columns += (uchar(cell[at]) & 0x80) == 0;
    return columns;
}

// A message table page whose gap holds an older freed span with several stale records before
// a deleted message, as SQLite leaves it. The cells lay, from low to high: a message X, two
// messages T and G, the message D (and, in the second shape, two fragment bytes, a message U
// and the message E). D (and E) were deleted while their neighbours lived: each got a free
// block header over its payload length and row id, naming its own size (D's the next block,
// E). X was deleted next: its header too. Then a b-tree balance moved T and G (and U) to
// another page, where they live on: freed right after X's block, they merged into it without
// headers of their own (their cells stand whole, old copies of live rows), and the merged
// block took D's block (and, in the second shape, the fragment and the blocks up to E's end)
// too: X's header names the whole span, D's stays in front of its record, stale, its block
// ending inside the span in the second shape. At last the cells below X were freed at the
// start of the content area, which moved to the span's end: the span lies in the gap, with
// old cell pointers behind the array. The row ids take two bytes, so each header covers
// exactly the payload length and the row id and the record header's size byte stands.
//
// When the phone's schema gained a column between these messages and newer ones on the same
// page (columnAdded), the live rows have one column more than the deleted ones: a deleted
// row with the fewer columns, read by its record header after a stale block header, is a row
// of the page all the same, as a whole cell of it is.
struct StaleSpanCase {
    const char* name;
    bool columnAdded;
    bool innerBlockEndsInside;  // D's block ends before the span's end, where U and E follow
};

void PrintTo(const StaleSpanCase& c, std::ostream* os) { *os << c.name; }

class StaleRecordsBeforeAnInnerHeader : public ::testing::TestWithParam<StaleSpanCase> {};

TEST_P(StaleRecordsBeforeAnInnerHeader, EveryDeletedRowComesBackOnceAndNoLiveRow)
{
    const StaleSpanCase& shape = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath("sms.db");
    std::map<std::string, std::string> written;  // GUID -> text, of every message
    std::map<std::string, QByteArray> cellOf;    // GUID -> its cell as SQLite wrote it
    std::map<char, std::string> guidOf;          // X, T, G, D, U, E -> GUID
    std::set<std::string> deleted;
    uint32_t pageStart = 0;
    {
        kit::SmsDb sms(path);
        sms.db().exec(QStringLiteral("PRAGMA secure_delete=0"));
        const qint64 handle = sms.addHandle(QStringLiteral("+15550100"));
        sms.db().exec(QStringLiteral("INSERT INTO sqlite_sequence(name, seq) VALUES('message', 999)"));
        qint64 serial = 0;
        const auto add = [&](const QString& text) {
            ++serial;
            sms.addMessage({.text = text, .handle = handle, .time = 1600000000 + serial * 60});
            const std::string guid = kit::guidFor(serial).toStdString();
            written[guid] = text.toStdString();
            return guid;
        };
        add(QStringLiteral("See you at 7"));
        guidOf['X'] = add(QStringLiteral("Deleted: the spare key is under the blue flower pot"));
        guidOf['T'] = add(QStringLiteral("Traffic is terrible"));
        guidOf['G'] = add(QStringLiteral("Good morning! Coffee at the usual place before work?"));
        guidOf['D'] = add(QStringLiteral("Deleted: meet me at the old pier at nine, come alone"));
        guidOf['U'] = add(QStringLiteral("Running 10 min late, sorry!"));
        guidOf['E'] = add(QStringLiteral("Deleted: the code for the gate is 4417"));
        add(QStringLiteral("brb"));
        add(QStringLiteral("Can you pick up milk on the way home?"));
        sms.db().commit();
        std::string newer;
        if (shape.columnAdded) {
            // A later iOS adds a column (the phones before it lack associated_message_emoji):
            // rows written from then on carry it.
            sms.db().exec(QStringLiteral("ALTER TABLE message ADD COLUMN associated_message_emoji TEXT"));
            newer = add(QStringLiteral("Call me when you land"));
            add(QStringLiteral("Happy birthday!!"));
            sms.db().commit();
        }
        const QByteArray bytes = kit::fileBytes(path);
        const int pageSize = int(be16(bytes, 16));
        const qsizetype at = bytes.indexOf(QByteArray::fromStdString(guidOf['X']));
        ASSERT_GT(at, 0);
        pageStart = uint32_t(at / pageSize * pageSize);
        ASSERT_EQ(uchar(bytes[pageStart]), 13);
        ASSERT_EQ(be16(bytes, pageStart + 3), uint32_t(written.size())) << "the messages share one table leaf page";
        for (uint32_t i = 0; i < written.size(); ++i) {
            const uint32_t cell = be16(bytes, pageStart + 8 + 2 * i);
            // payload length and row id (two bytes each), then the record
            ASSERT_EQ(uchar(bytes[pageStart + cell]) & 0x80, 0x80);
            ASSERT_EQ(uchar(bytes[pageStart + cell + 1]) & 0x80, 0);
            ASSERT_EQ(uchar(bytes[pageStart + cell + 2]) & 0x80, 0x80);
            ASSERT_EQ(uchar(bytes[pageStart + cell + 3]) & 0x80, 0);
            const uint32_t payload =
                ((uchar(bytes[pageStart + cell]) & 0x7f) << 7) | uchar(bytes[pageStart + cell + 1]);
            const QByteArray c = bytes.mid(pageStart + cell, 4 + payload);
            const auto guid = std::find_if(written.begin(), written.end(), [&](const auto& w) {
                return c.contains(QByteArray::fromStdString(w.first + w.second));
            });
            ASSERT_NE(guid, written.end());
            cellOf[guid->first] = c;
        }
        if (shape.columnAdded) {
            ASSERT_EQ(recordColumns(cellOf[newer]), recordColumns(cellOf[guidOf['D']]) + 1);
        }
        for (const char m : std::string(shape.innerBlockEndsInside ? "XDE" : "XD")) {
            const QString guid = QString::fromStdString(guidOf[m]);
            sms.db().exec(QStringLiteral("DELETE FROM message WHERE guid = '%1'").arg(guid));
            deleted.insert(guidOf[m]);
        }
        sms.close();
    }

    // The page as the history above leaves it. The deleted cells' places in the content area
    // are emptied (the span is their only trace), the gap is laid out again.
    QByteArray file = kit::fileBytes(path);
    const auto put16 = [&](uint32_t at, uint32_t v) {
        file[pageStart + at] = char(v >> 8);
        file[pageStart + at + 1] = char(v & 0xFF);
    };
    const uint32_t pointersEnd = 8 + 2 * be16(file, pageStart + 3);
    for (uint32_t block = be16(file, pageStart + 1); block != 0;) {
        const uint32_t next = be16(file, pageStart + block), size = be16(file, pageStart + block + 2);
        file.replace(pageStart + block, size, QByteArray(size, '\0'));
        block = next;
    }
    put16(1, 0);
    file[pageStart + 7] = 0;
    const uint32_t end = be16(file, pageStart + 5);  // the content area's start: the span's end
    file.replace(pageStart + pointersEnd, end - pointersEnd, QByteArray(end - pointersEnd, '\0'));
    // From the span's end down: [X][T][G][D] or [X][T][G][D][U][E], two fragment bytes after D.
    std::vector<std::pair<char, uint32_t>> layout;  // cell and its offset
    int64_t at = end;
    const std::string order = shape.innerBlockEndsInside ? "EUDGTX" : "DGTX";
    for (const char m : order) {
        at -= cellOf[guidOf[m]].size() + (m == 'D' && shape.innerBlockEndsInside ? 2 : 0);
        ASSERT_GT(at, int64_t(pointersEnd) + 16) << "the span fits in the gap";
        layout.emplace_back(m, uint32_t(at));
    }
    for (const auto& [m, where] : layout)
        file.replace(pageStart + where, cellOf[guidOf[m]].size(), cellOf[guidOf[m]]);
    std::map<char, uint32_t> offset(layout.begin(), layout.end());
    if (shape.innerBlockEndsInside) {
        put16(offset['E'], 0);
        put16(offset['E'] + 2, end - offset['E']);
        put16(offset['D'], offset['E']);
        put16(offset['D'] + 2, uint32_t(cellOf[guidOf['D']].size()));
    } else {
        put16(offset['D'], 0);
        put16(offset['D'] + 2, end - offset['D']);
    }
    put16(offset['X'], 0);
    put16(offset['X'] + 2, end - offset['X']);
    // Old cell pointers behind the array: those of the cells once below the span.
    for (uint32_t i = 0; i < 4; ++i)
        put16(pointersEnd + 2 * i, offset['X'] - 200 * (i + 1));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(file);
    }

    std::map<std::string, int> carved;  // GUID -> rows that carry it
    const CarveError err = carveSqliteFile(path.toStdString(), [&](const CarvedRow& row) {
        if (row.cells.size() < 3 || row.cells[1].serialType < 13 || !(row.cells[1].serialType & 1))
            return;
        const std::string guid(reinterpret_cast<const char*>(row.cells[1].bytes), row.cells[1].length);
        if (written.count(guid))
            carved[guid] += 1;
    });
    ASSERT_FALSE(err) << err.message;
    std::map<std::string, int> expected;
    for (const std::string& guid : deleted)
        expected[guid] = 1;
    EXPECT_EQ(carved, expected) << "every deleted message once, no live one nor an old copy of one";
}

INSTANTIATE_TEST_SUITE_P(
    Carver, StaleRecordsBeforeAnInnerHeader,
    ::testing::Values(StaleSpanCase{"SpanToTheContentArea", false, false},
                      StaleSpanCase{"InnerBlockEndsInside", false, true},
                      StaleSpanCase{"ColumnAddedSpanToTheContentArea", true, false},
                      StaleSpanCase{"ColumnAddedInnerBlockEndsInside", true, true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

// A message table page of 4096 bytes whose gap holds older freed cells, and among them a
// newer deleted message written over the tail of an older cell, as a phone's message database
// left them. SQLite writes a new cell into the end of a free slot; when the span around it is
// freed and merged, the new cell's block header (next block 0, its size up to the content
// area) stays, stale, among the older cell's last values. The cells are SQLite's own, of the
// phone's table width (95 columns) and of a small table; the row ids and payload lengths take
// two bytes each, so that a block header covers exactly the payload length and the row id.
//
// The gap's cells, from low to high (the last one ends at the content area's start):
//   - the round's span: an older deleted message O under the span's block header (next
//     block 0, the size up to the content area, or on one of the phone's pages past it, cut
//     there); two whole old copies of live messages (cells a b-tree balance moved away); and
//     the deleted message D over the second copy's last bytes;
//   - the phone's page: the deleted message D1 written over the last bytes of O, read after
//     its block header, and the deleted message D2 right after D1 (both freed together,
//     merged: D1's block ends at the content area, not where D1 ends).
// The page then holds its live rows, holds none any more (the table emptied, the page its
// root), or went to the freelist (the table dropped).
struct GapCell {
    qint64 id;       // a message's row id: a deleted one, or a live one's old copy
    bool stale;      // a block header over its payload length and row id; else it stands whole
    int coveredBy;   // bytes of its record that the next cell of the gap was written over
};

enum class PageState { Live, Emptied, Freelist };

struct OverwrittenTailCase {
    const char* name;
    int columns;
    int textLength;  // of each message: the phone's rows have a record header of 96 bytes
    int live;        // live messages, row ids from 200 on
    std::vector<GapCell> gap;
    int spanPast;    // bytes the first cell's header names past the content area (cut there)
    PageState state = PageState::Live;
};

void PrintTo(const OverwrittenTailCase& c, std::ostream* os) { *os << c.name; }

// Where the gap's cells start, laid out down from end: each ends where the next one starts,
// or inside it by the bytes the next one covers. Empty when they do not fit between from and
// end (sizes are summed as signed numbers: an unsigned difference would wrap, and a layout
// too large would be written into the page before).
std::vector<uint32_t> layDown(const std::vector<GapCell>& gap, const std::map<qint64, QByteArray>& cellOf,
                              uint32_t from, uint32_t end)
{
    std::vector<uint32_t> starts(gap.size());
    int64_t at = end;
    for (size_t k = gap.size(); k-- > 0;) {
        at -= int64_t(cellOf.at(gap[k].id).size()) - (k + 1 < gap.size() ? gap[k].coveredBy : 0);
        if (at < int64_t(from))
            return {};
        starts[k] = uint32_t(at);
    }
    return starts;
}

class DeletedCellOverAnOldCopysTail : public ::testing::TestWithParam<OverwrittenTailCase> {};

TEST_P(DeletedCellOverAnOldCopysTail, TheDeletedMessagesComeBackOnceAndNoLiveOne)
{
    const OverwrittenTailCase& shape = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath("sms.db");
    std::set<qint64> live, deleted, all;
    for (qint64 id = 200; id < 200 + shape.live; ++id)
        live.insert(id);
    for (const GapCell& c : shape.gap)
        if (!live.count(c.id))
            deleted.insert(c.id);
    all = live;
    all.insert(deleted.begin(), deleted.end());
    // ROWID, guid, text, three dates, then flags.
    const auto text = [&](qint64 id) {
        QString t = QStringLiteral("message %1: see you at the station after dinner, call me when home").arg(id);
        while (t.size() < shape.textLength)
            t += t;
        return t.left(shape.textLength);
    };
    {
        QStringList columns{QStringLiteral("ROWID INTEGER PRIMARY KEY"), QStringLiteral("guid TEXT"),
                            QStringLiteral("text TEXT")};
        for (int i = 3; i < shape.columns; ++i)
            columns << QStringLiteral("c%1 INTEGER").arg(i);
        QStringList sql;
        // A table dropped first takes the freelist's trunk: the message page is a leaf of it.
        if (shape.state == PageState::Freelist)
            sql << QStringLiteral("CREATE TABLE other (x)") << QStringLiteral("INSERT INTO other VALUES (1)");
        sql << "CREATE TABLE message (" + columns.join(',') + ")";
        for (const qint64 id : all) {
            QStringList values{QString::number(id), "'" + kit::guidFor(id) + "'", "'" + text(id) + "'"};
            for (int i = 3; i < shape.columns; ++i)
                values << QString::number(i < 6 ? 700000000000000000LL + id * 1000 + i : (id + i) % 3);
            sql << "INSERT INTO message VALUES (" + values.join(',') + ")";
        }
        build(path, sql);
    }
    QByteArray file = kit::fileBytes(path);
    const qsizetype found = file.indexOf(kit::guidFor(200).toLatin1());
    ASSERT_GT(found, 0);
    const uint32_t pageStart = uint32_t(found / 4096 * 4096);
    ASSERT_EQ(be16(file, 16), 4096u);
    ASSERT_EQ(uchar(file[pageStart]), 13);
    ASSERT_EQ(be16(file, pageStart + 3), all.size()) << "the messages share one table leaf page";
    std::map<qint64, QByteArray> cellOf;  // row id -> its cell as SQLite wrote it
    for (uint32_t i = 0; i < all.size(); ++i) {
        const uint32_t cell = be16(file, pageStart + 8 + 2 * i);
        ASSERT_EQ(uchar(file[pageStart + cell]) & 0x80, 0x80) << "a payload length of two bytes";
        ASSERT_EQ(uchar(file[pageStart + cell + 2]) & 0x80, 0x80) << "a row id of two bytes";
        const uint32_t payload = ((uchar(file[pageStart + cell]) & 0x7f) << 7) | uchar(file[pageStart + cell + 1]);
        const qint64 id = ((uchar(file[pageStart + cell + 2]) & 0x7f) << 7) | uchar(file[pageStart + cell + 3]);
        cellOf[id] = file.mid(pageStart + cell, 4 + payload);
    }
    ASSERT_GE(uchar(cellOf[*deleted.begin()][4]), shape.columns + 1) << "the record header's size byte";
    const auto sqlite = [&](const QString& sql) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
        const int rc = sqlite3_exec(db, ("PRAGMA secure_delete=0; " + sql).toUtf8().constData(), nullptr, nullptr,
                                    nullptr);
        sqlite3_close(db);
        ASSERT_EQ(rc, SQLITE_OK) << sql.toStdString();
    };
    QStringList ids;
    for (const qint64 id : deleted)
        ids << QString::number(id);
    sqlite("DELETE FROM message WHERE ROWID IN (" + ids.join(',') + ")");

    // The page as the history above leaves it: the freed cells' places in the content area
    // emptied, the gap laid out again.
    file = kit::fileBytes(path);
    const auto put16 = [&](uint32_t at, uint32_t v) {
        file[pageStart + at] = char(v >> 8);
        file[pageStart + at + 1] = char(v & 0xFF);
    };
    ASSERT_EQ(be16(file, pageStart + 3), live.size());
    for (uint32_t block = be16(file, pageStart + 1); block != 0;) {
        const uint32_t next = be16(file, pageStart + block), size = be16(file, pageStart + block + 2);
        file.replace(pageStart + block, size, QByteArray(size, '\0'));
        block = next;
    }
    put16(1, 0);
    file[pageStart + 7] = 0;
    const uint32_t pointersEnd = 8 + 2 * uint32_t(live.size()), end = be16(file, pageStart + 5);
    file.replace(pageStart + pointersEnd, end - pointersEnd, QByteArray(end - pointersEnd, '\0'));
    const std::vector<uint32_t> starts = layDown(shape.gap, cellOf, pointersEnd + 16, end);
    ASSERT_EQ(starts.size(), shape.gap.size()) << "the gap's cells fit between the pointers and the content area";
    for (size_t k = 0; k < shape.gap.size(); ++k)
        file.replace(pageStart + starts[k], cellOf[shape.gap[k].id].size(), cellOf[shape.gap[k].id]);
    for (size_t k = 0; k < shape.gap.size(); ++k) {
        if (shape.gap[k].stale) {
            put16(starts[k], 0);
            put16(starts[k] + 2, end - starts[k] + uint32_t(k == 0 ? shape.spanPast : 0));
        }
    }
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(file);
    }
    std::map<qint64, int> expected;
    for (const qint64 id : deleted)
        expected[id] = 1;
    if (shape.state != PageState::Live) {
        sqlite(shape.state == PageState::Emptied ? QStringLiteral("DELETE FROM message")
                                                 : QStringLiteral("DROP TABLE other; DROP TABLE message"));
        // An emptied root page keeps its bytes behind a header of no cells; a page SQLite hands
        // to the freelist as a leaf is not written again (it keeps its header and cells too).
        const QByteArray after = kit::fileBytes(path);
        if (shape.state == PageState::Emptied) {
            ASSERT_EQ(be16(after, pageStart + 3), 0u) << "the page holds no row";
            ASSERT_EQ(after.mid(pageStart + 8, 4088), file.mid(pageStart + 8, 4088)) << "the page's bytes stay";
        } else {
            ASSERT_EQ(after.mid(pageStart, 4096), file.mid(pageStart, 4096)) << "the page's bytes stay";
            const uint32_t trunk = be32(after, 32);
            ASSERT_GE(trunk, 2u);
            const qsizetype t = qsizetype(trunk - 1) * 4096;
            ASSERT_EQ(be32(after, t + 4), 1u);
            ASSERT_EQ(be32(after, t + 8), pageStart / 4096 + 1) << "the page is a leaf of the freelist";
        }
        // Every message of the page is deleted now: the live ones' cells stand whole. An old
        // copy whose tail a newer cell covers holds its own bytes only up to that cell: cut
        // there, it is a copy of the message's whole cell and not given again.
        for (const qint64 id : live)
            expected[id] = 1;
    }

    std::map<qint64, int> carved;  // row id of the message whose GUID a row carries -> rows
    const CarveError err = carveSqliteFile(path.toStdString(), [&](const CarvedRow& row) {
        if (row.cells.size() < 3 || row.cells[1].serialType != 13 + 2 * 36)
            return;
        const QString guid = QString::fromLatin1(reinterpret_cast<const char*>(row.cells[1].bytes), 36);
        for (const qint64 id : all)
            carved[id] += guid == kit::guidFor(id);
    });
    ASSERT_FALSE(err) << err.message;
    std::erase_if(carved, [](const auto& c) { return c.second == 0; });
    EXPECT_EQ(carved, expected) << "every deleted message once, no live one nor an old copy of one";
}

// The round's span: O under the span's header, two old copies of live messages (202, 203),
// D over the second copy's tail. The phone's page: O, then D1 over O's last 52 bytes (the
// phone's page named 52), then D2.
std::vector<GapCell> spanWithCopies(int covered)
{
    return {{190, true, 0}, {202, false, 0}, {203, false, covered}, {210, true, 0}};
}
const std::vector<GapCell> mergedOverTail(int covered) { return {{190, true, covered}, {220, true, 0}, {230, true, 0}}; }

INSTANTIATE_TEST_SUITE_P(
    Carver, DeletedCellOverAnOldCopysTail,
    ::testing::Values(OverwrittenTailCase{"PhonesMessageTable", 95, 50, 7, spanWithCopies(28), 0},
                      OverwrittenTailCase{"SpanPastTheContentArea", 95, 50, 7, spanWithCopies(18), 700},
                      OverwrittenTailCase{"SmallTable", 8, 80, 7, spanWithCopies(12), 0},
                      OverwrittenTailCase{"PhonesPageMergedCellsOverAnOlderTail", 95, 50, 12, mergedOverTail(52), 252},
                      OverwrittenTailCase{"SmallTableMergedCellsOverAnOlderTail", 8, 80, 12, mergedOverTail(20), 0},
                      OverwrittenTailCase{"EmptiedPage", 95, 50, 7, spanWithCopies(28), 0, PageState::Emptied},
                      OverwrittenTailCase{"FreelistPage", 95, 50, 7, spanWithCopies(28), 0, PageState::Freelist},
                      OverwrittenTailCase{"EmptiedPhonesPage", 95, 50, 12, mergedOverTail(52), 252,
                                          PageState::Emptied}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

// The pages of the carve bench's crafted gaps (carve --make-gap-headers, --make-packed-cells,
// --make-twins, --make-chain, pages of 4096 bytes; kept as the fuzz target's seeds): every
// table leaf page keeps two live cells of a table of four columns and its gap is rewritten.
//   - Repeated headers: one freed cell, then the bytes 00 00 00 20 05 13 13 13 over and over,
//     a plausible block header and record header at every 8th byte, each of the same record.
//   - Packed freed cells: the page's other cells freed back to back, each block covering only
//     itself. The pages are those of the bench's file of 4 MB (161, 713 and 742) where bytes
//     inside a freed cell read as a block header whose block runs into the cells after it,
//     and where a freed cell's block header and record read as a whole cell of their own.
//   - Twins: the same, each freed cell followed by a freed copy of itself: two rows with the
//     same values, both row ids under their block headers.
//   - Chain: one freed cell, then 8-byte stale headers 00 00 SS SS 05 13 13 13, each block
//     ending at the gap's end, each inside the one before.
//   - Nested: the page's other cells back to back, each under a stale header (next block 0)
//     whose block reaches the gap's end, as the cells of a merged block keep them. The pages
//     are those of the bench's 16 MB file (1739, 3316, 78) where a whole cell read over such
//     a header cut the walk in the middle of a freed cell, or rows came twice; and pages of
//     2048 bytes of its 4 MB file (502, 1347, 503): on 502 a cell's last value read as the
//     header of a blob over the cells after it, and a record header read from the first
//     cell's block header; on 1347 a whole cell read over the last cell's stale header.
// The carver hands out each freed cell (each copy of a twin), a record read from the
// repeated bytes once a page, nothing made of the bytes of neighbouring record headers, and
// in the chain no more than a record for every third header (each record read there runs
// over the next two headers).
struct CraftedGap {
    enum Freed { FirstBlock, ChainedBlocks, BlocksToTheGapsEnd };
    const char* name;
    const char* seed;
    Freed freed;     // which blocks hold the freed cells
    int copies;      // of each freed cell
    int junkAtMost;  // rows that are no freed cell, a page: -1 for one per third header
};

void PrintTo(const CraftedGap& c, std::ostream* os) { *os << c.name; }

class CraftedGaps : public ::testing::TestWithParam<CraftedGap> {};

TEST_P(CraftedGaps, EachRecordOnceAPageAndNoPiecesOfNeighbours)
{
    const CraftedGap& shape = GetParam();
    const QByteArray file = kit::fileBytes(QStringLiteral(VELMOR_SOURCE_DIR "/fuzz/carver/") + shape.seed);
    const uint32_t pageSize = be16(file, 16);
    ASSERT_GT(file.size(), 4 * pageSize);
    // The freed cells of each rewritten page: the blocks chained from the gap's start, and
    // the junk each may give.
    std::map<uint32_t, uint32_t> freedCells, junkAtMost;  // by page number
    for (uint32_t number = 2; number <= uint32_t(file.size()) / pageSize; ++number) {
        const qsizetype page = qsizetype(number - 1) * pageSize;
        if (uchar(file[page]) != 13 || be16(file, page + 3) != 2)
            continue;
        const uint32_t gapEnd = be16(file, page + 5);
        uint32_t cells = 0, block = 12;
        if (shape.freed == CraftedGap::BlocksToTheGapsEnd) {
            for (uint32_t at = 12; at + 4 <= gapEnd; ++at)
                cells += be16(file, page + at) == 0 && be16(file, page + at + 2) == gapEnd - at;
        } else {
            for (;; block = be16(file, page + block)) {
                ++cells;
                if (shape.freed == CraftedGap::FirstBlock || be16(file, page + block) == 0)
                    break;
            }
        }
        freedCells[number] = cells;
        const uint32_t headers = (gapEnd - block - be16(file, page + block + 2)) / 8;
        junkAtMost[number] = shape.junkAtMost >= 0 ? uint32_t(shape.junkAtMost) : (headers + 2) / 3;
    }
    ASSERT_GE(freedCells.size(), 2u);

    std::map<uint32_t, std::vector<std::string>> rows;  // page number -> the rows it gave
    const CarveError err = carveSqliteBytes(reinterpret_cast<const uint8_t*>(file.constData()), uint64_t(file.size()),
                                            [&](const CarvedRow& row) { rows[row.page].push_back(describe(row)); });
    ASSERT_FALSE(err) << err.message;
    for (const auto& [number, cells] : freedCells) {
        SCOPED_TRACE(number);
        std::map<std::string, int> got;
        for (const std::string& r : rows[number])
            got[r] += 1;
        // A row of the table, its row id lost: NULL (the row id's column), 'contact N', its
        // words, n (read after its block header, or by its record header alone where the
        // block header and the row id's last byte lie within a cell prefix of the array).
        size_t tableRows = 0, junk = 0;
        for (const auto& [row, times] : got) {
            if (row.find(" NULL 'contact ") == row.find(' ')) {
                tableRows += size_t(times);
                EXPECT_EQ(times, shape.copies) << row;
            } else {
                junk += size_t(times);
                EXPECT_EQ(times, 1) << "handed out twice: " << row;
            }
        }
        EXPECT_EQ(tableRows, cells);
        EXPECT_LE(junk, junkAtMost[number]) << ::testing::PrintToString(rows[number]);
    }
}

INSTANTIATE_TEST_SUITE_P(Carver, CraftedGaps,
                         ::testing::Values(
                             CraftedGap{"RepeatedHeaders", "seed-gap-headers.db", CraftedGap::FirstBlock, 1, 1},
                             CraftedGap{"PackedFreedCells", "seed-packed-cells.db", CraftedGap::ChainedBlocks, 1, 0},
                             CraftedGap{"Twins", "seed-twins.db", CraftedGap::ChainedBlocks, 2, 0},
                             CraftedGap{"Chain", "seed-chain.db", CraftedGap::FirstBlock, 1, -1},
                             CraftedGap{"Nested", "seed-nested.db", CraftedGap::BlocksToTheGapsEnd, 1, 0},
                             CraftedGap{"NestedOfTwoKiB", "seed-nested-2048.db", CraftedGap::BlocksToTheGapsEnd, 1, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

// The rows each of the carve bench's crafted layouts must give, at every page size SQLite
// allows: every freed cell whose record header stands comes back, none twice from bytes that
// overlap, and no live row. The files hold about a dozen rewritten leaf pages each.
struct CraftedLayout {
    const char* name;
    kit::GapLayout layout;
};

void PrintTo(const CraftedLayout& c, std::ostream* os) { *os << c.name; }

class CraftedLayouts : public ::testing::TestWithParam<std::tuple<CraftedLayout, int>> {};

TEST_P(CraftedLayouts, EveryFreedCellOnceAndNoLiveRow)
{
    const auto& [shape, pageSize] = GetParam();
    QTemporaryDir dir;
    const std::string path = dir.filePath("crafted.db").toStdString();
    kit::CraftedGapFile made;
    ASSERT_TRUE(kit::makeCraftedGaps(path, std::max(0.02, 12.0 * pageSize / (1 << 20)), size_t(pageSize),
                                     shape.layout, made));
    ASSERT_GE(made.leaves, 8u);
    const kit::GapCheck check = kit::checkCraftedGaps(kit::fileBytes(QString::fromStdString(path)).toStdString(),
                                                      made.freed);
    ASSERT_FALSE(check.failed) << check.error;
    std::vector<std::string> missed;
    for (const kit::FreedCell& f : check.missedCells)
        missed.push_back("page " + std::to_string(f.page) + " at " + std::to_string(f.start));
    EXPECT_THAT(missed, ::testing::IsEmpty()) << "of " << check.freed << " freed cells";
    EXPECT_EQ(check.twice, 0u);
    EXPECT_EQ(check.live, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Carver, CraftedLayouts,
    ::testing::Combine(::testing::Values(CraftedLayout{"PackedCells", kit::GapLayout::PackedCells},
                                         CraftedLayout{"GapHeaders", kit::GapLayout::Headers},
                                         CraftedLayout{"Twins", kit::GapLayout::Twins},
                                         CraftedLayout{"Chain", kit::GapLayout::Chain},
                                         CraftedLayout{"Nested", kit::GapLayout::Nested}),
                       ::testing::Values(512, 1024, 2048, 4096, 8192, 16384, 32768, 65536)),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + "Pages" + std::to_string(std::get<1>(info.param));
    });

} // namespace
