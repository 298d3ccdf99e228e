// The chat database's message table read into conversations and messages.
#include "whatsapp_fixture.h"

using namespace velmor;
using namespace velmor::test;

namespace {

using MessageTableTest = WhatsappTest;

// Writes small chat databases, lets the store read them and checks the resulting conversations and
// messages. Sessions become conversations first in meaning: a message whose session gave no
// conversation is dropped. The fixture's live() finds a message by its row number and
// conversation() finds a conversation by its session, so the row numbers returned while writing
// serve as handles for the checks. The last test shows which gaps in the tables a read tolerates
// and which make it fail.
TEST_F(MessageTableTest, DatesOwnIdsAndRawValues)
{
    const QString ownA = "4915559991@s.whatsapp.net", ownB = "4915559992@s.whatsapp.net";
    kit::ChatStorageDb chats(path("ChatStorage.sqlite"));
    const qint64 s = chats.addSession({.jid = kAnna, .name = "Anna"});
    const qint64 early = chats.addMessage({.session = s, .text = "before any", .time = 1600000000,
                                           .timeFraction = 0.75, .fromMe = true, .toJid = kAnna});
    const qint64 toA = chats.addMessage({.session = s, .text = "to A", .time = 1600000010, .status = 8,
                                         .starred = 1, .fromJid = kAnna, .toJid = ownA, .stanza = "ST-A"});
    const qint64 sentAfterA = chats.addMessage({.session = s, .text = "mine", .time = 1600000020, .fromMe = true, .toJid = kAnna});
    const qint64 toB = chats.addMessage({.session = s, .text = "to B", .time = 1600000030, .fromJid = kAnna, .toJid = ownB});
    const qint64 toAAgain = chats.addMessage({.session = s, .text = "to A again", .time = 1600000040, .fromJid = kAnna, .toJid = ownA});
    const qint64 negative = chats.addMessage({.session = s, .text = "negative date", .time = 978307200 - 50, .fromJid = kAnna});
    chats.close();
    ASSERT_TRUE(readChats());

    EXPECT_EQ(live(early)->UnixTime(), 1600000000.0);
    EXPECT_EQ(live(negative)->UnixTime(), 0.0);
    EXPECT_EQ(live(early)->MyIDIndex(), 0);
    EXPECT_EQ(live(toA)->MyIDIndex(), 0);
    EXPECT_EQ(live(sentAfterA)->MyIDIndex(), 0);
    EXPECT_EQ(live(toB)->MyIDIndex(), 1);
    EXPECT_EQ(live(toAAgain)->MyIDIndex(), 0);
    EXPECT_EQ(live(negative)->MyIDIndex(), 0);
    EXPECT_EQ(store.GetMyID(1), ownB);

    const TMessageRecordPtr a = live(toA);
    EXPECT_EQ(a->Key(), QString("1-%1-0").arg(toA));
    EXPECT_EQ(a->ROWID(), QString::number(toA));
    EXPECT_EQ(a->Direction(), quint64(MessageDirectionReceived));
    EXPECT_EQ(a->GetAdditionalInfo("MessageStatus"), 8);
    EXPECT_EQ(a->GetAdditionalInfo("Starred"), 1);
    EXPECT_EQ(a->GetAdditionalInfo("StanzaID"), "ST-A");
    EXPECT_EQ(a->GetAdditionalInfo("FromJid"), kAnna);
    EXPECT_FALSE(a->GetAdditionalInfo("MessageType").isValid()); // a text row has no raw kind
    EXPECT_EQ(live(early)->Direction(), quint64(MessageDirectionSent));
    EXPECT_EQ(conversation(s)->GetMessageCounts(MessageTypeMaskAll), 6u);
}

TEST_F(MessageTableTest, SessionsBecomeConversationsOfBothLists)
{
    // The sessions cover types 1, 2 and 3, one without a given type and the unknown type 7. Three
    // of the messages below have no conversation to go to: one in the hidden session, one with
    // session 0 and one with session 42, which does not exist.
    kit::ChatStorageDb chats(path("ChatStorage.sqlite"));
    const qint64 one = chats.addSession({.jid = kAnna, .name = "Anna"});
    const qint64 group = chats.addSession({.jid = kGroup, .name = "Climbing", .type = 1});
    const qint64 list = chats.addSession({.jid = "1600000000@broadcast", .name = "Friends", .type = 2});
    const qint64 hidden = chats.addSession({.jid = "status@broadcast", .type = 3});
    const qint64 odd = chats.addSession({.jid = kBen, .type = 7});
    chats.addMessage({.session = list, .text = "to all", .time = 1600000000, .fromMe = true, .toJid = "1600000000@broadcast"});
    const qint64 inHidden = chats.addMessage({.session = hidden, .text = "a status", .time = 1600000001, .fromJid = kBen});
    const qint64 noSession = chats.addMessage({.session = 0, .text = "orphan", .time = 1600000002});
    const qint64 unknownSession = chats.addMessage({.session = 42, .text = "lost", .time = 1600000003});
    chats.close();
    ASSERT_TRUE(readChats());

    // Five sessions were written, and the one of type 3 makes no conversation.
    EXPECT_EQ(store.GetMessageIndexList(0).size(), 4);
    EXPECT_FALSE(conversation(hidden));
    // Session types 1 and 2 become index types 2 and 3. The unknown type 7 falls back to 1, the
    // same as Anna's session, so its messages are not lost.
    EXPECT_EQ(conversation(one)->IndexType(), 1);
    EXPECT_EQ(conversation(group)->IndexType(), 2);
    EXPECT_EQ(conversation(list)->IndexType(), 3);
    EXPECT_EQ(conversation(odd)->IndexType(), 1);
    EXPECT_EQ(conversation(one)->DisplayName(), "Anna");
    EXPECT_EQ(conversation(one)->MessageSource(), quint64(MessageSourceiOSWhatsApp));
    for (qint64 s : {one, group, list, odd}) {
        ASSERT_TRUE(conversation(s, MessageDBTypeDeleted)) << s;
        // The deleted list holds an object of its own for each session, so that changing one
        // conversation does not change its counterpart.
        EXPECT_NE(conversation(s, MessageDBTypeDeleted), conversation(s));
    }
    // Only a group gets an account for its own JID.
    EXPECT_TRUE(store.AddressBookContactTDictionary().contains(kGroup));
    EXPECT_FALSE(store.AddressBookContactTDictionary().contains("1600000000@broadcast"));
    EXPECT_EQ(conversation(list)->IconResourceKey(), "");
    EXPECT_EQ(conversation(group)->IconResourceKey(), "png-whatsappgroup2x");
    // A broadcast list's message has no sender.
    EXPECT_EQ(live(1)->MessageAccountRecordKey(), "");
    // A message without a conversation is left out of the records, so of the four rows written
    // only the broadcast one remains.
    EXPECT_FALSE(live(inHidden));
    EXPECT_FALSE(live(noSession));
    EXPECT_FALSE(live(unknownSession));
    EXPECT_EQ(store.GetMessageRecordList(0).size(), 1);
    // Every row counted its progress step: the section ends full.
    EXPECT_EQ(services.bar.value, 40);
}

TEST_F(MessageTableTest, MissingTablesAndColumns)
{
    {
        kit::FixtureDb db(path("ChatStorage.sqlite"));
        db.createTable("ZWACHATSESSION", {"Z_PK INTEGER PRIMARY KEY", "ZPARTNERNAME VARCHAR"}); // no ZCONTACTJID
        db.insert("ZWACHATSESSION", {{"ZPARTNERNAME", "x"}});
        // ZCHATSESSION and ZSORT are present so that the ordered message query still runs. The
        // row's NULL session then only costs that row, not the whole read.
        db.createTable("ZWAMESSAGE", {"Z_PK INTEGER PRIMARY KEY", "ZCHATSESSION INTEGER", "ZSORT INTEGER", "ZTEXT VARCHAR"});
        db.insert("ZWAMESSAGE", {{"ZTEXT", "no session"}, {"ZCHATSESSION", QVariant()}});
        db.close();
    }
    // A session table without its JID column yields no conversations but does not fail the read.
    EXPECT_TRUE(readChats());
    EXPECT_TRUE(store.GetMessageIndexList(0).isEmpty());
    EXPECT_TRUE(store.GetMessageRecordList(0).isEmpty());

    // A message table the ordered query cannot read: the source is not loaded.
    {
        kit::FixtureDb db(path("ChatStorage.sqlite"));
        db.createTable("ZWAMESSAGE", {"Z_PK INTEGER PRIMARY KEY", "ZTEXT VARCHAR"});
        // This table has neither ZCHATSESSION nor ZSORT. A failing message query decides the
        // result, while the unreadable session table above did not.
        db.insert("ZWAMESSAGE", {{"ZTEXT", "no session column"}});
        db.close();
    }
    EXPECT_FALSE(readChats());
}

} // namespace
