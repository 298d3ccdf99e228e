// End-to-end reads of test-kit databases: one pass (read mode 0) in both schemas, and the
// conversation list with on-demand reading (read mode 1), which must give the same
// conversations and messages.
#include "kit/address_book.h"
#include "kit/fake_app_services.h"
#include "kit/keyed_archive_builder.h"
#include "kit/message_dump.h"
#include "kit/sms_db.h"
#include "kit/typedstream_builder.h"
#include "model/common_controller.h"
#include "readers/sms/conversation_search.h"
#include "readers/sms/sms_message_manager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velmor;

namespace {

const QString kObject = QString(QChar(0xFFFC));
constexpr qint64 kT = 1600000000;

// A conversation's messages in list order: the text, else <attachment key>, else [subject].
QStringList texts(SMSMessageManager& store, const TMessageIndexRecordPtr& conversation, quint64 list = 0)
{
    QStringList out;
    const MessageRecordDictionary& messages = store.GetMessageRecordList(list);
    QString key = conversation->FirstMessageRecordKey();
    for (int guard = 0; !key.isEmpty() && guard < 1000; ++guard) {
        const TMessageRecordPtr m = messages.value(key);
        if (!m)
            break;
        if (!m->MSG().isEmpty())
            out << m->MSG();
        else if (!m->AttachmentFullKey().isEmpty())
            out << "<" + m->AttachmentFullKey() + ">";
        else
            out << "[" + m->Subject() + "]";
        key = m->NextMessageRecordKey();
    }
    return out;
}

QStringList keysOf(const MessageIndexDictionary& d)
{
    QStringList k = d.keys();
    k.sort();
    return k;
}

QStringList hitField(const SearchResultDictionary& results, const char* field)
{
    QStringList out;
    for (int i = 0; i < results.count(); ++i)
        out << results.hit(i).value(field).toString();
    return out;
}

// Descriptors of this process open on a file or its "-wal", "-shm" and "-journal".
int openDescriptorsOn(const QString& path)
{
    const QString target = QFileInfo(path).canonicalFilePath();
    int n = 0;
    for (const QFileInfo& fd : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::System | QDir::Files)) {
        const QString link = fd.symLinkTarget();
        if (!target.isEmpty() && link.startsWith(target))
            ++n;
    }
    return n;
}

class MessageReadingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        commonController::sharedInstance().setVar("CONST_CURRENTTHREADUNDER", QVariant());
        services.managers[MessageSourceiOSSMS] = &store;
        {
            kit::AddressBook ab(dir.filePath("au.bws"));
            const qint64 anna = ab.addPerson({.first = "Anna", .last = "Berg"});
            ab.addPhone(anna, "+1 (555) 010-2000");
            ab.addEmail(anna, "anna@example.com");
            const qint64 bo = ab.addPerson({.first = "Bo", .last = "Ek"});
            ab.addPhone(bo, "+1 (555) 010-3000");
        }
    }
    void TearDown() override { commonController::sharedInstance().setVar("CONST_CURRENTTHREADUNDER", QVariant()); }

    // Anna writes over iMessage and SMS (two chats, one contact), Bo and Anna in a group,
    // and a number nobody knows.
    void writeCurrentSchema(kit::SmsDbOptions options = {})
    {
        kit::SmsDb db(dir.filePath("su.bws"), options);
        const qint64 annaI = db.addHandle("+15550102000", "iMessage");
        const qint64 annaS = db.addHandle("+15550102000", "SMS");
        const qint64 bo = db.addHandle("+15550103000", "iMessage");
        const qint64 stranger = db.addHandle("+15559990000", "SMS");
        const qint64 chatI = db.addChat({.identifier = "+15550102000", .handles = {annaI},
                                         .lastAddressedHandle = "+15550000001"});
        const qint64 chatS = db.addChat({.identifier = "+15550102000", .handles = {annaS}, .service = "SMS"});
        const qint64 group = db.addChat({.identifier = "chat100", .handles = {annaI, bo}, .roomName = "chat100",
                                         .displayName = "Trip"});
        const qint64 unknown = db.addChat({.identifier = "+15559990000", .handles = {stranger}, .service = "SMS"});
        db.addMessage({.text = "Hi, Anna here", .handle = annaI, .chat = chatI, .time = kT + 1});  // 1
        db.addMessage({.text = "SMS reply", .handle = annaS, .chat = chatS, .time = kT + 2, .fromMe = true,
                       .service = "SMS", .destinationCallerId = "+1 555 000 0001"});              // 2
        db.addMessage({.text = "Group hello", .handle = bo, .chat = group, .time = kT + 3,
                       .roomNames = "chat100"});                                                  // 3
        db.addMessage({.text = "Owner in group", .chat = group, .time = kT + 4, .fromMe = true,
                       .roomNames = "chat100"});                                                  // 4
        db.addMessage({.text = "Who is this?", .handle = stranger, .chat = unknown, .time = kT + 5,
                       .service = "SMS"});                                                        // 5
        const qint64 photo = db.addMessage({.text = kObject, .handle = annaI, .chat = chatI, .time = kT + 6}); // 6
        db.addAttachment({.filename = "~/Library/SMS/Attachments/a/IMG_1.jpeg", .mimeType = "image/jpeg",
                          .transferName = "IMG_1.jpeg", .message = photo});
        db.addMessage({.text = "Loved \"Hi, Anna here\"", .handle = annaI, .chat = chatI, .time = kT + 7,
                       .associatedGuid = "p:0/" + kit::guidFor(1), .associatedType = 2000});      // 7
        db.addMessage({.handle = annaS, .chat = chatS, .time = kT + 8, .service = "SMS",
                       .subject = "Subject only"});                                               // 8
        // Recently deleted: no longer in its chat, listed in chat_recoverable_message_join.
        const qint64 gone = db.addMessage({.text = "deleted text", .handle = annaI, .time = kT + 9});   // 9
        db.markRecentlyDeleted(chatI, gone);
        const qint64 goneSubject = db.addMessage({.handle = annaI, .time = kT + 10, .subject = "Gone subject"}); // 10
        db.markRecentlyDeleted(chatI, goneSubject);
        db.addMessage({.text = "Last from Anna", .handle = annaI, .chat = chatI, .time = kT + 11}); // 11
    }

    void readModeZero()
    {
        store.setFAddressBookDBPath(dir.filePath("au.bws"));
        store.setFMessageDBPath(dir.filePath("su.bws"));
        store.setMessageReadModeVersion(0);
        ASSERT_TRUE(store.readAddressBook(1, 6, ProgressNotifyMain));
        ASSERT_TRUE(store.readSMSDB_mrmv1(2, 94, ProgressNotifyMain));
        store.setDataLoadedNormalMessage(true);
    }

    void readModeOne()
    {
        store.setFAddressBookDBPath(dir.filePath("au.bws"));
        store.setFMessageDBPath(dir.filePath("su.bws"));
        store.setMessageReadModeVersion(1);
        ASSERT_TRUE(store.readAddressBook(1, 6, ProgressNotifyMain));
        ASSERT_TRUE(store.readSMSDB_mrmv2_Index(2, 94, ProgressNotifyMain));
        store.setDataLoadedNormalMessage(true);
    }

    QTemporaryDir dir;
    kit::FakeAppServices services;
    SMSMessageManager store;
};

} // namespace

