// The iPhone SMS row generator: which rows a message gives, in which order, and the tail.
#include "kit/qt_printers.h"
#include "kit/conversation_builder.h"
#include "kit/fake_app_services.h"
#include "kit/fake_conversation_host.h"
#include "model/common_controller.h"
#include "ui/cells/message_cell_info.h"
#include "ui/cells/message_cell_sms.h"
#include "ui/cells/text_measurer.h"
#include "ui/conversation/conversation_walk.h"
#include "ui/conversation/message_view_controller.h"

#include <gtest/gtest.h>

#include <functional>

namespace velmor {
namespace {

// Turns short message lists into rows through the iPhone SMS walk and compares them, written as
// short strings, with the expected sequence. A case fills a conversation builder; rows() walks it
// into a new view and names the resulting cells in order, with a bubble's tail as "+" or "-". Most
// cases place two or three messages at small offsets from T0, so that the gap, side, sender or
// service between neighbours decides the outcome. The settings are global, so they are set again
// for each walk and restored after each test.
constexpr double T0 = 1600000000;

// One conversation and the rows it must give. The two defaulted members come last, so a case that
// needs neither another theme nor another target can stop after its rows.
struct GeneratorCase {
    const char* name;
    // Called by rows() once the settings are in place, so it may change a setting as well as add
    // messages.
    std::function<void(kit::ConversationBuilder&)> messages;
    QStringList rows;
    const char* theme = "2";
    quint64 target = MessagePaintTargetScreen;
};

class SmsRowGeneratorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        installTextMeasurer(&measurer);
        set("CONST_HideMMSPanel", "1");
    }
    // Cases may leave another theme or visible attachment panels behind; both are put back so that
    // later tests do not depend on which case ran last.
    void TearDown() override
    {
        installTextMeasurer(nullptr);
        set("CONST_HideMMSPanel", "0");
        set("CONST_CURRENTTHEME_IOSSMS", "2");
    }
    static void set(const char* key, const char* value)
    {
        commonController::sharedInstance().setVar(QString::fromLatin1(key), QString::fromLatin1(value));
    }

    // The rows of a walk: "service:<text>", "number:<text>", "date" ("date:Date unknown" for
    // the heading of the messages without a date), "event:<text>", or the
    // bubble's message key with "+" (tail) or "-" (no tail).
    QStringList rows(const GeneratorCase& c)
    {
        // New for each walk, as are the view and the walk state below: message keys start at m1
        // again and no neighbour is carried over from the case before.
        kit::FakeAppServices services;
        kit::ConversationBuilder conv(services);
        set("CONST_CURRENTTHEME_IOSSMS", c.theme);
        set("CONST_HideMMSPanel", "1");
        // Has to follow the two settings above: a case that shows attachment panels overrides the
        // "1" just set, and would lose its change if the order were reversed.
        c.messages(conv);
        SSMessageViewController view;
        FixedControlView table(600);
        WalkState state;
        displayOrSaveMessage_iOS_SMS(view, conv.key(), 0, c.target, 1, state, 0, &table);
        QStringList out;
        for (const MessageCellPtr& cell : view.MessageCellsDictionary()) {
            // Bubbles are told by their class, the other rows by their kind.
            if (auto* sms = dynamic_cast<SSMessageCellSMS*>(cell.get())) {
                out << sms->MessageRecordKey() + (sms->withTail() ? "+" : "-");
                // Checked for each bubble in each case: the message must hold the number of the
                // row that shows it.
                EXPECT_EQ(conv.store().GetMessageRecordList(0).value(sms->MessageRecordKey())->CellKey(), cell->Key());
            } else if (cell->rowKind() == "date") {
                // An ordinary date row loses its text here, so the cases do not depend on how a
                // date is worded.
                out << (cell->stringValue() == kDateUnknown ? "date:" + kDateUnknown : QStringLiteral("date"));
            } else if (cell->rowKind() == "service") {
                out << "service:" + cell->stringValue();
            } else if (cell->rowKind() == "number-changed") {
                out << "number:" + cell->stringValue();
            } else {
                // Remaining kinds name themselves; a group event comes out as "event:" and its
                // text.
                out << cell->rowKind() + ":" + cell->stringValue();
            }
        }
        return out;
    }

    kit::FakeConversationHost host;
    FakeTextMeasurer measurer;
};

