// The record carver on a phone-like message store written by SQLite: a message table whose
// guid (TEXT UNIQUE) stands before the text, beside handle, chat and join tables and indexes on
// the handle and the date; short texts with long ones among them, rows deleted in bursts
// between the inserts, so that SQLite writes newer cells into the room older freed cells left
// (a newer cell takes the end of a free block) and leaves their block headers standing.
#include "kit/fixture_db.h"
#include "recovery/sqlite_carver.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace velmor::recovery {
namespace {

const char* const kPhoneSchema[] = {
    "CREATE TABLE handle (ROWID INTEGER PRIMARY KEY AUTOINCREMENT UNIQUE, id TEXT NOT NULL, country TEXT,"
    " service TEXT NOT NULL, uncanonicalized_id TEXT, UNIQUE (id, service))",
    "CREATE TABLE chat (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT NULL, style INTEGER,"
    " state INTEGER, account_id TEXT, chat_identifier TEXT, service_name TEXT)",
    "CREATE TABLE message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT NULL, text TEXT,"
    " replace INTEGER DEFAULT 0, service_center TEXT, handle_id INTEGER DEFAULT 0, subject TEXT, country TEXT,"
    " attributedBody BLOB, version INTEGER DEFAULT 0, type INTEGER DEFAULT 0, service TEXT, account TEXT,"
    " account_guid TEXT, error INTEGER DEFAULT 0, date INTEGER, date_read INTEGER, date_delivered INTEGER,"
    " is_delivered INTEGER DEFAULT 0, is_finished INTEGER DEFAULT 0, is_from_me INTEGER DEFAULT 0,"
    " is_read INTEGER DEFAULT 0, is_sent INTEGER DEFAULT 0, has_dd_results INTEGER DEFAULT 0,"
    " item_type INTEGER DEFAULT 0, associated_message_guid TEXT, associated_message_type INTEGER DEFAULT 0)",
    "CREATE TABLE chat_message_join (chat_id INTEGER REFERENCES chat (ROWID) ON DELETE CASCADE,"
    " message_id INTEGER REFERENCES message (ROWID) ON DELETE CASCADE, message_date INTEGER DEFAULT 0,"
    " PRIMARY KEY (chat_id, message_id))",
    "CREATE TABLE chat_handle_join (chat_id INTEGER REFERENCES chat (ROWID) ON DELETE CASCADE,"
    " handle_id INTEGER REFERENCES handle (ROWID) ON DELETE CASCADE, UNIQUE(chat_id, handle_id))",
    "CREATE INDEX message_idx_handle ON message(handle_id, date)",
    "CREATE INDEX message_idx_date ON message(date)",
};
constexpr int kMessageColumns = 27;

// One message's values in column order: a text (its bytes as stored), an integer, NULL, or a
// blob (not compared).
struct Value {
    enum Kind { Null, Int, Text, Blob } kind = Null;
    int64_t integer = 0;
    std::string bytes;
};

struct PhoneStoreShape {
    const char* name;
    int pageSize;
    const char* encoding;
    uint64_t seed;
    // Deleted rows that stand whole in the file and must come back whole.
    std::vector<int64_t> standingWhole;
    // Deleted rows whose first text bytes stand (the rest taken or in overflow pages): given
    // cut, with at least that many bytes of their text.
    std::vector<std::pair<int64_t, uint64_t>> textAtLeast = {};
    friend void PrintTo(const PhoneStoreShape& shape, std::ostream* out) { *out << shape.name; }
};

struct Lcg {
    uint64_t state;
    uint64_t next(uint64_t n)
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return (state >> 33) % n;
    }
};

std::string encoded(const QString& s, const char* encoding)
{
    if (std::strcmp(encoding, "UTF-8") == 0)
        return s.toStdString();
    std::string out;
    for (const QChar c : s) {
        const char lo = char(c.unicode() & 0xFF), hi = char(c.unicode() >> 8);
        out += std::strcmp(encoding, "UTF-16le") == 0 ? std::string{lo, hi} : std::string{hi, lo};
    }
    return out;
}

QString sqlText(const QString& s) { return QLatin1Char('\'') + QString(s).replace('\'', "''") + QLatin1Char('\''); }

// A store with the phone's schema, written as the phone writes it (freed space left as it was,
// not zeroed), in the page size given (0: SQLite's default) and the text encoding given.
struct PhoneStoreDb : kit::FixtureDb {
    PhoneStoreDb(const QString& path, const char* encoding, int pageSize = 0) : kit::FixtureDb(path)
    {
        exec(QStringLiteral("PRAGMA secure_delete=0"));
        if (pageSize)
            exec(QStringLiteral("PRAGMA page_size=%1").arg(pageSize));
        exec(QStringLiteral("PRAGMA encoding='%1'").arg(QLatin1String(encoding)));
        for (const char* sql : kPhoneSchema)
            exec(QLatin1String(sql));
    }
};

// The guid of message id in the fixtures that write their messages one by one.
// The table leaf pages (of pageSize bytes) of the file at path whose bytes hold bytes.
std::set<int> leafPagesHolding(const QString& path, const std::string& bytes, int pageSize)
{
    const QByteArray file = kit::fileBytes(path);
    const QByteArray wanted = QByteArray::fromStdString(bytes);
    std::set<int> pages;
    for (qsizetype at = file.indexOf(wanted); at >= 0; at = file.indexOf(wanted, at + 1)) {
        if (file[at / pageSize * pageSize] == char(13))
            pages.insert(int(at / pageSize));
    }
    return pages;
}

QString guidOf(int id) { return QStringLiteral("%1-0000-4000-8000-00000000CAFE").arg(id, 8, 10, QChar('0')); }