TEST_F(MessageReadingTest, OnePassCurrentSchema)
{
    writeCurrentSchema();
    readModeZero();
    EXPECT_EQ(services.bar.value, 100); // the section is walked to its end

    MessageIndexDictionary& normal = store.GetMessageIndexList(MessageDBTypeNormal);
    EXPECT_EQ(keysOf(normal), QStringList({"1", "NONECONTACT-4-15559990000", "NONECONTACTGchat100"}));

    // Both of Anna's chats form one conversation, in date order; the reaction makes no
    // message and the subject-only row shows as a text of its own.
    const TMessageIndexRecordPtr anna = normal.value("1");
    EXPECT_EQ(texts(store, anna),
              QStringList({"Hi, Anna here", "SMS reply", "<1>", "[Subject only]", "Last from Anna"}));
    ASSERT_EQ(anna->MessageAccountRecordDictionary().size(), 1); // the SMS handle is the same number
    EXPECT_EQ(anna->MessageAccountRecordDictionary().value("0")->getAddresses(0), "15550102000");
    EXPECT_EQ(anna->GetDisplayName(), "Anna Berg");
    EXPECT_EQ(anna->GetDisplayText(store.GetMessageRecordList(0)), "Last from Anna");

    const TMessageRecordPtr first = store.GetMessageRecordList(0).value("1-1-0");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->UnixTime(), double(kT + 1));
    EXPECT_EQ(first->Direction(), quint64(MessageDirectionReceived));
    EXPECT_TRUE(first->DataBool1());
    EXPECT_TRUE(first->GetAdditionalInfo("associated_message").isValid()); // Anna loved it
    const TMessageRecordPtr sms = store.GetMessageRecordList(0).value("1-2-0");
    ASSERT_TRUE(sms);
    EXPECT_EQ(sms->Direction(), quint64(MessageDirectionSent));
    EXPECT_FALSE(sms->DataBool1());
    EXPECT_EQ(store.GetMyID(sms->MyIDIndex()), "15550000001");

    const TMessageIndexRecordPtr group = normal.value("NONECONTACTGchat100");
    EXPECT_EQ(group->IndexType(), qint64(ConversationIndexGroup));
    EXPECT_EQ(group->DisplayName(), "Trip");
    EXPECT_EQ(texts(store, group), QStringList({"Group hello", "Owner in group"}));
    EXPECT_EQ(group->MessageAccountRecordDictionary().size(), 2);

    EXPECT_EQ(texts(store, normal.value("NONECONTACT-4-15559990000")), QStringList({"Who is this?"}));

    // The recently deleted rows, the subject copy included, are in the deleted lists only.
    const MessageRecordDictionary& deleted = store.GetMessageRecordList(MessageDBTypeDeleted);
    EXPECT_TRUE(deleted.contains("4-9-0"));
    EXPECT_TRUE(deleted.contains("4-10-1"));
    EXPECT_FALSE(store.GetMessageRecordList(0).contains("1-10-1"));
    EXPECT_EQ(keysOf(store.GetMessageIndexList(MessageDBTypeDeleted)), QStringList({"1"}));
    EXPECT_EQ(texts(store, store.GetMessageIndexList(1).value("1"), 1), QStringList({"deleted text", "[Gone subject]"}));
    ASSERT_TRUE(store.RecoverableMessageDictionary_mrmv1().has_value());
    EXPECT_EQ(store.AttachmentDictionary().size(), 1);
}

// The records of a one-pass read live in blocks of the read's own; a record handed out
// (to a view, a search hit) stays whole after the store is cleared and read again, and a
// read of more records than the first block holds keeps every one of them.
TEST_F(MessageReadingTest, RecordsOutliveTheReadThatMadeThem)
{
    writeCurrentSchema();
    readModeZero();
    const TMessageRecordPtr kept = store.GetMessageRecordList(0).value("1-1-0");
    ASSERT_TRUE(kept);
    store.clear();
    readModeZero();
    store.clear();
    EXPECT_EQ(kept->MSG(), "Hi, Anna here");
    EXPECT_EQ(kept->GUID(), kit::guidFor(1));

    QTemporaryDir big;
    {
        kit::SmsDb db(big.filePath("su.bws"));
        const qint64 anna = db.addHandle("+15550102000", "iMessage");
        const qint64 chat = db.addChat({.identifier = "+15550102000", .handles = {anna}});
        for (int i = 0; i < 6000; ++i)
            db.addMessage({.text = QStringLiteral("message %1").arg(i), .handle = anna, .chat = chat, .time = kT + i});
    }
    store.setFMessageDBPath(big.filePath("su.bws"));
    store.setFAddressBookDBPath(dir.filePath("au.bws"));
    store.setMessageReadModeVersion(0);
    ASSERT_TRUE(store.readSMSDB_mrmv1(2, 94, ProgressNotifyMain));
    const MessageRecordDictionary& messages = store.GetMessageRecordList(0);
    ASSERT_EQ(messages.size(), 6000);
    for (int i : {0, 4400, 4600, 5999})
        EXPECT_EQ(messages.value(QStringLiteral("1-%1-0").arg(i + 1))->MSG(), QStringLiteral("message %1").arg(i));
}

// Every record a recently deleted row makes (the row itself, its subject, attachment
// and balloon copies) is filed in the deleted lists, none in the normal ones.
TEST_F(MessageReadingTest, RecentlyDeletedRowsFileEveryRecordAsDeleted)
{
    kit::KeyedArchiveBuilder app;
    app.setRoot(app.addDictionary({{app.addString("an"), app.addString("Game")}}));
    const QString appBundle = "com.apple.messages.MSMessageExtensionBalloonPlugin:0:com.example.game";
    struct Case {
        const char* name;
        kit::SmsMessage row;
        bool withAttachment;
        const char* clone; // the record the row makes
    } cases[] = {
        {"text", {.text = "gone text"}, false, "0"},
        {"subject only", {.subject = "gone subject"}, false, "1"},
        {"attachment", {.text = kObject}, true, "3:0"},
        {"app balloon", {.text = kObject, .balloonBundleId = appBundle, .payloadData = app.binary()}, false, "3:0"},
    };
    QList<qint64> rows;
    {
        kit::SmsDb db(dir.filePath("su.bws"));
        const qint64 h = db.addHandle("+15550102000");
        const qint64 c = db.addChat({.identifier = "+15550102000", .handles = {h}});
        db.addMessage({.text = "still here", .handle = h, .chat = c, .time = kT});
        qint64 t = kT;
        for (Case& k : cases) {
            k.row.handle = h;
            k.row.time = ++t;
            const qint64 row = db.addMessage(k.row);
            if (k.withAttachment)
                db.addAttachment({.filename = "~/Library/SMS/Attachments/g.jpg", .mimeType = "image/jpeg",
                                  .message = row});
            db.markRecentlyDeleted(c, row);
            rows << row;
        }
    }
    readModeZero();
    const MessageRecordDictionary& normal = store.GetMessageRecordList(MessageDBTypeNormal);
    const MessageRecordDictionary& deleted = store.GetMessageRecordList(MessageDBTypeDeleted);
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const Case& k = cases[i];
        const QString key = QStringLiteral("-%1-%2").arg(rows[i]).arg(QLatin1String(k.clone));
        EXPECT_TRUE(deleted.contains("4" + key)) << k.name;
        EXPECT_FALSE(normal.contains("1" + key)) << k.name;
    }
    EXPECT_EQ(texts(store, store.GetMessageIndexList(MessageDBTypeNormal).value("1")), QStringList{"still here"});
}

TEST_F(MessageReadingTest, OneConversationPerAddressSplitsAContactsAddresses)
{
    {
        kit::SmsDb db(dir.filePath("su.bws"));
        const qint64 phone = db.addHandle("+15550102000");
        const qint64 mail = db.addHandle("anna@example.com");
        const qint64 c1 = db.addChat({.identifier = "+15550102000", .handles = {phone}});
        const qint64 c2 = db.addChat({.identifier = "anna@example.com", .handles = {mail}});
        db.addMessage({.text = "by phone", .handle = phone, .chat = c1, .time = kT + 1});
        db.addMessage({.text = "by mail", .handle = mail, .chat = c2, .time = kT + 2});
    }
    commonController::sharedInstance().setVar("CONST_CURRENTTHREADUNDER", "2");
    readModeZero();
    EXPECT_EQ(keysOf(store.GetMessageIndexList(0)), QStringList({"1", "2"}));

    store.clear();
    commonController::sharedInstance().setVar("CONST_CURRENTTHREADUNDER", "1");
    readModeZero();
    EXPECT_EQ(keysOf(store.GetMessageIndexList(0)), QStringList({"1"}));
    EXPECT_EQ(texts(store, store.GetMessageIndexList(0).value("1")), QStringList({"by phone", "by mail"}));
}

