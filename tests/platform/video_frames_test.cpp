#include "platform/video_frames.h"

#include "kit/media_fixtures.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velmor;

TEST(VideoFrames, LastFrameIsTurnedByTheTrackRotation)
{
    QTemporaryDir tmp;
    // Three frames; only the last one is red on the left and blue on the right, so the
    // frame taken and the way it was turned both show in the corners.
    const QImage early = kit::twoColourImage(64, 32, Qt::green, Qt::green);
    const QImage leftRight = kit::twoColourImage(64, 32, Qt::red, Qt::blue);
    const QImage topBottom = kit::twoColourImage(64, 32, Qt::red, Qt::blue, Qt::Vertical);

    struct Case {
        double counterClockwise; // as stored in the display matrix
        bool mirrored;           // the matrix also mirrors the turned picture left to right
        QImage last;
        QSize size;
        QPoint redAt;
        QPoint blueAt;
    } cases[] = {
        {0, false, leftRight, {64, 32}, {8, 16}, {56, 16}},
        {-90, false, leftRight, {32, 64}, {16, 8}, {16, 56}}, // portrait phone video: turned clockwise, left goes up
        {90, false, leftRight, {32, 64}, {16, 56}, {16, 8}},  // turned counter-clockwise, left goes down
        {180, false, leftRight, {64, 32}, {56, 16}, {8, 16}},
        {-90, false, topBottom, {32, 64}, {24, 32}, {8, 32}}, // top goes right
        // A mirror is no half turn: left and right swap, top and bottom stay.
        {0, true, leftRight, {64, 32}, {56, 16}, {8, 16}},
        {0, true, topBottom, {64, 32}, {32, 8}, {32, 24}},
        // Turned clockwise, then mirrored: the top ends on the left, the left on top (no
        // single turn does both).
        {-90, true, topBottom, {32, 64}, {8, 32}, {24, 32}},
        {-90, true, leftRight, {32, 64}, {16, 8}, {16, 56}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.counterClockwise << (c.mirrored ? " mirrored" : "") << " case " << n);
        const QString path = tmp.filePath(QStringLiteral("clip%1.mov").arg(n++));
        ASSERT_TRUE(kit::writeVideo(path, {early, early, early, c.last}, kit::VideoOptions{c.counterClockwise, c.mirrored}));
        const QImage frame = videoframes::lastFrame(path);
        ASSERT_FALSE(frame.isNull());
        EXPECT_EQ(frame.size(), c.size);
        EXPECT_TRUE(kit::nearColour(frame.pixelColor(c.redAt), Qt::red)) << frame.pixelColor(c.redAt).name().toStdString();
        EXPECT_TRUE(kit::nearColour(frame.pixelColor(c.blueAt), Qt::blue));
    }
}

TEST(VideoFrames, ColoursFollowTheStreamsColourMatrix)
{
    // Green and magenta move most between the BT.601 and BT.709 matrices (by some 30 levels).
    QTemporaryDir tmp;
    for (const QColor colour : {QColor(0, 192, 0), QColor(224, 32, 224), QColor(200, 150, 100)}) {
        for (const bool bt709 : {false, true}) {
            SCOPED_TRACE(testing::Message() << colour.name().toStdString() << (bt709 ? " BT.709" : " untagged"));
            const QString path = tmp.filePath(QStringLiteral("c.mov"));
            QImage solid(32, 32, QImage::Format_RGB32);
            solid.fill(colour);
            kit::VideoOptions options;
            options.bt709 = bt709;
            ASSERT_TRUE(kit::writeVideo(path, {solid, solid}, options));
            const QImage frame = videoframes::lastFrame(path);
            ASSERT_FALSE(frame.isNull());
            EXPECT_TRUE(kit::nearColour(frame.pixelColor(16, 16), colour, 8)) << frame.pixelColor(16, 16).name().toStdString();
        }
    }
}

TEST(VideoFrames, FileWithoutTellingNameOpensByItsBytesOrMimeType)
{
    QTemporaryDir tmp;
    const QString path = tmp.filePath("attachment-7");
    ASSERT_TRUE(kit::writeVideo(path + ".mov", {kit::twoColourImage(32, 32, Qt::red, Qt::red)}));
    ASSERT_TRUE(QFile::rename(path + ".mov", path));
    EXPECT_EQ(videoframes::lastFrame(path, QStringLiteral("video/quicktime")).size(), QSize(32, 32));
    EXPECT_EQ(videoframes::lastFrame(path).size(), QSize(32, 32));
}

TEST(VideoFrames, UnreadableVideosGiveNoFrame)
{
    QTemporaryDir tmp;
    const QString empty = tmp.filePath("empty.mov");
    QFile(empty).open(QIODevice::WriteOnly);
    const QString garbage = tmp.filePath("garbage.mp4");
    {
        QFile f(garbage);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(4096, '\x42'));
    }
    // A real video cut short after its header.
    const QString cut = tmp.filePath("cut.mov");
    ASSERT_TRUE(kit::writeVideo(cut, {kit::twoColourImage(32, 32, Qt::red, Qt::red)}));
    QFile(cut).resize(40);

    for (const QString& path : {QString(), tmp.filePath("missing.mov"), tmp.path(), empty, garbage, cut})
        EXPECT_TRUE(videoframes::lastFrame(path, QStringLiteral("video/quicktime")).isNull()) << path.toStdString();
}
