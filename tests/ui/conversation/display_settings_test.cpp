// Display settings of a source: themes, versions, grouping, hidden attachments, the
// Messenger styles, and the theme pictures with their nine-part rectangles.
#include "kit/fake_app_services.h"
#include "kit/fake_conversation_host.h"
#include "model/common_controller.h"
#include "ui/conversation/message_view_controller.h"
#include "ui/shell/shown_state.h"

#include <gtest/gtest.h>

namespace velmor {
namespace {

// These tests check how the display settings of a conversation source are worked out. A test
// writes the user's defaults into the shared settings object, in most cases hands over a window
// state naming the selected source, calls one of the view's ApplySettings methods, and reads back
// the current values that the call stored. The settings object is a singleton that outlives each
// test, so the fixture puts the defaults it uses back to "0" before and after. The last two tests
// need no fixture: one checks the nine-part cutting arithmetic by itself, the other loads the
// theme pictures and compares them with the rectangles.
QString text(const char* key)
{
    return commonController::sharedInstance().getVar(QString::fromLatin1(key), {}).toString();
}

void set(const char* key, const QVariant& value)
{
    commonController::sharedInstance().setVar(QString::fromLatin1(key), value);
}

class DisplaySettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        set("CONST_DEFAULTTHEME_IOSSMS", "0");
        set("CONST_DEFAULTTHREADUNDER", "0");
        set("CONST_DEFAULTTHEME_IOSWHATSAPP", "0");
        set("CONST_IgnoreMMS", "0");
    }
    // Restores the same four defaults, so a theme chosen here does not leak into later tests of
    // the process. The CONST_CURRENT values are not reset, so a test has to apply settings before
    // it reads them.
    void TearDown() override { SetUp(); }

    // An archive of a phone with that version is the selected row, its description as given.
    static void archiveOf(const QString& version, QVariantMap description = {})
    {
        // The version goes in twice, in the description and as the state's own field; the insert
        // replaces a ProductVersion the caller may have passed.
        description.insert("ProductVersion", version);
        handWindowState({.historyType = HistoryIndexCellArchive, .productVersion = version, .deviceInfo = description});
    }

    kit::FakeAppServices services;
    kit::FakeConversationHost host;
    SSMessageViewController view;
};

TEST_F(DisplaySettingsTest, AutomaticThemeAndGroupingFollowThePhonesVersion)
{
    // The theme changes between major versions 7 and 8, the grouping between 14 and 15. Text
    // without a leading number gives version 0, which still takes theme "2" rather than counting
    // as older than 8.
    const struct {
        const char* version;
        const char* theme;
        int ios;
        const char* grouping;
    } cases[] = {
        {"6.1.6", "1", 6, "2"}, {"7.1.2", "1", 7, "2"}, {"8.0", "2", 8, "2"},  {"14.8", "2", 14, "2"},
        {"15.0", "2", 15, "1"}, {"17.2", "2", 17, "1"}, {"", "2", 0, "2"},     {"beta", "2", 0, "2"},
    };
    for (const auto& c : cases) {
        archiveOf(QString::fromLatin1(c.version));
        view.ApplySettings_iOSSMS();
        EXPECT_EQ(text("CONST_CURRENTTHEME_IOSSMS"), c.theme) << c.version;
        EXPECT_EQ(commonController::sharedInstance().getVar("CONST_CURRENTIOSVERSION", {}).toInt(), c.ios)
            << c.version;
        EXPECT_EQ(text("CONST_CURRENTTHREADUNDER"), c.grouping) << c.version;
    }
    // Each call hands a theme to the host, even when it equals the one before: eight cases, eight
    // entries.
    EXPECT_EQ(host.themesApplied.size(), std::size(cases));
}

TEST_F(DisplaySettingsTest, ChosenThemeFixesTheVersionButNotTheGrouping)
{
    archiveOf("17.2");
    set("CONST_DEFAULTTHEME_IOSSMS", "1");
    view.ApplySettings_iOSSMS();
    EXPECT_EQ(text("CONST_CURRENTTHEME_IOSSMS"), "1");
    // The chosen theme "1" brings its own version 6 in place of the archive's 17, while the
    // grouping, left automatic, still follows 17 and stays "1".
    EXPECT_EQ(commonController::sharedInstance().getVar("CONST_CURRENTIOSVERSION", {}).toInt(), 6);
    EXPECT_EQ(text("CONST_CURRENTTHREADUNDER"), "1");
    EXPECT_EQ(commonController::sharedInstance().getVar("NSColor_SMSBUBBLETEXTOUT_NORMAL", {}).value<QColor>(),
              QColor(Qt::black));

    set("CONST_DEFAULTTHEME_IOSSMS", "2");
    set("CONST_DEFAULTTHREADUNDER", "2");
    view.ApplySettings_iOSSMS();
    EXPECT_EQ(commonController::sharedInstance().getVar("CONST_CURRENTIOSVERSION", {}).toInt(), 9);
    // An explicit grouping wins over the version: 17.2 alone would give "1".
    EXPECT_EQ(text("CONST_CURRENTTHREADUNDER"), "2");
    EXPECT_EQ(commonController::sharedInstance().getVar("NSColor_SMSBUBBLETEXTOUT_NORMAL", {}).value<QColor>(),
              QColor(Qt::white));
}

TEST_F(DisplaySettingsTest, WhatsAppTheme)
{
    view.ApplySettings_iOSWhatsAppWABusiness();
    // With the default left at "0", the automatic choice is theme "2".
    EXPECT_EQ(text("CONST_CURRENTTHEME_IOSWHATSAPP"), "2");
    set("CONST_DEFAULTTHEME_IOSWHATSAPP", "1");
    view.ApplySettings_iOSWhatsAppWABusiness();
    EXPECT_EQ(text("CONST_CURRENTTHEME_IOSWHATSAPP"), "1");
}

