// The Facebook guide panel: its place, the two guides' pages, paging and wrapping, the
// tab switch, the pages whose instruction opens a web page, the back link, step 2's icons
// and the panel's own bar in the row being imported.
#include "kit/fake_app_services.h"
#include "model/common_controller.h"
#include "platform/workspace.h"
#include "readers/chat/messenger_message_manager.h"
#include "ui/shell/appkit_geometry.h"
#include "ui/shell/facebook_view.h"

#include <QTest>

#include <gtest/gtest.h>

namespace velmor {
namespace {

class RecordingWorkspace : public Workspace {
public:
    RecordingWorkspace() { previous_ = installWorkspace(this); }
    ~RecordingWorkspace() override { installWorkspace(previous_); }
    bool openURL(const QString& url) override
    {
        opened << url;
        return true;
    }
    QStringList opened;

private:
    Workspace* previous_ = nullptr;
};

class FacebookViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        superview.resize(1000, 760);
        panel = new FacebookView(&superview);
        panel->setStore(&store);
        panel->showFacebookView();
        panel->showFacebookViewStep1();
        panel->showFacebookViewStepGuide(1);
    }

    kit::FakeAppServices services;
    MessengerMessageManager store;
    QWidget superview;
    FacebookView* panel = nullptr;
    RecordingWorkspace browser;
};

TEST_F(FacebookViewTest, PanelTakesTheAreaRightOfTheHistoryList)
{
    const QRectF frame = bottomLeftFrame(panel);
    EXPECT_EQ(frame.x(), 280);
    EXPECT_EQ(frame.width(), 720);
    EXPECT_EQ(topOf(frame), 760 - 10);
    // Both boxes hang from the panel's top; the tab is centred over step 1 and the guide
    // box reaches 4 points above the tab's bottom edge.
    EXPECT_EQ(panel->PanelFacebookStep1->y(), 0);
    EXPECT_EQ(panel->PanelFacebookStep2->y(), 0);
    const QRectF s1 = bottomLeftFrame(panel->PanelFacebookStep1);
    const QRectF tab = bottomLeftFrame(panel->step1GuideMainTab);
    EXPECT_EQ(tab.x(), s1.x() + (s1.width() - tab.width()) / 2);
    EXPECT_EQ(tab.y(), frame.height() - s1.height() - 30);
    EXPECT_EQ(topOf(bottomLeftFrame(panel->PanelFacebookStep1Guide)), tab.y() + 4);
}

// Each tab segment shows its kind's picture (the folder of the information download in
// blue, the chat bubble of the encrypted export) before its label.
TEST_F(FacebookViewTest, TabSegmentsShowTheirKindsPictures)
{
    SegmentedControl* tab = panel->step1GuideMainTab;
    for (int segment : {0, 1})
        EXPECT_EQ(tab->image(segment).deviceIndependentSize(), QSizeF(18, 18)) << segment;
    EXPECT_NE(tab->image(0), tab->image(1));
    // Drawn: the folder's blue appears in segment 0 only, left of its label's middle.
    const QImage shown = tab->grab().toImage();
    const auto blueColumns = [&](int from, int to) {
        int n = 0;
        for (int x = from; x < to; ++x)
            for (int y = 0; y < shown.height(); ++y) {
                const QColor c = shown.pixelColor(x, y);
                n += c.blue() > 180 && c.red() < 90 && c.green() < 140;
            }
        return n;
    };
    const int half = shown.width() / 2;
    EXPECT_GT(blueColumns(0, half / 2), 10);
    EXPECT_EQ(blueColumns(half / 2, half), 0);
}

TEST_F(FacebookViewTest, GuidePagesWrapAndTheTabRebuildsThePageControl)
{
    EXPECT_EQ(panel->guideKind(), 1u);
    EXPECT_EQ(panel->pageCount(), 8);
    EXPECT_EQ(panel->selectedPage(), 0);
    EXPECT_EQ(panel->step1GuideTitle->text(), "Step 1: ");
    EXPECT_EQ(panel->shownPicture(), "facebooklogin15x");
    EXPECT_EQ(panel->step1GuideContent->text(), "Open www.facebook.com and log into your account.");
    // Centred in the guide box.
    const QWidget* steps = panel->step1GuideSteps;
    EXPECT_EQ(steps->x(), std::round((panel->PanelFacebookStep1Guide->width() - steps->width()) * 0.5));

    // Backward from page 1 of the information guide shows page 8; forward wraps to 1.
    panel->step1GuideBackwardClick();
    EXPECT_EQ(panel->selectedPage(), 7);
    EXPECT_EQ(panel->shownPicture(), "facebookmessengerdownloadmessages15x");
    EXPECT_EQ(panel->step1GuideTitle->text(), "Step 8: ");
    panel->step1GuideForwardClick();
    EXPECT_EQ(panel->selectedPage(), 0);

    // The encrypted guide: 6 pages; backward on page 1 shows page 6.
    panel->step1GuideMainTab->setSelectedSegment(1);
    panel->step1GuideMainTabClick();
    EXPECT_EQ(panel->pageCount(), 6);
    panel->step1GuideBackwardClick();
    EXPECT_EQ(panel->selectedPage(), 5);
    EXPECT_EQ(panel->shownPicture(), "facebookmessengerdownloadencryptedmessages715x");
    EXPECT_EQ(panel->step1GuideContent->text(), "Click 'Download' button");

    // Back to the information guide: 8 segments, page 1 with its picture, text and title.
    panel->step1GuideMainTab->setSelectedSegment(0);
    panel->step1GuideMainTabClick();
    EXPECT_EQ(panel->pageCount(), 8);
    EXPECT_EQ(panel->selectedPage(), 0);
    EXPECT_EQ(panel->shownPicture(), "facebooklogin15x");
    EXPECT_EQ(panel->step1GuideTitle->text(), "Step 1: ");

    // Every page has its own picture in the bundle.
    for (unsigned kind : {1u, 2u})
        for (const FacebookGuidePage& page : facebookGuidePages(kind))
            EXPECT_FALSE(commonController::sharedInstance().getResourceByName(page.picture, "png").isNull())
                << page.picture.toStdString();
}

