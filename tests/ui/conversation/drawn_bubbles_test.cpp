// The drawn-bubble cache: keys, slices, reuse and what a drawn template looks like.
#include "kit/qt_printers.h"
#include "model/message_record.h"
#include "ui/conversation/message_view_controller.h"

#include <QPainter>

#include <gtest/gtest.h>

namespace velmor {
namespace {

const QColor kFill(255, 255, 255);
const QColor kBorder(219, 220, 224);

TMessageRecord message(quint64 direction)
{
    TMessageRecord m;
    m.setDirection(direction);
    return m;
}

TEST(DrawnBubbleCache, KeyNamesEveryInputButTheSize)
{
    const TMessageRecord in = message(MessageDirectionReceived);
    const TMessageRecord out = message(MessageDirectionSent);
    EXPECT_EQ(SSMessageViewController::getBubbleConfigKey(kFill, kBorder, Qt::white, 4, false, &in, {72, 72}, 14),
              "i-1.000000_1.000000_1.000000-0.858824_0.862745_0.878431-1.000000_1.000000_1.000000-l-n-72.000000-"
              "72.000000-14.000000");
    EXPECT_EQ(SSMessageViewController::getBubbleConfigKey(kFill, {}, {}, 16, true, &out, {300, 300}, 6.5),
              "o-1.000000_1.000000_1.000000-__-__-r-t-300.000000-300.000000-6.500000");
    EXPECT_TRUE(SSMessageViewController::getBubbleConfigKey(kFill, {}, {}, 0, false, nullptr, {72, 72}, 6)
                    .startsWith("n-"));
    // Both lower-corner bits: the left one wins.
    EXPECT_TRUE(SSMessageViewController::getBubbleConfigKey(kFill, {}, {}, 20, false, nullptr, {72, 72}, 6)
                    .contains("-l-n-"));
}

TEST(DrawnBubbleCache, SlicesInPointsAndInPixels)
{
    SSMessageViewController view;
    const TMessageRecord in = message(MessageDirectionReceived);
    const BubbleConfigEntry& screen = view.setupBubblesConfig(kFill, kBorder, Qt::white, 4, false, &in, {72, 72},
                                                              {44, 40}, 14);
    EXPECT_EQ(screen.pointRects[0], QRectF(0, 0, 20, 15));
    EXPECT_EQ(screen.pointRects[2], QRectF(24, 0, 20, 15));
    EXPECT_EQ(screen.pointRects[8], QRectF(24, 25, 20, 15));
    EXPECT_EQ(screen.pixelRects, screen.pointRects);
    EXPECT_EQ(screen.image.size(), QSize(44, 40));

    const BubbleConfigEntry& print = view.setupBubblesConfig(kFill, kBorder, Qt::white, 4, false, &in, {300, 300},
                                                             {44, 40}, 14);
    EXPECT_EQ(print.pointRects[0], QRectF(0, 0, 20, 15)); // corners keep their size in points
    EXPECT_EQ(print.pixelRects[0], QRectF(0, 0, 79, 59)); // rs = 58
    EXPECT_EQ(print.image.size(), QSize(183, 167));
    EXPECT_EQ(view.bubblesConfig().size(), 2);
}

TEST(DrawnBubbleCache, FirstSizeStoredUnderAKeyIsTheOneDrawn)
{
    SSMessageViewController view;
    const QString key = SSMessageViewController::getBubbleConfigKey(kFill, {}, Qt::white, 0, false, nullptr,
                                                                    {72, 72}, 6);
    view.setupBubblesConfig(kFill, {}, Qt::white, 0, false, nullptr, {72, 72}, {28, 28}, 6);
    ASSERT_NE(view.bubbleConfig(key), nullptr);
    // Callers look the key up first and only set up what is missing.
    if (!view.bubbleConfig(key))
        view.setupBubblesConfig(kFill, {}, Qt::white, 0, false, nullptr, {72, 72}, {60, 60}, 6);
    EXPECT_EQ(view.bubbleConfig(key)->image.size(), QSize(28, 28));
    QImage canvas(10, 10, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&canvas);
    EXPECT_FALSE(view.drawBubbleConfig(p, "no such key", QRectF(0, 0, 5, 5)));
}

// Fill, back colour and tail side of a template stretched to a bubble: the tail shows at
// the bottom edge, on the right for bit 16 and on the left for bit 4.
TEST(DrawnBubbleCache, DrawnTemplateFillsItsBubbleWithTheTailAtTheBottom)
{
    const QColor fill(52, 120, 246);
    for (const quint64 tail : {quint64(RoundedCornerLowerRight), quint64(RoundedCornerLowerLeft)}) {
        SSMessageViewController view;
        const TMessageRecord m = message(tail == RoundedCornerLowerRight ? MessageDirectionSent
                                                                          : MessageDirectionReceived);
        const BubbleConfigEntry& entry =
            view.setupBubblesConfig(fill, {}, Qt::white, tail, false, &m, {72, 72}, {44, 40}, 14);
        QImage canvas(140, 80, QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::white);
        QPainter p(&canvas);
        drawBubbleEntry(p, entry, QRectF(10, 10, 120, 60));
        p.end();
        EXPECT_EQ(canvas.pixelColor(70, 40), fill) << tail;
        EXPECT_EQ(canvas.pixelColor(70, 14), fill) << tail;
        // Just outside the rounded lower corner on the tail's side the tail fills; the same
        // place on the other side, and the upper corner of the tail's side, stay white.
        const QPoint tailTip = tail == RoundedCornerLowerRight ? QPoint(125, 67) : QPoint(14, 67);
        const QPoint topCorner = tail == RoundedCornerLowerRight ? QPoint(125, 11) : QPoint(14, 11);
        const QPoint otherBottom = tail == RoundedCornerLowerRight ? QPoint(14, 67) : QPoint(125, 67);
        EXPECT_EQ(canvas.pixelColor(tailTip), fill) << tail;
        EXPECT_EQ(canvas.pixelColor(topCorner), QColor(Qt::white)) << tail;
        EXPECT_EQ(canvas.pixelColor(otherBottom), QColor(Qt::white)) << tail;
    }
}

TEST(DrawnBubbleCache, NarrowDestinationDrawsOnlyItsCorners)
{
    SSMessageViewController view;
    const BubbleConfigEntry& entry =
        view.setupBubblesConfig(QColor(255, 0, 0), {}, Qt::white, 0, false, nullptr, {72, 72}, {44, 40}, 14);
    QImage canvas(60, 60, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    QPainter p(&canvas);
    drawBubbleEntry(p, entry, QRectF(10, 10, 30, 40)); // 30 - 20 - 20 + 2 < 0: no top, centre or bottom edge
    p.end();
    // The corners overlap and cover the width; nothing is drawn outside the destination.
    EXPECT_EQ(canvas.pixelColor(25, 30), QColor(255, 0, 0));
    EXPECT_EQ(canvas.pixelColor(45, 30).alpha(), 0);
    EXPECT_EQ(canvas.pixelColor(5, 30).alpha(), 0);
}

} // namespace
} // namespace velmor