TEST_F(DisplaySettingsTest, AttachmentPanelsHideWhenLeftOutOrArchivedWithout)
{
    view.ApplySettings_Messenger();
    EXPECT_EQ(text("CONST_HideMMSPanel"), "0");
    set("CONST_IgnoreMMS", "1");
    view.ApplySettings_Messenger();
    EXPECT_EQ(text("CONST_HideMMSPanel"), "1");
    set("CONST_IgnoreMMS", "0");
    // The user's setting is back at "0", so the hidden panel can come only from the description.
    archiveOf("17.0", {{"mms", "NOMMS"}});
    view.ApplySettings_iOSSMS();
    EXPECT_EQ(text("CONST_HideMMSPanel"), "1");
    archiveOf("17.0", {{"mms", "MMS"}});
    view.ApplySettings_iOSSMS();
    EXPECT_EQ(text("CONST_HideMMSPanel"), "0");
    // "NOMMS" of a description counts only while an archive is the selected source.
    handWindowState({.historyType = HistoryIndexCellBackup, .deviceInfo = {{"mms", "NOMMS"}}});
    view.ApplySettings_iOSSMS();
    EXPECT_EQ(text("CONST_HideMMSPanel"), "0");
}

TEST_F(DisplaySettingsTest, MessengerStylesAreRebuiltWhole)
{
    view.ApplySettings_Messenger();
    // The second call runs over styles that are already filled and must leave the same two.
    view.ApplySettings_Messenger();
    EXPECT_EQ(view.currentBubbleStyle().keys(), QStringList({"s1", "s2"}));
    EXPECT_EQ(view.getBubbleColorFrom("s1", "bc.o.n"), QColor(210, 228, 252));
    EXPECT_EQ(view.getBubbleColorFrom("s2", "border.n"), QColor(219, 220, 224));
    // An unknown colour name and an unknown style both answer with an invalid colour instead of
    // failing.
    EXPECT_FALSE(view.getBubbleColorFrom("s1", "border.n").isValid());
    EXPECT_FALSE(view.getBubbleColorFrom("s3", "bc.i.n").isValid());
}

TEST(BandSplit, StandardAndReplyLayouts)
{
    // Parts run row by row from the top left, around a centre of one by one. The right column is
    // 40 - 20 - 1 = 19 wide and the bottom row 30 - 15 - 1 = 14 high.
    const NineRects blue = bandSplit(QSizeF(40, 120), 4, false); // bands of 30, a = 20, b = 15
    EXPECT_EQ(blue[0], QRectF(0, 0, 20, 15));
    EXPECT_EQ(blue[1], QRectF(20, 0, 1, 15));
    EXPECT_EQ(blue[2], QRectF(21, 0, 19, 15));
    EXPECT_EQ(blue[4], QRectF(20, 15, 1, 1));
    EXPECT_EQ(blue[8], QRectF(21, 16, 19, 14));
    // With odd sides the halves come out even: 41 - 20 - 1 = 20 and 31 - 15 - 1 = 15.
    const NineRects reply = bandSplit(QSizeF(41, 93), 3, true); // bands of 31, a = 20, b = 15
    EXPECT_EQ(reply[2], QRectF(21, 0, 20, 15));
    EXPECT_EQ(reply[6], QRectF(0, 16, 20, 15));
    EXPECT_EQ(reply[8], QRectF(21, 16, 20, 15));
    const NineRects two = bandSplit(QSizeF(30, 60), 2, false); // band 30, a = 15, b = 15
    EXPECT_EQ(two[8], QRectF(16, 16, 14, 14));
}

TEST(ThemePictures, EveryPartOfEveryLookLoadsAndGivesItsRectangles)
{
    SSMessageViewController view;
    view.updateiOSSMSTheme();
    view.updateiOSWhatsAppTheme();
    // Within this loop the name set means the bubble set and hides the helper function above.
    for (auto set : {SmsBubbleSet::Received, SmsBubbleSet::SentSMS, SmsBubbleSet::SentiMessage}) {
        for (auto state : {SmsBubbleState::Normal, SmsBubbleState::Pressed, SmsBubbleState::PressedSelected,
                           SmsBubbleState::Selected}) {
            for (int part = 1; part <= 9; ++part) {
                const QImage picture = view.smsBubblePart(set, state, part);
                // Stops the test at the first missing picture.
                ASSERT_FALSE(picture.isNull()) << int(set) << int(state) << part;
                // The sets of one side share their rectangles, so their parts must be alike.
                const NineRects& r = set == SmsBubbleSet::Received ? view.rectMessageCellSMSI()
                                                                    : view.rectMessageCellSMSO();
                // Parts count from 1 and rectangles from 0, so part 9 is compared with r[8].
                EXPECT_EQ(QSizeF(picture.size()), r[size_t(part - 1)].size());
            }
        }
    }
    EXPECT_FALSE(view.editCheckN().isNull());
    EXPECT_FALSE(view.editCheckS().isNull());
    EXPECT_FALSE(view.editLine().isNull());
    EXPECT_FALSE(view.backEdit().isNull());
    // "whatsappblue" holds four bands: its rectangles are cut from the first.
    const QImage blue = commonController::sharedInstance().getResourceByName("whatsappblue", "png");
    EXPECT_EQ(view.rectMessageCellInfo(), bandSplit(blue.size(), 4, false));
}

} // namespace
} // namespace velmor
