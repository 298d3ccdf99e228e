#pragma once
// The smallest drawable piece of an info row: one run of styled text, or one SVG icon of
// the bundle, with its size. An info row keeps a grid of them, measures them, sums their
// sizes and draws each at a point. Main thread only.
#include "ui/cells/text_measurer.h"

#include <QPointF>
#include <QSizeF>
#include <QString>

class QPainter;

namespace velmor {

class DisplayContentCell {
public:
    enum Kind : qint64 { Text = 1, SvgIcon = 2 };

    // Kind 1: the text and its style. Kind 2: only the text counts, the icon's resource name.
    void setText(const QString& text, const TextStyle& style = {})
    {
        text_ = text;
        style_ = style;
        hasText_ = true;
    }
    const QString& text() const { return text_; }
    bool hasText() const { return hasText_; }
    const TextStyle& style() const { return style_; }
    QSizeF cellSize() const { return cellSize_; }
    void setCellSize(QSizeF size) { cellSize_ = size; }
    qint64 cellType() const { return cellType_; }
    void setCellType(qint64 type) { cellType_ = type; }

    // A text block becomes the whole-point size of its text wrapped within 512 points; any
    // other block keeps its size.
    void calcCellSize();
    // Draws the block with its top-left corner at point. An icon is rendered at the output
    // resolution's pixel density and placed at its point size.
    void drawCell(QPainter& painter, QPointF point) const;

private:
    QString text_;
    TextStyle style_;
    bool hasText_ = false;
    QSizeF cellSize_{0, 0};
    qint64 cellType_ = Text;
};

} // namespace velmor
