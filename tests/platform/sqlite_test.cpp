#include "platform/sqlite.h"

#include "kit/full_disk.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

using namespace velmor;

namespace {

QByteArray digest(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

} // namespace

TEST(Sqlite, ColumnsByNameWithDefaults)
{
    QTemporaryDir tmp;
    const QString path = tmp.path() + "/t.db";
    {
        auto db = SqliteDb::openReadWrite(path, true);
        ASSERT_TRUE(db.exec("CREATE TABLE message (ROWID INTEGER PRIMARY KEY, text TEXT, date INTEGER, body BLOB);"
                            "INSERT INTO message VALUES (1, 'hi', 5, x'0102');"
                            "INSERT INTO message VALUES (2, NULL, NULL, NULL);"));
    }
    auto db = SqliteDb::openReadOnly(path);
    ASSERT_TRUE(db);
    EXPECT_TRUE(db.tableExists("message"));
    EXPECT_FALSE(db.tableExists("handle"));
    EXPECT_EQ(db.columnNames("message"), QStringList({"ROWID", "text", "date", "body"}));

    SqliteStatement st(db, "SELECT * FROM message ORDER BY ROWID");
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.text("ROWID"), "1") << "row ids read as their decimal text";
    EXPECT_EQ(st.text("text"), "hi");
    EXPECT_EQ(st.integer("date"), 5);
    EXPECT_EQ(st.blob("body"), QByteArray::fromHex("0102"));
    EXPECT_FALSE(st.has("handle_id"));
    EXPECT_EQ(st.integer("handle_id", -7), -7) << "a missing column gives the caller's default";
    EXPECT_EQ(st.text("subject", "none"), "none");
    ASSERT_TRUE(st.step());
    EXPECT_TRUE(st.text("text").isEmpty());
    EXPECT_FALSE(st.text("text").isNull()) << "NULL text reads as the empty text";
    EXPECT_EQ(st.integer("date", 9), 9);
    EXPECT_FALSE(st.value("date").isValid());
    EXPECT_FALSE(st.step());
}

// A single-value query answers its value; one that cannot run, or gives no row, answers
// nothing with its cause (a count of a missing table must not read as zero rows).
TEST(Sqlite, ScalarAnswersTheValueOrWhyThereIsNone)
{
    QTemporaryDir tmp;
    const QString path = tmp.path() + "/t.db";
    {
        auto db = SqliteDb::openReadWrite(path, true);
        ASSERT_TRUE(db.exec("CREATE TABLE message (ROWID INTEGER PRIMARY KEY, date INTEGER);"
                            "INSERT INTO message VALUES (1, 5), (2, 9), (3, NULL);"));
    }
    const auto db = SqliteDb::openReadOnly(path);
    ASSERT_TRUE(db);
    struct Case {
        const char* sql;
        std::optional<qint64> value;
        const char* cause; // part of the error; "" when a value is expected
    };
    const Case cases[] = {
        {"SELECT count(*) FROM message", 3, ""},
        {"SELECT max(date) FROM message", 9, ""},
        {"SELECT date FROM message WHERE ROWID=2", 9, ""},
        {"SELECT date FROM message WHERE ROWID=7", std::nullopt, "no row"},
        {"SELECT count(*) FROM handle", std::nullopt, "no such table"},
    };
    for (const Case& c : cases) {
        QString error;
        EXPECT_EQ(db.scalar(QString::fromLatin1(c.sql), &error), c.value) << c.sql;
        EXPECT_TRUE(error.contains(QLatin1String(c.cause))) << c.sql << ": " << error.toStdString();
    }
}

