// Filing messages into conversations and participants in both read modes.
#include "sms_store_fixture.h"

#include <gtest/gtest.h>

using namespace velmor;
using test::SmsStoreFixture;

namespace {

class ConversationAssembly : public ::testing::Test, protected SmsStoreFixture {
protected:
    // An unknown key gives a null pointer, so tests assert the result where a missing conversation
    // is a likely failure.
    TMessageIndexRecordPtr conversation(const QString& key) { return store.MessageIndexListNormal().value(key); }
};

} // namespace

TEST_F(ConversationAssembly, GroupMessageFromAHandleOutsideTheChatAddsAParticipant)
{
    handle("4", "+1 555 010 0004");
    handle("9", "+1 555 010 0009");
    // The chat lists only handle 4, so handle 9 is a stranger to it when message 2 arrives. The
    // row is kept to see the store change it.
    const auto chatRow = chat("1", "chat100", "4", "Team");
    ASSERT_TRUE(store.AddMessageRecord_mrmv1(message(1, 1000, false, "chat100"), account("4")));
    ASSERT_TRUE(store.AddMessageRecord_mrmv1(message(2, 1001, false, "chat100"), account("9")));
    ASSERT_TRUE(store.AddMessageRecord_mrmv1(message(3, 1002, false, "chat100"), account("9")));

    const auto group = conversation("NONECONTACTGchat100");
    ASSERT_TRUE(group);
    EXPECT_EQ(group->IndexType(), ConversationIndexGroup);
    EXPECT_EQ(group->DisplayName(), QStringLiteral("Team"));
    ASSERT_EQ(group->MessageAccountRecordDictionary().size(), 2);
    // Filing message 2 extends the chat row itself from "4" to "4,9". Message 3 from the same
    // handle must then find participant "1" and not add a third.
    EXPECT_EQ(chatRow->HandleIDs(), QStringLiteral("4,9"));
    const auto added = group->MessageAccountRecordDictionary().value("1");
    // AppAdd marks a participant the store added itself, as opposed to one that came from the
    // chat's handle list.
    EXPECT_TRUE(added->AppAdd());
    EXPECT_EQ(added->HandleID(), QStringLiteral("9"));
    EXPECT_EQ(stored("1-2-0")->MessageAccountRecordKey(), QStringLiteral("1"));
    EXPECT_EQ(stored("1-3-0")->MessageAccountRecordKey(), QStringLiteral("1"));
    EXPECT_EQ(stored("1-1-0")->MessageAccountRecordKey(), QStringLiteral("0"));
    EXPECT_EQ(group->FirstMessageRecordKey(), QStringLiteral("1-1-0"));
    EXPECT_EQ(group->LastMessageRecordKey(), QStringLiteral("1-3-0"));
}

TEST_F(ConversationAssembly, TwoHandlesOfOneNumberAreOneParticipant)
{
    handle("4", "+15550100004");
    handle("7", "+15550100004");
    // Both handles are in the chat, but they carry one number and so make one participant. The
    // message comes from 7, the second of them, and must still resolve to participant "0".
    chat("1", "chat7", "4,7");
    ASSERT_TRUE(store.AddMessageRecord_mrmv1(message(1, 1000, false, "chat7"), account("7")));
    const auto group = conversation("NONECONTACTGchat7");
    ASSERT_EQ(group->MessageAccountRecordDictionary().size(), 1);
    EXPECT_EQ(stored("1-1-0")->MessageAccountRecordKey(), QStringLiteral("0"));
}

// Without a chat the address decides: both messages land in one conversation, and the second
// handle gets no participant of its own.
TEST_F(ConversationAssembly, OneToOneMessageFromASecondHandleOfTheSameAddress)
{
    handle("1", "+15550100001");
    handle("2", "+15550100001");
    ASSERT_TRUE(store.AddMessageRecord_mrmv1(message(1, 1000), account("1")));
    ASSERT_TRUE(store.AddMessageRecord_mrmv1(message(2, 1001), account("2")));
    ASSERT_EQ(store.MessageIndexListNormal().size(), 1);
    const auto c = store.MessageIndexListNormal().begin().value();
    EXPECT_EQ(c->MessageAccountRecordDictionary().size(), 1);
    EXPECT_EQ(stored("1-2-0")->MessageAccountRecordKey(), QStringLiteral("0"));
}

