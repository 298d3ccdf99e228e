// The row registry and the print font-size offset.
#include "kit/conversation_builder.h"
#include "kit/fake_app_services.h"
#include "kit/fake_conversation_host.h"
#include "model/common_controller.h"
#include "ui/cells/text_measurer.h"
#include "ui/conversation/conversation_walk.h"
#include "ui/conversation/message_view_controller.h"

#include <gtest/gtest.h>

namespace velmor {
namespace {

// Builds small conversations, walks them into a view controller and checks the rows it then holds:
// their numbers, cells, heights and the names it gives for participants. The walk numbers the rows
// from 0 and writes a shown bubble's number back into its message, so row and message can find
// each other. The text measurer and the settings are shared by the whole process, so the fixture
// sets them before each test. The last test stands outside the fixture and checks how the print
// slider becomes a font-size offset.
class RowRegistryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        installTextMeasurer(&measurer);
        auto& s = commonController::sharedInstance();
        s.setVar("CONST_CURRENTTHEME_IOSSMS", QStringLiteral("2"));
        s.setVar("CONST_HideMMSPanel", QStringLiteral("1"));
    }
    void TearDown() override
    {
        // The installed pointer refers to a member of this fixture, so it has to be withdrawn
        // before the fixture is destroyed.
        installTextMeasurer(nullptr);
        commonController::sharedInstance().setVar("CONST_HideMMSPanel", QStringLiteral("0"));
    }

    // Stands before conv, whose initialiser uses it: members are built in the order they are
    // declared.
    kit::FakeAppServices services;
    kit::FakeConversationHost host;
    kit::ConversationBuilder conv{services};
    FakeTextMeasurer measurer;
    SSMessageViewController view;
    FixedControlView table{600};
};

TEST_F(RowRegistryTest, HiddenBubblesLeaveNoGapInTheRowNumbers)
{
    // Five messages within a minute of each other; the third is an attachment still to be
    // downloaded, hidden while attachment panels are hidden.
    for (int i = 0; i < 5; ++i)
        conv.add({.text = QStringLiteral("m%1").arg(i), .time = 1600000000.0 + i,
                  .type = quint64(i == 2 ? MessageTypeNeedDownload : MessageTypeText)});
    // A mark that cannot be a row number here: if 77 is still there after the walk, the hidden
    // message was not numbered.
    conv.message(3)->setCellKey(77);
    WalkState state;
    displayOrSaveMessage_iOS_SMS(view, conv.key(), 0, MessagePaintTargetScreen, 1, state, 0, &table);

    // service change, date, then four bubbles
    ASSERT_EQ(view.numberOfRows(), 6);
    for (qsizetype row = 0; row < view.numberOfRows(); ++row)
        EXPECT_EQ(view.cellAt(row)->Key(), quint64(row));
    // Rows 0 and 1 are the service change and the date, so bubbles start at 2; the fourth message
    // gets 4, directly after the second message's 3.
    EXPECT_EQ(conv.message(1)->CellKey(), 2u);
    EXPECT_EQ(conv.message(2)->CellKey(), 3u);
    EXPECT_EQ(conv.message(3)->CellKey(), 77u); // hidden: unchanged
    EXPECT_EQ(conv.message(4)->CellKey(), 4u);
    EXPECT_EQ(conv.message(5)->CellKey(), 5u);
    // The screen walk leaves reloading to whoever shows the rows.
    EXPECT_EQ(host.reloads, 0);
}

