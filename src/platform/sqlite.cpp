#include "platform/sqlite.h"

#include <QUrl>

#include <sqlite3.h>

namespace velmor {

void SqliteDb::Closer::operator()(sqlite3* db) const
{
    sqlite3_close_v2(db);
}


SqliteDb SqliteDb::openReadOnly(const QString& path, QString* error)
{
    SqliteDb out;
    sqlite3* db = nullptr;
    // mode=ro through a URI so that a file name with "?" or "#" is taken literally.
    QUrl url = QUrl::fromLocalFile(path);
    url.setQuery(QStringLiteral("mode=ro"));
    const QByteArray uri = url.toEncoded();
    const int rc = sqlite3_open_v2(uri.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    if (rc != SQLITE_OK) {
        if (error)
            *error = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("out of memory");
        sqlite3_close_v2(db);
        return out;
    }
    out.db_.reset(db);
    sqlite3_busy_timeout(db, 2000);
    out.exec(QStringLiteral("PRAGMA query_only=1"));
    // Opening is lazy: touch the schema so that a file that is no database fails here.
    if (!out.exec(QStringLiteral("SELECT count(*) FROM sqlite_master"), error)) {
        out.db_.reset();
    }
    return out;
}

SqliteDb SqliteDb::openReadWrite(const QString& path, bool create, QString* error)
{
    SqliteDb out;
    sqlite3* db = nullptr;
    int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
    const QByteArray p = path.toUtf8();
    const int rc = sqlite3_open_v2(p.constData(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        if (error)
            *error = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("out of memory");
        sqlite3_close_v2(db);
        return out;
    }
    out.db_.reset(db);
    sqlite3_busy_timeout(db, 2000);
    return out;
}

QString SqliteDb::lastError() const
{
    return db_ ? QString::fromUtf8(sqlite3_errmsg(db_.get())) : QStringLiteral("database not open");
}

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
}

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

bool SqliteStatement::step()
{
    if (!stmt_)
        return false;
    const int rc = sqlite3_step(stmt_.get());
    if (rc == SQLITE_ROW) {
        if (!mapped_)
            buildColumnMap();
        return true;
    }
    if (rc != SQLITE_DONE)
        error_ = QString::fromUtf8(sqlite3_errmsg(sqlite3_db_handle(stmt_.get())));
    return false;
}

void SqliteStatement::reset()
{
    if (stmt_) {
        sqlite3_reset(stmt_.get());
        sqlite3_clear_bindings(stmt_.get());
    }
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

bool SqliteStatement::isNullAt(int i) const
{
    return sqlite3_column_type(stmt_.get(), i) == SQLITE_NULL;
}

QString SqliteStatement::textAt(int i) const
{
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_.get(), i));
    if (!p)
        return QString(""); // NULL text reads as the empty text
    return QString::fromUtf8(p, sqlite3_column_bytes(stmt_.get(), i));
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

QVariant SqliteStatement::value(const QString& column) const
{
    const int i = indexOf(column);
    if (i < 0)
        return {};
    switch (sqlite3_column_type(stmt_.get(), i)) {
    case SQLITE_INTEGER: return QVariant::fromValue<qint64>(integerAt(i));
    case SQLITE_FLOAT: return realAt(i);
    case SQLITE_TEXT: return textAt(i);
    case SQLITE_BLOB: return blobAt(i);
    default: return {};
    }
}

} // namespace velmor
