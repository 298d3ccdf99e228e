/*
 * Measures how well the carver recovers deleted rows. scoreDatabase reads the answer key, carves
 * the database, turns each carved row into JSON and back into cells, and compares those cells with
 * the key's rows. Separately it rebuilds the bytes a deleted row would have had on disk and
 * searches the file for them, which tells rows the carver missed from rows that are no longer
 * there. The results are counters and notes in a Score, and add sums the counters over several
 * databases.
 */
#pragma once
// Scoring carved rows against the answer keys of the SQLite forensic corpus (each database's
// .xml lists every row; deleted rows carry deleted="1"). Header-only so that the corpus
// bench and the corpus test share it; no GoogleTest here.
#include "recovery/carved_row_json.h"
#include "recovery/sqlite_carver.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QXmlStreamReader>

#include <json/json.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace velmor::kit::forensic {

// The wording describes what cellMatches, rowMatches, recoverablePieces and Score compute, so a
// change to those rules has to be made here as well.
inline constexpr const char* kMatchingRule =
    "Matching rule: a carved row matches a row of the answer key when it has the same number of\n"
    "columns and every column equals the key's value (integers exactly, reals within 1e-9\n"
    "relative, text byte for byte after base64 decoding, NULL an empty key value); at most one\n"
    "column whose type was lost matches anything. A cut row (its header's CUT: its overflow chain\n"
    "no longer stands) matches with the values it kept: its cut text a start of the key's, its\n"
    "lost values (null) anything. A carved row matching a deleted row counts\n"
    "for it; one matching only live rows is a live row; one matching nothing is a false row.\n"
    "Recoverable: the deleted row's value bytes of columns 2..n still stand together in the file\n"
    "(a row that overflows its page: each piece, as the file format cuts the payload, stands).\n"
    "recall = deleted rows matched / deleted rows;\n"
    "precision = carved rows matching a deleted row / (those + false rows).\n";




struct KeyColumn {
    QString type;   // INTEGER, REAL, TEXT
    QString value;
};
struct KeyRow {
    bool deleted = false;
    std::vector<KeyColumn> columns;
};

// Walks the XML once, remembering the column types of the latest table description and pairing
// them with row contents by position. A file that cannot be opened gives no rows, and malformed
// XML ends the walk with the rows read so far.
inline std::vector<KeyRow> readKey(const QString& path)
{
    std::vector<KeyRow> rows;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return rows;
    QXmlStreamReader xml(&f);
    std::vector<QString> types;
    bool inRow = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            const auto name = xml.name();
            // A new table description starts here, so the types of the previous one must not carry
            // over.
            if (name == QLatin1String("element"))
                types.clear();
            else if (name == QLatin1String("columnTypeName"))
                types.push_back(xml.readElementText());
            else if (name == QLatin1String("row")) {
                inRow = true;
                rows.push_back({xml.attributes().value(QLatin1String("deleted")) == QLatin1String("1"), {}});
            } else if (name == QLatin1String("content") && inRow) {
                KeyRow& row = rows.back();
                const size_t i = row.columns.size();
                // The new column's index is the count of columns already in the row. A content
                // past the known types gets an empty type.
                row.columns.push_back({i < types.size() ? types[i] : QString(), xml.readElementText()});
            }
        } else if (xml.isEndElement() && xml.name() == QLatin1String("row")) {
            inRow = false;
        }
    }
    return rows;
}

// One carved cell as read back from the posted JSON text.
struct Cell {
    std::string type;  // empty: unknown
    Json::Value value;
    bool cut = false;  // at or after the row's CUT: a text's start, or null for a lost value
};

inline QByteArray unbase64(const std::string& s);
// Expects an array whose element 0 holds the header and whose later elements are objects with one
// member, named after the cell's type. Returns nullopt for text that does not parse or has no
// cells, and then leaves origin untouched.
inline std::optional<std::vector<Cell>> parseRow(const std::string& text, std::string& origin)
{
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value v;
    std::string err;
    if (!reader->parse(text.data(), text.data() + text.size(), &v, &err) || !v.isArray() || v.size() < 2)
        return std::nullopt;
    origin = v[0][0]["TYPE"].asString();
    // CUT counts columns from 1, the same as i below, and 0 stands for no cut. With CUT 3 and four
    // columns, cells 1 and 2 are whole and cells 3 and 4 are marked cut.
    const Json::ArrayIndex cutAt = v[0][0]["CUT"].isUInt() ? v[0][0]["CUT"].asUInt() : 0;
    std::vector<Cell> cells;
    for (Json::ArrayIndex i = 1; i < v.size(); ++i) {
        const auto names = v[i].getMemberNames();
        cells.push_back(names.empty() ? Cell{} : Cell{names[0], v[i][names[0]], cutAt != 0 && i >= cutAt});
    }
    return cells;
}

