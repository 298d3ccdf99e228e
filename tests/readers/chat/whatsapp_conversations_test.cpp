// Messages tied to conversations and senders, group members as participants, pictures,
// names and colours.
#include "whatsapp_fixture.h"

#include <QFile>

using namespace velmor;
using namespace velmor::test;

namespace {

// Each test calls buildChats() first; until then the row ids below are 0 and the store is empty.
// The ids are kept as members so that a test can fetch a message with live() or a conversation
// with conversation() by the row it came from.
class ConversationsTest : public WhatsappTest {
protected:
    // Anna (a contact) one-to-one in session 1; a group in session 2 with Anna, Ben (a
    // member without contact but with a name) and a member stored by its "@lid" id.
    void buildChats()
    {
        // The address book is read before the chats, so Anna's contact is already in the store
        // when her messages and her group membership are tied to a participant.
        kit::WhatsAppContactsDb contacts(path("ContactsV2.sqlite"));
        contacts.addContact({.whatsappID = "4915550001", .phone = "+49 1555 0001", .fullName = "Anna Berg"});
        contacts.close();
        store.setFAddressBookDBPath(path("ContactsV2.sqlite"));
        ASSERT_TRUE(store.readAddressBookV2(1, 10, ProgressNotifyMain));

        kit::ChatStorageDb chats(path("ChatStorage.sqlite"));
        // The session name differs from the contact's "Anna Berg" on purpose: the name a test gets
        // back tells whether the contact or the conversation supplied it.
        one = chats.addSession({.jid = kAnna, .name = "Anna B."});
        group = chats.addSession({.jid = kGroup, .name = "Climbing", .type = 1});
        stranger = chats.addSession({.jid = kCara, .name = "Cara (not a contact)"});
        annaMember = chats.addMember({.session = group, .jid = kAnna});
        benMember = chats.addMember({.session = group, .jid = kBen, .contactName = "Ben Kraus", .firstName = "Ben"});
        lidMember = chats.addMember({.session = group, .jid = "81234567890123@LID"});
        // Two rows that must not become members: one has no JID, the other belongs to session 99,
        // which is not among the sessions added here. That leaves three members from five rows.
        chats.addMember({.session = group, .jid = ""});
        chats.addMember({.session = 99, .jid = "4915550055@s.whatsapp.net"});

        received = chats.addMessage({.session = one, .text = "hi", .time = 1600000000, .fromJid = kAnna, .toJid = kOwner});
        sent = chats.addMessage({.session = one, .text = "hello", .time = 1600000010, .fromMe = true, .toJid = kAnna});
        // A received group message has the group's own JID as fromJid, so the sender can only be
        // found through the member number.
        fromBen = chats.addMessage({.session = group, .text = "from Ben", .time = 1600000100, .member = benMember,
                                    .fromJid = kGroup, .toJid = kOwner});
        fromLid = chats.addMessage({.session = group, .text = "from lid", .time = 1600000110, .member = lidMember,
                                    .fromJid = kGroup});
        // No member row has the number 77, so this message has a sender number that leads nowhere,
        // unlike the next one, which has no number at all.
        lostMember = chats.addMessage({.session = group, .text = "member row gone", .time = 1600000120, .member = 77,
                                       .fromJid = kGroup});
        // The text is empty, so the wording a test reads from MSG() has to come from the message
        // type and group event.
        noMember = chats.addMessage({.session = group, .text = "", .time = 1600000130, .type = 6, .groupEvent = 3,
                                     .fromJid = kGroup});
        groupSent = chats.addMessage({.session = group, .text = "mine", .time = 1600000140, .fromMe = true, .toJid = kGroup});
        // Two messages from a JID without a contact: the first makes the participant, the second
        // has to find it again.
        caraFirst = chats.addMessage({.session = stranger, .text = "1", .time = 1600000200, .fromJid = kCara, .toJid = kOwner});
        caraSecond = chats.addMessage({.session = stranger, .text = "2", .time = 1600000210, .fromJid = kCara, .toJid = kOwner});
        noFrom = chats.addMessage({.session = stranger, .text = "3", .time = 1600000220});
        chats.close();
        ASSERT_TRUE(readChats());
    }

