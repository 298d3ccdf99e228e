// One test-kit database with a row per kind of body, group event and reaction, read by the
// store in both read modes (one pass; conversation list, then each conversation).
#include "sms_store_fixture.h"

#include "kit/keyed_archive_builder.h"
#include "kit/message_dump.h"
#include "kit/sms_db.h"
#include "kit/typedstream_builder.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velmor;

namespace {

// U+FFFC is the object replacement character. In a message text it marks the place of an
// attachment or balloon, so a body of two of them means two embedded items and no words.
const QString kObject = QString(QChar(0xFFFC));

// The parameter is the read mode: 0 reads everything in one pass, 1 reads the conversation index
// and then the messages of each conversation. Tests in this suite run once per mode on the same
// rows, so their expectations must hold for both.
class MessageRowsFixture : public ::testing::TestWithParam<int>, protected test::SmsStoreFixture {
protected:
    // Writes the database, closes it, then reads it into the store. The row numbers returned by
    // the kit are kept in the members, since the keys of the filed records are built from them. A
    // failed assertion here ends the set-up, and gtest then skips the test body.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        kit::SmsDb db(dir.filePath("sms.db"));
        ann = db.addHandle("+15550100001");
        bob = db.addHandle("+15550100002");
        const qint64 single = db.addChat({.identifier = "+15550100001", .handles = {ann}});
        const qint64 group = db.addChat(
            {.identifier = "chat42", .handles = {ann, bob}, .roomName = "chat42", .displayName = "Team"});
        qint64 t = 1600000000;
        // Fills in what a case leaves out: the single chat when no chat is given, and Ann as
        // sender unless the owner sent the message. The clock moves one second per row, starting
        // at 1600000001, so date order equals insertion order. Reactions depend on this, because
        // their target has to be read before them.
        auto msg = [&](kit::SmsMessage m) {
            m.time = ++t;
            if (!m.chat)
                m.chat = single;
            if (!m.handle && !m.fromMe)
                m.handle = ann;
            return db.addMessage(m);
        };
        // Sets both the chat and the room name, then goes through msg for the time and the default
        // sender. The room name matches the identifier of the group chat added above.
        auto inGroup = [&](kit::SmsMessage m) {
            m.chat = group;
            m.roomNames = "chat42";
            return msg(m);
        };

        text = msg({.text = "plain text"});
        bodyOnly = msg({.attributedBody = kit::archivedAttributedString("from the body")});
        subject = msg({.subject = "Subject only"});
        // One placeholder per attachment: the text has two object characters and no words, and two
        // files are attached below, one picture and one video.
        attachments = msg({.text = kObject + kObject});
        db.addAttachment({.filename = "~/Library/SMS/Attachments/a.jpg", .mimeType = "image/jpeg", .message = attachments});
        db.addAttachment({.filename = "~/Library/SMS/Attachments/b.mov", .mimeType = "video/quicktime", .message = attachments});

        // The payload is a real keyed archive with a URL and a title, so the test covers the
        // decoding of the link and not just the choice of the balloon kind.
        kit::KeyedArchiveBuilder link;
        link.setRoot(link.addObject("LPLinkMetadata", {{"URL", link.addURL("https://www.example.org/a")},
                                                        {"title", link.addString("Example")}}));
        linkPreview = msg({.text = "https://www.example.org/a",
                           .balloonBundleId = "com.apple.messages.URLBalloonProvider",
                           .payloadData = link.binary()});
        db.addAttachment({.filename = "~/Library/SMS/Attachments/p.png", .mimeType = "image/png", .message = linkPreview});

        kit::KeyedArchiveBuilder app;
        app.setRoot(app.addDictionary({{app.addString("an"), app.addString("Game")}}));
        appBalloon = msg({.text = kObject,
                          .balloonBundleId = "com.apple.messages.MSMessageExtensionBalloonPlugin:0:com.example.game",
                          .payloadData = app.binary()});

        // The transcription travels as an attribute on the placeholder character in the attributed
        // body, not in the text column. BodyKinds looks for it on the record of the audio file.
        audio = msg({.text = kObject,
                     .attributedBody = kit::archivedAttributedString(kObject, {{"IMAudioTranscription", "see you soon"}}),
                     .audio = true});
        db.addAttachment({.filename = "~/Library/SMS/Attachments/v.caf", .mimeType = "audio/x-caf", .message = audio});

