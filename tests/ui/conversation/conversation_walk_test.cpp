// The conversation walk: periods of split walks, stopping and continuing, counting.
#include "kit/conversation_builder.h"
#include "kit/fake_app_services.h"
#include "kit/fake_conversation_host.h"
#include "kit/main_queue.h"
#include "model/common_controller.h"
#include "platform/dates.h"
#include "platform/dispatch.h"
#include "ui/cells/text_measurer.h"
#include "ui/conversation/conversation_walk.h"
#include "ui/conversation/message_view_controller.h"

#include <gtest/gtest.h>

#include <atomic>

namespace velmor {
namespace {

constexpr qint64 kDay = 86400;

// Pins a time zone for one test and restores UTC afterwards.
struct ZoneGuard {
    explicit ZoneGuard(const QString& zone) { dates::setTimeZone(zone); }
    ~ZoneGuard() { dates::setTimeZone(QStringLiteral("UTC")); }
};

struct PeriodCase {
    const char* zone;
    double time;
    int split;
    qint64 lower;
    qint64 upper;
};

TEST(WalkPeriod, CalendarYearsAndMonthsWithSignedBounds)
{
    const PeriodCase cases[] = {
        // A year and a month in UTC; December is followed by January of the next year.
        {"UTC", 1560556800 /* 2019-06-15 */, ConversationSplitYear, 1546300800, 1577836800},
        {"UTC", 1576800000 /* 2019-12-20 */, ConversationSplitMonth, 1575158400, 1577836800},
        // A month across the spring daylight-saving change of New York (EST to EDT).
        {"America/New_York", 1615900000 /* 2021-03-16 */, ConversationSplitMonth, 1614574800, 1617249600},
        // January 1970 in UTC starts at 0: a real period, not "no limit".
        {"UTC", 0, ConversationSplitMonth, 0, 2678400},
        {"UTC", 0, ConversationSplitYear, 0, 31536000},
        // West of UTC, time 0 is in December 1969: negative bounds, still one period.
        {"America/New_York", 0, ConversationSplitMonth, -2660400, 18000},
        // A time before 1970 in UTC.
        {"UTC", -40 * kDay, ConversationSplitYear, -31536000, 0},
    };
    for (const PeriodCase& c : cases) {
        ZoneGuard zone(QString::fromLatin1(c.zone));
        const WalkPeriod p = WalkPeriod::of(c.time, c.split);
        SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.time));
        EXPECT_TRUE(p.active);
        EXPECT_EQ(p.lower, c.lower);
        EXPECT_EQ(p.upper, c.upper);
        EXPECT_TRUE(p.contains(c.time));
        // The lower bound belongs to the period, the upper bound to the next one.
        EXPECT_TRUE(p.contains(double(c.lower)));
        EXPECT_FALSE(p.contains(double(c.upper)));
    }
    EXPECT_FALSE(WalkPeriod::of(1560556800, ConversationSplitWhole).active);
    EXPECT_TRUE(WalkPeriod::of(1560556800, ConversationSplitWhole).contains(0));
}

class ConversationWalkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        installTextMeasurer(&measurer);
        commonController::sharedInstance().setVar(QStringLiteral("CONST_CURRENTTHEME_IOSSMS"), QStringLiteral("2"));
    }
    void TearDown() override { installTextMeasurer(nullptr); }

    // Walks with a generator that only records what it was given (the real generator's
    // contract: no rows outside the period, the successor found by key).
    bool walk(WalkState& state, int split, QStringList* generated = nullptr)
    {
        return walkConversation(view, 0, conv.key(), 0, MessagePaintTargetPDF, 1, state, split,
                                [&](const WalkPeriod& period) -> RowGenerator {
                                    return [&, period](const TMessageIndexRecordPtr&, const TMessageRecordPtr&,
                                                       const TMessageRecordPtr& m, TMessageRecordPtr* next) {
                                        if (generated && period.contains(m->UnixTime()))
                                            generated->append(m->MSG());
                                        *next = conv.message(m->Key().mid(1).toInt() + 1);
                                        return bool(*next);
                                    };
                                });
    }

    kit::FakeAppServices services;
    kit::FakeConversationHost host; // a walk reloads the message table when it ends
    kit::ConversationBuilder conv{services};
    FakeTextMeasurer measurer;
    SSMessageViewController view;
    FixedControlView table{600};
};

