// The WhatsApp row generator through its walk: day rows, notices and bubbles in order,
// and the sender-name and tail flags it leaves on the records. Times are UTC (the test
// main pins the zone).
#include "kit/fake_app_services.h"
#include "kit/fake_conversation_host.h"
#include "kit/whatsapp_conversation.h"
#include "model/common_controller.h"
#include "platform/dates.h"
#include "ui/cells/text_measurer.h"
#include "ui/conversation/conversation_walk.h"
#include "ui/conversation/message_view_controller.h"

#include <gtest/gtest.h>

namespace velmor {
namespace {

// The names a store would give: the sender's key.
class NamingServices : public kit::FakeAppServices {
public:
    // Tying the name to the record's key gives every received message with a sender a name, so the
    // name flags in the tests turn on the walk's own rules and not on a missing name.
    QString GetContactNames(MessageSourceType, const TMessageRecord& m, int, qsizetype) override
    {
        return m.MessageAccountRecordKey();
    }
};

// The value is a midnight, so an offset below 86400 falls on the first day and 86400 itself opens
// the second. The day boundaries in the cases below rest on this.
constexpr qint64 kDay = 1599955200; // Sep 13, 2020 00:00 UTC

struct Msg {
    qint64 at;             // seconds after kDay
    // The empty string is also what marks the record as sent: walk() tests the first character for
    // the terminating zero.
    const char* sender;    // "" for a sent message
    quint64 type = MessageTypeText;
    int mt = 0;            // WhatsApp "MessageType"
    int ge = 0;            // "GroupEventType"
};

struct Expected {
    const char* rows;      // row kinds, space separated ("date", "notice", or "b" for a bubble)
    const char* names;     // DataBool2 per message, "1"/"0"
    const char* tails;     // DataBool1 per message
};

class WhatsAppGeneratorTest : public ::testing::Test {
protected:
    // The measurer is a member of the fixture, so TearDown withdraws the pointer before the member
    // is destroyed.
    void SetUp() override { installTextMeasurer(&measurer); }
    void TearDown() override { installTextMeasurer(nullptr); }

    // Walks the messages as one conversation and answers the rows and flags.
    Expected walk(const std::vector<Msg>& messages, bool group, QStringList* names, QStringList* tails,
                  quint64 target = MessagePaintTargetScreen)
    {
        // The cases of one test share services and view, so each walk takes a fresh key, c1, c2
        // and so on, and its conversation can't be confused with the one before it.
        kit::WhatsAppConversation chat(services, {.group = group, .key = QStringLiteral("c%1").arg(++walks)});
        // The records are held here because the walk leaves the name and tail flags on them, not
        // in the rows, and they are read once it has ended.
        std::vector<TMessageRecordPtr> records;
        for (const Msg& m : messages)
            records.push_back(chat.add({.text = "hi",
                                        .time = double(kDay + m.at),
                                        .sent = *m.sender == 0,
                                        .sender = QString::fromLatin1(m.sender),
                                        .type = m.type,
                                        .info = {{"MessageType", m.mt}, {"GroupEventType", m.ge}}}));
        WalkState state;
        displayOrSaveMessage_iOS_WhatsappWABusiness(view, chat.source(), chat.key(), MessageDBTypeNormal, target, 1,
                                                    state, ConversationSplitWhole, &table);
        QStringList kinds;
        // One view serves several walks, so the expected rows hold only if a walk begins by
        // dropping the rows of the previous one.
        for (const auto& row : view.MessageCellsDictionary()) {
            const QString kind = row->rowKind();
            // Every kind that begins with "whatsapp" becomes "b", so the cases check where bubbles
            // stand among days and notices, not which sort of bubble was made.
            kinds << (kind.startsWith("whatsapp") ? QStringLiteral("b") : kind);
        }
        // The flags are appended in message order, one per record and also for notices, so a
        // caller passes empty lists.
        for (const auto& r : records) {
            *names << QString::number(r->DataBool2());
            *tails << QString::number(r->DataBool1());
        }
        rows = kinds.join(' ');
        return {};
    }

