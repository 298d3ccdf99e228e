// Message kinds of ZMESSAGETYPE, the sentences of group events, calls and system rows.
#include "whatsapp_fixture.h"

using namespace velmor;
using namespace velmor::test;

namespace {

// Checks how raw kind and event numbers become a message kind and a readable sentence. The
// constructor puts a group with two participants and an own account straight into the store, so no
// database has to be read. The tests build rows in memory and pass them through
// ParseMessageType_iOS for the kind and ParseMessageTypeContent_iOS for the sentence. Names in a
// sentence come from the accounts planted here, and the tables compare the exact wording, blanks
// included.
class MessageKindsTest : public WhatsappTest {
protected:
    MessageKindsTest()
    {
        group = std::make_shared<TMessageIndexRecord>();
        group->setKey("7");
        group->setIndexType(ConversationIndexGroup);
        // Ben is named by a person record and Cara only by an address, so the expected sentences
        // cover both sources of a name.
        auto ben = std::make_shared<TMessageAccountRecord>();
        ben->setKey(kBen);
        auto person = std::make_shared<TMessagePersonRecord>();
        person->setFullName("Ben Kraus");
        ben->setABPersonRecord(person);
        group->AddAccountRecord(ben);
        auto cara = std::make_shared<TMessageAccountRecord>();
        cara->setKey(kCara);
        cara->addAddress("Cara");
        group->AddAccountRecord(cara);
        // The key must be the "7" that row() gives each message, or the steps would not find this
        // conversation and its accounts.
        store.GetMessageIndexList(0).insert("7", group);
        // Each row carries this index as its own account. With kOwner as the sender, event 3 then
        // reads "You Left" and not a name.
        ownIndex = store.AddMyID(kOwner);
    }

    // A received row of the group from sender, as the reader leaves it before the steps.
    TMessageRecord row(qint64 type, qint64 event, const QString& text, const QString& sender = kBen)
    {
        TMessageRecord m;
        // Zero or less leaves the value unset, as the reader does for a text row, so the steps
        // also meet rows without a raw kind.
        if (type > 0)
            m.SetAdditionalInfo("MessageType", type);
        if (event > 0)
            m.SetAdditionalInfo("GroupEventType", event);
        m.setMSG(text);
        m.setMessageIndexRecordKey("7");
        m.setMessageAccountRecordKey(sender);
        m.setMyIDIndex(ownIndex);
        m.setDirection(MessageDirectionReceived);
        return m;
    }

    // Runs the kind step before the content step, so the returned row holds the final kind
    // together with the final sentence.
    TMessageRecord parsed(qint64 type, qint64 event, const QString& text, const QString& sender = kBen)
    {
        TMessageRecord m = row(type, event, text, sender);
        store.ParseMessageType_iOS(m);
        store.ParseMessageTypeContent_iOS(m);
        return m;
    }