TEST_F(MessageReadingTest, ListThenOnDemandGivesTheSameConversations)
{
    writeCurrentSchema();
    readModeZero();
    const QStringList linesModeZero = kit::messageDumpLines(store, MessageDBTypeNormal);
    ASSERT_EQ(linesModeZero.size(), 8);
    QHash<QString, QStringList> byModeZero;
    QHash<QString, QString> namesModeZero;
    for (const TMessageIndexRecordPtr& c : store.GetMessageIndexList(0)) {
        byModeZero.insert(c->Key(), texts(store, c));
        namesModeZero.insert(c->Key(), c->GetDisplayName());
    }

    store.clear();
    readModeOne();
    MessageIndexDictionary& list = store.GetMessageIndexList(MessageDBTypeNormal);
    ASSERT_EQ(QSet<QString>(list.keyBegin(), list.keyEnd()), QSet<QString>(byModeZero.keyBegin(), byModeZero.keyEnd()));

    // The list alone: chats merged, newest time and preview, attachment counts, no messages.
    const TMessageIndexRecordPtr anna = list.value("1");
    EXPECT_EQ(anna->ReadMessageStatus(), 1u);
    EXPECT_EQ(anna->DataString3(), "1,2"); // the newer chat first
    EXPECT_EQ(anna->UnixTime(), quint64(kT + 11));
    EXPECT_EQ(anna->MSG(), "Last from Anna");
    EXPECT_EQ(anna->MMSCountInTable(), 1);
    EXPECT_EQ(anna->DataString2(), "15550000001");
    EXPECT_EQ(anna->MessageAccountRecordDictionary().size(), 1);
    EXPECT_TRUE(store.GetMessageRecordList(0).isEmpty());
    EXPECT_EQ(list.value("NONECONTACTGchat100")->IndexType(), qint64(ConversationIndexGroup));

    for (const TMessageIndexRecordPtr& c : list) {
        ASSERT_TRUE(store.readSMSDB_mrmv2_Message(c, 1, 50, ProgressNotifyMain));
        EXPECT_EQ(c->ReadMessageStatus(), 0u);
        EXPECT_EQ(texts(store, c), byModeZero.value(c->Key())) << c->Key().toStdString();
        EXPECT_EQ(c->GetDisplayName(), namesModeZero.value(c->Key())) << c->Key().toStdString();
    }
    // Recently deleted rows are read in one pass only.
    EXPECT_TRUE(store.GetMessageRecordList(MessageDBTypeDeleted).isEmpty());

    // Every field of every message, conversations in list order: line for line the same.
    store.setDataLoadedNormalMessage(true);
    EXPECT_EQ(kit::messageDumpLines(store, MessageDBTypeNormal), linesModeZero);
}

// Listed conversations counted without reading them into the store give the counts the
// read then books (a reaction is no message of its own; the photo is the one message with
// an attachment); the store is left as it was; a missing database counts nothing.
TEST_F(MessageReadingTest, ListedConversationsCountedBeforeTheirRead)
{
    writeCurrentSchema();
    readModeOne();
    const QList<TMessageIndexRecordPtr> listed = store.GetMessageIndexList(MessageDBTypeNormal).values();
    QList<SMSMessageManager::ListedConversation> chats;
    for (const TMessageIndexRecordPtr& c : listed)
        chats.append({c->Key(), c->DataString3()});
    const SMSMessageManager::ListedMessageTables tables = store.listedMessageTables();
    const auto countOf = [&](quint64 mask) {
        return SMSMessageManager::countListedMessages(
            tables, chats, [mask](const TMessageIndexRecord& c) { return c.GetMessageCounts(mask); });
    };
    const QList<quint64> all = countOf(MessageTypeMaskAll);
    const QList<quint64> withAttachments = countOf(MessageTypeMaskAttachment);
    ASSERT_EQ(all.size(), listed.size());
    EXPECT_EQ(all[listed.indexOf(store.GetMessageIndexList(MessageDBTypeNormal).value("1"))], 5u);
    EXPECT_TRUE(store.GetMessageRecordList(MessageDBTypeNormal).isEmpty());
    for (qsizetype i = 0; i < listed.size(); ++i) {
        EXPECT_EQ(listed[i]->ReadMessageStatus(), 1u);
        ASSERT_TRUE(store.readSMSDB_mrmv2_Message(listed[i], 1, 50, ProgressNotifyMain));
        EXPECT_EQ(all[i], listed[i]->GetMessageCounts(MessageTypeMaskAll)) << listed[i]->Key().toStdString();
        EXPECT_EQ(withAttachments[i], listed[i]->GetMessageCounts(MessageTypeMaskAttachment))
            << listed[i]->Key().toStdString();
    }
    SMSMessageManager::ListedMessageTables missing = tables;
    missing.path = dir.filePath("missing.db");
    EXPECT_EQ(SMSMessageManager::countListedMessages(missing, chats, [](const TMessageIndexRecord&) { return 1; }),
              QList<quint64>(chats.size(), 0));
}

// A conversation whose newest message is attachments only: the list alone previews it as
// its read messages do (the summary of pictures, films and voice messages, or a contact
// card), never as the blank placeholder of the phone's text.
//
// Newer phones keep many texts only in the attributed body (the text column empty): the
// list alone previews its text as the read message does, a caption after its pictures'
// marks included, and a body of marks alone by the attachments.
TEST_F(MessageReadingTest, ListPreviewOfAttachmentsOnlyIsTheReadMessagesPreview)
{
    struct File {
        const char* name;
        const char* mime;
    };
    const struct {
        QString text;
        std::vector<File> files;
        QString preview;
        bool inBody = false; // the text in the attributed body, the text column NULL
    } cases[] = {
        {kObject, {{"IMG_1.jpeg", "image/jpeg"}}, "Attachment: 1 Image"},
        {kObject + kObject, {{"IMG_1.jpeg", "image/jpeg"}, {"MOV_2.mov", "video/quicktime"}},
         "Attachments: 1 Image,1 Video"},
        {kObject, {{"Audio Message.caf", "audio/x-caf"}}, "1 Audio Message"},
        {kObject, {{"Ken.vcf", "text/vcard"}}, "Attachment: Contact"},
        {"See this " + kObject, {{"IMG_1.jpeg", "image/jpeg"}}, "See this "},
        {"Only in the body 🌍 مرحبا", {}, "Only in the body 🌍 مرحبا", true},
        {kObject + "Beach day! 🏖️", {{"IMG_1.jpeg", "image/jpeg"}}, "Beach day! 🏖️", true},
        {kObject, {{"IMG_1.jpeg", "image/jpeg"}}, "Attachment: 1 Image", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.preview.toStdString() + (c.inBody ? " (in the attributed body)" : ""));
        QFile::remove(dir.filePath("su.bws"));
        {
            kit::SmsDb db(dir.filePath("su.bws"));
            const qint64 anna = db.addHandle("+15550102000", "iMessage");
            const qint64 chat = db.addChat({.identifier = "+15550102000", .handles = {anna}});
            db.addMessage({.text = "Earlier text", .handle = anna, .chat = chat, .time = kT});
            const qint64 last = db.addMessage({.text = c.inBody ? QString() : c.text, .handle = anna, .chat = chat,
                                               .time = kT + 1,
                                               .attributedBody = c.inBody ? kit::archivedAttributedString(c.text)
                                                                          : QByteArray()});
            for (const File& f : c.files)
                db.addAttachment({.filename = QStringLiteral("~/Library/SMS/Attachments/a/") + f.name,
                                  .mimeType = f.mime, .transferName = f.name, .message = last});
        }
        store.clear();
        readModeZero();
        ASSERT_EQ(store.GetMessageIndexList(0).size(), 1);
        const QString read = store.GetMessageIndexList(0).begin().value()->GetDisplayText(store.GetMessageRecordList(0));
        EXPECT_EQ(read, c.preview) << "read messages";

        store.clear();
        readModeOne();
        ASSERT_EQ(store.GetMessageIndexList(0).size(), 1);
        const TMessageIndexRecordPtr listed = store.GetMessageIndexList(0).begin().value();
        EXPECT_EQ(listed->GetDisplayText(store.GetMessageRecordList(0)), c.preview) << "the list alone";
        // Reading its messages later keeps the preview.
        ASSERT_TRUE(store.readSMSDB_mrmv2_Message(listed, 1, 50, ProgressNotifyMain));
        EXPECT_EQ(listed->GetDisplayText(store.GetMessageRecordList(0)), c.preview) << "read on demand";
    }
}

