/*
 * Checks the loading overlay's text, progress bar, note, spinner, picture and start/stop button on
 * a real widget. Each test fills the overlay through showLoaderView, then drives it with
 * setProgress or showStartStopButton and compares child widgets with exact texts and frames. A
 * fill restarts the bar, so progress calls have to follow it. Frames are read with a bottom-left
 * origin, so a widget further down has the smaller y.
 */
#include "ui/shell/loader_view.h"

#include "shell_test_support.h"
#include "ui/shell/appkit_geometry.h"
#include "ui/shell/shell_artwork.h"

#include <QTest>

#include <gtest/gtest.h>

using namespace velmor;

namespace {

// The view has no parent and a fixed width, which is the 700 in the centring sums below. The
// pinned font keeps text widths, and so the frames, repeatable.
struct LoaderViewTest : ::testing::Test {
    LoaderViewTest()
    {
        kit::pinShellFont();
        ensureShellArtwork();
        loader.resize(700, 500);
        loader.show();
    }
    QRectF frame(QWidget* w) { return bottomLeftFrame(w); }
    LoaderView loader;
};

} // namespace

TEST_F(LoaderViewTest, PercentageIsAppendedToTheKeptText)
{
    loader.showLoaderView(true, true, "Reading Messages...", QString(), QString());
    // The fraction is dropped, not rounded: 42.7 shows as 42%.
    EXPECT_TRUE(loader.setProgress(42.7));
    EXPECT_EQ(loader.mainLoaderText()->text(), "Reading Messages... 42%");
    EXPECT_FALSE(loader.setProgress(42.7)) << "a value not above the bar is refused";
    EXPECT_EQ(loader.mainLoaderText()->text(), "Reading Messages... 42%");
    EXPECT_FALSE(loader.setProgress(10.0));
    // The new percentage is put after the kept text, not after the shown one; otherwise this would
    // read "42% 43%".
    EXPECT_TRUE(loader.setProgress(43.0));
    EXPECT_EQ(loader.mainLoaderText()->text(), "Reading Messages... 43%");
    EXPECT_EQ(loader.mainProgress()->value(), 43);

    // The text's width grows in steps of 20 and stays centred.
    const QRectF t = frame(loader.mainLoaderText());
    EXPECT_EQ(int(t.width()) % 20, 0);
    EXPECT_EQ(t.x(), std::round((700 - t.width()) / 2));

    // A new fill sets the bar back to 0, and initProgress does too.
    loader.showLoaderView(true, true, "Saving", QString(), QString());
    EXPECT_EQ(loader.progressValue(), 0);
    EXPECT_TRUE(loader.setProgress(5.0));
    EXPECT_EQ(loader.mainLoaderText()->text(), "Saving 5%");
    loader.initProgress();
    // Since values not above the bar are refused, accepting 1 after 5 proves the reset.
    EXPECT_TRUE(loader.setProgress(1.0));
}

TEST_F(LoaderViewTest, StepsInsideOnePercentDrawNothingNew)
{
    // Counts paint events of the watched widget alone; returning false lets each event go on to be
    // handled.
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* e) override
        {
            paints += e->type() == QEvent::Paint;
            return false;
        }
    } counter;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&loader));
    loader.showLoaderView(true, true, "Reading Messages...", QString(), QString());
    loader.installEventFilter(&counter);

    // The first step shows the percentage; a thousand small steps up to 0.999 change nothing
    // drawn; reaching 1 draws again.
    EXPECT_TRUE(loader.setProgress(0.001));
    EXPECT_EQ(loader.mainLoaderText()->text(), "Reading Messages... 0%");
    // No event loop runs between the step and this reading, so the drawing has to happen inside
    // setProgress.
    const int afterFirst = counter.paints;
    EXPECT_GT(afterFirst, 0);
    for (int i = 2; i < 1000; ++i)
        EXPECT_TRUE(loader.setProgress(i / 1000.0));
    EXPECT_EQ(counter.paints, afterFirst);
    // The exact value is kept although the drawn one is still 0; without it the small steps could
    // not be compared with each other.
    EXPECT_DOUBLE_EQ(loader.progressValue(), 0.999);
    EXPECT_TRUE(loader.setProgress(1.0));
    EXPECT_GT(counter.paints, afterFirst);
    EXPECT_EQ(loader.mainLoaderText()->text(), "Reading Messages... 1%");
    EXPECT_EQ(loader.mainProgress()->value(), 1);
    loader.removeEventFilter(&counter);
}