// Writes the store at path; answers every message's values by row id, and the deleted ones.
std::map<int64_t, std::vector<Value>> buildPhoneStore(const QString& path, const PhoneStoreShape& shape,
                                                      std::set<int64_t>& deleted)
{
    static const QStringList words = QStringLiteral(
        "see you soon at the station thanks call me when you are home dinner is ready ok the train is late "
        "did you get my message can we talk tomorrow morning sure no problem running late meeting moved to three "
        "parcel delivered to the front door").split(' ');
    Lcg rnd{shape.seed};
    PhoneStoreDb db(path, shape.encoding, shape.pageSize);
    db.exec(QStringLiteral("BEGIN"));
    for (int h = 1; h <= 30; ++h) {
        const QString svc = h % 3 ? QStringLiteral("iMessage") : QStringLiteral("SMS");
        db.exec(QStringLiteral("INSERT INTO handle (id, country, service) VALUES ('+1555%1', 'us', '%2')")
                    .arg(1000000 + h * 7919).arg(svc));
        db.exec(QStringLiteral("INSERT INTO chat (guid, style, state, chat_identifier, service_name)"
                               " VALUES ('%2;-;+1555%1', 45, 3, '+1555%1', '%2')").arg(1000000 + h * 7919).arg(svc));
        db.exec(QStringLiteral("INSERT INTO chat_handle_join VALUES (%1, %1)").arg(h));
    }
    std::map<int64_t, std::vector<Value>> rows;
    std::map<int64_t, int> chatOf;
    std::vector<QString> sent;
    int64_t date = 700000000ll * 1000000000ll;
    const auto integer = [](int64_t v) { return Value{Value::Int, v, {}}; };
    const auto text = [&](const QString& s) { return Value{Value::Text, 0, encoded(s, shape.encoding)}; };
    for (int64_t id = 1; id <= 3300; ++id) {
        const int chat = 1 + int(rnd.next(30));
        const QString svc = chat % 3 ? QStringLiteral("iMessage") : QStringLiteral("SMS");
        date += int64_t(1 + rnd.next(4000)) * 1000000000ll + int64_t(rnd.next(1000000000));
        QString body;
        if (!sent.empty() && rnd.next(50) == 0) {
            body = sent[rnd.next(sent.size())];  // the same text sent twice
        } else {
            const uint64_t r = rnd.next(100);
            const int length = r < 7 ? 600 + int(rnd.next(4400)) : 8 + int(rnd.next(252));
            while (body.toUtf8().size() < length)
                body += words[int(rnd.next(uint64_t(words.size())))] + QLatin1Char(' ');
            body = body.trimmed();
            sent.push_back(body);
        }
        QString guid;
        for (int k = 0; k < 32; ++k) {
            guid += QLatin1Char("0123456789ABCDEF"[rnd.next(16)]);
            if (k == 7 || k == 11 || k == 15 || k == 19)
                guid += QLatin1Char('-');
        }
        const int fromMe = int(rnd.next(2));
        const int64_t read = fromMe ? 0 : date + int64_t(rnd.next(1000000)) * 1000000ll;
        const int64_t delivered = fromMe ? date + int64_t(rnd.next(1000000000)) : 0;
        const QString account = (svc == QLatin1String("SMS") ? "p:" : "e:") + QStringLiteral("me@example.com");
        const QString accountGuid = QStringLiteral("A1B2C3D4-0000-4000-8000-%1").arg(chat, 12, 10, QChar('0'));
        const int dd = int(rnd.next(2));
        const QByteArray utf8 = body.toUtf8().left(200);
        const QString blob = QStringLiteral("040B73747265616D747970656481E803840140848484124E5341747472696275746564"
                                            "537472696E6700848408") + QString::fromLatin1(utf8.toHex())
                             + QStringLiteral("86840269490192848484");
        db.exec(QStringLiteral("INSERT INTO message (guid, text, handle_id, attributedBody, version, service, account,"
                               " account_guid, date, date_read, date_delivered, is_delivered, is_finished, is_from_me,"
                               " is_read, is_sent, has_dd_results) VALUES (%1, %2, %3, x'%4', 10, '%5', '%6', '%7', %8,"
                               " %9, %10, 1, 1, %11, %12, %11, %13)")
                    .arg(sqlText(guid), sqlText(body)).arg(chat).arg(blob, svc, account, accountGuid)
                    .arg(date).arg(read).arg(delivered).arg(fromMe).arg(1 - fromMe).arg(dd));
        db.exec(QStringLiteral("INSERT INTO chat_message_join VALUES (%1, %2, %3)").arg(chat).arg(id).arg(date));
        chatOf[id] = chat;
        rows[id] = {Value{}, text(guid), text(body), integer(0), Value{}, integer(chat), Value{}, Value{},
                    Value{Value::Blob, 0, {}}, integer(10), integer(0), text(svc), text(account), text(accountGuid),
                    integer(0), integer(date), integer(read), integer(delivered), integer(1), integer(1),
                    integer(fromMe), integer(1 - fromMe), integer(fromMe), integer(dd), integer(0), Value{},
                    integer(0)};
        if (id % 150)
            continue;
        // A burst of deletions: a conversation's latest messages, or a run of recent ones.
        std::vector<int64_t> victims;
        if (rnd.next(2)) {
            const int c = 1 + int(rnd.next(30));
            for (auto it = chatOf.rbegin(); it != chatOf.rend() && victims.size() < 3 + rnd.next(20); ++it) {
                if (it->second == c && !deleted.count(it->first))
                    victims.push_back(it->first);
            }
        } else {
            const int64_t start = std::max<int64_t>(1, id - int64_t(rnd.next(400)));
            const int64_t count = 5 + int64_t(rnd.next(35));
            for (int64_t v = start; v < start + count && v <= id; ++v) {
                if (!deleted.count(v))
                    victims.push_back(v);
            }
        }
        db.exec(QStringLiteral("COMMIT"));
        db.exec(QStringLiteral("BEGIN"));
        for (const int64_t v : victims) {
            db.exec(QStringLiteral("DELETE FROM chat_message_join WHERE message_id = %1").arg(v));
            db.exec(QStringLiteral("DELETE FROM message WHERE ROWID = %1").arg(v));
            deleted.insert(v);
        }
        db.exec(QStringLiteral("COMMIT"));
        db.exec(QStringLiteral("BEGIN"));
    }
    db.exec(QStringLiteral("COMMIT"));
    db.close();
    return rows;
}

std::string bytesOf(const CarvedCell& c) { return std::string(reinterpret_cast<const char*>(c.bytes), c.length); }

int64_t integerOf(const CarvedCell& c)
{
    if (c.serialType == 8 || c.serialType == 9)
        return int64_t(c.serialType - 8);
    int64_t v = (c.length && (c.bytes[0] & 0x80)) ? -1 : 0;
    for (uint64_t i = 0; i < c.length; ++i)
        v = int64_t(uint64_t(v) << 8) | c.bytes[i];
    return v;
}

// What in a carved row of the message table is not the row's own: "" when every value given is
// the row's (a cut text a start of its text).
std::string notOwn(const CarvedRow& row, const std::vector<Value>& own)
{
    std::string out;
    for (size_t k = 0; k < row.cells.size() && k < own.size(); ++k) {
        const CarvedCell& c = row.cells[k];
        const Value& v = own[k];
        const bool text = c.serialType >= 13 && (c.serialType & 1);
        if (c.cut) {
            if (text && v.kind == Value::Text && v.bytes.compare(0, c.length, bytesOf(c)) != 0)
                out += " column " + std::to_string(k) + ": cut text not a start of the row's";
            if (text && v.kind == Value::Text && c.length == v.bytes.size())
                out += " column " + std::to_string(k) + ": a whole text marked cut";
            continue;
        }
        bool same = false;
        switch (v.kind) {
        case Value::Null: same = c.serialType == 0; break;
        case Value::Blob: same = c.serialType >= 12 && !(c.serialType & 1); break;
        case Value::Text: same = text && bytesOf(c) == v.bytes; break;
        case Value::Int: same = c.serialType >= 1 && c.serialType <= 9 && c.serialType != 7 && integerOf(c) == v.integer;
        }
        if (!same)
            out += " column " + std::to_string(k) + " not the row's";
    }
    return out;
}

// How one carve of the store at path gave each message of own, known by its guid: the rows given
// whole and cut and marked, by id, and those holding a value not the message's own (notOwn).
struct OwnRowsGiven {
    CarveError err;
    std::map<int, int> whole, cut;
    std::vector<std::string> wrong;
};

OwnRowsGiven carveOwnRows(const QString& path, const std::map<int, std::vector<Value>>& own)
{
    OwnRowsGiven given;
    given.err = carveSqliteFile(path.toStdString(), [&](const CarvedRow& row) {
        if (row.cells.size() != kMessageColumns || row.cells[1].cut || !(row.cells[1].serialType & 1))
            return;
        for (const auto& [id, values] : own) {
            if (bytesOf(row.cells[1]) != values[1].bytes)
                continue;
            const std::string what = notOwn(row, values);
            if (!what.empty())
                given.wrong.push_back("row " + std::to_string(id) + " at " + std::to_string(row.pageOffset) + ":" + what);
            const bool cut = row.cut || std::any_of(row.cells.begin(), row.cells.end(),
                                                    [](const CarvedCell& cell) { return cell.cut; });
            ++(cut ? given.cut : given.whole)[id];
        }
    });
    return given;
}

