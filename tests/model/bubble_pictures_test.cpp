/*
 * Checks how message bubbles and thumbnails are drawn, by reading single pixels of the results.
 * The first tests hand small one- or two-colour pictures to the functions that round, clip and
 * draw, then probe points chosen to tell a right shape, cut or flip from a wrong one. The later
 * ones go through a temporary folder: thumbnails of pictures and videos are written and read back,
 * and TMessageBitmap loads a file or a bundle resource and paints it. Local tables hold the cases
 * that differ only in values, and SCOPED_TRACE names the row that failed. The bundle resource
 * folder outlives a test, so the fixture that changes it also resets it.
 */
#include "model/bubble_pictures.h"

#include "kit/media_fixtures.h"
#include "model/bundle_pictures.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

using namespace velmor;

namespace {

// RGB32 has no transparency, so a clear pixel in a result made from this picture comes from the
// function under test and not from the input.
QImage solid(int w, int h, QColor colour)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// Exact on purpose, like clear() below: a half-covered pixel on a smoothed edge satisfies neither,
// so probes have to lie well inside or well outside a shape.
bool opaque(const QImage& image, int x, int y)
{
    return image.pixelColor(x, y).alpha() == 255;
}

bool clear(const QImage& image, int x, int y)
{
    return image.pixelColor(x, y).alpha() == 0;
}

// The first value of the first quantisation table of a JPEG (the luminance DC step): libjpeg
// scales the standard table's 16 by 5000 / q percent below quality 50 and by 200 - 2q above,
// so it tells the quality the file was written at (27 at 30, 8 at 75).
int luminanceDcStep(const QByteArray& jpeg)
{
    // Starts at 2 to step over the two-byte start marker. The bound keeps the furthest read, i +
    // 5, inside the data, so a truncated file ends in -1 instead of reading past the end.
    for (qsizetype i = 2; i + 5 < jpeg.size();) {
        if (uchar(jpeg[i]) != 0xff)
            return -1;
        const uchar marker = uchar(jpeg[i + 1]);
        // The length is big-endian and counts its own two bytes but not the two of the marker,
        // hence the step of 2 + length to the next segment.
        const int length = (uchar(jpeg[i + 2]) << 8) | uchar(jpeg[i + 3]);
        if (marker == 0xdb)
            return uchar(jpeg[i + 5]); // after the precision/table byte
        i += 2 + length;
    }
    return -1;
}

// The suffix of the name picks the file format. EXPECT_TRUE is used because the ASSERT macros
// return without a value and so cannot stand in a function that returns one.
QString savedPicture(const QTemporaryDir& dir, const QString& name, const QImage& image)
{
    const QString path = dir.filePath(name);
    EXPECT_TRUE(image.save(path));
    return path;
}

} // namespace

