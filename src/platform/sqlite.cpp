/*
 * Opens SQLite databases, runs statements on them and finds which rows of a damaged table still
 * read. openReadOnly() works on a private copy when a write-ahead log is involved or the file is
 * cut short, then gives the connection a step budget enforced by a progress handler. A
 * SqliteStatement shares that budget with its SqliteDb and restarts the count at its first step.
 * Statements are bound, then stepped until false, and failed() tells an error from the end.
 * probeTable() works this way with two statements, and its TableDamage turns the result into an
 * SQL filter and a text.
 */
#include "platform/sqlite.h"

#include "platform/huge_pages.h"
#include "platform/text.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>

#include <sqlite3.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <malloc.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <optional>
#include <vector>

namespace velmor {

namespace {

// openReadOnly() takes the larger of this floor and pages times gBudgetPerPage: 100 pages give 10
// million steps, so the floor of 200 million holds; 10000 pages give 1000 million.
std::atomic<qint64> gBudgetFloor{200'000'000};
std::atomic<qint64> gBudgetPerPage{100'000};
// The progress handler runs every this many virtual machine steps.
constexpr int kStepsPerTick = 1000;

// SQLite's memory, from the C heap as SQLite's own allocator takes it, except that a
// buffer of megabytes is written into huge pages where the kernel offers them. A value
// that runs over many overflow pages (a blob of tens of megabytes where a text was) is
// copied whole into one such buffer, and its 4 KiB pages' faults cost more than the copy.
constexpr int kLargeAllocation = 4 << 20;

// The advice is given before SQLite writes into the buffer, as a page is set up at its first
// write. The allocator's functions must stay with the same C heap, since blocks pass between them.
void* sqliteMalloc(int size)
{
    void* p = std::malloc(size_t(size));
    if (p && size >= kLargeAllocation)
        adviseHugePages(p, size_t(size));
    return p;
}

void sqliteFree(void* p)
{
    std::free(p);
}

void* sqliteRealloc(void* p, int size)
{
    void* q = std::realloc(p, size_t(size));
    if (q && size >= kLargeAllocation)
        adviseHugePages(q, size_t(size));
    return q;
}

int sqliteSize(void* p)
{
    return int(malloc_usable_size(p));
}

int sqliteRoundup(int size)
{
    // Rounds up to a multiple of 8: 13 becomes 16, and 16 stays 16.
    return (size + 7) & ~7;
}

int sqliteInit(void*)
{
    return SQLITE_OK;
}

void sqliteShutdown(void*) {}

// Before the first connection: SQLite takes its allocator only before it starts. Where
// something in the process started it already, it keeps its own (nothing is lost but the
// advice).
void useSqliteMemory()
{
    static std::once_flag once;
    // sqlite3_config is not threadsafe, so concurrent first openings wait here for one call.
    std::call_once(once, [] {
        static const sqlite3_mem_methods methods{sqliteMalloc, sqliteFree,     sqliteRealloc, sqliteSize,
                                                 sqliteRoundup, sqliteInit, sqliteShutdown, nullptr};
        sqlite3_config(SQLITE_CONFIG_MALLOC, &methods);
    });
}

QString fail(QString* error, const QString& message)
{
    if (error)
        *error = message;
    return message;
}

// True for a regular file; a FIFO, a device or a folder is refused before SQLite opens it.
bool isRegularFile(const QString& path, QString* error)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        fail(error, QStringLiteral("no such file"));
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        fail(error, QStringLiteral("not a regular file"));
        return false;
    }
    return true;
}

// Needs at + 3 inside b. The bytes go through quint8 first, since a signed char of 0x80 or more
// would spread its sign over the higher bits.
quint32 bigEndian32(const QByteArray& b, int at)
{
    return (quint32(quint8(b[at])) << 24) | (quint32(quint8(b[at + 1])) << 16) | (quint32(quint8(b[at + 2])) << 8)
        | quint32(quint8(b[at + 3]));
}

// What the database's first 100 bytes say, and the file's own size.
struct FileHeader {
    SqliteFileHeader header;
    qint64 actualSize = 0;
};

FileHeader readFileHeader(const QString& path)
{
    FileHeader h;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return h;
    h.actualSize = f.size();
    h.header = parseSqliteFileHeader(f.read(100));
    return h;
}

// Copies from into to, zero-filled up to size (a file cut short then opens, and the
// pages past the cut read as damaged instead of SQLite refusing the whole file). The copy
// is a scratch file of a private folder, removed with it: it needs no sync and no rename,
// but every write is checked to its last byte, so that a copy the disk took only in part
// is never read as the database; the failure names its cause.
bool copyInto(const QString& from, const QString& to, qint64 size, QString* error)
{
    // Takes the error number as an argument because a close() on the way out may overwrite errno.
    const auto failed = [&](int number) {
        fail(error, QStringLiteral("cannot copy %1 for reading: %2").arg(from, qt_error_string(number)));
        return false;
    };
    const int in = ::open(QFile::encodeName(from).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return failed(errno);
    // Unlinking first and then creating with O_EXCL and O_NOFOLLOW puts the copy into a new file,
    // never into an existing one or through a link.
    const QByteArray target = QFile::encodeName(to);
    ::unlink(target.constData());
    const int out = ::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        const int number = errno;
        ::close(in);
        return failed(number);
    }
    int number = 0;
    std::vector<char> buffer(1 << 20);
    while (number == 0) {
        ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            number = errno;
            break;
        }
        if (n == 0)
            break;
        for (const char* p = buffer.data(); n > 0 && number == 0;) {
            const ssize_t put = ::write(out, p, size_t(n));
            if (put < 0 && errno == EINTR)
                continue;
            // A write of 0 bytes sets no errno and could repeat for ever; it counts as a full
            // disk.
            if (put <= 0)
                number = put < 0 ? errno : ENOSPC;
            else {
                p += put;
                n -= put;
            }
        }
    }
    struct stat st {};
    // Only ever lengthens: a 6000-byte file whose header says 8192 gains 2192 zero bytes. A size
    // of 0 asks for no filling.
    if (number == 0 && size > 0 && ::fstat(out, &st) == 0 && size > st.st_size && ::ftruncate(out, off_t(size)) != 0)
        number = errno;
    // close() can report a write that failed late; an earlier error is kept over it.
    if (::close(out) != 0 && number == 0)
        number = errno;
    ::close(in);
    if (number != 0) {
        ::unlink(target.constData());
        return failed(number);
    }
    return true;
}