// Makes a row readable for the notes: base64 text is decoded and the JSON is written without
// indentation. Text that does not parse is returned as it came.
inline std::string compact(const std::string& text)
{
    Json::Value v;
    std::istringstream in(text);
    Json::CharReaderBuilder rb;
    std::string err;
    if (!Json::parseFromStream(rb, in, &v, &err))
        return text;
    for (Json::ArrayIndex i = 1; i < v.size(); ++i)
        if (v[i].isMember("STRING"))
            v[i]["STRING"] = unbase64(v[i]["STRING"].asString()).toStdString();
    Json::StreamWriterBuilder wb;
    wb["indentation"] = "";
    return Json::writeString(wb, v);
}

inline QByteArray unbase64(const std::string& s) { return QByteArray::fromBase64(QByteArray::fromStdString(s)); }

// The order of the tests matters: unknown and lost cells are accepted first, then cut text is
// compared as a prefix, before the exact text comparison could reject it.
inline bool cellMatches(const Cell& c, const KeyColumn& k)
{
    if (c.type.empty() || (c.cut && c.value.isNull()))
        return true;
    if (c.cut && c.type == "STRING")
        return k.value.toUtf8().startsWith(unbase64(c.value.asString()));
    if (c.type == "NULL")
        return k.value.isEmpty() || k.value == QLatin1String("None") || k.value == QLatin1String("NULL");
    // Only the declared type is compared here; the blob's bytes are not.
    if (c.type == "BLOB")
        return k.type == QLatin1String("BLOB");
    if (c.type == "STRING")
        return unbase64(c.value.asString()) == k.value.toUtf8();
    bool ok = false;
    if (c.type == "FLOAT") {
        const double want = k.value.toDouble(&ok);
        if (!ok || c.value.isNull())
            return false;
        const double got = c.value.asDouble();
        // The tolerance is relative above 1 and absolute below it: 1e-9 for a key value of 0.5,
        // but 1e-6 for 1000.
        return std::fabs(got - want) <= 1e-9 * std::max(1.0, std::fabs(want));
    }
    // INT8..INT64, ZERO, ONE
    const qint64 want = k.value.toLongLong(&ok);
    if (ok)
        return c.value.asInt64() == want;
    // SQLite can store an integral real as an integer, so a key value written "3.0" fails the
    // integer parse and is compared as a double with the carved 3.
    const double wantReal = k.value.toDouble(&ok);
    return ok && double(c.value.asInt64()) == wantReal;
}

inline bool rowMatches(const std::vector<Cell>& cells, const KeyRow& key)
{
    if (cells.size() != key.columns.size())
        return false;
    int unknown = 0;
    for (size_t i = 0; i < cells.size(); ++i) {
        // One unknown cell is tolerated, since a row of wildcards would match nearly anything.
        // Values lost to a cut still carry a type name, so they do not use up this allowance.
        if (cells[i].type.empty() && ++unknown > 1)
            return false;
        if (!cellMatches(cells[i], key.columns[i]))
            return false;
    }
    return true;
}

// One column as a record holds it: its serial type and its value bytes (integers at their
// shortest size, 0 and 1 as no bytes, integral reals as integers, other reals as 8 bytes,
// text as UTF-8, "None" as NULL).
inline std::pair<int64_t, QByteArray> storedColumn(const KeyColumn& c)
{
    QByteArray out;
    bool ok = false;
    const qint64 n = c.value.toLongLong(&ok);
    const double d = c.value.toDouble();
    const bool numeric = c.type == QLatin1String("INTEGER") || c.type == QLatin1String("REAL");
    // The 9e18 limit keeps the cast to qint64 within range.
    if (numeric && (ok || (d == std::floor(d) && std::fabs(d) < 9e18))) {
        const qint64 v = ok ? n : qint64(d);
        // Serial types 8 and 9 mean the integers 0 and 1 and need no value bytes.
        if (v == 0 || v == 1)
            return {8 + v, out};
        static const int sizes[] = {1, 2, 3, 4, 6, 8};
        int type = 6;
        // Finds the smallest signed width that holds v, leaving type 6 (8 bytes) when none of the
        // first five fits. For 300, one byte ends at 127 and two bytes reach 32767, so the type is
        // 2 and the bytes are 01 2c.
        for (int t = 1; t <= 5; ++t) {
            const qint64 lim = qint64(1) << (8 * sizes[t - 1] - 1);
            if (v >= -lim && v < lim) {
                type = t;
                break;
            }
        }
        for (int b = sizes[type - 1] - 1; b >= 0; --b)
            out.append(char((quint64(v) >> (8 * b)) & 0xff));
        return {type, out};
    }
    if (numeric) {
        uint64_t bits;
        std::memcpy(&bits, &d, 8);
        for (int b = 7; b >= 0; --b)
            out.append(char((bits >> (8 * b)) & 0xff));
        return {7, out};
    }
    if (c.value == QLatin1String("None"))
        return {0, out};
    out = c.value.toUtf8();
    // Text of n bytes has serial type 13 + 2n, so "abc" gives 19.
    return {13 + 2 * int64_t(out.size()), out};
}

