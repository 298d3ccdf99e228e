#pragma once
// SQLite helpers: connections that own their handle, and statements whose rows are read
// by column name. Phone databases are always opened read-only: a read-write connection
// checkpoints the write-ahead log on close and destroys the deleted rows in it.
#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>

struct sqlite3;
struct sqlite3_stmt;

namespace velmor {

class SqliteDb {
public:
    SqliteDb() = default;

    // Read-only open that never writes the file or its "-wal" (a "-shm" may be created).
    static SqliteDb openReadOnly(const QString& path, QString* error = nullptr);
    // Read-write open for the application's own databases; create makes a missing file.
    static SqliteDb openReadWrite(const QString& path, bool create, QString* error = nullptr);

    bool isOpen() const { return bool(db_); }
    explicit operator bool() const { return isOpen(); }
    sqlite3* handle() const { return db_.get(); }
    QString lastError() const;

    // Runs statements without results; answers false with the library's message.
    bool exec(const QString& sql, QString* error = nullptr);

    bool tableExists(const QString& table) const;
    // Column names of a table in declaration order (empty when the table is missing).
    QStringList columnNames(const QString& table) const;

    void close() { db_.reset(); }

private:
    struct Closer {
        void operator()(sqlite3* db) const;
    };
    std::unique_ptr<sqlite3, Closer> db_;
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

    // Advances to the next row; false at the end or on an error (see error()).
    bool step();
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
    QString error_;
    mutable QHash<QString, int> columns_;
    mutable bool mapped_ = false;
};

} // namespace velmor
