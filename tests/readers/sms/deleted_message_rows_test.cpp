// Carved rows of the phone's message database becoming deleted messages: end to end on a
// test-kit sms.db, and cell by cell on crafted CarvedRowJSON texts.
#include "kit/fake_app_services.h"
#include "model/common_controller.h"
#include "kit/sms_db.h"
#include "kit/typedstream_builder.h"
#include "platform/notification_center.h"
#include "readers/sms/sms_message_manager.h"
#include "recovery/carved_row_json.h"
#include "recovery/sqlite_carver.h"

#include <QFile>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <json/json.h>

#include <functional>
#include <map>
#include <set>
#include <sstream>

using namespace velmor;

namespace {

constexpr qint64 kTime = 1700000000;  // seconds since 1970

// Carves path and hands every row to the store, as the recovery job does.
void carveInto(SMSMessageManager& store, const QString& path)
{
    int owner = 0;
    auto& center = NotificationCenter::defaultCenter();
    center.addObserver(&owner, "observerDeletedSqliteRecords",
                       [&](const QVariant& object) { store.DealWithSqliteJson(object.toString()); });
    recovery::getSqliteRecords(path.toUtf8().constData(), 1, 100, 1);
    center.removeObserver(&owner);
}

// What the recovery job does after a read in mode 0: the live rows' identities, then every
// carved row handed to the store, then the assembly of the deleted lists.
void readThenRecover(SMSMessageManager& store, const QString& path)
{
    store.setFMessageDBPath(path);
    store.setMessageReadModeVersion(0);
    ASSERT_TRUE(store.readSMSDB_mrmv1(2, 94, ProgressNotifyNone));
    store.setDataLoadedNormalMessage(true);
    ASSERT_TRUE(store.readLiveMessageIdentities(SMSMessageManager::sqliteOpen(path)));
    carveInto(store, path);
    store.ProcessDeletedMessageRecords();
    store.setDataLoadedDeletedMessage(true);
}

TEST(DeletedMessageRows, DeletedMessagesComeBackAndLiveOnesNever)
{
    kit::FakeAppServices services;
    QTemporaryDir dir;
    const QString path = dir.filePath("sms.db");
    {
        kit::SmsDb sms(path);
        const qint64 alice = sms.addHandle("+15550001111");
        const qint64 bob = sms.addHandle("bob@example.com");
        const char* texts[] = {"hello there", "are you coming tonight?", "yes, at eight", "see you",
                               "bring the book please", "ok"};
        for (int i = 0; i < 6; ++i) {
            kit::SmsMessage m;
            m.text = texts[i];
            m.handle = i % 2 ? bob : alice;
            m.time = kTime + 60 * i;
            m.fromMe = i % 3 == 0;
            m.service = i == 4 ? "SMS" : "iMessage";
            sms.addMessage(m);
        }
        kit::SmsMessage reaction;  // a tapback on message 1: a row the readers do not file
        reaction.text = "Loved \u201Chello there\u201D";
        reaction.handle = alice;
        reaction.time = kTime + 500;
        reaction.associatedGuid = "p:0/" + kit::guidFor(1);
        reaction.associatedType = 2000;
        sms.addMessage(reaction);
        sms.db().exec("PRAGMA secure_delete=0");
        // Rewritten rows leave their earlier version behind in a free block.
        sms.db().exec("UPDATE message SET text = text || ' (edited)' WHERE ROWID IN (3, 7)");
        sms.db().exec("DELETE FROM message WHERE ROWID IN (2, 5)");
        sms.close();
    }
    SMSMessageManager store;
    store.setFMessageDBPath(path);
    const QByteArray before = kit::fileBytes(path);
    carveInto(store, path);
    EXPECT_EQ(kit::fileBytes(path), before) << "the carved file changed";

    std::map<QString, TMessageRecordPtr> byGuid;
    for (const auto& m : store.MessageRecordListDeleted())
        byGuid[m->GUID()] = m;
    ASSERT_EQ(byGuid.size(), 2u) << "only rows 2 and 5 were deleted";
    for (const auto& [guid, m] : byGuid)
        EXPECT_FALSE(store.LiveMessageGUIDs().contains(guid)) << guid.toStdString();

    const TMessageRecordPtr second = byGuid[kit::guidFor(2)];
    ASSERT_TRUE(second);
    EXPECT_EQ(second->MSG(), "are you coming tonight?");
    // Found in a free block, whole or around its overwritten start.
    EXPECT_EQ(second->Key(), MessageManager::GetMessageRecordKey(*second, false));
    EXPECT_TRUE(second->DBTypeDetail() == MessageDBTypeDetailFreeBlock
                || (second->DBTypeDetail() == MessageDBTypeDetailUnallocated && second->ROWID() == "2"));
    EXPECT_EQ(second->MessageType(), quint64(MessageTypeText));
    EXPECT_EQ(second->Direction(), quint64(MessageDirectionReceived));
    EXPECT_DOUBLE_EQ(second->UnixTime(), double(kTime + 60));
    EXPECT_TRUE(second->DataBool1()) << "iMessage";
    EXPECT_EQ(second->GetAdditionalInfo("DeletedMessage_HandleID").toString(), "2");
    EXPECT_GE(second->GetAdditionalInfo("CONST_MESSAGE_DELETED_COLUMNTYPE_MATCH").toULongLong(), 6u);

    const TMessageRecordPtr fifth = byGuid[kit::guidFor(5)];
    ASSERT_TRUE(fifth);
    EXPECT_EQ(fifth->MSG(), "bring the book please");
    EXPECT_FALSE(fifth->DataBool1()) << "an SMS";
    EXPECT_EQ(fifth->GetAdditionalInfo("DeletedMessage_HandleID").toString(), "1");
    EXPECT_EQ(store.LiveMessageRowIDs().size(), 5);
}

// The recovery as the job runs it on a WAL-mode phone database whose last transaction is
// still in the "-wal": read mode 0, then carve the same file and file the carved rows.
// A phone's sms.db in each text encoding: texts in several scripts, some rewritten (their
// old versions, live messages by their GUID, stay in free blocks), four short messages
// deleted, and a long one (its text in overflow pages) deleted before another long one
// took those pages. The four come back with their texts as written, the long one with the
// start of its text that stands in its page, marked cut, and no live message.
class DeletedMessagesInTheirEncoding : public ::testing::TestWithParam<const char*> {};

TEST_P(DeletedMessagesInTheirEncoding, ComeBackWithTheirTextsAndTheLongOneMarkedCut)
{
    kit::FakeAppServices services;
    QTemporaryDir dir;
    const QString path = dir.filePath("sms.db");
    const QStringList texts = {QStringLiteral("see you at eight \U0001F44B"), QStringLiteral("\u0645\u0631\u062D\u0628\u0627 \u0635\u062F\u064A\u0642\u064A"),
                               QStringLiteral("\u3053\u3093\u306B\u3061\u306F\u3001\u5143\u6C17\uFF1F"), QStringLiteral("caf\u00E9 later?")};
    QString longText;
    for (int i = 0; longText.size() < 8000; ++i)
        longText += QStringLiteral("line %1 of a long letter \u00E9\U0001F600 ").arg(i);
    {
        kit::SmsDb sms(path, {.encoding = QString::fromLatin1(GetParam())});
        sms.db().exec("PRAGMA secure_delete=0");
        const qint64 alice = sms.addHandle("+15550001111");
        const auto addShort = [&](int rowid) {
            kit::SmsMessage m;
            m.text = texts[rowid % texts.size()] + QStringLiteral(" #%1").arg(rowid);
            m.handle = alice;
            m.time = kTime + 60 * rowid;
            m.fromMe = rowid % 3 == 0;
            sms.addMessage(m);
        };
        for (int i = 1; i <= 120; ++i)
            addShort(i);
        kit::SmsMessage longOne;
        longOne.text = longText;
        longOne.handle = alice;
        longOne.time = kTime + 100000;
        // Row 121: a text of a length whose page part leaves room for other cells on its page
        // (a cell alone on its page goes with the page when deleted).
        sms.addMessage(longOne);
        for (int i = 122; i <= 200; ++i)
            addShort(i);
        sms.db().commit();
        sms.db().exec("DELETE FROM message WHERE ROWID = 121");
        sms.db().commit();
        longOne.text = QStringLiteral("another ") + longText;
        sms.addMessage(longOne);  // row 201, in the overflow pages row 121 left
        sms.db().exec("UPDATE message SET text = text || ' (edited)' WHERE ROWID IN (10, 50, 90)");
        sms.db().exec("DELETE FROM message WHERE ROWID IN (7, 30, 64, 101)");
        sms.close();
    }
    SMSMessageManager store;
    store.setFMessageDBPath(path);
    carveInto(store, path);

    std::map<QString, TMessageRecordPtr> byGuid;
    for (const auto& m : store.MessageRecordListDeleted())
        byGuid[m->GUID()] = m;
    std::set<std::string> guids;
    for (const auto& [guid, m] : byGuid)
        guids.insert(guid.toStdString());
    std::set<std::string> expected;
    for (const int rowid : {7, 30, 64, 101, 121})
        expected.insert(kit::guidFor(rowid).toStdString());
    EXPECT_EQ(guids, expected);
    for (const int rowid : {7, 30, 64, 101}) {
        const TMessageRecordPtr m = byGuid[kit::guidFor(rowid)];
        ASSERT_TRUE(m) << rowid;
        EXPECT_EQ(m->MSG(), texts[rowid % texts.size()] + QStringLiteral(" #%1").arg(rowid));
        EXPECT_FALSE(m->GetAdditionalInfo("DeletedMessage_TextCut", false).toBool());
    }
    const TMessageRecordPtr cut = byGuid[kit::guidFor(121)];
    ASSERT_TRUE(cut);
    // The service and the date stand after the text: they were lost with it, and said so.
    const QString mark = recovery::markedAsCut(QString())
        + QStringLiteral(" [the service and the date of this message could not be recovered]");
    ASSERT_TRUE(cut->MSG().endsWith(mark)) << cut->MSG().toStdString();
    const QString kept = cut->MSG().chopped(mark.size());
    EXPECT_GE(kept.size(), 100);
    EXPECT_TRUE(longText.startsWith(kept)) << kept.toStdString();
    EXPECT_TRUE(cut->GetAdditionalInfo("DeletedMessage_TextCut", false).toBool());
    EXPECT_TRUE(cut->GetAdditionalInfo("DeletedMessage_DateLost", false).toBool());
    EXPECT_TRUE(cut->hasUnknownDate());
}

INSTANTIATE_TEST_SUITE_P(DeletedMessageRows, DeletedMessagesInTheirEncoding,
                         ::testing::Values("UTF-8", "UTF-16le", "UTF-16be"), [](const auto& info) {
                             return QString::fromLatin1(info.param).remove('-').toStdString();
                         });

// R, a long message whose text runs into three overflow pages, the last one not full (its page
// part the least, M), among short messages of the phone's sms.db (guid UNIQUE); a dropped
// table's page the freelist's trunk, so that R's freed pages become its leaves. In one
// transaction R deleted and C written, a message whose record is 4 bytes shorter: C takes R's
// pages in R's order, and past C's share of the last one R's tail stands (SQLite keeps the bytes
// of a page freed in the same transaction). C deleted later. Both freed cells stand and point to
// the chain; the file does not tell whose it is. The Deleted view lists R's start and C's, each
// cut and marked, neither with the other's text.
TEST(DeletedMessageRows, MessageWhosePagesAnotherTookInItsTransactionComesBackCut)
{
    kit::FakeAppServices services;
    QTemporaryDir dir;
    const QString path = dir.filePath("sms.db");
    const QStringList words = {"see", "you", "at", "the", "station", "tomorrow", "morning", "ok", "thanks", "love",
                               "call", "me", "when", "are", "home"};
    const auto textOf = [&](const QString& start, int chars, int seed) {
        QString text = start;
        for (int i = 0; text.size() < chars; ++i)
            text += words[(i * 7 + seed) % words.size()] + ' ';
        return text.left(chars);
    };
    const QString textR = textOf("R starts here: ", 12330, 1), textC = textOf("C starts here: ", 12326, 2);
    {
        kit::SmsDb sms(path);
        sms.db().exec("PRAGMA secure_delete=0");
        const qint64 alice = sms.addHandle("+15550001111");
        const auto add = [&](int rowid, const QString& text) {
            kit::SmsMessage m;
            m.text = text;
            m.handle = alice;
            m.time = kTime + 60 * rowid;
            m.fromMe = rowid % 2;
            return sms.addMessage(m);
        };
        for (int i = 1; i <= 30; ++i)
            add(i, textOf("", 30 + i % 20, i));
        ASSERT_EQ(add(31, textR), 31);
        for (int i = 32; i <= 51; ++i)
            add(i, textOf("", 30 + i % 20, i));
        sms.db().commit();
        sms.db().exec("CREATE TABLE other (x)");
        sms.db().exec("INSERT INTO other VALUES ('o')");
        sms.db().exec("DROP TABLE other");
        sms.addHandle("+15550002222");  // opens the transaction
        sms.db().exec("DELETE FROM chat_message_join WHERE message_id = 31");
        sms.db().exec("DELETE FROM message WHERE ROWID = 31");
        ASSERT_EQ(add(52, textC), 52);
        sms.db().commit();
        sms.db().exec("DELETE FROM chat_message_join WHERE message_id = 52");
        sms.db().exec("DELETE FROM message WHERE ROWID = 52");
        sms.close();
    }
    const QByteArray file = kit::fileBytes(path);
    ASSERT_TRUE(file.contains("R starts here: ") && file.contains("C starts here: ")) << "both freed cells stand";
    if (qEnvironmentVariableIsSet("KEEP_SMS_DB"))
        QFile::copy(path, qEnvironmentVariable("KEEP_SMS_DB"));

    SMSMessageManager store;
    store.setFMessageDBPath(path);
    carveInto(store, path);
    const QString mark = recovery::markedAsCut(QString());
    int cutR = 0, cutC = 0;
    std::vector<std::string> wrong;
    for (const auto& m : store.MessageRecordListDeleted()) {
        const QString text = m->MSG();
        if (!text.startsWith("R starts here: ") && !text.startsWith("C starts here: "))
            continue;
        const bool isR = text.startsWith('R');
        const qsizetype markAt = text.indexOf(mark);
        const QString kept = markAt < 0 ? text : text.left(markAt);
        if (m->GUID() == kit::guidFor(isR ? 31 : 52) && markAt > 100 && (isR ? textR : textC).startsWith(kept)
            && m->GetAdditionalInfo("DeletedMessage_TextCut", false).toBool())
            ++(isR ? cutR : cutC);
        else
            wrong.push_back(text.left(60).toStdString() + " ... " + text.right(60).toStdString());
    }
    EXPECT_EQ(cutR, 1);
    EXPECT_EQ(cutC, 1);
    EXPECT_THAT(wrong, ::testing::IsEmpty());
}

// Messages 2 and 3 and every handle were deleted (and checkpointed into the file); the
// handle rows come back whole from the emptied page and give the deleted messages their
// addresses. Message 5 lives only in the log. Nothing writes the file or its log.
TEST(DeletedMessageRows, RecoveryAfterReadingAWalModeFile)
{
    kit::FakeAppServices services;
    QTemporaryDir dir;
    const QString path = dir.filePath("sms.db");
    {
        kit::SmsDbOptions options;
        options.wal = true;
        kit::SmsDb sms(path, options);
        const qint64 alice = sms.addHandle("+15550001111");
        const qint64 bob = sms.addHandle("bob@example.com");
        sms.addMessage({.text = "hello there", .handle = alice, .time = kTime});
        sms.addMessage({.text = "are you coming tonight?", .handle = bob, .time = kTime + 60});
        sms.addMessage({.text = "see you at eight", .handle = alice, .time = kTime + 120, .fromMe = true});
        sms.addMessage({.text = "ok", .handle = bob, .time = kTime + 180});
        sms.db().commit();
        sms.db().exec("PRAGMA secure_delete=0");
        sms.db().exec("DELETE FROM message WHERE ROWID IN (2, 3)");
        sms.db().exec("DELETE FROM handle");
        sms.db().exec("PRAGMA wal_checkpoint(TRUNCATE)");
        sms.addMessage({.text = "still in the log", .handle = alice, .time = kTime + 240});
        sms.close(true);
    }
    const QByteArray file = kit::fileBytes(path), wal = kit::fileBytes(path + "-wal");
    ASSERT_EQ(file.at(18), char(2)) << "not a WAL-mode file";
    ASSERT_FALSE(wal.isEmpty());

    SMSMessageManager store;
    ASSERT_NO_FATAL_FAILURE(readThenRecover(store, path));
    EXPECT_TRUE(store.LiveMessageGUIDs().contains(kit::guidFor(5))) << "the log's rows are live rows";

    EXPECT_EQ(kit::fileBytes(path), file);
    EXPECT_EQ(kit::fileBytes(path + "-wal"), wal);
    std::map<QString, QString> addressByText;  // deleted message text -> its participant's address
    for (const TMessageRecordPtr& m : store.MessageRecordListDeleted()) {
        EXPECT_FALSE(store.LiveMessageGUIDs().contains(m->GUID())) << m->MSG().toStdString();
        const TMessageIndexRecordPtr c = store.MessageIndexListDeleted().value(m->MessageIndexRecordKey());
        ASSERT_TRUE(c) << m->MSG().toStdString();
        const TMessageAccountRecordPtr p = c->MessageAccountRecordDictionary().value(m->MessageAccountRecordKey());
        ASSERT_TRUE(p) << m->MSG().toStdString();
        addressByText[m->MSG()] = p->getAddresses(0);
    }
    EXPECT_EQ(addressByText, (std::map<QString, QString>{{"are you coming tonight?", "bob@example.com"},
                                                         {"see you at eight", "+15550001111"}}));
}

// A deleted message whose text stands whole in its page while its attributedBody ran on
// into an overflow page, and that page became the head of the free-page list when the row
// was deleted: the carver gives the row cut after its text, so its service and its date
// are lost. It comes back with its whole text and a note naming what was lost, with no
// date (never 1970), and it stands after the dated deleted messages of its conversation,
// which keeps the time of its last dated message.
TEST(DeletedMessageRows, MessageWhoseDateWasLostStandsLastAndSaysWhatWasLost)
{
    kit::FakeAppServices services;
    QTemporaryDir dir;
    const QString path = dir.filePath("sms.db");
    const QString undatedText = QStringLiteral("see you at the station at eight");
    {
        kit::SmsDb sms(path);
        sms.db().exec("PRAGMA secure_delete=0");
        const qint64 alice = sms.addHandle("+15550001111");
        for (int i = 1; i <= 60; ++i) {
            kit::SmsMessage m;
            m.text = i == 41 ? undatedText : QStringLiteral("message number %1").arg(i);
            m.handle = alice;
            m.time = kTime + 3600 * i;
            m.fromMe = i % 2 == 0;
            m.attributedBody = kit::archivedAttributedString(m.text);
            if (i == 41)  // a body of many attribute runs: past what one page holds
                m.attributedBody += QByteArray(6000, '\x84');
            sms.addMessage(m);
        }
        sms.db().commit();
        // Row 41's overflow page is the first page freed: it becomes the free-list trunk,
        // whose header overwrites the link to the rest of the chain.
        sms.db().exec("DELETE FROM message WHERE ROWID = 41");
        sms.db().exec("DELETE FROM message WHERE ROWID IN (10, 20, 50)");
        sms.close();
    }
    SMSMessageManager store;
    ASSERT_NO_FATAL_FAILURE(readThenRecover(store, path));

    const MessageRecordDictionary& deleted = store.MessageRecordListDeleted();
    TMessageRecordPtr undated;
    for (const TMessageRecordPtr& m : deleted)
        if (m->GUID() == kit::guidFor(41))
            undated = m;
    ASSERT_TRUE(undated) << "the row cut after its text was not recovered";
    EXPECT_EQ(undated->MSG().toStdString(),
              (undatedText + QStringLiteral(" [the service and the date of this message could not be recovered]"))
                  .toStdString());
    EXPECT_FALSE(undated->GetAdditionalInfo("DeletedMessage_TextCut", false).toBool());
    EXPECT_TRUE(undated->GetAdditionalInfo("DeletedMessage_DateLost", false).toBool());
    EXPECT_TRUE(undated->GetAdditionalInfo("DeletedMessage_ServiceLost", false).toBool());
    EXPECT_EQ(undated->UnixTime(), 0);
    EXPECT_EQ(undated->GetDateTimeString("MMM d, yyyy"), "Unknown");
    EXPECT_EQ(undated->Direction(), quint64(MessageDirectionReceived)) << "is_from_me stands in the header";

    const TMessageIndexRecordPtr conversation =
        store.MessageIndexListDeleted().value(undated->MessageIndexRecordKey());
    ASSERT_TRUE(conversation);
    QStringList order;
    for (TMessageRecordPtr m = deleted.value(conversation->FirstMessageRecordKey()); m && order.size() < 10;
         m = deleted.value(m->NextMessageRecordKey()))
        order << m->GUID();
    EXPECT_EQ(order, QStringList({kit::guidFor(10), kit::guidFor(20), kit::guidFor(50), kit::guidFor(41)}));
    EXPECT_EQ(conversation->GetUnixTime(deleted), quint64(kTime + 3600 * 50))
        << "the conversation's time is its last dated message's";
    EXPECT_EQ(conversation->GetDisplayText(deleted), QStringLiteral("message number 50"));
}

// Unnamed groups are named by their members, cut to 39 characters and ",..." added. The
// addresses here put the cut right after the ", " between the second and third member
// (chat200) and right after its comma (chat300); the name must end at the second member
// and never show an empty one (", ,..." or ",,..."). The owner's own messages (handle 0)
// are among the deleted ones, and add no member either.
TEST(DeletedMessageRows, GroupNameCutBetweenMembersShowsNoEmptyMember)
{
    kit::FakeAppServices services;
    QTemporaryDir dir;
    const QString path = dir.filePath("sms.db");
    const struct {
        const char* room;
        const char* second;
        const char* third;
    } groups[] = {
        {"chat200", "bob.smith123@example.com", "carol@example.com"},   // 11 + 2 + 24 + 2 = 39
        {"chat300", "dave.smith123@example.com", "erin@example.com"},   // 11 + 2 + 25 + 1 = 39
    };
    {
        kit::SmsDb sms(path);
        const qint64 ann = sms.addHandle("15550001111");
        qint64 time = kTime;
        for (const auto& g : groups) {
            const qint64 second = sms.addHandle(g.second), third = sms.addHandle(g.third);
            const qint64 chat =
                sms.addChat({.identifier = g.room, .handles = {ann, second, third}, .roomName = g.room});
            for (qint64 from : {ann, qint64(0), second, qint64(0), third, ann})
                sms.addMessage({.text = QStringLiteral("%1 says hi at %2").arg(from).arg(time), .handle = from,
                                .chat = chat, .time = time += 60, .fromMe = from == 0, .roomNames = g.room});
        }
        sms.db().exec("PRAGMA secure_delete=0");
        sms.db().exec("DELETE FROM message WHERE ROWID % 3 <> 0");
        sms.close();
    }
    SMSMessageManager store;
    ASSERT_NO_FATAL_FAILURE(readThenRecover(store, path));

    for (const auto& g : groups) {
        const QString key = QStringLiteral("NONECONTACTG") + g.room;
        const QString full = QStringLiteral("15550001111, %1, %2").arg(g.second, g.third);
        const QString expected = QStringLiteral("15550001111, %1,...").arg(g.second);
        for (const MessageIndexDictionary* list : {&store.MessageIndexListNormal(), &store.MessageIndexListDeleted()}) {
            const TMessageIndexRecordPtr c = list->value(key);
            ASSERT_TRUE(c) << g.room;
            EXPECT_EQ(c->GetContactNames(0, 0).toStdString(), full.toStdString()) << g.room;
            EXPECT_EQ(c->GetDisplayName().toStdString(), expected.toStdString()) << g.room;
        }
    }
    EXPECT_EQ(store.MessageRecordListDeleted().size(), 8) << "four rows of each group were deleted";
}

// --- cell by cell -------------------------------------------------------------------------

struct Cell {
    const char* type;
    Json::Value value;
};

QString rowJson(quint64 rowid, const char* origin, const std::vector<Cell>& cells)
{
    Json::Value row(Json::arrayValue);
    Json::Value head(Json::objectValue);
    head["ROWID"] = Json::UInt64(rowid);
    head["TYPE"] = origin;
    row.append(Json::Value(Json::arrayValue)).append(head);
    for (const Cell& c : cells) {
        Json::Value member(Json::objectValue);
        if (c.type)
            member[c.type] = c.value;
        row.append(member);
    }
    return QString::fromStdString(Json::writeString(Json::StreamWriterBuilder(), row));
}

std::string b64(const char* s) { return QByteArray(s).toBase64().toStdString(); }

// A message row of 36 columns whose tested columns (2, 3, 6, 7, 12, 13, 16, 22, 35, 36)
// all fit; untested columns hold NULL.
std::vector<Cell> messageRow(const char* guid, const char* text, qint64 date = 700000000LL * 1000000000LL)
{
    std::vector<Cell> cells(36, Cell{"NULL", ""});
    cells[1] = {"STRING", b64(guid)};
    cells[2] = {"STRING", b64(text)};
    cells[5] = {"INT8", 3};
    cells[6] = {"NULL", ""};
    cells[11] = {"STRING", b64("iMessage")};
    cells[12] = {"STRING", b64("E:me@example.com")};
    cells[15] = {"INT64", Json::Int64(date)};
    cells[21] = {"ONE", 1};
    cells[34] = {"ZERO", 0};
    cells[35] = {"NULL", ""};
    return cells;
}

TEST(DeletedMessageRows, ColumnTestsDecideWhatIsAMessage)
{
    kit::FakeAppServices services;
    SMSMessageManager store;
    store.readLiveMessageIdentities(SqliteDb());  // no live table in these cases

    store.DealWithSqliteJson(rowJson(40, "UNALLOCATE", messageRow("G-40", "fits")));
    const TMessageRecordPtr m = store.MessageRecordListDeleted().value("3-40-0");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->GetAdditionalInfo("CONST_MESSAGE_DELETED_COLUMNTYPE_MATCH").toULongLong(), 10u);
    EXPECT_EQ(m->GetAdditionalInfo("CONST_MESSAGE_DELETED_COLUMNTYPE_MATCH_NOT", 0).toULongLong(), 0u);
    EXPECT_EQ(m->Direction(), quint64(MessageDirectionSent));
    EXPECT_EQ(m->DBTypeDetail(), quint64(MessageDBTypeDetailUnallocated));
    EXPECT_DOUBLE_EQ(m->UnixTime(), 700000000.0 + 978307200.0) << "nanoseconds since 2001";

