#pragma once
// Damage done to fixture databases on purpose: a page of one table overwritten, a file cut
// short. No GoogleTest here: the bench tools make their damaged files with it too.
#include <QList>
#include <QString>

namespace velmor::kit {

// The leaf pages of a table's b-tree in the order of its rows (page numbers from 1).
QList<qint64> leafPages(const QString& path, const QString& table);
// The page size of a database file.
qint64 pageSize(const QString& path);
// Overwrites one page with the byte fill (0xFF makes a page SQLite refuses as malformed).
void overwritePage(const QString& path, qint64 page, char fill = char(0xFF));
// Overwrites the middle leaf page of a table and answers its number.
qint64 damageMiddleLeaf(const QString& path, const QString& table);
// Cuts the file to its first bytes.
void cutShort(const QString& path, qint64 bytes);

// A database file SQLite refuses, or whose schema a reader refuses, with the words its
// cause is reported in. spoil(path, table) turns a readable database whose main table is
// table into that file. A case with needsRootless only holds for a user other than root,
// who reads any file.
struct RefusedDatabase {
    const char* name;
    void (*spoil)(const QString& path, const QString& table);
    const char* cause;
    bool needsRootless = false;
};
QList<RefusedDatabase> refusedDatabases();

} // namespace velmor::kit