// In the flipped rows a single corner moves to the other row of the same side, while 24 names both
// right-hand corners, so flipping swaps them and the expectation stays the same.
TEST(RoundCornerImage, RoundsExactlyTheMaskedCorners)
{
    const QImage picture = solid(60, 40, Qt::green);
    // Corners as QImage pixels: the mask speaks of an upward canvas, so on an unflipped
    // canvas "upper" is row 0, and on a flipped one it is the last row.
    enum Corner { TL, BL, TR, BR };
    // Listed in the order of the Corner values, as is Case::rounded, because one index reads both.
    // Reordering one of the three without the others would check the wrong corner.
    const QPoint at[] = {{0, 0}, {0, 39}, {59, 0}, {59, 39}};
    struct Case {
        uint64_t mask;
        bool flipped;
        bool rounded[4]; // TL, BL, TR, BR in QImage terms
    } cases[] = {
        {30, false, {true, true, true, true}},
        {0, false, {false, false, false, false}},
        {24, false, {false, false, true, true}},
        {24, true, {false, false, true, true}},
        {RoundedCornerUpperLeft, false, {true, false, false, false}},
        {RoundedCornerUpperLeft, true, {false, true, false, false}},
        {RoundedCornerLowerLeft, false, {false, true, false, false}},
        {RoundedCornerUpperRight, false, {false, false, true, false}},
        {RoundedCornerLowerRight, false, {false, false, false, true}},
        {RoundedCornerLowerRight, true, {false, false, true, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mask " << c.mask << " flipped " << c.flipped);
        // With radius 12 the centre of pixel (0, 0) lies about 16.3 from the arc's centre at (12,
        // 12), so a rounded corner leaves that pixel wholly clear and no smoothing blurs the
        // check.
        const QImage out = roundCornerImage(picture, c.mask, true, c.flipped, 60, 40, 12);
        ASSERT_EQ(out.size(), QSize(60, 40));
        for (int corner : {TL, BL, TR, BR}) {
            if (c.rounded[corner])
                EXPECT_TRUE(clear(out, at[corner].x(), at[corner].y())) << "corner " << corner;
            else
                EXPECT_TRUE(opaque(out, at[corner].x(), at[corner].y())) << "corner " << corner;
        }
        EXPECT_TRUE(kit::nearColour(out.pixelColor(30, 20), Qt::green, 0));
        EXPECT_TRUE(opaque(out, 30, 20));
    }
}

TEST(RoundCornerImage, FlippedCanvasHoldsThePictureUpsideDown)
{
    // Two colours are needed here: a picture of one colour looks the same upside down. The probes
    // at rows 5 and 35 lie on either side of the middle, row 20.
    const QImage picture = kit::twoColourImage(40, 40, Qt::red, Qt::blue, Qt::Vertical); // red on top
    const QImage upright = roundCornerImage(picture, 30, true, false, 40, 40, 4);
    EXPECT_TRUE(kit::nearColour(upright.pixelColor(20, 5), Qt::red, 0));
    EXPECT_TRUE(kit::nearColour(upright.pixelColor(20, 35), Qt::blue, 0));
    const QImage flipped = roundCornerImage(picture, 30, true, true, 40, 40, 4);
    EXPECT_TRUE(kit::nearColour(flipped.pixelColor(20, 5), Qt::blue, 0));
    EXPECT_TRUE(kit::nearColour(flipped.pixelColor(20, 35), Qt::red, 0));
}

// The probes sit close to the edge where a wrong cut shows. For 200x100 into 50x50, the right-hand
// 100 columns shrink by half, so probe x = 3 shows source x of about 106, which is blue. A centred
// cut would start at column 50 and show about 56 there, which is red. The portrait rows do the
// same with y.
TEST(RoundCornerImage, WithoutStretchCutsToTheCanvasProportions)
{
    struct Case {
        const char* what;
        QImage picture;
        QSizeF canvas;
        QPoint probe;
        QColor expect;
    } cases[] = {
        // Landscape into a square: the right-hand part (all blue).
        {"landscape right part", kit::twoColourImage(200, 100, Qt::red, Qt::blue), {50, 50}, {3, 25}, Qt::blue},
        // Landscape into a canvas taller than the picture: its right-hand square.
        {"landscape taller canvas", kit::twoColourImage(200, 100, Qt::red, Qt::blue), {50, 150}, {3, 75}, Qt::blue},
        // At the picture's own size: the whole picture, unscaled.
        {"own size left", kit::twoColourImage(200, 100, Qt::red, Qt::blue), {200, 100}, {10, 50}, Qt::red},
        {"own size right", kit::twoColourImage(200, 100, Qt::red, Qt::blue), {200, 100}, {190, 50}, Qt::blue},
        // Portrait into a square: its bottom part (the picture's own y = 0 is its bottom).
        {"portrait bottom", kit::twoColourImage(100, 200, Qt::red, Qt::blue, Qt::Vertical), {50, 50}, {25, 3}, Qt::blue},
        {"portrait wider canvas", kit::twoColourImage(100, 200, Qt::red, Qt::blue, Qt::Vertical), {150, 150},
         {75, 3},
         Qt::blue},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Mask 0 and radius 0 leave the corners alone, so the probed pixels near the edge must be
        // opaque whatever the cut.
        const QImage out = roundCornerImage(c.picture, 0, false, false, c.canvas.width(), c.canvas.height(), 0);
        ASSERT_EQ(out.size(), c.canvas.toSize());
        EXPECT_TRUE(kit::nearColour(out.pixelColor(c.probe), c.expect, 0)) << out.pixelColor(c.probe).name().toStdString();
        EXPECT_TRUE(opaque(out, c.probe.x(), c.probe.y()));
    }
}

TEST(RoundCornerImage, UnusableInputGivesNoPicture)
{
    const QImage picture = solid(10, 10, Qt::red);
    EXPECT_TRUE(roundCornerImage(QImage(), 30, true, false, 10, 10, 2).isNull());
    // Qt turns a size with a zero side into a null picture, so this is a second way to arrive at
    // the null input above.
    EXPECT_TRUE(roundCornerImage(QImage(0, 5, QImage::Format_RGB32), 30, true, false, 10, 10, 2).isNull());
    EXPECT_TRUE(roundCornerImage(picture, 30, true, false, 0, 10, 2).isNull());
    EXPECT_TRUE(roundCornerImage(picture, 30, true, false, 10, -1, 2).isNull());
    // NaN compares false with everything, so a plain test for "zero or less" would let it through;
    // it needs to be refused in its own right.
    EXPECT_TRUE(roundCornerImage(picture, 30, true, false, std::nan(""), 10, 2).isNull());
    // At four bytes a pixel this canvas would take 40 GB, so the size has to be refused and not
    // merely tried.
    EXPECT_TRUE(roundCornerImage(picture, 30, true, false, 1e9, 10, 2).isNull());
    // Below one point still gives one pixel.
    EXPECT_EQ(roundCornerImage(picture, 30, true, false, 0.3, 10, 2).size(), QSize(1, 10));
}

// Unlike roundCornerImage, the area outside the shape takes the given background colour, so the
// table looks for white where the other tests look for transparency. Each row lists points that
// must show the picture and points that must not, among them the strip kept free for the tail.
TEST(BubbleClipImage, ClipsToBodyAndTail)
{
    const QImage picture = solid(30, 20, Qt::green);
    struct Case {
        const char* what;
        uint64_t tail;
        bool received;
        std::vector<QPoint> picture; // where the picture shows
        std::vector<QPoint> background;
    } cases[] = {
        // Tail at the right end of the top edge as stored; room for it at the right.
        {"right tail", RoundedCornerLowerRight, false, {{36, 2}, {2, 12}, {20, 12}}, {{38, 12}, {39, 23}, {2, 1}}},
        {"left tail", RoundedCornerLowerLeft, true, {{3, 2}, {36, 12}}, {{2, 12}, {38, 1}, {0, 23}}},
        // Bit 4 wins over bit 16.
        {"both tails", RoundedCornerLowerLeft | RoundedCornerLowerRight, false, {{3, 2}}, {{2, 12}, {36, 2}}},
        // No tail: a received bubble keeps the tail's room on the left, a sent one on the right.
        {"no tail received", 0, true, {{37, 12}}, {{2, 12}, {3, 2}, {36, 2}}},
        {"no tail sent", 0, false, {{2, 12}}, {{37, 12}, {3, 2}, {36, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The second true asks for the flipped canvas, which is why the tails named "lower" are
        // probed at row 2, near the top.
        const QImage out = bubbleClipImage(picture, c.tail, true, true, c.received, Qt::white, 40, 24, 12);
        ASSERT_EQ(out.size(), QSize(40, 24));
        for (QPoint p : c.picture)
            EXPECT_TRUE(kit::nearColour(out.pixelColor(p), Qt::green)) << p.x() << "," << p.y() << " " << out.pixelColor(p).name().toStdString();
        for (QPoint p : c.background)
            EXPECT_TRUE(kit::nearColour(out.pixelColor(p), Qt::white)) << p.x() << "," << p.y() << " " << out.pixelColor(p).name().toStdString();
    }
    // Without a picture the result is null, not a canvas filled with the background colour.
    EXPECT_TRUE(bubbleClipImage(QImage(), 16, true, true, false, Qt::white, 40, 24, 12).isNull());
}

// The same picture goes through both ways and only the flip argument differs, so the exchanged
// colours can come from nothing else. Rows 8 and 32 stay clear of both the edges and the middle.
TEST(BubbleClipImage, FlippedCanvasHoldsThePictureUpsideDown)
{
    const QImage picture = kit::twoColourImage(40, 40, Qt::red, Qt::blue, Qt::Vertical);
    const QImage flipped = bubbleClipImage(picture, 0, true, true, false, Qt::white, 40, 40, 6);
    EXPECT_TRUE(kit::nearColour(flipped.pixelColor(20, 8), Qt::blue, 0));
    EXPECT_TRUE(kit::nearColour(flipped.pixelColor(20, 32), Qt::red, 0));
    const QImage upright = bubbleClipImage(picture, 0, true, false, false, Qt::white, 40, 40, 6);
    EXPECT_TRUE(kit::nearColour(upright.pixelColor(20, 8), Qt::red, 0));
}

// Row 2 is probed near both ends, and each case must show a tail at the expected end and none at
// the other. Checking both catches a mirrored tail that is drawn in addition to the right one.
TEST(DrawBubbleImage, TailSitsAtTheTopEdgeAndMirrorsForTheLeft)
{
    struct Case {
        const char* what;
        uint64_t tail;
        bool noTail;
        bool tailAtRight;
        bool tailAtLeft;
    } cases[] = {
        {"right", RoundedCornerLowerRight, false, true, false},
        {"left (mirrored)", RoundedCornerLowerLeft, false, false, true},
        {"hidden", RoundedCornerLowerRight, true, false, false},
        {"no tail bit", 0, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The invalid back colour leaves the ground transparent, so opaque() and clear() can tell
        // the bubble from its surroundings.
        const QImage out = drawBubbleImage(Qt::red, Qt::blue, QColor(), c.tail, c.noTail, 40, 24, 12, {72, 72});
        ASSERT_EQ(out.size(), QSize(40, 24));
        EXPECT_EQ(opaque(out, 35, 2), c.tailAtRight);
        EXPECT_EQ(opaque(out, 4, 2), c.tailAtLeft);
        // Body: filled inside, stroked along the edges, nothing outside the rounded corners.
        EXPECT_TRUE(kit::nearColour(out.pixelColor(20, 12), Qt::red, 0));
        // At 72 dpi each edge shows one row of stroke. The lower one fills row 22 and row 23 is
        // clear, so the body stops one pixel short of the canvas.
        EXPECT_TRUE(kit::nearColour(out.pixelColor(20, 1), Qt::blue, 0));
        EXPECT_TRUE(kit::nearColour(out.pixelColor(20, 22), Qt::blue, 0));
        EXPECT_TRUE(clear(out, 20, 23));
        EXPECT_TRUE(clear(out, 1, 22));
    }
    // With a tail bit the tail's room stays free on the right even when it is hidden.
    EXPECT_TRUE(clear(drawBubbleImage(Qt::red, {}, {}, 16, true, 40, 24, 12, {72, 72}), 37, 12));
    // The counterpart of the check above: without a tail bit the body reaches over the same pixel.
    // It is the bit that reserves the room, not the flag that hides the tail.
    EXPECT_TRUE(opaque(drawBubbleImage(Qt::red, {}, {}, 0, false, 40, 24, 12, {72, 72}), 37, 12));
}

TEST(DrawBubbleImage, BackColourFillsTheWholePicture)
{
    const QImage out = drawBubbleImage(Qt::red, QColor(), Qt::white, 16, false, 40, 24, 12, {72, 72});
    // Pixel (0, 0) lies outside the bubble's outline, so it shows the back colour; the centre
    // shows that the fill is still painted over it.
    EXPECT_TRUE(kit::nearColour(out.pixelColor(0, 0), Qt::white, 0));
    EXPECT_TRUE(opaque(out, 0, 0));
    EXPECT_TRUE(kit::nearColour(out.pixelColor(20, 12), Qt::red, 0));
    EXPECT_TRUE(drawBubbleImage(Qt::red, QColor(), Qt::white, 16, false, 0, 24, 12, {72, 72}).isNull());
}

// The expected widths equal 2 * dpi / 72 rounded to a whole number: 100 dpi gives 2.78 and so 3,
// 300 dpi gives 8.33 and so 8. The tolerance of 0.3 is just tight enough for the last row to
// reject an unrounded width.
TEST(DrawBubbleImage, StrokeWidthFollowsTheResolution)
{
    // Only the inner half of the stroke shows (it is clipped to the outline), so across a
    // straight stretch of the bubble the top and bottom edges together cover s points.
    struct Case {
        double dpi;
        double stroke;
    } cases[] = {{72, 2}, {144, 4}, {100, 3}, {300, 8}};
    for (const Case& c : cases) {
        // No fill is given, so column 50 crosses nothing but the top and bottom strokes. Summing
        // alpha down the column measures their width even where smoothing spreads an edge over two
        // rows.
        const QImage out = drawBubbleImage(QColor(), Qt::black, QColor(), 0, false, 100, 60, 12, {c.dpi, c.dpi});
        double covered = 0;
        for (int y = 0; y < out.height(); ++y)
            covered += out.pixelColor(50, y).alphaF();
        EXPECT_NEAR(covered, c.stroke, 0.3) << c.dpi << " dpi";
    }
}

// The pictures drawn first on the main thread are the reference, and each worker must reproduce
// them pixel for pixel, since comparing two QImages compares their contents.
TEST(BubblePictures, DrawOnWorkerThreadsAsOnTheMainThread)
{
    const QImage picture = kit::twoColourImage(50, 30, Qt::red, Qt::blue);
    const QImage round = roundCornerImage(picture, 30, true, true, 50, 30, 10);
    const QImage clip = bubbleClipImage(picture, 16, true, true, false, Qt::white, 50, 30, 10);
    const QImage bubble = drawBubbleImage(Qt::green, Qt::black, QColor(), 4, false, 50, 30, 10, {144, 144});
    // Several workers may count at once, hence the atomic. A round adds at most one, however many
    // of its three pictures differ.
    std::atomic<int> differ{0};
    QThreadPool pool;
    pool.setMaxThreadCount(4);
    // Eight tasks on four threads, so drawing overlaps and threads are also used again for a later
    // task.
    for (int t = 0; t < 8; ++t) {
        pool.start([&] {
            for (int i = 0; i < 20; ++i) {
                if (roundCornerImage(picture, 30, true, true, 50, 30, 10) != round
                    || bubbleClipImage(picture, 16, true, true, false, Qt::white, 50, 30, 10) != clip
                    || drawBubbleImage(Qt::green, Qt::black, QColor(), 4, false, 50, 30, 10, {144, 144}) != bubble)
                    ++differ;
            }
        });
    }
    // The tasks hold references to the locals of this test, so they must all have finished before
    // the count is read and the locals go away.
    pool.waitForDone();
    EXPECT_EQ(differ, 0);
}

// The limits are in points and are multiplied by the scale to give pixels. 1000x400 at scale 2
// must fit 400x400, so it shrinks by 0.4 to 400x160; 3000x3000 must fit 640x780, and the narrower
// side gives 640x640. 100x80 already fits 400x400, so no thumbnail is made.
TEST(MakeImageThumbnail, FitsIntoTheLimitsAtTheScale)
{
    QTemporaryDir tmp;
    struct Case {
        QSize picture;
        int scale;
        QSizeF limits;
        QSize written; // empty: small enough, nothing written
    } cases[] = {
        {{100, 80}, 2, {200, 200}, {}},
        {{1000, 400}, 2, {200, 200}, {400, 160}},
        {{100, 1000}, 1, {200, 200}, {20, 200}},
        {{3000, 3000}, 2, {320, 390}, {640, 640}},
        // A very thin picture keeps at least one pixel instead of failing.
        {{10000, 1}, 1, {100, 100}, {100, 1}},
        {{1, 10000}, 1, {100, 100}, {1, 100}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.picture.width() << "x" << c.picture.height());
        const QString source = tmp.filePath(QStringLiteral("src%1.png").arg(n));
        ASSERT_TRUE(kit::writeSolidPng(source, c.picture.width(), c.picture.height(), Qt::red));
        // The folder made/N does not exist yet, so this also checks that missing parent folders
        // are created. The counter moves on here, after the source name has used it.
        const QString target = tmp.filePath(QStringLiteral("made/%1/thumb.png").arg(n++));
        // The call may change dest, so target keeps the asked name for comparison.
        QString dest = target;
        ASSERT_TRUE(makeImageThumbnail(source, dest, c.scale, c.limits.width(), c.limits.height()));
        // A default QSize is -1 by -1, which counts as empty. Success with an emptied dest means
        // the original is small enough to be shown itself.
        if (c.written.isEmpty()) {
            EXPECT_EQ(dest, "");
            EXPECT_FALSE(QFileInfo::exists(target));
            continue;
        }
        EXPECT_EQ(dest, target);
        QImageReader reader(target);
        EXPECT_EQ(reader.format(), "png");
        const QImage written = reader.read();
        EXPECT_EQ(written.size(), c.written);
        EXPECT_TRUE(kit::nearColour(written.pixelColor(0, 0), Qt::red, 2));
    }
}

TEST(MakeImageThumbnail, HeicAttachmentGetsAPngPreview)
{
    // Writing the fixture needs an encoder that a libheif build may lack, so the test is skipped
    // and not failed there.
    if (!kit::canWriteHeic())
        GTEST_SKIP() << "libheif here has no HEVC encoder to make the fixture";
    QTemporaryDir tmp;
    const QString source = tmp.filePath("IMG_0001.HEIC");
    ASSERT_TRUE(kit::writeHeic(source, kit::twoColourImage(64, 48, Qt::red, Qt::blue)));
    QString dest = tmp.filePath("IMG_0001-preview.png");
    // 64x48 into 32x32 at scale 1 halves to 32x24. As the picture exceeds the limits, dest keeps
    // its name and can be opened below.
    ASSERT_TRUE(makeImageThumbnail(source, dest, 1, 32, 32));
    const QImage written(dest);
    EXPECT_EQ(written.size(), QSize(32, 24));
    EXPECT_TRUE(kit::nearColour(written.pixelColor(4, 12), Qt::red));
}

// On failure dest must keep its name, which sets it apart from the small picture above, where the
// call succeeds and empties dest. A caller therefore has to look at the result before at dest.
TEST(MakeImageThumbnail, MissingOrUndecodablePictureFails)
{
    QTemporaryDir tmp;
    const QString notPicture = tmp.filePath("notes.jpg");
    {
        // The inner block closes the file, so its text is on disk before the thumbnail code opens
        // it.
        QFile f(notPicture);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("this is not a JPEG");
    }
    // In turn: no name, no such file, text behind a picture's suffix, and a folder.
    for (const QString& source : {QString(), tmp.filePath("missing.png"), notPicture, tmp.path()}) {
        QString dest = tmp.filePath("out.png");
        EXPECT_FALSE(makeImageThumbnail(source, dest, 2, 10, 10)) << source.toStdString();
        EXPECT_EQ(dest, tmp.filePath("out.png"));
        EXPECT_FALSE(QFileInfo::exists(dest));
    }
}

// The first frame is all green, so a thumbnail of the wrong frame fails on colour. Turning the
// stored 64x32 frame upright gives 32x64 and brings its red left half to the top, which the size
// and the two colour probes check together.
TEST(MakeVideoThumbnail, WritesTheUprightLastFrameAsJpeg)
{
    QTemporaryDir tmp;
    const QString video = tmp.filePath("IMG_0002.MOV");
    // Recorded with the phone upright: stored landscape with a -90 degree display rotation.
    ASSERT_TRUE(kit::writeVideo(video,
                                {kit::twoColourImage(64, 32, Qt::green, Qt::green),
                                 kit::twoColourImage(64, 32, Qt::red, Qt::blue)},
                                -90));
    const QString dest = tmp.filePath("IMG_0002-preview.appcreated.v.1.jpg");
    ASSERT_TRUE(makeVideoThumbnail(video, dest, QStringLiteral("video/quicktime")));
    QFile written(dest);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(luminanceDcStep(written.readAll()), 27) << "written at quality 30";
    QImageReader reader(dest);
    EXPECT_EQ(reader.format(), "jpeg");
    const QImage frame = reader.read();
    EXPECT_EQ(frame.size(), QSize(32, 64));
    // Both the video and the JPEG lose detail, so the colours are compared with the default
    // tolerance, at points far from the seam at row 32.
    EXPECT_TRUE(kit::nearColour(frame.pixelColor(16, 8), Qt::red));
    EXPECT_TRUE(kit::nearColour(frame.pixelColor(16, 56), Qt::blue));
}

TEST(MakeVideoThumbnail, UnreadableVideoFailsWithoutWriting)
{
    QTemporaryDir tmp;
    const QString empty = tmp.filePath("empty.mov");
    // The unnamed QFile creates the file and closes it at the end of the statement, leaving zero
    // bytes.
    QFile(empty).open(QIODevice::WriteOnly);
    const QString dest = tmp.filePath("thumb.jpg");
    for (const QString& video : {QString(), empty, tmp.filePath("missing.mov")}) {
        EXPECT_FALSE(makeVideoThumbnail(video, dest, {})) << video.toStdString();
        EXPECT_FALSE(QFileInfo::exists(dest));
    }
}

TEST(TMessageBitmap, FitsIntoTheBubbleAndRoundsInPicturePixels)
{
    QTemporaryDir tmp;
    struct Case {
        QSize picture;
        double cornerValue;
        QSizeF shown;
        double radius;
    } cases[] = {
        {{640, 480}, 10, {320, 240}, 20}, // 10 display points at scale 2
        {{640, 480}, 0.05, {320, 240}, 32},
        {{500, 1000}, 10, {195, 390}, 26},
        {{100, 100}, 10, {100, 100}, 10},
        // So thin that the fitted width rounds to 0: shown one point wide, radius computed
        // against that point instead of dividing by zero.
        {{1, 5000}, 10, {1, 390}, 10},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.picture.width() << "x" << c.picture.height() << " v=" << c.cornerValue);
        const QString path = tmp.filePath(QStringLiteral("p%1.png").arg(n++));
        ASSERT_TRUE(kit::writeSolidPng(path, c.picture.width(), c.picture.height(), Qt::red));
        TMessageBitmap bitmap;
        EXPECT_EQ(bitmap.corners(), 30u);
        // The first four numbers are the left, right, top and bottom borders. They are added to
        // the shown size, 2 + 3 = 5 across and 4 + 5 = 9 down, and must survive the load.
        bitmap.setDestRect2(CGRect2Make(2, 3, 4, 5, 0, 0));
        ASSERT_TRUE(bitmap.loadImageFromFile(path, c.cornerValue));
        EXPECT_EQ(bitmap.destRect2().size, c.shown + QSizeF(5, 9));
        EXPECT_EQ(bitmap.destRect2().leftBorder, 2);
        EXPECT_EQ(bitmap.cornerRoundSize(), c.radius);
        EXPECT_EQ(bitmap.imageFileName(), path);
        EXPECT_EQ(bitmap.image().size(), c.picture);
    }
}

// A bitmap takes one picture: a second load reports success but changes neither picture nor name.
// The name also tells the two failures apart, staying null for a missing file and being kept for
// one that exists but does not decode.
TEST(TMessageBitmap, KeepsTheFirstPictureAndReportsFailures)
{
    QTemporaryDir tmp;
    const QString red = savedPicture(tmp, "red.png", solid(100, 100, Qt::red));
    const QString blue = savedPicture(tmp, "blue.png", solid(50, 50, Qt::blue));
    const QString broken = tmp.filePath("broken.png");
    {
        QFile f(broken);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The data starts with the PNG signature and then breaks off into rubbish, so the file is
        // recognised and fails only while being decoded.
        f.write("\x89PNG\r\n\x1a\n garbage");
    }

    TMessageBitmap bitmap;
    ASSERT_TRUE(bitmap.loadImageFromFile(red, 8));
    EXPECT_TRUE(clear(bitmap.image(), 0, 0)); // all four corners rounded
    EXPECT_TRUE(kit::nearColour(bitmap.image().pixelColor(50, 50), Qt::red, 0));
    EXPECT_TRUE(bitmap.loadImageFromFile(blue, 8)); // nothing reloads
    EXPECT_EQ(bitmap.image().size(), QSize(100, 100));
    EXPECT_EQ(bitmap.imageFileName(), red);

    TMessageBitmap missing;
    EXPECT_FALSE(missing.loadImageFromFile(tmp.filePath("none.png"), 8));
    EXPECT_FALSE(missing.loadImageFromFile(QString(), 8));
    EXPECT_TRUE(missing.imageFileName().isNull());

    TMessageBitmap undecodable;
    EXPECT_FALSE(undecodable.loadImageFromFile(broken, 8));
    EXPECT_EQ(undecodable.imageFileName(), broken); // found, though it did not decode
    EXPECT_TRUE(undecodable.image().isNull());
    // No borders were set and nothing decoded, so the rectangle stays empty.
    EXPECT_EQ(undecodable.destRect2().size, QSizeF(0, 0));
}

// Points the bundle lookup at a temporary folder. TearDown runs before tmp is destroyed, so the
// setting does not outlast the folder it names; a null name brings back the default.
class TMessageBitmapDrawing : public testing::Test {
protected:
    void SetUp() override { setBundleResourceFolder(tmp.path()); }
    void TearDown() override { setBundleResourceFolder(QString()); }
    QTemporaryDir tmp;
};

TEST_F(TMessageBitmapDrawing, DrawsThePictureOrTheResourceInsideTheBorders)
{
    ASSERT_TRUE(solid(8, 8, Qt::blue).save(tmp.filePath("tmessagebitmap-placeholder.png")));
    const QString red = savedPicture(tmp, "red.png", solid(100, 100, Qt::red));

    // Paints on white at (10, 20), so untouched pixels stay recognisable. With a left border of 2
    // and a top border of 4 the picture starts at (12, 24).
    auto paint = [](const TMessageBitmap& bitmap) {
        QImage canvas(300, 300, QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::white);
        QPainter p(&canvas);
        bitmap.drawImage(p, 10, 20);
        return canvas;
    };

    TMessageBitmap bitmap;
    // 105x109 less the borders of 5 and 9 leaves 100x100, so the picture covers columns 12 to 111;
    // column 113, probed below, must stay white.
    bitmap.setDestRect2(CGRect2Make(2, 3, 4, 5, 105, 109));
    // False here does not mean that the resource is refused: its name is kept and the next paint
    // shows it.
    EXPECT_FALSE(bitmap.loadImageFromResource("tmessagebitmap-placeholder"));
    EXPECT_EQ(bitmap.imageResourceName(), "tmessagebitmap-placeholder");
    QImage canvas = paint(bitmap);
    EXPECT_TRUE(kit::nearColour(canvas.pixelColor(12 + 50, 24 + 50), Qt::blue, 0));
    EXPECT_TRUE(kit::nearColour(canvas.pixelColor(11, 23), Qt::white, 0));
    EXPECT_TRUE(kit::nearColour(canvas.pixelColor(12 + 101, 24 + 50), Qt::white, 0));

    // A corner value of 0 keeps the corners square, which is why the very first pixel at (12, 24)
    // can be expected red below.
    ASSERT_TRUE(bitmap.loadImageFromFile(red, 0));
    // With a picture from a file in place the same call reports true, and the paint that follows
    // shows the file's picture, not the resource.
    EXPECT_TRUE(bitmap.loadImageFromResource("tmessagebitmap-placeholder"));
    canvas = paint(bitmap);
    EXPECT_TRUE(kit::nearColour(canvas.pixelColor(12 + 50, 24 + 50), Qt::red, 0));
    EXPECT_TRUE(kit::nearColour(canvas.pixelColor(12, 24), Qt::red, 0));
    EXPECT_TRUE(kit::nearColour(canvas.pixelColor(12 + 101, 24 + 50), Qt::white, 0));

    TMessageBitmap nothing;
    EXPECT_FALSE(nothing.loadImageFromResource(QString()));
    EXPECT_TRUE(nothing.imageResourceName().isNull());
    // Given an area but neither picture nor resource, drawing must leave the canvas untouched.
    nothing.setDestRect2(CGRect2Make(0, 0, 0, 0, 50, 50));
    canvas = paint(nothing);
    EXPECT_TRUE(kit::nearColour(canvas.pixelColor(30, 40), Qt::white, 0));
}