// A short message B (a text of 167 bytes) written into the free block a longer deleted message
// A left: SQLite takes B's cell from the block's end, so B's cell ends where A's did and starts
// among A's first values, a few bytes into its guid. B deleted, its cell merges into A's block
// (whose header, at A's start, stands over A's payload length and row id) and stands whole
// there, after A's record header and first bytes. B comes back whole with its own values,
// once; A's record, read after the block header, is no row with B's bytes.
TEST(Carver, ShortMessageStandingWholeOverAnOlderFreedCell)
{
    for (const char* encoding : {"UTF-8", "UTF-16le"}) {
        SCOPED_TRACE(encoding);
        const bool utf16 = std::strcmp(encoding, "UTF-8") != 0;
        QTemporaryDir dir;
        const QString path = dir.filePath("sms.db");
        const auto words = [](int bytes) {
            return QStringLiteral("see you at the station thanks call me when you are home ").repeated(8).left(bytes);
        };
        const QString b = words(utf16 ? 84 : 167);
        std::vector<Value> own;
        {
            PhoneStoreDb db(path, encoding);
            const auto insert = [&](int id, const QString& text) {
                db.exec(QStringLiteral("INSERT INTO message (ROWID, guid, text, handle_id, service, account, date, date_read,"
                                       " is_from_me) VALUES (%1, '%2', '%3', %4, 'SMS', 'p:+15550001', %5, %6, 0)")
                            .arg(id)
                            .arg(guidOf(id))
                            .arg(text)
                            .arg(1 + id % 3)
                            .arg(700140915000006930ll + id)
                            .arg(700140915000006930ll + 1000 + id));
            };
            for (int id = 10; id <= 120; id += 10)
                insert(id, id == 40 ? words(utf16 ? 110 : 220) : words(utf16 ? 90 : 180) + QString::number(id));
            // A: 53 bytes of its record before B's cell, under a 4-byte block header.
            db.exec(QStringLiteral("DELETE FROM message WHERE ROWID = 40"));
            insert(45, b);
            db.exec(QStringLiteral("DELETE FROM message WHERE ROWID = 45"));
            db.close();
        }
        const std::string bText = encoded(b, encoding);
        int whole = 0;
        std::vector<std::string> wrong;
        const CarveError err = carveSqliteFile(path.toStdString(), [&](const CarvedRow& row) {
            if (row.cells.size() != kMessageColumns || !(row.cells[1].serialType & 1))
                return;
            const std::string guid = bytesOf(row.cells[1]);
            const std::string guid45 = encoded(guidOf(45), encoding);
            const std::string guid40 = encoded(guidOf(40), encoding);
            if (!row.cells[1].cut && guid == guid45) {
                const bool cut = std::any_of(row.cells.begin(), row.cells.end(), [](const CarvedCell& c) { return c.cut; });
                if (!cut && bytesOf(row.cells[2]) == bText && integerOf(row.cells[15]) == 700140915000006930ll + 45)
                    ++whole;
                else
                    wrong.push_back("row 45 given cut or with other values");
            } else if (guid40.compare(0, guid.size(), guid) == 0) {
                for (size_t k = 2; k < row.cells.size(); ++k) {
                    const CarvedCell& c = row.cells[k];
                    if (c.length && !c.cut && k != 2 && k != 8)
                        continue;
                    if (k == 2 && c.length && bytesOf(c).find(bText.substr(0, 16)) != std::string::npos)
                        wrong.push_back("row 40's text holds row 45's");
                }
                if (!row.cells[1].cut && guid != guid40)
                    wrong.push_back("row 40's guid with other bytes");
            }
        });
        ASSERT_FALSE(err) << err.message;
        EXPECT_EQ(whole, 1) << "row 45, standing whole, given whole once";
        EXPECT_TRUE(wrong.empty()) << ::testing::PrintToString(wrong);
    }
}

// A long message L (its text runs into an overflow page; 1 KiB pages, UTF-8) written last on
// the table's last leaf and deleted: its cell, at the content area's start, joins the gap with
// its block header over its payload length, row id and header size. A short message N written
// next takes its room from the gap's top, the end of L's cell, its overflow page number with
// it; N deleted too, its block header stands in L's text and its block ends where L's cell
// ended. L comes back once, cut and marked where N's block starts (its text a start of its
// own, no byte of N's); N comes back whole.
TEST(Carver, LongMessageWhoseTailANewerFreedCellTook)
{
    for (const char* encoding : {"UTF-8"}) {
        SCOPED_TRACE(encoding);
        const bool utf16 = std::strcmp(encoding, "UTF-8") != 0;
        QTemporaryDir dir;
        const QString path = dir.filePath("sms.db");
        const auto words = [](int chars) {
            return QStringLiteral("see you at the station thanks call me when you are home ").repeated(60).left(chars);
        };
        const QString textL = words(utf16 ? 643 : 1336), textN = QStringLiteral("ok, on my way");
        {
            PhoneStoreDb db(path, encoding, 1024);
            const auto insert = [&](int id, const QString& text) {
                db.exec(QStringLiteral("INSERT INTO message (ROWID, guid, text, handle_id, service, account, date,"
                                       " is_from_me) VALUES (%1, '%2', '%3', %4, 'SMS', 'p:+15550001', %5, 0)")
                            .arg(id).arg(guidOf(id), text).arg(1 + id % 3).arg(700140915000006930ll + id));
            };
            for (int id = 1; id <= 3; ++id)
                insert(id, QStringLiteral("short message %1").arg(id));
            insert(50, textL);
            db.exec(QStringLiteral("DELETE FROM message WHERE ROWID = 50"));
            insert(51, textN);
            db.exec(QStringLiteral("DELETE FROM message WHERE ROWID = 51"));
            db.close();
        }
        const std::string stored = encoded(textL, encoding), guidL = encoded(guidOf(50), encoding),
                          guidN = encoded(guidOf(51), encoding), storedN = encoded(textN, encoding);
        int cutL = 0, wholeN = 0;
        std::vector<std::string> wrong;
        const CarveError err = carveSqliteFile(path.toStdString(), [&](const CarvedRow& row) {
            if (row.cells.size() != kMessageColumns || !(row.cells[1].serialType & 1) || row.cells[1].cut)
                return;
            const std::string guid = bytesOf(row.cells[1]), text = bytesOf(row.cells[2]);
            if (guid == guidL) {
                if (row.cut && row.cells[2].cut && text.size() >= 16 && stored.compare(0, text.size(), text) == 0)
                    ++cutL;
                else
                    wrong.push_back("L given whole, or with a text not a start of its own: " + text.substr(0, 40));
            } else if (guid == guidN) {
                if (!row.cut && text == storedN && integerOf(row.cells[15]) == 700140915000006930ll + 51)
                    ++wholeN;
                else
                    wrong.push_back("N given cut or with other values");
            }
        });
        ASSERT_FALSE(err) << err.message;
        EXPECT_EQ(cutL, 1) << "L, its page part standing up to N's block, given cut once";
        EXPECT_EQ(wholeN, 1);
        EXPECT_TRUE(wrong.empty()) << ::testing::PrintToString(wrong);
    }
}