        // Group events carry no text. Their kind comes from itemType, and for itemType 1 also from
        // groupActionType: 1 is filed as a removal below, while 0 leaves no record. GroupEvents
        // lists the sentence expected for each of these rows.
        renamedByBob = inGroup({.handle = bob, .itemType = 2, .groupTitle = "Trip"});
        renamedByOwner = inGroup({.fromMe = true, .itemType = 2, .groupTitle = "Trip 2"});
        nameRemoved = inGroup({.handle = bob, .itemType = 2});
        removed = inGroup({.handle = ann, .itemType = 1, .groupActionType = 1, .otherHandle = bob});
        added = inGroup({.handle = ann, .itemType = 1, .groupActionType = 0, .otherHandle = bob});
        left = inGroup({.handle = bob, .itemType = 3});
        sharing = inGroup({.handle = ann, .itemType = 4, .otherHandle = bob, .extra = {{"share_status", 0}}});
        kept = inGroup({.handle = bob, .itemType = 5, .messageActionType = 2});

        target = msg({.text = "react to me"});
        // A reaction names its target as part number plus GUID, here part 0 of the target row. The
        // types from 2000 add a reaction, and the same type plus 1000 takes it back, so 3003
        // cancels 2003.
        const QString onTarget = "p:0/" + kit::guidFor(target);
        msg({.handle = ann, .associatedGuid = onTarget, .associatedType = 2000});
        msg({.handle = ann, .associatedGuid = onTarget, .associatedType = 2001}); // replaces nothing
        msg({.fromMe = true, .associatedGuid = onTarget, .associatedType = 2003});
        msg({.fromMe = true, .associatedGuid = onTarget, .associatedType = 3003}); // the owner takes it back

        // A text followed by a picture: the picture's copy is filed before the text.
        textThenPicture = msg({.text = "Hello" + kObject});
        db.addAttachment({.filename = "~/Library/SMS/Attachments/h.jpg", .mimeType = "image/jpeg", .message = textThenPicture});
        // The range gives the characters reacted to. In "Hello" plus the placeholder, the word
        // covers positions 0 to 4, hence location 0 and length 5. The picture is the single
        // character at position 5, which the next reaction names as part 1.
        msg({.handle = ann, .associatedGuid = "p:0/" + kit::guidFor(textThenPicture), .associatedType = 2000,
             .associatedRangeLocation = 0, .associatedRangeLength = 5});
        msg({.handle = bob, .associatedGuid = "p:1/" + kit::guidFor(textThenPicture), .associatedType = 2001,
             .associatedRangeLocation = 5, .associatedRangeLength = 1});
        // The kit's connection is closed before the store opens the same path, so the store reads
        // a finished file.
        db.close();

        store.setFMessageDBPath(dir.filePath("sms.db"));
        store.setMessageReadModeVersion(quint64(GetParam()));
        if (GetParam() == 0) {
            ASSERT_TRUE(store.readSMSDB_mrmv1(1, 100, ProgressNotifyNone));
        } else {
            // The index must be read first: it fills the conversation list, and the second step
            // takes one conversation from that list at a time. The loop works on a copy of the
            // values, so it does not depend on the store's map staying unchanged while messages
            // are read.
            ASSERT_TRUE(store.readSMSDB_mrmv2_Index(1, 100, ProgressNotifyNone));
            const auto conversations = store.MessageIndexListNormal().values();
            for (const auto& c : conversations)
                ASSERT_TRUE(store.readSMSDB_mrmv2_Message(c, 1, 100, ProgressNotifyNone));
        }
    }

    // Record keys have the form 1-row-clone. Clone 0 is the row's own record, 1 is the copy made
    // for a subject, and 3:n is the copy for attachment or balloon n. For example, the second file
    // of row 4 is 1-4-3:1. The result is null when nothing was filed under the key.
    TMessageRecordPtr rec(qint64 rowID, const char* clone = "0")
    {
        return stored(QStringLiteral("1-%1-%2").arg(rowID).arg(QLatin1String(clone)));
    }
    // Gives an empty map for a missing record as well as for one without reactions, so a test that
    // expects no reactions should also know that the record exists.
    QVariantMap reactionsOf(const TMessageRecordPtr& m)
    {
        return m ? m->GetAdditionalInfo("associated_message").toMap() : QVariantMap();
    }