TEST_F(RowRegistryTest, ParticipantNamesAreRememberedPerMessagePartyWhileAWalkBuildsRows)
{
    TMessageRecord ann, bob;
    // Both share conversation and direction, so only the account key set below tells the two
    // parties apart.
    for (TMessageRecord* m : {&ann, &bob}) {
        m->setMessageIndexRecordKey("group");
        m->setDirection(MessageDirectionReceived);
    }
    ann.setMessageAccountRecordKey("ann@s.whatsapp.net");
    bob.setMessageAccountRecordKey("bob@s.whatsapp.net");
    const MessageSourceType wa = MessageSourceiOSWhatsApp;
    {
        // Answers are remembered while this object lives; the end of the block ends that, as the
        // last check shows.
        const SSMessageViewController::NamesMemo memo(view);
        services.contactNames = "Ann";
        EXPECT_EQ(view.participantNames(wa, ann, 0, 0), "Ann");
        // The store answers differently now: what was asked before is remembered, anything
        // else (another party, other formats, another length) is asked again.
        services.contactNames = "Other";
        EXPECT_EQ(view.participantNames(wa, ann, 0, 0), "Ann");
        EXPECT_EQ(view.participantNames(wa, bob, 0, 0), "Other");
        EXPECT_EQ(view.participantNames(wa, ann, 3, 0), "Other");
        EXPECT_EQ(view.participantNames(wa, ann, 0, 100), "Other");
        // The direction is part of what is remembered: the same party, now as sent, is asked
        // again.
        ann.setDirection(MessageDirectionSent);
        EXPECT_EQ(view.participantNames(wa, ann, 0, 0), "Other");
    }
    // The walk over, the store is asked every time.
    services.contactNames = "Later";
    EXPECT_EQ(view.participantNames(wa, bob, 0, 0), "Later");
}

TEST_F(RowRegistryTest, DataSourceAnswersFromTheRegistry)
{
    // One message gives three rows: service change 0, date 1, bubble 2. Row 3 is therefore the
    // first one out of range.
    conv.add({.text = "hello"});
    WalkState state;
    displayOrSaveMessage_iOS_SMS(view, conv.key(), 0, MessagePaintTargetPDF, 1, state, 0, &table);
    EXPECT_EQ(host.reloads, 1); // output walks reload the table once
    ASSERT_EQ(view.numberOfRows(), 3);
    EXPECT_EQ(view.objectValueOfRow(2), "hello");
    // Must exceed 1.0, the height answered for a row that does not exist, to prove that the bubble
    // was measured.
    EXPECT_GT(view.heightOfRow(2), 1.0);
    EXPECT_EQ(view.heightOfRow(3), 1.0);
    EXPECT_EQ(view.heightOfRow(-1), 1.0);
    EXPECT_EQ(view.cellAt(3), nullptr);
    EXPECT_FALSE(view.shouldSelectRow(0));

    // Set first so that clear() has something to reset; a key kept beyond it would point at a row
    // that is gone.
    view.setPressedCellKey(2);
    view.clear();
    EXPECT_EQ(view.numberOfRows(), 0);
    EXPECT_FALSE(view.pressedCellKey());
}

TEST_F(RowRegistryTest, EveryMessageFilteredLeavesNoRows)
{
    // The filtered message must take its service and date rows with it, or two rows would remain.
    handWindowState({.printing = true});
    conv.add({.text = "not chosen", .selectVersion = 0});
    WalkState state;
    displayOrSaveMessage_iOS_SMS(view, conv.key(), 0, MessagePaintTargetPrinter, 1, state, 0, &table);
    EXPECT_EQ(view.numberOfRows(), 0);
}

TEST(PrintFontSizeOffset, SliderCountsOnlyWhilePrinting)
{
    kit::FakeConversationHost host;
    SSMessageViewController view;
    // Positions 0 to 3 give (slider - 2) * 2, so 1 gives -2 and 3 gives 2. Outside that range the
    // offset is 0: position 4 does not give 4.
    const struct {
        bool printing;
        int slider;
        double offset;
    } cases[] = {
        {false, 0, 0}, {false, 3, 0}, {true, 0, -4}, {true, 1, -2}, {true, 2, 0}, {true, 3, 2}, {true, 4, 0},
        {true, -1, 0},
    };
    for (const auto& c : cases) {
        handWindowState({.printing = c.printing});
        host.slider = c.slider;
        EXPECT_EQ(view.printFontSizeOffset(), c.offset) << c.printing << " " << c.slider;
    }
}

} // namespace
} // namespace velmor
