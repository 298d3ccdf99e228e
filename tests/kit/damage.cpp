#include "kit/damage.h"

#include "kit/fixture_db.h"
#include "platform/sqlite.h"

#include <QFile>

namespace velmor::kit {

QList<qint64> leafPages(const QString& path, const QString& table)
{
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
    if (size <= 0 || page < 1 || !f.open(QIODevice::ReadWrite) || !f.seek((page - 1) * size)
        || f.write(QByteArray(size, fill)) != size)
        throw FixtureError("cannot overwrite page " + std::to_string(page) + " of " + path.toStdString());
}

qint64 damageMiddleLeaf(const QString& path, const QString& table)
{
    const QList<qint64> pages = leafPages(path, table);
    if (pages.size() < 3)
        throw FixtureError("table " + table.toStdString() + " has fewer than three leaf pages");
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