// Table names cannot be bound as parameters, so they are written as SQL identifiers: a"b becomes
// "a""b".
QString quoted(const QString& name)
{
    QString out = name;
    out.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + out + QLatin1Char('"');
}

} // namespace

// The progress handler holds a raw pointer to this; it lives on the heap, so moving the SqliteDb
// leaves its address unchanged. A tick is kStepsPerTick steps, and tripped tells this limit from
// other interrupts.
struct SqliteDb::Budget {
    qint64 limitTicks = 0;
    qint64 usedTicks = 0;
    bool tripped = false;
};

SqliteDb::SqliteDb() = default;
SqliteDb::~SqliteDb() = default;
SqliteDb::SqliteDb(SqliteDb&&) noexcept = default;
SqliteDb& SqliteDb::operator=(SqliteDb&&) noexcept = default;

void SqliteDb::Closer::operator()(sqlite3* db) const
{
    // With statements still open, close_v2 defers the closing until the last one is finalised.
    // Such a statement holds its own share of the budget the handler points to.
    sqlite3_close_v2(db);
}

void SqliteDb::close()
{
    // The connection goes first: its handler points into the budget, and its files may lie in the
    // copy's folder.
    db_.reset();
    budget_.reset();
    copy_.reset();
}

// Affects databases opened read-only after the call; open ones keep the limit computed at their
// opening.
void SqliteDb::setStatementBudget(qint64 floorSteps, qint64 stepsPerPage)
{
    gBudgetFloor = floorSteps;
    gBudgetPerPage = stepsPerPage;
}

