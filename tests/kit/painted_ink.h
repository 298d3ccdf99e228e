#pragma once
// What a cell painted on a white canvas, counted by where it lies.
#include "model/enums.h"
#include "ui/cells/text_measurer.h"

#include <QImage>
#include <QRectF>
#include <QString>

#include <gtest/gtest.h>

#include <functional>

namespace velmor::kit {

// The pixels of canvas that are not white, outside rect (or inside it).
inline int inkOutside(const QImage& canvas, const QRectF& rect, bool inside = false)
{
    int ink = 0;
    for (int y = 0; y < canvas.height(); ++y)
        for (int x = 0; x < canvas.width(); ++x)
            if (rect.contains(x + 0.5, y + 0.5) == inside && canvas.pixel(x, y) != 0xffffffff)
                ++ink;
    return ink;
}

// One grapheme cluster: a letter carrying marks combining marks, which a font stacks one
// above the other far over the letter's line.
inline QString letterWithMarks(int marks)
{
    return QStringLiteral("a") + QString(marks, QChar(0x0301));
}

// A row painted on a white canvas, and where its bubble lies on it.
struct PaintedBubble {
    QImage canvas;
    QRectF bubble;
};

// Paints a text bubble of a letter carrying a million combining marks with paint(text,
// target, sent), on the screen, the printer and PDF, received and sent, and expects ink
// inside the bubble and none outside it. Only the bubble's beginning of such a text is
// laid out, by Qt's measurer (installed here: it draws the marks), and its marks pile far
// above the line, over the rows above, unless the bubble draws inside itself.
inline void expectHugeGraphemeClusterInsideItsBubble(
    const std::function<PaintedBubble(const QString& text, quint64 target, bool sent)>& paint)
{
    const TextMeasurer* measurer = installTextMeasurer(nullptr);
    const QString text = letterWithMarks(1000000);
    for (const quint64 target : {MessagePaintTargetScreen, MessagePaintTargetPrinter, MessagePaintTargetPDF})
        for (const bool sent : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "target " << target << (sent ? " sent" : " received"));
            const PaintedBubble row = paint(text, target, sent);
            EXPECT_EQ(inkOutside(row.canvas, row.bubble), 0);
            EXPECT_GT(inkOutside(row.canvas, row.bubble, true), 0);
        }
    installTextMeasurer(measurer);
}

} // namespace velmor::kit
