// Group-event notices and reactions.
#include "sms_store_fixture.h"

#include <gtest/gtest.h>

using namespace velmor;
using test::SmsStoreFixture;

namespace {

// Checks how group-event rows become notice text and how reactions are attached to the messages
// they target. The first tests pass item types and actions to the message parsers, then look at
// the return value, the text and the index flag. The reaction tests file a row in the fixture's
// store, take its keys from the GUID map, send a reaction to those keys and read it back from the
// target's additional info. A row therefore has to be filed before a reaction can reach it.
class GroupEvents : public ::testing::Test, protected SmsStoreFixture {
protected:
    void SetUp() override
    {
        handle("4", "+15550100004");
        handle("5", "+15550100005");
        contact("ann", "Ann", {"+15550100004"});
    }
};

} // namespace

TEST_F(GroupEvents, OnlyEventKindsAreMarked)
{
    struct Case {
        qint64 itemType, groupAction;
        bool event;
    };
    // Item type 1 is the only one listed with two actions: 1/1 is an event while 1/0 is not. Types
    // 2 to 5 count as events with action 0, and 0 and 6 do not.
    const Case cases[] = {{1, 1, true}, {1, 0, false}, {2, 0, true}, {3, 0, true},
                          {4, 0, true}, {5, 0, true},  {6, 0, false}, {0, 0, false}};
    for (const Case& c : cases) {
        // Each case needs a fresh message, because parsing an event changes the index flag and
        // adds ItemType, which would carry over into the next case.
        auto m = message(1, 1000, false, {}, {});
        EXPECT_EQ(SMSMessageManager::ParseMessageRecord_item_type(m, c.itemType, c.groupAction), c.event)
            << c.itemType << "/" << c.groupAction;
        // An event row is kept out of the index, so the flag is the inverse of the event result.
        EXPECT_EQ(m->DisplayInIndex(), !c.event);
        EXPECT_EQ(m->GetAdditionalInfo("ItemType").isValid(), c.event);
    }
}

TEST_F(GroupEvents, NoticeTexts)
{
    struct Case {
        const char* name;
        qint64 itemType, groupAction, messageAction, shareStatus;
        bool sent;
        QString handle, other, title;
        // A null pointer sets two expectations at once: the parser returns false and the message
        // text stays empty.
        const char* text; // nullptr: no notice
    };
    // The acting handle comes before the affected one. In the first row "4" resolves to the
    // contact name Ann, while "5" has no contact and shows as its number without the plus sign,
    // giving "Ann removed 15550100005 from the conversation."
    const Case cases[] = {
        {"removed", 1, 1, 0, 0, false, "4", "5", "", "Ann removed 15550100005 from the conversation."},
        {"added", 1, 0, 0, 0, false, "4", "5", "", nullptr},
        {"renamed by a participant", 2, 0, 0, 0, false, "4", "", "Trip", "Ann  named the conversation  Trip"},
        {"renamed by the owner", 2, 0, 0, 0, true, "0", "", "Trip", "You  named the conversation  Trip"},
        {"name removed by a participant", 2, 0, 0, 0, false, "5", "", "", "15550100005 removed the name from the conversation."},
        {"name removed by the owner", 2, 0, 0, 0, true, "", "", "", "You removed the name from the conversation."},
        {"left", 3, 0, 0, 0, false, "4", "", "", "Ann left the conversation."},
        {"owner left", 3, 0, 0, 0, true, "0", "", "", "You left the conversation."},
        {"stopped sharing", 4, 0, 0, 1, false, "4", "0", "", "Ann stopped sharing location with You"},
        {"started sharing", 4, 0, 0, 0, false, "4", "5", "", "Ann started sharing location with 15550100005"},
        {"kept", 5, 0, 0, 0, false, "5", "", "", "15550100005 kept a message from you"},
        {"kept, action 2", 5, 0, 2, 0, false, "5", "", "", "15550100005 kept a message from you"},
        {"kept, other action", 5, 0, 1, 0, false, "5", "", "", nullptr},
        {"unknown handle", 3, 0, 0, 0, false, "77", "", "", "You left the conversation."},
        {"other item type", 6, 0, 0, 0, false, "4", "", "", nullptr},
    };
    for (const Case& c : cases) {
        auto m = message(1, 1000, c.sent, "chat1", {});
        const bool wrote = store.ParseMessageRecord_item_type_content(m, c.itemType, c.groupAction, c.messageAction,
                                                                      c.shareStatus, 1, c.handle, c.other, c.title);
        EXPECT_EQ(wrote, c.text != nullptr) << c.name;
        EXPECT_EQ(m->MSG(), c.text ? QString::fromUtf8(c.text) : QString()) << c.name;
    }
}