TEST_F(ConversationWalkTest, YearSplitStopsAtTheFirstMessageOfTheNextYearAndContinues)
{
    conv.add({.text = "a", .time = 1560556800});            // 2019
    conv.add({.text = "b", .time = 1570000000});            // 2019
    conv.add({.text = "c", .time = 1590000000});            // 2020
    conv.add({.text = "d", .time = 1600000000});            // 2020
    WalkState state;
    QStringList generated;
    EXPECT_TRUE(walk(state, ConversationSplitYear, &generated));
    EXPECT_FALSE(state.currentGenerated);
    EXPECT_EQ(state.current->MSG(), "c");
    EXPECT_EQ(state.previous->MSG(), "b");
    EXPECT_EQ(state.minUnixTime, 1546300800);
    EXPECT_EQ(state.bubbleCounter, 2u);
    EXPECT_EQ(generated, QStringList({"a", "b"}));

    generated.clear();
    EXPECT_FALSE(walk(state, ConversationSplitYear, &generated));
    EXPECT_TRUE(state.currentGenerated);
    EXPECT_EQ(state.minUnixTime, 1577836800);
    EXPECT_EQ(state.bubbleCounter, 4u);
    EXPECT_EQ(generated, QStringList({"c", "d"}));
}

TEST_F(ConversationWalkTest, LastMessageStartingTheNextPeriodNeedsOneMoreWalk)
{
    conv.add({.text = "a", .time = 1560556800});
    conv.add({.text = "b", .time = 1590000000});
    WalkState state;
    EXPECT_FALSE(walk(state, ConversationSplitYear));
    EXPECT_FALSE(state.currentGenerated);
    EXPECT_EQ(state.current->MSG(), "b");
    EXPECT_FALSE(walk(state, ConversationSplitYear));
    EXPECT_TRUE(state.currentGenerated);
}

TEST_F(ConversationWalkTest, WholeConversationNeverStopsEarlyAndCountsEveryMessage)
{
    conv.add({.text = "a", .time = 1560556800});
    conv.add({.text = "b", .time = 1590000000});
    conv.add({.text = "c", .time = 1700000000});
    services.sections().setupProgressSection(1, 100, 10, ProgressSectionProportional, ProgressNotifyMain);
    WalkState state;
    QStringList generated;
    EXPECT_FALSE(walk(state, ConversationSplitWhole, &generated));
    EXPECT_TRUE(state.currentGenerated);
    EXPECT_EQ(state.minUnixTime, 0);
    EXPECT_EQ(state.bubbleCounter, 3u);
    EXPECT_EQ(generated, QStringList({"a", "b", "c"}));
    EXPECT_EQ(services.sections().mainProgressDictionary().value(1).pos, 3.0);
}

TEST_F(ConversationWalkTest, MissingConversationOrEmptyConversationAnswersNo)
{
    WalkState state;
    EXPECT_FALSE(displayOrSaveMessage_iOS_SMS(view, "nope", 0, 0, 1, state, 0, &table));
    EXPECT_TRUE(state.currentGenerated);
    // A conversation without messages empties the rows.
    conv.add({.text = "a"});
    displayOrSaveMessage_iOS_SMS(view, conv.key(), 0, 0, 1, state, 0, &table);
    ASSERT_GT(view.numberOfRows(), 0);
    auto empty = std::make_shared<TMessageIndexRecord>();
    empty->setKey("empty");
    conv.store().GetMessageIndexList(0).insert("empty", empty);
    WalkState fresh;
    EXPECT_FALSE(displayOrSaveMessage_iOS_SMS(view, "empty", 0, 0, 1, fresh, 0, &table));
    EXPECT_EQ(view.numberOfRows(), 0);
}