    const struct {
        const char* name;
        std::vector<Cell> cells;
        bool accepted;
    } cases[] = {
        {"text NULL", [] { auto c = messageRow("G-41", ""); c[2] = {"NULL", ""}; return c; }(), false},
        {"three tested columns mismatch",
         [] {
             auto c = messageRow("G-42", "three off");
             c[5] = {"STRING", b64("x")};
             c[15] = {"FLOAT", 1.5};
             c[21] = {"STRING", b64("y")};
             return c;
         }(),
         false},
        {"two tested columns mismatch",
         [] {
             auto c = messageRow("G-43", "two off");
             c[5] = {"STRING", b64("x")};
             c[15] = {"FLOAT", 1.5};
             return c;
         }(),
         true},
        {"four cells cannot reach five matches",
         {{"NULL", ""}, {"STRING", b64("G-44")}, {"STRING", b64("short")}, {"INT8", 1}},
         false},
        {"a lost column is skipped", [] { auto c = messageRow("G-45", "lost one"); c[0] = {nullptr, {}}; return c; }(),
         true},
    };
    quint64 rowid = 41;
    for (const auto& c : cases) {
        store.DealWithSqliteJson(rowJson(rowid, "UNALLOCATE", c.cells));
        EXPECT_EQ(store.MessageRecordListDeleted().contains(QStringLiteral("3-%1-0").arg(rowid)), c.accepted) << c.name;
        ++rowid;
    }