TEST_F(LoaderViewTest, NoteSitsSixteenPointsBelowTheTextOrTheBar)
{
    loader.showLoaderView(false, true, "Loading", "A note", QString());
    ASSERT_FALSE(loader.noteLoaderText()->isHidden());
    QRectF note = frame(loader.noteLoaderText());
    // The note's top edge is 16 below the text's bottom edge: with the text at y 250 and a note 20
    // high, y is 214 and the top 234.
    EXPECT_EQ(note.y(), frame(loader.mainLoaderText()).y() - note.height() - 16);
    EXPECT_EQ(note.x(), std::round((700 - note.width()) / 2));

    // With the first flag set the bar is shown, and the note hangs from it instead of from the
    // text.
    loader.showLoaderView(true, true, "Loading", "A note", QString());
    note = frame(loader.noteLoaderText());
    EXPECT_EQ(note.y(), frame(loader.mainProgress()).y() - note.height() - 16);

    loader.showLoaderView(true, true, "Loading", QString(), QString());
    EXPECT_TRUE(loader.noteLoaderText()->isHidden()) << "an empty note hides the field";

    const QString longNote = QString("word ").repeated(400);
    loader.showLoaderView(false, true, "Loading", longNote, QString());
    note = frame(loader.noteLoaderText());
    EXPECT_LE(note.width(), 460);
    EXPECT_LE(note.height(), 190);
    EXPECT_GT(note.height(), 30) << "a long note wraps";
}

TEST_F(LoaderViewTest, SpinnerAndPictureSitLeftOfTheText)
{
    loader.showLoaderView(false, false, "No Message", QString(), "exclamation-triangle-fill-yellow");
    EXPECT_TRUE(loader.mainLoader()->isHidden());
    ASSERT_FALSE(loader.mainImageView()->isHidden());
    EXPECT_FALSE(loader.mainImageView()->pixmap().isNull()) << "the SVG resource is rendered";
    const QRectF t = frame(loader.mainLoaderText());
    const QRectF p = frame(loader.mainImageView());
    // The gap is 4 points: a text at x 260 and a picture 24 wide give x 232.
    EXPECT_EQ(p.x(), t.x() - p.width() - 4);
    EXPECT_EQ(p.y(), t.y() - 4);

    loader.showLoaderView(true, true, "Reading", QString(), QString());
    EXPECT_TRUE(loader.mainImageView()->isHidden()) << "an empty name hides the picture";
    ASSERT_FALSE(loader.mainLoader()->isHidden());
    EXPECT_TRUE(loader.mainLoader()->isAnimating());
    const QRectF t2 = frame(loader.mainLoaderText());
    const QRectF s = frame(loader.mainLoader());
    EXPECT_EQ(s.x(), t2.x() - s.width() - 4);
    EXPECT_EQ(s.y(), t2.y());

    loader.hideLoaderView();
    EXPECT_FALSE(loader.mainLoader()->isAnimating());
    loader.show();
    loader.showLoaderView(false, false, "Again", QString(), QString());
    EXPECT_TRUE(loader.mainLoader()->isHidden()) << "the spinner shows again only when a fill asks";
}

TEST_F(LoaderViewTest, StartStopButtonByRequestCode)
{
    // 0 hides the button and 1 offers the start; 2 and 7 both offer the stop, so the code is not
    // limited to three values.
    const struct {
        qint64 code;
        bool shown;
        const char* title;
    } cases[] = {{0, false, ""}, {1, true, "Start Reading Deleted Message"}, {2, true, "Stop Reading Deleted Message"},
                 {7, true, "Stop Reading Deleted Message"}};
    for (const auto& c : cases) {
        // Refilling hides the button again, so no case inherits the visibility left by the one
        // before.
        loader.showLoaderView(true, true, "Reading Deleted Messages...", "Note", QString());
        loader.showStartStopButton(c.code);
        QPushButton* b = loader.startStopReadDeletedMessage();
        EXPECT_EQ(!b->isHidden(), c.shown) << c.code;
        if (!c.shown)
            continue;
        EXPECT_EQ(b->text(), c.title);
        const QRectF bar = frame(loader.mainProgress());
        const QRectF bf = frame(b);
        // For a bar at y 200 and 20 high and a button 32 high this is 200 - 20 - 6 + 32 - 68 =
        // 138.
        EXPECT_EQ(bf.y(), bar.y() - bar.height() - 6 + bf.height() - 68);
        EXPECT_EQ(bf.x(), std::round((700 - bf.width()) / 2));
        EXPECT_EQ(frame(loader.noteLoaderText()).y(), bf.y() - bf.height() - 6) << "the note goes below the button";
    }
    loader.showLoaderView(true, true, "x", QString(), QString());
    EXPECT_TRUE(loader.startStopReadDeletedMessage()->isHidden()) << "a fill hides the button";
}