// The owner's address of a listed chat: last_addressed_handle, else the chat's
// account_login, else its newest message's account; an account counts only past two
// characters and only after its first ":".
TEST_F(MessageReadingTest, ListOwnerAddress)
{
    struct Case {
        const char* lastAddressed;
        const char* accountLogin;
        const char* account;
        const char* owner;
    } cases[] = {
        {"+1 (555) 000-0001", "E:me@example.com", "P:+15550000002", "15550000001"},
        {"", "E:me@example.com", "P:+15550000002", "me@example.com"},
        {"", "P:+1 555 000-0003", "", "15550000003"},
        {"", "me@example.com", "", "me@example.com"},
        {"", "E:", "P:+15550000002", "15550000002"}, // two characters say nothing
        {"", "ab", "xy", ""},
    };
    {
        kit::SmsDb db(dir.filePath("su.bws"));
        qint64 t = kT;
        for (const Case& c : cases) {
            const QString address = QStringLiteral("+1555010%1").arg(++t % 10000, 4, 10, QLatin1Char('0'));
            const qint64 h = db.addHandle(address);
            const qint64 chat = db.addChat({.identifier = address, .handles = {h},
                                            .lastAddressedHandle = c.lastAddressed, .accountLogin = c.accountLogin});
            db.addMessage({.text = address, .handle = h, .chat = chat, .time = t, .account = c.account});
        }
    }
    readModeOne();
    qint64 t = kT;
    for (const Case& c : cases) {
        const QString address = QStringLiteral("+1555010%1").arg(++t % 10000, 4, 10, QLatin1Char('0'));
        TMessageIndexRecordPtr conversation;
        for (const TMessageIndexRecordPtr& candidate : store.GetMessageIndexList(0)) {
            if (candidate->MSG() == address)
                conversation = candidate;
        }
        ASSERT_TRUE(conversation) << address.toStdString();
        EXPECT_EQ(conversation->DataString2(), QString::fromUtf8(c.owner)) << address.toStdString();
    }
}

TEST_F(MessageReadingTest, ListSkipsFilteredChats)
{
    {
        kit::SmsDb db(dir.filePath("su.bws"));
        const qint64 spam = db.addHandle("+15558880000");
        const qint64 c = db.addChat({.identifier = "+15558880000", .handles = {spam}, .blackholed = true});
        db.addMessage({.text = "spam", .handle = spam, .chat = c, .time = kT});
    }
    readModeOne();
    EXPECT_TRUE(store.GetMessageIndexList(0).isEmpty());
    // One pass reads it like any other chat.
    store.clear();
    readModeZero();
    EXPECT_EQ(store.GetMessageIndexList(0).size(), 1);
}

TEST_F(MessageReadingTest, MessageJoinedToTwoMergedChatsIsReadOnce)
{
    {
        kit::SmsDb db(dir.filePath("su.bws"));
        const qint64 annaI = db.addHandle("+15550102000", "iMessage");
        const qint64 annaS = db.addHandle("+15550102000", "SMS");
        const qint64 c1 = db.addChat({.identifier = "+15550102000", .handles = {annaI}});
        const qint64 c2 = db.addChat({.identifier = "+15550102000", .handles = {annaS}, .service = "SMS"});
        const qint64 both = db.addMessage({.text = "in both chats", .handle = annaI, .chat = c1, .time = kT + 1});
        db.joinChat(c2, both, kT + 1);
        db.addMessage({.text = "after", .handle = annaS, .chat = c2, .time = kT + 2});
    }
    readModeOne();
    const TMessageIndexRecordPtr anna = store.GetMessageIndexList(0).value("1");
    ASSERT_TRUE(anna);
    ASSERT_TRUE(store.readSMSDB_mrmv2_Message(anna, 1, 50, ProgressNotifyMain));
    EXPECT_EQ(texts(store, anna), QStringList({"in both chats", "after"}));
    EXPECT_EQ(store.MessageGuidToKeys().value(kit::guidFor(1)), QStringList{"1-1-0"});
    // The search meets the message once per join row; it is one hit.
    ASSERT_TRUE(store.searchSMSDB("in both"));
    EXPECT_EQ(hitField(services.search, "messagerecordkey"), QStringList{"1-1-0"});
}

// With one conversation per address, a contact's phone and mail chats are two
// conversations; a message joined to both is filed in the first one read and the second
// leaves it out, so neither list of links is cut or runs into the other.
TEST_F(MessageReadingTest, MessageJoinedToChatsOfTwoConversationsIsFiledOnce)
{
    {
        kit::SmsDb db(dir.filePath("su.bws"));
        const qint64 phone = db.addHandle("+15550102000");
        const qint64 mail = db.addHandle("anna@example.com");
        const qint64 byPhone = db.addChat({.identifier = "+15550102000", .handles = {phone}});
        const qint64 byMail = db.addChat({.identifier = "anna@example.com", .handles = {mail}});
        db.addMessage({.text = "one", .handle = phone, .chat = byPhone, .time = kT + 1});
        const qint64 shared = db.addMessage({.text = "shared", .handle = phone, .chat = byPhone, .time = kT + 2});
        db.joinChat(byMail, shared, kT + 2);
        db.addMessage({.text = "three", .handle = phone, .chat = byPhone, .time = kT + 3});
        db.addMessage({.text = "four", .handle = mail, .chat = byMail, .time = kT + 4});
        db.addMessage({.text = "five", .handle = mail, .chat = byMail, .time = kT + 5});
    }
    commonController::sharedInstance().setVar("CONST_CURRENTTHREADUNDER", "2");
    readModeZero();
    const QStringList linesModeZero = kit::messageDumpLines(store, MessageDBTypeNormal);

    store.clear();
    readModeOne();
    MessageIndexDictionary& list = store.GetMessageIndexList(MessageDBTypeNormal);
    ASSERT_EQ(list.size(), 2);
    TMessageIndexRecordPtr byPhone, byMail;
    for (const TMessageIndexRecordPtr& c : list)
        (c->DataString3() == "1" ? byPhone : byMail) = c;
    ASSERT_TRUE(byPhone && byMail);
    ASSERT_TRUE(store.readSMSDB_mrmv2_Message(byPhone, 1, 50, ProgressNotifyMain));
    ASSERT_TRUE(store.readSMSDB_mrmv2_Message(byMail, 1, 50, ProgressNotifyMain));
    EXPECT_EQ(texts(store, byPhone), QStringList({"one", "shared", "three"}));
    EXPECT_EQ(texts(store, byMail), QStringList({"four", "five"}));
    store.setDataLoadedNormalMessage(true);
    EXPECT_EQ(kit::messageDumpLines(store, MessageDBTypeNormal), linesModeZero);

    ASSERT_TRUE(store.searchSMSDB("shared"));
    EXPECT_EQ(hitField(services.search, "messagerecordkey"), QStringList{"1-2-0"});
}

