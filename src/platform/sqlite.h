#pragma once
// SQLite helpers: connections that own their handle, and statements whose rows are read
// by column name. Phone databases are always opened read-only: a read-write connection
// checkpoints the write-ahead log on close and destroys the deleted rows in it.
#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <QList>

#include <memory>
#include <optional>

class QTemporaryDir;
struct sqlite3;
struct sqlite3_stmt;

namespace velmor {

// What a database file's header (its first 100 bytes) says of the file's shape: the magic
// "SQLite format 3\0" at 0, the page size at 16 (2 bytes big-endian, 1 meaning 65536), the
// file format write and read versions at 18 and 19 (2: write-ahead log), the change counter
// at 24, the database size in pages at 28, and the version-valid-for number at 92.
struct SqliteFileHeader {
    bool valid = false;      // the magic and a page size that is a power of two from 512 to 65536
    qint64 pageSize = 0;
    bool wal = false;
    // Page size times the in-header page count, when that count is valid (non-zero, and
    // the change counter equals the version-valid-for number); 0 when unknown.
    qint64 expectedSize = 0;
};
// Reads the header from a file's first bytes (fewer than 20 give an invalid header,
// fewer than 100 no expected size).
SqliteFileHeader parseSqliteFileHeader(const QByteArray& head);

// A range of row ids of one table, both ends included, and the rows in it (a range that
// was read whole; unknown for a skipped one).
struct RowidRange {
    qint64 first = 0;
    qint64 last = 0;
    qint64 rows = 0;
};

// What a walk of one table in row id order could read: the whole table, or the ranges
// that still read with the ranges of row ids that lie on pages SQLite refuses.
struct TableDamage {
    QString table;
    QString reason;               // SQLite's message at the first refusal; empty: it reads whole
    QList<RowidRange> readable;   // in order
    QList<RowidRange> skipped;    // row ids that could not be read (none when a whole row read)
    qint64 rowsReadable = 0;
    bool searchCut = false;       // too many damaged places: the rest of the table was not searched

    bool damaged() const { return !reason.isEmpty(); }
    // An SQL condition on rowidExpr that holds for the readable rows ("1" for a whole
    // table). Each readable range is listed by its first row and its count, never by its
    // last id: a range scan would step onto the damaged page to find its end.
    QString filter(const QString& rowidExpr) const;
    // "row ids 58-140, 300" (empty when nothing was skipped).
    QString skippedText() const;
};

class SqliteDb {
public:
    SqliteDb();
    ~SqliteDb();
    SqliteDb(SqliteDb&&) noexcept;
    SqliteDb& operator=(SqliteDb&&) noexcept;

    // Read-only open that never writes the file, never creates a file beside it and
    // refuses anything that is not a regular file (a FIFO would block the open). A
    // database in write-ahead-log mode, or with a "-wal" beside it, is read from a private
    // copy of the two files. Every statement is bounded by a budget of work that grows
    // with the file's size, so that a view over an endless query ends with an error.
    static SqliteDb openReadOnly(const QString& path, QString* error = nullptr);
    // Read-write open for the application's own databases; create makes a missing file.
    static SqliteDb openReadWrite(const QString& path, bool create, QString* error = nullptr);

    bool isOpen() const { return bool(db_); }
    explicit operator bool() const { return isOpen(); }
    sqlite3* handle() const { return db_.get(); }
    QString lastError() const;

    // Runs statements without results; answers false with the library's message.
    bool exec(const QString& sql, QString* error = nullptr);

    // The file the caller named (not the private copy a write-ahead-log database is read from).
    const QString& path() const { return path_; }
    // Damage seen on opening ("the file is cut short: ..."); empty when none.
    const QString& fileDamage() const { return fileDamage_; }

    // True only for a real table: a view or virtual table of the same name is no table
    // a reader may walk.
    bool tableExists(const QString& table) const;
    // Walks the table in row id order reading every column of every row, and seeks past
    // the places SQLite refuses (damaged pages) to find the rows that still read.
    TableDamage probeTable(const QString& table) const;

    // Work budget of one statement on a read-only connection, in SQLite virtual machine
    // steps per page of the file, with a floor for small files (tests lower it).
    static void setStatementBudget(qint64 floorSteps, qint64 stepsPerPage);
    // Column names of a table in declaration order (empty when the table is missing).
    QStringList columnNames(const QString& table) const;
    // The integer in the first column of the first row of a single-value query ("SELECT
    // count(*) FROM ..."); nullopt when the statement does not prepare, fails or gives no
    // row, with the cause in error (when given).
    std::optional<qint64> scalar(const QString& sql, QString* error = nullptr) const;

    void close();

private:
    struct Closer {
        void operator()(sqlite3* db) const;
    };
    struct Budget;
    // Destroyed in reverse order: the connection closes before its copy is removed.
    std::unique_ptr<QTemporaryDir> copy_;     // the private copy of a write-ahead-log database
    std::shared_ptr<Budget> budget_;
    std::unique_ptr<sqlite3, Closer> db_;
    QString path_;
    QString fileDamage_;
    friend class SqliteStatement;
};

// A prepared statement. Columns are found by name on the first row: a column the
// statement does not have reads as absent and gives the caller's default, and NULL
// text reads as the empty text.
class SqliteStatement {
public:
    SqliteStatement() = default;
    SqliteStatement(const SqliteDb& db, const QString& sql);

    bool isValid() const { return bool(stmt_); }
    const QString& error() const { return error_; }

    // Parameters are numbered from 1.
    SqliteStatement& bind(int index, qint64 value);
    SqliteStatement& bind(int index, double value);
    SqliteStatement& bind(int index, const QString& value);
    SqliteStatement& bind(int index, const QByteArray& value);
    SqliteStatement& bindNull(int index);

    // Advances to the next row; false at the end or on an error (see error() and failed()).
    bool step();
    // True when the last step stopped on an error instead of at the end of the rows.
    bool failed() const { return failed_; }
    void reset();

    bool has(const QString& column) const { return indexOf(column) >= 0; }
    int indexOf(const QString& column) const;
    int columnCount() const;
    QString columnName(int i) const;

    bool isNull(const QString& column) const;
    QString text(const QString& column, const QString& def = {}) const;
    qint64 integer(const QString& column, qint64 def = 0) const;
    double real(const QString& column, double def = 0.0) const;
    QByteArray blob(const QString& column, const QByteArray& def = {}) const;
    // The column's bytes where SQLite holds them, without a copy: valid until the next step
    // or reset, for a value read and dropped within its row (a damaged row may hold tens of
    // megabytes). Empty for NULL or an absent column.
    QByteArrayView blobView(const QString& column) const;
    // The column's value by its storage class (null QVariant for NULL or absent).
    QVariant value(const QString& column) const;

    // By position.
    QString textAt(int i) const;
    qint64 integerAt(int i) const;
    double realAt(int i) const;
    QByteArray blobAt(int i) const;
    bool isNullAt(int i) const;

    sqlite3_stmt* handle() const { return stmt_.get(); }

private:
    struct Finalizer {
        void operator()(sqlite3_stmt* s) const;
    };
    void buildColumnMap() const;

    std::unique_ptr<sqlite3_stmt, Finalizer> stmt_;
    std::shared_ptr<SqliteDb::Budget> budget_;
    QString error_;
    bool failed_ = false;
    bool started_ = false;
    mutable QHash<QString, int> columns_;
    mutable bool mapped_ = false;
};

} // namespace velmor