    // Held as a member because OtherReadModeGivesTheSameLines opens the database a second time; a
    // directory local to SetUp would be deleted before the test body runs.
    QTemporaryDir dir;
    qint64 text = 0, bodyOnly = 0, subject = 0, attachments = 0, linkPreview = 0, appBalloon = 0, audio = 0;
    qint64 renamedByBob = 0, renamedByOwner = 0, nameRemoved = 0, removed = 0, added = 0, left = 0, sharing = 0,
           kept = 0;
    qint64 target = 0, textThenPicture = 0;
    qint64 ann = 0, bob = 0;
};

} // namespace

// Checks which records a row turns into. Text and attributed body give the row's own record, while
// subjects, files and balloons give copies under their own clone numbers. The missing 1-row-0
// record matters as much as the copies, because it would show up as an extra empty message.
TEST_P(MessageRowsFixture, BodyKinds)
{
    ASSERT_TRUE(rec(text));
    EXPECT_EQ(rec(text)->MSG(), QStringLiteral("plain text"));
    ASSERT_TRUE(rec(bodyOnly));
    EXPECT_EQ(rec(bodyOnly)->MSG(), QStringLiteral("from the body"));

    EXPECT_FALSE(rec(subject));
    ASSERT_TRUE(rec(subject, "1"));
    EXPECT_EQ(rec(subject, "1")->Subject(), QStringLiteral("Subject only"));
    EXPECT_EQ(rec(subject, "1")->MessageType(), quint64(MessageTypeText));

    // Two placeholders and two files: the row is its copies alone.
    EXPECT_FALSE(rec(attachments));
    ASSERT_TRUE(rec(attachments, "3:0") && rec(attachments, "3:1"));
    EXPECT_EQ(rec(attachments, "3:0")->MessageType(), quint64(MessageTypeImage));
    EXPECT_EQ(rec(attachments, "3:1")->MessageType(), quint64(MessageTypeVideo));
    // The summary for the conversation list sits on the last copy and counts both files; the check
    // after it makes sure that the first copy has none, so the row is summed up once.
    EXPECT_EQ(rec(attachments, "3:1")->GetAdditionalInfo("DisplayInIndexContent"),
              QStringLiteral("Attachments: 1 Image,1 Video"));
    EXPECT_FALSE(rec(attachments, "3:0")->GetAdditionalInfo("DisplayInIndexContent").isValid());

    // The link preview is its balloon copy alone, with the preview picture attached.
    EXPECT_FALSE(rec(linkPreview));
    ASSERT_TRUE(rec(linkPreview, "3:0"));
    const QVariantMap link = rec(linkPreview, "3:0")->GetAdditionalInfo("balloon").toMap();
    EXPECT_EQ(link.value("type"), QStringLiteral("l"));
    EXPECT_EQ(link.value("host"), QStringLiteral("example.org"));
    EXPECT_FALSE(rec(linkPreview, "3:0")->AttachmentFullKey().isEmpty());

    ASSERT_TRUE(rec(appBalloon, "3:0"));
    EXPECT_EQ(rec(appBalloon, "3:0")->GetAdditionalInfo("balloon").toMap().value("an"), QStringLiteral("Game"));
    EXPECT_EQ(rec(appBalloon, "3:0")->MessageType(), quint64(MessageTypeOther));

    ASSERT_TRUE(rec(audio, "3:0"));
    EXPECT_EQ(rec(audio, "3:0")->MessageType(), quint64(MessageTypeAudio));
    EXPECT_EQ(rec(audio, "3:0")->GetAdditionalInfo("audiotranscription"), QStringLiteral("see you soon"));
    EXPECT_EQ(rec(audio, "3:0")->GetAdditionalInfo("DisplayInIndexContent"), QStringLiteral("1 Audio Message"));
}

