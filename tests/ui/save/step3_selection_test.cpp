// Step 3's models and operations without widgets: conversations built from message records
// linked as a reader links them (days and counts booked), the choice read back from the
// records' selection generations as the writers read it.
#include "ui/save/step3_models.h"

#include "export/text_export.h"
#include "kit/fake_app_services.h"
#include "kit/kinds_phone.h"
#include "kit/qt_printers.h"
#include "kit/sms_db.h"
#include "platform/dates.h"
#include "readers/sms/sms_message_manager.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace velmor;

namespace {

// Conversations whose messages share one dictionary, as a store keeps them.
struct Chats {
    MessageRecordDictionary messages;
    int count = 0;

    TMessageIndexRecordPtr conversation(const QString& key)
    {
        auto c = std::make_shared<TMessageIndexRecord>();
        c->setKey(key);
        c->setDisplayName(key);
        return c;
    }
    TMessageRecordPtr add(const TMessageIndexRecordPtr& c, double time, const QString& text = "hi",
                          quint64 kind = MessageTypeText, const QString& attachment = {},
                          quint64 detail = MessageDBTypeDetailLive)
    {
        auto m = std::make_shared<TMessageRecord>();
        m->setKey(QStringLiteral("m%1").arg(++count));
        m->setDBTypeDetail(detail);
        m->setUnixTime(time, time + 1);
        m->setMSG(text);
        m->setMessageType(kind);
        m->setAttachmentFullKey(attachment);
        m->setMessageIndexRecordKey(c->Key());
        messages.insert(m->Key(), m);
        EXPECT_TRUE(c->LinkMessageRecord(messages, m, true));
        return m;
    }
    // A recovered message whose date was lost (time 0), with an attachment when given.
    TMessageRecordPtr addUndated(const TMessageIndexRecordPtr& c, const QString& text, const QString& attachment = {})
    {
        return add(c, 0, text, attachment.isEmpty() ? MessageTypeText : MessageTypeImage, attachment,
                   MessageDBTypeDetailFreeBlock);
    }
};

// What a writer writes of a conversation: its messages along the list whose generation
// reaches the conversation's minimum.
QStringList written(const MessageRecordDictionary& messages, const TMessageIndexRecord& c)
{
    QStringList texts;
    for (TMessageRecordPtr m = messages.value(c.FirstMessageRecordKey()); m;
         m = messages.value(m->NextMessageRecordKey()))
        if (m->SelectVersion() >= c.SelectVersionMin_Message())
            texts << m->MSG();
    return texts;
}

QStringList listedTexts(const Step3MessagesModel& m)
{
    QStringList texts;
    for (const TMessageRecordPtr& r : m.MessageRecords())
        texts << r->MSG();
    return texts;
}

QStringList chosenTexts(const Step3MessagesModel& m)
{
    QStringList texts;
    for (int row : m.selectedRows())
        texts << m.messageAt(row)->MSG();
    return texts;
}

// The one conversation of the phone's database at path, read by one read mode into a store
// of its own (in one pass, 0, or the list first and then the conversation, 1), which the
// stores role answers with (the text writer names the senders through it).
struct OneConversationRead {
    kit::FakeAppServices services;
    SMSMessageManager store;
    const TMessageIndexRecord* conversation = nullptr;

    void read(const QString& path, quint64 mode)
    {
        services.managers[MessageSourceiOSSMS] = &store;
        store.setFMessageDBPath(path);
        store.setMessageReadModeVersion(mode);
        if (mode == 0) {
            ASSERT_TRUE(store.readSMSDB_mrmv1(2, 94, ProgressNotifyNone));
        } else {
            ASSERT_TRUE(store.readSMSDB_mrmv2_Index(2, 94, ProgressNotifyNone));
            for (const TMessageIndexRecordPtr& c : store.GetMessageIndexList(MessageDBTypeNormal))
                ASSERT_TRUE(store.readSMSDB_mrmv2_Message(c, 1, 50, ProgressNotifyNone));
        }
        const MessageIndexDictionary& conversations = store.GetMessageIndexList(MessageDBTypeNormal);
        ASSERT_EQ(conversations.size(), 1);
        conversation = conversations.begin().value().get();
    }
    const MessageRecordDictionary& messages() { return store.GetMessageRecordList(MessageDBTypeNormal); }
};

// A reader that answers later, when the test says.
struct LaterReader : Step3ConversationReader {
    QList<TMessageIndexRecordPtr> asked;
    std::function<void()> pending;
    QList<TMessageIndexRecordPtr> counted;
    std::function<void(const QList<quint64>&)> pendingCounts;
    void readMessages(const TMessageIndexRecordPtr& c, std::function<void()> then) override
    {
        asked << c;
        pending = std::move(then);
    }
    void countMessages(const QList<TMessageIndexRecordPtr>& cs, SaveFileType,
                       std::function<void(const QList<quint64>&)> then) override
    {
        counted = cs;
        pendingCounts = std::move(then);
    }
};

constexpr double kDay = 86400;
constexpr double kJan5 = 1578225600; // 2020-01-05 12:00 UTC

struct Step3 : ::testing::Test {
    Chats chats;
    Step3ContactsModel contacts;
    Step3DaysModel days;
    Step3MessagesModel messages;
    LaterReader reader;
    Step3Selection step3{contacts, days, messages, &reader};

