/*
 * Builds SQLite files for tests by turning column maps into prepared INSERT statements.
 * createTable runs the schema text and notes the column names in columns_; insert checks a row
 * against that note, opens a transaction if none is open, and reuses a statement cached by table
 * and column set. SQL failures surface as FixtureError with the SQLite message. Log mode and
 * reserved bytes must be set before rows are written, and close drops the cached statements, then
 * commits.
 */
#include "kit/fixture_db.h"

#include <QFile>

#include <sqlite3.h>

namespace velmor::kit {

FixtureDb::FixtureDb(const QString& path) : path_(path)
{
    // SQLite could replay a stale journal or log found beside the new database, so the side files
    // are removed too.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        QFile::remove(path + QLatin1String(suffix));
    QString error;
    db_ = SqliteDb::openReadWrite(path, true, &error);
    if (!db_)
        throw FixtureError(("cannot create " + path + ": " + error).toStdString());
}

FixtureDb::~FixtureDb()
{
    // The COMMIT in close can throw, and an exception leaving a destructor ends the process. A
    // test that must notice a failed commit calls close itself.
    try {
        close();
    } catch (...) {
    }
}

void FixtureDb::exec(const QString& sql)
{
    QString error;
    if (!db_.exec(sql, &error))
        throw FixtureError((sql.left(80) + ": " + error).toStdString());
}

void FixtureDb::createTable(const QString& table, const QStringList& columnDefs, const QStringList& constraints)
{
    QStringList parts = columnDefs;
    parts += constraints;
    exec(QStringLiteral("CREATE TABLE %1 (%2)").arg(table, parts.join(QStringLiteral(", "))));
    // The first word of a definition is the column name: "guid TEXT UNIQUE" records guid.
    // Constraints stay out, as their first word would pass for a column.
    QStringList names;
    for (const QString& def : columnDefs)
        names.append(def.section(' ', 0, 0));
    columns_.insert(table, names);
}

bool FixtureDb::hasColumn(const QString& table, const QString& column) const
{
    return columns_.value(table).contains(column);
}

void FixtureDb::commit()
{
    if (inTransaction_) {
        exec(QStringLiteral("COMMIT"));
        inTransaction_ = false;
    }
}

void FixtureDb::begin()
{
    if (!inTransaction_) {
        exec(QStringLiteral("BEGIN"));
        inTransaction_ = true;
    }
}

SqliteStatement& FixtureDb::statementFor(const QString& table, const QStringList& keys)
{
    // QVariantMap keeps its keys sorted, so rows with the same columns share one statement in
    // whatever order they were filled.
    const QString cacheKey = table + '|' + keys.join(',');
    auto it = cache_.find(cacheKey);
    if (it != cache_.end())
        return **it;
    QStringList marks;
    for (int i = 0; i < keys.size(); ++i)
        marks.append(QStringLiteral("?"));
    // SQL allows no empty column list, and insertKnown can filter a row down to nothing.
    const QString sql = keys.isEmpty()
        ? QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(table)
        : QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)").arg(table, keys.join(','), marks.join(','));
    auto* st = new SqliteStatement(db_, sql);
    if (!st->isValid()) {
        const QString error = st->error();
        delete st;
        throw FixtureError((sql + ": " + error).toStdString());
    }
    cache_.insert(cacheKey, st);
    return *st;
}

qint64 FixtureDb::insert(const QString& table, const QVariantMap& values)
{
    // Only createTable fills columns_, so a table made through exec is refused here.
    if (!columns_.contains(table))
        throw FixtureError(("no table " + table).toStdString());
    for (auto it = values.begin(); it != values.end(); ++it) {
        if (!hasColumn(table, it.key()))
            throw FixtureError(("table " + table + " has no column " + it.key()).toStdString());
    }
    begin();
    const QStringList keys = values.keys();
    SqliteStatement& st = statementFor(table, keys);
    // SQLite takes no new bindings on a statement that has been stepped until it is reset.
    st.reset();
    int i = 1;
    for (const QString& key : keys) {
        const QVariant& v = values[key];
        if (v.isNull() && v.typeId() != QMetaType::QByteArray && v.typeId() != QMetaType::QString)
            st.bindNull(i);
        else if (v.typeId() == QMetaType::QByteArray)
            st.bind(i, v.toByteArray());
        else if (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float)
            st.bind(i, v.toDouble());
        else if (v.typeId() == QMetaType::Int || v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::UInt
                 || v.typeId() == QMetaType::ULongLong || v.typeId() == QMetaType::Bool)
            st.bind(i, v.toLongLong());
        else
            st.bind(i, v.toString());
        ++i;
    }
    st.step();
    if (!st.error().isEmpty())
        throw FixtureError(("insert into " + table + ": " + st.error()).toStdString());
    return sqlite3_last_insert_rowid(db_.handle());
}

qint64 FixtureDb::insertKnown(const QString& table, const QVariantMap& values)
{
    QVariantMap known;
    for (auto it = values.begin(); it != values.end(); ++it) {
        if (hasColumn(table, it.key()))
            known.insert(it.key(), it.value());
    }
    return insert(table, known);
}

void FixtureDb::useWal()
{
    // SQLite cannot enter WAL mode inside a transaction, and insert opens one.
    exec(QStringLiteral("PRAGMA journal_mode=WAL"));
}

void FixtureDb::setReservedBytes(int bytes)
{
    if (sqlite3_file_control(db_.handle(), "main", SQLITE_FCNTL_RESERVE_BYTES, &bytes) != SQLITE_OK)
        throw FixtureError(("cannot reserve bytes in " + path_).toStdString());
}

void FixtureDb::close(bool keepWal)
{
    if (!db_)
        return;
    // The statements belong to the connection and have to be finalized before it closes.
    qDeleteAll(cache_);
    cache_.clear();
    if (inTransaction_) {
        exec(QStringLiteral("COMMIT"));
        inTransaction_ = false;
    }
    if (keepWal) {
        // Leave the log as the phone leaves it: no checkpoint, and the file stays.
        int on = 1;
        sqlite3_db_config(db_.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, &on);
        sqlite3_file_control(db_.handle(), "main", SQLITE_FCNTL_PERSIST_WAL, &on);
    }
    db_.close();
}

QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

} // namespace velmor::kit
