// The save wizard's own progress sections and the deleted list's busy box, without widgets:
// a recording bar stands for each of the wizard's three bars.
#include "ui/save/wizard_progress.h"

#include <QMap>

#include <gtest/gtest.h>

using namespace velmor;

namespace {

// Keeps each bar's value and every value it was shown, as the window's bars would.
struct RecordingBars : WizardBars {
    void resetBar(ProgressNotifyType bar) override
    {
        values[bar] = 0;
        ++resets[bar];
    }
    int barValue(ProgressNotifyType bar) const override { return values.value(bar); }
    void showBarValue(ProgressNotifyType bar, int value) override
    {
        values[bar] = value;
        shown[bar] << value;
    }
    QMap<int, int> values;
    QMap<int, int> resets;
    QMap<int, QList<int>> shown;
};

constexpr unsigned kList = ProgressNotifySaveStep2Normal;

} // namespace

// Sections of 30, 20 and 50: the bar shows 30 after section 1, then 30 + round(pos / max x
// 20) inside section 2; a lower position is ignored and not stored; an increment is stored
// even when the bar does not move; a second setup of a section changes nothing.
TEST(WizardProgress, SectionsOfThirtyTwentyFiftyOnlyMoveForward)
{
    RecordingBars bars;
    WizardProgress p(&bars);
    p.setupProgressSection(1, 30, 1, kList);
    EXPECT_EQ(bars.resets.value(kList), 1);
    p.setProgressPos(1, 1, kList);
    EXPECT_EQ(bars.values[kList], 30);

    p.setupProgressSection(2, 20, 10, kList);
    p.setProgressPos(2, 5, kList);
    EXPECT_EQ(bars.values[kList], 40);

    p.setProgressPos(2, 3, kList);
    EXPECT_EQ(bars.values[kList], 40) << "the bar never moves back";
    EXPECT_EQ(p.mainProgressDictionary().value(2).pos, 5) << "a lower position is not stored";

    p.setProgressInc(2, -2, kList);
    EXPECT_EQ(p.mainProgressDictionary().value(2).pos, 3) << "an increment is always stored";
    EXPECT_EQ(bars.values[kList], 40);
    p.setProgressInc(2, 4.6, kList); // 7.6 of 10: round(15.2) = 15
    EXPECT_EQ(bars.values[kList], 45);

    p.setupProgressSection(2, 90, 1, kList);
    EXPECT_EQ(p.mainProgressDictionary().value(2).percent, 20u) << "an existing section is never replaced";

    p.setupProgressSection(3, 50, 4, kList);
    p.setProgressPos(3, 2, kList);
    EXPECT_EQ(bars.values[kList], 75);
    p.setProgressPos(3, 4, kList);
    EXPECT_EQ(bars.shown[kList], (QList<int>{30, 40, 45, 75, 100}));

    // A new section 1 starts the bar again.
    p.setupProgressSection(1, 100, 2, kList);
    EXPECT_EQ(bars.values[kList], 0);
    EXPECT_EQ(p.mainProgressDictionary().size(), 1);
}

// Reports that name no section, index 0 or another notify type than the wizard's bars.
TEST(WizardProgress, ReportsWithoutASectionOrBarAreDroppedOrOnlyStored)
{
    RecordingBars bars;
    WizardProgress p(&bars);
    p.setupProgressSection(0, 50, 1, kList);
    EXPECT_TRUE(p.mainProgressDictionary().isEmpty());
    p.setProgressPos(1, 1, kList);
    p.setProgressInc(4, 1, kList);
    EXPECT_TRUE(bars.shown.isEmpty());

    // A section may be set up with a gap below it; the missing share counts 0.
    p.setupProgressSection(2, 40, 10, kList);
    p.setProgressPos(2, 10, kList);
    EXPECT_EQ(bars.values[kList], 40);

    // The deleted list's bar and the general bar are bars of their own.
    p.setupProgressSection(1, 100, 10, ProgressNotifySaveStep2Deleted);
    p.setProgressPos(1, 2.5, ProgressNotifySaveStep2Deleted);
    EXPECT_EQ(bars.values[ProgressNotifySaveStep2Deleted], 25);
    EXPECT_EQ(bars.values[kList], 40);

    // Other notify types keep positions and draw nothing.
    p.setupProgressSection(1, 100, 10, ProgressNotifyNone);
    p.setProgressPos(1, 7, ProgressNotifyNone);
    EXPECT_EQ(p.mainProgressDictionary().value(1).pos, 7);
    EXPECT_FALSE(bars.resets.contains(ProgressNotifyNone));
    EXPECT_FALSE(bars.shown.contains(ProgressNotifyNone));
}

TEST(WizardProgress, BusyLabelShowsTheWholePercent)
{
    EXPECT_EQ(busyPercentText("Reading Messages...", 41.9), "Reading Messages... 41%");
    EXPECT_EQ(busyPercentText("Reading Deleted Messages...", 100), "Reading Deleted Messages... 100%");
    EXPECT_EQ(busyPercentText("x", 0.4), "x 0%");
}

// The deleted list's busy box by the flags of its show calls: three flags always show the
// start/stop button, four let the fourth decide; a hidden box changes nothing else. The
// button is unusable while step 2 reads its list.
TEST(WizardProgress, DeletedBusyBoxFollowsItsFlags)
{
    struct Case {
        const char* what;
        bool show, text, bar;
        std::optional<bool> button;
        bool listReading;
        DeletedBusyBox expected;
    };
    const Case cases[] = {
        {"hidden", false, true, true, std::nullopt, false, {false, {}, {}, {}, true}},
        {"three flags: button shown", true, false, false, std::nullopt, false, {true, false, false, true, true}},
        {"recovery running", true, true, true, std::nullopt, false, {true, true, true, true, true}},
        {"four flags: button hidden", true, true, false, false, false, {true, true, false, false, true}},
        {"four flags: button shown", true, false, true, true, false, {true, false, true, true, true}},
        {"while the list is read", true, false, false, std::nullopt, true, {true, false, false, true, false}},
    };
    for (const Case& c : cases) {
        const DeletedBusyBox box = deletedBusyBox(c.show, c.text, c.bar, c.button, c.listReading);
        EXPECT_EQ(box.boxShown, c.expected.boxShown) << c.what;
        EXPECT_EQ(box.labelShown, c.expected.labelShown) << c.what;
        EXPECT_EQ(box.barShown, c.expected.barShown) << c.what;
        EXPECT_EQ(box.buttonShown, c.expected.buttonShown) << c.what;
        EXPECT_EQ(box.buttonEnabled, c.expected.buttonEnabled) << c.what;
    }
}