// A long message M (its text runs into overflow pages; 1 KiB pages) among short ones, the
// messages just before or around it deleted, then M: SQLite's balance moves M's cell to a sibling
// page, and where it stood its bytes stay (whole, or under a block header). M deleted, newer
// long messages take its freed overflow pages: its page part stands on two pages, each copy
// cut where the chain no longer stands. One copy keeps its row id while a block header took
// the other's payload length, row id and record header size, or neither keeps its row id and
// both point to the first overflow page M had. M comes back once, cut and marked, with its
// own values only.
TEST(Carver, LongMessageMovedByABalanceGivenOnce)
{
    struct Shape {
        const char* encoding;
        int firstId;     // row ids from firstId + 1 (from 128 on a row id takes two bytes)
        int moved;       // M, the firstId + moved'th message
        int deletedFrom; // the messages deleted before M (M aside), by number
        int deletedTo;
        int textBytes;   // M's text, and the newer long messages'
    };
    const Shape shapes[] = {
        {"UTF-8", 0, 11, 7, 10, 3000},      // a row id on one copy; the other lost its header size byte
        {"UTF-8", 1000, 13, 10, 16, 3000},  // no row id on either copy
        {"UTF-16le", 0, 12, 6, 11, 1500},   // neither row id nor header size byte on either copy
        {"UTF-16le", 0, 10, 4, 9, 1500},
        {"UTF-16be", 1000, 18, 12, 17, 1500},
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(::testing::Message() << shape.encoding << " message " << shape.firstId + shape.moved);
        QTemporaryDir dir;
        const QString path = dir.filePath("sms.db");
        const auto words = [](int bytes) {
            return QStringLiteral("see you at the station thanks call me when you are home ").repeated(60).left(bytes);
        };
        const int movedId = shape.firstId + shape.moved;
        {
            PhoneStoreDb db(path, shape.encoding, 1024);
            const auto insert = [&](int id, const QString& text) {
                db.exec(QStringLiteral("INSERT INTO message (ROWID, guid, text, handle_id, service, account, date,"
                                       " is_from_me) VALUES (%1, '%2', '%3', %4, 'SMS', 'p:+15550001', %5, 0)")
                            .arg(id).arg(guidOf(id), text).arg(1 + id % 3).arg(700140915000006930ll + id));
            };
            for (int k = 1; k <= 40; ++k)
                insert(shape.firstId + k, k == shape.moved ? words(shape.textBytes) : words(60 + k * 37 % 60) + QString::number(k));
            for (int k = shape.deletedFrom; k <= shape.deletedTo; ++k) {
                if (k != shape.moved)
                    db.exec(QStringLiteral("DELETE FROM message WHERE ROWID = %1").arg(shape.firstId + k));
            }
            db.exec(QStringLiteral("DELETE FROM message WHERE ROWID = %1").arg(movedId));
            for (int k = 0; k < 2; ++k)
                insert(shape.firstId + 50 + k, words(shape.textBytes));
            db.close();
        }
        // The shape: M's record (its guid) stands on two table leaf pages.
        const std::string guid = encoded(guidOf(movedId), shape.encoding);
        const std::string stored = encoded(words(shape.textBytes), shape.encoding);
        {
            const std::set<int> pages = leafPagesHolding(path, guid, 1024);
            ASSERT_GE(pages.size(), 2u) << "M's cell moved to another page, its old bytes left";
        }
        int given = 0;
        std::vector<std::string> wrong;
        const CarveError err = carveSqliteFile(path.toStdString(), [&](const CarvedRow& row) {
            if (row.cells.size() != kMessageColumns || !(row.cells[1].serialType & 1) || row.cells[1].cut
                || bytesOf(row.cells[1]) != guid)
                return;
            ++given;
            const std::string text = bytesOf(row.cells[2]);
            if (!row.cut || !row.cells[2].cut || stored.compare(0, text.size(), text) != 0)
                wrong.push_back("M given whole, or with a text not a start of its own: " + text.substr(0, 40));
        });
        ASSERT_FALSE(err) << err.message;
        EXPECT_EQ(given, 1) << "M, its page part standing on two pages, given once";
        EXPECT_TRUE(wrong.empty()) << ::testing::PrintToString(wrong);
    }
}

// INSERT OR REPLACE by the guid: R, a long message whose text takes one overflow page, among
// short ones; a hundred messages later the phone writes R's guid again with R's text. SQLite
// deletes R where it stands and writes the new row N at the table's end, and N takes R's freed
// overflow page again (the freelist was empty). N deleted after sixty more messages, two newer
// long ones take the page: two freed cells stand on two leaves far apart in row id order, neither keeping
// its row id, their page parts equal byte for byte, first overflow page included. Unlike a
// balance's copy (LongMessageMovedByABalanceGivenOnce) they are two rows, each given cut and
// marked with its own bytes.
TEST(Carver, MessageWrittenAgainByItsGuidGivenAsTwoRows)
{
    struct Shape {
        const char* encoding;
        int pageSize;
        int textChars;  // R's text: its record a little more than its page takes
    };
    const Shape shapes[] = {{"UTF-8", 4096, 4100}, {"UTF-16le", 4096, 2050}, {"UTF-16be", 4096, 2050}, {"UTF-16le", 1024, 450}};
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(::testing::Message() << shape.encoding << " pages of " << shape.pageSize);
        QTemporaryDir dir;
        const QString path = dir.filePath("sms.db");
        const auto words = [](int chars, const QString& lead = {}) {
            return (lead + QStringLiteral("see you at the station thanks call me when you are home ").repeated(80)).left(chars);
        };
        const int rId = 41, nId = 142;
        {
            PhoneStoreDb db(path, shape.encoding, shape.pageSize);
            const auto insert = [&](const char* verb, int id, const QString& guid, const QString& text) {
                db.exec(QStringLiteral("%1 INTO message (ROWID, guid, text, handle_id, service, account, date, is_from_me)"
                                       " VALUES (%2, '%3', '%4', %5, 'SMS', 'p:+15550001', %6, 0)")
                            .arg(QLatin1String(verb)).arg(id).arg(guid, text).arg(1 + id % 3).arg(700140915000006930ll + id));
            };
            int id = 0;
            while (++id < rId)
                insert("INSERT", id, guidOf(id), QStringLiteral("short message number %1 about dinner").arg(id));
            insert("INSERT", rId, guidOf(rId), words(shape.textChars));
            while (++id < nId)
                insert("INSERT", id, guidOf(id), QStringLiteral("short message number %1 about the train").arg(id));
            insert("INSERT OR REPLACE", nId, guidOf(rId), words(shape.textChars));
            for (int k = 0; k < 60; ++k, ++id)
                insert("INSERT", id + 1, guidOf(id + 1), QStringLiteral("short message number %1 later").arg(id + 1));
            db.exec(QStringLiteral("DELETE FROM message WHERE ROWID = %1").arg(nId));
            for (int k = 0; k < 2; ++k, ++id)
                insert("INSERT", id + 1, guidOf(id + 1), words(shape.textChars, QStringLiteral("newer %1 ").arg(k)));
            db.close();
        }
        const std::string guid = encoded(guidOf(rId), shape.encoding);
        const std::string stored = encoded(words(shape.textChars), shape.encoding);
        {
            const std::set<int> pages = leafPagesHolding(path, guid, shape.pageSize);
            ASSERT_EQ(pages.size(), 2u) << "R's and N's freed cells, each on a leaf of its own";
        }
        int given = 0;
        std::vector<std::string> wrong;
        const CarveError err = carveSqliteFile(path.toStdString(), [&](const CarvedRow& row) {
            if (row.cells.size() != kMessageColumns || !(row.cells[1].serialType & 1) || row.cells[1].cut
                || bytesOf(row.cells[1]) != guid)
                return;
            ++given;
            const std::string text = bytesOf(row.cells[2]);
            if (!row.cut || !row.cells[2].cut || text.empty() || stored.compare(0, text.size(), text) != 0)
                wrong.push_back("given whole, or with a text not a start of its own: " + text.substr(0, 40));
        });
        ASSERT_FALSE(err) << err.message;
        EXPECT_EQ(given, 2) << "R and N, the versions INSERT OR REPLACE left, given as two rows";
        EXPECT_TRUE(wrong.empty()) << ::testing::PrintToString(wrong);
    }
}