    // Seconds since 2001 when not above 10^17.
    store.DealWithSqliteJson(rowJson(50, "UNALLOCATE", messageRow("G-50", "seconds", 700000000)));
    EXPECT_DOUBLE_EQ(store.MessageRecordListDeleted().value("3-50-0")->UnixTime(), 700000000.0 + 978307200.0);

    // Not JSON, or not a row (nested deeper than a JSON reader goes, too): nothing.
    const qsizetype before = store.MessageRecordListDeleted().size();
    for (const QString& junk : {QString(), QStringLiteral("not json"), QStringLiteral("[]"),
                                QStringLiteral("[[{\"ROWID\":1}]]"), QStringLiteral("{\"a\":1}"),
                                QStringLiteral("[[], {\"NULL\":\"\"}]"), QString(5000, u'[')})
        EXPECT_NO_THROW(store.DealWithSqliteJson(junk)) << junk.left(40).toStdString();
    EXPECT_EQ(store.MessageRecordListDeleted().size(), before);

    // Numbers out of range are a row of the wrong shape, dropped without an exception.
    auto reshaped = [](quint64 rowid, const char* guid, const std::function<void(Json::Value&)>& change) {
        Json::Value row;
        std::istringstream in(rowJson(rowid, "UNALLOCATE", messageRow(guid, "out of range")).toStdString());
        EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &row, nullptr));
        change(row);
        return QString::fromStdString(Json::writeString(Json::StreamWriterBuilder(), row));
    };
    const QString outOfRange[] = {
        reshaped(60, "G-60", [](Json::Value& r) { r[0][0]["ROWID"] = Json::Int64(-60); }),
        reshaped(61, "G-61", [](Json::Value& r) { r[6] = Json::Value(Json::objectValue); r[6]["INT64"] = Json::UInt64(~0ULL); }),
        reshaped(62, "G-62", [](Json::Value& r) { r[16] = Json::Value(Json::objectValue); r[16]["INT64"] = Json::UInt64(~0ULL); }),
    };
    for (const QString& text : outOfRange)
        EXPECT_NO_THROW(store.DealWithSqliteJson(text)) << text.toStdString();
    for (const char* key : {"3--60-0", "3-60-0"})
        EXPECT_FALSE(store.MessageRecordListDeleted().contains(key)) << key;
}

