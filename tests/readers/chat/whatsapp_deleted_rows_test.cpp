// Rows carved out of the chat database as deleted WhatsApp messages: end to end on a
// test-kit ChatStorage.sqlite, and cell by cell on crafted CarvedRowJSON texts.
#include "platform/notification_center.h"
#include "recovery/carved_row_json.h"
#include "recovery/sqlite_carver.h"
#include "whatsapp_fixture.h"

#include <map>

using namespace velmor;
using namespace velmor::test;

namespace {

class DeletedRowsTest : public WhatsappTest {
protected:
    // The recovery job: the live read first, then every carved row, then the filing.
    void recover()
    {
        int owner = 0;
        auto& center = NotificationCenter::defaultCenter();
        center.addObserver(&owner, "observerDeletedSqliteRecords",
                           [&](const QVariant& object) { store.DealWithSqliteJson(object.toString()); });
        recovery::getSqliteRecords(path("ChatStorage.sqlite").toUtf8().constData(), 1, 100, 1);
        center.removeObserver(&owner);
        store.ProcessDeletedMessageRecords();
        store.setDataLoadedDeletedMessage(true);
    }

    QMap<QString, TMessageRecordPtr> deletedByText()
    {
        QMap<QString, TMessageRecordPtr> out;
        for (const TMessageRecordPtr& m : store.GetMessageRecordList(MessageDBTypeDeleted))
            out.insert(m->MSG(), m);
        return out;
    }
};

TEST_F(DeletedRowsTest, DeletedRowsComeBackLiveOnesAndStaleCopiesNever)
{
    kit::ChatStorageDb chats(path("ChatStorage.sqlite"));
    const qint64 anna = chats.addSession({.jid = kAnna, .name = "Anna"}); // key 1: stored as the constant ONE
    const qint64 group = chats.addSession({.jid = kGroup, .name = "Climbing", .type = 1});
    const qint64 ben = chats.addMember({.session = group, .jid = kBen, .contactName = "Ben Kraus"});
    QStringList deletedTexts, editedTexts;
    QList<qint64> deleted, edited;
    for (int i = 0; i < 60; ++i) {
        const bool inGroup = i % 3 == 2;
        const QString text = QStringLiteral("message number %1 with some words to carry it along").arg(i);
        const qint64 row = chats.addMessage({.session = inGroup ? group : anna, .text = text, .time = 1600000000 + i * 60,
                                             .fromMe = i % 2 == 0, .member = inGroup && i % 2 ? ben : 0,
                                             .fromJid = inGroup ? kGroup : kAnna, .toJid = kOwner});
        if (i % 7 == 3) {
            deleted << row;
            deletedTexts << text;
        } else if (i % 11 == 5) {
            edited << row;
            editedTexts << text;
        }
    }
    chats.db().commit();
    const auto ids = [](const QList<qint64>& rows) {
        QStringList out;
        for (qint64 r : rows)
            out << QString::number(r);
        return out.join(',');
    };
    // An edit that grows the row moves it: the old version stays behind in free space.
    chats.db().exec("UPDATE ZWAMESSAGE SET ZTEXT = ZTEXT || ' and now it was edited to be quite a lot longer than "
                    "before, so the row has to move' WHERE Z_PK IN (" + ids(edited) + ")");
    chats.db().exec("DELETE FROM ZWAMESSAGE WHERE Z_PK IN (" + ids(deleted) + ")");
    chats.close();
    const QByteArray before = kit::fileBytes(path("ChatStorage.sqlite"));

    ASSERT_TRUE(readChats());
    store.setDataLoadedNormalMessage(true);
    recover();
    EXPECT_EQ(kit::fileBytes(path("ChatStorage.sqlite")), before);

    const QMap<QString, TMessageRecordPtr> found = deletedByText();
    // No live message, and no stale version of one, is listed as deleted.
    for (const TMessageRecordPtr& m : found)
        EXPECT_FALSE(m->MSG().startsWith("message number") && !deletedTexts.contains(m->MSG())) << m->MSG().toStdString();
    for (const QString& text : editedTexts)
        EXPECT_FALSE(found.contains(text)) << text.toStdString();
    // The deleted rows come back, those of the chat whose key is 1 included.
    int inAnna = 0;
    for (const QString& text : deletedTexts) {
        ASSERT_TRUE(found.contains(text)) << text.toStdString();
        const TMessageRecordPtr m = found.value(text);
        EXPECT_TRUE(m->DBTypeDetail() == MessageDBTypeDetailFreeBlock || m->DBTypeDetail() == MessageDBTypeDetailUnallocated);
        EXPECT_EQ(m->DBTypeMain(), 1u);
        inAnna += m->MessageIndexRecordKey() == QString::number(anna);
    }
    EXPECT_GT(inAnna, 0);

    // Each deleted conversation's chain holds every one of its messages once, in time order.
    for (const TMessageIndexRecordPtr& c : store.GetMessageIndexList(MessageDBTypeDeleted)) {
        int linked = 0;
        double last = 0;
        QSet<QString> seen;
        for (QString key = c->FirstMessageRecordKey(); !key.isEmpty();) {
            const TMessageRecordPtr m = store.GetMessageRecordList(1).value(key);
            ASSERT_TRUE(m);
            ASSERT_FALSE(seen.contains(key));
            seen.insert(key);
            EXPECT_GE(m->UnixTime(), last);
            last = m->UnixTime();
            ++linked;
            key = m->NextMessageRecordKey();
        }
        int owned = 0;
        for (const TMessageRecordPtr& m : store.GetMessageRecordList(1))
            owned += m->MessageIndexRecordKey() == c->Key();
        EXPECT_EQ(linked, owned) << c->Key().toStdString();
    }
}

// A long message (its text in overflow pages) deleted before a newer long one took those
// pages: it comes back with the start of its text that stands in its page, and a note that
// the rest was lost; the newer one, live, does not.
TEST_F(DeletedRowsTest, LongMessageWhosePagesWereTakenComesBackCut)
{
    kit::ChatStorageDb chats(path("ChatStorage.sqlite"));
    const qint64 anna = chats.addSession({.jid = kAnna, .name = "Anna"});
    const auto addShort = [&](int i) {
        chats.addMessage({.session = anna, .text = QStringLiteral("short message %1").arg(i),
                          .time = 1600000000 + i * 60, .fromJid = kAnna, .toJid = kOwner});
    };
    for (int i = 0; i < 10; ++i)
        addShort(i);
    QString longText;
    for (int i = 0; longText.size() < 8000; ++i)
        longText += QStringLiteral("paragraph %1 of a long story \u00E9\U0001F600 ").arg(i);
    // Other cells share its page (a cell alone on its page goes with the page when deleted).
    const qint64 gone = chats.addMessage(
        {.session = anna, .text = longText, .time = 1600001000, .fromJid = kAnna, .toJid = kOwner});
    for (int i = 10; i < 80; ++i)
        addShort(i);
    chats.db().commit();
    chats.db().exec(QStringLiteral("DELETE FROM ZWAMESSAGE WHERE Z_PK = %1").arg(gone));
    chats.db().commit();
    chats.addMessage({.session = anna, .text = QStringLiteral("newer ") + longText, .time = 1600002000,
                      .fromJid = kAnna, .toJid = kOwner});
    chats.close();

    ASSERT_TRUE(readChats());
    store.setDataLoadedNormalMessage(true);
    recover();
    const QString mark = recovery::markedAsCut(QString());
    QList<TMessageRecordPtr> deleted = store.GetMessageRecordList(MessageDBTypeDeleted).values();
    ASSERT_EQ(deleted.size(), 1);
    const TMessageRecordPtr cut = deleted.front();
    ASSERT_TRUE(cut->MSG().endsWith(mark)) << cut->MSG().toStdString();
    const QString kept = cut->MSG().chopped(mark.size());
    EXPECT_GE(kept.size(), 100);
    EXPECT_TRUE(longText.startsWith(kept)) << kept.toStdString();
    EXPECT_TRUE(cut->GetAdditionalInfo("DeletedMessage_TextCut", false).toBool());
    EXPECT_DOUBLE_EQ(cut->UnixTime(), 1600001000.0) << "the date stands before the text";
}

// A sent message whose text stands whole in its page while its recipient's column ran on
// into an overflow page, and that page became the head of the free-page list when the row
// was deleted: the carver gives the row cut after its text. The message comes back whole,
// in its place by its date, with a note that its recipient was lost.
TEST_F(DeletedRowsTest, MessageCutAfterItsTextSaysWhatWasLost)
{
    kit::ChatStorageDb chats(path("ChatStorage.sqlite"));
    const qint64 anna = chats.addSession({.jid = kAnna, .name = "Anna"});
    QList<qint64> rows;
    for (int i = 0; i < 40; ++i) {
        const bool sent = i % 2 == 0;
        // Row 21: a recipient column of a length past what one page holds.
        const QString to = i == 20 ? QString(6000, QLatin1Char('9')) + QStringLiteral("@s.whatsapp.net")
                                   : (sent ? kAnna : kOwner);
        rows << chats.addMessage({.session = anna, .text = QStringLiteral("message number %1").arg(i),
                                  .time = 1600000000 + i * 60, .fromMe = sent, .fromJid = sent ? kOwner : kAnna,
                                  .toJid = to});
    }
    chats.db().commit();
    // Row 21's overflow page is the first page freed: it becomes the free-list trunk.
    chats.db().exec(QStringLiteral("DELETE FROM ZWAMESSAGE WHERE Z_PK = %1").arg(rows[20]));
    chats.db().exec(QStringLiteral("DELETE FROM ZWAMESSAGE WHERE Z_PK IN (%1, %2)").arg(rows[10]).arg(rows[30]));
    chats.close();

    ASSERT_TRUE(readChats());
    store.setDataLoadedNormalMessage(true);
    recover();
    const MessageRecordDictionary& deleted = store.GetMessageRecordList(MessageDBTypeDeleted);
    QStringList texts;
    const TMessageIndexRecordPtr conversation =
        store.GetMessageIndexList(MessageDBTypeDeleted).value(QString::number(anna));
    ASSERT_TRUE(conversation);
    for (TMessageRecordPtr m = deleted.value(conversation->FirstMessageRecordKey()); m && texts.size() < 10;
         m = deleted.value(m->NextMessageRecordKey()))
        texts << m->MSG();
    EXPECT_EQ(texts, QStringList({QStringLiteral("message number 10"),
                                  QStringLiteral("message number 20 [the recipient of this message could not be "
                                                 "recovered]"),
                                  QStringLiteral("message number 30")}));
    const TMessageRecordPtr cut = deleted.value(conversation->FirstMessageRecordKey());
    ASSERT_TRUE(cut);
    const TMessageRecordPtr middle = deleted.value(cut->NextMessageRecordKey());
    ASSERT_TRUE(middle);
    EXPECT_DOUBLE_EQ(middle->UnixTime(), 1600000000.0 + 20 * 60) << "the date stands before the text";
    EXPECT_FALSE(middle->GetAdditionalInfo("DeletedMessage_TextCut", false).toBool());
    EXPECT_FALSE(middle->GetAdditionalInfo("DeletedMessage_DateLost", false).toBool());
}

// ---- crafted rows

// A carved ZWAMESSAGE row of 34 cells: every position an INT8 0 unless given.
QString carvedRow(qint64 rowid, const char* origin, const std::map<int, QString>& cells, int count = 34)
{
    QStringList parts{QStringLiteral("[{\"ROWID\": %1, \"TYPE\": \"%2\"}]").arg(rowid).arg(origin)};
    for (int n = 1; n <= count; ++n) {
        const auto found = cells.find(n);
        parts << (found != cells.end() ? found->second : QStringLiteral("{\"INT8\": 0}"));
    }
    return "[" + parts.join(", ") + "]";
}

QString str(const QString& s) { return QStringLiteral("{\"STRING\": \"%1\"}").arg(QString::fromLatin1(s.toUtf8().toBase64())); }
QString integer(qint64 v) { return QStringLiteral("{\"INT32\": %1}").arg(v); }
const QString kNull = QStringLiteral("{\"NULL\": \"\"}");
const QString kOne = QStringLiteral("{\"ONE\": 1}");
const QString kZero = QStringLiteral("{\"ZERO\": 0}");

// A well-formed received text row of chat session 3.
std::map<int, QString> textRow(const QString& text, const QString& stanza = "S-1")
{
    return {{12, kZero}, {13, kZero},         {15, integer(8)},   {16, kZero},     {19, kNull},     {20, integer(3)},
            {21, kNull}, {26, integer(600000000)}, {28, str(kAnna)}, {32, str(stanza)}, {33, str(text)}, {34, str(kOwner)}};
}

class CraftedRowsTest : public DeletedRowsTest {
protected:
    void SetUp() override
    {
        kit::ChatStorageDb chats(path("ChatStorage.sqlite"));
        chats.addSession({.jid = kAnna, .name = "Anna"});
        chats.addSession({.jid = kBen, .name = "Ben"});
        chats.addSession({.jid = kCara, .name = "Cara"});
        chats.addMessage({.session = 3, .text = "live text", .time = 1600000000, .fromJid = kCara, .toJid = kOwner,
                          .stanza = "LIVE-STANZA"});
        chats.close();
        ASSERT_TRUE(readChats());
    }

