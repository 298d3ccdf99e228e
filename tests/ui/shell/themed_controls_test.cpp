/*
 * Drives the themed buttons, the panel, the segmented control and the link field with QTest mouse
 * events and checks the signals, colours, titles and pixels that follow. The click tests are one
 * parameterised body: makeButton() builds the kind named in the case, actionsAfter() plays the
 * gesture, and the count of clicked signals is compared with the case. The picture tests call
 * ensureShellArtwork() before updateTheme(). The look depends on a shared setting and on the
 * shared window state, so the test that changes them also clears them again.
 */
#include "ui/shell/themed_controls.h"

#include "shell_test_support.h"
#include "ui/shell/shell_artwork.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace velmor;

namespace {

// Disabled plays the same press and release as Click, only after the button was switched off.
enum class Gesture { Click, DragOffThenRelease, Disabled };

// Runs a gesture over the button and answers how many actions it sent.
int actionsAfter(ThemedButton& b, Gesture g, const std::function<void(bool)>& setEnabled)
{
    QSignalSpy spy(&b, &ThemedButton::clicked);
    if (g == Gesture::Disabled)
        setEnabled(false);
    // The second point lies 30 pixels past the right edge: for the 100 wide button of the click
    // tests it is (130, 10).
    const QPoint inside(10, 10), outside(b.width() + 30, 10);
    QTest::mousePress(&b, Qt::LeftButton, {}, inside);
    if (g == Gesture::DragOffThenRelease) {
        QTest::mouseMove(&b, outside);
        // QTest::mouseMove sends no button state: deliver a drag as the window system does.
        QMouseEvent drag(QEvent::MouseMove, QPointF(outside), b.mapToGlobal(QPointF(outside)), Qt::NoButton,
                         Qt::LeftButton, {});
        // sendEvent returns after the event was handled, so pressed() on the next line already
        // shows its effect.
        QApplication::sendEvent(&b, &drag);
        EXPECT_FALSE(b.pressed()) << "leaving the button drops the press";
        QTest::mouseRelease(&b, Qt::LeftButton, {}, outside);
    } else {
        QTest::mouseRelease(&b, Qt::LeftButton, {}, inside);
    }
    return int(spy.count());
}

struct ButtonCase {
    const char* kind;
    Gesture gesture;
    int actions;
};

class ButtonClicks : public ::testing::TestWithParam<ButtonCase> {};

// The caller gets the base type, so switching is handed back as a callback bound to the concrete
// type: the Delete button is switched by setOn(), the others by setEnabled(). The callback holds a
// raw pointer and may run only while the returned button lives. A name that is not one of the
// first three gives a PushButton4.
std::unique_ptr<ThemedButton> makeButton(const std::string& kind, std::function<void(bool)>* setEnabled)
{
    if (kind == "edit") {
        auto b = std::make_unique<EditToggleButton>();
        auto* raw = b.get();
        *setEnabled = [raw](bool on) { raw->setEnabled(on); };
        return b;
    }
    if (kind == "delete") {
        auto b = std::make_unique<DeleteButton>();
        auto* raw = b.get();
        // A new Delete button starts disabled, so without this its Click case would count 0
        // actions.
        raw->setOn(true);
        *setEnabled = [raw](bool on) { raw->setOn(on); };
        return b;
    }
    if (kind == "messages") {
        auto b = std::make_unique<MessagesButton>();
        auto* raw = b.get();
        *setEnabled = [raw](bool on) { raw->setEnabled(on); };
        return b;
    }
    auto b = std::make_unique<PushButton4>();
    auto* raw = b.get();
    *setEnabled = [raw](bool on) { raw->setEnabled(on); };
    return b;
}

} // namespace

TEST_P(ButtonClicks, ActionOnlyOnACompletedClick)
{
    const ButtonCase c = GetParam();
    std::function<void(bool)> setEnabled;
    auto button = makeButton(c.kind, &setEnabled);
    button->resize(100, 30);
    button->show();
    EXPECT_EQ(actionsAfter(*button, c.gesture, setEnabled), c.actions) << c.kind;
    EXPECT_FALSE(button->pressed());
}