    TMessageIndexRecordPtr anna, ben, cleo;

    Step3()
    {
        anna = chats.conversation("anna");
        for (int d = 0; d < 3; ++d)
            for (int i = 0; i < 2; ++i)
                chats.add(anna, kJan5 + d * kDay + i * 60, QStringLiteral("a%1%2").arg(d).arg(i));
        ben = chats.conversation("ben");
        chats.add(ben, kJan5, "b0");
        chats.add(ben, kJan5 + 60, "b1", MessageTypeImage, "att-b1");
        cleo = chats.conversation("cleo");
        chats.add(cleo, kJan5 + 2 * kDay, "c0");
    }
    void enter(SaveFileType type = SaveFileTXT)
    {
        step3.enter({.type = type, .messages = &chats.messages}, {anna, ben, cleo}, {0, 2, 5});
    }
};

} // namespace

TEST(Step3Text, MessageTextOfTheMessagesTable)
{
    struct Case {
        const char* what;
        QString subject, msg, attachment, expected;
    };
    const QString sixty = QString(58, 'x') + "\nz";
    const Case cases[] = {
        {"the subject first", "Re: plans", "see you", "", "Re: plans"},
        {"short text as it is", "", "see you", "", "see you"},
        {"long text cut to 60, breaks as spaces", "", sixty + "tail", "", QString(58, 'x') + " z"},
        {"line breaks in short text", "", "a\nb", "", "a b"},
        {"only an attachment", "", "", "att-1", "Attachment"},
        {"nothing", "", "", "", ""},
    };
    for (const Case& c : cases) {
        TMessageRecord m;
        m.setSubject(c.subject);
        m.setMSG(c.msg);
        m.setAttachmentFullKey(c.attachment);
        EXPECT_EQ(step3MessageText(m), c.expected) << c.what;
    }
}

// The count of step 3 and the text writer agree on what a message is: a Messenger photo
// whose file is missing is an undetermined message (1024, of no kind of the masks), and
// the file holds it like any other.
TEST(Step3Count, CountsEveryMessageTheTextWriterWrites)
{
    kit::FakeAppServices services; // the writer asks for the names
    Chats chats;
    const TMessageIndexRecordPtr group = chats.conversation("Wycieczka");
    chats.add(group, kJan5, "photos follow");
    chats.add(group, kJan5 + 60, "", MessageTypeImage, "photo-1");
    chats.add(group, kJan5 + 61, "", MessageTypeUndetermined, "photo-2-missing");
    chats.add(group, kJan5 + 120, "Ola unsent a message");
    const QString text = QString::fromUtf8(conversationText(*group, chats.messages, MessageSourceMessenger, 2));
    const qsizetype blocks = text.count(QStringLiteral("\nFrom ")) + text.count(QStringLiteral("\nSend To "));
    ASSERT_EQ(blocks, 4) << text.toStdString();
    EXPECT_EQ(step3KindCount(*group, SaveFileTXT), quint64(blocks));
    EXPECT_EQ(step3KindCount(*group, SaveFilePDF), quint64(blocks));
    // The attachments type counts the attachments it can write.
    EXPECT_EQ(step3KindCount(*group, SaveFileAttachments), 1u);

    Step3ContactsModel contacts;
    contacts.setConversations({group}, {0}, SaveFileTXT);
    EXPECT_EQ(contacts.data(contacts.index(0, Step3ContactsModel::TotalColumn)).toString(), "4");
}

