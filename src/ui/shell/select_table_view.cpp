/*
 * Lays out, paints and scrolls one column of rows whose count, heights and drawing come from a
 * data source, and turns mouse and key input into selection, hover and click reports. Row
 * positions are not cached: rectOfRow, rowAtPoint and paintEvent add up the heights from row 0 on
 * every call. Mouse events arrive in viewport coordinates and pass through toTable before a row is
 * looked up, while painting shifts the painter by the scroll value. When the source's rows or
 * heights change, reloadData has to run so that the scroll range fits again.
 */
#include "ui/shell/select_table_view.h"

#include "ui/shell/focus_mark.h"
#include "ui/shell/shell_fonts.h"

#include <QKeyEvent>
#include <QScrollBar>

#include <algorithm>

#include <QMouseEvent>
#include <QScrollBar>
#include <QTextOption>

namespace velmor {

SelectTableView::SelectTableView(QWidget* parent) : QAbstractScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Without tracking, move events would arrive only while a button is held, and the hover
    // callback would stay silent.
    viewport()->setMouseTracking(true);
    setMouseTracking(true);
}

void SelectTableView::setDataSource(SelectTableDataSource* source)
{
    // The source is borrowed, not owned: the view never deletes it, so it must outlive the view or
    // be replaced first.
    source_ = source;
    reloadData();
}

// Counting 0 rows without a source lets the loops and range checks elsewhere use source_ without
// testing it again.
int SelectTableView::numberOfRows() const { return source_ ? source_->numberOfRows() : 0; }

int SelectTableView::documentHeight() const
{
    int h = 0;
    for (int r = 0, n = numberOfRows(); r < n; ++r)
        h += source_->heightOfRow(r);
    return h;
}

void SelectTableView::updateScrollBars()
{
    const int h = documentHeight();
    // The range is the part of the table that does not fit: 400 points of rows in a 150-point
    // viewport give 0 to 250, and a table shorter than the viewport gives 0 to 0.
    verticalScrollBar()->setRange(0, qMax(0, h - viewport()->height()));
    verticalScrollBar()->setPageStep(viewport()->height());
    verticalScrollBar()->setSingleStep(20);
}

void SelectTableView::reloadData()
{
    // A selection that still fits keeps its row number, even if that row now shows something else.
    // One past the end is dropped without selectionChanged.
    if (selected_ >= numberOfRows())
        selected_ = -1;
    updateScrollBars();
    viewport()->update();
}

QRect SelectTableView::rectOfRow(int row) const
{
    if (row < 0 || row >= numberOfRows())
        return {};
    int y = 0;
    for (int r = 0; r < row; ++r)
        y += source_->heightOfRow(r);
    return QRect(0, y, viewport()->width(), source_->heightOfRow(row));
}

int SelectTableView::rowAtPoint(const QPoint& p) const
{
    if (p.y() < 0 || p.x() < 0 || p.x() >= viewport()->width())
        return -1;
    int y = 0;
    for (int r = 0, n = numberOfRows(); r < n; ++r) {
        const int h = source_->heightOfRow(r);
        // A row owns its top edge but not its bottom one. With heights 20 and 30, y 19 is row 0, y
        // 20 is row 1 and y 50 is no row.
        if (p.y() < y + h)
            return r;
        y += h;
    }
    return -1;
}

void SelectTableView::selectRow(int row)
{
    // Any number outside the table counts as no selection. Selecting the current row again emits
    // nothing, and the view does not scroll here.
    const int next = row >= 0 && row < numberOfRows() ? row : -1;
    if (next == selected_)
        return;
    selected_ = next;
    viewport()->update();
    Q_EMIT selectionChanged(selected_);
}

// Only y counts, and the scroll bar clamps it to its range.
void SelectTableView::scrollPoint(const QPoint& p) { verticalScrollBar()->setValue(p.y()); }

QPoint SelectTableView::toTable(const QPoint& v) const { return v + QPoint(0, verticalScrollBar()->value()); }
QPoint SelectTableView::fromTable(const QPoint& t) const { return t - QPoint(0, verticalScrollBar()->value()); }