TEST(DeletedMessageRows, RepeatsOfLiveOrCarvedMessagesAreDropped)
{
    kit::FakeAppServices services;
    QTemporaryDir dir;
    const QString path = dir.filePath("sms.db");
    {
        kit::SmsDb sms(path);
        kit::SmsMessage m;
        m.text = "live one";
        sms.addMessage(m);  // ROWID 1, guidFor(1)
        sms.close();
    }
    SMSMessageManager store;
    ASSERT_TRUE(store.readLiveMessageIdentities(SMSMessageManager::sqliteOpen(path)));
    auto& deleted = store.MessageRecordListDeleted();

    // The live row, found whole or in a free block, by its GUID or its row id.
    const QByteArray liveGuid = kit::guidFor(1).toUtf8();
    store.DealWithSqliteJson(rowJson(1, "UNALLOCATE", messageRow("other-guid", "older text of row 1")));
    store.DealWithSqliteJson(rowJson(0, "FREESPACE", messageRow(liveGuid.constData(), "live one")));
    store.DealWithSqliteJson(rowJson(9, "UNALLOCATE", messageRow(liveGuid.constData(), "live one")));
    EXPECT_TRUE(deleted.isEmpty());

    // Row 42 twice with different texts: the later one wins only with better counts.
    store.DealWithSqliteJson(rowJson(42, "UNALLOCATE", messageRow("G-42", "first")));
    auto worse = messageRow("G-42b", "second");
    worse[5] = {"STRING", b64("x")};
    store.DealWithSqliteJson(rowJson(42, "UNALLOCATE", worse));
    EXPECT_EQ(deleted.value("3-42-0")->MSG(), "first");
    auto same = messageRow("G-42c", "third");
    store.DealWithSqliteJson(rowJson(42, "UNALLOCATE", same));
    EXPECT_EQ(deleted.value("3-42-0")->MSG(), "first") << "equal counts keep the earlier row";

    // The same message carved from a free block and again whole: one deleted message.
    store.DealWithSqliteJson(rowJson(0, "FREESPACE", messageRow("G-77", "twice")));
    store.DealWithSqliteJson(rowJson(77, "UNALLOCATE", messageRow("G-77", "twice")));
    int twice = 0;
    for (const auto& m : deleted)
        twice += m->GUID() == "G-77";
    EXPECT_EQ(twice, 1);
}