TEST_F(SmsRowGeneratorTest, RowSequences)
{
    using kit::ConversationBuilder;
    const GeneratorCase cases[] = {
        {"first message: service change, date, bubble",
         [](ConversationBuilder& c) { c.add({.text = "hi", .time = T0}); },
         {"service:iMessage", "date", "m1+"}},
        {"a gap of exactly 1260 s gives no date row",
         [](ConversationBuilder& c) {
             c.add({.text = "a", .time = T0});
             // The limit itself is still no gap: only more than 1260 s gives a date row, as the
             // next case shows with 1261.
             c.add({.text = "b", .time = T0 + 1260, .sender = "1"});
         },
         {"service:iMessage", "date", "m1+", "m2+"}},
        {"a gap of 1261 s gives one",
         [](ConversationBuilder& c) {
             c.add({.text = "a", .time = T0});
             c.add({.text = "b", .time = T0 + 1261, .sender = "1"});
         },
         {"service:iMessage", "date", "m1+", "date", "m2+"}},
        {"sent 59 s apart: only the last keeps its tail",
         [](ConversationBuilder& c) {
             c.add({.text = "a", .time = T0, .sent = true});
             // Less than 60 s after a message of the same side takes the earlier one's tail; at
             // exactly 60 s, in the next case, it stays.
             c.add({.text = "b", .time = T0 + 59, .sent = true});
         },
         {"service:iMessage", "date", "m1-", "m2+"}},
        {"sent 60 s apart: both keep their tails",
         [](ConversationBuilder& c) {
             c.add({.text = "a", .time = T0, .sent = true});
             c.add({.text = "b", .time = T0 + 60, .sent = true});
         },
         {"service:iMessage", "date", "m1+", "m2+"}},
        {"received from one sender, then another, then one without a key",
         [](ConversationBuilder& c) {
             // Only m1 is followed by its own sender, 5 s later, and loses its tail. m2 is
             // followed by sender 2 and m3 by a message without a sender key, so both keep theirs.
             c.add({.text = "a", .time = T0, .sender = "1"});
             c.add({.text = "b", .time = T0 + 5, .sender = "1"});
             c.add({.text = "c", .time = T0 + 10, .sender = "2"});
             c.add({.text = "d", .time = T0 + 15, .sender = ""});
         },
         {"service:iMessage", "date", "m1-", "m2+", "m3+", "m4+"}},
        {"the picture look keeps every tail",
         [](ConversationBuilder& c) {
             c.add({.text = "a", .time = T0, .sent = true});
             // One second apart would cost m1 its tail under theme "2"; theme "1", given after the
             // rows, keeps it.
             c.add({.text = "b", .time = T0 + 1, .sent = true});
         },
         {"service:iMessage", "date", "m1+", "m2+"}, "1"},
        {"an attachment still to download never has a tail",
         [](ConversationBuilder& c) {
             // Shows the panels that rows() has just hidden, or there would be no bubble to check.
             // The case uses theme "1", where tails otherwise stay, so the missing one is due to
             // the message type.
             commonController::sharedInstance().setVar("CONST_HideMMSPanel", QStringLiteral("0"));
             c.add({.text = "file.heic", .time = T0, .sent = true, .type = MessageTypeNeedDownload});
         },
         {"service:iMessage", "date", "m1-"}, "1"},
        {"iMessage after SMS, and SMS after iMessage",
         [](ConversationBuilder& c) {
             c.add({.text = "a", .time = T0, .iMessage = false});
             // Steps of 100 s are too short for a date row and too long to cost a tail, so only
             // the service rows vary.
             c.add({.text = "b", .time = T0 + 100, .iMessage = true, .sender = "1"});
             c.add({.text = "c", .time = T0 + 200, .iMessage = false, .sender = "2"});
         },
         {"service:Text Message", "date", "m1+", "service:iMessage", "m2+", "service:Text Message", "m3+"}},
        // The event is the next message of the same side within a minute: the bubble before
        // it loses its tail.
        {"a group event gets its own date row one second later, and no bubble",
         [](ConversationBuilder& c) {
             c.add({.text = "a", .time = T0});
             c.add({.text = "Ann named the conversation Trip", .time = T0 + 1, .itemType = 2});
             // One second after the event and without a date row of its own: the extra date row
             // belongs to the event alone.
             c.add({.text = "b", .time = T0 + 2, .sender = "1"});
         },
         {"service:iMessage", "date", "m1-", "date", "event:Ann named the conversation Trip", "m3+"}},
        {"a hidden bubble keeps its service row but gets no date row",
         [](ConversationBuilder& c) {
             c.add({.text = "photo.heic", .time = T0, .type = MessageTypeNeedDownload});
             // The single date row is this message's. The service row came from the hidden message
             // before it, and as both are iMessage no second one follows.
             c.add({.text = "b", .time = T0 + 5000, .sender = "1"});
         },
         {"service:iMessage", "date", "m2+"}},
        {"the owner's number changed",
         [](ConversationBuilder& c) {
             c.store().AddMyID("+15550000001");
             c.store().AddMyID("+15550000002");
             c.add({.text = "a", .time = T0, .sent = true, .myIDIndex = 0});
             c.add({.text = "b", .time = T0 + 100, .sent = true, .myIDIndex = 1});
             // An index of -1 names no number, so going from 1 to -1 is not reported as a change,
             // while going from 0 to 1 is.
             c.add({.text = "c", .time = T0 + 200, .sent = true, .myIDIndex = -1});
         },
         {"service:iMessage", "date", "m1+", "number:Number changed to +15550000002", "m2+", "m3+"}},
        // Deleted messages whose date was lost stand last: one heading of their own, never
        // the 1970 of their time 0 nor the day of the message before them.
        // One whose service was lost claims none.
        {"messages without a date after a dated one",
         [](ConversationBuilder& c) {
             c.add({.text = "a", .time = T0, .detail = MessageDBTypeDetailFreeBlock});
             // Not an iMessage, yet no "Text Message" row appears, because its service is marked
             // as lost. The next message has the same sender and the same time 0, so this one
             // loses its tail.
             c.add({.text = "b", .time = 0, .iMessage = false, .sender = "1",
                    .info = {{"DeletedMessage_ServiceLost", true}}, .detail = MessageDBTypeDetailFreeBlock});
             // Shares the heading already given for m2, but gets a service row, since the message
             // before it did not count as iMessage.
             c.add({.text = "c", .time = 0, .sender = "1", .detail = MessageDBTypeDetailUnallocated});
         },
         {"service:iMessage", "date", "m1+", "date:Date unknown", "m2-", "service:iMessage", "m3+"}},
        {"only messages without a date",
         [](ConversationBuilder& c) {
             c.add({.text = "a", .time = 0, .detail = MessageDBTypeDetailFreeBlock});
             // A time of 100 also counts as no date: the message stays under the one heading and
             // gets no row for 1970.
             c.add({.text = "b", .time = 100, .sender = "1", .detail = MessageDBTypeDetailFreeBlock});
         },
         {"service:iMessage", "date:Date unknown", "m1+", "m2+"}},
    };
    for (const GeneratorCase& c : cases)
        EXPECT_EQ(rows(c), c.rows) << c.name;
}