TEST_F(FacebookViewTest, ThreeInstructionsOpenAWebPage)
{
    const struct {
        int tab;
        int page; // from 1
        const char* opens;
    } cases[] = {
        {0, 1, "https://www.facebook.com/"},
        {0, 2, "https://accountscenter.facebook.com/info_and_permissions/dyi"},
        {0, 3, nullptr},
        {0, 8, nullptr},
        {1, 1, "https://www.facebook.com/"},
        {1, 3, nullptr},
        {1, 4, "https://www.facebook.com/help/messenger-app/"},
    };
    for (const auto& c : cases) {
        browser.opened.clear();
        panel->step1GuideMainTab->setSelectedSegment(c.tab);
        panel->step1GuideMainTabClick();
        panel->step1GuideSteps->setSelectedSegment(c.page - 1);
        panel->step1GuideTitle->setText({});
        panel->step1GuideContentClick();
        EXPECT_EQ(panel->step1GuideTitle->text(), QStringLiteral("Step %1: ").arg(c.page)); // refreshed always
        EXPECT_EQ(browser.opened, c.opens ? QStringList{c.opens} : QStringList{}) << c.tab << " " << c.page;
    }
}

TEST_F(FacebookViewTest, BackLinkShowsTheInformationGuideFromItsFirstPage)
{
    panel->step1GuideMainTab->setSelectedSegment(1);
    panel->step1GuideMainTabClick();
    panel->step1GuideForwardClick();
    panel->step1GoClick();
    EXPECT_TRUE(panel->PanelFacebookStep2->isVisibleTo(panel));
    EXPECT_FALSE(panel->PanelFacebookStep1Guide->isVisibleTo(panel));
    panel->step2Line0Click();
    EXPECT_FALSE(panel->PanelFacebookStep2->isVisibleTo(panel));
    EXPECT_EQ(panel->step1GuideMainTab->selectedSegment(), 0);
    EXPECT_EQ(panel->pageCount(), 8);
    EXPECT_EQ(panel->selectedPage(), 0);
    panel->step1GuideBackwardClick();
    EXPECT_EQ(panel->selectedPage(), 7); // paging follows the guide shown
}

TEST_F(FacebookViewTest, StepTwoIconsAndTheBarInTheImportedRow)
{
    panel->showFacebookViewStep2();
    EXPECT_EQ(panel->rowIconName(FacebookDownloadKind::Plain), "exclamation-circle-fill");
    EXPECT_EQ(panel->rowIconName(FacebookDownloadKind::Encrypted), "exclamation-circle-fill");
    store.FMessageBackupFolder = "x/";
    panel->showFacebookViewStep2();
    EXPECT_EQ(panel->rowIconName(FacebookDownloadKind::Plain), "facebookselect");
    store.FEncryptedMessageBackupFolder = "y/";
    panel->showFacebookViewStep2();
    EXPECT_EQ(panel->rowIconName(FacebookDownloadKind::Encrypted), "messengerselect");

    for (FacebookDownloadKind kind : {FacebookDownloadKind::Plain, FacebookDownloadKind::Encrypted}) {
        const bool plain = kind == FacebookDownloadKind::Plain;
        panel->importStarted(kind);
        EXPECT_FALSE(panel->step2Go->isEnabled());
        EXPECT_FALSE(panel->step2Line3->linkEnabled());
        EXPECT_TRUE(panel->step2Progress->isVisibleTo(panel));
        EXPECT_EQ(panel->step2Line2->isVisibleTo(panel), !plain);
        EXPECT_EQ(panel->step2Line3Directory->isVisibleTo(panel), plain);
        const QLabel* icon = plain ? panel->step2Image1 : panel->step2Image2;
        EXPECT_EQ(panel->step2Progress->x(), panel->step2Line2Directory->x());
        EXPECT_EQ(panel->step2Progress->geometry().center().y(), icon->geometry().center().y());
        panel->importFinished(kind);
        EXPECT_TRUE(panel->step2Go->isEnabled());
        EXPECT_TRUE(panel->step2Line2->isVisibleTo(panel));
        EXPECT_FALSE(panel->step2Progress->isVisibleTo(panel));
    }
}

TEST_F(FacebookViewTest, OwnBarAddsSharesAndNeverMovesBack)
{
    panel->showFacebookViewStep2();
    panel->setupProgressSection(1, 100, 100);
    panel->setProgressPos(1, 33.33f);
    EXPECT_EQ(panel->step2Progress->value(), 33);
    panel->setProgressPos(1, 66.67f);
    EXPECT_EQ(panel->step2Progress->value(), 67);
    panel->setProgressPos(1, 10);
    EXPECT_EQ(panel->step2Progress->value(), 67);
    EXPECT_EQ(panel->mainProgressDictionary().value(1).pos, 66.67f);
    panel->setProgressPos(2, 50); // no such section
    panel->setupProgressSection(0, 50, 10);
    EXPECT_EQ(panel->mainProgressDictionary().size(), 1);
    panel->setupProgressSection(1, 100, 100); // section 1 starts the bar again
    EXPECT_EQ(panel->step2Progress->value(), 0);
}

} // namespace
} // namespace velmor