// Rows whose cell prefix was lost carry row ids above every real one: their keys cannot
// meet a live or carved row's, and a live message is still known by its GUID.
TEST(DeletedMessageRows, RowsWithoutTheirRowIdAreKeyedApart)
{
    kit::FakeAppServices services;
    QTemporaryDir dir;
    const QString path = dir.filePath("sms.db");
    {
        kit::SmsDb sms(path);
        sms.addMessage({.text = "live one"}); // ROWID 1, guidFor(1)
        sms.close();
    }
    SMSMessageManager store;
    ASSERT_TRUE(store.readLiveMessageIdentities(SMSMessageManager::sqliteOpen(path)));
    auto& deleted = store.MessageRecordListDeleted();
    const quint64 base = recovery::kLostRowIdBase;
    const QByteArray liveGuid = kit::guidFor(1).toUtf8();
    store.DealWithSqliteJson(rowJson(base + 0, "UNALLOCATE", messageRow(liveGuid.constData(), "live one")));
    EXPECT_TRUE(deleted.isEmpty()) << "the live message, known by its GUID";
    store.DealWithSqliteJson(rowJson(base + 1, "UNALLOCATE", messageRow("G-L1", "lost prefix")));
    store.DealWithSqliteJson(rowJson(base + 2, "UNALLOCATE", messageRow("G-L2", "another lost prefix")));
    store.DealWithSqliteJson(rowJson(1, "UNALLOCATE", messageRow("G-1", "older text of row 1")));
    ASSERT_EQ(deleted.size(), 2) << "row 1 is live; the two lost rows stay apart";
    ASSERT_TRUE(deleted.contains("3-9223372036854775809-0"));
    EXPECT_EQ(deleted.value("3-9223372036854775809-0")->MSG(), "lost prefix");
    EXPECT_EQ(deleted.value("3-9223372036854775810-0")->MSG(), "another lost prefix");
}