// Three generations of cells over one stretch of a leaf page (4 KiB pages), each newer one
// written from the end of room that had grown past the older one. O, freed at the content
// area's start, joins the gap under its block header; P, the cell after it, is freed too, and
// N takes its room from the gap's top, ending where P ended and starting among O's values (in
// O's attributedBody). N freed (its block header over its start), R, the cell after P, freed,
// and M takes its room the same way, ending where R ended and starting among N's values, past
// O's end: N's values from there on are M's bytes. O comes back once, cut and marked where its
// own bytes end, never whole with values read from N's text; M, deleted, stands whole and
// comes back whole.
TEST(Carver, OlderMessageUnderANewerCellWhoseTailAStillNewerCellTook)
{
    struct Case {
        const char* encoding;
        bool newestLive;
    };
    for (const Case& c : {Case{"UTF-8", false}, Case{"UTF-8", true}, Case{"UTF-16le", false}, Case{"UTF-16le", true},
                          Case{"UTF-16be", false}}) {
        SCOPED_TRACE(std::string(c.encoding) + (c.newestLive ? ", M live" : ", M deleted"));
        QTemporaryDir dir;
        const QString path = dir.filePath("sms.db");
        const auto words = [](int chars) {
            return QStringLiteral("see you at the station thanks call me when you are home dinner is ready ok the "
                                  "train is late ").repeated(10).left(chars);
        };
        std::map<int, std::vector<Value>> own;
        {
            PhoneStoreDb db(path, c.encoding, 4096);
            const auto insert = [&](int id, int chars) {
                const QString text = words(chars);
                const QString blob = QStringLiteral("040B73747265616D747970656481E803840140848484")
                                     + QString::fromLatin1(text.toUtf8().left(150).toHex()) + QStringLiteral("86840269490192");
                const int64_t date = 700140915000006930ll + id;
                const QString accountGuid = QStringLiteral("A1B2C3D4-0000-4000-8000-%1").arg(id, 12, 10, QChar('0'));
                db.exec(QStringLiteral("INSERT INTO message (ROWID, guid, text, handle_id, attributedBody, version, service,"
                                       " account, account_guid, date, date_read, is_delivered, is_finished) VALUES (%1,"
                                       " '%2', '%3', %4, x'%5', 10, 'iMessage', 'e:me@example.com', '%6', %7, %8, 1, 1)")
                            .arg(id).arg(guidOf(id), text).arg(1 + id % 5).arg(blob, accountGuid).arg(date)
                            .arg(date + 100000));
                const auto integer = [](int64_t v) { return Value{Value::Int, v, {}}; };
                const auto str = [&](const QString& s) { return Value{Value::Text, 0, encoded(s, c.encoding)}; };
                own[id] = {Value{}, str(guidOf(id)), str(text), integer(0), Value{}, integer(1 + id % 5), Value{},
                           Value{}, Value{Value::Blob, 0, {}}, integer(10), integer(0), str(QStringLiteral("iMessage")),
                           str(QStringLiteral("e:me@example.com")), str(accountGuid), integer(0), integer(date),
                           integer(date + 100000), Value{}, integer(1), integer(1), integer(0), integer(0), integer(0),
                           integer(0), integer(0), Value{}, integer(0)};
            };
            const auto remove = [&](int id) { db.exec(QStringLiteral("DELETE FROM message WHERE ROWID = %1").arg(id)); };
            for (int id = 1; id <= 3; ++id)
                insert(id, 40);
            insert(20, 100);  // R
            insert(21, 100);  // P
            insert(22, 120);  // O, at the content area's start
            remove(22);
            remove(21);
            insert(30, 205);  // N
            remove(30);
            remove(20);
            insert(31, 365);  // M
            if (!c.newestLive)
                remove(31);
            db.close();
        }
        OwnRowsGiven given = carveOwnRows(path, own);
        ASSERT_FALSE(given.err) << given.err.message;
        EXPECT_TRUE(given.wrong.empty()) << ::testing::PrintToString(given.wrong);
        EXPECT_EQ(given.cut[22], 1) << "O, its tail N's, given cut once";
        EXPECT_EQ(given.whole[22], 0);
        if (!c.newestLive) {
            EXPECT_EQ(given.whole[31], 1) << "M, standing whole, given whole";
        }
    }
}

// Three cells over one stretch of a leaf page (4 KiB pages), each written from the end of a free
// block. R, and the cell S after it, freed into one block; N takes its room from that block's
// end, starting in R's attributedBody and running on over S's room, so its cell prefix stands
// whole among R's values. N freed (its block merges into R's, its prefix stays), T, the cell
// after S, freed, and M takes its room from the grown block's end: it starts past R's end but
// inside N, so N's cell is no longer followed by a cell where it ends. R comes back once, cut
// and marked where N starts, never whole with values read from N's text; N, cut where M
// starts, holds its own values only.
TEST(Carver, OlderMessageUnderANewerCellWhoseOwnTailAStillNewerCellTook)
{
    for (const bool newestLive : {true, false}) {
        SCOPED_TRACE(newestLive ? "M live" : "M deleted");
        QTemporaryDir dir;
        const QString path = dir.filePath("sms.db");
        const auto words = [](int chars) {
            return QStringLiteral("see you at the station thanks call me when you are home dinner is ready ok the "
                                  "train is late ").repeated(10).left(chars);
        };
        const auto guidOf = [](int id) { return QStringLiteral("%1-0000-4000-8000-00000000CAFE").arg(id, 8, 10, QChar('0')); };
        std::map<int, std::vector<Value>> own;
        {
            kit::FixtureDb db(path);
            db.exec(QStringLiteral("PRAGMA secure_delete=0"));
            db.exec(QStringLiteral("PRAGMA page_size=4096"));
            for (const char* sql : kPhoneSchema)
                db.exec(QLatin1String(sql));
            const auto insert = [&](int id, int chars) {
                const QString text = words(chars);
                const QString blob = QStringLiteral("040B73747265616D747970656481E803840140848484")
                                     + QString::fromLatin1(text.toUtf8().left(150).toHex()) + QStringLiteral("86840269490192");
                const int64_t date = 700140915000006930ll + id;
                const QString accountGuid = QStringLiteral("A1B2C3D4-0000-4000-8000-%1").arg(id, 12, 10, QChar('0'));
                db.exec(QStringLiteral("INSERT INTO message (ROWID, guid, text, handle_id, attributedBody, version, service,"
                                       " account, account_guid, date, date_read, is_delivered, is_finished) VALUES (%1,"
                                       " '%2', '%3', %4, x'%5', 10, 'iMessage', 'e:me@example.com', '%6', %7, %8, 1, 1)")
                            .arg(id).arg(guidOf(id), text).arg(1 + id % 5).arg(blob, accountGuid).arg(date)
                            .arg(date + 100000));
                const auto integer = [](int64_t v) { return Value{Value::Int, v, {}}; };
                const auto str = [](const QString& s) { return Value{Value::Text, 0, s.toStdString()}; };
                own[id] = {Value{}, str(guidOf(id)), str(text), integer(0), Value{}, integer(1 + id % 5), Value{},
                           Value{}, Value{Value::Blob, 0, {}}, integer(10), integer(0), str(QStringLiteral("iMessage")),
                           str(QStringLiteral("e:me@example.com")), str(accountGuid), integer(0), integer(date),
                           integer(date + 100000), Value{}, integer(1), integer(1), integer(0), integer(0), integer(0),
                           integer(0), integer(0), Value{}, integer(0)};
            };
            const auto remove = [&](int id) { db.exec(QStringLiteral("DELETE FROM message WHERE ROWID = %1").arg(id)); };
            for (int id = 1; id <= 3; ++id)
                insert(id, 40);
            insert(10, 150);  // T
            insert(11, 150);  // S
            insert(12, 150);  // R
            for (int id = 13; id <= 15; ++id)
                insert(id, 40);
            remove(12);
            remove(11);
            insert(100, 300);  // N
            remove(100);
            remove(10);
            insert(101, 400);  // M
            if (!newestLive)
                remove(101);
            db.close();
        }
        OwnRowsGiven given = carveOwnRows(path, own);
        ASSERT_FALSE(given.err) << given.err.message;
        EXPECT_TRUE(given.wrong.empty()) << ::testing::PrintToString(given.wrong);
        EXPECT_EQ(given.cut[12], 1) << "R, its tail N's, given cut once";
        EXPECT_EQ(given.whole[12], 0);
        EXPECT_EQ(given.whole[100], 0) << "N, its tail M's, not given whole";
    }
}