TEST_F(MessageReadingTest, OnePassOlderSchema)
{
    {
        kit::SmsDb db(dir.filePath("su.bws"), {.olderSchema = true});
        db.addMessage({.text = "old SMS in", .time = 1300000000, .service = "SMS", .address = "+1 (555) 010-2000"});
        db.addMessage({.text = "old SMS out", .time = 1300000100, .fromMe = true, .service = "SMS",
                       .address = "5550102000"});
        db.addMessage({.text = "old iMessage out", .time = 1300000200, .fromMe = true, .address = "anna@example.com"});
        db.addMessage({.text = "old iMessage in", .time = 1300000300, .address = "+15550103000"});
        db.addMessage({.text = "via recipients", .time = 1300000400, .service = "SMS",
                       .recipients = "<plist><array><string>+15559990000</string><string>+1555</string></array>"});
        db.addMadridAttachment({.guid = "T1", .filename = "~/x.jpg", .mimeType = "image/jpeg"});
    }
    readModeZero();
    MessageIndexDictionary& normal = store.GetMessageIndexList(0);
    EXPECT_EQ(keysOf(normal), QStringList({"1", "2", "NONECONTACT--15559990000"}));
    EXPECT_EQ(texts(store, normal.value("1")), QStringList({"old SMS in", "old SMS out", "old iMessage out"}));

    const MessageRecordDictionary& messages = store.GetMessageRecordList(0);
    // SMS rows count seconds from 1970, iMessage rows (is_madrid) from 2001.
    EXPECT_EQ(messages.value("1-1-0")->UnixTime(), 1300000000.0);
    EXPECT_EQ(messages.value("1-3-0")->UnixTime(), 1300000200.0);
    EXPECT_TRUE(messages.value("1-3-0")->DataBool1());
    EXPECT_FALSE(messages.value("1-1-0")->DataBool1());
    // Directions: SMS flags bit 0, madrid_flags bit 2.
    EXPECT_EQ(messages.value("1-1-0")->Direction(), quint64(MessageDirectionReceived));
    EXPECT_EQ(messages.value("1-2-0")->Direction(), quint64(MessageDirectionSent));
    EXPECT_EQ(messages.value("1-3-0")->Direction(), quint64(MessageDirectionSent));
    EXPECT_EQ(messages.value("1-4-0")->Direction(), quint64(MessageDirectionReceived));
    EXPECT_EQ(store.madrid_attachment().size(), 1);
    EXPECT_TRUE(store.AttachmentDictionary().isEmpty());

    // The search tells the schema the same way: SMS times as stored, iMessage times from 2001.
    ASSERT_TRUE(store.searchSMSDB("old i"));
    ASSERT_EQ(services.search.count(), 2);
    EXPECT_EQ(services.search.hit(0).value("messagerecordkey"), "1-4-0");
    EXPECT_EQ(services.search.hit(0).value("unixtime").toDouble(), 1300000300.0);
    ASSERT_TRUE(store.searchSMSDB("old s"));
    ASSERT_EQ(services.search.count(), 2);
    EXPECT_EQ(services.search.hit(0).value("messagerecordkey"), "1-2-0");
    EXPECT_EQ(services.search.hit(0).value("unixtime").toDouble(), 1300000100.0);
}

// An MMS of the older schema may keep its text in msg_pieces only, with an empty text
// column: it is shown with the text of its "text/plain" parts, in part-id order (10 after
// 2). A row with text of its own keeps it; a row whose parts hold no text adds nothing.
TEST_F(MessageReadingTest, OlderSchemaMmsTakesItsTextFromItsPlainTextParts)
{
    {
        kit::SmsDb db(dir.filePath("su.bws"), {.olderSchema = true});
        const qint64 mms = db.addMessage({.time = 1300000000, .service = "SMS", .address = "+15550102000"});
        db.addMessagePiece({.message = mms, .part = 10, .contentType = "text/plain", .data = "third"});
        db.addMessagePiece({.message = mms, .part = 0, .contentType = "image/jpeg", .data = "JPEGDATA"});
        db.addMessagePiece({.message = mms, .part = 2, .contentType = "text/plain", .data = "second \xF0\x9F\x98\x80"});
        db.addMessagePiece({.message = mms, .part = 1, .contentType = "text/plain", .data = "first"});
        const qint64 own = db.addMessage({.text = "own text", .time = 1300000100, .service = "SMS",
                                          .address = "+15550102000"});
        db.addMessagePiece({.message = own, .part = 1, .contentType = "text/plain", .data = "part text"});
        const qint64 picture = db.addMessage({.time = 1300000200, .service = "SMS", .address = "+15550102000"});
        db.addMessagePiece({.message = picture, .part = 1, .contentType = "image/jpeg", .data = "JPEGDATA"});
    }
    readModeZero();
    const MessageIndexDictionary& normal = store.GetMessageIndexList(0);
    ASSERT_EQ(keysOf(normal), QStringList{"1"});
    EXPECT_EQ(texts(store, normal.value("1")),
              QStringList({QString::fromUtf8("first\nsecond \xF0\x9F\x98\x80\nthird"), "own text"}));
}

// message.date counts seconds, or nanoseconds above 10^16, from 2001. Every reading path
// (one pass, the list, one conversation, both searches) gives seconds since 1970, also on
// a phone that stores seconds.
TEST_F(MessageReadingTest, DatesInSecondsOrNanoseconds)
{
    constexpr qint64 kTen16 = 10000000000000000LL;
    for (const bool nanoseconds : {true, false}) {
        SCOPED_TRACE(nanoseconds ? "nanoseconds" : "seconds");
        store.clear();
        {
            kit::SmsDb db(dir.filePath("su.bws"), {.nanosecondDates = nanoseconds});
            const qint64 h = db.addHandle("+15550102000");
            const qint64 c = db.addChat({.identifier = "+15550102000", .handles = {h}});
            db.addMessage({.text = "dated 0", .handle = h, .chat = c, .time = kit::kAppleEpoch});
            db.addMessage({.text = "dated 10^16", .handle = h, .chat = c, .extra = {{"date", kTen16}}});
            db.addMessage({.text = "dated 10^16+1", .handle = h, .chat = c, .extra = {{"date", kTen16 + 1}}});
            db.addMessage({.text = "newest", .handle = h, .chat = c, .time = kT});
        }
        struct Case {
            const char* key;
            double time; // UnixTime of the record; 0 for a time in the future
            double hit;  // "unixtime" of a search hit
        } cases[] = {
            {"1-1-0", double(kit::kAppleEpoch), double(kit::kAppleEpoch)},
            {"1-2-0", 0, double(kTen16 + kit::kAppleEpoch)}, // 10^16 itself is seconds
            {"1-3-0", double(10000000 + kit::kAppleEpoch), double(10000000 + kit::kAppleEpoch)},
            {"1-4-0", double(kT), double(kT)},
        };

        readModeZero();
        for (const Case& c : cases) {
            const TMessageRecordPtr m = store.GetMessageRecordList(0).value(c.key);
            ASSERT_TRUE(m) << c.key;
            EXPECT_EQ(m->UnixTime(), c.time) << c.key;
        }
        // Search hits by message key: "unixtime".
        auto searchDated = [&] {
            QHash<QString, double> hits;
            EXPECT_TRUE(store.searchSMSDB("dated"));
            for (int i = 0; i < services.search.count(); ++i)
                hits.insert(services.search.hit(i).value("messagerecordkey").toString(),
                            services.search.hit(i).value("unixtime").toDouble());
            return hits;
        };
        QHash<QString, double> hits = searchDated();
        EXPECT_EQ(hits.size(), 3);
        for (const Case& c : cases) {
            if (hits.contains(c.key)) {
                EXPECT_EQ(hits.value(c.key), c.hit) << "mode 0 search " << c.key;
            }
        }

        store.clear();
        readModeOne();
        const TMessageIndexRecordPtr conversation = store.GetMessageIndexList(0).value("1");
        ASSERT_TRUE(conversation);
        EXPECT_EQ(conversation->UnixTime(), quint64(kT));
        hits = searchDated();
        EXPECT_EQ(hits.size(), 3);
        for (const Case& c : cases) {
            if (hits.contains(c.key)) {
                EXPECT_EQ(hits.value(c.key), c.hit) << "mode 1 search " << c.key;
            }
        }
        ASSERT_TRUE(store.readSMSDB_mrmv2_Message(conversation, 1, 50, ProgressNotifyMain));
        for (const Case& c : cases)
            EXPECT_EQ(store.GetMessageRecordList(0).value(c.key)->UnixTime(), c.time) << "mode 1 " << c.key;
    }
}

