#pragma once
// A small writer for fixture databases: tables are declared with their columns in order,
// rows are inserted from a column->value map (QByteArray is a blob, a null QVariant is
// NULL, a missing column takes the table's default). The file is written inside one
// transaction that close() commits. No GoogleTest here: the bench generators use it too.
#include "platform/sqlite.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <stdexcept>

namespace velmor::kit {

class FixtureError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class FixtureDb {
public:
    // Creates path afresh (an existing file and its "-wal"/"-shm" are removed).
    explicit FixtureDb(const QString& path);
    ~FixtureDb();
    FixtureDb(const FixtureDb&) = delete;
    FixtureDb& operator=(const FixtureDb&) = delete;

    const QString& path() const { return path_; }

    // Runs SQL outside the insert cache (schema changes, DELETE for carving fixtures...).
    void exec(const QString& sql);

    // CREATE TABLE name (columnDefs..., constraints...). Each definition starts with the
    // column's name, as in the phone's own schema text.
    void createTable(const QString& table, const QStringList& columnDefs, const QStringList& constraints = {});
    bool hasTable(const QString& table) const { return columns_.contains(table); }
    bool hasColumn(const QString& table, const QString& column) const;
    QStringList columns(const QString& table) const { return columns_.value(table); }

    // Inserts a row and answers its rowid. Unknown columns throw FixtureError.
    qint64 insert(const QString& table, const QVariantMap& values);
    // The same, leaving out the columns the table does not have (for builders whose
    // schema switches drop columns).
    qint64 insertKnown(const QString& table, const QVariantMap& values);

    // Commits the rows inserted so far (the next insert opens a new transaction).
    void commit();
    // Switches the file to write-ahead logging (call before the first insert).
    void useWal();
    // Leaves bytes unused at the end of every page (call before anything is written).
    void setReservedBytes(int bytes);
    // Commits and closes. With keepWal the last transaction stays in the "-wal" file
    // (no checkpoint on close), as a phone's copy often does.
    void close(bool keepWal = false);
    bool isOpen() const { return db_.isOpen(); }

private:
    void begin();
    SqliteStatement& statementFor(const QString& table, const QStringList& keys);

    QString path_;
    SqliteDb db_;
    bool inTransaction_ = false;
    QHash<QString, QStringList> columns_;
    QHash<QString, SqliteStatement*> cache_;
};

// Reads a whole file (for byte-identity checks); empty when it cannot be read.
QByteArray fileBytes(const QString& path);

} // namespace velmor::kit
