#pragma once
// The history list's table: rows drawn by their cells, the hover button "Open in
// Finder", the Open and Edit buttons of the archive group's header, and the completion
// of an archive row's removal (release on the Remove button). Main thread only.
#include "ui/shell/history_index_cell.h"
#include "ui/shell/select_table_view.h"

#include <QPushButton>

#include <functional>

namespace velmor {

class HistoryIndexView : public SelectTableView {
    Q_OBJECT
public:
    explicit HistoryIndexView(QWidget* parent = nullptr);

    HistoryCellController* controller() const { return controller_; }
    void setController(HistoryCellController* controller) { controller_ = controller; }
    // Asked when a Remove button is released on it, with the row's archive path.
    void setDeleteHandler(std::function<void(const QString&)> handler) { deleteHandler_ = std::move(handler); }

    QPushButton* openHistoryButton() const { return openHistory_; }
    QPushButton* openVMSBButton() const { return openVMSB_; }
    QPushButton* editVMSBButton() const { return editVMSB_; }

    // With a reCalc and a row of 0 or more, the row's cell lays itself out again; the
    // row is redrawn.
    void updateCellWithRowID(qint64 row, bool reCalc);
    // Points are in table coordinates; (0, y) or (x, 0) keeps the button where it is.
    void showOpenHistoryButton(bool show, QPointF pos, qint64 row);
    void showOpenVMSBButton(bool show, QPointF pos);
    void showEditVMSBButton(bool show, QPointF pos);
    bool isShown(const QPushButton* b) const { return b && !b->isHidden(); }

protected:
    void tableMouseUp(const QPoint& tablePoint) override;
    void tableMouseDragged(const QPoint& tablePoint) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void place(QPushButton* b, QPointF pos);

    HistoryCellController* controller_ = nullptr;
    std::function<void(const QString&)> deleteHandler_;
    QPushButton* openHistory_;
    QPushButton* openVMSB_;
    QPushButton* editVMSB_;
};

} // namespace velmor
