/*
 * Writes a SQLite database of long messages, deletes rows from it in set patterns, and measures
 * how much of the deleted rows a carver gets back from the file's bytes. A row's values are
 * computed from its id and the options alone, so the judging side rebuilds what a row held and
 * needs no copy of it. buildLongMessagesDb makes the file and lists the live and deleted ids;
 * carveLongMessages takes the bytes, that deleted list and the same options, as other options
 * would compute other rows. It first finds the deleted records that still stand in the file, then
 * runs the carver and sorts each row it reports by how well it matches.
 */
#include "kit/long_messages_db.h"

#include "kit/fixture_db.h"
#include "recovery/sqlite_carver.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringEncoder>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>

namespace velmor::kit {

namespace {

// Rounds of deletions (row ids with rowid % modulus == remainder), each followed by new rows.
struct Round {
    // A round deletes ids such as 5, 102 and 199 for modulus 97 and remainder 5, rows added by
    // earlier rounds included.
    int modulus;
    int remainder;
    int newRows;
};
// The rounds add 30 rows in total. The last one adds none, so nothing is inserted after its
// deletions.
constexpr Round kRounds[] = {{97, 5, 20}, {89, 7, 10}, {113, 11, 0}};

// Scrambles a row id into a number that is the same on every run; each salt gives an independent
// value for the same row. Changing anything here changes the content of the rows, and a file built
// before no longer matches.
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
    // 2 and 3 are SQLite's numbers for UTF-16 little and big endian; anything else is taken as
    // UTF-8. The encoder writes no byte order mark, as the stored text has none either.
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
    // The test works only because Row is a template parameter: in an ordinary function a missing
    // member would stop the build instead of choosing the other branch.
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
    // Serial types 8 and 9 are the constants 0 and 1, which have no bytes in the record.
    if (cell.serialType == 8 || cell.serialType == 9)
        return cell.serialType - 8;
    // Starting from -1 when the top bit is set extends the sign: the bytes FF 38 give -1, then
    // -256 | 0x38 = -200. A cell without bytes gives 0.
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
    // Without a cut cell this is the number of cells, so all of them are compared in full. Cells
    // after a cut one are never looked at.
    const size_t cutFrom = firstCutCell(carved);
    const QByteArray text = storedText(row.text, encoding);
    // Columns 2 to 5, found as numbers[k - 2]. A row of more than seven cells would read past the
    // end; the caller finds an id only for rows of exactly seven.
    const int64_t numbers[] = {row.kind, row.handle, row.date, row.fromMe};
    for (size_t k = 0; k < carved.cells.size() && k <= cutFrom; ++k) {
        const recovery::CarvedCell& cell = carved.cells[k];
        const QByteArrayView bytes(reinterpret_cast<const char*>(cell.bytes), qsizetype(cell.length));
        const QByteArray& whole = k == 1 ? text : row.data;
        bool same = true;
        // The row id column is an alias of the row id, and its place in the record holds NULL.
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

// Whether a carved row's text is a start of row id's text (for id 0, of every row's: "message"
// and the first digits), shorter than it.
bool holdsTextStart(const recovery::CarvedRow& carved, qint64 id, const LongMessagesOptions& options,
                    uint32_t encoding)
{
    if (carved.cells.size() < 2 || !isText(carved.cells[1]) || carved.cells[1].length == 0)
        return false;
    const QByteArrayView bytes(reinterpret_cast<const char*>(carved.cells[1].bytes), qsizetype(carved.cells[1].length));
    // With a known id the text has to be a true start, shorter than the whole: a complete text
    // does not count here.
    if (id) {
        const QByteArray text = storedText(longMessageRow(id, options).text, encoding);
        return bytes.size() < text.size() && text.startsWith(bytes);
    }
    // The nested groups accept each start in turn: "m", "mess" or "message 0012". With the colon
    // after the digits it no longer matches, since from there the row id can be read.
    static const QRegularExpression start(QStringLiteral("^m(e(s(s(a(g(e( \\d{0,6})?)?)?)?)?)?)?$"));
    return start.match(readStoredText(carved.cells[1].bytes, carved.cells[1].length, encoding)).hasMatch();
}

// Writes seven bits a byte, the highest first, with the top bit set on all but the last byte: 300
// becomes 82 2C. Nine bytes of buffer hold values below 2 to the 63rd, and 0 still takes one byte.
void putVarint(QByteArray& out, quint64 v)
{
    char bytes[9];
    int n = 0;
    do {
        bytes[n++] = char(v & 0x7f);
        v >>= 7;
    } while (v);
    for (int i = n - 1; i >= 0; --i)
        out += char(bytes[i] | (i ? 0x80 : 0));
}

// The record SQLite writes for a row of the table: the record header (its size, then a serial
// type a column) and the values. The row id alias stands as NULL; 0 and 1 take no bytes.
QByteArray recordOf(const LongMessageRow& row, uint32_t encoding)
{
    // The list starts with serial type 0, the NULL of the row id column.
    QByteArray types(1, char(0)), values;
    const QByteArray text = storedText(row.text, encoding);
    // Text of n bytes has serial type 13 + 2n, and the blob below 12 + 2n, so 200 bytes of text
    // give 413. The length is in stored bytes, not characters.
    putVarint(types, 13 + 2 * quint64(text.size()));
    values += text;
    // Ordered by size, so the first entry that fits is the shortest form, the one SQLite writes.
    // There is no five or seven byte form: type 5 takes six bytes and type 6 eight.
    static const struct {
        char type;
        int bytes;
        qint64 largest;
    } kIntegers[] = {{1, 1, 0x7f}, {2, 2, 0x7fff}, {3, 3, 0x7fffff}, {4, 4, 0x7fffffff}, {5, 6, 0x7fffffffffffLL},
                     {6, 8, std::numeric_limits<qint64>::max()}};
    for (const qint64 v : {row.kind, row.handle, row.date, row.fromMe}) {
        if (v == 0 || v == 1) {
            types += char(8 + v);
            continue;
        }
        for (const auto& size : kIntegers) {
            if (v >= -size.largest - 1 && v <= size.largest) {
                types += size.type;
                // Integers are stored with the highest byte first.
                for (int b = size.bytes - 1; b >= 0; --b)
                    values += char(uint64_t(v) >> (8 * b));
                break;
            }
        }
    }
    putVarint(types, 12 + 2 * quint64(row.data.size()));
    values += row.data;
    // The header size counts its own byte and is written as a single one, which holds as long as
    // the header stays below 128 bytes. A text of 200 and data of 40 bytes give types of 1 + 2 + 4
    // + 1 bytes and a header size of 9.
    return char(types.size() + 1) + types + values;
}

// Whether a carved row's serial types are those of the record of row.
bool sameSerialTypes(const recovery::CarvedRow& carved, const LongMessageRow& row, uint32_t encoding)
{
    const QByteArray record = recordOf(row, encoding);
    const auto* bytes = reinterpret_cast<const uint8_t*>(record.constData());
    const qsizetype headerSize = bytes[0];
    qsizetype at = 1;
    // Reads the expected header one varint per carved cell. Running out of header means too many
    // cells, and header left over at the end means too few.
    for (const recovery::CarvedCell& cell : carved.cells) {
        quint64 type = 0;
        do {
            if (at >= headerSize)
                return false;
            type = (type << 7) | (bytes[at] & 0x7f);
        } while (bytes[at++] & 0x80);
        if (qint64(type) != cell.serialType)
            return false;
    }
    return at == headerSize;
}

uint32_t be32(const QByteArray& file, qsizetype at)
{
    // Needs four bytes from at on; the callers check that. Going through unsigned bytes keeps
    // values above 7F from spreading their sign.
    const auto* p = reinterpret_cast<const uint8_t*>(file.constData() + at);
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// Where the texts of the rows start ("message NNNNNN:") on table leaf pages, by row id: file
// offsets.
QMap<qint64, QList<qsizetype>> textPlaces(const QByteArray& file, qsizetype pageSize, qsizetype usable,
                                          uint32_t encoding)
{
    QMap<qint64, QList<qsizetype>> starts;
    const QByteArray word = storedText(QStringLiteral("message "), encoding);
    const qsizetype prefix = storedText(QStringLiteral("message 000000:"), encoding).size();
    // Starts with the second page; the first holds the file header and the schema. A last page
    // that is not complete is left out.
    for (qsizetype page = pageSize; page + pageSize <= file.size(); page += pageSize) {
        // 13 marks a leaf page of a table. Copies of a text in index pages, or in pages since put
        // to another use, are passed over.
        if (uint8_t(file[page]) != 13)
            continue;
        const QByteArrayView bytes(file.constData() + page, usable);
        // Searches the raw bytes and not the page's list of cells, because a deleted row is no
        // longer in that list while its bytes may remain. An id can thus have several places.
        for (qsizetype at = bytes.indexOf(word); at >= 0; at = bytes.indexOf(word, at + 1)) {
            // The id has to stand whole within the page; later hits lie further on still, so the
            // search of the page ends.
            if (at + prefix > usable)
                break;
            const qint64 id = longMessageRowId(
                readStoredText(reinterpret_cast<const uint8_t*>(bytes.data() + at), uint64_t(prefix), encoding));
            if (id)
                starts[id] << page + at;
        }
    }
    return starts;
}

// The payload bytes of a table leaf cell of payload length P that stand in its page, of a
// page of U usable bytes.
qsizetype localPart(qsizetype payload, qsizetype usable)
{
    // SQLite's own rule, which avoids a mostly empty last overflow page. With 4096 usable bytes
    // maxLocal is 4061 and minLocal 489. A payload of 5000 gives k = 489 + 4511 % 4092 = 908,
    // leaving exactly one full overflow page of 4092. A payload of 4500 gives k = 4500, too much
    // for the page, so 489 bytes stay.
    const qsizetype maxLocal = usable - 35, minLocal = (usable - 12) * 32 / 255 - 23;
    if (payload <= maxLocal)
        return payload;
    const qsizetype k = minLocal + (payload - minLocal) % (usable - 4);
    return k <= maxLocal ? k : minLocal;
}

// Whether the cell whose record has its text at file offset textAt holds the record: its part
// in the page (the record header before the text), and the rest in its overflow chain, each
// page a 4-byte next page number and U - 4 bytes, the last one ending the chain. chain takes
// the overflow pages; first the first one's number read after the local part (0: none).
bool recordStands(const QByteArray& file, qsizetype pageSize, qsizetype usable, const QByteArray& record,
                  qsizetype textAt, QList<uint32_t>& chain, uint32_t& first)
{
    chain.clear();
    first = 0;
    // The first byte of the record is the header's size, and the text follows the header directly,
    // so going back by that many bytes finds the record's start.
    const qsizetype at = textAt - uint8_t(record[0]);  // the text is the record's first value
    const qsizetype pageStart = textAt / pageSize * pageSize;
    const qsizetype payload = record.size(), local = localPart(payload, usable);
    // The part in the page must lie inside one page's usable bytes, with four more for the
    // overflow page number if there is one. The limits are tested before the bytes are compared,
    // so nothing outside is read.
    if (at < pageStart || at + local + (local < payload ? 4 : 0) > pageStart + usable
        || QByteArrayView(file.constData() + at, local) != QByteArrayView(record.constData(), local))
        return false;
    if (local == payload)
        return true;
    // Handed out even when the chain turns out broken: the caller wants to know which page the
    // cell points to in any case.
    uint32_t next = first = be32(file, at + local);
    for (qsizetype done = local; done < payload;) {
        // Page 1 is never an overflow page, and a number past the end of the file would read
        // outside it.
        if (next < 2 || next > file.size() / pageSize || chain.size() > file.size() / pageSize)
            return false;
        chain << next;
        const qsizetype page = qsizetype(next - 1) * pageSize, take = std::min(usable - 4, payload - done);
        if (QByteArrayView(file.constData() + page + 4, take) != QByteArrayView(record.constData() + done, take))
            return false;
        done += take;
        next = be32(file, page);
    }
    // A number left in the last page means that the chain goes on beyond this record, so the page
    // is not its end.
    return next == 0;
}

} // namespace

LongMessageRow longMessageRow(qint64 rowid, const LongMessagesOptions& options)
{
    static const char* const words[] = {"see", "you", "tomorrow", "at", "the", "station", "caf\u00e9", "great",
                                        "call", "me", "when", "home", "\U0001F600", "dinner", "is", "ready"};
    static const char* const asciiWords[] = {"see", "you", "tomorrow", "at", "the", "station", "cafe", "great",
                                             "call", "me", "when", "home", "ok", "dinner", "is", "ready"};
    LongMessageRow row;
    row.rowid = rowid;
    // TakenTails' rounds write a long row and two short ones each.
    const bool afterFirst = rowid > options.rows;
    // With TakenTails and 300 first rows, row 301 is long, 302 and 303 are short, and 304 is long
    // again. Otherwise all rows after the first ones are long, and among the first ones each
    // longEvery-th, or all when longEvery is 1 or less.
    const bool longText = afterFirst && options.deletions == LongMessagesOptions::Deletions::TakenTails
        ? (rowid - options.rows) % 3 == 1
        : options.longEvery <= 1 || rowid % options.longEvery == 0 || afterFirst;
    const int shortest = longText ? options.shortestText : 20;
    // At least 1, so that equal limits do not lead to a division by zero. Short texts aim for 20
    // to 99 bytes.
    const int span = std::max(1, (longText ? options.longestText : 100) - shortest);
    const int length = shortest + int(mix(rowid, 1) % uint32_t(span));
    const bool ascii = longText && options.asciiTexts;
    // Row 42 starts with "message 000042:". The id is read back from exactly six digits, so ids
    // must stay below 1000000.
    QByteArray text = QStringLiteral("message %1:").arg(rowid, 6, 10, QChar('0')).toUtf8();
    const char* const* const list = ascii ? asciiWords : words;
    // Adds whole words until the length is reached, so the text may run over by part of a word.
    // The length counts UTF-8 bytes, whatever the database stores.
    for (uint32_t w = 0; text.size() < length; ++w) {
        text += ' ';
        text += list[mix(rowid * 1000 + w, 2) % 16];
    }
    // Only ASCII text is cut to the exact length; in the other list a cut could fall inside a
    // character of several bytes.
    if (ascii)
        text.truncate(length);
    row.text = QString::fromUtf8(text);
    // Keeps the size of the other values constant: kind and handle avoid 0 and 1, which take no
    // bytes, and the data is 40 bytes long. The record's length then depends on the text alone.
    const bool same = longText && options.sameRecordLength;
    row.kind = same ? 2 : mix(rowid, 3) % 3;
    row.handle = same ? 2 + mix(rowid, 4) % 40 : 1 + mix(rowid, 4) % 40;
    // Rows are a second apart, counted in nanoseconds; such values take eight bytes in the record.
    row.date = 700000000000000000LL + rowid * 1000000000LL;
    row.fromMe = rowid & 1;
    row.data.resize(same ? 40 : 16 + int(mix(rowid, 5) % 64));
    for (int i = 0; i < row.data.size(); ++i)
        row.data[i] = char(mix(rowid * 131 + i, 6));
    return row;
}

qint64 longMessageRowId(const QString& text)
{
    static const QRegularExpression prefix(QStringLiteral("^message (\\d{6}):"));
    const auto match = prefix.match(text);
    // 0 means that no id could be read, which is why the ids start at 1.
    return match.hasMatch() ? match.captured(1).toLongLong() : 0;
}

LongMessagesDb buildLongMessagesDb(const QString& path, const LongMessagesOptions& options)
{
    FixtureDb db(path);
    // Page size, encoding and auto-vacuum only take effect before the first table exists, so they
    // are set ahead of createTable.
    db.exec(QStringLiteral("PRAGMA page_size=%1").arg(options.pageSize));
    if (options.reservedBytes)
        db.setReservedBytes(options.reservedBytes);
    if (!options.encoding.isEmpty())
        db.exec(QStringLiteral("PRAGMA encoding='%1'").arg(options.encoding));
    if (options.autoVacuum)
        db.exec(QStringLiteral("PRAGMA auto_vacuum=FULL"));
    // Set in both cases, as SQLite builds differ in their default. When on, deleted content is
    // overwritten with zeros; when off, it stays in the file until its space is used again.
    db.exec(QStringLiteral("PRAGMA secure_delete=%1").arg(options.secureDelete ? 1 : 0));
    db.createTable(QStringLiteral("message"),
                   {"ROWID INTEGER PRIMARY KEY", "text TEXT", "kind INTEGER", "handle_id INTEGER", "date INTEGER",
                    "is_from_me INTEGER", "data BLOB"});
    // Puts texts into trees other than the message table's: the index holds a copy of each text,
    // and a WITHOUT ROWID table is stored in index pages too.
    if (options.textTrees) {
        db.exec(QStringLiteral("CREATE INDEX message_text ON message(text)"));
        db.exec(QStringLiteral("CREATE TABLE draft (guid TEXT PRIMARY KEY, text TEXT) WITHOUT ROWID"));
    }
    const auto add = [&](qint64 rowid) {
        const LongMessageRow row = longMessageRow(rowid, options);
        if (options.textTrees && rowid > options.rows) {
            QString quoted = row.text;
            quoted.replace(QLatin1Char('\''), QLatin1String("''"));
            db.exec(QStringLiteral("INSERT INTO draft VALUES ('draft %1', '%2')").arg(rowid).arg(quoted));
        }
        db.insert(QStringLiteral("message"), {{"ROWID", row.rowid},
                                              {"text", row.text},
                                              {"kind", row.kind},
                                              {"handle_id", row.handle},
                                              {"date", row.date},
                                              {"is_from_me", row.fromMe},
                                              {"data", row.data}});
    };
    // Runs on through all the rounds, so no id is used twice and a text names one row only.
    qint64 next = 1;
    for (; next <= options.rows; ++next)
        add(next);
    db.commit();

    LongMessagesDb made;
    for (qint64 id = 1; id < next; ++id)
        made.live << id;
    if (options.deletions == LongMessagesOptions::Deletions::Sevenths) {
        const qint64 run = options.rows / 2;
        db.exec(QStringLiteral("DELETE FROM message WHERE ROWID % 7 = 0 OR ROWID BETWEEN %1 AND %2").arg(run).arg(run + 19));
        db.commit();
        // Must select the same ids as the DELETE above: the multiples of 7 and a run of 20 rows,
        // 500 to 519 when there are 1000 rows.
        const auto gone = [run](qint64 id) { return id % 7 == 0 || (id >= run && id < run + 20); };
        // The copy has to come before removeIf, which takes these ids out of the list.
        std::copy_if(made.live.begin(), made.live.end(), std::back_inserter(made.deleted), gone);
        made.live.removeIf(gone);
        // At most 100, the number of later ids that carveLongMessages takes into account.
        for (int i = 0; i < std::min(options.newRows, 100); ++i, ++next) {
            add(next);
            made.live << next;
        }
        db.close();
        return made;
    }
    if (options.deletions == LongMessagesOptions::Deletions::TakenTails) {
        for (int r = 0; r < options.tailRounds; ++r) {
            // Each round commits a long row and a short one, then deletes the long row and adds
            // another short one, which may take part of the space just freed. From row 301 on, 301
            // is deleted while 302 and 303 live.
            const qint64 longRow = next;
            add(next++);
            add(next++);
            db.commit();
            db.exec(QStringLiteral("DELETE FROM message WHERE ROWID = %1").arg(longRow));
            add(next++);
            db.commit();
            made.deleted << longRow;
            made.live << longRow + 1 << longRow + 2;
        }
        // Matches the rule for long texts among the first rows, where a longEvery of 1 or less
        // makes them all long; it also avoids a remainder by 0.
        const int every = std::max(1, options.longEvery);
        // Comes after the rounds, so no later insert takes the space of these rows.
        db.exec(QStringLiteral("DELETE FROM message WHERE ROWID <= %1 AND ROWID % %2 = 0").arg(options.rows).arg(every));
        const auto gone = [&](qint64 id) { return id <= options.rows && id % every == 0; };
        std::copy_if(made.live.begin(), made.live.end(), std::back_inserter(made.deleted), gone);
        made.live.removeIf(gone);
        // The rows of the rounds were listed before the lower ids just added.
        std::sort(made.deleted.begin(), made.deleted.end());
        db.close();
        return made;
    }
    for (const Round& round : kRounds) {
        db.exec(QStringLiteral("DELETE FROM message WHERE ROWID % %1 = %2").arg(round.modulus).arg(round.remainder));
        db.commit();
        const auto gone = [&round](qint64 id) { return id % round.modulus == round.remainder; };
        std::copy_if(made.live.begin(), made.live.end(), std::back_inserter(made.deleted), gone);
        made.live.removeIf(gone);
        // Added after the deletion was committed, so that the new rows may reuse the freed space.
        // They join the live list and a later round can delete them.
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
    // Bytes 16 and 17 of the file header hold the page size; 65536 does not fit there and is
    // written as 1.
    qsizetype pageSize = (base[16] << 8) | base[17];
    if (pageSize == 1)
        pageSize = 65536;
    const uint32_t encoding = (uint32_t(base[56]) << 24) | (uint32_t(base[57]) << 16) | (base[58] << 8) | base[59];
    // Every row written (the rounds add a few dozen after the first rows), by its text's length.
    std::multimap<qsizetype, qint64> byTextLength;
    // An upper limit: three rows for each TakenTails round, otherwise 100, which covers the 30
    // rows of kRounds and the limit for Sevenths. Ids that were never written may be among the
    // candidates.
    const int after = options.deletions == LongMessagesOptions::Deletions::TakenTails ? 3 * options.tailRounds : 100;
    for (qint64 id = 1; id <= options.rows + after; ++id)
        byTextLength.emplace(storedText(longMessageRow(id, options).text, encoding).size(), id);
    const QSet<qint64> gone(deleted.begin(), deleted.end());
    // Byte 20 of the header is the number of bytes reserved at the end of each page.
    const qsizetype usable = pageSize - base[20];
    const QMap<qint64, QList<qsizetype>> starts = textPlaces(file, pageSize, usable, encoding);
    // The deleted rows whose record stands, with their overflow pages, and which rows' cells
    // lead to each page (by their first overflow page number).
    std::map<qint64, QList<uint32_t>> standsWhole;
    std::multimap<uint32_t, qint64> reachedBy;
    for (qint64 id : deleted) {
        if (!starts.contains(id))
            continue;
        // Standing means only that the start of the text is still in a table leaf page; whether
        // the record is complete is settled below.
        out.standing.insert(id);
        const QByteArray record = recordOf(longMessageRow(id, options), encoding);
        for (const qsizetype textAt : starts[id]) {
            QList<uint32_t> chain;
            uint32_t first = 0;
            const bool stands = recordStands(file, pageSize, usable, record, textAt, chain, first);
            // Noted for broken records too: two cells leading to the same page cannot both own it,
            // even if only one of them compares as whole.
            if (first)
                reachedBy.emplace(first, id);
            if (stands)
                standsWhole[id] = chain;
        }
    }
    for (const auto& [id, chain] : standsWhole) {
        // The init capture makes id an ordinary variable, which the inner lambda can then capture
        // in turn. A row is left out when a page of its chain is also the first overflow page of
        // another deleted row.
        const bool shared = std::any_of(chain.begin(), chain.end(), [&, id = id](uint32_t page) {
            const auto [from, to] = reachedBy.equal_range(page);
            return std::any_of(from, to, [id](const auto& r) { return r.second != id; });
        });
        if (!shared)
            out.wholeInFile.insert(id);
    }
    const recovery::CarveError err = recovery::carveSqliteBytes(base, uint64_t(file.size()), [&](const recovery::CarvedRow& row) {
        ++out.rows;
        const bool cut = firstCutCell(row) < row.cells.size();
        qint64 id = 0;
        // Rows of another shape, or whose second cell is no text, keep id 0 and are not compared
        // with any row.
        if (row.cells.size() == 7 && isText(row.cells[1])) {
            const recovery::CarvedCell& text = row.cells[1];
            // The serial type still gives the text's full length when fewer bytes are left: type
            // 413 means 200 bytes. That length selects the candidates below if the id itself
            // cannot be read.
            id = longMessageRowId(readStoredText(text.bytes, text.length, encoding));
            // A text cut before its row id is told by its length and first bytes, and among the
            // rows those fit, by the serial types of the other values (they stand whole in the
            // record header): the first row whose types are the carved row's, else the first.
            const auto [from, to] = byTextLength.equal_range(qsizetype(text.serialType - 13) / 2);
            qint64 first = 0;
            for (auto it = from; it != to && id == 0; ++it) {
                const LongMessageRow candidate = longMessageRow(it->second, options);
                if (!storedText(candidate.text, encoding)
                         .startsWith(QByteArrayView(reinterpret_cast<const char*>(text.bytes), qsizetype(text.length))))
                    continue;
                if (!first)
                    first = it->second;
                if (sameSerialTypes(row, candidate, encoding))
                    id = it->second;
            }
            if (!id)
                id = first;
        }
        // Finding an id is not enough: the values have to agree as well, up to the cut cell.
        const bool same = id != 0 && holdsRow(row, longMessageRow(id, options), encoding);
        if (gone.contains(id))
            out.placesOf[id] << QStringLiteral("page %1 at %2%3%4")
                                    .arg(row.page)
                                    .arg(row.pageOffset)
                                    .arg(cut ? QStringLiteral(" cut") : QString(),
                                         same ? QString() : QStringLiteral(" wrong"));
        // Good copies of deleted rows are counted per id, as a row may be found more than once,
        // and get no note.
        if (same && gone.contains(id)) {
            ++(cut ? out.cut : out.whole)[id];
            return;
        }
        // The values match, but the row is not in the deleted list. Unlike the good copies above,
        // it goes on to be noted.
        if (same)
            ++out.liveCopies;
        else if (gone.contains(id) && !cut)
            ++out.wrong[id], ++out.wrongWhole[id];
        else if (gone.contains(id))
            ++out.wrong[id];
        else if (!cut && holdsTextStart(row, id, options, encoding))
            ++out.textStarts;
        else
            ++out.junk;
        QString types;
        for (const recovery::CarvedCell& cell : row.cells)
            types += QStringLiteral("%1:%2 ").arg(cell.serialType).arg(cell.length);
        // At most 40 bytes of the text, to keep the notes short.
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
    // The rows counted before the error stay in the result.
    if (err)
        out.error = QString::fromStdString(err.message);
    for (const qint64 id : out.wholeInFile) {
        // The record was complete in the file, yet the carver gave only cut copies of it.
        if (!out.whole.value(id) && out.cut.value(id))
            out.cutThoughWhole.insert(id);
    }
    return out;
}

} // namespace velmor::kit
