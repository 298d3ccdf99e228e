#pragma once
// The mark of the list or panel that has the keyboard focus: a two-point frame in the
// selection colour just inside the visible rectangle, so Tab shows where keys go.
#include <QPainter>
#include <QPalette>
#include <QRect>

namespace velmor {

inline void drawFocusMark(QPainter& painter, const QRect& visible, const QPalette& palette)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    QPen pen(palette.color(QPalette::Active, QPalette::Highlight), 2);
    pen.setJoinStyle(Qt::MiterJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(visible.adjusted(1, 1, -1, -1));
    painter.restore();
}

} // namespace velmor