// Writes message id as a phone writes a received iMessage that was read (its text, an
// attributedBody blob, its date, read 987654321 ns later, handle 1 + id % 5), and the values its
// row holds into own.
void insertReadMessage(PhoneStoreDb& db, std::map<int, std::vector<Value>>& own, const char* encoding, int id,
                       const QString& text, const QByteArray& blob, int64_t date)
{
    const QString accountGuid = QStringLiteral("A1B2C3D4-0000-4000-8000-%1").arg(id, 12, 10, QChar('0'));
    db.exec(QStringLiteral("INSERT INTO message (ROWID, guid, text, handle_id, attributedBody, version,"
                           " service, account, account_guid, date, date_read, is_delivered,"
                           " is_finished) VALUES (%1, '%2', '%3', %4, x'%5', 10, 'iMessage',"
                           " 'e:me@example.com', '%6', %7, %8, 1, 1)")
                .arg(id)
                .arg(guidOf(id), text)
                .arg(1 + id % 5)
                .arg(QString::fromLatin1(blob.toHex()), accountGuid)
                .arg(date)
                .arg(date + 987654321ll));
    const auto integer = [](int64_t v) { return Value{Value::Int, v, {}}; };
    const auto str = [&](const QString& v) { return Value{Value::Text, 0, encoded(v, encoding)}; };
    own[id] = {Value{}, str(guidOf(id)), str(text), integer(0), Value{}, integer(1 + id % 5),
               Value{}, Value{}, Value{Value::Blob, 0, {}}, integer(10), integer(0),
               str(QStringLiteral("iMessage")), str(QStringLiteral("e:me@example.com")),
               str(accountGuid), integer(0), integer(date), integer(date + 987654321ll), Value{},
               integer(1), integer(1), integer(0), integer(0), integer(0), integer(0), integer(0),
               Value{}, integer(0)};
}

// R, and the cell S after it, freed into one block (4 KiB pages); N, a cell k bytes longer than
// S, takes its room from that block's end: its payload length and row id stand over R's last k
// bytes (the last of R's date_read), its record header and values over S's room. R comes back
// once, cut and marked where N starts, never whole with a date_read of N's bytes; N, deleted
// too, stands whole and comes back whole.
TEST(Carver, OlderMessageWhoseLastBytesANewerWholeCellTook)
{
    for (const char* encoding : {"UTF-8", "UTF-16le", "UTF-16be"}) {
        for (const int k : {0, 1, 3, 4}) {
            for (const bool newerLive : {false, true}) {
                SCOPED_TRACE(std::string(encoding) + " k " + std::to_string(k) + (newerLive ? " N live" : " N deleted"));
                QTemporaryDir dir;
                const QString path = dir.filePath("sms.db");
                const QString text = QStringLiteral("see you at the station thanks call me when you are home dinner is "
                                                    "ready ok the train is late ").repeated(3)
                                         .left(std::strcmp(encoding, "UTF-8") == 0 ? 150 : 75);
                std::map<int, std::vector<Value>> own;
                {
                    PhoneStoreDb db(path, encoding, 4096);
                    const auto insert = [&](int id, int blobExtra) {
                        const QByteArray blob = QByteArray("\x04\x0bstreamtyped\x81\xe8\x03\x84\x01@")
                                                + text.toUtf8().left(100) + QByteArray(blobExtra, 'x');
                        const int64_t date = 700140915000006930ll + id * 1000003ll;
                        insertReadMessage(db, own, encoding, id, text, blob, date);
                    };
                    const auto remove = [&](int id) { db.exec(QStringLiteral("DELETE FROM message WHERE ROWID = %1").arg(id)); };
                    for (int id = 1; id <= 3; ++id)
                        insert(id, 0);
                    insert(11, 0);  // S
                    insert(12, 0);  // R
                    for (int id = 13; id <= 15; ++id)
                        insert(id, 0);
                    remove(12);
                    remove(11);
                    insert(101, k);  // N
                    if (!newerLive)
                        remove(101);
                    db.close();
                }
                std::map<int, int> cutGiven, wholeGiven;
                std::vector<std::string> wrong;
                const CarveError err = carveSqliteFile(path.toStdString(), [&](const CarvedRow& row) {
                    if (row.cells.size() != kMessageColumns || row.cells[1].cut || !(row.cells[1].serialType & 1))
                        return;
                    for (const auto& [id, values] : own) {
                        if (bytesOf(row.cells[1]) != values[1].bytes)
                            continue;
                        const std::string what = notOwn(row, values);
                        if (!what.empty())
                            wrong.push_back("row " + std::to_string(id) + " at " + std::to_string(row.pageOffset) + ":" + what);
                        const bool cut = row.cut || std::any_of(row.cells.begin(), row.cells.end(),
                                                                [](const CarvedCell& cell) { return cell.cut; });
                        ++(cut ? cutGiven : wholeGiven)[id];
                    }
                });
                ASSERT_FALSE(err) << err.message;
                EXPECT_TRUE(wrong.empty()) << ::testing::PrintToString(wrong);
                if (k) {
                    EXPECT_EQ(cutGiven[12], 1) << "R, its last bytes N's, given cut once";
                    EXPECT_EQ(wholeGiven[12], 0);
                } else {
                    EXPECT_EQ(wholeGiven[12], 1) << "R, N starting where it ends, given whole once";
                    EXPECT_EQ(cutGiven[12], 0);
                }
                if (!newerLive) {
                    EXPECT_EQ(wholeGiven[101], 1) << "N, standing whole, given whole";
                }
            }
        }
    }
}

// A message R whose UTF-16 text is a letter and a space over and over ("z ": 7a 00 20 00 in
// UTF-16le), freed into a block of its own below the middle of a 64 KiB page. Four of its text
// bytes read as the header of a block of 8192 bytes (20 00) whose next block (7a 00) lies past
// it; where one of them stands 8192 bytes before R's block ends, it names the end R's own block
// header names, as a newer freed cell's header taken from that block's end would. No record of
// the table stands after it: R is its own to the end and comes back whole, with its date_read.
// (Its attributedBody's length, one byte more or less, moves the text against that end.)
TEST(Carver, MessageWhoseTextReadsAsABlockHeaderNamingItsBlockEnd)
{
    for (const char* encoding : {"UTF-16le", "UTF-16be"}) {
        for (const QString& prefix : {QString(), QStringLiteral("b")}) {
            for (const int blobExtra : {0, 1}) {
                SCOPED_TRACE(std::string(encoding) + " prefix '" + prefix.toStdString() + "' blob +"
                             + std::to_string(blobExtra));
                QTemporaryDir dir;
                const QString path = dir.filePath("sms.db");
                std::map<int, std::vector<Value>> own;
                {
                    PhoneStoreDb db(path, encoding, 65536);
                    const auto insert = [&](int id, const QString& text) {
                        const QByteArray blob = QByteArray("\x04\x0bstreamtyped") + QByteArray(blobExtra, 'x');
                        const int64_t date = 700140915000006930ll + id;
                        insertReadMessage(db, own, encoding, id, text, blob, date);
                    };
                    insert(1, QStringLiteral("filler ").repeated(2900));  // R's block ends below 0x7a00
                    insert(2, QStringLiteral("see you at the station thanks call me"));
                    insert(12, prefix + QStringLiteral("z ").repeated(3000));  // R
                    insert(13, QStringLiteral("dinner is ready ok the train is late"));
                    db.exec(QStringLiteral("DELETE FROM message WHERE ROWID = 12"));
                    db.close();
                }
                const OwnRowsGiven given = carveOwnRows(path, own);
                ASSERT_FALSE(given.err) << given.err.message;
                EXPECT_TRUE(given.wrong.empty()) << ::testing::PrintToString(given.wrong);
                EXPECT_EQ(given.whole.count(12) ? given.whole.at(12) : 0, 1) << "R, standing whole, given whole";
                EXPECT_EQ(given.cut.count(12), 0u) << "R given cut";
            }
        }
    }
}