SqliteFileHeader parseSqliteFileHeader(const QByteArray& head)
{
    SqliteFileHeader h;
    if (head.size() < 20 || !head.startsWith(QByteArray("SQLite format 3\0", 16)))
        return h;
    // Two big-endian bytes: 10 00 is 4096. 65536 does not fit in them and is stored as 1.
    const quint32 raw = (quint32(quint8(head[16])) << 8) | quint8(head[17]);
    const qint64 pageSize = raw == 1 ? 65536 : raw;
    // A power of two has no bit in common with its predecessor: 4096 & 4095 is 0, 1000 & 999 is
    // 992.
    if (pageSize < 512 || (pageSize & (pageSize - 1)) != 0)
        return h;
    h.valid = true;
    h.pageSize = pageSize;
    h.wal = head[18] == 2 || head[19] == 2;
    if (head.size() >= 100) {
        const quint32 pages = bigEndian32(head, 28);
        // The page count at 28 holds only if the change counter at 24 equals the one noted at 92;
        // a writer that does not maintain the count leaves them different. 10 pages of 4096 give
        // 40960 bytes.
        if (pages > 0 && bigEndian32(head, 24) == bigEndian32(head, 92))
            h.expectedSize = pageSize * qint64(pages);
    }
    return h;
}

// On failure the returned SqliteDb is not open and error says why. The budget comes last, because
// it is sized from the page count that the opened database tells.
SqliteDb SqliteDb::openReadOnly(const QString& path, QString* error)
{
    SqliteDb out;
    if (!isRegularFile(path, error))
        return out;
    QString openPath = path;
    const QString wal = path + QStringLiteral("-wal");
    const FileHeader header = readFileHeader(path);
    const qint64 expectedSize = header.header.expectedSize;
    const bool cutShort = expectedSize > header.actualSize;
    if (header.header.wal || QFileInfo::exists(wal) || cutShort) {
        // SQLite would create "-shm" (and "-wal") beside the user's file, and cannot read
        // at all where the user may not write: read a private copy of both files instead.
        // SQLite refuses a file shorter than its header says: the copy is filled up.
        auto copy = std::make_unique<QTemporaryDir>();
        if (!copy->isValid()) {
            fail(error, QStringLiteral("no temporary folder for a copy of the database"));
            return out;
        }
        openPath = copy->filePath(QStringLiteral("copy.db"));
        if (!copyInto(path, openPath, cutShort ? expectedSize : 0, error))
            return out;
        // SQLite finds the log by the database's name plus "-wal", so the copy must keep that
        // pairing. Until copy_ takes the folder, a failure removes it with the local pointer.
        if (QFileInfo(wal).isFile() && !copyInto(wal, openPath + QStringLiteral("-wal"), 0, error))
            return out;
        out.copy_ = std::move(copy);
        if (cutShort)
            out.fileDamage_ = QStringLiteral("the file is cut short: %1 of its %2 bytes")
                                  .arg(header.actualSize)
                                  .arg(expectedSize);
    }

    sqlite3* db = nullptr;
    // mode=ro through a URI so that a file name with "?" or "#" is taken literally.
    QUrl url = QUrl::fromLocalFile(openPath);
    url.setQuery(QStringLiteral("mode=ro"));
    const QByteArray uri = url.toEncoded();
    useSqliteMemory();
    const int rc = sqlite3_open_v2(uri.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    if (rc != SQLITE_OK) {
        if (error)
            *error = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("out of memory");
        // A failed open usually still yields a handle, which carries the message and has to be
        // closed.
        sqlite3_close_v2(db);
        return out;
    }
    out.path_ = path;
    out.db_.reset(db);
    sqlite3_busy_timeout(db, 2000);
    out.exec(QStringLiteral("PRAGMA query_only=1"));
    // Opening is lazy: touch the schema so that a file that is no database fails here.
    if (!out.exec(QStringLiteral("SELECT count(*) FROM sqlite_master"), error)) {
        out.close();
        return out;
    }
    qint64 pages = 0;
    {
        // Runs before budget_ is set, hence without a limit. If it fails, pages stays 0 and the
        // floor applies.
        SqliteStatement st(out, QStringLiteral("PRAGMA page_count"));
        if (st.step())
            pages = st.integerAt(0);
    }
    out.budget_ = std::make_shared<Budget>();
    const qint64 perPage = gBudgetPerPage.load();
    // Compares before multiplying, so that a huge page count saturates instead of overflowing; the
    // inner maximum also avoids a division by zero.
    const qint64 steps = std::max<qint64>(gBudgetFloor.load(),
                                          pages > std::numeric_limits<qint64>::max() / std::max<qint64>(1, perPage)
                                              ? std::numeric_limits<qint64>::max()
                                              : pages * perPage);
    out.budget_->limitTicks = steps / kStepsPerTick + 1;
    // A non-zero return makes SQLite stop the running statement with SQLITE_INTERRUPT, which
    // step() explains by way of tripped.
    sqlite3_progress_handler(
        db, kStepsPerTick,
        [](void* p) -> int {
            auto* budget = static_cast<Budget*>(p);
            if (++budget->usedTicks <= budget->limitTicks)
                return 0;
            budget->tripped = true;
            return 1;
        },
        out.budget_.get());
    return out;
}

// Works on the file itself, with neither a copy nor a step budget. The schema is not touched here,
// so a file that is no database shows only at a later statement.
SqliteDb SqliteDb::openReadWrite(const QString& path, bool create, QString* error)
{
    SqliteDb out;
    sqlite3* db = nullptr;
    int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
    const QByteArray p = path.toUtf8();
    useSqliteMemory();
    const int rc = sqlite3_open_v2(p.constData(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        if (error)
            *error = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("out of memory");
        sqlite3_close_v2(db);
        return out;
    }
    out.db_.reset(db);
    // Damage read in it is told by this path, as in a file opened only to be read.
    out.path_ = path;
    sqlite3_busy_timeout(db, 2000);
    return out;
}

QString SqliteDb::lastError() const
{
    return db_ ? QString::fromUtf8(sqlite3_errmsg(db_.get())) : QStringLiteral("database not open");
}

// Runs the statements in sql up to the first that fails and drops any rows. SQLite allocates msg,
// which is freed after its copy is made.
bool SqliteDb::exec(const QString& sql, QString* error)
{
    if (!db_) {
        if (error)
            *error = QStringLiteral("database not open");
        return false;
    }
    char* msg = nullptr;
    const int rc = sqlite3_exec(db_.get(), sql.toUtf8().constData(), nullptr, nullptr, &msg);
    if (rc != SQLITE_OK) {
        if (error)
            *error = msg ? QString::fromUtf8(msg) : lastError();
        sqlite3_free(msg);
        return false;
    }
    return true;
}

bool SqliteDb::tableExists(const QString& table) const
{
    SqliteStatement st(*this, QStringLiteral("SELECT 1 FROM sqlite_master WHERE type='table' AND name=?"));
    st.bind(1, table);
    return st.step();
}

// Gives an SQL condition that is true for the readable rows. Each range is read from its first id
// for exactly its number of rows: first 1 with 40 rows becomes ROWID >= 1 LIMIT 40, so the scan
// ends before the damage behind it. An upper bound on ROWID might have to read on to see that it
// is passed. The outer SELECT is needed because SQLite allows no ORDER BY or LIMIT directly inside
// a UNION ALL.
QString TableDamage::filter(const QString& rowidExpr) const
{
    if (!damaged())
        return QStringLiteral("1");
    if (readable.isEmpty())
        return QStringLiteral("0");
    QStringList parts;
    for (const RowidRange& r : readable)
        parts << QStringLiteral("SELECT * FROM (SELECT ROWID FROM %1 WHERE ROWID >= %2 ORDER BY ROWID LIMIT %3)")
                     .arg(quoted(table))
                     .arg(r.first)
                     .arg(r.rows);
    return QStringLiteral("(%1 IN (%2))").arg(rowidExpr, parts.join(QStringLiteral(" UNION ALL ")));
}

QString TableDamage::skippedText() const
{
    QStringList parts;
    for (const RowidRange& r : skipped) {
        // The smallest and largest qint64 stand for open ends: ranges min to 9, 41 to 60 and 100
        // to max read "row ids up to 9, 41-60, from 100 on".
        const bool fromStart = r.first == std::numeric_limits<qint64>::min();
        if (fromStart && r.last == std::numeric_limits<qint64>::max())
            return QStringLiteral("every row");
        if (fromStart)
            parts << QStringLiteral("up to %1").arg(r.last);
        else if (r.last == std::numeric_limits<qint64>::max())
            parts << QStringLiteral("from %1 on").arg(r.first);
        else if (r.first == r.last)
            parts << QString::number(r.first);
        else
            parts << QStringLiteral("%1-%2").arg(r.first).arg(r.last);
    }
    if (parts.isEmpty())
        return {};
    return QStringLiteral("row ids ") + parts.join(QStringLiteral(", "));
}

// Walks the table in ROWID order until a row fails, searches for the next start that reads, notes
// the gap as skipped and walks on from there. An undamaged table needs one walk. If a statement
// cannot be prepared, as for a table without ROWID, reason tells why and no range is noted.
TableDamage SqliteDb::probeTable(const QString& table) const
{
    TableDamage out;
    out.table = table;
    constexpr qint64 kMin = std::numeric_limits<qint64>::min();
    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    constexpr int kMostPlaces = 200; // a filter lists one SELECT per range, SQLite allows 500
    const QString select = QStringLiteral("SELECT ROWID, * FROM %1 NOT INDEXED WHERE ROWID >= ?1 ORDER BY ROWID")
                               .arg(quoted(table));
    SqliteStatement walk(*this, select);
    SqliteStatement probe(*this, select + QStringLiteral(" LIMIT 1"));
    if (!walk.isValid() || !probe.isValid()) {
        out.reason = walk.isValid() ? probe.error() : walk.error();
        return out;
    }
    // Whether a walk from start reads its first row whole; *found is that row's id
    // (nullopt: no row from start on).
    auto readsFrom = [&](qint64 start, std::optional<qint64>* found) {
        probe.reset();
        probe.bind(1, start);
        const bool row = probe.step();
        if (probe.failed())
            return false;
        *found = row ? std::optional<qint64>(probe.integerAt(0)) : std::nullopt;
        return true;
    };

    qint64 start = kMin;
    for (int place = 0;; ++place) {
        walk.reset();
        walk.bind(1, start);
        std::optional<RowidRange> range;
        while (walk.step()) {
            const qint64 id = walk.integerAt(0);
            if (!range)
                range = RowidRange{id, id, 0};
            range->last = id;
            // filter() uses rows as its LIMIT, so it has to match the rows walked exactly.
            ++range->rows;
            ++out.rowsReadable;
        }
        if (range)
            out.readable.append(*range);
        if (!walk.failed())
            break;
        if (out.reason.isEmpty())
            out.reason = walk.error();
        const qint64 failAt = range ? range->last + 1 : start;
        if (range && range->last == kMax)
            break;
        // Bounds the number of resumed walks; what lies beyond is written off as skipped.
        if (place >= kMostPlaces) {
            out.searchCut = true;
            out.skipped.append({failAt, kMax});
            break;
        }
        // The first start from failAt on whose row reads: widen the step until one reads,
        // then halve the gap back to the nearest such start.
        std::optional<qint64> found;
        qint64 good = failAt;
        std::optional<qint64> bad; // the highest start known not to read
        bool reads = readsFrom(good, &found);
        // If 41 to 60 are damaged, the starts 41, 42, 44, 48 and 56 fail and 72 reads. Doubling
        // crosses even a wide gap in few probes, and the additions stop at kMax instead of
        // overflowing.
        for (qint64 stride = 1; !reads;) {
            bad = good;
            if (good == kMax)
                break;
            good = good > kMax - stride ? kMax : good + stride;
            stride = stride > kMax / 2 ? kMax : stride * 2;
            reads = readsFrom(good, &found);
        }
        if (!reads) { // nothing past the damage reads
            out.skipped.append({failAt, kMax});
            break;
        }
        // Continues the example between 56 and 72: 64 reads, 60 fails, 62 and 61 read, so good
        // ends at 61 and 41-60 is skipped. The difference is taken unsigned, as the gap can exceed
        // qint64.
        while (bad && quint64(good) - quint64(*bad) > 1) {
            const qint64 mid = *bad + qint64((quint64(good) - quint64(*bad)) / 2);
            std::optional<qint64> midFound;
            if (readsFrom(mid, &midFound)) {
                good = mid;
                found = midFound;
            } else {
                bad = mid;
            }
        }
        if (!found) { // no row after the damage
            out.skipped.append({failAt, kMax});
            break;
        }
        if (*found > failAt)
            out.skipped.append({failAt, *found - 1});
        // Walking again from the found row counts it into the next range. When the probe read at
        // failAt itself, nothing is skipped, and kMostPlaces bounds such repeats.
        start = *found;
    }
    return out;
}

// An SQL NULL gives 0, not nullopt; nullopt means no row or a failure, and error tells which.
std::optional<qint64> SqliteDb::scalar(const QString& sql, QString* error) const
{
    SqliteStatement st(*this, sql);
    if (st.step())
        return st.integerAt(0);
    if (error)
        *error = st.isValid() && !st.failed() ? QStringLiteral("the query gave no row") : st.error();
    return std::nullopt;
}

QStringList SqliteDb::columnNames(const QString& table) const
{
    QStringList out;
    SqliteStatement st(*this, QStringLiteral("SELECT name FROM pragma_table_info(?)"));
    st.bind(1, table);
    while (st.step())
        out.append(st.textAt(0));
    return out;
}

void SqliteStatement::Finalizer::operator()(sqlite3_stmt* s) const
{
    sqlite3_finalize(s);
}

// A failed prepare leaves stmt_ null, and bind() and step() then do nothing, so a caller may test
// once at the end. Only the first statement in sql is prepared.
SqliteStatement::SqliteStatement(const SqliteDb& db, const QString& sql)
{
    if (!db.isOpen()) {
        error_ = QStringLiteral("database not open");
        return;
    }
    sqlite3_stmt* st = nullptr;
    const QByteArray text = sql.toUtf8();
    if (sqlite3_prepare_v2(db.handle(), text.constData(), int(text.size()), &st, nullptr) != SQLITE_OK) {
        error_ = QString::fromUtf8(sqlite3_errmsg(db.handle()));
        sqlite3_finalize(st);
        return;
    }
    stmt_.reset(st);
    budget_ = db.budget_;
}

// Indexes start at 1, unlike the columns, which start at 0. The bind calls return the statement so
// that they can be chained.
SqliteStatement& SqliteStatement::bind(int index, qint64 value)
{
    if (stmt_)
        sqlite3_bind_int64(stmt_.get(), index, value);
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, double value)
{
    if (stmt_)
        sqlite3_bind_double(stmt_.get(), index, value);
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, const QString& value)
{
    if (stmt_) {
        const QByteArray u = value.toUtf8();
        // SQLITE_TRANSIENT makes SQLite copy the text, since u is gone when the block ends.
        sqlite3_bind_text(stmt_.get(), index, u.constData(), int(u.size()), SQLITE_TRANSIENT);
    }
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, const QByteArray& value)
{
    if (stmt_)
        sqlite3_bind_blob(stmt_.get(), index, value.constData(), int(value.size()), SQLITE_TRANSIENT);
    return *this;
}

SqliteStatement& SqliteStatement::bindNull(int index)
{
    if (stmt_)
        sqlite3_bind_null(stmt_.get(), index);
    return *this;
}

// True on a row. False means the end, a failure or no statement; failed_ is set just for a
// failure.
bool SqliteStatement::step()
{
    if (!stmt_)
        return false;
    if (!started_ && budget_) {
        // Each statement gets the whole budget from its first step on.
        budget_->usedTicks = 0;
        budget_->tripped = false;
    }
    started_ = true;
    const int rc = sqlite3_step(stmt_.get());
    if (rc == SQLITE_ROW) {
        if (!mapped_)
            buildColumnMap();
        return true;
    }
    if (rc != SQLITE_DONE) {
        failed_ = true;
        if (rc == SQLITE_INTERRUPT && budget_ && budget_->tripped)
            error_ = QStringLiteral("interrupted: the statement ran far longer than a database of this size needs");
        else
            error_ = QString::fromUtf8(sqlite3_errmsg(sqlite3_db_handle(stmt_.get())));
    }
    return false;
}

// Needed before running again with other values; the bindings are lost, while the column map
// stays, as the columns are the same.
void SqliteStatement::reset()
{
    if (stmt_) {
        sqlite3_reset(stmt_.get());
        sqlite3_clear_bindings(stmt_.get());
    }
    failed_ = false;
    started_ = false;
}

void SqliteStatement::buildColumnMap() const
{
    columns_.clear();
    const int n = sqlite3_column_count(stmt_.get());
    for (int i = 0; i < n; ++i) {
        const QString name = QString::fromUtf8(sqlite3_column_name(stmt_.get(), i));
        if (!columns_.contains(name)) // the first column of a name wins
            columns_.insert(name, i);
    }
    mapped_ = true;
}

int SqliteStatement::indexOf(const QString& column) const
{
    if (!stmt_)
        return -1;
    if (!mapped_)
        buildColumnMap();
    return columns_.value(column, -1);
}

int SqliteStatement::columnCount() const
{
    return stmt_ ? sqlite3_column_count(stmt_.get()) : 0;
}

QString SqliteStatement::columnName(int i) const
{
    return stmt_ ? QString::fromUtf8(sqlite3_column_name(stmt_.get(), i)) : QString();
}

// Like the other readers by index, needs a valid statement that stands on a row.
bool SqliteStatement::isNullAt(int i) const
{
    return sqlite3_column_type(stmt_.get(), i) == SQLITE_NULL;
}

QString SqliteStatement::textAt(int i) const
{
    // The text call comes first as it may convert the value to UTF-8; sqlite3_column_bytes then
    // gives the length of that form, zero bytes inside included.
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_.get(), i));
    if (!p)
        return QString(""); // NULL text reads as the empty text
    return text::fromUtf8(p, sqlite3_column_bytes(stmt_.get(), i));
}

