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
    const QImage last = kit::twoColourImage(64, 32, Qt::red, Qt::blue);

    struct Case {
        double counterClockwise; // as stored in the display matrix
        QSize size;
        QPoint redAt;
        QPoint blueAt;
    } cases[] = {
        {0, {64, 32}, {8, 16}, {56, 16}},
        {-90, {32, 64}, {16, 8}, {16, 56}},  // portrait phone video: turned clockwise, left goes up
        {90, {32, 64}, {16, 56}, {16, 8}},   // turned counter-clockwise, left goes down
        {180, {64, 32}, {56, 16}, {8, 16}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.counterClockwise);
        const QString path = tmp.filePath(QStringLiteral("clip%1.mov").arg(int(c.counterClockwise) + 360));
        ASSERT_TRUE(kit::writeVideo(path, {early, early, early, last}, c.counterClockwise));
        const QImage frame = videoframes::lastFrame(path);
        ASSERT_FALSE(frame.isNull());
        EXPECT_EQ(frame.size(), c.size);
        EXPECT_TRUE(kit::nearColour(frame.pixelColor(c.redAt), Qt::red)) << frame.pixelColor(c.redAt).name().toStdString();
        EXPECT_TRUE(kit::nearColour(frame.pixelColor(c.blueAt), Qt::blue));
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
