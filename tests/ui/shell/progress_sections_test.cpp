/*
 * Tests how progress from numbered sections becomes one bar value. Each section has a share of the
 * bar, and a report counts the shares of all lower sections in full plus the reporting section's
 * part. The notify type passed with a call decides whether it drives the overlay's bar, goes to
 * the wizard or the guide, or is dropped. Recording targets take the place of these receivers, so
 * a test can see both where a call went and what the bar shows.
 */
#include "kit/fake_app_services.h"
#include "ui/shell/progress_sections.h"

#include <gtest/gtest.h>

#include <vector>

using namespace velmor;

namespace {

// Keeps the kind of call, the index and the notify type, which are what the routing test compares;
// the amounts are dropped.
struct RecordingForward : ForwardedProgressTarget {
    void setupProgressSection(unsigned i, unsigned p, double m, unsigned n) override { calls.push_back({"setup", i, n}); }
    void setProgressPos(unsigned i, double, unsigned n) override { calls.push_back({"pos", i, n}); }
    void setProgressInc(unsigned i, double, unsigned n) override { calls.push_back({"inc", i, n}); }
    struct Call {
        std::string what;
        unsigned index, notify;
    };
    std::vector<Call> calls;
};

struct RecordingGuide : GuideProgressTarget {
    void setupProgressSection(unsigned, unsigned, double) override { ++setups; }
    void setProgressPos(unsigned, double) override { ++positions; }
    int setups = 0, positions = 0;
};

// The model is declared last because it is given pointers to the members above, which therefore
// outlive it. The lambda reads stop at call time, so a test can change it after construction.
struct ProgressSectionsTest : ::testing::Test {
    kit::RecordingBar bar;
    RecordingForward wizard;
    RecordingGuide guide;
    int stop = 0;
    ProgressSections model{&bar, &wizard, &guide, [this] { return stop; }};
};

} // namespace

TEST_F(ProgressSectionsTest, SharesAddUpAndBarNeverMovesBack)
{
    model.setupProgressSection(1, 30, 10, 1);
    model.setupProgressSection(2, 70, 10, 1);
    // Section 1 counts in full although it never reported: 30 + 70 * 5 / 10 = 65. Position 4 would
    // give 58 and is refused.
    model.setProgressPos(2, 5, 1);
    EXPECT_EQ(bar.value, 65);
    model.setProgressPos(2, 4, 1);
    EXPECT_EQ(bar.value, 65);
    EXPECT_EQ(model.mainProgressDictionary()[2].pos, 5) << "a refused report keeps the stored position";
    model.setProgressPos(1, 10, 1);
    EXPECT_EQ(bar.value, 65) << "an earlier section reporting again cannot move the bar back";
}

TEST_F(ProgressSectionsTest, SetupRules)
{
    model.setupProgressSection(1, 10, 5, 1);
    model.setupProgressSection(1, 20, 5, 1);
    EXPECT_EQ(bar.resets, 2) << "section 1 resets the bar every time";
    EXPECT_EQ(model.mainProgressDictionary()[1].percent, 20u);
    model.setupProgressSection(2, 30, 5, 1);
    model.setupProgressSection(2, 40, 5, 1);
    EXPECT_EQ(model.mainProgressDictionary()[2].percent, 30u) << "a section is never replaced";
    model.setupProgressSection(0, 40, 5, 1);
    EXPECT_EQ(model.mainProgressDictionary().size(), 2);
    model.setupProgressSection(5, 10, 1, 1);
    ASSERT_TRUE(model.mainProgressDictionary().contains(5)) << "a gap counts as share 0";
    // Sections 3 and 4 do not exist and add nothing: 20 + 30 + 10 = 60.
    model.setProgressPos(5, 1, 1);
    EXPECT_EQ(bar.value, 60);
}

TEST_F(ProgressSectionsTest, RoundingOfThePartOnly)
{
    struct Case {
        unsigned share;
        double max, pos;
        // The parts are 1.5, 1.25, 3.33 and 12.5, so a half goes up. Setting up section 1 resets
        // the bar, which keeps a smaller result from being refused after a larger one.
        int bar;
    } cases[] = {{3, 2, 1, 2}, {5, 4, 1, 1}, {10, 3, 1, 3}, {100, 8, 1, 13}};
    for (const auto& c : cases) {
        model.setupProgressSection(1, c.share, c.max, 1);
        model.setProgressPos(1, c.pos, 1);
        EXPECT_EQ(bar.value, c.bar) << c.share << " " << c.max << " " << c.pos;
    }
}