TEST_F(MessageReadingTest, MissingOrBrokenDatabase)
{
    store.setFMessageDBPath(dir.filePath("missing.bws"));
    EXPECT_FALSE(store.readSMSDB_mrmv1(1, 100, ProgressNotifyMain));
    EXPECT_FALSE(store.readSMSDB_mrmv2_Index(1, 100, ProgressNotifyMain));
    EXPECT_FALSE(QFile::exists(dir.filePath("missing.bws")));

    // No table "message": both reads fail and say why, never an empty history.
    {
        kit::FixtureDb db(dir.filePath("empty.bws"));
        db.createTable("other", {"x INTEGER"});
    }
    store.setFMessageDBPath(dir.filePath("empty.bws"));
    store.readReport().clear();
    EXPECT_FALSE(store.readSMSDB_mrmv1(1, 100, ProgressNotifyMain));
    EXPECT_FALSE(store.readSMSDB_mrmv2_Index(1, 100, ProgressNotifyMain));
    EXPECT_TRUE(store.GetMessageIndexList(0).isEmpty());
    ASSERT_EQ(store.readReport().damages().size(), 2);
    EXPECT_EQ(store.readReport().damages().first().reason, "the database has no message table");
}

TEST_F(MessageReadingTest, ReadsLeaveTheDatabaseAndItsLogUntouched)
{
    {
        kit::SmsDb db(dir.filePath("su.bws"), {.wal = true});
        const qint64 h = db.addHandle("+15550102000");
        const qint64 c = db.addChat({.identifier = "+15550102000", .handles = {h}});
        db.addMessage({.text = "only in the log", .handle = h, .chat = c, .time = kT});
        db.close(true);
    }
    const QByteArray main = kit::fileBytes(dir.filePath("su.bws"));
    const QByteArray wal = kit::fileBytes(dir.filePath("su.bws-wal"));
    ASSERT_FALSE(wal.isEmpty());

    readModeZero();
    EXPECT_EQ(texts(store, store.GetMessageIndexList(0).value("1")), QStringList{"only in the log"});
    store.clear();
    readModeOne();
    ASSERT_TRUE(store.readSMSDB_mrmv2_Message(store.GetMessageIndexList(0).value("1"), 1, 50, ProgressNotifyMain));
    EXPECT_TRUE(store.searchSMSDB("log"));

    EXPECT_EQ(kit::fileBytes(dir.filePath("su.bws")), main);
    EXPECT_EQ(kit::fileBytes(dir.filePath("su.bws-wal")), wal);
}

TEST_F(MessageReadingTest, SearchAfterOnePass)
{
    writeCurrentSchema();
    readModeZero();
    // LIKE: ASCII letters in any case, newest first; messages not in the store (the
    // recently deleted row is in the deleted list) are no hits.
    ASSERT_TRUE(store.searchSMSDB("anna"));
    EXPECT_EQ(hitField(services.search, "messagerecordkey"), QStringList({"1-11-0", "1-1-0"}));
    EXPECT_EQ(services.search.hit(1).value("unixtime").toDouble(), double(kT + 1));
    ASSERT_TRUE(store.searchSMSDB("deleted"));
    EXPECT_EQ(services.search.count(), 0);
    // "_" is a wildcard; a second search starts afresh.
    ASSERT_TRUE(store.searchSMSDB("Gr_up"));
    EXPECT_EQ(hitField(services.search, "messagerecordkey"), QStringList({"1-4-0", "1-3-0"}));
}

TEST_F(MessageReadingTest, SearchAfterConversationList)
{
    writeCurrentSchema();
    readModeOne();
    ASSERT_TRUE(store.searchSMSDB("who is"));
    ASSERT_EQ(services.search.count(), 1);
    const QVariantMap hit = services.search.hit(0);
    EXPECT_EQ(hit.value("messagerecordkey"), "1-5-0");
    EXPECT_EQ(hit.value("messageindexrecordkey"), "NONECONTACT-4-15559990000");
    EXPECT_EQ(hit.value("content"), "Who is this?");
    EXPECT_EQ(hit.value("unixtime").toDouble(), double(kT + 5)); // an SMS, seconds since 1970 too
    // The recently deleted row is in no chat: no hit.
    ASSERT_TRUE(store.searchSMSDB("deleted"));
    EXPECT_EQ(services.search.count(), 0);
}

TEST_F(MessageReadingTest, SearchWithoutDatabase)
{
    services.search.addConversationHit("stale", 1);
    store.setFMessageDBPath(dir.filePath("missing.bws"));
    EXPECT_FALSE(store.searchSMSDB("x"));
    EXPECT_EQ(services.search.count(), 1); // left as it was
    {
        kit::FixtureDb db(dir.filePath("empty.bws"));
        db.createTable("other", {"x INTEGER"});
    }
    store.setFMessageDBPath(dir.filePath("empty.bws"));
    EXPECT_FALSE(store.searchSMSDB("x"));
    EXPECT_EQ(services.search.count(), 0);
}

// After a one-pass read and after a list read alike (listed conversations hold no
// message yet).
TEST_F(MessageReadingTest, ConversationSearchByNameAndAddress)
{
    writeCurrentSchema();
    for (const int mode : {0, 1}) {
        SCOPED_TRACE(mode ? "list" : "one pass");
        store.clear();
        if (mode == 0)
            readModeZero();
        else
            readModeOne();
        struct Case {
            QStringList terms;
            QStringList hits;
        } cases[] = {
            {{"berg"}, {"1", "NONECONTACTGchat100"}},           // contact family name, any case (Anna is in the group)
            {{"TRIP"}, {"NONECONTACTGchat100"}},                // group name
            {{"5559990"}, {"NONECONTACT-4-15559990000"}},       // address
            {{"nobody"}, {}},
            {{""}, {}},
        };
        for (const Case& c : cases) {
            ASSERT_TRUE(SearchContact(store, c.terms, services.search));
            QStringList hits = hitField(services.search, "messageindexrecordkey");
            hits.sort();
            EXPECT_EQ(hits, c.hits) << c.terms.join(' ').toStdString();
        }
        // Bo is in the group only.
        ASSERT_TRUE(SearchContact(store, {"bo"}, services.search));
        EXPECT_EQ(hitField(services.search, "messageindexrecordkey"), QStringList{"NONECONTACTGchat100"});
        EXPECT_EQ(services.search.hit(0).value("unixtime").toDouble(), double(kT + 4));
    }
}

TEST_F(MessageReadingTest, OnePassProgressReachesItsMaximumExactly)
{
    // 100 messages and 120 join rows (20 messages in two chats): 100 + 120 + 6 units.
    {
        kit::SmsDb db(dir.filePath("su.bws"));
        const qint64 h = db.addHandle("+15550102000");
        const qint64 c1 = db.addChat({.identifier = "+15550102000", .handles = {h}});
        const qint64 c2 = db.addChat({.identifier = "chat7", .handles = {h}, .roomName = "chat7"});
        for (int i = 0; i < 100; ++i) {
            const qint64 m = db.addMessage({.text = QString::number(i), .handle = h, .chat = c1, .time = kT + i});
            if (i % 5 == 0)
                db.joinChat(c2, m, kT + i);
        }
    }
    readModeZero();
    const auto section = services.sections().mainProgressDictionary().value(2);
    EXPECT_EQ(section.max, 226);
    EXPECT_EQ(section.pos, 226);
    EXPECT_EQ(services.bar.value, 100);
}