    NamingServices services;
    kit::FakeConversationHost host;
    FakeTextMeasurer measurer;
    SSMessageViewController view;
    // The hit test below relies on this 600: x = 300 is its middle.
    FixedControlView table{600};
    QString rows;
    int walks = 0;
};

TEST_F(WhatsAppGeneratorTest, RowSequencesAndFlags)
{
    // In the group case the fourth message shows its name again after a file and carries a tail
    // because a 512 row follows, while the change from anna to ben brings a new name but no tail.
    // In the one-to-one case 1800 is 00:30 and 23 hours later is 23:30, still the same day; 86400
    // + 600 is 00:10 of the next. The last case puts a message exactly on midnight, which belongs
    // to the day it starts.
    const struct {
        const char* name;
        bool group;
        std::vector<Msg> messages;
        Expected expected;
    } cases[] = {
        {"group names after a text, a file and a 512 row",
         true,
         {{60, "anna"}, {120, "anna"}, {180, "anna", MessageTypeFile}, {240, "anna"}, {300, "anna", MessageTypeOther},
          {360, "anna"}, {420, "ben"}, {480, "anna", MessageTypeImage}},
         {"date b b b b b b b b", "1 0 0 1 1 1 1 1", "0 0 0 1 0 0 0 1"}},
        {"one-to-one: no names; 23 hours apart share a day; a sent run ends at a received message",
         false,
         {{1800, ""}, {1800 + 23 * 3600, ""}, {86400 + 600, "anna"}},
         {"date b b date b", "0 0 0", "0 1 1"}},
        {"one minute apart across midnight: two days, the first keeps its tail",
         false,
         {{86400 - 30, "anna"}, {86400 + 30, "anna"}},
         {"date b date b", "0 0", "1 1"}},
        {"notices: mt 6 opens its day; mt 10 with ge 5 is a bubble, with ge 2 a notice; mt 54 has no tail",
         true,
         {{60, "anna", MessageTypeOther, 6}, {86400, "anna", MessageTypeOther, 10, 5},
          {86460, "anna", MessageTypeOther, 10, 2}, {86520, "", MessageTypeVideo, 54}},
         {"date notice date b notice b", "0 1 0 0", "0 1 0 0"}},
    };
    for (const auto& c : cases) {
        // Declared inside the loop, since walk() only appends and flags of an earlier case would
        // otherwise stay in front.
        QStringList names, tails;
        walk(c.messages, c.group, &names, &tails);
        EXPECT_EQ(rows, c.expected.rows) << c.name;
        EXPECT_EQ(names.join(' '), c.expected.names) << c.name;
        EXPECT_EQ(tails.join(' '), c.expected.tails) << c.name;
    }
}

TEST_F(WhatsAppGeneratorTest, DayAndNoticeRowsAreHitWhereTheirBoxIsDrawn)
{
    QStringList names, tails;
    walk({{60, "anna", MessageTypeOther, 6}}, true, &names, &tails);
    ASSERT_EQ(rows, "date notice");
    // Both rows go through the same checks, so the day heading and the notice must each answer for
    // the box and not for the full width of the table.
    for (const auto& row : view.MessageCellsDictionary()) {
        EXPECT_EQ(row->controlView(), &table);
        EXPECT_TRUE(row->mouseInBubble({300, 5}));  // the centred box
        EXPECT_FALSE(row->mouseInBubble({2, 5}));   // not the table's left edge
    }
}

TEST_F(WhatsAppGeneratorTest, OutputLeavesOutUnselectedAndAttachmentRows)
{
    kit::WhatsAppConversation chat(services, {.key = "out"});
    // The minimum generation is 2: records carrying 2 are chosen, the one carrying 1 is not.
    chat.conversation()->setSelectVersionMin_Message(2);
    chat.add({.text = "kept", .time = double(kDay), .selectVersion = 2});
    chat.add({.text = "not chosen", .time = double(kDay + 60), .selectVersion = 1});
    chat.add({.text = "picture", .time = double(kDay + 120), .attachment = "a1", .selectVersion = 2});
    // The picture carries generation 2 like the kept text, so it is this setting and not the
    // choice that its absence tests.
    host.ignoreMMS = true;
    WalkState state;
    displayOrSaveMessage_iOS_WhatsappWABusiness(view, chat.source(), chat.key(), MessageDBTypeNormal,
                                                MessagePaintTargetPDF, 1, state, ConversationSplitWhole, &table);
    QStringList shown;
    // A heading is listed by its kind because its text is a formatted day; a bubble is listed by
    // its text, which tells which message survived.
    for (const auto& row : view.MessageCellsDictionary())
        shown << (row->rowKind() == "date" ? row->rowKind() : row->stringValue());
    EXPECT_EQ(shown.join('|'), "date|kept");
    // On the screen nothing is left out.
    WalkState screen;
    displayOrSaveMessage_iOS_WhatsappWABusiness(view, chat.source(), chat.key(), MessageDBTypeNormal,
                                                MessagePaintTargetScreen, 1, screen, ConversationSplitWhole, &table);
    // One heading and three bubbles: the messages lie within two minutes after midnight and share
    // a day.
    EXPECT_EQ(view.numberOfRows(), 4);
}

// Deleted messages whose date was lost stand last under one heading of their own; the
// bubble before it ends its day's run.
TEST_F(WhatsAppGeneratorTest, MessagesWithoutADateShareTheirOwnHeading)
{
    kit::WhatsAppConversation chat(services, {.key = "undated"});
    const auto dated = chat.add({.text = "dated", .time = double(kDay + 60), .sender = "anna"});
    for (const char* text : {"first undated", "second undated"}) {
        const auto m = chat.add({.text = text, .time = 0, .sender = "anna"});
        m->setDBTypeDetail(MessageDBTypeDetailFreeBlock);
    }
    // All three records now have the same detail and the same sender, so the date alone can
    // separate the first from the others and give it its tail.
    dated->setDBTypeDetail(MessageDBTypeDetailFreeBlock);
    WalkState state;
    displayOrSaveMessage_iOS_WhatsappWABusiness(view, chat.source(), chat.key(), MessageDBTypeNormal,
                                                MessagePaintTargetScreen, 1, state, ConversationSplitWhole, &table);
    QStringList days;
    for (const auto& row : view.MessageCellsDictionary())
        if (row->rowKind() == "date")
            days << row->stringValue();
    // Two undated messages, yet one heading: a second kDateUnknown in the list would fail here.
    EXPECT_EQ(days, QStringList({dates::format(double(kDay + 60), QStringLiteral("MMM d, yyyy")), kDateUnknown}));
    EXPECT_TRUE(dated->DataBool1()) << "the last bubble of its day";
}

TEST_F(WhatsAppGeneratorTest, BubblesKnowTheirRowAndSource)
{
    kit::WhatsAppConversation chat(services, {.source = MessageSourceiOSWABusiness, .key = "biz"});
    const auto m = chat.add({.text = "hello", .time = double(kDay)});
    WalkState state;
    displayOrSaveMessage_iOS_WhatsappWABusiness(view, MessageSourceiOSWABusiness, chat.key(), MessageDBTypeNormal,
                                                MessagePaintTargetScreen, 1, state, ConversationSplitWhole, &table);
    // Asserted before the bubble is fetched: row 0 is the day heading, so the bubble can only be
    // row 1.
    ASSERT_EQ(view.numberOfRows(), 2);
    const auto bubble = view.cellAt(1);
    EXPECT_EQ(bubble->MessageSource(), quint64(MessageSourceiOSWABusiness));
    EXPECT_EQ(bubble->Key(), 1u);
    // The link runs both ways: the bubble's Key is its row, and the record's CellKey leads back to
    // that row.
    EXPECT_EQ(m->CellKey(), 1u);
    EXPECT_EQ(bubble->stringValue(), "hello");
}

} // namespace
} // namespace velmor
