#pragma once
// What a reader of a phone database could read. A read that SQLite stopped on an error
// (a damaged page, a file cut short, a runaway statement) must never look like a complete,
// shorter history: the store keeps one of these per read, the tools print it, and the
// reading job tells the user that the database is damaged and how much was read.
//
// TableRowReader steps a reader's statement and, where SQLite refuses a row, reads on
// past the damage: the tables the statement reads are walked in row id order, and the
// statement runs again restricted to the row ids that still read.
#include "platform/sqlite.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace velmor {

class ReadReport {
public:
    struct Damage {
        QString file;           // the database file the user gave
        QString table;          // the table being read ("message", "handle", "Files" ...)
        qint64 rowsBefore = 0;  // rows read before SQLite stopped
        QString reason;         // SQLite's message
        QString skipped;        // what could not be read ("message row ids 58-140"); empty: unknown
        qint64 rowsAfter = 0;   // rows read past the damage
        bool readOn = false;    // the read went on past the damage
        bool readInPart = false; // the table was read without what reason names (a column)
        QString remedy;         // what the user can do about it (a sentence); empty: nothing to say
    };

    bool complete() const { return damages_.isEmpty(); }
    const QList<Damage>& damages() const { return damages_; }
    void add(const Damage& damage) { damages_.append(damage); }
    // A damage found outside a row walk (a table that cannot be read at all).
    void add(const QString& file, const QString& table, const QString& reason, const QString& remedy = {});
    // A new read: its damage is news again, even where it is the same as the last read's.
    void clear()
    {
        damages_.clear();
        ++readNumber_;
    }
    // Changes with every clear(): tells one read of a store from the next.
    quint64 readNumber() const { return readNumber_; }

    // One line per damage for tools and logs: "sms.db, table message: stopped after 57
    // rows (database disk image is malformed); message row ids 58-140 skipped; 60 rows
    // read after". "complete" when nothing was damaged.
    QString text() const;
    // A short text for the user: which file is damaged, by the name the user knows (the
    // phone's "sms.db", not its working copy), and how much of it was read.
    QString userText() const;

private:
    QList<Damage> damages_;
    quint64 readNumber_ = 0;
};

// Why the data folder did not take a file a read needed, from the refused write's error
// number: the cause ("no space left in the data folder for NAME", NAME "is larger than the
// system lets this program write into the data folder", or the system's word) and what the
// user can do about it (empty when there is nothing to advise).
QString dataFolderWriteCause(const QString& name, int writeError);
QString dataFolderWriteRemedy(int writeError);

// True when db has no table of that name (or the name is a view): a reader's main table
// that is missing is a damage of report, named with its cause.
bool reportMissingTable(const SqliteDb& db, const QString& table, ReadReport* report);

// The rows SQLite still reads of each table a statement reads, for the statement's text
// on a second run past damage.
class RowFilter {
public:
    // True on the second run: the statement should restrict its tables with rows().
    bool salvaging() const { return salvaging_; }
    // An SQL condition on rowidExpr ("c.ROWID") keeping the readable rows of table; "1"
    // for a whole table and on the first run.
    QString rows(const QString& table, const QString& rowidExpr) const;
    // keyExpr, a row id of table a join seeks, made NULL for a row that does not read, so
    // that the join never seeks onto a damaged page (a left join then finds no row).
    QString key(const QString& table, const QString& keyExpr) const;

private:
    friend class TableRowReader;
    bool salvaging_ = false;
    QList<TableDamage> tables_;
};

class TableRowReader {
public:
    // table names the damage in the report; tables are those the statement reads
    // (probed on a failure only).
    TableRowReader(const SqliteDb& db, ReadReport* report, QString table, QStringList tables);

    // Prepares sql(filter) (binding with bind when given) and calls row for each row until
    // it answers false. On an error the tables are probed and the statement runs again
    // restricted to their readable rows, its first rows (those already handed to row)
    // skipped: the statement must order its rows fully (ORDER BY ending in a unique key).
    // False when the statement cannot be prepared (error() says why; nothing reported).
    bool run(const std::function<QString(const RowFilter&)>& sql,
             const std::function<bool(const SqliteStatement&)>& row,
             const std::function<void(SqliteStatement&)>& bind = {});

    const QString& error() const { return error_; }
    qint64 rowsRead() const { return rows_; }
    bool damaged() const { return damaged_; }

private:
    const SqliteDb& db_;
    ReadReport* report_;
    QString table_;
    QStringList tables_;
    QString error_;
    qint64 rows_ = 0;
    bool damaged_ = false;
};

} // namespace velmor