void SelectTableView::setMouseEnterRowCallback(std::function<void(int)> callback)
{
    // An empty callback does not use up the one installation, because hover_ still tests false
    // after it.
    if (hover_)
        return;
    hover_ = std::move(callback);
}

void SelectTableView::updateRow(int row)
{
    const QRect r = rectOfRow(row);
    // A row that does not exist has an empty rectangle, so -1 or an outdated number repaints
    // nothing.
    if (!r.isEmpty())
        viewport()->update(QRect(fromTable(r.topLeft()), r.size()));
}

void SelectTableView::paintEvent(QPaintEvent* e)
{
    QPainter p(viewport());
    p.fillRect(e->rect(), palette().base());
    if (!source_)
        return;
    const int top = verticalScrollBar()->value();
    // From here on the painter works in table coordinates, so drawRow gets the same frames that
    // rectOfRow returns.
    p.translate(0, -top);
    int y = 0;
    for (int r = 0, n = numberOfRows(); r < n; ++r) {
        const int h = source_->heightOfRow(r);
        // Rows outside the visible band are skipped but still add their height, since later rows
        // depend on it.
        if (y + h >= top && y <= top + viewport()->height()) {
            p.save();
            source_->drawRow(p, r, QRect(0, y, viewport()->width(), h));
            p.restore();
        }
        y += h;
    }
    // The mark frames the visible part, not the table, so its rectangle starts at top to cancel
    // the shift above.
    if (hasFocus())
        drawFocusMark(p, QRect(QPoint(0, top), viewport()->size()), palette());
}

void SelectTableView::keyPressEvent(QKeyEvent* e)
{
    // The keys handled here return without reaching the base class, whose own arrow and page
    // scrolling would otherwise move the view as well.
    switch (e->key()) {
    case Qt::Key_Up: moveSelection(-1); return;
    case Qt::Key_Down: moveSelection(1); return;
    case Qt::Key_PageUp: moveSelection(-rowsPerPage()); return;
    case Qt::Key_PageDown: moveSelection(rowsPerPage()); return;
    // Home and End select the first or the last row accepted and show the table's start or end.
    case Qt::Key_Home: selectEdgeRow(false); return;
    case Qt::Key_End: selectEdgeRow(true); return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (selected_ >= 0)
            Q_EMIT rowClicked(selected_);
        return;
    default: QAbstractScrollArea::keyPressEvent(e);
    }
}

void SelectTableView::focusInEvent(QFocusEvent* e)
{
    QAbstractScrollArea::focusInEvent(e);
    viewport()->update();
}

void SelectTableView::focusOutEvent(QFocusEvent* e)
{
    QAbstractScrollArea::focusOutEvent(e);
    viewport()->update();
}

int SelectTableView::rowsPerPage() const
{
    // As many rows as fill the visible height, counted from the selected one.
    int rows = 0, height = 0;
    for (int r = std::max(selected_, 0), n = numberOfRows(); r < n && height < viewport()->height(); ++r, ++rows)
        height += source_ ? source_->heightOfRow(r) : 0;
    // One row less than fits keeps a row in common between pages. With 30-point rows in a
    // 100-point viewport the loop counts 4, so a page is 3 rows. The floor of 1 keeps a very tall
    // row from stopping the keys.
    return std::max(rows - 1, 1);
}

void SelectTableView::moveSelection(int step)
{
    const int n = numberOfRows();
    if (!source_ || n == 0 || step == 0)
        return;
    const int dir = step > 0 ? 1 : -1;
    // With nothing selected, moving down starts at the first row and moving up at the last.
    // Otherwise the step is clamped: in 10 rows, 2 plus 5 gives 7, and 8 plus 5 gives 9.
    int target = selected_ < 0 ? (dir > 0 ? 0 : n - 1) : std::clamp(selected_ + step, 0, n - 1);
    // The nearest accepted row in the direction of travel, else the nearest behind it.
    int found = -1;
    for (int r = target; r >= 0 && r < n && r != selected_; r += dir)
        if (source_->shouldSelectRow(r)) {
            found = r;
            break;
        }
    for (int r = target - dir; found < 0 && r >= 0 && r < n && r != selected_; r -= dir)
        if (source_->shouldSelectRow(r))
            found = r;
    if (found < 0)
        return;
    selectRow(found);
    const QRect row = rectOfRow(found);
    const int top = verticalScrollBar()->value();
    if (row.top() < top)
        verticalScrollBar()->setValue(row.top());
    else if (row.bottom() > top + viewport()->height())
        verticalScrollBar()->setValue(row.bottom() - viewport()->height() + 1);
}