TEST_F(ConversationAssembly, OwnersGroupMessageNamesEveryRecipient)
{
    handle("4", "+15550100004");
    handle("5", "+15550100005");
    contact("ann", "Ann", {"+15550100004"});
    contact("bob", "Bob", {"+15550100005"});
    chat("1", "chat9", "4,5");
    ASSERT_TRUE(store.AddMessageRecord_mrmv1(message(1, 1000, true, "chat9"), account("0")));
    ASSERT_TRUE(store.AddMessageRecord_mrmv1(message(2, 1001, false, "chat9"), account("5")));
    // The owner is no participant, so a sent message has an empty participant key. GetContactNames
    // then names the whole group, "Ann, Bob", while the received message names only its sender.
    EXPECT_EQ(stored("1-1-0")->MessageAccountRecordKey(), QString());
    EXPECT_EQ(store.GetContactNames(*stored("1-1-0"), 0, 0), QStringLiteral("Ann, Bob"));
    EXPECT_EQ(store.GetContactNames(*stored("1-2-0"), 0, 0), QStringLiteral("Bob"));
}

TEST_F(ConversationAssembly, ThreadUnderChoosesOneConversationPerContactOrPerAddress)
{
    for (const char* mode : {"1", "2"}) {
        SCOPED_TRACE(mode);
        // Clearing the store makes each pass start with no conversations; the handles and the
        // contact are then registered again for the new mode.
        store.clear();
        handle("1", "+15550100001");
        handle("2", "ann@example.com");
        contact("ann", "Ann", {"+15550100001", "ann@example.com"});
        // The mode must be set before the messages are added, since the conversation is chosen at
        // that moment.
        commonController::sharedInstance().setVar(QStringLiteral("CONST_CURRENTTHREADUNDER"), QString::fromLatin1(mode));
        ASSERT_TRUE(store.AddMessageRecord_mrmv1(message(1, 1000), account("1")));
        ASSERT_TRUE(store.AddMessageRecord_mrmv1(message(2, 1001), account("2")));
        if (QLatin1String(mode) == QLatin1String("1")) {
            ASSERT_EQ(store.MessageIndexListNormal().size(), 1);
            // In mode 1 the contact's key is the conversation key, so the number and the mail
            // address meet in "ann". Mode 2 keeps one conversation for each address, which gives
            // two.
            const auto c = conversation("ann");
            ASSERT_TRUE(c);
            EXPECT_EQ(c->MessageAccountRecordDictionary().value("0")->getAddresses(0), QStringLiteral("15550100001"));
        } else {
            EXPECT_EQ(store.MessageIndexListNormal().size(), 2);
        }
    }
}

TEST_F(ConversationAssembly, RowsWithoutAddressOrHandle)
{
    // Read mode 0 drops them, sent or received, and changes nothing.
    EXPECT_FALSE(store.AddMessageRecord_mrmv1(message(1, 1000), account("")));
    EXPECT_FALSE(store.AddMessageRecord_mrmv1(message(2, 1000, true), account("")));
    EXPECT_TRUE(store.MessageRecordListNormal().isEmpty());
    EXPECT_TRUE(store.MessageIndexListNormal().isEmpty());
    // A dropped message must leave no GUID behind either, or the index would point to a record
    // that was not stored.
    EXPECT_TRUE(store.MessageGuidToKeys().isEmpty());

    // Read mode 1 drops only a received one; a sent one is filed in its conversation.
    auto c = std::make_shared<TMessageIndexRecord>();
    c->setKey(QStringLiteral("conv"));
    // AddMessageRecord_mrmv2 looks the conversation up by the key set on the message, so it has to
    // be in the list before the call.
    store.MessageIndexListNormal().insert(c->Key(), c);
    auto received = message(3, 1000);
    received->setMessageIndexRecordKey(c->Key());
    EXPECT_FALSE(store.AddMessageRecord_mrmv2(received, account("")));
    auto sent = message(4, 1001, true);
    sent->setMessageIndexRecordKey(c->Key());
    EXPECT_TRUE(store.AddMessageRecord_mrmv2(sent, account("")));
    // Being stored is not enough: the conversation must also link the sent message.
    EXPECT_TRUE(c->isLinked(QStringLiteral("1-4-0")));
    EXPECT_FALSE(store.MessageRecordListNormal().contains(QStringLiteral("1-3-0")));
}