// Pictures sent with a caption, read from the phone's database by either read mode: each
// picture is a message of its own without the caption, as its bubble shows it, and the
// caption's message carries it, so the text file holds the caption once, its blocks are
// the conversation's messages and step 3 counts as many.
TEST(Step3Count, APictureWithACaptionWritesTheCaptionOnce)
{
    QTemporaryDir home;
    {
        kit::SmsDb db(home.filePath("sms.db"));
        const qint64 mia = db.addHandle(QStringLiteral("+15550107007"), QStringLiteral("SMS"));
        const qint64 chat = db.addChat({.identifier = QStringLiteral("+15550107007"), .handles = {mia},
                                        .service = QStringLiteral("SMS")});
        db.addMessage({.text = QStringLiteral("Where are you?"), .handle = mia, .chat = chat, .time = 1700000000,
                       .fromMe = true, .service = QStringLiteral("SMS")});
        kit::addPicturesWithCaption(db, home.path(), mia, chat, 1700000060, QStringLiteral("Beach day! 🏖️"),
                                    {QStringLiteral("IMG_0201.PNG")});
        kit::addPicturesWithCaption(db, home.path(), mia, chat, 1700000120, QStringLiteral("Sunset 🌅"),
                                    {QStringLiteral("IMG_0202.PNG"), QStringLiteral("IMG_0203.PNG")});
        db.addMessage({.text = QStringLiteral("Jealous!"), .handle = mia, .chat = chat, .time = 1700000180,
                       .fromMe = true, .service = QStringLiteral("SMS")});
        db.close();
    }
    for (const quint64 mode : {0u, 1u}) {
        SCOPED_TRACE(mode == 0 ? "read in one pass" : "list first, then the conversation");
        OneConversationRead read;
        ASSERT_NO_FATAL_FAILURE(read.read(home.filePath("sms.db"), mode));
        const TMessageIndexRecord& c = *read.conversation;
        const MessageRecordDictionary& messages = read.messages();
        // Along the list: the texts and the kinds, as the bubbles show them, and what step 3
        // lists of each (a picture without text as "Attachment").
        QStringList shown, listed;
        for (TMessageRecordPtr m = messages.value(c.FirstMessageRecordKey()); m;
             m = messages.value(m->NextMessageRecordKey())) {
            shown << (m->MessageType() == MessageTypeImage ? "picture:" + m->MSG() + m->Subject() : m->MSG());
            listed << step3MessageText(*m);
        }
        EXPECT_EQ(shown.join(" | ").toStdString(),
                  "Where are you? | picture: | Beach day! 🏖️ | picture: | picture: | Sunset 🌅 | Jealous!");
        EXPECT_EQ(listed.join(" | ").toStdString(),
                  "Where are you? | Attachment | Beach day! 🏖️ | Attachment | Attachment | Sunset 🌅 | Jealous!");

        const QString text = QString::fromUtf8(conversationText(c, messages, MessageSourceiOSSMS, 2));
        EXPECT_EQ(text.count(QStringLiteral("Beach day! 🏖️")), 1) << text.toStdString();
        EXPECT_EQ(text.count(QStringLiteral("Sunset 🌅")), 1) << text.toStdString();
        const qsizetype blocks = text.count(QStringLiteral("\nFrom ")) + text.count(QStringLiteral("\nSend To "));
        EXPECT_EQ(blocks, shown.size());
        EXPECT_EQ(step3KindCount(c, SaveFileTXT), quint64(blocks));
    }
}

// A subject sent with a picture and no other text (the text one object replacement
// character, in the text column or only in the attributed body), read by either read mode:
// the subject is a message of its own before the picture's, written in the text file and
// listed in step 3 once. With a caption, the caption's message carries it, once.
TEST(Step3Count, ASubjectSentWithAPictureIsWrittenOnce)
{
    struct Case {
        const char* name;
        const char* caption;
        bool inTextColumn;
        const char* listed; // step 3's texts along the list
    };
    const Case cases[] = {
        {"the mark in the text column", "", true, "Party pics | Attachment"},
        {"the mark in the attributed body", "", false, "Party pics | Attachment"},
        {"a caption in the attributed body", "Beach day!", false, "Attachment | Party pics"},
    };
    for (const Case& k : cases) {
        QTemporaryDir home;
        {
            kit::SmsDb db(home.filePath("sms.db"));
            const qint64 mia = db.addHandle(QStringLiteral("+15550107007"), QStringLiteral("SMS"));
            const qint64 chat = db.addChat({.identifier = QStringLiteral("+15550107007"), .handles = {mia},
                                            .service = QStringLiteral("SMS")});
            kit::addPicturesWithCaption(db, home.path(), mia, chat, 1700000060, QString::fromUtf8(k.caption),
                                        {QStringLiteral("IMG_0301.PNG")},
                                        {.subject = QStringLiteral("Party pics"), .inTextColumn = k.inTextColumn});
            db.close();
        }
        for (const quint64 mode : {0u, 1u}) {
            SCOPED_TRACE(testing::Message() << k.name << ", read mode " << mode);
            OneConversationRead read;
            ASSERT_NO_FATAL_FAILURE(read.read(home.filePath("sms.db"), mode));
            const TMessageIndexRecord& c = *read.conversation;
            const MessageRecordDictionary& messages = read.messages();
            QStringList listed;
            for (TMessageRecordPtr m = messages.value(c.FirstMessageRecordKey()); m;
                 m = messages.value(m->NextMessageRecordKey()))
                listed << step3MessageText(*m);
            EXPECT_EQ(listed.join(" | ").toStdString(), k.listed);

            const QString text = QString::fromUtf8(conversationText(c, messages, MessageSourceiOSSMS, 2));
            EXPECT_EQ(text.count(QStringLiteral("Party pics")), 1) << text.toStdString();
            EXPECT_FALSE(text.contains(QChar(0xFFFC))) << text.toStdString();
            if (*k.caption) {
                EXPECT_TRUE(text.contains(QStringLiteral("Party pics\nBeach day!\n"))) << text.toStdString();
            }
            const qsizetype blocks = text.count(QStringLiteral("\nFrom ")) + text.count(QStringLiteral("\nSend To "));
            EXPECT_EQ(blocks, listed.size());
            EXPECT_EQ(step3KindCount(c, SaveFileTXT), quint64(blocks));
        }
    }
}