TEST(DeletedMessageRows, CarvedHandles)
{
    kit::FakeAppServices services;
    SMSMessageManager store;
    store.readLiveMessageIdentities(SqliteDb());
    auto live = std::make_shared<THandleRecord>();
    live->setKey("5");
    live->setvalue("+15550005555");
    store.HandleIDToAddressDictionary().insert("5", live);

    auto handle = [](const char* id, const char* country, const char* service) {
        return std::vector<Cell>{{"NULL", ""}, {"STRING", b64(id)}, {"STRING", b64(country)}, {"STRING", b64(service)},
                                 {"NULL", ""}};
    };
    const struct {
        quint64 rowid;
        const char* origin;
        std::vector<Cell> cells;
        bool stored;
    } cases[] = {
        {7, "UNALLOCATE", handle("+15550007777", "us", "SMS"), true},
        {8, "UNALLOCATE", handle("x@example.com", "", "iMessage"), true},
        {9, "UNALLOCATE", handle("+15550009999", "usa", "SMS"), false},
        {10, "UNALLOCATE", handle("+15550001010", "us", "email"), false},
        {11, "FREESPACE", handle("+15550001111", "us", "SMS"), false},
        {5, "UNALLOCATE", handle("+15550000000", "us", "SMS"), false},
    };
    for (const auto& c : cases) {
        store.DealWithSqliteJson(rowJson(c.rowid, c.origin, c.cells));
        const THandleRecordPtr h = store.HandleIDToAddressDictionary().value(QString::number(c.rowid));
        const bool carved = h && h->DBTypeDetail() == MessageDBTypeDetailUnallocated;
        EXPECT_EQ(carved, c.stored) << c.rowid;
    }
    EXPECT_EQ(store.HandleIDToAddressDictionary().value("7")->value(), "+15550007777");
    EXPECT_EQ(store.HandleIDToAddressDictionary().value("5")->value(), "+15550005555") << "live handle kept";
}

} // namespace