// A deleted message R whose UTF-16 text (Polish words) a newer message N took from some unit on:
// SQLite wrote N from the end of the block R was freed into, and R is its own up to where N
// starts. Its last units before there read as a cell's start: a payload length, a row id and
// a record header size larger than that payload ("a" "ż" in UTF-16be: 61 01 7c), a block
// header whose next block lies inside the block it names, or, unit after unit, the lengths of a
// cell that ends nowhere a cell ended ("東京 " in UTF-16le: 71 67 ac 4e 20 00, a row id of two
// bytes, a header of 32 bytes, a NULL and a text, over and over). None is a cell: R is cut where
// N starts, its text no shorter than there.
TEST(Carver, MessageCutWhereANewerMessageStartsNotAtItsOwnLastUnits)
{
    struct Case {
        const char* encoding;
        const char* word;
        int nLonger;    // characters N's text has more, moving its start
        size_t textAtLeast;  // R's own text bytes standing before N
    };
    const Case cases[] = {{"UTF-16le", "kończ ", 3, 56}, {"UTF-16be", "ażół ", 3, 56}, {"UTF-16be", "żółć ", 4, 54},
                          {"UTF-16be", "kończ ", 3, 56}, {"UTF-16le", "جدا ", 3, 56}, {"UTF-16le", "東京 ", 3, 56},
                          {"UTF-16le", "東京 ", 0, 62}};
    for (const Case& c : cases) {
        for (const int blobExtra : {0, 1}) {
            SCOPED_TRACE(std::string(c.encoding) + " '" + c.word + "' N +" + std::to_string(c.nLonger) + " blob +"
                         + std::to_string(blobExtra));
            QTemporaryDir dir;
            const QString path = dir.filePath("sms.db");
            const QString text = QString::fromUtf8(c.word).repeated(60).left(150);
            {
                PhoneStoreDb db(path, c.encoding, 1024);
                const auto insert = [&](int id, const QString& body, int extra) {
                    const QByteArray blob = QByteArray("\x04\x0bstreamtyped") + QByteArray(extra, 'x');
                    const int64_t date = 700140915000006930ll + id;
                    db.exec(QStringLiteral("INSERT INTO message (ROWID, guid, text, handle_id, attributedBody, version,"
                                           " service, account, account_guid, date, date_read, is_delivered, is_finished)"
                                           " VALUES (%1, '%2', '%3', %4, x'%5', 10, 'iMessage', 'e:me@example.com',"
                                           " 'A1B2C3D4-0000-4000-8000-%6', %7, %8, 1, 1)")
                                .arg(id).arg(guidOf(id), body).arg(1 + id % 5).arg(QString::fromLatin1(blob.toHex()))
                                .arg(id, 12, 10, QChar('0')).arg(date).arg(date + 987654321ll));
                };
                db.exec(QStringLiteral("INSERT INTO message (ROWID, guid, text) VALUES (1, 'a1', 'hi')"));
                insert(12, text, blobExtra);  // R
                db.exec(QStringLiteral("INSERT INTO message (ROWID, guid, text) VALUES (13, 'a13', 'ok')"));
                db.exec(QStringLiteral("DELETE FROM message WHERE ROWID = 12"));
                insert(101, QStringLiteral("ok %1 see you at the station thanks call me when you are home dinner")
                                .arg(QString(c.nLonger, QChar('x'))), 0);  // N
                db.close();
            }
            const std::string guid = encoded(guidOf(12), c.encoding), own = encoded(text, c.encoding);
            std::vector<size_t> cuts;
            const CarveError err = carveSqliteFile(path.toStdString(), [&](const CarvedRow& row) {
                if (row.cells.size() != kMessageColumns || row.cells[1].cut || bytesOf(row.cells[1]) != guid)
                    return;
                const CarvedCell& t = row.cells[2];
                EXPECT_TRUE(t.cut) << "R given with N's bytes";
                EXPECT_EQ(own.compare(0, t.length, bytesOf(t)), 0) << "R's text not a start of its own";
                cuts.push_back(t.length);
            });
            ASSERT_FALSE(err) << err.message;
            ASSERT_EQ(cuts.size(), 1u) << "R given once";
            EXPECT_GE(cuts[0], c.textAtLeast) << "R cut short of N's start";
        }
    }
}

class PhoneStore : public ::testing::TestWithParam<PhoneStoreShape> {};

// Every carved row that carries a message's guid holds that message's own values, whole or cut
// and marked where its own bytes end; no message is given twice, whole or cut (the old copy a
// b-tree balance left of its cell is that message again); the messages that stand whole in the
// file come back whole.
TEST_P(PhoneStore, DeletedMessagesWithTheirOwnValuesOnly)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("sms.db");
    std::set<int64_t> deleted;
    const std::map<int64_t, std::vector<Value>> rows = buildPhoneStore(path, GetParam(), deleted);
    std::map<std::string, int64_t> byGuid;
    std::map<int64_t, int64_t> byDate;
    for (const auto& [id, values] : rows) {
        byGuid[values[1].bytes] = id;
        byDate[values[15].integer] = id;
    }
    std::map<int64_t, int> whole, given;
    std::map<int64_t, uint64_t> textGiven;
    std::vector<std::string> wrong;
    const CarveError err = carveSqliteFile(path.toStdString(), [&](const CarvedRow& row) {
        if (row.cells.size() != kMessageColumns || row.cells[1].cut || !(row.cells[1].serialType & 1))
            return;
        const auto it = byGuid.find(bytesOf(row.cells[1]));
        if (it == byGuid.end()) {
            // A message's time under a guid no message has: a record read over another's bytes.
            const CarvedCell& date = row.cells[15];
            const bool dateStands = std::none_of(row.cells.begin(), row.cells.begin() + 16,
                                                 [](const CarvedCell& c) { return c.cut; });
            if (dateStands && date.serialType >= 1 && date.serialType <= 6 && byDate.count(integerOf(date)))
                wrong.push_back("row " + std::to_string(byDate.at(integerOf(date))) + "'s date at page "
                                + std::to_string(row.page) + " offset " + std::to_string(row.pageOffset)
                                + " under a guid no message has");
            return;
        }
        const std::string what = notOwn(row, rows.at(it->second));
        if (!what.empty())
            wrong.push_back("row " + std::to_string(it->second) + " at page " + std::to_string(row.page) + " offset "
                            + std::to_string(row.pageOffset) + ":" + what);
        ++given[it->second];
        textGiven[it->second] = row.cells[2].length;
        bool cut = row.cut;
        for (const CarvedCell& c : row.cells)
            cut = cut || c.cut;
        whole[it->second] += !cut;
    });
    ASSERT_FALSE(err) << err.message;
    EXPECT_TRUE(wrong.empty()) << ::testing::PrintToString(wrong);
    for (const auto& [id, times] : whole) {
        EXPECT_TRUE(deleted.count(id)) << "live row " << id << " given whole";
        EXPECT_LE(times, 1) << "row " << id << " given whole " << times << " times";
    }
    for (const auto& [id, times] : given)
        EXPECT_LE(times, 1) << "row " << id << " given " << times << " times";
    for (const int64_t id : GetParam().standingWhole) {
        ASSERT_TRUE(deleted.count(id)) << id;
        EXPECT_EQ(whole[id], 1) << "row " << id << ", standing whole, given whole";
    }
    for (const auto& [id, bytes] : GetParam().textAtLeast) {
        ASSERT_TRUE(deleted.count(id)) << id;
        EXPECT_EQ(given[id], 1) << "row " << id << " given";
        EXPECT_GE(textGiven[id], bytes) << "row " << id << "'s text";
    }
}

