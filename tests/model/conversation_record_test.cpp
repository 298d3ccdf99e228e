/*
 * Checks how a conversation strings its messages into a list, books them into days and kinds,
 * names itself after its participants and picks a preview. The conversation holds keys, while the
 * records live in a dictionary next to it, so a record has to be in the dictionary before it is
 * linked. Fixture keeps that order and reads the list back in both directions. Naming tests need
 * participants but no messages, and the preview test reaches its records through a message manager
 * registered in fake services. Expected days are UTC days, except where a guard changes the time
 * zone for a scope.
 */
#include "model/conversation_record.h"
#include "model/message_manager.h"
#include "platform/dates.h"

#include "kit/fake_app_services.h"

#include <gtest/gtest.h>

using namespace velmor;

namespace {

// Half a day from midnight on both sides: an hour added or taken away stays on Sep 13, while 86400
// more reaches the next day.
constexpr double kBase = 1600000000; // Sep 13, 2020 12:26:40 UTC

// One message to link. The trailing fields may be left out; the defaults then give a live text
// without an attachment, so a case names only what it is about.
struct Msg {
    const char* key;
    double time;
    quint64 type = MessageTypeText;
    quint64 detail = MessageDBTypeDetailLive;
    const char* attachment = "";
};

// A conversation and the message dictionary its list lives in.
struct Fixture {
    // Refers to its messages by key alone. A record removed from the dictionary therefore leaves a
    // key here, and in its neighbours, that resolves to nothing.
    TMessageIndexRecord conversation;
    MessageRecordDictionary messages;

    // Gives back the answer of LinkMessageRecord: true when the message was linked, false when its
    // key already is in the list. With check false the message goes to the tail whatever its time
    // is.
    bool link(const Msg& m, bool check = true)
    {
        auto r = std::make_shared<TMessageRecord>();
        r->setKey(QString::fromLatin1(m.key));
        r->setUnixTime(m.time);
        r->setMessageType(m.type);
        r->setDBTypeDetail(m.detail);
        r->setAttachmentFullKey(QString::fromLatin1(m.attachment));
        // Has to come before the linking: neighbours are found by key in this dictionary, and a
        // later message must be able to find this one.
        messages.insert(r->Key(), r);
        return conversation.LinkMessageRecord(messages, r, check);
    }

