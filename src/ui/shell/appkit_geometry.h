#pragma once
// The window's views are laid out with numbers given in an unflipped coordinate system:
// origin at the bottom-left corner of the parent, y growing upwards. These helpers turn
// such a rectangle into a Qt geometry (origin top-left, y downwards) and back, given the
// parent's height, so that the numbers can be copied and tested as they stand.
#include <QRect>
#include <QRectF>
#include <QWidget>

#include <cmath>

namespace velmor {

// Halves and other fractions rounded to a whole number, halves away from zero.
inline double roundHalfAway(double v) { return std::round(v); }

// A rectangle of the bottom-left system in a parent of that height, as a Qt rectangle.
inline QRect qtRectFromBottomLeft(const QRectF& r, double parentHeight)
{
    return QRectF(r.x(), parentHeight - r.y() - r.height(), r.width(), r.height()).toRect();
}

// A Qt rectangle in a parent of that height, in the bottom-left system.
inline QRectF bottomLeftFromQtRect(const QRect& r, double parentHeight)
{
    return QRectF(r.x(), parentHeight - r.y() - r.height(), r.width(), r.height());
}

// The widget's frame in its parent, in the bottom-left system.
inline QRectF bottomLeftFrame(const QWidget* w)
{
    const double ph = w->parentWidget() ? w->parentWidget()->height() : 0;
    return bottomLeftFromQtRect(w->geometry(), ph);
}

// Places the widget in its parent from a bottom-left rectangle.
inline void setBottomLeftFrame(QWidget* w, const QRectF& r)
{
    const double ph = w->parentWidget() ? w->parentWidget()->height() : 0;
    w->setGeometry(qtRectFromBottomLeft(r, ph));
}

// Moves the widget so that its bottom-left corner sits at p in the bottom-left system.
inline void setBottomLeftOrigin(QWidget* w, QPointF p)
{
    setBottomLeftFrame(w, QRectF(p, QSizeF(w->size())));
}

// The top edge (y + height) of a bottom-left frame.
inline double topOf(const QRectF& r) { return r.y() + r.height(); }

} // namespace velmor