// The stores whose names end in NewerCells hold deleted messages whose tails newer cells took
// that were freed in turn, while later cells took those cells' own bytes: the content area
// grown down over a freed cell's record header, or a freed cell cut where the next newer one
// starts, each under a block header naming the end of the block it was taken from. Such a
// message's version, service, date or text is read from the newer cells' bytes unless its
// cut is made where the first newer block header stands. Those whose names end in Inside...
// hold older newer cells among a message's values: a freed cell under its block header (its
// record header whole, or running on under the next newer cell), or a whole cell, read up to
// where a still newer cell starts; the message's own bytes end where the older one starts.
INSTANTIATE_TEST_SUITE_P(Carver, PhoneStore,
                         ::testing::Values(PhoneStoreShape{"Pages512", 512, "UTF-8", 1, {}},
                                           PhoneStoreShape{"Pages512Seed2", 512, "UTF-8", 2, {}},
                                           PhoneStoreShape{"Pages1K", 1024, "UTF-8", 2, {}},
                                           PhoneStoreShape{"Pages1KSeed1", 1024, "UTF-8", 1, {}},
                                           PhoneStoreShape{"Pages1KUtf16le", 1024, "UTF-16le", 5, {}},
                                           PhoneStoreShape{"Pages4K", 4096, "UTF-8", 3, {}},
                                           // Newer cells over older records' tails, their own tails
                                           // taken by still newer cells (a freed one, a whole one).
                                           PhoneStoreShape{"Pages4KNewerCellsOverTails", 4096, "UTF-8", 13, {}},
                                           PhoneStoreShape{"Pages4KNewerWholeCellOverTail", 4096, "UTF-8", 1, {}},
                                           PhoneStoreShape{"Pages4KUtf16leNewerCellsOverTails", 4096, "UTF-16le", 7, {2674}},
                                           // A newer freed cell's block header over a record's last bytes.
                                           PhoneStoreShape{"Pages4KNewerCellOverLastBytes", 4096, "UTF-8", 5, {}},
                                           PhoneStoreShape{"Pages4KUtf16le", 4096, "UTF-16le", 4, {}},
                                           PhoneStoreShape{"Pages4KUtf16be", 4096, "UTF-16be", 6, {}},
                                           PhoneStoreShape{"Pages8K", 8192, "UTF-8", 7, {}},
                                           PhoneStoreShape{"Pages512Utf16leNewerCells", 512, "UTF-16le", 36, {}},
                                           PhoneStoreShape{"Pages1KNewerCells", 1024, "UTF-8", 18, {}},
                                           PhoneStoreShape{"Pages1KUtf16leNewerCells", 1024, "UTF-16le", 25, {}},
                                           PhoneStoreShape{"Pages1KUtf16beNewerCells", 1024, "UTF-16be", 33, {}},
                                           PhoneStoreShape{"Pages4KUtf16leNewerCells", 4096, "UTF-16le", 154, {}},
                                           // A newer freed cell over an older record's last values
                                           // whose own bytes a still newer cell took before its
                                           // record could be read: its record header cut where the
                                           // content area starts, or by the block header of a cell
                                           // taken from the end of its block, or its first values so.
                                           PhoneStoreShape{"Pages1KNewerCellCutInItsHeader", 1024, "UTF-8", 22, {}},
                                           PhoneStoreShape{"Pages1KNewerCellCutByABlockHeader", 1024, "UTF-8", 123, {}},
                                           PhoneStoreShape{"Pages1KNewerCellsCutInTurn", 1024, "UTF-8", 27, {}},
                                           PhoneStoreShape{"Pages4KNewerCellCutInItsHeader", 4096, "UTF-8", 21, {}},
                                           // A cut UTF-16 text whose last units are a newer cell's
                                           // remains before the cell at its cut: a block header
                                           // naming that cell's end, or the three bytes of one
                                           // left as a fragment when that cell took its block.
                                           PhoneStoreShape{"Pages512Utf16leNewerBlockHeaderInText", 512, "UTF-16le", 8, {}},
                                           PhoneStoreShape{"Pages512Utf16leBlockHeaderFragment", 512, "UTF-16le", 37, {}},
                                           PhoneStoreShape{"Pages1KUtf16leBlockHeaderFragment", 1024, "UTF-16le", 11, {}},
                                           // A message's copy read a byte before its block header
                                           // (that header's last byte taken for its row id's),
                                           // beside a copy with its row id or another such copy.
                                           PhoneStoreShape{"Pages4KCopyReadAByteEarly", 4096, "UTF-8", 6, {}},
                                           PhoneStoreShape{"Pages4KCopiesReadAByteEarly", 4096, "UTF-8", 19, {}},
                                           PhoneStoreShape{"Pages4KUtf16leCopyReadAByteEarly", 4096, "UTF-16le", 13, {}},
                                           // One record header in the gap read twice, the readings
                                           // cut in different places.
                                           PhoneStoreShape{"Pages4KUtf16leRecordReadTwice", 4096, "UTF-16le", 6, {}},
                                           PhoneStoreShape{"Pages512RecordReadTwice", 512, "UTF-8", 63, {}},
                                           // A short message whole in a free block of its page and
                                           // whole in the page's gap, neither copy with its row id.
                                           PhoneStoreShape{"Pages4KCopiesInFreeBlockAndGap", 4096, "UTF-8", 50, {}},
                                           // A long message's copies on two pages, the last byte of
                                           // one's overflow page number under a newer freed cell's
                                           // block header.
                                           PhoneStoreShape{"Pages1KUtf16leOverflowPageNumberTaken", 1024, "UTF-16le", 242, {}},
                                           // A newer cell written among a record's values (in its
                                           // text, its attributedBody) whose own tail a still newer
                                           // cell took: it reaches that cell, not the record's end.
                                           PhoneStoreShape{"Pages4KUtf16leCellsInsideValues", 4096, "UTF-16le", 108, {}},
                                           PhoneStoreShape{"Pages4KUtf16leCellsInsideText", 4096, "UTF-16le", 137, {}},
                                           PhoneStoreShape{"Pages4KUtf16beCellsInsideText", 4096, "UTF-16be", 123, {}},
                                           PhoneStoreShape{"Pages4KUtf16beCellsInsideValues", 4096, "UTF-16be", 150, {}},
                                           // Such an older cell whose record header the content
                                           // area cut after its first serial type, the text before
                                           // it cut on a whole unit a byte before the content area.
                                           PhoneStoreShape{"Pages4KUtf16leCellInsideTextCutByContentArea", 4096, "UTF-16le", 120, {}},
                                           // A short message's copy in the gap whose UTF-16 text
                                           // runs into two block headers naming one end: a block
                                           // freed beside a newer freed cell and merged with it
                                           // (its header over the text's last units, the newer
                                           // cell's left standing after it), beside its whole copy.
                                           PhoneStoreShape{"Pages1KUtf16leMergedBlockHeadersInText", 1024, "UTF-16le", 232, {}},
                                           // A newer freed cell's block header over the last
                                           // serial type of an older record under its own block
                                           // header, naming that block's end: the older record's
                                           // values, read on, are the newer cell's bytes.
                                           PhoneStoreShape{"Pages4KUtf16leBlockHeaderOverRecordHeader", 4096, "UTF-16le", 51, {}},
                                           PhoneStoreShape{"Pages4KUtf16beBlockHeaderOverRecordHeader", 4096, "UTF-16be", 61, {}},
                                           // A copy read a byte before its block header, a newer
                                           // freed cell's header among its values naming the end
                                           // the copy's own header names, beside its whole copy.
                                           PhoneStoreShape{"Pages4KUtf16leCopyReadAByteEarlyUnderNewerCell", 4096, "UTF-16le", 148, {}},
                                           // A message standing whole in the gap under its block
                                           // header, its record ending where the header of the
                                           // freed cell after it stands, that cell read a byte
                                           // before its header (page 47: the record 1131..1349,
                                           // the form at 1348).
                                           PhoneStoreShape{"Pages8KWholeBeforeACellReadAByteEarly", 8192, "UTF-8", 19, {331}},
                                           // Two messages freed in turn in the gap, each whole
                                           // under its block header, under an older record read
                                           // after a stale block header whose values would start
                                           // where the first one's header stands: that record,
                                           // too little of it its own, is dropped, and the walk
                                           // carves the newer block it passed over (page 822: the
                                           // older record's header at 49, its values at 81; the
                                           // blocks at 82 and 418, both named to end at 2282).
                                           PhoneStoreShape{"Pages4KUtf16leCellsUnderADroppedRecord", 4096, "UTF-16le", 29, {2724, 2725}},
                                           // Messages freed in turn, each written from the end of
                                           // the block the one before left, its block header among
                                           // that one's guid, all naming the page's end: the older
                                           // records, too little of them their own, are dropped,
                                           // and their serial types are no block headers (page 30:
                                           // the blocks at 12, 52, 114, 176; row 29's long text
                                           // read from 176 up to its overflow page number).
                                           PhoneStoreShape{"Pages1KUtf16leCellAfterDroppedRecords", 1024, "UTF-16le", 43, {}, {{29, 348}}}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace velmor::recovery
