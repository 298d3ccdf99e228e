/*
 * Measures and paints one block according to cellType_. drawCell fills a box of cellSize_, which
 * starts at 0 x 0, so a size has to be set first: by calcCellSize or setCellSize for text, by
 * setCellSize alone for an icon.
 */
#include "ui/cells/display_content_cell.h"

#include "model/common_controller.h"
#include "ui/cells/cell_context.h"

#include <QPainter>

#include <cmath>

namespace velmor {

void DisplayContentCell::calcCellSize()
{
    if (!hasText_ || cellType_ != Text)
        return;
    const QSizeF size = textMeasurer().measure(text_, style_, 512);
    // Rounded up, so the box is never smaller than the measured text.
    cellSize_ = QSizeF(std::ceil(size.width()), std::ceil(size.height()));
}

void DisplayContentCell::drawCell(QPainter& painter, QPointF point) const
{
    if (!hasText_)
        return;
    const QRectF rect(point, cellSize_);
    if (cellType_ == Text) {
        textMeasurer().draw(painter, text_, style_, rect);
    } else if (cellType_ == SvgIcon) {
        // Both axes take their scale from the resolution's width: at 300, a 24 point icon is asked
        // for at 100 pixels.
        const double factor = currentOutputResolution().width() / 72.0;
        const QSizeF pixels(std::round(cellSize_.width() * factor), std::round(factor * cellSize_.height()));
        const QImage icon =
            commonController::sharedInstance().getResourceByName(text_, pixels, QStringLiteral("svg"));
        if (!icon.isNull() && !rect.isEmpty()) {
            painter.save();
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawImage(rect, icon);
            painter.restore();
        }
    }
}

} // namespace velmor