// Entering: the conversations in step-2 order, the first selected, every day and message of
// it chosen; the counts start as each conversation's count of messages.
TEST_F(Step3, EnteringChoosesEverythingOfEveryConversation)
{
    anna->setSelectVersionMin_Message(7); // a previous visit's choice is forgotten
    ben->setSelectVersionMin_Days(3);
    enter();
    ASSERT_EQ(contacts.rowCount(), 3);
    EXPECT_EQ(contacts.data(contacts.index(1, Step3ContactsModel::NameColumn)).toString(), "ben");
    EXPECT_EQ(contacts.Step2ContactSelectedRowIDs(), (QList<int>{0, 2, 5}));
    EXPECT_EQ(contacts.selectedRow(), 0);
    EXPECT_EQ(days.rowCount(), 3);
    EXPECT_EQ(days.selectedCount(), 3);
    EXPECT_EQ(messages.rowCount(), 6);
    EXPECT_EQ(messages.selectedCount(), 6);
    EXPECT_EQ(ben->SelectMessageCount(), 2u);
    EXPECT_EQ(contacts.data(contacts.index(0, Step3ContactsModel::ChosenColumn)).toString(), "6");
    EXPECT_EQ(contacts.data(contacts.index(1, Step3ContactsModel::TotalColumn)).toString(), "2");
    EXPECT_EQ(contacts.data(contacts.index(2, Step3ContactsModel::RecordColumn)).toString(), "cleo");
    EXPECT_EQ(step3.contactsText(), "3 Contacts");
    EXPECT_EQ(step3.daysText(), "3 Days Selected");
    EXPECT_EQ(step3.messagesText(), "6 Messages Selected");
    EXPECT_EQ(days.data(days.index(0, 1)).toString(), "Jan 5, 2020");
    EXPECT_EQ(messages.data(messages.index(1, 1)).toString(), "Jan 5, 2020 12:01:00");
    EXPECT_EQ(messages.data(messages.index(1, 0), Qt::SizeHintRole).toSize().height(), 24);
    for (const TMessageIndexRecordPtr& c : {anna, ben, cleo})
        EXPECT_EQ(written(chats.messages, *c).size(), qsizetype(c->GetMessageCounts(MessageTypeMaskAll)));

    // The writers take exactly the listed conversations.
    const ChosenConversations& chosen = contacts;
    ASSERT_EQ(chosen.chosenConversationCount(), 3);
    EXPECT_EQ(chosen.chosenConversation(2), cleo);
    EXPECT_EQ(chosen.chosenConversation(3), nullptr);
}