TEST_F(GroupEvents, RenameIsCreditedToTheRenamerInBothReadModes)
{
    // Read mode 1: the conversation is known before the row is filed, so the sender text
    // would be the conversation's participant list; the notice still names the renamer.
    auto group = std::make_shared<TMessageIndexRecord>();
    group->setKey("g");
    // The key here must match the one set on the message below, since that is what ties the
    // message to an already known conversation.
    store.MessageIndexListNormal().insert("g", group);
    for (const bool sent : {false, true}) {
        auto m = message(7, 1000, sent, "chat1", {});
        m->setMessageIndexRecordKey("g");
        ASSERT_TRUE(store.ParseMessageRecord_item_type_content(m, 2, 0, 0, 0, 0, sent ? "0" : "4", "", "Trip"));
        EXPECT_EQ(m->MSG(), sent ? QStringLiteral("You  named the conversation  Trip")
                                 : QStringLiteral("Ann  named the conversation  Trip"));
    }
}

namespace {

// Combines three steps: fileRow stores a target and returns its keys, react applies a reaction to
// those keys, and reaction reads back what one participant has on one record.
class Reactions : public ::testing::Test, protected SmsStoreFixture {
protected:
    void SetUp() override { handle("4", "+15550100004"); }

    // Files the row as its records (optionally a subject copy first) and answers its keys.
    QStringList fileRow(qint64 rowID, bool withSubject = false)
    {
        // The subject copy shares the row ID and is filed first, so its key precedes the body's
        // key in the returned list.
        if (withSubject) {
            auto s = message(rowID, 1000, false, {}, {});
            s->SetAdditionalInfo("Clone", "1");
            store.AddMessageRecord_mrmv1(s, account("4"));
        }
        auto m = message(rowID, 1000);
        store.AddMessageRecord_mrmv1(m, account("4"));
        return store.MessageGuidToKeys().value(m->GUID());
    }
    bool react(const QStringList& keys, qint64 type, const QString& handleID, bool sent = false, qint64 location = 0,
               qint64 offset = 0, const QStringList& attachments = {}, const QString& emoji = {})
    {
        // The reaction time is fixed at 2000, distinct from the target's 1000, so a test can tell
        // which of the two was stored.
        return store.ParseMessageRecord_AssociatedMessage("GUID", keys, type, offset, location, 1, 2000, {}, handleID,
                                                          sent ? MessageDirectionSent : MessageDirectionReceived,
                                                          attachments, emoji);
    }
    TAssociateMessageRecordPtr reaction(const QString& key, const QString& participant)
    {
        // Reactions sit in a map keyed by participant. A missing participant yields a null
        // pointer, which tests use to prove absence, but the record for the key itself must exist
        // because it is dereferenced.
        return stored(key)
            ->GetAdditionalInfo("associated_message")
            .toMap()
            .value(participant)
            .value<TAssociateMessageRecordPtr>();
    }
};

} // namespace

TEST_F(Reactions, AddReplaceIgnoredRemove)
{
    const QStringList keys = fileRow(1);
    ASSERT_TRUE(react(keys, AssociatedMessageLoved, "4"));
    // The second reaction from the same participant is accepted, yet the stored one stays Loved:
    // the first is kept until it is removed.
    ASSERT_TRUE(react(keys, AssociatedMessageLiked, "4"));
    ASSERT_TRUE(reaction("1-1-0", "4"));
    EXPECT_EQ(reaction("1-1-0", "4")->MessageType(), AssociatedMessageLoved);
    EXPECT_EQ(reaction("1-1-0", "4")->UnixTime(), 2000);

    // Type 3000 clears the participant's entry, and only then does Liked take effect.
    ASSERT_TRUE(react(keys, 3000, "4"));
    EXPECT_FALSE(reaction("1-1-0", "4"));
    ASSERT_TRUE(react(keys, AssociatedMessageLiked, "4"));
    EXPECT_EQ(reaction("1-1-0", "4")->MessageType(), AssociatedMessageLiked);

    // The owner's reaction is stored under "0", whatever handle the row names.
    ASSERT_TRUE(react(keys, AssociatedMessageLaughed, "9", true));
    EXPECT_EQ(reaction("1-1-0", "0")->MessageHandleID(), QStringLiteral("0"));
    EXPECT_EQ(reaction("1-1-0", "0")->MessageDirection(), MessageDirectionSent);
}