// Each read and each search opens the database for itself and closes it before it
// returns, failures included: nothing stays open between operations.
TEST_F(MessageReadingTest, EveryOperationClosesItsConnection)
{
    writeCurrentSchema();
    const QString path = dir.filePath("su.bws");
    ASSERT_EQ(openDescriptorsOn(path), 0);

    readModeZero();
    EXPECT_EQ(openDescriptorsOn(path), 0) << "one pass";
    ASSERT_TRUE(store.searchSMSDB("anna"));
    EXPECT_EQ(openDescriptorsOn(path), 0) << "search after one pass";

    store.clear();
    readModeOne();
    EXPECT_EQ(openDescriptorsOn(path), 0) << "list";
    ASSERT_TRUE(store.readSMSDB_mrmv2_Message(store.GetMessageIndexList(0).value("1"), 1, 50, ProgressNotifyMain));
    EXPECT_EQ(openDescriptorsOn(path), 0) << "one conversation";
    ASSERT_TRUE(store.searchSMSDB("anna"));
    EXPECT_EQ(openDescriptorsOn(path), 0) << "search after the list";

    // The file the store names is opened anew by each operation: replaced after the list
    // was read, the conversation comes from the new file.
    {
        kit::SmsDb db(dir.filePath("other.bws"));
        const qint64 h = db.addHandle("+15550103000");
        const qint64 c = db.addChat({.identifier = "+15550103000", .handles = {h}});
        db.addMessage({.text = "from the new file", .handle = h, .chat = c, .time = kT});
    }
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QFile::rename(dir.filePath("other.bws"), path));
    const TMessageIndexRecordPtr group = store.GetMessageIndexList(0).value("NONECONTACTGchat100");
    ASSERT_TRUE(group);
    // Chat 3 of the new file does not exist: no rows, but read.
    ASSERT_TRUE(store.readSMSDB_mrmv2_Message(group, 1, 50, ProgressNotifyMain));
    EXPECT_TRUE(texts(store, group).isEmpty());
    EXPECT_EQ(openDescriptorsOn(path), 0) << "after the file changed";
}

// Failures of the on-demand reader leave the conversation listed but unread, so that a
// later display tries again.
TEST_F(MessageReadingTest, OnDemandReadFailureKeepsTheConversationUnread)
{
    writeCurrentSchema();
    readModeOne();
    const TMessageIndexRecordPtr anna = store.GetMessageIndexList(0).value("1");
    ASSERT_TRUE(anna);

    store.setFMessageDBPath(dir.filePath("missing.bws"));
    EXPECT_FALSE(store.readSMSDB_mrmv2_Message(anna, 1, 50, ProgressNotifyMain));
    EXPECT_EQ(anna->ReadMessageStatus(), 1u);

    // Without the message-to-attachment table the message statement cannot be prepared.
    ASSERT_TRUE(QFile::copy(dir.filePath("su.bws"), dir.filePath("broken.bws")));
    ASSERT_TRUE(SqliteDb::openReadWrite(dir.filePath("broken.bws"), false).exec("DROP TABLE message_attachment_join"));
    store.setFMessageDBPath(dir.filePath("broken.bws"));
    EXPECT_FALSE(store.readSMSDB_mrmv2_Message(anna, 1, 50, ProgressNotifyMain));
    EXPECT_EQ(anna->ReadMessageStatus(), 1u);
    EXPECT_TRUE(store.GetMessageRecordList(0).isEmpty());
    EXPECT_EQ(openDescriptorsOn(dir.filePath("broken.bws")), 0);

    store.setFMessageDBPath(dir.filePath("su.bws"));
    ASSERT_TRUE(store.readSMSDB_mrmv2_Message(anna, 1, 50, ProgressNotifyMain));
    EXPECT_EQ(anna->ReadMessageStatus(), 0u);
    EXPECT_EQ(texts(store, anna).size(), 5);
}

// The list's section: one unit per chat with messages (filtered ones included), per
// handle and per attachment, and one to start, walked to its end. A conversation's
// section has its rows and six more.
TEST_F(MessageReadingTest, ListAndConversationProgressSections)
{
    {
        kit::SmsDb db(dir.filePath("su.bws"));
        const qint64 anna = db.addHandle("+15550102000");
        const qint64 spam = db.addHandle("+15558880000");
        const qint64 chat = db.addChat({.identifier = "+15550102000", .handles = {anna}});
        const qint64 filtered = db.addChat({.identifier = "+15558880000", .handles = {spam}, .blackholed = true});
        db.addChat({.identifier = "+15550103000"}); // no messages: not counted
        db.addMessage({.text = "one", .handle = anna, .chat = chat, .time = kT + 1});
        const qint64 photo = db.addMessage({.text = kObject, .handle = anna, .chat = chat, .time = kT + 2});
        db.addAttachment({.filename = "~/Library/SMS/Attachments/p.jpg", .mimeType = "image/jpeg", .message = photo});
        db.addMessage({.text = "spam", .handle = spam, .chat = filtered, .time = kT + 3});
    }
    readModeOne();
    auto section = services.sections().mainProgressDictionary().value(2);
    EXPECT_EQ(section.max, 2 + 2 + 1 + 1);
    EXPECT_EQ(section.pos, section.max);
    ASSERT_EQ(store.GetMessageIndexList(0).size(), 1);

    ASSERT_TRUE(store.readSMSDB_mrmv2_Message(store.GetMessageIndexList(0).value("1"), 1, 50, ProgressNotifyMain));
    section = services.sections().mainProgressDictionary().value(1);
    EXPECT_EQ(section.max, 2 + 6);
    EXPECT_EQ(section.pos, 2);
}

// Rows at the edges of the row procedure, read in both modes.
TEST_F(MessageReadingTest, RowEdgesInBothModes)
{
    qint64 anna = 0, bo = 0, target = 0, shortGuid = 0, reaction = 0, nothing = 0, failed3 = 0, failed4 = 0,
           failed2 = 0, viaOther = 0;
    {
        kit::SmsDb db(dir.filePath("su.bws"));
        anna = db.addHandle("+15550102000");
        bo = db.addHandle("+15550103000");
        const qint64 c = db.addChat({.identifier = "+15550102000", .handles = {anna},
                                     .lastAddressedHandle = "+15550000001"});
        qint64 t = kT;
        auto row = [&](kit::SmsMessage m) {
            m.chat = c;
            m.time = ++t;
            return db.addMessage(m);
        };
        target = row({.text = "target", .handle = anna});
        // 35 characters are no association: an ordinary message.
        shortGuid = row({.text = "short reference", .handle = anna,
                         .associatedGuid = kit::guidFor(target).right(35), .associatedType = 2000});
        // 36 and more: a reaction to the target, no message.
        reaction = row({.text = "Loved", .handle = anna, .associatedGuid = "bp:" + kit::guidFor(target),
                        .associatedType = 2000});
        nothing = row({.handle = anna});
        failed3 = row({.text = "failed 3", .fromMe = true, .error = 3});
        failed4 = row({.text = "failed 4", .fromMe = true, .error = 4});
        failed2 = row({.text = "failed 2", .fromMe = true, .error = 2});
        // The row names no handle of its own, only the other one.
        viaOther = row({.text = "via other handle", .otherHandle = bo});
    }
    for (const int mode : {0, 1}) {
        SCOPED_TRACE(mode ? "mode 1" : "mode 0");
        store.clear();
        if (mode == 0) {
            readModeZero();
        } else {
            readModeOne();
            for (const TMessageIndexRecordPtr& c : store.GetMessageIndexList(0))
                ASSERT_TRUE(store.readSMSDB_mrmv2_Message(c, 1, 50, ProgressNotifyMain));
        }
        const MessageRecordDictionary& messages = store.GetMessageRecordList(0);
        auto rec = [&](qint64 row) { return messages.value(QStringLiteral("1-%1-0").arg(row)); };
        ASSERT_TRUE(rec(shortGuid));
        EXPECT_EQ(rec(shortGuid)->MSG(), "short reference");
        EXPECT_FALSE(rec(reaction));
        ASSERT_TRUE(rec(target));
        EXPECT_EQ(rec(target)->GetAdditionalInfo("associated_message").toMap().keys(), QStringList{QString::number(anna)});
        for (const TMessageRecordPtr& m : messages)
            EXPECT_NE(m->ROWID(), QString::number(nothing)) << m->Key().toStdString();

        const struct {
            qint64 row;
            qint64 mark;
        } errors[] = {{failed3, 3}, {failed4, 4}, {failed2, 0}};
        for (const auto& e : errors) {
            ASSERT_TRUE(rec(e.row));
            EXPECT_EQ(rec(e.row)->DataInteger1(), e.mark) << e.row;
        }

        // The other party: mode 1 takes the other handle; one pass takes the chat's party
        // and counts the row as the owner's, sent from the chat's last addressed number.
        const TMessageRecordPtr other = rec(viaOther);
        ASSERT_TRUE(other);
        const TMessageIndexRecordPtr conversation = store.GetMessageIndexList(0).value(other->MessageIndexRecordKey());
        ASSERT_TRUE(conversation);
        if (mode == 1) {
            const TMessageAccountRecordPtr participant =
                conversation->MessageAccountRecordDictionary().value(other->MessageAccountRecordKey());
            ASSERT_TRUE(participant);
            EXPECT_EQ(participant->HandleID(), QString::number(bo));
            EXPECT_EQ(participant->getAddresses(0), "15550103000");
            EXPECT_EQ(other->Direction(), quint64(MessageDirectionReceived));
        } else {
            EXPECT_EQ(other->Direction(), quint64(MessageDirectionSent));
            EXPECT_EQ(store.GetMyID(other->MyIDIndex()), "15550000001");
            EXPECT_EQ(conversation->Key(), "1");
        }
    }
}