TEST_P(MessageRowsFixture, GroupEvents)
{
    struct Case {
        qint64 row;
        const char* text; // nullptr: not filed
    };
    // Addresses appear without the plus sign, and the naming sentences have two spaces around the
    // verb phrase. The comparison is exact, so a change in spacing fails here. The owner's own
    // event starts with "You" because that row has no sender handle.
    const Case cases[] = {
        {renamedByBob, "15550100002  named the conversation  Trip"},
        {renamedByOwner, "You  named the conversation  Trip 2"},
        {nameRemoved, "15550100002 removed the name from the conversation."},
        {removed, "15550100001 removed 15550100002 from the conversation."},
        {added, nullptr},
        {left, "15550100002 left the conversation."},
        {sharing, "15550100001 started sharing location with 15550100002"},
        {kept, "15550100002 kept a message from you"},
    };
    for (const Case& c : cases) {
        const auto m = rec(c.row);
        if (!c.text) {
            EXPECT_FALSE(m) << c.row;
            continue;
        }
        ASSERT_TRUE(m) << c.text;
        EXPECT_EQ(m->MSG(), QString::fromUtf8(c.text));
        EXPECT_FALSE(m->DisplayInIndex());
        // All filed events must land in one conversation. The key is compared with that of the
        // first event, and the next line rules out the case where the keys agree merely because
        // they are empty.
        EXPECT_EQ(m->MessageIndexRecordKey(), rec(renamedByBob)->MessageIndexRecordKey());
        EXPECT_FALSE(m->MessageIndexRecordKey().isEmpty());
    }
}

// Reactions are kept per sender, keyed by handle number, with "0" for the owner. Ann's first one
// (2000, loved) stays although she sent 2001 later, and the owner's 2003 is gone after 3003, which
// leaves one entry.
TEST_P(MessageRowsFixture, ReactionsAddIgnoreReplacementAndRemove)
{
    const QVariantMap reactions = reactionsOf(rec(target));
    ASSERT_EQ(reactions.size(), 1);
    const auto love = reactions.value(QString::number(ann)).value<TAssociateMessageRecordPtr>();
    ASSERT_TRUE(love);
    EXPECT_EQ(love->MessageType(), AssociatedMessageLoved);
    EXPECT_FALSE(reactions.contains("0"));
}

// The target of a reaction is chosen by the character position of the reacted part
// (associated_message_range_location) among the records filed for the row, and the
// records of a text followed by a picture are filed picture first. So a tapback on the
// text lands on the picture's copy, and one on the picture (position 5) finds no record.
TEST_P(MessageRowsFixture, ReactionTargetOfATextFollowedByAPicture)
{
    // The key list keeps the order of filing, and choosing a target walks this order. That is why
    // it is checked as an ordered list before the reactions are looked at.
    ASSERT_EQ(store.MessageGuidToKeys().value(kit::guidFor(textThenPicture)),
              (QStringList{QStringLiteral("1-%1-3:0").arg(textThenPicture), QStringLiteral("1-%1-0").arg(textThenPicture)}));
    EXPECT_EQ(reactionsOf(rec(textThenPicture, "3:0")).keys(), QStringList{QString::number(ann)});
    EXPECT_TRUE(reactionsOf(rec(textThenPicture)).isEmpty());
}

// The other read mode gives the same records, field for field, in the same order.
TEST_P(MessageRowsFixture, OtherReadModeGivesTheSameLines)
{
    SMSMessageManager other;
    // The entry for this message source points at the second store while that store reads. It is
    // set back afterwards, since the second store is local to the test and the services object
    // outlives it.
    services.managers[MessageSourceiOSSMS] = &other;
    other.setFMessageDBPath(dir.filePath("sms.db"));
    other.setMessageReadModeVersion(quint64(1 - GetParam()));
    if (GetParam() == 1) {
        ASSERT_TRUE(other.readSMSDB_mrmv1(1, 100, ProgressNotifyNone));
    } else {
        ASSERT_TRUE(other.readSMSDB_mrmv2_Index(1, 100, ProgressNotifyNone));
        for (const auto& c : other.MessageIndexListNormal().values())
            ASSERT_TRUE(other.readSMSDB_mrmv2_Message(c, 1, 100, ProgressNotifyNone));
    }
    services.managers[MessageSourceiOSSMS] = &store;
    store.setDataLoadedNormalMessage(true);
    other.setDataLoadedNormalMessage(true);
    const QStringList lines = kit::messageDumpLines(store, MessageDBTypeNormal);
    // Two empty dumps would also be equal, so a minimum number of lines is required before the
    // comparison means anything.
    EXPECT_GE(lines.size(), 15);
    EXPECT_EQ(kit::messageDumpLines(other, MessageDBTypeNormal), lines);
}

INSTANTIATE_TEST_SUITE_P(ReadModes, MessageRowsFixture, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info) { return "Mode" + std::to_string(info.param); });