    qint64 one = 0, group = 0, stranger = 0, annaMember = 0, benMember = 0, lidMember = 0;
    qint64 received = 0, sent = 0, fromBen = 0, fromLid = 0, lostMember = 0, noMember = 0, groupSent = 0;
    qint64 caraFirst = 0, caraSecond = 0, noFrom = 0;
};

// Covers each way a sender key is settled: by the JID in a one-to-one chat, by the member row in a
// group, or left empty when neither gives one.
TEST_F(ConversationsTest, SendersOfOneToOneAndGroupMessages)
{
    buildChats();
    EXPECT_EQ(live(received)->MessageAccountRecordKey(), kAnna);
    // A sent one-to-one message is filed under the other party and not the owner, so both
    // directions share one participant.
    EXPECT_EQ(live(sent)->MessageAccountRecordKey(), kAnna);
    EXPECT_EQ(live(fromBen)->MessageAccountRecordKey(), kBen);
    EXPECT_EQ(live(fromLid)->MessageAccountRecordKey(), "81234567890123@lid");
    // A member number without its row gives an empty key, not the owner's and not the group's JID.
    EXPECT_EQ(live(lostMember)->MessageAccountRecordKey(), "");
    EXPECT_EQ(live(groupSent)->MessageAccountRecordKey(), "");
    // Without a member number the owner sent it: "You".
    EXPECT_EQ(live(noMember)->MessageAccountRecordKey(), kOwner);
    EXPECT_EQ(live(noMember)->MSG(), "You Left");

    // The contact is the conversation's participant; a JID no contact has gets one named
    // by the conversation, reused by its next message; a row without a JID gets none.
    const TMessageIndexRecordPtr anna = conversation(one);
    EXPECT_EQ(anna->MessageAccountRecordDictionary().keys(), QStringList{kAnna});
    EXPECT_EQ(store.GetContactNames(*live(received), 0, 0), "Anna Berg");
    const TMessageIndexRecordPtr cara = conversation(stranger);
    // Three messages, one participant: the first two share Cara's JID and the third has none to
    // add.
    EXPECT_EQ(cara->MessageAccountRecordDictionary().keys(), QStringList{kCara});
    // The participant made for Cara is also entered in the address book, once, although two
    // messages came from her.
    EXPECT_EQ(store.AddressBookContactTDictionary().value(kCara).size(), 1);
    EXPECT_EQ(store.GetContactNames(*live(caraSecond), 0, 0), "Cara (not a contact)");
    EXPECT_EQ(live(noFrom)->MessageAccountRecordKey(), "");
    EXPECT_FALSE(store.AddressBookContactTDictionary().contains(""));

    // The messages of each conversation in row order.
    EXPECT_EQ(anna->FirstMessageRecordKey(), live(received)->Key());
    // Messages form a chain: the conversation holds the key of its first message and each message
    // the key of the next, here from received to sent.
    EXPECT_EQ(live(received)->NextMessageRecordKey(), live(sent)->Key());
}

TEST_F(ConversationsTest, GroupMembersAreParticipantsOfBothListsWithTheirNames)
{
    buildChats();
    const TMessageIndexRecordPtr g = conversation(group);
    EXPECT_EQ(g->IndexType(), ConversationIndexGroup);
    const QStringList members{kAnna, kBen, "81234567890123@lid"};
    // Compared as sets, because the order in which the dictionary returns its members is not part
    // of what is checked.
    EXPECT_EQ(QSet<QString>(g->MessageAccountRecordDictionary().keyBegin(), g->MessageAccountRecordDictionary().keyEnd()),
              QSet<QString>(members.begin(), members.end()));
    // The same conversation exists a second time in the list for deleted messages, and it needs
    // the same three participants, or names could not be resolved there.
    EXPECT_EQ(conversation(group, MessageDBTypeDeleted)->MessageAccountRecordDictionary().size(), 3);
    // A member with a contact takes the contact's names and address; one without takes
    // ZCONTACTNAME; one with neither its bare id.
    EXPECT_EQ(g->GetContactName(kAnna, 0, 0), "Anna Berg");
    EXPECT_EQ(g->MessageAccountRecordDictionary().value(kAnna)->getAddresses(0), "+49 1555 0001");
    EXPECT_EQ(g->GetContactName(kBen, 0, 0), "Ben Kraus");
    EXPECT_EQ(g->MessageAccountRecordDictionary().value(kBen)->getAddresses(0), "Ben Kraus");
    EXPECT_EQ(g->MessageAccountRecordDictionary().value("81234567890123@lid")->getAddresses(0), "81234567890123");
    EXPECT_EQ(store.GroupMemberDictionary().size(), 3);
    EXPECT_EQ(store.GroupMemberDictionary().value(QString::number(benMember)).value("ZFIRSTNAME"), "Ben");
    EXPECT_EQ(store.GroupMemberDictionary().value(QString::number(benMember)).value("ZISACTIVE"), 1);
    // The group's own JID names the group.
    EXPECT_EQ(store.GetContactNamesFrom(kGroup, 0, 0), "Climbing");

    // Names in bubbles: a received group message with sender "0" has none; a sent one
    // lists every participant.
    TMessageRecord zero = *live(fromBen);
    // Changed on a copy, so the message held by the store keeps Ben as its sender.
    zero.setMessageAccountRecordKey("0");
    EXPECT_EQ(store.GetContactNames(zero, 0, 0), "");
    // The names are joined with ", " and none of the three contains a comma, so the number of
    // pieces equals the number of participants.
    EXPECT_EQ(store.GetContactNames(*live(groupSent), 0, 0).split(", ").size(), 3);
}

// The first colour goes to sent messages and the second to senders that cannot be found; known
// participants are coloured by who they are, not by which message is shown.
TEST_F(ConversationsTest, ColoursFollowTheSenderWithinAConversation)
{
    buildChats();
    const QList<QColor>& colours = store.ContactColorsList();
    EXPECT_EQ(store.GetContactColor(false, *live(groupSent)), colours[0]);
    EXPECT_EQ(store.GetContactColor(false, *live(lostMember)), colours[1]);
    const QColor ben = store.GetContactColor(false, *live(fromBen));
    TMessageRecord another = *live(fromBen);
    // Another row id with the same sender: the colour may not depend on the message itself.
    another.setROWID("999");
    EXPECT_EQ(store.GetContactColor(false, another), ben);
    EXPECT_NE(store.GetContactColor(false, *live(fromLid)), ben);

    // Seven participants: the first and the seventh share a colour.
    const TMessageIndexRecordPtr g = conversation(group);
    for (int i = 0; i < 4; ++i) {
        auto p = std::make_shared<TMessageAccountRecord>();
        p->setKey(QStringLiteral("49155510%1@s.whatsapp.net").arg(i));
        g->AddAccountRecord(p);
    }
    ASSERT_EQ(g->MessageAccountRecordDictionary().size(), 7);
    // Positions are taken from the dictionary's own order, not from the order of adding. Index 0
    // and index 6 are six places apart, where the colours are expected to repeat.
    const QStringList keys = g->MessageAccountRecordDictionary().keys();
    TMessageRecord first = *live(fromBen), seventh = *live(fromBen);
    first.setMessageAccountRecordKey(keys[0]);
    seventh.setMessageAccountRecordKey(keys[6]);
    EXPECT_EQ(store.GetContactColor(false, first), store.GetContactColor(false, seventh));

    // In reply: the quoted sender's colour.
    TMessageRecord reply = *live(fromBen);
    // Ben stays the sender of the reply, so the colour asked for with true can only match the
    // seventh participant's if it is taken from this quoted JID.
    reply.SetAdditionalInfo("ZWAMEDIAITEM_ZMETADATA_Jid", keys[6]);
    EXPECT_EQ(store.GetContactColor(true, reply), store.GetContactColor(false, seventh));
}

// Works on the picture dictionaries directly, without reading a database: files are put on disk,
// records point at them, and the icon lookup has to choose between them.
TEST_F(ConversationsTest, PicturesPreferStatusFilesAndStayUnderTheFolder)
{
    // Makes the folder as well as the file, because QFile does not create missing directories. The
    // lambda returns nothing, which ASSERT_TRUE requires of the function it is used in.
    const auto touch = [&](const QString& name) {
        QDir().mkpath(QFileInfo(path(name)).path());
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("jpeg");
    };
    touch("Media/Profile/anna-11.thumb");
    touch("Media/Profile/anna-pp.jpg");
    touch("Media/Profile/ben.jpg");
    // This file really exists, so when Cara gets the stock picture it is because the path leaves
    // the folder and not because nothing was found.
    touch("../outside.jpg");
    auto status = std::make_shared<TWhatsappPhoneStatus>();
    status->setZPICTUREPATH("Media/Profile/anna");
    // Path and id are joined with a dash to make the file name: "Media/Profile/anna" and "11" lead
    // to anna-11.thumb.
    status->setZPICTUREID("11");
    auto blank = std::make_shared<TWhatsappPhoneStatus>();
    // The blank status comes first on purpose: the lookup has to go on to the next one when a
    // status names no picture.
    store.PhoneStatusDictionary()[kAnna] = {blank, status};
    auto picture = std::make_shared<TWhatsappProfilePictureItemRecord>();
    picture->setZPATH("Media/Profile/anna");
    picture->setZPICTUREID("pp");
    // Anna now has two usable files, anna-11.thumb from the status and anna-pp.jpg from this
    // record, and the status must win.
    store.WhatsappProfilePictureItemDictionary().insert(kAnna, picture);
    auto benPicture = std::make_shared<TWhatsappProfilePictureItemRecord>();
    // No picture id is set, so the name is the path and the extension alone: ben.jpg, without a
    // dash.
    benPicture->setZPATH("Media/Profile/ben");
    store.WhatsappProfilePictureItemDictionary().insert(kBen, benPicture);
    auto escape = std::make_shared<TWhatsappProfilePictureItemRecord>();
    escape->setZPATH("../outside");
    store.WhatsappProfilePictureItemDictionary().insert(kCara, escape);

    // Uses a fresh conversation record for each call, so a file name or resource key from one case
    // cannot carry over into the next. The pair holds the file first and the stock picture's key
    // second.
    const auto icon = [&](const QString& jid, qint64 type) {
        auto c = std::make_shared<TMessageIndexRecord>();
        c->setIndexType(type);
        store.GetMessageIndexIcon_iOS(jid, c);
        return std::make_pair(c->IconFileName(), c->IconResourceKey());
    };
    EXPECT_EQ(icon(kAnna, 1).first, path("Media/Profile/anna-11.thumb"));
    EXPECT_EQ(icon(kBen, 1).first, path("Media/Profile/ben.jpg"));
    // A path out of the folder is a missing file: the stock picture.
    EXPECT_EQ(icon(kCara, 1), std::make_pair(QString(), QString("png-whatsappcontact2x")));
    // The group has no picture record and falls back to its own stock picture, chosen by index
    // type 2.
    EXPECT_EQ(icon(kGroup, 2).second, "png-whatsappgroup2x");
    // Index type 3 has no stock picture, so the key stays empty.
    EXPECT_EQ(icon("1234@broadcast", 3).second, "");
    // With an empty JID even type 1 gets neither file nor stock picture, unlike Cara above, whose
    // JID is known but whose file is refused.
    EXPECT_EQ(icon("", 1), std::make_pair(QString(), QString()));
}

} // namespace
