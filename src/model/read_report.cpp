/*
 * Collects the damages met while a phone database is read, words them for tools and for the user,
 * and reads on past them. TableRowReader::run hands rows to a callback; when SQLite fails midway,
 * it probes the tables, puts the damaged ones into a RowFilter and has the caller's sql function
 * build the statement again, which uses rows() and key() to leave unreadable rows out. The outcome
 * goes into the ReadReport as a Damage. text() and userText() tell the kinds of damage apart by
 * its empty or zero fields.
 */
#include "model/read_report.h"

#include "model/working_names.h"

#include <QFileInfo>

#include <algorithm>
#include <cerrno>

namespace velmor {

void ReadReport::add(const QString& file, const QString& table, const QString& reason, const QString& remedy)
{
    Damage d;
    d.file = file;
    d.table = table;
    d.reason = reason;
    d.remedy = remedy;
    damages_.append(d);
}

QString dataFolderWriteCause(const QString& name, int writeError)
{
    if (writeError == ENOSPC || writeError == EDQUOT)
        return QStringLiteral("no space left in the data folder for %1").arg(name);
    if (writeError == EFBIG)
        return QStringLiteral("%1 is larger than the system lets this program write into the data folder").arg(name);
    return QStringLiteral("%1 could not be written into the data folder: %2")
        .arg(name, writeError ? qt_error_string(writeError) : QStringLiteral("the write was refused"));
}

QString dataFolderWriteRemedy(int writeError)
{
    if (writeError == ENOSPC || writeError == EDQUOT)
        return QStringLiteral("Free some space on the disk of the application's data folder, and try again.");
    if (writeError == EFBIG)
        return QStringLiteral("Ask for a higher file-size limit, and try again.");
    return {};
}

bool reportMissingTable(const SqliteDb& db, const QString& table, ReadReport* report)
{
    // SQLite ignores case in table names, so the comparison does too. Other entries, such as a
    // trigger, may carry a table's name, so a real table is sorted to the front and only the first
    // row is looked at.
    SqliteStatement st(db, QStringLiteral("SELECT type FROM sqlite_master WHERE name=?1 COLLATE NOCASE "
                                          "ORDER BY type='table' DESC"));
    st.bind(1, table);
    QString cause;
    if (!st.step()) {
        const bool empty = QFileInfo(db.path()).size() == 0;
        cause = empty ? QStringLiteral("the file is empty: no %1 table").arg(table)
                      : QStringLiteral("the database has no %1 table").arg(table);
    } else if (st.textAt(0) != QLatin1String("table")) {
        cause = QStringLiteral("%1 is a %2, not a table").arg(table, st.textAt(0));
    } else {
        return false;
    }
    if (report)
        report->add(db.path(), table, cause);
    return true;
}

QString ReadReport::text() const
{
    if (damages_.isEmpty())
        return QStringLiteral("complete");
    QStringList lines;
    for (const Damage& d : damages_) {
        if (d.table.isEmpty()) {
            lines << QStringLiteral("%1: %2").arg(QFileInfo(d.file).fileName(), d.reason);
            continue;
        }
        if (d.readInPart) {
            lines << QStringLiteral("%1, table %2: %3; read without it")
                         .arg(QFileInfo(d.file).fileName(), d.table, d.reason);
            continue;
        }
        // The reason goes in last, so that a percent sign in SQLite's message is not taken for a
        // placeholder.
        QString line = QStringLiteral("%1, table %2: stopped after %3 rows (%4)")
                           .arg(QFileInfo(d.file).fileName(), d.table)
                           .arg(d.rowsBefore)
                           .arg(d.reason);
        if (!d.skipped.isEmpty())
            line += QStringLiteral("; skipped ") + d.skipped;
        if (d.readOn)
            line += QStringLiteral("; %1 rows read after").arg(d.rowsAfter);
        else
            line += QStringLiteral("; nothing read after");
        lines << line;
    }
    return lines.join(QLatin1Char('\n'));
}

QString ReadReport::userText() const
{
    if (damages_.isEmpty())
        return {};
    // Files refused whole (or damaged outside any table), and tables of which nothing could
    // be read (missing, a view), are named with their cause.
    QStringList sentences;
    QStringList files;
    qint64 rows = 0;
    bool readOn = false;
    for (const Damage& d : damages_) {
        const QString name = phoneFileName(d.file);
        // A damage added without row counts, such as a missing table, ends up here. A table that
        // failed on its first row but whose skipped rows are known does not: it joins the
        // damaged-database sentence with 0 rows.
        const bool nothingRead = d.rowsBefore + d.rowsAfter == 0 && !d.readOn && d.skipped.isEmpty();
        if (d.table.isEmpty() || nothingRead || d.readInPart) {
            const QString what = d.table.isEmpty() ? name
                : d.readInPart                      ? QStringLiteral("all of table %1 of %2").arg(d.table, name)
                                                    : QStringLiteral("table %1 of %2").arg(d.table, name);
            const QString sentence = QStringLiteral("Could not read %1: %2.").arg(what, d.reason);
            if (!sentences.contains(sentence))
                sentences << sentence;
            continue;
        }
        if (!files.contains(name))
            files << name;
        // A table with 57 rows before the damage and 60 after it adds 117; the sum runs over the
        // tables of every file named in the sentence.
        rows += d.rowsBefore + d.rowsAfter;
        readOn = readOn || d.readOn;
    }
    if (!files.isEmpty())
        sentences << QStringLiteral("The database %1 is damaged: %2 rows of its damaged tables could be read%3.")
                         .arg(files.join(QStringLiteral(", ")))
                         .arg(rows)
                         .arg(readOn ? QStringLiteral(", some of them after the damage") : QString());
    for (const Damage& d : damages_)
        if (!d.remedy.isEmpty() && !sentences.contains(d.remedy))
            sentences << d.remedy;
    sentences << QStringLiteral("The history shown may be incomplete.");
    return sentences.join(QLatin1Char(' '));
}

QString RowFilter::rows(const QString& table, const QString& rowidExpr) const
{
    if (!salvaging_)
        return QStringLiteral("1");
    // A table not listed here falls through to "1" and is read whole. Names are compared with
    // case, so the caller must spell the table as the probe recorded it.
    for (const TableDamage& t : tables_) {
        if (t.table == table)
            return t.filter(rowidExpr);
    }
    return QStringLiteral("1");
}

// A CASE without ELSE gives NULL, and a join on equality with NULL matches nothing, so no row is
// looked up. For an unrestricted table keyExpr comes back unwrapped, which leaves the first run's
// statement as the caller wrote it.
QString RowFilter::key(const QString& table, const QString& keyExpr) const
{
    const QString condition = rows(table, keyExpr);
    if (condition == QLatin1String("1"))
        return keyExpr;
    return QStringLiteral("(CASE WHEN %1 THEN %2 END)").arg(condition, keyExpr);
}

// Keeps a reference to db and the bare report pointer, so both must outlive the reader; report may
// be null.
TableRowReader::TableRowReader(const SqliteDb& db, ReadReport* report, QString table, QStringList tables)
    : db_(db), report_(report), table_(std::move(table)), tables_(std::move(tables))
{
}

// Answers true after damage as well: callers learn of it from damaged() or the report. False means
// a view, which is reported here, or a first statement that could not be prepared, which is left
// to the caller.
bool TableRowReader::run(const std::function<QString(const RowFilter&)>& sql,
                         const std::function<bool(const SqliteStatement&)>& row,
                         const std::function<void(SqliteStatement&)>& bind)
{
    // Several readers of one database may share a report, so the file's own damage, entered with
    // an empty table name, is added once.
    if (report_ && !db_.fileDamage().isEmpty()) {
        const auto& known = report_->damages();
        if (std::none_of(known.begin(), known.end(), [&](const ReadReport::Damage& d) {
                return d.file == db_.path() && d.table.isEmpty();
            }))
            report_->add(db_.path(), QString(), db_.fileDamage());
    }
    // Only real tables are walked: a view of a table's name may run for ever.
    for (const QString& table : tables_) {
        SqliteStatement type(db_, QStringLiteral("SELECT type FROM sqlite_master WHERE name=?1 COLLATE NOCASE "
                                                 "AND type IN ('table','view')"));
        type.bind(1, table);
        if (type.step() && type.textAt(0) != QLatin1String("table")) {
            error_ = QStringLiteral("%1 is a view, not a table").arg(table);
            if (report_)
                report_->add(db_.path(), table, error_);
            return false;
        }
    }
    RowFilter filter;
    SqliteStatement st(db_, sql(filter));
    if (!st.isValid()) {
        error_ = st.error();
        return false;
    }
    if (bind)
        bind(st);
    rows_ = 0;
    // step() answers false both at the end of the rows and on an error; failed() below tells
    // which. A false from row means that the caller has enough, and is not damage.
    while (st.step()) {
        ++rows_;
        if (!row(st))
            return true;
    }
    if (!st.failed())
        return true;

    damaged_ = true;
    ReadReport::Damage damage;
    damage.file = db_.path();
    damage.table = table_;
    damage.rowsBefore = rows_;
    damage.reason = st.error();
    // Has to be set before sql is called again, since rows() answers "1" without it.
    filter.salvaging_ = true;
    QStringList skipped;
    for (const QString& table : tables_) {
        TableDamage t = db_.probeTable(table);
        if (!t.damaged())
            continue;
        const QString text = t.skippedText();
        skipped << (text.isEmpty() ? QStringLiteral("%1 (a damaged page, no row lost)").arg(table)
                                   : table + QLatin1Char(' ') + text);
        filter.tables_.append(std::move(t));
    }
    damage.skipped = skipped.join(QStringLiteral("; "));

    // Past the damage: the same statement over the rows that still read (a statement
    // may also leave out indexes then). A runaway statement, or damage the second run
    // meets as well, ends the read here.
    {
        SqliteStatement again(db_, sql(filter));
        if (again.isValid()) {
            if (bind)
                bind(again);
            qint64 seen = 0;
            bool stopped = false;
            while (again.step()) {
                // After 57 rows in the first run, seen goes from 0 to 56 over the rows skipped
                // here, and the 58th is the first handed over. This needs both runs to give those
                // rows in the same order. rows_ is the bound, so the new rows are added to it only
                // after the loop.
                if (seen++ < rows_)
                    continue; // handed over before the damage
                damage.readOn = true;
                ++damage.rowsAfter;
                if (!row(again)) {
                    stopped = true;
                    break;
                }
            }
            if (!stopped && again.failed())
                damage.reason += QStringLiteral("; again after the damage: ") + again.error();
            // A second run that ends without an error and without further rows still counts as
            // read on, and text() then says 0 rows read after. One that fails before any new row
            // leaves this false.
            damage.readOn = damage.rowsAfter > 0 || !again.failed();
        } else {
            damage.reason += QStringLiteral("; ") + again.error();
        }
    }
    rows_ += damage.rowsAfter;
    if (report_)
        report_->add(damage);
    return true;
}

} // namespace velmor