// One day clicked, one message unticked, another conversation and back: the choice lives in
// the records and is what the writers write.
TEST_F(Step3, DayAndMessageChoicesSurviveSwitchingConversations)
{
    enter();
    step3.daysClick(1, false);
    EXPECT_EQ(step3.daysText(), "1 Day Selected");
    EXPECT_EQ(listedTexts(messages), (QStringList{"a10", "a11"}));
    EXPECT_EQ(messages.selectedCount(), 2);
    EXPECT_EQ(written(chats.messages, *anna), (QStringList{"a10", "a11"}));
    EXPECT_EQ(anna->SelectMessageCount(), 2u);

    step3.messagesClick(0, true);
    EXPECT_EQ(step3.messagesText(), "1 Message Selected");
    EXPECT_EQ(anna->SelectMessageCount(), 1u);
    EXPECT_EQ(contacts.data(contacts.index(0, Step3ContactsModel::ChosenColumn)).toString(), "1");

    step3.contactsClick(1);
    EXPECT_EQ(contacts.selectedRow(), 1);
    EXPECT_EQ(listedTexts(messages), (QStringList{"b0", "b1"}));
    EXPECT_EQ(messages.selectedCount(), 2);

    step3.contactsClick(0);
    EXPECT_EQ(days.selectedRows(), QList<int>{1});
    EXPECT_EQ(chosenTexts(messages), QStringList{"a11"});
    EXPECT_EQ(written(chats.messages, *anna), QStringList{"a11"});
    EXPECT_EQ(written(chats.messages, *ben), (QStringList{"b0", "b1"}));

    // Ctrl-clicking a second day chooses all of that day's messages besides.
    step3.daysClick(2, true);
    EXPECT_EQ(listedTexts(messages), (QStringList{"a10", "a11", "a20", "a21"}));
    EXPECT_EQ(written(chats.messages, *anna), (QStringList{"a10", "a11", "a20", "a21"}));
}

TEST_F(Step3, SelectAndDeselectAllOnDaysAndMessages)
{
    enter();
    EXPECT_EQ(step3.daysSelectAllTitle(), "Deselect All");
    step3.daysSelectAllClick();
    EXPECT_EQ(step3.daysSelectAllTitle(), "Select All");
    EXPECT_EQ(step3.daysText(), "0 Day Selected!");
    EXPECT_EQ(step3.messagesText(), "No Message Selected!");
    EXPECT_EQ(messages.rowCount(), 0);
    EXPECT_TRUE(written(chats.messages, *anna).isEmpty());
    EXPECT_EQ(contacts.data(contacts.index(0, Step3ContactsModel::ChosenColumn)).toString(), "");
    EXPECT_EQ(contacts.data(contacts.index(0, Step3ContactsModel::TotalColumn)).toString(), "6");

    step3.daysSelectAllClick();
    EXPECT_EQ(step3.daysText(), "3 Days Selected");
    EXPECT_EQ(step3.messagesText(), "6 Messages Selected");
    EXPECT_EQ(written(chats.messages, *anna).size(), 6);

    step3.messagesSelectAllClick();
    EXPECT_EQ(step3.messagesText(), "No Message Selected!");
    EXPECT_TRUE(written(chats.messages, *anna).isEmpty());
    EXPECT_EQ(days.selectedCount(), 3) << "the days stay chosen";
    step3.messagesSelectAllClick();
    EXPECT_EQ(written(chats.messages, *anna).size(), 6);
}

TEST_F(Step3, NoConversationChosen)
{
    step3.enter({.type = SaveFileTXT, .messages = &chats.messages}, {}, {});
    EXPECT_EQ(days.rowCount(), 0);
    EXPECT_EQ(messages.rowCount(), 0);
    EXPECT_EQ(step3.contactsText(), "No Contact!");
    EXPECT_EQ(step3.daysText(), "") << "hidden";
    EXPECT_EQ(step3.messagesText(), "");
    step3.daysSelectAllClick();
    step3.daysClick(0, false);
    EXPECT_EQ(messages.rowCount(), 0);
}

// For the attachments type: days with an attachment, messages with one, counts of the
// attachment kinds.
TEST_F(Step3, AttachmentsTypeListsOnlyAttachments)
{
    step3.enter({.type = SaveFileAttachments, .messages = &chats.messages}, {ben, anna}, {0, 1});
    EXPECT_EQ(ben->SelectMessageCount(), 1u);
    EXPECT_EQ(anna->SelectMessageCount(), 0u);
    EXPECT_EQ(days.rowCount(), 1);
    EXPECT_EQ(listedTexts(messages), QStringList{"b1"});
    step3.contactsClick(1);
    EXPECT_EQ(days.rowCount(), 0);
    EXPECT_EQ(messages.rowCount(), 0);
}