qint64 SqliteStatement::integerAt(int i) const
{
    return sqlite3_column_int64(stmt_.get(), i);
}

double SqliteStatement::realAt(int i) const
{
    return sqlite3_column_double(stmt_.get(), i);
}

QByteArray SqliteStatement::blobAt(int i) const
{
    const void* p = sqlite3_column_blob(stmt_.get(), i);
    const int n = sqlite3_column_bytes(stmt_.get(), i);
    return p && n > 0 ? QByteArray(static_cast<const char*>(p), n) : QByteArray();
}

bool SqliteStatement::isNull(const QString& column) const
{
    const int i = indexOf(column);
    return i < 0 || isNullAt(i);
}

// def stands for a missing column only; a NULL reads as in textAt(). The number and blob readers
// use def for both.
QString SqliteStatement::text(const QString& column, const QString& def) const
{
    const int i = indexOf(column);
    return i < 0 ? def : textAt(i);
}

qint64 SqliteStatement::integer(const QString& column, qint64 def) const
{
    const int i = indexOf(column);
    return i < 0 || isNullAt(i) ? def : integerAt(i);
}

double SqliteStatement::real(const QString& column, double def) const
{
    const int i = indexOf(column);
    return i < 0 || isNullAt(i) ? def : realAt(i);
}

