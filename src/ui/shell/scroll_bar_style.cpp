/*
 * Paints a scroll bar in two layers: the base style draws the arrow buttons, then a flat track and
 * a rounded thumb are filled in over the groove. The rectangles come from subControlRect, so the
 * painted parts follow the style's own geometry. Other controls pass straight through to the base
 * style.
 */
#include "ui/shell/scroll_bar_style.h"

#include <QApplication>
#include <QPainter>
#include <QStyleOptionSlider>

#include <algorithm>

namespace velmor {

QColor ScrollBarStyle::trackColor() { return QColor(245, 245, 245); }

QColor ScrollBarStyle::thumbColor(bool active) { return active ? QColor(128, 128, 128) : QColor(178, 178, 178); }

void ScrollBarStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                                        const QWidget* widget) const
{
    const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
    if (control != CC_ScrollBar || !bar) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    // The arrows as the base style draws them, then the track and the thumb over the groove.
    QStyleOptionSlider arrows = *bar;
    arrows.subControls = bar->subControls & (SC_ScrollBarAddLine | SC_ScrollBarSubLine);
    QProxyStyle::drawComplexControl(control, &arrows, painter, widget);

    const QRect groove = subControlRect(control, bar, SC_ScrollBarGroove, widget);
    const QRect slider = subControlRect(control, bar, SC_ScrollBarSlider, widget);
    painter->save();
    painter->fillRect(groove, trackColor());
    // A disabled bar, or one with nothing to scroll (minimum equal to maximum), shows the bare
    // track.
    if (bar->minimum < bar->maximum && (bar->state & State_Enabled) && slider.isValid()) {
        const bool vertical = bar->orientation == Qt::Vertical;
        // The thumb is inset 3 px on its long sides and 1 px at its ends: a vertical slider of 15
        // x 40 gives a thumb of 9 x 38 with a radius of 4.5.
        const QRectF thumb = QRectF(slider).adjusted(vertical ? 3 : 1, vertical ? 1 : 3, vertical ? -3 : -1,
                                                     vertical ? -1 : -3);
        // The state flags cover the whole bar, so the slider must also be the active part;
        // hovering over an arrow keeps the idle colour.
        const bool active = (bar->activeSubControls & SC_ScrollBarSlider) && (bar->state & (State_MouseOver | State_Sunken));
        const double radius = std::min(thumb.width(), thumb.height()) / 2;
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(thumbColor(active));
        painter->drawRoundedRect(thumb, radius, radius);
    }
    painter->restore();
}

void installScrollBarStyle()
{
    if (dynamic_cast<ScrollBarStyle*>(QApplication::style()))
        return;
    // The proxy takes the current style over (it is owned by the application from now on).
    QApplication::setStyle(new ScrollBarStyle(QApplication::style()->name()));
}

} // namespace velmor