    // Hands rows to the store and files them; the deleted messages by key.
    MessageRecordDictionary take(const QStringList& rows)
    {
        for (const QString& row : rows)
            store.DealWithSqliteJson(row);
        store.ProcessDeletedMessageRecords();
        return store.GetMessageRecordList(MessageDBTypeDeleted);
    }
};

TEST_F(CraftedRowsTest, CellTypesDecideWhatIsAMessage)
{
    const auto with = [](std::map<int, QString> row, const std::map<int, QString>& changes) {
        for (const auto& [n, cell] : changes)
            row[n] = cell;
        return row;
    };
    const QString floatDate = "{\"FLOAT\": 600000000.25}";
    const struct {
        const char* name;
        std::map<int, QString> cells;
        bool accepted;
    } cases[] = {
        {"a well-formed row", textRow("fine"), true},
        {"text NULL", with(textRow("x"), {{33, kNull}}), false},
        {"two mismatches", with(textRow("two off"), {{12, str("x")}, {15, str("y")}}), true},
        {"three mismatches", with(textRow("three off"), {{12, str("x")}, {15, str("y")}, {16, str("z")}}), false},
        {"chat session of another list", with(textRow("nowhere"), {{20, integer(99)}}), false},
        {"chat session as ZERO", with(textRow("zero chat"), {{20, kZero}}), false},
        {"another table's row, no text at 33", with(textRow("x"), {{33, integer(5)}}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store.clear();
        ASSERT_TRUE(readChats());
        const MessageRecordDictionary got = take({carvedRow(50, "UNALLOCATE", c.cells)});
        EXPECT_EQ(got.size(), c.accepted ? 1 : 0);
    }

    store.clear();
    ASSERT_TRUE(readChats());
    const MessageRecordDictionary got =
        take({carvedRow(61, "UNALLOCATE", with(textRow("float date", "S-61"), {{26, floatDate}, {13, kOne}})),
              carvedRow(0, "FREESPACE", textRow("from a free block", "S-62"))});
    const TMessageRecordPtr f = got.value("3-61-0");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->UnixTime(), 600000000.25 + 978307200);
    EXPECT_EQ(f->Direction(), quint64(MessageDirectionSent));
    EXPECT_EQ(f->DBTypeDetail(), quint64(MessageDBTypeDetailUnallocated));
    EXPECT_EQ(f->MessageType(), quint64(MessageTypeText));
    EXPECT_EQ(f->GetAdditionalInfo("MessageStatus"), 8);
    const TMessageRecordPtr free = got.value("2-0-0");
    ASSERT_TRUE(free);
    EXPECT_EQ(free->DBTypeDetail(), quint64(MessageDBTypeDetailFreeBlock));
    EXPECT_EQ(free->Direction(), quint64(MessageDirectionReceived));
    EXPECT_EQ(free->MessageAccountRecordKey(), kAnna);
    EXPECT_EQ(store.GetMessageIndexList(1).value("3")->GetMessageCounts(MessageTypeMaskAll), 2u);
    EXPECT_TRUE(store.GetMessageIndexList(0).value("3")->GetMessageCounts(MessageTypeMaskAll) == 1u);
}

// A chat whose key is 1 is stored as the constant ONE (serial type 9, no bytes): it
// matches the number 1, or no deleted message of that chat could ever come back.
TEST_F(CraftedRowsTest, ConstantCellsCountAsTheirNumbers)
{
    auto row = textRow("in chat one", "S-70");
    row[20] = kOne;
    row[21] = kOne;
    row[19] = kOne;
    const MessageRecordDictionary got = take({carvedRow(70, "UNALLOCATE", row)});
    const TMessageRecordPtr m = got.value("3-70-0");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->MessageIndexRecordKey(), "1");
    EXPECT_EQ(m->GetAdditionalInfo("GroupMember"), 1);
    EXPECT_EQ(m->GetAdditionalInfo("Starred"), 1);
    EXPECT_EQ(store.GetMessageIndexList(1).value("1")->FirstMessageRecordKey(), "3-70-0");
}

TEST_F(CraftedRowsTest, LiveMessagesAndRepeatedCopiesAreDroppedTheBetterCopyKept)
{
    const auto with = [](std::map<int, QString> row, const std::map<int, QString>& changes) {
        for (const auto& [n, cell] : changes)
            row[n] = cell;
        return row;
    };
    auto worse = textRow("older copy of row 80", "S-80");
    worse[12] = str("mismatch");
    const MessageRecordDictionary got = take({
        carvedRow(1, "UNALLOCATE", textRow("stale text of a live row", "S-x")), // Z_PK 1 is live
        carvedRow(0, "FREESPACE", textRow("edited away", "LIVE-STANZA")),        // a live message's stanza
        carvedRow(1, "FREESPACE", with(textRow("live text", "S-y"), {{26, integer(1600000000 - 978307200)}})),
                                                                                 // session, time and text of a live one
        carvedRow(80, "UNALLOCATE", worse),
        carvedRow(80, "UNALLOCATE", textRow("newer copy of row 80", "S-80")),
        carvedRow(80, "UNALLOCATE", worse),
        carvedRow(2, "FREESPACE", textRow("same stanza, free block", "S-80")),
    });
    ASSERT_EQ(got.size(), 1) << got.keys().join(' ').toStdString();
    EXPECT_EQ(got.value("3-80-0")->MSG(), "newer copy of row 80");
    // Filing again never links a key twice.
    store.DealWithSqliteJson(carvedRow(80, "UNALLOCATE", textRow("newer copy of row 80", "S-80")));
    store.ProcessDeletedMessageRecords();
    EXPECT_EQ(store.GetMessageIndexList(1).value("3")->GetMessageCounts(MessageTypeMaskAll), 1u);
}

TEST_F(CraftedRowsTest, MalformedTextIsIgnored)
{
    const QString junk[] = {"", "[", "{}", "[[]]", "[[], {\"INT8\": 1}]", "[[{\"ROWID\": 1, \"TYPE\": \"UNALLOCATE\"}]]",
                            carvedRow(5, "UNALLOCATE", textRow("short")).left(60), "[[{\"ROWID\": -3}], 1, 2]"};
    for (const QString& text : junk)
        store.DealWithSqliteJson(text);
    store.ProcessDeletedMessageRecords();
    EXPECT_TRUE(store.GetMessageRecordList(1).isEmpty());
    // A row of fewer than ten cells needs all of its cells to match.
    const MessageRecordDictionary got = take({carvedRow(9, "UNALLOCATE", textRow("short row"), 8)});
    EXPECT_TRUE(got.isEmpty());
}

} // namespace