// A day lists the messages of its own local calendar day: in Berlin the day of the spring
// change has 23 hours and that of the autumn change 25; a message at midnight belongs to
// the day it starts.
TEST_F(Step3, DaysAreLocalCalendarDaysAcrossDaylightSavingChanges)
{
    dates::setTimeZone("Europe/Berlin");
    struct RestoreZone {
        ~RestoreZone() { dates::setTimeZone({}); }
    } restore;
    Chats berlin;
    const TMessageIndexRecordPtr c = berlin.conversation("berlin");
    berlin.add(c, 1774695600, "Mar 28 12:00");
    berlin.add(c, 1774738800, "Mar 29 00:00");
    berlin.add(c, 1774819800, "Mar 29 23:30");
    berlin.add(c, 1774823400, "Mar 30 00:30");
    berlin.add(c, 1792879800, "Oct 25 00:10");
    berlin.add(c, 1792968600, "Oct 25 23:50");
    berlin.add(c, 1793001600, "Oct 26 09:00");
    step3.enter({.type = SaveFileTXT, .messages = &berlin.messages}, {c}, {0});

    QStringList keys;
    for (const TMessageIndexDaysRecordPtr& d : days.DaysArray())
        keys << d->Key();
    ASSERT_EQ(keys, (QStringList{"Mar 28, 2026", "Mar 29, 2026", "Mar 30, 2026", "Oct 25, 2026", "Oct 26, 2026"}));

    const QList<std::pair<int, QStringList>> cases{
        {0, {"Mar 28 12:00"}},
        {1, {"Mar 29 00:00", "Mar 29 23:30"}},
        {2, {"Mar 30 00:30"}},
        {3, {"Oct 25 00:10", "Oct 25 23:50"}},
        {4, {"Oct 26 09:00"}},
    };
    for (const auto& [row, expected] : cases) {
        step3.daysClick(row, false);
        EXPECT_EQ(listedTexts(messages), expected) << keys[row].toStdString();
        EXPECT_EQ(written(berlin.messages, *c), expected) << keys[row].toStdString();
    }

    // Two neighbouring days list each message once.
    step3.daysClick(0, false);
    step3.daysClick(1, true);
    EXPECT_EQ(listedTexts(messages), (QStringList{"Mar 28 12:00", "Mar 29 00:00", "Mar 29 23:30"}));
}

TEST_F(Step3, DayWhoseFirstMessageIsMissingListsNothing)
{
    enter();
    chats.messages.remove(days.dayAt(0)->StartMessageRecordKey());
    step3.daysClick(0, false);
    EXPECT_EQ(messages.rowCount(), 0);
}

// An iPhone conversation of which only the list row was read is read before its days are
// listed; the tables are not touched until the read answers.
TEST_F(Step3, ListOnlySmsConversationIsReadBeforeItsDaysAreListed)
{
    ben->setReadMessageStatus(1);
    enter();
    ASSERT_TRUE(reader.asked.isEmpty());
    EXPECT_EQ(days.rowCount(), 3);

    step3.contactsClick(1);
    ASSERT_EQ(reader.asked.size(), 1);
    EXPECT_EQ(reader.asked[0], ben);
    EXPECT_TRUE(step3.busy());
    EXPECT_EQ(contacts.selectedRow(), 0) << "nothing changes before the messages are in";
    EXPECT_EQ(days.rowCount(), 3);
    step3.contactsClick(2);
    EXPECT_EQ(reader.asked.size(), 1) << "clicks wait while the conversation is read";

    ben->setReadMessageStatus(0);
    reader.pending();
    EXPECT_FALSE(step3.busy());
    EXPECT_EQ(contacts.selectedRow(), 1);
    EXPECT_EQ(listedTexts(messages), (QStringList{"b0", "b1"}));

    // Entering again with a conversation to read first lists nothing meanwhile.
    cleo->setReadMessageStatus(1);
    step3.enter({.type = SaveFileTXT, .messages = &chats.messages}, {cleo, anna}, {0, 1});
    ASSERT_EQ(reader.asked.size(), 2);
    EXPECT_EQ(days.rowCount(), 0);
    EXPECT_EQ(messages.rowCount(), 0);
    EXPECT_EQ(step3.daysText(), "") << "no conversation is selected yet";
    cleo->setReadMessageStatus(0);
    reader.pending();
    EXPECT_EQ(listedTexts(messages), QStringList{"c0"});

    // Another source's conversations are never read here.
    cleo->setReadMessageStatus(1);
    step3.enter({.type = SaveFileTXT, .source = MessageSourceiOSWhatsApp, .messages = &chats.messages}, {cleo}, {0});
    EXPECT_EQ(reader.asked.size(), 2);
}