TEST(Sqlite, ReadOnlyOpenLeavesWalDatabaseUntouched)
{
    QTemporaryDir tmp;
    const QString path = tmp.path() + "/sms.db";
    // A writer that crashes (never closes) leaves rows in the -wal file only.
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &writer), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(writer,
                           "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
                           "CREATE TABLE t(x); INSERT INTO t VALUES (1),(2),(3); DELETE FROM t WHERE x=2;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // Copy the files as a backup would have them, then let the writer go.
    const QString copy = tmp.path() + "/copy.db";
    QFile::copy(path, copy);
    QFile::copy(path + "-wal", copy + "-wal");
    sqlite3_close(writer);

    const QByteArray mainBefore = digest(copy);
    const QByteArray walBefore = digest(copy + "-wal");
    ASSERT_FALSE(walBefore.isEmpty());
    {
        QString error;
        auto db = SqliteDb::openReadOnly(copy, &error);
        ASSERT_TRUE(db) << error.toStdString();
        SqliteStatement st(db, "SELECT count(*) AS n FROM t");
        ASSERT_TRUE(st.step());
        EXPECT_EQ(st.integer("n"), 2) << "rows in the log are read";
        EXPECT_FALSE(db.exec("INSERT INTO t VALUES (9)"));
    }
    EXPECT_EQ(digest(copy), mainBefore);
    EXPECT_EQ(digest(copy + "-wal"), walBefore);
}

TEST(Sqlite, OpenFailuresSayWhy)
{
    QTemporaryDir tmp;
    QString error;
    EXPECT_FALSE(SqliteDb::openReadOnly(tmp.path() + "/missing.db", &error));
    EXPECT_FALSE(error.isEmpty());

    const QString junk = tmp.path() + "/junk.db";
    QFile f(junk);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(4096, 'x'));
    f.close();
    error.clear();
    EXPECT_FALSE(SqliteDb::openReadOnly(junk, &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(Sqlite, ReadOnlyOpenTakesTheFileNameLiterally)
{
    // The data folder's name has blanks; backups and archives may add "#", "?" or "%".
    QTemporaryDir tmp;
    for (const QString& name : {QStringLiteral("Velmor Handset Message Keeper/su.bws"), QStringLiteral("a#b?c=1%20d.db"),
                                QStringLiteral("caf\u00e9 \u4e2d.db")}) {
        const QString path = tmp.path() + '/' + name;
        QDir().mkpath(QFileInfo(path).path());
        {
            auto db = SqliteDb::openReadWrite(path, true);
            ASSERT_TRUE(db.exec("CREATE TABLE t(x); INSERT INTO t VALUES (42);")) << name.toStdString();
        }
        QString error;
        auto db = SqliteDb::openReadOnly(path, &error);
        ASSERT_TRUE(db) << name.toStdString() << ": " << error.toStdString();
        SqliteStatement st(db, "SELECT x FROM t");
        ASSERT_TRUE(st.step());
        EXPECT_EQ(st.integer("x"), 42) << name.toStdString();
    }
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::Files).size(), 2) << "no file made under a mangled name";
}

// Files a reader must not open in place: a FIFO (the open would block for ever), and a
// database in write-ahead-log mode, whose "-wal" SQLite would need a "-shm" beside; it is
// read from a private copy with its log, so a read-only folder reads and gains no file.
TEST(Sqlite, ReadOnlyOpenRefusesOddFilesAndCreatesNothingBesideTheFile)
{
    QTemporaryDir tmp;
    const QString fifo = tmp.path() + "/pipe.db";
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QString error;
    EXPECT_FALSE(SqliteDb::openReadOnly(fifo, &error));
    EXPECT_EQ(error, "not a regular file");
    EXPECT_FALSE(SqliteDb::openReadOnly(tmp.path(), &error));
    EXPECT_EQ(error, "not a regular file");

    const QString folder = tmp.path() + "/ro";
    QDir().mkpath(folder);
    const QString path = folder + "/wal.db";
    {
        auto db = SqliteDb::openReadWrite(path, true);
        ASSERT_TRUE(db.exec("PRAGMA journal_mode=WAL; CREATE TABLE t(x); INSERT INTO t VALUES (1);"));
        sqlite3_db_config(db.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        ASSERT_TRUE(db.exec("INSERT INTO t VALUES (2);")); // stays in the "-wal"
        // Closing keeps "-wal" (no checkpoint) and removes nothing else: drop the "-shm".
    }
    QFile::remove(path + "-shm");
    const QStringList before = QDir(folder).entryList(QDir::Files);
    ASSERT_TRUE(before.contains("wal.db-wal"));
    const QByteArray main = digest(path), log = digest(path + "-wal");
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    {
        auto db = SqliteDb::openReadOnly(path, &error);
        ASSERT_TRUE(db) << error.toStdString();
        EXPECT_EQ(db.path(), path);
        SqliteStatement st(db, "SELECT sum(x) FROM t");
        ASSERT_TRUE(st.step());
        EXPECT_EQ(st.integerAt(0), 3); // the row in the log is read
    }
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), before);
    EXPECT_EQ(digest(path), main);
    EXPECT_EQ(digest(path + "-wal"), log);
}