// The pieces of a deleted row that must still stand in the file for it to be recoverable:
// the value bytes of columns 2..n (the start of a freed cell, with the first column, may be
// overwritten). A row whose payload overflows its page is cut as the file format cuts it,
// the local part and then U - 4 bytes an overflow page (U: usable page size), and each
// piece must stand somewhere.
inline std::vector<QByteArray> recoverablePieces(const KeyRow& row, uint32_t usable)
{
    QByteArray header, values;
    qsizetype firstValue = 0;
    for (size_t i = 0; i < row.columns.size(); ++i) {
        const auto [type, bytes] = storedColumn(row.columns[i]);
        bool started = false;  // the serial type as a varint (below 2^56 here)
        // Writes seven bits at a time from the top, skipping leading zero groups and setting the
        // high bit on each byte but the last. Type 213, a text of 100 bytes, becomes 81 55.
        for (int shift = 49; shift >= 0; shift -= 7) {
            started = started || (uint64_t(type) >> shift) != 0 || shift == 0;
            if (started)
                header.append(char(((uint64_t(type) >> shift) & 0x7f) | (shift ? 0x80 : 0)));
        }
        values.append(bytes);
        if (i == 0)
            firstValue = bytes.size();
    }
    // The header size counts its own varint, hence the extra byte.
    qsizetype headerSize = header.size() + 1;
    if (headerSize > 127)
        headerSize += 1;  // a two-byte header size varint
    const QByteArray tail = values.mid(firstValue);
    const uint64_t payload = uint64_t(headerSize + values.size());
    // These are the file format's limits for a table leaf cell. With 4096 usable bytes, maxLocal
    // is 4061 and minLocal is 489.
    const uint64_t maxLocal = usable - 35, minLocal = (usable - 12) * 32 / 255 - 23;
    if (payload <= maxLocal)
        return {tail};
    // The local part is chosen so that the last overflow page is full, unless that exceeds
    // maxLocal. With 4096 usable bytes, a payload of 5000 gives k = 489 + 4511 % 4092 = 908, which
    // stays local; one of 4500 gives k = 4500, so only 489 bytes do.
    const uint64_t k = minLocal + (payload - minLocal) % (usable - 4);
    const qsizetype local = qsizetype(k <= maxLocal ? k : minLocal);
    std::vector<QByteArray> pieces;
    const qsizetype valuesStart = headerSize + firstValue;  // payload offset of column 2's value
    // When the first value already runs past the local part, no searched byte lies on the leaf
    // page.
    if (valuesStart < local)
        pieces.push_back(tail.left(local - valuesStart));
    for (qsizetype at = std::max(local, valuesStart); at < qsizetype(payload);) {
        // Page ends are counted from local, not from at, because the first searched byte may lie
        // in the middle of an overflow page. A payload of 10000 with local 1816 has overflow pages
        // ending at 5908 and 10000.
        const qsizetype pageEnd = local + (at - local) / (usable - 4) * (usable - 4) + (usable - 4);
        const qsizetype end = std::min<qsizetype>(pageEnd, qsizetype(payload));
        // Positions count from the start of the payload, while values begins after the header.
        pieces.push_back(values.mid(at - headerSize, end - at));
        at = end;
    }
    return pieces;
}

// matched counts rows of the key and carvedDeleted counts carved rows, so two carved copies of one
// deleted row add 1 to the first and 2 to the second.
struct Score {
    int deleted = 0, recoverable = 0, matched = 0, matchedRecoverable = 0;
    int carved = 0, carvedDeleted = 0, falseRows = 0, liveRows = 0, errors = 0, changed = 0;
    std::vector<std::string> notes;  // false and live rows, missed deleted rows