// Carved rows without a time carry 0. In a month split walk in UTC their period starts at
// 0 and they are turned into rows, instead of being taken for "no limit".
TEST_F(ConversationWalkTest, MessagesAtTimeZeroFormTheirOwnPeriod)
{
    conv.add({.text = "unknown time", .time = 0});
    conv.add({.text = "later", .time = 1700000000});
    WalkState state;
    // The later message is the last one: this walk stops at it without making its rows.
    EXPECT_FALSE(displayOrSaveMessage_iOS_SMS(view, conv.key(), 0, MessagePaintTargetPDF, 1, state,
                                              ConversationSplitMonth, &table));
    EXPECT_FALSE(state.currentGenerated);
    EXPECT_EQ(state.minUnixTime, 0);
    QStringList texts;
    for (const MessageCellPtr& cell : view.MessageCellsDictionary())
        if (cell->rowKind() == "sms-text")
            texts << cell->stringValue();
    EXPECT_EQ(texts, QStringList({"unknown time"}));

    EXPECT_FALSE(displayOrSaveMessage_iOS_SMS(view, conv.key(), 0, MessagePaintTargetPDF, 1, state,
                                              ConversationSplitMonth, &table));
    texts.clear();
    for (const MessageCellPtr& cell : view.MessageCellsDictionary())
        if (cell->rowKind() == "sms-text")
            texts << cell->stringValue();
    EXPECT_EQ(texts, QStringList({"later"}));
    EXPECT_TRUE(state.currentGenerated);
    // The previous message carries over the period boundary: the date row compares with it.
    EXPECT_EQ(state.previous->MSG(), "unknown time");
}

TEST_F(ConversationWalkTest, MessageBeforeItsWalksPeriodIsCountedButGivesNoRows)
{
    conv.add({.text = "a", .time = 1590000000});  // 2020
    conv.add({.text = "old", .time = 1560556800}); // 2019, out of time order
    WalkState state;
    EXPECT_FALSE(displayOrSaveMessage_iOS_SMS(view, conv.key(), 0, MessagePaintTargetPDF, 1, state,
                                              ConversationSplitYear, &table));
    EXPECT_EQ(state.bubbleCounter, 2u);
    for (const MessageCellPtr& cell : view.MessageCellsDictionary())
        EXPECT_NE(cell->stringValue(), "old");
}

// Measures like the fake and counts the texts measured off the main thread.
class ThreadCheckingMeasurer : public FakeTextMeasurer {
public:
    QSizeF measure(const QString& text, const TextStyle& style, double maxWidth) const override
    {
        if (!isMainThread())
            ++offMainThread;
        return FakeTextMeasurer::measure(text, style, maxWidth);
    }
    mutable std::atomic<int> offMainThread{0};
};

// The display job walks on a global-queue thread: every cell is made and measured on the
// main thread through a synchronous hop while the main queue runs.
TEST_F(ConversationWalkTest, WalkOnAWorkerMeasuresOnTheMainThread)
{
    ThreadCheckingMeasurer checking;
    installTextMeasurer(&checking);
    for (int i = 0; i < 20; ++i)
        conv.add({.text = QStringLiteral("m%1").arg(i), .time = 1600000000.0 + 2000 * i, .sent = i % 2 == 1});
    std::atomic<bool> done{false};
    dispatchGlobalAsync([&] {
        WalkState state;
        displayOrSaveMessage_iOS_SMS(view, conv.key(), 0, MessagePaintTargetScreen, 1, state, 0, &table);
        done = true;
    });
    ASSERT_TRUE(pumpMainQueueUntil([&] { return done.load(); }));
    waitForGlobalQueue();
    EXPECT_EQ(view.numberOfRows(), 1 + 20 * 2); // service change, then a date row and a bubble each
    EXPECT_EQ(checking.offMainThread.load(), 0);
    installTextMeasurer(&measurer);
}

} // namespace
} // namespace velmor
