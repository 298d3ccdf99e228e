#pragma once
// What a cell painted on a white canvas, counted by where it lies.
#include <QImage>
#include <QRectF>
#include <QString>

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

} // namespace velmor::kit