    // Sums the counters only; the notes of o are not taken over.
    void add(const Score& o)
    {
        deleted += o.deleted;
        recoverable += o.recoverable;
        matched += o.matched;
        matchedRecoverable += o.matchedRecoverable;
        carved += o.carved;
        carvedDeleted += o.carvedDeleted;
        falseRows += o.falseRows;
        liveRows += o.liveRows;
        errors += o.errors;
        changed += o.changed;
    }
    // With no deleted rows there was nothing to miss, so the ratio is 1 rather than a division by
    // zero.
    double recall() const { return deleted ? double(matched) / deleted : 1.0; }
    double recallRecoverable() const { return recoverable ? double(matchedRecoverable) / recoverable : 1.0; }
    double precision() const
    {
        // Live rows stay out of the ratio: 8 deleted, 2 false and 5 live rows give 0.8.
        return carvedDeleted + falseRows ? double(carvedDeleted) / (carvedDeleted + falseRows) : 1.0;
    }
};

// Carves one database of the corpus (path ends in ".db") and scores it against its key.
inline Score scoreDatabase(const QString& dbPath)
{
    using namespace velmor::recovery;
    Score t;
    // Cutting three characters removes ".db", so the key must lie beside the database under the
    // same base name.
    const std::vector<KeyRow> key = readKey(dbPath.left(dbPath.size() - 3) + QStringLiteral(".xml"));
    QFile dbFile(dbPath);
    if (!dbFile.open(QIODevice::ReadOnly)) {
        ++t.errors;
        return t;
    }
    const QByteArray bytes = dbFile.readAll();
    dbFile.close();
    const QString name = dbPath.section('/', -1);
    uint32_t usable = 0;
    if (bytes.size() >= 100) {
        // The page size is big-endian at offset 16, with 1 standing for 65536. Byte 20 is the
        // space reserved at the end of each page, which the payload cannot use.
        const uint32_t field = (uint32_t(uint8_t(bytes[16])) << 8) | uint8_t(bytes[17]);
        usable = (field == 1 ? 65536 : field) - uint8_t(bytes[20]);
    }
    std::vector<bool> found(key.size(), false);
    uint64_t counter = 0;
    const CarveError err = carveSqliteFile(dbPath.toStdString(), [&](const CarvedRow& row) {
        const std::string json = carvedRowJson(row, counter);
        std::string origin;
        auto cells = parseRow(json, origin);
        ++t.carved;
        bool deleted = false, live = false;
        // The search goes on after a match, so one carved row marks each equal row of the key as
        // found. A row that did not parse skips the loop and counts as false.
        for (size_t i = 0; cells && i < key.size(); ++i) {
            if (rowMatches(*cells, key[i])) {
                (key[i].deleted ? deleted : live) = true;
                if (key[i].deleted)
                    found[i] = true;
            }
        }
        // A match with a deleted row outweighs a match with a live one.
        if (deleted)
            ++t.carvedDeleted;
        else if (live)
            ++t.liveRows;
        else
            ++t.falseRows;
        if (!deleted)
            t.notes.push_back(name.toStdString() + " page " + std::to_string(row.page) + "+" + std::to_string(row.pageOffset)
                              + (live ? " live " : " FALSE ") + compact(json));
    });
    // Rows delivered before the error keep their place in the score.
    if (err)
        ++t.errors;
    // Carving must leave the database as it was, so the file is read again and compared with the
    // bytes taken before. A file that can no longer be read counts as changed too.
    QFile again(dbPath);
    if (!again.open(QIODevice::ReadOnly) || again.readAll() != bytes)
        ++t.changed;
    for (size_t i = 0; i < key.size(); ++i) {
        if (!key[i].deleted)
            continue;
        ++t.deleted;
        bool recoverable = true;
        // The pieces may stand anywhere in the file and in any order; one absent piece makes the
        // row unrecoverable.
        for (const QByteArray& piece : recoverablePieces(key[i], usable))
            recoverable = recoverable && bytes.contains(piece);
        t.recoverable += recoverable;
        t.matched += found[i];
        // Counted apart from matched because a row can be found although its pieces no longer
        // stand complete, for example through a cut row.
        t.matchedRecoverable += found[i] && recoverable;
        if (!found[i])
            t.notes.push_back(name.toStdString() + " missed " + (recoverable ? "recoverable" : "lost") + " row "
                              + (key[i].columns.empty() ? std::string() : key[i].columns[0].value.toStdString()));
    }
    return t;
}

} // namespace velmor::kit::forensic