TEST_F(Reactions, TypesThatAreNotHandled)
{
    const QStringList keys = fileRow(1);
    EXPECT_FALSE(react(keys, 1000, "4"));
    EXPECT_FALSE(react(keys, 2008, "4"));
    EXPECT_FALSE(react(keys, AssociatedMessageSticker, "4")); // a sticker without its attachment
    EXPECT_FALSE(react({}, AssociatedMessageLoved, "4"));
    // Rejected reactions leave no trace: not even an empty map is created on the target.
    EXPECT_FALSE(stored("1-1-0")->GetAdditionalInfo("associated_message").isValid());
}

TEST_F(Reactions, TargetIndexFollowsTheRangeLocationAndTheSubjectCopy)
{
    const QStringList withSubject = fileRow(1, true);
    // With a subject copy there are two keys, and a reaction at location 0 must land on the body,
    // 1-1-0, rather than on the first key in the list.
    ASSERT_EQ(withSubject, (QStringList{"1-1-1", "1-1-0"}));
    ASSERT_TRUE(react(withSubject, AssociatedMessageLoved, "4"));
    EXPECT_TRUE(reaction("1-1-0", "4"));
    EXPECT_FALSE(reaction("1-1-1", "4"));

    const QStringList single = fileRow(2);
    // A lone key offers no target for location 5, and a negative offset is refused as well.
    EXPECT_FALSE(react(single, AssociatedMessageLoved, "4", false, 5));
    EXPECT_FALSE(react(single, AssociatedMessageLoved, "4", false, 0, -1));
}

TEST_F(Reactions, RecentlyDeletedTargetIsNotFound)
{
    auto m = message(3, 1000);
    m->setDBTypeDetail(MessageDBTypeDetailRecentlyDeleted);
    store.AddMessageRecord_mrmv1(m, account("4"));
    const QStringList keys = store.MessageGuidToKeys().value(m->GUID());
    // The deleted state changes the first part of the key from 1 to 4. The GUID map still lists
    // the row, so the reaction fails even though it is given a key.
    ASSERT_EQ(keys, QStringList{"4-3-0"});
    EXPECT_FALSE(react(keys, AssociatedMessageLoved, "4"));
}

TEST_F(Reactions, EmojiAndStickerContent)
{
    const QStringList keys = fileRow(1);
    ASSERT_TRUE(react(keys, AssociatedMessageEmoji, "4", false, 0, 0, {}, QStringLiteral("\U0001F389")));
    EXPECT_EQ(reaction("1-1-0", "4")->Content(), QStringLiteral("\U0001F389"));

    // A sticker whose picture cannot be fetched is kept without content.
    ASSERT_TRUE(react(keys, AssociatedMessageSticker, "5", false, 0, 0, {"77"}));
    ASSERT_TRUE(reaction("1-1-0", "5"));
    EXPECT_EQ(reaction("1-1-0", "5")->Content(), QString());
    EXPECT_EQ(services.loadedAttachmentKeys, QStringList{"77"});

    services.attachmentFiles.insert("78", QVariantMap{{"path", "/data/sticker.heic"}, {"mimetype", "image/heic"}});
    services.previewSuffix = "-preview.jpg";
    // Handle 6 has no earlier reaction that would be kept instead. The content is the file path of
    // "78" plus the preview suffix; "79" has no file entry and does not affect the result.
    ASSERT_TRUE(react(keys, AssociatedMessageSticker, "6", false, 0, 0, {"78", "79"}));
    EXPECT_EQ(reaction("1-1-0", "6")->Content(), QStringLiteral("/data/sticker.heic-preview.jpg"));
}