// A number nobody owns, over an SMS and an iMessage handle: its made-up contact, and so
// its conversation key, comes from its first handle in both read modes, although one
// pass meets the SMS handle first (oldest message) and the list the iMessage handle
// (newest chat).
TEST_F(MessageReadingTest, UnknownNumberOverTwoHandlesHasOneKeyInBothModes)
{
    {
        kit::SmsDb db(dir.filePath("su.bws"));
        const qint64 iMessage = db.addHandle("+15559990000", "iMessage");
        const qint64 sms = db.addHandle("+15559990000", "SMS");
        const qint64 chatI = db.addChat({.identifier = "+15559990000", .handles = {iMessage}});
        const qint64 chatS = db.addChat({.identifier = "+15559990000", .handles = {sms}, .service = "SMS"});
        db.addMessage({.text = "by SMS first", .handle = sms, .chat = chatS, .time = kT + 1, .service = "SMS"});
        db.addMessage({.text = "then iMessage", .handle = iMessage, .chat = chatI, .time = kT + 2});
    }
    readModeZero();
    EXPECT_EQ(keysOf(store.GetMessageIndexList(0)), QStringList{"NONECONTACT-1-15559990000"});
    const QStringList linesModeZero = kit::messageDumpLines(store, MessageDBTypeNormal);
    ASSERT_EQ(linesModeZero.size(), 2);

    store.clear();
    readModeOne();
    EXPECT_EQ(keysOf(store.GetMessageIndexList(0)), QStringList{"NONECONTACT-1-15559990000"});
    for (const TMessageIndexRecordPtr& c : store.GetMessageIndexList(0))
        ASSERT_TRUE(store.readSMSDB_mrmv2_Message(c, 1, 50, ProgressNotifyMain));
    EXPECT_EQ(kit::messageDumpLines(store, MessageDBTypeNormal), linesModeZero);
}

// Which chats the list makes conversations of: chats of one room merge into one group,
// a chat without a known handle or a room makes none, and its search hits are no hits.
TEST_F(MessageReadingTest, ListChatsOfOneRoomAndChatsWithoutAParty)
{
    {
        kit::SmsDb db(dir.filePath("su.bws"));
        const qint64 anna = db.addHandle("+15550102000");
        const qint64 bo = db.addHandle("+15550103000");
        const qint64 room1 = db.addChat({.identifier = "chat5", .handles = {anna, bo}, .roomName = "chat5"});
        const qint64 room2 = db.addChat({.identifier = "chat5", .handles = {bo}, .roomName = "chat5",
                                         .service = "SMS"});
        const qint64 nobody = db.addChat({.identifier = "+15557770000"});
        const qint64 dated0 = db.addChat({.identifier = "+15550103000", .handles = {bo}});
        db.addMessage({.text = "room one", .handle = anna, .chat = room1, .time = kT + 1, .roomNames = "chat5"});
        db.addMessage({.text = "room two", .handle = bo, .chat = room2, .time = kT + 2, .roomNames = "chat5"});
        db.addMessage({.text = "nobody's", .chat = nobody, .time = kT + 3, .fromMe = true});
        db.addMessage({.text = "at the epoch", .handle = bo, .chat = dated0, .time = kit::kAppleEpoch}); // stored as 0
    }
    readModeOne();
    MessageIndexDictionary& list = store.GetMessageIndexList(0);
    EXPECT_EQ(keysOf(list), QStringList({"2", "NONECONTACTGchat5"}));
    const TMessageIndexRecordPtr room = list.value("NONECONTACTGchat5");
    EXPECT_EQ(room->IndexType(), qint64(ConversationIndexGroup));
    EXPECT_EQ(room->DataString3(), "2,1");
    EXPECT_EQ(room->MSG(), "room two");
    EXPECT_EQ(room->MessageAccountRecordDictionary().size(), 2);
    EXPECT_EQ(list.value("2")->UnixTime(), quint64(kit::kAppleEpoch));

    ASSERT_TRUE(store.searchSMSDB("nobody"));
    EXPECT_EQ(services.search.count(), 0);
    ASSERT_TRUE(store.readSMSDB_mrmv2_Message(room, 1, 50, ProgressNotifyMain));
    EXPECT_EQ(texts(store, room), QStringList({"room one", "room two"}));
}

// One pass: a message joined to two chats takes the chat of the join row read last, and
// a database without recently deleted rows leaves the recently-deleted set absent.
TEST_F(MessageReadingTest, OnePassJoinRowReadLastAndNoRecentlyDeletedSet)
{
    {
        kit::SmsDb db(dir.filePath("su.bws"));
        const qint64 anna = db.addHandle("+15550102000");
        const qint64 bo = db.addHandle("+15550103000");
        const qint64 withAnna = db.addChat({.identifier = "+15550102000", .handles = {anna}});
        const qint64 withBo = db.addChat({.identifier = "+15550103000", .handles = {bo}});
        // Sent without a handle: the party comes from the message's chat.
        const qint64 sent = db.addMessage({.text = "to whom?", .chat = withAnna, .time = kT + 1, .fromMe = true});
        db.joinChat(withBo, sent, kT + 1);
    }
    readModeZero();
    EXPECT_FALSE(store.RecoverableMessageDictionary_mrmv1().has_value());
    const TMessageRecordPtr m = store.GetMessageRecordList(0).value("1-1-0");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->MessageIndexRecordKey(), "2"); // Bo Ek's conversation
}

// The dump every read comparison uses: a text holding "%1".."%99", quotes or control
// characters comes out as it is, on a line that is valid JSON.
TEST_F(MessageReadingTest, DumpLinesKeepOddTextsAndAreValidJson)
{
    const QStringList odd{"50%1 off %2 %11 %99", "quote \" back\\slash\ttab\x01 %3"};
    {
        kit::SmsDb db(dir.filePath("su.bws"));
        const qint64 h = db.addHandle("+15550102000");
        const qint64 c = db.addChat({.identifier = "+15550102000", .handles = {h}});
        for (int i = 0; i < odd.size(); ++i)
            db.addMessage({.text = odd[i], .handle = h, .chat = c, .time = kT + i});
    }
    readModeZero();
    const QStringList lines = kit::messageDumpLines(store, 0);
    ASSERT_EQ(lines.size(), odd.size());
    for (int i = 0; i < odd.size(); ++i) {
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(lines[i].toUtf8(), &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << lines[i].toStdString();
        EXPECT_EQ(doc.object().value("text").toString(), odd[i]);
        EXPECT_EQ(doc.object().value("rowid").toInt(), i + 1);
    }
}