// A message the save filters skip gives no rows, yet the next message's service, number
// and date decisions compare with it.
TEST_F(SmsRowGeneratorTest, SkippedMessageIsStillTheNextOnesNeighbour)
{
    // Needed for the printer walk below, where the message with selectVersion 0 is to be left out.
    handWindowState({.printing = true});
    const GeneratorCase c{"",
                          [](kit::ConversationBuilder& conv) {
                              conv.add({.text = "a", .time = T0, .iMessage = true});
                              conv.add({.text = "skipped", .time = T0 + 5000, .iMessage = false, .selectVersion = 0});
                              // Compared with the skipped message it is 500 s later and of the
                              // same service, so it gets neither row. Compared with m1 it would be
                              // 5500 s later and of another service, and would get both.
                              conv.add({.text = "c", .time = T0 + 5500, .iMessage = false, .sender = "1"});
                          },
                          {"service:iMessage", "date", "m1+", "m3+"},
                          "2",
                          MessagePaintTargetPrinter};
    EXPECT_EQ(rows(c), c.rows);

    // Leaves attachments out of the PDF walk. It stays on for the screen walk further down, which
    // must show the attachment all the same.
    host.ignoreMMS = true;
    const GeneratorCase attachments{"",
                                    [](kit::ConversationBuilder& conv) {
                                        conv.add({.text = "a", .time = T0});
                                        conv.add({.text = "pic", .time = T0 + 1, .type = MessageTypeImage,
                                                  .attachment = "at1"});
                                    },
                                    // The left-out picture is still the next message for the tail.
                                    {"service:iMessage", "date", "m1-"},
                                    "2",
                                    MessagePaintTargetPDF};
    EXPECT_EQ(rows(attachments), attachments.rows);
    // On the screen attachments are always included (the picture cannot be had here and
    // becomes a need-download bubble, hidden while attachment panels are hidden).
    const GeneratorCase screen{"",
                               [&](kit::ConversationBuilder& conv) {
                                   set("CONST_HideMMSPanel", "0");
                                   // Adds the same two messages again, so only the target and the
                                   // panel setting differ from the PDF walk.
                                   attachments.messages(conv);
                               },
                               {"service:iMessage", "date", "m1-", "m2-"}};
    // m1 has no tail because m2 follows within a second, m2 because an attachment still to
    // download never has one.
    EXPECT_EQ(rows(screen), screen.rows);
}

} // namespace
} // namespace velmor