namespace {

TEST(DeletedMessageRows, CarvedMessagesAreFiledWithTheirHandles)
{
    kit::FakeAppServices services;
    commonController::sharedInstance().setVar("APP_CREATE_HANDLEID", QVariant());
    SMSMessageManager store;
    store.readLiveMessageIdentities(SqliteDb());
    auto live = std::make_shared<THandleRecord>();
    live->setKey("1");
    live->setvalue("+15550001111");
    store.HandleIDToAddressDictionary().insert("1", live);
    store.DealWithSqliteJson(rowJson(7, "UNALLOCATE",
                                     {{"NULL", ""}, {"STRING", b64("carol@example.com")}, {"STRING", b64("us")},
                                      {"STRING", b64("iMessage")}}));

    auto received = [](const char* guid, const char* text, std::optional<int> handle) {
        auto c = messageRow(guid, text);
        c[21] = {"ZERO", 0};
        c[5] = handle ? Cell{"INT8", *handle} : Cell{"NULL", ""};
        return c;
    };
    store.DealWithSqliteJson(rowJson(101, "UNALLOCATE", received("G-101", "to a live handle", 1)));
    store.DealWithSqliteJson(rowJson(102, "UNALLOCATE", received("G-102", "to a carved handle", 7)));
    store.DealWithSqliteJson(rowJson(103, "UNALLOCATE", received("G-103", "to a lost handle", 99)));
    store.DealWithSqliteJson(rowJson(104, "UNALLOCATE", received("G-104", "no handle at all", std::nullopt)));
    store.DealWithSqliteJson(rowJson(105, "UNALLOCATE", received("G-105", "no handle either", std::nullopt)));
    store.ProcessDeletedMessageRecords();

    auto participant = [&](const char* key) -> TMessageAccountRecordPtr {
        const TMessageRecordPtr m = store.MessageRecordListDeleted().value(key);
        if (!m)
            return nullptr;
        const TMessageIndexRecordPtr c = store.MessageIndexListDeleted().value(m->MessageIndexRecordKey());
        return c ? c->MessageAccountRecordDictionary().value(m->MessageAccountRecordKey()) : nullptr;
    };
    const struct {
        const char* key;
        const char* handleID;
        const char* address;
    } cases[] = {
        {"3-101-0", "1", "+15550001111"},
        {"3-102-0", "7", "carol@example.com"},
        {"3-103-0", "99", ""},
        {"3-104-0", "VIRTUALHANDLEID1", ""},
        {"3-105-0", "VIRTUALHANDLEID2", ""},
    };
    for (const auto& c : cases) {
        const TMessageAccountRecordPtr p = participant(c.key);
        ASSERT_TRUE(p) << c.key;
        EXPECT_EQ(p->HandleID(), c.handleID) << c.key;
        EXPECT_EQ(p->getAddresses(0), c.address) << c.key;
    }

    // Once the deleted list is marked loaded, a second call files nothing.
    store.setDataLoadedDeletedMessage(true);
    store.DealWithSqliteJson(rowJson(106, "UNALLOCATE", received("G-106", "late", 1)));
    store.ProcessDeletedMessageRecords();
    EXPECT_TRUE(store.MessageRecordListDeleted().value("3-106-0")->MessageIndexRecordKey().isEmpty());
}

} // namespace
