/*
 * Spoils SQLite files on purpose, asking SQLite itself where to strike. leafPages lists a table's
 * leaf pages, pageSize gives the unit, and overwritePage turns a page number into a byte offset;
 * damageMiddleLeaf joins them. The helpers take a path and share no state, so each opens the file
 * afresh. Whatever asks SQLite about the file has to run before the damage, while it can still be
 * read.
 */
#include "kit/damage.h"

#include "kit/fixture_db.h"
#include "platform/sqlite.h"

#include <QFile>

namespace velmor::kit {

QList<qint64> leafPages(const QString& path, const QString& table)
{
    // The path column of dbstat sorts pages by their place in the b-tree, so the list follows the
    // rows and not the page numbers.
    const SqliteDb db = SqliteDb::openReadOnly(path);
    SqliteStatement st(db, QStringLiteral("SELECT pageno FROM dbstat WHERE name=?1 AND pagetype='leaf' ORDER BY path"));
    st.bind(1, table);
    QList<qint64> pages;
    while (st.step())
        pages << st.integerAt(0);
    if (st.failed() || !st.isValid())
        throw FixtureError("dbstat: " + st.error().toStdString());
    return pages;
}

QList<RefusedDatabase> refusedDatabases()
{
    return {
        {"cut to two pages", [](const QString& p, const QString&) { cutShort(p, 2 * pageSize(p)); }, "malformed"},
        {"random pages",
         [](const QString& p, const QString&) {
             QFile f(p);
             // Taken before the open, because WriteOnly truncates the file.
             const qint64 size = f.size();
             QByteArray noise(size, Qt::Uninitialized);
             // A fixed seed writes the same noise on each run; it must not be zero, since xorshift
             // never leaves zero.
             quint32 x = 2463534242u;
             for (char& c : noise) {
                 x ^= x << 13, x ^= x >> 17, x ^= x << 5;
                 c = char(x);
             }
             if (!f.open(QIODevice::WriteOnly) || f.write(noise) != size)
                 throw FixtureError("cannot overwrite " + p.toStdString());
         },
         "not a database"},
        {"main table missing",
         [](const QString& p, const QString& table) {
             SqliteDb db = SqliteDb::openReadWrite(p, false);
             QString error;
             if (!db.exec(QStringLiteral("DROP TABLE %1").arg(table), &error))
                 throw FixtureError("drop: " + error.toStdString());
         },
         "has no"},
        {"empty file", [](const QString& p, const QString&) { cutShort(p, 0); }, "empty"},
        {"no read permission",
         [](const QString& p, const QString&) { QFile::setPermissions(p, QFileDevice::WriteOwner); }, "permission",
         true},
    };
}

qint64 pageSize(const QString& path)
{
    const SqliteDb db = SqliteDb::openReadOnly(path);
    SqliteStatement st(db, QStringLiteral("PRAGMA page_size"));
    return st.step() ? st.integerAt(0) : 0;
}

void overwritePage(const QString& path, qint64 page, char fill)
{
    const qint64 size = pageSize(path);
    QFile f(path);
    // ReadWrite keeps the other pages, where WriteOnly would empty the file. With pages of 4096
    // bytes, page 3 starts at byte 8192.
    if (size <= 0 || page < 1 || !f.open(QIODevice::ReadWrite) || !f.seek((page - 1) * size)
        || f.write(QByteArray(size, fill)) != size)
        throw FixtureError("cannot overwrite page " + std::to_string(page) + " of " + path.toStdString());
}

qint64 damageMiddleLeaf(const QString& path, const QString& table)
{
    const QList<qint64> pages = leafPages(path, table);
    if (pages.size() < 3)
        throw FixtureError("table " + table.toStdString() + " has fewer than three leaf pages");
    // Three leaves give index 1 and four give index 2, so there is an untouched leaf on both
    // sides.
    const qint64 page = pages.at(pages.size() / 2);
    overwritePage(path, page);
    return page;
}

void cutShort(const QString& path, qint64 bytes)
{
    if (!QFile::resize(path, bytes))
        throw FixtureError("cannot cut " + path.toStdString());
}

} // namespace velmor::kit