// The private copy a database in write-ahead-log mode is read from, made where the disk
// takes only part of it (here past the file-size limit): the open fails and says why; a
// cut copy is never read as the database (its rows past the cut would be gone unsaid).
TEST(Sqlite, APrivateCopyCutShortIsNeverRead)
{
    QTemporaryDir tmp;
    const QString path = tmp.path() + "/wal.db";
    {
        auto db = SqliteDb::openReadWrite(path, true);
        ASSERT_TRUE(db.exec("PRAGMA journal_mode=WAL; CREATE TABLE t(x);"
                            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4000)"
                            " INSERT INTO t SELECT printf('%0100d', i) FROM n;"));
        ASSERT_TRUE(db.exec("PRAGMA wal_checkpoint(TRUNCATE);"));
    }
    QFile::remove(path + "-wal");
    QFile::remove(path + "-shm");
    ASSERT_GT(QFileInfo(path).size(), 65536);
    QString error;
    {
        const kit::FileSizeLimit limit(16384);
        auto db = SqliteDb::openReadOnly(path, &error);
        if (db) {
            SqliteStatement st(db, "SELECT count(*) FROM t");
            ADD_FAILURE() << "a cut copy was opened; its rows: " << (st.step() ? st.integerAt(0) : -1);
        }
    }
    EXPECT_TRUE(error.contains(QString::fromLocal8Bit(std::strerror(EFBIG)))) << error.toStdString();
    auto db = SqliteDb::openReadOnly(path, &error);
    ASSERT_TRUE(db) << error.toStdString();
    SqliteStatement st(db, "SELECT count(*) FROM t");
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.integerAt(0), 4000);
}

// A statement that would run for ever (an endless recursive query, as a view over one
// may hide) is interrupted once it has done far more work than the file's size needs.
TEST(Sqlite, RunawayStatementIsInterruptedByTheWorkBudget)
{
    QTemporaryDir tmp;
    const QString path = tmp.path() + "/t.db";
    {
        auto db = SqliteDb::openReadWrite(path, true);
        ASSERT_TRUE(db.exec("CREATE TABLE t(x); INSERT INTO t VALUES (1); CREATE VIEW v AS WITH RECURSIVE "
                            "r(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM r) SELECT x FROM r;"));
    }
    SqliteDb::setStatementBudget(1'000'000, 1'000);
    auto db = SqliteDb::openReadOnly(path);
    SqliteDb::setStatementBudget(200'000'000, 100'000);
    ASSERT_TRUE(db);
    EXPECT_TRUE(db.tableExists("t"));
    EXPECT_FALSE(db.tableExists("v")); // a view is no table
    SqliteStatement runaway(db, "SELECT count(*) FROM v");
    EXPECT_FALSE(runaway.step());
    EXPECT_TRUE(runaway.failed());
    EXPECT_TRUE(runaway.error().startsWith("interrupted")) << runaway.error().toStdString();
    // The budget is each statement's own: the next one runs.
    SqliteStatement next(db, "SELECT x FROM t");
    EXPECT_TRUE(next.step());
    EXPECT_FALSE(next.failed());
}