QByteArray SqliteStatement::blob(const QString& column, const QByteArray& def) const
{
    const int i = indexOf(column);
    return i < 0 || isNullAt(i) ? def : blobAt(i);
}

// No copy is made: the view is valid until the next step, reset or end of the statement, or a call
// that converts this column, such as textAt().
QByteArrayView SqliteStatement::blobView(const QString& column) const
{
    const int i = indexOf(column);
    if (i < 0)
        return {};
    const void* p = sqlite3_column_blob(stmt_.get(), i);
    const int n = sqlite3_column_bytes(stmt_.get(), i);
    return p && n > 0 ? QByteArrayView(static_cast<const char*>(p), n) : QByteArrayView();
}

QVariant SqliteStatement::value(const QString& column) const
{
    const int i = indexOf(column);
    if (i < 0)
        return {};
    // SQLite types each value, not the column, so the QVariant's type may change from row to row;
    // NULL gives an invalid one.
    switch (sqlite3_column_type(stmt_.get(), i)) {
    case SQLITE_INTEGER: return QVariant::fromValue<qint64>(integerAt(i));
    case SQLITE_FLOAT: return realAt(i);
    case SQLITE_TEXT: return textAt(i);
    case SQLITE_BLOB: return blobAt(i);
    default: return {};
    }
}

} // namespace velmor