// Conversations listed but not read yet show their count in the database until they are
// read; then the selected one counts its ticked messages. A count answering after step 3
// was entered again changes nothing.
TEST_F(Step3, ListOnlySmsConversationsShowTheirCountsUntilRead)
{
    // Only their list rows were read: dana's messages are not in the store at all.
    const TMessageIndexRecordPtr dana = chats.conversation("dana");
    dana->setReadMessageStatus(1);
    ben->setReadMessageStatus(1);
    const auto shown = [this](int row) {
        return QStringList{contacts.data(contacts.index(row, Step3ContactsModel::ChosenColumn)).toString(),
                           contacts.data(contacts.index(row, Step3ContactsModel::TotalColumn)).toString()};
    };
    const Step3Facts facts{.type = SaveFileTXT, .messages = &chats.messages};
    step3.enter(facts, {anna, ben, dana}, {0, 1, 2});
    ASSERT_EQ(reader.counted, (QList<TMessageIndexRecordPtr>{ben, dana}));
    EXPECT_EQ(shown(0), (QStringList{"6", "6"}));
    EXPECT_EQ(shown(2), (QStringList{"", ""})) << "nothing counted yet";
    reader.pendingCounts({7, 4});
    EXPECT_EQ(shown(1), (QStringList{"7", "7"}));
    EXPECT_EQ(shown(2), (QStringList{"4", "4"}));

    step3.contactsClick(1);
    ben->setReadMessageStatus(0);
    reader.pending();
    EXPECT_EQ(shown(1), (QStringList{"2", "2"})) << "read: its ticked messages";
    step3.messagesClick(0, true);
    EXPECT_EQ(shown(1), (QStringList{"1", "2"}));

    // Entered again while a count runs: the late answer is dropped.
    step3.enter(facts, {anna, dana}, {0, 2});
    const auto late = reader.pendingCounts;
    ASSERT_EQ(reader.counted, QList<TMessageIndexRecordPtr>{dana});
    step3.enter(facts, {anna, dana}, {0, 2});
    late({9});
    EXPECT_EQ(shown(1), (QStringList{"", ""}));
    reader.pendingCounts({4});
    EXPECT_EQ(shown(1), (QStringList{"4", "4"}));
}

QStringList dayKeys(const Step3DaysModel& days)
{
    QStringList keys;
    for (int row = 0; row < days.rowCount(); ++row)
        keys << days.data(days.index(row, 1)).toString();
    return keys;
}