TEST_F(ProgressSectionsTest, FinishedSectionsAndAZeroMaximum)
{
    model.setupFinishedProgressSection(1, 30, 1);
    EXPECT_EQ(bar.value, 30) << "a finished section counts its whole share at once";
    EXPECT_EQ(model.mainProgressDictionary()[1].max, 1);
    // A maximum of 0 is the caller's mistake: positions in it move nothing, and the
    // sections after it still count.
    model.setupProgressSection(2, 20, 0, 1);
    model.setProgressPos(2, 3, 1);
    model.setProgressInc(2, 1, 1);
    EXPECT_EQ(bar.value, 30);
    model.setupFinishedProgressSection(3, 10, 1);
    // The section with maximum 0 still counts its full share once a later one reports: 30 + 20 +
    // 10.
    EXPECT_EQ(bar.value, 60);
}

TEST_F(ProgressSectionsTest, WholeShareSectionAndVariableShare)
{
    model.setupProgressSection(1, 0, 100, ProgressSectionWhole, 1);
    model.setupProgressSection(2, 8, 50, ProgressSectionWhole, 1);
    model.setProgressPos(2, 0, 1);
    EXPECT_EQ(bar.value, 8) << "the whole share at any position, 0 included";
    model.setProgressPosVariable(1, 10);
    EXPECT_EQ(model.mainProgressDictionary()[1].percent, 10u);
    // Only sections up to the changed one count, so this is 10 and not 10 + 8.
    EXPECT_EQ(bar.value, 10);
    model.setProgressPosVariable(9, 50);
    EXPECT_EQ(bar.value, 10) << "a missing section changes nothing";
}

TEST_F(ProgressSectionsTest, IncrementsAlwaysCount)
{
    model.setupProgressSection(1, 8, 16, 1);
    std::vector<int> seen;
    for (int i = 0; i < 5; ++i) {
        model.setProgressInc(1, 1, 1);
        seen.push_back(bar.value);
    }
    // Each step adds 8 / 16 = 0.5, giving 0.5, 1, 1.5, 2 and 2.5 before rounding. Steps that leave
    // the bar where it is are still stored, as the position 5 shows.
    EXPECT_EQ(seen, (std::vector<int>{1, 1, 2, 2, 3}));
    EXPECT_EQ(model.mainProgressDictionary()[1].pos, 5);
    model.setProgressInc(7, 1, 1);
    EXPECT_EQ(bar.value, 3);
}

TEST_F(ProgressSectionsTest, RoutingByNotifyType)
{
    model.setupProgressSection(1, 50, 10, 1);
    model.setupProgressSection(1, 50, 10, 5);
    model.setProgressPos(1, 10, 5);
    EXPECT_EQ(bar.value, 0) << "type 5 changes nothing";
    EXPECT_TRUE(wizard.calls.empty());

    // Types 2, 3 and 4 go to the wizard. The overlay's own setup ignores index 0, but that rule is
    // not applied to forwarded calls.
    model.setupProgressSection(0, 50, 10, 3);
    model.setProgressPos(2, 1, 2);
    model.setProgressInc(3, 1, 4);
    ASSERT_EQ(wizard.calls.size(), 3u);
    EXPECT_EQ(wizard.calls[0].index, 0u) << "forwarded with the index unchanged, 0 included";
    EXPECT_EQ(wizard.calls[2].what, "inc");
    EXPECT_EQ(model.mainProgressDictionary().size(), 1);

    model.setupProgressSection(1, 20, 10, 6);
    model.setProgressPos(1, 3, 6);
    EXPECT_EQ(guide.setups, 1);
    EXPECT_EQ(guide.positions, 1);
    EXPECT_EQ(model.mainProgressDictionary()[1].percent, 50u) << "the guide's bar leaves the overlay's sections";
    model.setProgressInc(1, 10, 6);
    EXPECT_EQ(bar.value, 50) << "increments of type 6 drive the overlay";

    // This setup also takes the bar from 50 back to 0; otherwise the 40 that follows would be
    // refused.
    model.setupProgressSection(1, 40, 10, 0);
    model.setProgressPos(1, 10, 9);
    EXPECT_EQ(bar.value, 40) << "unknown types behave as the overlay";
}

TEST_F(ProgressSectionsTest, StopFlagOnlyForMainAndDeletedBars)
{
    stop = 1;
    model.setupProgressSection(1, 100, 10, 1);
    // Types 1 and 3 hand back the stop value, while 2 and 5 give 0 even though it is set. Only the
    // type 1 call moves this bar, to 100 * 1 / 10.
    EXPECT_EQ(model.setProgressPosAndGetFlag(1, 1, 1), 1);
    EXPECT_EQ(model.setProgressPosAndGetFlag(1, 1, 3), 1);
    EXPECT_EQ(model.setProgressPosAndGetFlag(1, 1, 2), 0);
    EXPECT_EQ(model.setProgressPosAndGetFlag(1, 1, 5), 0);
    EXPECT_EQ(bar.value, 10);
}