    // Keys from the head following the next links, checking the previous links agree.
    QStringList order() const
    {
        QStringList keys;
        QString prev;
        QString k = conversation.FirstMessageRecordKey();
        // The size bound stops the loop if the next links form a ring. With n records at most n +
        // 1 keys are collected, and a list that long cannot equal the expected one.
        while (!k.isEmpty() && keys.size() <= messages.size()) {
            const auto m = messages.value(k);
            // A key without a record ends the walk, which leaves prev at the last record found.
            if (!m)
                break;
            EXPECT_EQ(m->PreMessageRecordKey(), prev) << "previous link of " << k.toStdString();
            keys << k;
            prev = k;
            k = m->NextMessageRecordKey();
        }
        // Catches a walk that stopped short: the last key reached must be the one the conversation
        // holds as its tail.
        EXPECT_EQ(prev, conversation.LastMessageRecordKey());
        return keys;
    }
};

QStringList keys(std::initializer_list<const char*> l)
{
    QStringList out;
    for (auto* s : l)
        out << QString::fromLatin1(s);
    return out;
}

TEST(ConversationLinking, OrdersByTime)
{
    struct Case {
        const char* name;
        std::vector<Msg> messages;
        bool check;
        QStringList expected;
        // The key expected as the preview. It can differ from the last key of the list, since a
        // file or an undetermined kind at the end leaves the preview with the message before it.
        const char* lastDisplay;
    };
    // Equal times keep their order of arrival. In the fourth case b2 comes when a, b and c stand
    // at +10, +20 and +30; its +20 puts it behind b and in front of c, not at the tail. The
    // unchecked case shows the opposite: a is 20 seconds older than c and still ends up behind it.
    const std::vector<Case> cases = {
        {"out of order, checked", {{"a", kBase + 10}, {"c", kBase + 30}, {"b", kBase + 20}}, true,
         keys({"a", "b", "c"}), "c"},
        {"equal to the tail appends", {{"a", kBase + 10}, {"b", kBase + 20}, {"b2", kBase + 20}}, true,
         keys({"a", "b", "b2"}), "b2"},
        {"earlier than all becomes the head", {{"b", kBase + 20}, {"c", kBase + 30}, {"a", kBase + 5}}, true,
         keys({"a", "b", "c"}), "c"},
        {"equal time inserted after its equal", {{"a", kBase + 10}, {"b", kBase + 20}, {"c", kBase + 30},
                                                 {"b2", kBase + 20}}, true, keys({"a", "b", "b2", "c"}), "c"},
        {"unchecked keeps arrival order", {{"c", kBase + 30}, {"a", kBase + 10}}, false, keys({"c", "a"}), "a"},
        {"a file does not become the preview", {{"a", kBase + 10}, {"f", kBase + 20, MessageTypeFile}}, true,
         keys({"a", "f"}), "a"},
        {"undetermined kind does not become the preview", {{"a", kBase + 10}, {"u", kBase + 20, 1024}}, true,
         keys({"a", "u"}), "a"},
    };
    for (const auto& c : cases) {
        // A new list for each case, because links, counts and days would otherwise carry over.
        Fixture f;
        for (const auto& m : c.messages)
            EXPECT_TRUE(f.link(m, c.check)) << c.name;
        EXPECT_EQ(f.order(), c.expected) << c.name;
        EXPECT_EQ(f.conversation.LastMessageRecordDisplayKey(), QString::fromLatin1(c.lastDisplay)) << c.name;
    }
}

TEST(ConversationLinking, DeletedKinds)
{
    // A carved message without a date (or with none a phone could have written) stands
    // after every dated one, in arrival order, has no day and is not the preview while a
    // dated message can be; the dated ones keep their time order before it.
    Fixture f;
    f.link({"carved", 0, MessageTypeText, MessageDBTypeDetailFreeBlock});
    f.link({"live", kBase});
    // Linked third but dated a minute before "live", so it becomes the head of the list and the
    // start of the day.
    f.link({"recent", kBase - 60, MessageTypeImage, MessageDBTypeDetailRecentlyDeleted, "att"});
    // Five seconds after the epoch is a time no phone could have written, so this message is
    // treated like the one with time 0, although its time is not zero.
    f.link({"unallocated", 5, MessageTypeText, MessageDBTypeDetailUnallocated});
    f.link({"later", kBase + 60, MessageTypeImage});
    EXPECT_EQ(f.order(), keys({"recent", "live", "later", "carved", "unallocated"}));
    EXPECT_EQ(f.conversation.LastMessageRecordDisplayKey(), QStringLiteral("later"));
    // One dated day only: the three dated messages lie within two minutes of each other, and those
    // without a date add nothing here.
    ASSERT_EQ(f.conversation.DaysDictionary().size(), 1);
    const auto day = f.conversation.DaysDictionary().first();
    EXPECT_EQ(day->StartMessageRecordKey(), QStringLiteral("recent"));
    EXPECT_EQ(day->MessageCount(), 3u);
    EXPECT_TRUE(day->ExistMMS());
    // "recent" is an image, but a deleted message is counted as text. Together with "carved",
    // "live" and "unallocated" that makes 4; "later" is the one live image.
    EXPECT_EQ(f.conversation.MessageCountDictionary().value(MessageTypeText), 4u);
    // The messages without a date have a day of their own, outside the dated days.
    const auto undatedDay = f.conversation.undatedDay();
    ASSERT_TRUE(undatedDay);
    EXPECT_EQ(undatedDay->Key(), QStringLiteral("Date unknown"));
    EXPECT_EQ(undatedDay->StartMessageRecordKey(), QStringLiteral("carved"));
    // "carved" and "unallocated". Added to the 3 of the dated day this accounts for all five
    // messages.
    EXPECT_EQ(undatedDay->MessageCount(), 2u);
    EXPECT_FALSE(undatedDay->ExistMMS());
    // The array of days leaves the undated day out as well, so code that lists the days has to ask
    // for it separately.
    EXPECT_EQ(f.conversation.GetDaysArray().size(), 1);

    // Messages without a date only: the last one is the preview.
    Fixture undated;
    undated.link({"first", 0, MessageTypeText, MessageDBTypeDetailFreeBlock});
    undated.link({"second", 0, MessageTypeText, MessageDBTypeDetailFreeBlock});
    EXPECT_EQ(undated.order(), keys({"first", "second"}));
    EXPECT_EQ(undated.conversation.LastMessageRecordDisplayKey(), QStringLiteral("second"));
}

// Dated messages of one time that arrive after a message without a date: each after the
// run of that time at the head, and before the message without a date.
TEST(ConversationLinking, MessagesOfTheHeadsTimeAfterAnUndatedOne)
{
    // The undated message is the tail from the start, so none of the dated ones may simply be
    // appended. Each has to go behind its equals and still in front of the tail; put straight at
    // the head instead, they would come out as c, b, a.
    Fixture f;
    f.link({"carved", 0, MessageTypeText, MessageDBTypeDetailFreeBlock});
    f.link({"a", kBase});
    f.link({"b", kBase});
    f.link({"c", kBase});
    EXPECT_EQ(f.order(), keys({"a", "b", "c", "carved"}));
    ASSERT_EQ(f.conversation.DaysDictionary().size(), 1);
    // The start of the day must stay with the first of the equal messages. A later one of the same
    // time does not take it over.
    EXPECT_EQ(f.conversation.DaysDictionary().first()->StartMessageRecordKey(), QStringLiteral("a"));
    EXPECT_EQ(f.conversation.undatedDay()->StartMessageRecordKey(), QStringLiteral("carved"));
}

TEST(ConversationLinking, AKeyIsNeverLinkedTwice)
{
    Fixture f;
    f.link({"a", kBase + 10});
    f.link({"b", kBase + 20});
    const auto b = f.messages.value(QStringLiteral("b"));
    EXPECT_FALSE(f.conversation.LinkMessageRecord(f.messages, b, true));
    // The head is a case of its own: its previous key is empty, just as in a record that was not
    // linked yet, so that key alone cannot tell the two apart.
    const auto a = f.messages.value(QStringLiteral("a"));
    EXPECT_FALSE(f.conversation.LinkMessageRecord(f.messages, a, true)) << "the head";
    EXPECT_EQ(f.order(), keys({"a", "b"}));
    // A refused call must leave the counts and the day alone. If the two refused calls had been
    // counted, there would be 4 messages here and not 2.
    EXPECT_EQ(f.conversation.GetMessageCounts(MessageTypeMaskAll), 2u);
    EXPECT_EQ(f.conversation.DaysDictionary().first()->MessageCount(), 2u);
    EXPECT_TRUE(a->PreMessageRecordKey().isEmpty());
    // Appending the tail behind itself would make it its own next message, and a walk along the
    // next links would not end.
    EXPECT_TRUE(b->NextMessageRecordKey().isEmpty());
}

TEST(ConversationLinking, BrokenListsEndTheWalk)
{
    // The records before the tail point at each other: a walk that followed them would
    // never end.
    Fixture f;
    // Built by hand, since linking through the conversation would give a sound list.
    for (const char* k : {"x", "y", "tail"}) {
        auto r = std::make_shared<TMessageRecord>();
        r->setKey(QString::fromLatin1(k));
        r->setUnixTime(kBase + 100);
        f.messages.insert(r->Key(), r);
    }
    // Going back from the tail leads to x, then y, then x again. All three records are 100 seconds
    // younger than the message to be linked, so no comparison of times can end the search; the
    // ring itself has to be noticed.
    f.messages[QStringLiteral("tail")]->setPreMessageRecordKey(QStringLiteral("x"));
    f.messages[QStringLiteral("x")]->setPreMessageRecordKey(QStringLiteral("y"));
    f.messages[QStringLiteral("y")]->setPreMessageRecordKey(QStringLiteral("x"));
    f.conversation.setFirstMessageRecordKey(QStringLiteral("x"));
    f.conversation.setLastMessageRecordKey(QStringLiteral("tail"));

    auto early = std::make_shared<TMessageRecord>();
    early->setKey(QStringLiteral("early"));
    early->setUnixTime(kBase);
    f.messages.insert(early->Key(), early);
    f.conversation.LinkMessageRecord(f.messages, early, true);
    // Reaching this line already shows that the search ended. With no place found, the message
    // stays without links on either side.
    EXPECT_TRUE(early->NextMessageRecordKey().isEmpty());
    EXPECT_TRUE(early->PreMessageRecordKey().isEmpty());

    // A record pointing at itself.
    f.messages[QStringLiteral("x")]->setPreMessageRecordKey(QStringLiteral("x"));
    // Now the ring has a single member: the tail leads to x and x leads to itself.
    auto early2 = std::make_shared<TMessageRecord>();
    early2->setKey(QStringLiteral("early2"));
    early2->setUnixTime(kBase);
    f.messages.insert(early2->Key(), early2);
    f.conversation.LinkMessageRecord(f.messages, early2, true);
    EXPECT_TRUE(early2->NextMessageRecordKey().isEmpty());
}

TEST(ConversationLinking, AMissingRecordSendsTheMessageToTheHead)
{
    Fixture f;
    f.link({"a", kBase + 10});
    f.link({"b", kBase + 20});
    f.link({"c", kBase + 30});
    // c still names b as its previous message, but that key no longer has a record. A message
    // older than c therefore loses the trail at b. Unlike in a ring, it is still linked, as the
    // new head in front of a.
    f.messages.remove(QStringLiteral("b"));
    f.link({"early", kBase});
    EXPECT_EQ(f.conversation.FirstMessageRecordKey(), QStringLiteral("early"));
    EXPECT_EQ(f.messages[QStringLiteral("early")]->NextMessageRecordKey(), QStringLiteral("a"));
}

TEST(ConversationDays, BooksMessagesIntoDays)
{
    Fixture f;
    f.link({"noon", kBase, MessageTypeText});
    f.link({"later", kBase + 3600, MessageTypeImage, MessageDBTypeDetailLive, "att-1"});
    ASSERT_EQ(f.conversation.DaysDictionary().size(), 1);
    // The dictionary key is the day written out as text in the current time zone, so one calendar
    // day gives one entry.
    auto day = f.conversation.DaysDictionary().value(QStringLiteral("Sep 13, 2020"));
    ASSERT_TRUE(day);
    EXPECT_EQ(day->MessageCount(), 2u);
    EXPECT_TRUE(day->ExistMMS());
    EXPECT_EQ(day->StartMessageRecordKey(), QStringLiteral("noon"));
    // Midnight UTC of that day, 44800 seconds before kBase (12 h 26 min 40 s), and not the time of
    // the first message.
    EXPECT_DOUBLE_EQ(day->Date(), 1599955200);

    // An earlier message of that day linked later takes the start.
    f.link({"morning", kBase - 3600});
    // Read through the pointer fetched before "morning" was linked, so the day record has to be
    // changed in place; a replaced record would leave this one at "noon".
    EXPECT_EQ(day->StartMessageRecordKey(), QStringLiteral("morning"));
    EXPECT_EQ(day->MessageCount(), 3u);

    // The next day.
    f.link({"tomorrow", kBase + 86400});
    EXPECT_EQ(f.conversation.DaysDictionary().size(), 2);
    const auto days = f.conversation.GetDaysArray();
    ASSERT_EQ(days.size(), 2);
    // The array has to be in order of date. The text keys cannot give that order: "Oct 1, 2020"
    // sorts before "Sep 13, 2020".
    EXPECT_LT(days[0].date, days[1].date);
    EXPECT_EQ(days[1].MessageIndexDaysRecord->StartMessageRecordKey(), QStringLiteral("tomorrow"));
}

TEST(ConversationDays, CountsByKind)
{
    Fixture f;
    f.link({"img", kBase, MessageTypeImage});
    f.link({"del", kBase + 1, MessageTypeImage, MessageDBTypeDetailFreeBlock});
    f.link({"file", kBase + 2, MessageTypeFile});
    EXPECT_EQ(f.conversation.MessageCountDictionary().value(MessageTypeImage), 1u);
    EXPECT_EQ(f.conversation.MessageCountDictionary().value(MessageTypeText), 1u) << "deleted counts as text";
    // The deleted image "del" is the one text. "img" and "file" make up the attachments, 2, and
    // the mask for all kinds gives their sum, 3.
    EXPECT_EQ(f.conversation.GetMessageCounts(MessageTypeMaskText), 1u);
    EXPECT_EQ(f.conversation.GetMessageCounts(MessageTypeMaskAttachment), 2u);
    EXPECT_EQ(f.conversation.GetMessageCounts(MessageTypeMaskAll), 3u);
}

TEST(ConversationDays, TheEpochDayAndUnknownTimesHaveNoDay)
{
    Fixture f;
    // 100 seconds after the epoch falls on Jan 1, 1970, which gets no day. The message is linked
    // and counted all the same, so the sum over the days can be less than the message count.
    f.link({"epoch", 100});
    f.link({"carved", 0, MessageTypeText, MessageDBTypeDetailUnallocated});
    EXPECT_TRUE(f.conversation.DaysDictionary().isEmpty());
    EXPECT_EQ(f.conversation.GetMessageCounts(MessageTypeMaskAll), 2u);
}

// Sets the time zone the day computation uses and goes back to UTC at the end of the scope, also
// when a failed ASSERT leaves the test early; otherwise the zone would leak into the tests that
// follow. It restores UTC and not the zone found before, so two guards must not be nested.
class ZoneGuard {
public:
    explicit ZoneGuard(const char* zone) { dates::setTimeZone(QString::fromLatin1(zone)); }
    ~ZoneGuard() { dates::setTimeZone(QStringLiteral("UTC")); }
};

TEST(ConversationDays, DaylightSavingChanges)
{
    struct Case {
        const char* zone;
        std::vector<Msg> messages;
        std::vector<std::pair<const char*, double>> days; // key, start of the local day
    };
    // Days follow the local clock, not blocks of 86400 seconds from UTC midnight. "eve" is 04:30
    // UTC on Mar 14 but 23:30 on Mar 13 in New York; 1800 seconds later, at 1615698000, the local
    // Mar 14 begins. "before" and "after" are only 3600 seconds apart although their clock times
    // differ by two hours.
    const std::vector<Case> cases = {
        // Clocks jump from 02:00 to 03:00: 01:30 EST and 03:30 EDT are one day.
        {"America/New_York",
         {{"before", 1615703400}, {"after", 1615707000}, {"eve", 1615696200}},
         {{"Mar 13, 2021", 1615611600}, {"Mar 14, 2021", 1615698000}}},
        // 01:30 happens twice.
        {"America/New_York", {{"first", 1636263000}, {"second", 1636266600}}, {{"Nov 7, 2021", 1636257600}}},
        // Midnight does not exist: the day starts at 01:00.
        {"America/Sao_Paulo", {{"early", 1541302200}, {"noon", 1541340000}}, {{"Nov 4, 2018", 1541300400}}},
    };
    for (const auto& c : cases) {
        // Must stand before the linking, because a message is booked into its day, in the zone of
        // that moment, when it is linked.
        ZoneGuard zone(c.zone);
        Fixture f;
        for (const auto& m : c.messages)
            f.link(m);
        ASSERT_EQ(f.conversation.DaysDictionary().size(), qsizetype(c.days.size())) << c.zone;
        for (auto [key, start] : c.days) {
            const auto day = f.conversation.DaysDictionary().value(QString::fromLatin1(key));
            ASSERT_TRUE(day) << c.zone << " " << key;
            EXPECT_DOUBLE_EQ(day->Date(), start) << c.zone << " " << key;
        }
        // Adds up the messages of all days: the sum equals the number linked only if none was
        // dropped and none was booked twice.
        quint64 total = 0;
        for (const auto& d : f.conversation.DaysDictionary())
            total += d->MessageCount();
        EXPECT_EQ(total, c.messages.size()) << c.zone;
    }
}

// Participants for the name tables, in key order: a contact, a bare address, one made up
// by the application, and the bare address again.
TMessageIndexRecord groupWithParticipants(quint64 source, qint64 indexType)
{
    TMessageIndexRecord c;
    c.setMessageSource(source);
    c.setIndexType(indexType);
    auto ann = std::make_shared<TMessageAccountRecord>();
    ann->setKey(QStringLiteral("a1"));
    ann->addAddress(QStringLiteral("+1555"));
    auto person = std::make_shared<TMessagePersonRecord>();
    // Only this participant has a person record and so a name; the others can be shown by their
    // address alone.
    person->setFirstName(QStringLiteral("Ann"));
    ann->setABPersonRecord(person);
    auto bob = std::make_shared<TMessageAccountRecord>();
    bob->setKey(QStringLiteral("a2"));
    bob->addAddress(QStringLiteral("bob@x.com"));
    auto made = std::make_shared<TMessageAccountRecord>();
    made->setKey(QStringLiteral("a3"));
    made->addAddress(QStringLiteral("+1777"));
    // Marks the participant as made up by the application, which is what flag 0x10 filters on.
    made->setAppAdd(true);
    auto bobAgain = std::make_shared<TMessageAccountRecord>();
    bobAgain->setKey(QStringLiteral("a4"));
    bobAgain->addAddress(QStringLiteral("bob@x.com"));
    // The keys a1 to a4 give the order in which the names are joined, which the expected texts
    // rely on.
    for (auto& p : {ann, bob, made, bobAgain})
        c.AddAccountRecord(p);
    return c;
}

TEST(ConversationNames, ContactNameFlags)
{
    const std::pair<int, const char*> cases[] = {
        {0, "Ann, bob@x.com, +1777, bob@x.com"},
        {1, "Ann(+1555), bob@x.com, +1777, bob@x.com"},
        {2, "Ann, \nbob@x.com, \n+1777, \nbob@x.com"},
        {4, "+1555, bob@x.com, +1777, bob@x.com"},
        {8, "Ann, bob@x.com, +1777"},
        {0x10, "Ann, bob@x.com, bob@x.com"},
        {1 | 8, "Ann(+1555), bob@x.com, +1777"},
        {8 | 0x10, "Ann, bob@x.com"},
        {4 | 0x10, "+1555, bob@x.com, bob@x.com"},
        {1 | 2 | 8 | 0x10, "Ann(+1555), \nbob@x.com"},
        {1 | 2, "Ann(+1555), \nbob@x.com, \n+1777, \nbob@x.com"},
        {1 | 4, "+1555, bob@x.com, +1777, bob@x.com"}, // addresses only: no parentheses
        {4 | 8, "+1555, bob@x.com, +1777"},
        {2 | 4 | 8, "+1555, \nbob@x.com, \n+1777"},
        {2 | 0x10, "Ann, \nbob@x.com, \nbob@x.com"},
        {1 | 0x10, "Ann(+1555), bob@x.com, bob@x.com"},
        {1 | 4 | 8 | 0x10, "+1555, bob@x.com"},
        {0x1f, "+1555, \nbob@x.com"},
    };
    // A group, because a one-to-one SMS conversation would show a single name and hide the
    // joining. The second argument 0 sets no length limit.
    const TMessageIndexRecord c = groupWithParticipants(MessageSourceiOSWhatsApp, ConversationIndexGroup);
    for (auto [flags, expected] : cases)
        EXPECT_EQ(c.GetContactNames(flags, 0), QString::fromLatin1(expected)) << "flags " << flags;
}

TEST(ConversationNames, OneToOneSMSIsNamedByOneParticipant)
{
    // Source and index type decide together: the same four participants, also one to one but from
    // WhatsApp, are all named.
    EXPECT_EQ(groupWithParticipants(MessageSourceiOSSMS, ConversationIndexOneToOne).GetContactNames(0, 0),
              QStringLiteral("Ann"));
    EXPECT_EQ(groupWithParticipants(MessageSourceiOSWhatsApp, ConversationIndexOneToOne).GetContactNames(0, 0),
              QStringLiteral("Ann, bob@x.com, +1777, bob@x.com"));
    EXPECT_TRUE(TMessageIndexRecord().GetContactNames(0, 0).isEmpty());
}

TEST(ConversationNames, CutsNeverSplitACharacter)
{
    const QString emoji = QStringLiteral("\U0001F600");     // a surrogate pair
    const QString accented = QStringLiteral("e\u0301");      // e + combining acute
    // Each indicator is a surrogate pair of its own, so the flag takes four UTF-16 units. A cut in
    // its middle would split no pair and still break the character.
    const QString flag = QStringLiteral("\U0001F1EB\U0001F1F7"); // two regional indicators
    // Long names are cut to 39 UTF-16 units plus "...". After 38 letters the emoji fills units 39
    // and 40, so the cut moves back to 38; the accented letter behaves the same way. After 37
    // letters the emoji ends exactly at 39 and stays, while the flag would reach 41 and goes as a
    // whole.
    struct Case {
        QString name;
        QString expected;
    } cases[] = {
        {QString(45, QLatin1Char('n')), QString(39, QLatin1Char('n')) + "..."},
        {QString(39, QLatin1Char('n')), QString(39, QLatin1Char('n'))},
        {QString(38, QLatin1Char('n')) + emoji + "tail", QString(38, QLatin1Char('n')) + "..."},
        {QString(38, QLatin1Char('n')) + accented + "tail", QString(38, QLatin1Char('n')) + "..."},
        {QString(37, QLatin1Char('n')) + flag + "tail", QString(37, QLatin1Char('n')) + "..."},
        {QString(37, QLatin1Char('n')) + emoji + "tail", QString(37, QLatin1Char('n')) + emoji + "..."},
    };
    for (const auto& c : cases) {
        TMessageIndexRecord conv;
        conv.setDisplayName(c.name);
        EXPECT_EQ(conv.GetDisplayName(), c.expected) << c.name.toStdString();
    }

    // The participants' names joined and limited.
    TMessageIndexRecord group;
    group.setMessageSource(MessageSourceiOSWhatsApp);
    for (const QString& address : {QStringLiteral("abcdefgh") + emoji, QStringLiteral("xyz")}) {
        auto p = std::make_shared<TMessageAccountRecord>();
        // The address doubles as the key, which puts "abcdefgh" in front of "xyz" in the joined
        // text.
        p->setKey(address);
        p->addAddress(address);
        group.AddAccountRecord(p);
    }
    // "abcdefgh😀, xyz" is 15 units; 9 would split the emoji.
    EXPECT_EQ(group.GetContactNames(0, 9), QStringLiteral("abcdefgh,..."));
    // Ten units end right behind the emoji, so it is kept. A limit of 15 equals the whole length,
    // and then nothing is cut or appended.
    EXPECT_EQ(group.GetContactNames(0, 10), QStringLiteral("abcdefgh") + emoji + ",...");
    EXPECT_EQ(group.GetContactNames(0, 15), QStringLiteral("abcdefgh") + emoji + ", xyz");
}

TEST(ConversationNames, LimitAddsCommaAndEllipsis)
{
    TMessageIndexRecord c;
    c.setMessageSource(MessageSourceMessenger);
    for (const char* a : {"aaaaaaa", "bbbbbbb"}) { // joined: 16 characters
        auto p = std::make_shared<TMessageAccountRecord>();
        p->setKey(QString::fromLatin1(a));
        p->addAddress(QString::fromLatin1(a));
        c.AddAccountRecord(p);
    }
    // The limit covers the names alone: ten characters, "aaaaaaa, b", and then ",..." on top, 14
    // in all.
    EXPECT_EQ(c.GetContactNames(0, 10), QStringLiteral("aaaaaaa, b,..."));
    EXPECT_EQ(c.GetDisplayName(), QStringLiteral("aaaaaaa, bbbbbbb"));
    // The participants are unchanged. Whether their names stand in for a missing display name
    // depends on the source, and with 7 they do not.
    c.setMessageSource(7);
    EXPECT_TRUE(c.GetDisplayName().isEmpty());
}

TEST(ConversationPreview, TextAndTimeComeFromTheLastDisplayableMessage)
{
    kit::FakeAppServices services;
    MessageManager store;
    // The conversation knows its last message only by key and gets the record through the manager
    // registered here. Without this entry there would be no text to show.
    services.managers[MessageSourceiOSSMS] = &store;

    auto conv = std::make_shared<TMessageIndexRecord>();
    // Has to be a reference: the messages added below must land in the manager's own dictionary,
    // where the conversation looks them up.
    auto& messages = store.GetMessageRecordList(MessageDBTypeNormal);
    auto add = [&](const char* key, double time, quint64 type, const QString& text) {
        auto m = std::make_shared<TMessageRecord>();
        m->setKey(QString::fromLatin1(key));
        m->setUnixTime(time);
        m->setMessageType(type);
        m->setMSG(text);
        messages.insert(m->Key(), m);
        conv->LinkMessageRecord(messages, m, true);
        return m;
    };
    EXPECT_TRUE(conv->GetDisplayText().isEmpty());
    add("t", kBase, MessageTypeText, QStringLiteral("hello"));
    auto link = add("l", kBase + 10.7, MessageTypeLinkText, QString());
    // Set after the message was linked and still shown, because the preview is made when it is
    // asked for and not when linking.
    link->setURL(QStringLiteral("https://example.org"));
    EXPECT_EQ(conv->GetDisplayText(), QStringLiteral("Link: https://example.org"));
    // The time of the link message is kBase + 10.7; the fraction is dropped, not rounded up to 11.
    EXPECT_EQ(conv->GetUnixTime(), quint64(kBase + 10));
    auto card = add("c", kBase + 20, MessageTypeContact, QString());
    EXPECT_EQ(conv->GetDisplayText(), QStringLiteral("Attachment: Contact"));
    auto other = add("o", kBase + 30, MessageTypeOther, QString());
    other->SetAdditionalInfo(QStringLiteral("DisplayInIndexContent"), QStringLiteral("Group renamed"));
    EXPECT_EQ(conv->GetDisplayText(), QStringLiteral("Group renamed"));
    add("f", kBase + 40, MessageTypeFile, QString());
    EXPECT_EQ(conv->GetDisplayText(), QStringLiteral("Group renamed")) << "a file is never the preview";
    // Text and time have to come from the same message: the file at +40 moves neither of them.
    EXPECT_EQ(conv->GetUnixTime(), quint64(kBase + 30));

    // The conversation's own values win while only the list was read.
    conv->setReadMessageStatus(1);
    // With status 1 the linked messages are not consulted. The conversation has no text or time of
    // its own yet, hence an empty text and 0.
    EXPECT_TRUE(conv->GetDisplayText().isEmpty());
    EXPECT_EQ(conv->GetUnixTime(), 0u);
    conv->setReadMessageStatus(0);
    // The status is 0 again, yet a text and a time set on the conversation itself come before
    // those of the last message.
    conv->setMSG(QStringLiteral("own"));
    conv->setUnixTime(5);
    EXPECT_EQ(conv->GetDisplayText(), QStringLiteral("own"));
    EXPECT_EQ(conv->GetUnixTime(), 5u);
}

TEST(ConversationRecord, CopyKeepsIdentityAndDropsTheList)
{
    Fixture f;
    f.conversation.setKey(QStringLiteral("chat-1"));
    f.conversation.setDisplayName(QStringLiteral("Team"));
    f.conversation.setMessageSource(MessageSourceMessenger);
    f.conversation.AddAccountRecord(groupWithParticipants(1, 2).MessageAccountRecordDictionary().first());
    f.link({"a", kBase});
    const auto c = f.conversation.copy();
    EXPECT_EQ(c->Key(), QStringLiteral("chat-1"));
    EXPECT_EQ(c->DisplayName(), QStringLiteral("Team"));
    EXPECT_EQ(c->MessageSource(), quint64(MessageSourceMessenger));
    // A copy starts without messages: first key, participants and counts are empty, so they have
    // to be filled anew. Only the days come along.
    EXPECT_TRUE(c->FirstMessageRecordKey().isEmpty());
    EXPECT_TRUE(c->MessageAccountRecordDictionary().isEmpty());
    EXPECT_TRUE(c->MessageCountDictionary().isEmpty());
    ASSERT_EQ(c->DaysDictionary().size(), 1);
    // Compares pointers, not contents. Both conversations hold the same day record, so a change
    // made through one is seen through the other.
    EXPECT_EQ(c->DaysDictionary().first(), f.conversation.DaysDictionary().first()) << "days are shared";
}

TEST(ConversationRecord, DaysWithoutDateAreNotStored)
{
    TMessageIndexRecord c;
    // Its date is left unset. A key that reads like a day is not enough to be stored.
    auto zero = std::make_shared<TMessageIndexDaysRecord>();
    zero->setKey(QStringLiteral("Jan 1, 1970"));
    c.AddorSetDaysRecord(zero, false);
    EXPECT_TRUE(c.DaysDictionary().isEmpty());
    auto day = std::make_shared<TMessageIndexDaysRecord>();
    day->setKey(QStringLiteral("Sep 13, 2020"));
    day->setDate(1599955200);
    // Switched off on purpose, to see that storing the day switches it on again.
    day->setEnabled(false);
    c.AddorSetDaysRecord(day, false);
    EXPECT_EQ(c.GetDaysArray().size(), 1);
    EXPECT_TRUE(day->Enabled());
    // A null record adds nothing, but true as second argument clears the days stored so far. The
    // array must go with them, back to having no value, or it would still list a day that is gone.
    c.AddorSetDaysRecord(nullptr, true);
    EXPECT_TRUE(c.DaysDictionary().isEmpty());
    EXPECT_FALSE(c.DaysArray().has_value());
}

} // namespace
