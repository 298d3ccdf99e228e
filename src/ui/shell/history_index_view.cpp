/*
 * Places the hover buttons over the history rows and finishes the removal that a cell's press
 * began. Each button remembers its table position in a property, from which scrolling recomputes
 * its place in the viewport. The delete state lives in the controller: a cell sets the pressed
 * flag, a drag off the button clears it, and a release with the flag still set calls the delete
 * handler.
 */
#include "ui/shell/history_index_view.h"

#include "ui/shell/shell_fonts.h"

namespace velmor {

namespace {

// Kept free between a row's hover button and the list's right edge.
constexpr int kButtonMargin = 4;

// The button starts hidden and sized to its title; the show methods reveal it later.
QPushButton* makeSmallButton(const QString& title, QWidget* parent)
{
    auto* b = new QPushButton(title, parent);
    b->setFlat(true);
    b->setFont(systemFont(11));
    QPalette pal = b->palette();
    pal.setColor(QPalette::ButtonText, QColor(Qt::gray));
    b->setPalette(pal);
    b->setCursor(Qt::PointingHandCursor);
    b->adjustSize();
    b->hide();
    return b;
}

} // namespace

HistoryIndexView::HistoryIndexView(QWidget* parent)
    : SelectTableView(parent), openHistory_(makeSmallButton(QStringLiteral("Show in File Manager"), viewport())),
      openVMSB_(makeSmallButton(QStringLiteral("Open"), viewport())),
      editVMSB_(makeSmallButton(QStringLiteral(" Edit  "), viewport()))
{
    QPalette pal = palette();
    pal.setColor(QPalette::Base, Qt::white);
    setPalette(pal);
    // -1 marks that the button belongs to no row yet.
    openHistory_->setProperty("tag", qint64(-1));
}

void HistoryIndexView::updateCellWithRowID(qint64 row, bool reCalc)
{
    if (row < 0 || !controller_)
        return;
    // The layout must precede the repaint, or the row would be drawn with its old frames. A row
    // without a cell is ignored.
    if (HistoryIndexCell* cell = controller_->getCellByRowID(row)) {
        if (reCalc)
            cell->calcRectInfo();
        updateRow(int(row));
    }
}

void HistoryIndexView::place(QPushButton* b, QPointF pos)
{
    // A zero in either coordinate means keep the present place, so callers can hide a button
    // without giving a position.
    if (pos.x() != 0 && pos.y() != 0) {
        b->setProperty("tablePos", pos);
        b->move(fromTable(pos.toPoint()));
    }
}

void HistoryIndexView::scrollContentsBy(int dx, int dy)
{
    SelectTableView::scrollContentsBy(dx, dy);
    // Buttons placed on rows move with them.
    for (QPushButton* b : {openHistory_, openVMSB_, editVMSB_}) {
        // A button that was never placed has no stored position and stays put.
        const QVariant pos = b->property("tablePos");
        if (pos.isValid())
            b->move(fromTable(pos.toPointF().toPoint()));
    }
    viewport()->update();
}

void HistoryIndexView::showOpenHistoryButton(bool show, QPointF pos, qint64 row)
{
    place(openHistory_, pos);
    if (!show) {
        openHistory_->hide();
        return;
    }
    openHistory_->setText(QStringLiteral("Show in File Manager"));
    openHistory_->adjustSize();
    // This title is longer than the one the place was chosen for: it ends inside the row,
    // moved left as far as it would run past the list's edge.
    const int overflow = openHistory_->geometry().right() - (viewport()->width() - kButtonMargin);
    // With a viewport 270 wide the limit is 266, so a button whose right edge is at 290 moves 24
    // left. The stored position moves too, or the next scroll would undo the shift.
    if (overflow > 0) {
        const QPointF moved = openHistory_->property("tablePos").toPointF() - QPointF(overflow, 0);
        openHistory_->setProperty("tablePos", moved);
        openHistory_->move(openHistory_->pos() - QPoint(overflow, 0));
    }
    openHistory_->setProperty("tag", row);
    openHistory_->show();
    openHistory_->raise();
}

void HistoryIndexView::showOpenVMSBButton(bool show, QPointF pos)
{
    place(openVMSB_, pos);
    openVMSB_->setVisible(show);
    if (show)
        openVMSB_->raise();
}

void HistoryIndexView::showEditVMSBButton(bool show, QPointF pos)
{
    place(editVMSB_, pos);
    editVMSB_->setVisible(show);
    if (show)
        editVMSB_->raise();
}

// Leaving the button cancels the press for good: moving back does not set the flag again, so the
// release removes nothing. The row keeps its Remove button.
void HistoryIndexView::tableMouseDragged(const QPoint& p)
{
    if (!controller_ || !controller_->deleteButtonPressed())
        return;
    HistoryIndexCell* cell = controller_->getCellByRowID(controller_->deleteButtonRowID());
    if (!cell || !cell->posInDeleteButton(p))
        controller_->setDeleteButtonPressed(false);
}

void HistoryIndexView::tableMouseUp(const QPoint&)
{
    if (!controller_ || !controller_->deleteButtonPressed())
        return;
    // The flag is cleared before the handler runs, so a further release during it does nothing.
    controller_->setDeleteButtonPressed(false);
    HistoryIndexCell* cell = controller_->getCellByRowID(controller_->deleteButtonRowID());
    // The path is copied before the call, since the handler may change the list and the cell with
    // it.
    const QString path = cell ? cell->indexPath() : QString();
    if (cell && deleteHandler_)
        deleteHandler_(path);
    // Runs even when there was no cell or handler, so no row keeps its Remove button after a
    // completed press.
    controller_->setDeleteButtonRowID(-1);
}

} // namespace velmor
