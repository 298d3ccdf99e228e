#include "kit/long_messages_db.h"

#include "kit/fixture_db.h"
#include "recovery/sqlite_carver.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringEncoder>

#include <algorithm>
#include <iterator>
#include <map>

namespace velmor::kit {

namespace {

// Rounds of deletions (row ids with rowid % modulus == remainder), each followed by new rows.
struct Round {
    int modulus;
    int remainder;
    int newRows;
};
constexpr Round kRounds[] = {{97, 5, 20}, {89, 7, 10}, {113, 11, 0}};

uint32_t mix(qint64 rowid, uint32_t salt)
{
    uint32_t h = uint32_t(rowid) * 2654435761u ^ salt;
    h ^= h >> 15;
    h *= 2246822519u;
    return h ^ (h >> 13);
}

// A text in the bytes a database of encoding (header offset 56) stores it as, and back.
QByteArray storedText(const QString& text, uint32_t encoding)
{
    if (encoding != 2 && encoding != 3)
        return text.toUtf8();
    QStringEncoder encoder(encoding == 2 ? QStringConverter::Utf16LE : QStringConverter::Utf16BE);
    return encoder(text);
}

QString readStoredText(const uint8_t* bytes, uint64_t length, uint32_t encoding)
{
    const QByteArray raw(reinterpret_cast<const char*>(bytes), qsizetype(length));
    if (encoding != 2 && encoding != 3)
        return QString::fromUtf8(raw);
    QStringDecoder decoder(encoding == 2 ? QStringConverter::Utf16LE : QStringConverter::Utf16BE);
    return decoder(raw);
}

// The first cell of a carved row whose value is cut; the cells' count when none is (the
// carvers before the mark had none: bench/carve builds this file against them too).
template <typename Row>
size_t firstCutCell(const Row& row)
{
    size_t k = 0;
    if constexpr (requires { row.cells[0].cut; }) {
        while (k < row.cells.size() && !row.cells[k].cut)
            ++k;
    } else {
        k = row.cells.size();
    }
    return k;
}

int64_t integerCell(const recovery::CarvedCell& cell)
{
    if (cell.serialType == 8 || cell.serialType == 9)
        return cell.serialType - 8;
    int64_t v = cell.length && (cell.bytes[0] & 0x80) ? -1 : 0;
    for (uint64_t i = 0; i < cell.length; ++i)
        v = int64_t(uint64_t(v) << 8) | cell.bytes[i];
    return v;
}

bool isText(const recovery::CarvedCell& cell) { return cell.serialType >= 13 && (cell.serialType & 1); }

// Whether a carved row holds the values of row, whole or up to its cut cell (whose bytes
// must start that value).
bool holdsRow(const recovery::CarvedRow& carved, const LongMessageRow& row, uint32_t encoding)
{
    const size_t cutFrom = firstCutCell(carved);
    const QByteArray text = storedText(row.text, encoding);
    const int64_t numbers[] = {row.kind, row.handle, row.date, row.fromMe};
    for (size_t k = 0; k < carved.cells.size() && k <= cutFrom; ++k) {
        const recovery::CarvedCell& cell = carved.cells[k];
        const QByteArrayView bytes(reinterpret_cast<const char*>(cell.bytes), qsizetype(cell.length));
        const QByteArray& whole = k == 1 ? text : row.data;
        bool same = true;
        if (k == 0)
            same = cell.serialType == 0;
        else if (k == 1 || k == 6)
            same = k == cutFrom ? whole.startsWith(bytes) : bytes == whole;
        else
            same = k == cutFrom || integerCell(cell) == numbers[k - 2];
        if (!same)
            return false;
    }
    return true;
}

} // namespace

LongMessageRow longMessageRow(qint64 rowid, const LongMessagesOptions& options)
{
    static const char* const words[] = {"see", "you", "tomorrow", "at", "the", "station", "caf\u00e9", "great",
                                        "call", "me", "when", "home", "\U0001F600", "dinner", "is", "ready"};
    LongMessageRow row;
    row.rowid = rowid;
    const int span = std::max(1, options.longestText - options.shortestText);
    const int length = options.shortestText + int(mix(rowid, 1) % uint32_t(span));
    QByteArray text = QStringLiteral("message %1:").arg(rowid, 6, 10, QChar('0')).toUtf8();
    for (uint32_t w = 0; text.size() < length; ++w) {
        text += ' ';
        text += words[mix(rowid * 1000 + w, 2) % 16];
    }
    row.text = QString::fromUtf8(text);
    row.kind = mix(rowid, 3) % 3;
    row.handle = 1 + mix(rowid, 4) % 40;
    row.date = 700000000000000000LL + rowid * 1000000000LL;
    row.fromMe = rowid & 1;
    row.data.resize(16 + int(mix(rowid, 5) % 64));
    for (int i = 0; i < row.data.size(); ++i)
        row.data[i] = char(mix(rowid * 131 + i, 6));
    return row;
}

qint64 longMessageRowId(const QString& text)
{
    static const QRegularExpression prefix(QStringLiteral("^message (\\d{6}):"));
    const auto match = prefix.match(text);
    return match.hasMatch() ? match.captured(1).toLongLong() : 0;
}

LongMessagesDb buildLongMessagesDb(const QString& path, const LongMessagesOptions& options)
{
    FixtureDb db(path);
    db.exec(QStringLiteral("PRAGMA page_size=%1").arg(options.pageSize));
    if (!options.encoding.isEmpty())
        db.exec(QStringLiteral("PRAGMA encoding='%1'").arg(options.encoding));
    db.exec(QStringLiteral("PRAGMA secure_delete=%1").arg(options.secureDelete ? 1 : 0));
    db.createTable(QStringLiteral("message"),
                   {"ROWID INTEGER PRIMARY KEY", "text TEXT", "kind INTEGER", "handle_id INTEGER", "date INTEGER",
                    "is_from_me INTEGER", "data BLOB"});
    const auto add = [&](qint64 rowid) {
        const LongMessageRow row = longMessageRow(rowid, options);
        db.insert(QStringLiteral("message"), {{"ROWID", row.rowid},
                                              {"text", row.text},
                                              {"kind", row.kind},
                                              {"handle_id", row.handle},
                                              {"date", row.date},
                                              {"is_from_me", row.fromMe},
                                              {"data", row.data}});
    };
    qint64 next = 1;
    for (; next <= options.rows; ++next)
        add(next);
    db.commit();

    LongMessagesDb made;
    for (qint64 id = 1; id < next; ++id)
        made.live << id;
    for (const Round& round : kRounds) {
        db.exec(QStringLiteral("DELETE FROM message WHERE ROWID % %1 = %2").arg(round.modulus).arg(round.remainder));
        db.commit();
        const auto gone = [&round](qint64 id) { return id % round.modulus == round.remainder; };
        std::copy_if(made.live.begin(), made.live.end(), std::back_inserter(made.deleted), gone);
        made.live.removeIf(gone);
        for (int i = 0; i < round.newRows; ++i, ++next) {
            add(next);
            made.live << next;
        }
        db.commit();
    }
    std::sort(made.deleted.begin(), made.deleted.end());
    db.close();
    return made;
}

LongMessagesCarving carveLongMessages(const QByteArray& file, const LongMessagesOptions& options,
                                      const QList<qint64>& deleted)
{
    LongMessagesCarving out;
    if (file.size() < 100) {
        out.error = QStringLiteral("no database header");
        return out;
    }
    const auto* base = reinterpret_cast<const uint8_t*>(file.constData());
    qsizetype pageSize = (base[16] << 8) | base[17];
    if (pageSize == 1)
        pageSize = 65536;
    const uint32_t encoding = (uint32_t(base[56]) << 24) | (uint32_t(base[57]) << 16) | (base[58] << 8) | base[59];
    // Every row written (the rounds add a few dozen after the first rows), by its text's length.
    std::multimap<qsizetype, qint64> byTextLength;
    for (qint64 id = 1; id <= options.rows + 100; ++id)
        byTextLength.emplace(storedText(longMessageRow(id, options).text, encoding).size(), id);
    const QSet<qint64> gone(deleted.begin(), deleted.end());
    for (qint64 id : deleted) {
        const QByteArray start = storedText(QStringLiteral("message %1:").arg(id, 6, 10, QChar('0')), encoding);
        for (qsizetype at = pageSize; at + pageSize <= file.size(); at += pageSize) {
            if (base[at] == 13 && QByteArrayView(file.constData() + at, pageSize).indexOf(start) >= 0) {
                out.standing.insert(id);
                break;
            }
        }
    }
    const recovery::CarveError err = recovery::carveSqliteBytes(base, uint64_t(file.size()), [&](const recovery::CarvedRow& row) {
        ++out.rows;
        const bool cut = firstCutCell(row) < row.cells.size();
        qint64 id = 0;
        if (row.cells.size() == 7 && isText(row.cells[1])) {
            const recovery::CarvedCell& text = row.cells[1];
            id = longMessageRowId(readStoredText(text.bytes, text.length, encoding));
            const auto [from, to] = byTextLength.equal_range(qsizetype(text.serialType - 13) / 2);
            for (auto it = from; it != to && id == 0; ++it) {
                if (storedText(longMessageRow(it->second, options).text, encoding)
                        .startsWith(QByteArrayView(reinterpret_cast<const char*>(text.bytes), qsizetype(text.length))))
                    id = it->second;
            }
        }
        const bool same = id != 0 && holdsRow(row, longMessageRow(id, options), encoding);
        if (same && gone.contains(id)) {
            ++(cut ? out.cut : out.whole)[id];
            return;
        }
        if (same)
            ++out.liveCopies;
        else if (gone.contains(id))
            ++out.wrong[id];
        else
            ++out.junk;
        QString types;
        for (const recovery::CarvedCell& cell : row.cells)
            types += QStringLiteral("%1:%2 ").arg(cell.serialType).arg(cell.length);
        const QString start = row.cells.size() > 1 && isText(row.cells[1])
            ? readStoredText(row.cells[1].bytes, std::min<uint64_t>(row.cells[1].length, 40), encoding)
            : QString();
        out.notes << QStringLiteral("page %1 at %2%3, row %4: %5'%6'")
                         .arg(row.page)
                         .arg(row.pageOffset)
                         .arg(cut ? QStringLiteral(" (cut)") : QString())
                         .arg(id)
                         .arg(types, start);
    });
    if (err)
        out.error = QString::fromStdString(err.message);
    return out;
}

} // namespace velmor::kit