TEST_F(ConversationAssembly, ReadModeOneAddsUnknownGroupHandlesButNotUnknownOneToOneHandles)
{
    auto group = std::make_shared<TMessageIndexRecord>();
    group->setKey(QStringLiteral("g"));
    auto single = std::make_shared<TMessageIndexRecord>();
    single->setKey(QStringLiteral("s"));
    store.MessageIndexListNormal().insert("g", group);
    store.MessageIndexListNormal().insert("s", single);

    // Both conversations are built alike. What sets this message apart from the one-to-one case is
    // the chat name "chat1", and its account also carries the handle id.
    auto inGroup = message(1, 1000, false, "chat1");
    inGroup->setMessageIndexRecordKey("g");
    auto groupAccount = account("42");
    groupAccount->setHandleID("42");
    EXPECT_TRUE(store.AddMessageRecord_mrmv2(inGroup, groupAccount));
    EXPECT_EQ(group->MessageAccountRecordDictionary().size(), 1);
    EXPECT_EQ(inGroup->MessageAccountRecordKey(), QStringLiteral("0"));

    auto inSingle = message(2, 1000);
    inSingle->setMessageIndexRecordKey("s");
    // The unknown handle does not stop the message: it is filed, but with an empty participant key
    // and no new participant.
    EXPECT_TRUE(store.AddMessageRecord_mrmv2(inSingle, account("42")));
    EXPECT_TRUE(single->MessageAccountRecordDictionary().isEmpty());
    EXPECT_EQ(inSingle->MessageAccountRecordKey(), QString());

    // A conversation key nobody has: stored unlinked with an empty conversation key.
    auto orphan = message(3, 1000);
    orphan->setMessageIndexRecordKey("missing");
    EXPECT_TRUE(store.AddMessageRecord_mrmv2(orphan, account("42")));
    EXPECT_EQ(stored("1-3-0")->MessageIndexRecordKey(), QString());
}

TEST_F(ConversationAssembly, CarvedMessagesAreFiledButNotIndexedForReactions)
{
    handle("1", "+15550100001");
    auto carved = message(5, 1000);
    // The detail must be set before the message is added, because it decides the list: a carved
    // record goes to the deleted one, with a key that starts with "2-" instead of "1-".
    carved->setDBTypeDetail(MessageDBTypeDetailFreeBlock);
    ASSERT_TRUE(store.AddMessageRecord_mrmv1(carved, account("1")));
    EXPECT_TRUE(store.MessageRecordListDeleted().contains(QStringLiteral("2-5-0")));
    EXPECT_EQ(store.MessageIndexListDeleted().size(), 1);
    EXPECT_TRUE(store.MessageGuidToKeys().isEmpty());

    auto live = message(6, 1000);
    ASSERT_TRUE(store.AddMessageRecord_mrmv1(live, account("1")));
    // The live message shows the contrast: its GUID leads to its record key, and the carved one
    // added before it has left no entry.
    EXPECT_EQ(store.MessageGuidToKeys().value(live->GUID()), QStringList{QStringLiteral("1-6-0")});
}

TEST(ConversationAssemblyDirection, BitByScheme)
{
    struct Case {
        bool current, iMessage;
        qint32 data;
        quint64 direction;
    };
    // The same value can mean opposite things: 1 is received for an older iMessage but sent in the
    // current scheme. An older iMessage counts as sent with 4, an older message of the other kind
    // with 3.
    const Case cases[] = {
        {false, true, 4, MessageDirectionSent},  {false, true, 1, MessageDirectionReceived},
        {true, true, 1, MessageDirectionSent},   {false, false, 3, MessageDirectionSent},
        {true, false, 0, MessageDirectionReceived},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SMSMessageManager::CheckMessageDirection(c.current, c.iMessage, c.data), c.direction)
            << c.current << c.iMessage << c.data;
}