// Each kind is run with all three gestures, twelve cases in all.
INSTANTIATE_TEST_SUITE_P(
    FourKinds, ButtonClicks,
    ::testing::Values(ButtonCase{"edit", Gesture::Click, 1}, ButtonCase{"edit", Gesture::DragOffThenRelease, 0},
                      ButtonCase{"edit", Gesture::Disabled, 0}, ButtonCase{"delete", Gesture::Click, 1},
                      // The Delete button sends on every release while it is enabled.
                      ButtonCase{"delete", Gesture::DragOffThenRelease, 1}, ButtonCase{"delete", Gesture::Disabled, 0},
                      ButtonCase{"messages", Gesture::Click, 1},
                      ButtonCase{"messages", Gesture::DragOffThenRelease, 0},
                      ButtonCase{"messages", Gesture::Disabled, 0}, ButtonCase{"push", Gesture::Click, 1},
                      ButtonCase{"push", Gesture::DragOffThenRelease, 0}, ButtonCase{"push", Gesture::Disabled, 0}));

TEST(EditToggleButton, EachCompletedClickFlipsEditBeforeTheAction)
{
    EditToggleButton b;
    b.resize(80, 30);
    b.show();
    std::vector<bool> seen;
    // The slot reads edit() during the signal, so seen holds true then false only if the flag
    // flips before clicked is sent.
    QObject::connect(&b, &ThemedButton::clicked, [&] { seen.push_back(b.edit()); });
    QTest::mouseClick(&b, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(b.currentSet(), 'S');
    EXPECT_EQ(b.text(), "Done");
    EXPECT_EQ(b.titleOrigin(), QPointF(28, 8));
    QTest::mouseClick(&b, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(b.currentSet(), 'N');
    EXPECT_EQ(b.titleOrigin(), QPointF(32, 8));
    EXPECT_EQ(seen, (std::vector<bool>{true, false}));
}

// One digit more moves the title 4 pixels to the left: 36 for one digit, 32 for two, 28 for three,
// 16 for six. Seven digits return to 40, the offset of the bare title.
TEST(DeleteButton, TitleOffsetFollowsTheTitleLength)
{
    const struct {
        QString title;
        double x;
    } cases[] = {{"Delete", 40}, {"Delete (7)", 36}, {"Delete (42)", 32}, {"Delete (123)", 28},
                 {"Delete (12345)", 20}, {"Delete (123456)", 16}, {"Delete (1234567)", 40}};
    DeleteButton b;
    for (const auto& c : cases) {
        b.setText(c.title);
        EXPECT_EQ(b.titleOrigin().x(), c.x) << c.title.toStdString();
    }
    EXPECT_EQ(b.currentSet(), 'D') << "a new Delete button is disabled";
}

TEST(ThemedButtons, PicturesFollowTheLook)
{
    ensureShellArtwork();
    // Set before updateTheme(), which picks the pictures; the destructor clears the setting when
    // the test ends.
    kit::ScopedSetting look(QStringLiteral("CONST_CURRENTTHEME_IOSSMS"), QStringLiteral("1"));
    PushButton4 older;
    older.updateTheme(false);
    EXPECT_EQ(older.titleColor(), QColor(Qt::white));
    PushButton4 forced;
    forced.updateTheme(true);
    EXPECT_EQ(forced.titleColor(), themeBlue()) << "the colour is stored for the kind, shared by its buttons";
    ASSERT_FALSE(older.pictures('N')[0].isNull());
    ASSERT_FALSE(forced.pictures('N')[0].isNull());
    // Row 15 is the middle of a 30 high button picture, and column 0 exists even when it is one
    // pixel wide.
    EXPECT_NE(older.pictures('N')[1].pixel(0, 15), forced.pictures('N')[1].pixel(0, 15))
        << "look 1 takes the pictures without the suffix, force takes the flat ones";

    // The second kind and the panels take the flat set whenever another source shows.
    handWindowState({.shownSource = MessageSourceiOSWhatsApp});
    EXPECT_EQ(displayedLookSuffix(), "_ios7");
    // Back to the default state: the setting of 1 decides again, and later tests do not inherit
    // the source.
    handWindowState({});
    EXPECT_EQ(displayedLookSuffix(), "");
}

TEST(SmsPanelView, OddPictureWidthSplitsAroundTheMiddleColumn)
{
    // For a width of 21 the sides are 10 columns each around column 10. The middle part is
    // stretched from 10 to the right edge at 300, so it runs under the right part at 290 to 300,
    // which therefore has to be drawn after it.
    const auto s = SmsPanelView::slices(QSizeF(21, 42), QRectF(0, 0, 300, 42));
    EXPECT_EQ(s[0].dest, QRectF(0, 0, 10, 42));
    EXPECT_EQ(s[0].source, QRectF(0, 0, 10, 42));
    EXPECT_EQ(s[1].source, QRectF(10, 0, 1, 42));
    EXPECT_EQ(s[1].dest, QRectF(10, 0, 290, 42));
    EXPECT_EQ(s[2].dest, QRectF(290, 0, 10, 42));
    EXPECT_EQ(s[2].source, QRectF(11, 0, 10, 42)) << "the right part starts at column (w + 1) / 2";
}

TEST(SmsPanelView, DrawsItsPictureAcrossTheWholeWidth)
{
    ensureShellArtwork();
    kit::pinShellFont();
    SmsPanelView panel;
    panel.setPanelType(1);
    panel.updateTheme();
    ASSERT_FALSE(panel.panelBack().isNull());
    panel.resize(400, 42);
    const QImage shot = panel.grab().toImage();
    const QRgb middle = panel.panelBack().pixel(10, 20);
    EXPECT_EQ(shot.pixel(200, 20), middle);
    // 395 lies 5 pixels into the right part, which starts at 390, and the right source starts at
    // column 11: 11 + 5 = 16.
    EXPECT_EQ(shot.pixel(395, 20), panel.panelBack().pixel(16, 20));
}

TEST(SegmentedControl, SelectedSegmentTakesTheSelectedAttributes)
{
    SegmentedControl c({"Messages", "Deleted"}, 80, SegmentedControl::Tracking::SelectOne);
    c.setAttributesNormal({QFont(), QColor(Qt::gray)});
    c.setAttributesSelected({QFont(), QColor(Qt::black)});
    c.setSelectedSegment(0);
    c.show();
    QSignalSpy spy(&c, &SegmentedControl::clicked);
    QTest::mouseClick(&c, Qt::LeftButton, {}, QPoint(c.width() - 5, 5));
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy[0][0].toInt(), 1);
    EXPECT_EQ(c.selectedSegment(), 1);
    EXPECT_EQ(c.attributesFor(1).color, QColor(Qt::black));
    EXPECT_EQ(c.attributesFor(0).color, QColor(Qt::gray));

    SegmentedControl search({"Search"}, 80, SegmentedControl::Tracking::Momentary);
    search.show();
    QTest::mouseClick(&search, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(search.selectedSegment(), -1) << "a momentary control keeps no selection";
}

TEST(LinkTextField, ColoursAndActions)
{
    LinkTextField link(QStringLiteral("Open"));
    link.show();
    QSignalSpy spy(&link, &LinkTextField::clicked);
    link.setTextColorMouseNormal(Qt::blue);
    QTest::mousePress(&link, Qt::LeftButton);
    EXPECT_EQ(link.textColor(), QColor(Qt::blue)) << "no pressed colour: the colour stays";
    QTest::mouseRelease(&link, Qt::LeftButton);
    EXPECT_EQ(spy.count(), 1);

    link.setTextColorMouseDown(Qt::red);
    QTest::mousePress(&link, Qt::LeftButton);
    EXPECT_EQ(link.textColor(), QColor(Qt::red));
    QTest::mouseRelease(&link, Qt::LeftButton);
    EXPECT_EQ(link.textColor(), QColor(Qt::blue));
    EXPECT_EQ(spy.count(), 2);

    link.setTextColorDisable(Qt::gray);
    // Disabling recolours the link at once, without waiting for a mouse event.
    link.setLinkEnabled(false);
    EXPECT_EQ(link.textColor(), QColor(Qt::gray));
    QTest::mouseClick(&link, Qt::LeftButton);
    EXPECT_EQ(spy.count(), 2) << "a disabled link sends nothing";
    EXPECT_EQ(link.textColor(), QColor(Qt::gray));
}