    TMessageIndexRecordPtr group;
    qint64 ownIndex = -1;
};

TEST_F(MessageKindsTest, KindTable)
{
    // Several raw numbers may share one kind, and unknown ones such as 99 and -1 end as
    // MessageTypeOther instead of being taken for text.
    const struct {
        QList<qint64> raw;
        quint64 kind;
    } cases[] = {
        {{0}, MessageTypeText},
        {{1, 15, 23}, MessageTypeImage},
        {{2, 11, 54}, MessageTypeVideo},
        {{3}, MessageTypeAudio},
        {{4}, MessageTypeContact},
        {{5}, MessageTypeLocation},
        {{6, 9, 10, 12, 14, 26, 28, 46, 55}, MessageTypeOther},
        {{7}, MessageTypeLinkText},
        {{8}, MessageTypeFile},
        {{13, 16, 22, 24, 25, 27, 29, 37, 39, 45, 47, 53, 56, 99, -1}, MessageTypeOther},
    };
    for (const auto& c : cases) {
        for (qint64 raw : c.raw) {
            TMessageRecord m;
            // Raw 0 is stored explicitly here, unlike in row(), and has to give a text row as
            // well.
            m.SetAdditionalInfo("MessageType", raw);
            m.setMSG("text");
            store.ParseMessageType_iOS(m);
            EXPECT_EQ(m.MessageType(), c.kind) << raw;
            // The kind step must leave the text alone, because the content step still needs it for
            // names and JSON.
            EXPECT_EQ(m.MSG(), "text") << raw;
        }
    }
    // Raw 38 is the exception to the untouched text: the kind becomes text and whatever the row
    // held is replaced.
    TMessageRecord opened;
    opened.SetAdditionalInfo("MessageType", 38);
    opened.setMSG("whatever it held");
    store.ParseMessageType_iOS(opened);
    EXPECT_EQ(opened.MessageType(), quint64(MessageTypeText));
    EXPECT_EQ(opened.MSG(), "Opened");
}

TEST_F(MessageKindsTest, NoticeTable)
{
    // For type 6 with event 2 the text names who added and the sender is who was added: kCara and
    // kBen give "Cara added Ben Kraus to this list". Without a text only "Ben Kraus was added" is
    // left, and a sender with no account gives an empty name, hence the leading blank. Event 12
    // takes the subject out of JSON, or the whole text if it is not JSON. Events without a
    // sentence, such as 6/9, 6/22 and 10/5, keep their text.
    const struct {
        qint64 type, event;
        QString text;
        QString sender;
        QString expected;
    } cases[] = {
        {6, 1, "Trip 2024", kBen, "Ben Kraus changed the group name to \"Trip 2024\""},
        {6, 2, kCara, kBen, "Cara added Ben Kraus to this list"},
        {6, 2, "", kBen, "Ben Kraus was added"},
        {6, 3, "", kBen, "Ben Kraus Left"},
        {6, 3, "", kOwner, "You Left"},
        {6, 4, "", kBen, "Ben Kraus changed this group's icon"},
        {6, 5, "", kBen, "Ben Kraus deleted this group's icon"},
        {6, 6, "", kBen, "You can't send message to this group because you're no longer a participant."},
        {6, 7, "", kBen, "You removed from this list"},
        {6, 8, "12", kBen, "You Created a broadcast list with 12 receipients"},
        {6, 10, "", kBen, "You are now an admin"},
        {6, 11, "", kBen, "You're nolonger an admin"},
        {6, 12, "{\"subject\":\"Climbing\"}", kBen, "Ben Kraus created group \"Climbing\""},
        {6, 12, "{\"creator\":\"x\"}", kBen, "Ben Kraus created group \"\""},
        {6, 12, "Plain name", kBen, "Ben Kraus created group \"Plain name\""},
        {6, 12, "", kBen, "Ben Kraus created this group"},
        {6, 13, "", kBen, "This group has ended"},
        {6, 15, "", kCara, "Cara use invite link"},
        {6, 16, "", kBen, "Ben Kraus revoked this group's invite link"},
        {6, 17, "", kBen, "Ben Kraus changed the group's description"},
        {6, 18, "", kBen, "Ben Kraus changed this group's settings to allow only admins to edit this group's info"},
        {6, 19, "", kBen, "Ben Kraus changed this group's settings to allow all participants to edit this group's info"},
        {6, 20, "", kBen,
         QString::fromUtf8("\xF0\x9F\x94\x89 Ben Kraus changed this group's settings to allow only admins to send "
                           "messages to this group")},
        {6, 21, "", kBen, "Ben Kraus changed this group's settings to allow all participants to send messages to this group"},
        {6, 9, "kept", kBen, "kept"},
        {6, 22, "kept", kBen, "kept"},
        {6, 2, "", "4915550077@s.whatsapp.net", " was added"},
        {10, 3, "", kBen, "Your security code with Ben Kraus changed.\r\nTap to learn more."},
        {10, 26, "", kBen, "This chat is with a business account. Tap to learn more."},
        {10, 56, "", kCara, "Cara is a contact."},
        {10, 5, "kept text", kBen, "kept text"},
        {0, 3, "a text row is never a notice", kBen, "a text row is never a notice"},
    };
    for (const auto& c : cases) {
        const TMessageRecord m = parsed(c.type, c.event, c.text, c.sender);
        EXPECT_EQ(m.MSG(), c.expected) << c.type << "/" << c.event;
        // The type decides, not the event: {0, 3} carries an event number and still stays a text
        // row with its own words.
        EXPECT_EQ(m.MessageType(), quint64(c.type == 0 ? MessageTypeText : MessageTypeOther)) << c.type << "/" << c.event;
    }
}

TEST_F(MessageKindsTest, CallsEncryptionNoticeAndWaitingRows)
{
    // The sentence is made from the row's own time, so the time has to be set before the content
    // step runs.
    TMessageRecord missed = row(10, 1, "");
    missed.setUnixTime(1600000000);
    store.ParseMessageType_iOS(missed);
    store.ParseMessageTypeContent_iOS(missed);
    EXPECT_EQ(missed.MSG(), "  Missed voice call at " + missed.GetDateTimeString("HH:mm"));
    // The words with their two leading blanks take 23 characters and HH:mm takes 5. The fixed size
    // also catches an empty time, which the comparison above would accept because it calls the
    // same function.
    EXPECT_EQ(missed.MSG().size(), 28);
    // The kind step is left out here: the content step works from the raw numbers alone. No time
    // is set, so only the start is compared.
    TMessageRecord video = row(10, 4, "");
    store.ParseMessageTypeContent_iOS(video);
    EXPECT_TRUE(video.MSG().startsWith("  Missed video call at "));

    const TMessageRecord e2e = parsed(10, 2, "");
    EXPECT_TRUE(e2e.MSG().startsWith(QString::fromUtf8("\xF0\x9F\x94\x92 Messages and calls are end-to-end encrypted.")));
    EXPECT_EQ(e2e.URL(), WhatsappMessageManager::kSecurityPageURL);

    // The held text is replaced, so the user sees the waiting sentence and not the undecoded
    // content.
    const TMessageRecord waiting = parsed(12, 0, "ciphertext");
    EXPECT_EQ(waiting.MessageType(), quint64(MessageTypeNeedDownload));
    EXPECT_EQ(waiting.MSG(), "Waiting for this message. This may take a while.");
    // The raw numbers stay for the notice cells.
    EXPECT_EQ(waiting.GetAdditionalInfo("MessageType").toLongLong(), 12);
}

TEST_F(MessageKindsTest, JsonRule)
{
    // Text that is not JSON comes back whole, which lets a plain group name pass. Valid JSON
    // without a text under the key gives an empty value, be it a number, a missing key or an
    // array.
    const struct {
        QString text, value;
    } cases[] = {
        {"", ""},
        {"{\"subject\":\"Climbing\"}", "Climbing"},
        {"{\"subject\":7}", ""},
        {"{}", ""},
        {"not json", "not json"},
        {"[\"subject\"]", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WhatsappMessageManager::ParseMessageTypeContent_iOS_GetValueFromMSG(c.text, "subject"), c.value)
            << c.text.toStdString();
}

} // namespace
