// The About panel: the name, version and credits as the menu item hands them, the credits
// line in the system font of 10 points, the home page link, and closing by OK or Escape;
// the credits text by build number.
#include "app/options_actions.h"
#include "ui/shell/about_panel.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace velmor {
namespace {

TEST(AboutPanel, ShowsTheNameVersionCreditsAndHomePage)
{
    AboutPanel panel(QStringLiteral("Velmor Phone Message Keeper"), QStringLiteral("1.0.0"),
                     QStringLiteral("Universal Version"), QStringLiteral("https://velmor.example/?a=1&b=<2>"));
    EXPECT_EQ(panel.windowTitle(), "About Velmor Phone Message Keeper");
    EXPECT_EQ(panel.nameLine()->text(), "Velmor Phone Message Keeper");
    EXPECT_TRUE(panel.nameLine()->font().bold());
    EXPECT_EQ(panel.versionLine()->text(), "Version 1.0.0");
    EXPECT_EQ(panel.creditsLine()->text(), "Universal Version");
    EXPECT_EQ(panel.creditsLine()->font().pixelSize(), 10); // the window's points are pixels at 1x
    for (QLabel* line : {panel.nameLine(), panel.versionLine(), panel.creditsLine(), panel.homePageLink()})
        EXPECT_TRUE(line->alignment() & Qt::AlignHCenter) << line->text().toStdString();
    EXPECT_FALSE(panel.mark()->pixmap().isNull()) << "the application's mark";
    // The address is escaped into the link, shown and opened as it is.
    EXPECT_TRUE(panel.homePageLink()->text().contains("&lt;2&gt;"));

    QSignalSpy clicked(&panel, &AboutPanel::homePageClicked);
    Q_EMIT panel.homePageLink()->linkActivated(QStringLiteral("https://velmor.example/?a=1&b=<2>"));
    EXPECT_EQ(clicked.count(), 1);
}

TEST(AboutPanel, OkAndEscapeClose)
{
    for (const bool escape : {false, true}) {
        AboutPanel panel(QStringLiteral("N"), QStringLiteral("1"), QStringLiteral("Intel Version"),
                         QStringLiteral("https://velmor.example/"));
        panel.show();
        ASSERT_TRUE(panel.isVisible());
        if (escape)
            QTest::keyClick(&panel, Qt::Key_Escape);
        else
            QTest::mouseClick(panel.okButton(), Qt::LeftButton);
        EXPECT_FALSE(panel.isVisible()) << (escape ? "Escape" : "OK");
        EXPECT_EQ(panel.result(), escape ? QDialog::Rejected : QDialog::Accepted);
    }
}

TEST(AboutPanel, CreditsNameTheBuild)
{
    const struct {
        const char* bundleVersion;
        const char* credits;
    } cases[] = {{"1", "Intel Version"}, {"2", "Universal Version"}, {"1.0.0", "Universal Version"},
                 {"", "Universal Version"}};
    for (const auto& c : cases)
        EXPECT_EQ(OptionsActions::aboutCredits(QString::fromLatin1(c.bundleVersion)), c.credits) << c.bundleVersion;
}

} // namespace
} // namespace velmor