// The messages whose date is unknown stand after the dated ones under "Date unknown" in
// the conversation view; step 3 lists them as a day of that name after the dated days,
// shown, counted and chosen like any other, and a dated day never lists them. Each
// conversation is shown by a click on it, after another one.
TEST(Step3Undated, DateUnknownIsADayOfItsOwn)
{
    struct Msg {
        int day;  // days after Jan 5, 2020; -1: the date is unknown
        const char* text;
        bool attachment = false;
    };
    struct Case {
        const char* what;
        SaveFileType type;
        std::vector<Msg> conversation;
        QStringList days;
        const char* daysText;
        const char* messagesText;
        QList<QStringList> eachDayAlone;  // what each day lists when it alone is clicked
    };
    const Case cases[] = {
        {"dated and undated", SaveFileTXT,
         {{0, "d0"}, {0, "d0b"}, {1, "d1"}, {-1, "u0"}, {-1, "u1", true}},
         {"Jan 5, 2020", "Jan 6, 2020", "Date unknown"}, "3 Days Selected", "5 Messages Selected",
         {{"d0", "d0b"}, {"d1"}, {"u0", "u1"}}},
        {"undated only", SaveFileTXT, {{-1, "u0"}, {-1, "u1"}},
         {"Date unknown"}, "1 Day Selected", "2 Messages Selected", {{"u0", "u1"}}},
        {"attachments: the undated attachment's day", SaveFileAttachments,
         {{0, "d0", true}, {-1, "u0"}, {-1, "u1", true}},
         {"Jan 5, 2020", "Date unknown"}, "2 Days Selected", "2 Messages Selected", {{"d0"}, {"u1"}}},
        {"attachments: no undated attachment, no day", SaveFileAttachments, {{0, "d0", true}, {-1, "u0"}},
         {"Jan 5, 2020"}, "1 Day Selected", "1 Message Selected", {{"d0"}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Chats chats;
        const TMessageIndexRecordPtr other = chats.conversation("other");
        chats.add(other, kJan5, "o0");
        const TMessageIndexRecordPtr c = chats.conversation("c");
        QStringList all;
        // The undated ones arrive first: the list puts them last all the same.
        for (const bool undated : {true, false}) {
            for (const Msg& m : k.conversation) {
                if ((m.day < 0) != undated)
                    continue;
                const QString attachment = m.attachment ? QStringLiteral("att-%1").arg(m.text) : QString();
                if (undated)
                    chats.addUndated(c, m.text, attachment);
                else
                    chats.add(c, kJan5 + m.day * kDay, m.text, m.attachment ? MessageTypeImage : MessageTypeText,
                              attachment);
            }
        }
        for (const QStringList& day : k.eachDayAlone)
            all << day;

        Step3ContactsModel contacts;
        Step3DaysModel days;
        Step3MessagesModel messages;
        Step3Selection step3(contacts, days, messages, nullptr);
        step3.enter({.type = k.type, .messages = &chats.messages}, {other, c}, {0, 1});
        step3.contactsClick(1);
        EXPECT_EQ(dayKeys(days), k.days);
        EXPECT_EQ(step3.daysText().toStdString(), k.daysText);
        EXPECT_EQ(step3.messagesText().toStdString(), k.messagesText);
        EXPECT_EQ(listedTexts(messages), all);
        EXPECT_EQ(chosenTexts(messages), all);
        EXPECT_EQ(contacts.data(contacts.index(1, Step3ContactsModel::ChosenColumn)).toString(),
                  QString::number(all.size()));
        if (k.type == SaveFileTXT) {
            EXPECT_EQ(written(chats.messages, *c).size(), all.size());
        }

        for (int row = 0; row < days.rowCount(); ++row) {
            step3.daysClick(row, false);
            EXPECT_EQ(listedTexts(messages), k.eachDayAlone.value(row)) << k.days.value(row).toStdString();
            EXPECT_EQ(step3.daysText(), "1 Day Selected");
            if (k.type == SaveFileTXT) {
                EXPECT_EQ(written(chats.messages, *c), k.eachDayAlone.value(row)) << k.days.value(row).toStdString();
            }
        }
    }
}

// The "Date unknown" day ticked or unticked decides whether the messages without a date
// are written, as any day does, and its choice lives in the records like a day's: switching
// conversations, Select All and Deselect All on the days, a message unticked in it.
TEST_F(Step3, DateUnknownIsChosenLikeADay)
{
    chats.addUndated(anna, "u0");
    chats.addUndated(anna, "u1");
    const QStringList dated{"a00", "a01", "a10", "a11", "a20", "a21"};
    enter();
    ASSERT_EQ(dayKeys(days), QStringList({"Jan 5, 2020", "Jan 6, 2020", "Jan 7, 2020", "Date unknown"}));
    EXPECT_EQ(step3.daysText(), "4 Days Selected");
    EXPECT_EQ(step3.messagesText(), "8 Messages Selected");
    EXPECT_EQ(written(chats.messages, *anna), dated + QStringList({"u0", "u1"}));
    EXPECT_EQ(contacts.data(contacts.index(0, Step3ContactsModel::TotalColumn)).toString(), "8");

    // Unticked: the dated days' messages alone, and the count says so.
    step3.daysClick(3, true);
    EXPECT_EQ(step3.daysText(), "3 Days Selected");
    EXPECT_EQ(step3.messagesText(), "6 Messages Selected");
    EXPECT_EQ(written(chats.messages, *anna), dated);
    EXPECT_EQ(contacts.data(contacts.index(0, Step3ContactsModel::ChosenColumn)).toString(), "6");

    step3.contactsClick(1);
    step3.contactsClick(0);
    EXPECT_EQ(days.selectedRows(), (QList<int>{0, 1, 2}));
    EXPECT_EQ(written(chats.messages, *anna), dated);

    // Ticked again alone with the last dated day; one undated message unticked.
    step3.daysClick(2, false);
    step3.daysClick(3, true);
    EXPECT_EQ(listedTexts(messages), (QStringList{"a20", "a21", "u0", "u1"}));
    step3.messagesClick(2, true);
    EXPECT_EQ(written(chats.messages, *anna), (QStringList{"a20", "a21", "u1"}));
    step3.contactsClick(2);
    step3.contactsClick(0);
    EXPECT_EQ(days.selectedRows(), (QList<int>{2, 3}));
    EXPECT_EQ(chosenTexts(messages), (QStringList{"a20", "a21", "u1"}));

    // Deselect All, then Select All, on the days.
    ASSERT_EQ(step3.daysSelectAllTitle(), "Deselect All");
    step3.daysSelectAllClick();
    EXPECT_EQ(step3.daysText(), "0 Day Selected!");
    EXPECT_TRUE(written(chats.messages, *anna).isEmpty());
    step3.daysSelectAllClick();
    EXPECT_EQ(step3.daysText(), "4 Days Selected");
    EXPECT_EQ(step3.messagesText(), "8 Messages Selected");
    EXPECT_EQ(written(chats.messages, *anna), dated + QStringList({"u0", "u1"}));
}

TEST(Step3Reader, MissingReaderFailsLoudly)
{
    Chats chats;
    const TMessageIndexRecordPtr c = chats.conversation("c");
    chats.add(c, kJan5);
    c->setReadMessageStatus(1);
    Step3ContactsModel contacts;
    Step3DaysModel days;
    Step3MessagesModel messages;
    Step3Selection step3(contacts, days, messages, nullptr);
    EXPECT_THROW(step3.enter({.messages = &chats.messages}, {c}, {0}), std::logic_error);
}