void SelectTableView::selectEdgeRow(bool last)
{
    const int n = source_ ? numberOfRows() : 0;
    for (int i = 0; i < n; ++i) {
        // Searches inward from the chosen edge: with 10 rows and last set, it tries 9, then 8, and
        // so on.
        const int row = last ? n - 1 - i : i;
        if (source_->shouldSelectRow(row)) {
            selectRow(row);
            break;
        }
    }
    QScrollBar* bar = verticalScrollBar();
    // The bar moves even if no row was accepted, so refused rows at the edge still come into view.
    bar->setValue(last ? bar->maximum() : bar->minimum());
}

void SelectTableView::resizeEvent(QResizeEvent* e)
{
    QAbstractScrollArea::resizeEvent(e);
    updateScrollBars();
}

void SelectTableView::mousePressEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton || !source_)
        return;
    const QPoint t = toTable(e->position().toPoint());
    const int row = rowAtPoint(t);
    // Remembered even when the source refuses the selection, so such a row can still report a
    // click on release.
    pressedRow_ = row;
    if (row < 0)
        return;
    source_->trackMouseDown(row, t, rectOfRow(row));
    if (source_->shouldSelectRow(row))
        selectRow(row);
}

void SelectTableView::mouseMoveEvent(QMouseEvent* e)
{
    const QPoint t = toTable(e->position().toPoint());
    if (e->buttons() & Qt::LeftButton)
        tableMouseDragged(t);
    if (!hover_)
        return;
    const int row = rowAtPoint(t);
    if (row < 0) {
        // Over no row: the remembered row is redrawn and forgotten, without a callback.
        if (mouseEnterRow_ >= 0)
            updateRow(mouseEnterRow_);
        mouseEnterRow_ = -1;
        return;
    }
    if (row == mouseEnterRow_)
        return;
    // update() only queues a repaint, so both rows are drawn later, once mouseEnterRow_ holds the
    // new row.
    updateRow(row);
    if (mouseEnterRow_ >= 0)
        updateRow(mouseEnterRow_);
    // During the callback mouseEnterRow() still returns the previous row.
    hover_(row);
    mouseEnterRow_ = row;
}

void SelectTableView::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton)
        return;
    const QPoint t = toTable(e->position().toPoint());
    tableMouseUp(t);
    // Taken and reset before the signal, so a slot that runs its own event loop starts without an
    // old press. A click needs press and release on the same row; dragging to another one cancels
    // it.
    const int pressed = pressedRow_;
    pressedRow_ = -1;
    if (pressed >= 0 && rowAtPoint(t) == pressed)
        Q_EMIT rowClicked(pressed);
}

void SelectTableView::leaveEvent(QEvent* e)
{
    QAbstractScrollArea::leaveEvent(e);
    if (!hover_)
        return;
    hover_(-1);
    mouseEnterRow_ = -1;
}

void SelectTableViewCell2::draw(QPainter& painter, const QRectF& r) const
{
    painter.save();
    const QFont font = systemFont(12);
    painter.setFont(font);
    painter.setPen(isSelected ? QColor(Qt::white) : QColor(0, 0, 0, 128));
    const QFontMetricsF fm(font);
    // Measures the wrapped text at the cell's width with practically unlimited height, so that it
    // can be centred: 30 points of text in a 40-point cell start 5 below its top.
    const QRectF need = fm.boundingRect(QRectF(0, 0, r.width(), 1e6), Qt::TextWordWrap, stringValue);
    const QRectF target(r.x(), r.y() + (r.height() - need.height()) / 2, r.width(), need.height());
    painter.drawText(target, Qt::AlignJustify | Qt::TextWordWrap, stringValue);
    painter.restore();
}

} // namespace velmor
