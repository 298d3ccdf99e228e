#pragma once
// SSMessageTableView: the message table that shows one conversation's rows (date rows,
// notices and bubbles), with its own scroll bar. The rows, their heights and their cells
// come from the conversation view controller (the row registry); the table keeps only the
// row tops (prefix sums of the measured heights) and paints the cells that meet the visible
// area, each into its row rectangle and not clipped to it (reaction circles reach above
// their row). No widget per row and no document widget as tall as the conversation.
//
// The mouse follows a finger: dragging scrolls, the content following the pointer; a
// release that moved less than 10 points vertically and more than 30 horizontally is a
// swipe that hides or shows the date column (to the right) or the sender column (to the
// left); a release that moved no more than that, and never 10 points or more vertically,
// is a click: it presses the bubble under it (its copy popup opens), closes the popup when
// it lies beside the bubble, or flips the row's selection in edit mode. A release after a
// vertical drag is the end of a scroll and presses nothing. The scroll wheel closes the
// copy popup, then scrolls.
//
// The table is the control view of the cells made for the screen (the walk is given it):
// cells read its width and scroll position. Main thread only.
#include "ui/cells/message_cell.h"

#include <QAbstractScrollArea>
#include <QColor>
#include <QPointF>

#include <optional>
#include <vector>

namespace velmor {

class SSMessageViewController;

// What a click on the table asks of the conversation controller and the window: pressing a
// bubble (and opening its copy popup), flipping a row's selection in edit mode, closing the
// popup, and the options panel's styles that a swipe brings the columns back in. The table
// has a plain built-in one (it marks cells pressed and selected and redraws them, and opens
// no popup) until the window installs its own.
class MessageTableActions {
public:
    virtual ~MessageTableActions() = default;
    // The row with that number becomes the pressed one (none: the pressed row is
    // released); with showCopyPanel the bubble's copy popup opens.
    virtual void pressCellWithKey(std::optional<quint64> key, bool showCopyPanel) = 0;
    // Flips the selection of the row with that number (select is not used).
    virtual void selectCellWithKey(bool select, quint64 key) = 0;
    // Closes the copy popup of the main window.
    virtual void hideCopyView() = 0;
    // The options panel's sender and date style controls have their first segment (names
    // with addresses; date and time) selected.
    virtual bool senderInfoFirstSegmentSelected() const = 0;
    virtual bool dateInfoFirstSegmentSelected() const = 0;
};

class SSMessageTableView : public QAbstractScrollArea, public CellControlView {
    Q_OBJECT
public:
    // Vertical movement (points) from which a press became a scroll, and the horizontal
    // movement beyond which a release is a swipe.
    static constexpr double kScrollThreshold = 10;
    static constexpr double kSwipeThreshold = 30;
    // How far below the visible area rows are still painted: their reaction circles reach
    // up out of their own rectangle.
    static constexpr double kPaintOverhang = 40;

    explicit SSMessageTableView(QWidget* parent = nullptr);
    ~SSMessageTableView() override;

    // The data source and delegate (not owned; may be null: no rows).
    void setViewController(SSMessageViewController* controller);
    SSMessageViewController* viewController() const { return controller_; }
    // Not owned; nullptr restores the built-in actions.
    void setActions(MessageTableActions* actions);
    MessageTableActions& actions() const;

    // Re-reads the row count and heights from the controller and repaints. The scroll
    // position is kept (within the new range).
    void reloadData();
    qsizetype numberOfRows() const { return qsizetype(tops_.size()) - 1; }
    // The sum of the row heights.
    double contentHeight() const { return tops_.back(); }
    // A row's rectangle in the table's coordinates (origin at the top of the first row);
    // empty for a row that does not exist.
    QRectF rectOfRow(qsizetype row) const;
    // The row at a y of the table's coordinates; -1 outside every row.
    qsizetype rowAtY(double y) const;
    // Rows whose rectangle meets [top, bottom) of the table's coordinates: first and one past last.
    std::pair<qsizetype, qsizetype> rowsInRange(double top, double bottom) const;
    // Redraws a rectangle given in the table's coordinates.
    void setNeedsDisplayInRect(const QRectF& rect);

    // The top of the visible area in the table's coordinates, and scrolling to a y (kept
    // within range), to a row's top, or to the end.
    double scrollY() const;
    void scrollToY(double y);
    void scrollRowToVisible(qsizetype row);
    void scrollToEnd();

    // The colour under the rows: the picture look's blue-grey, else white.
    QColor backgroundColor() const;
    // Bytes the table holds per row (its row tops).
    static constexpr size_t bytesPerRow() { return sizeof(double); }

    // CellControlView
    double boundsWidth() const override;
    double visibleTop() const override { return scrollY(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    // Home and End go to the first and the last row, the Page keys by a visible height less
    // a line, Up and Down by a line; each closes the copy popup as the wheel does.
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    class BuiltInActions;
    void updateScrollRange();
    void swipe(bool toTheRight);
    void click(QPointF viewportPos);

    SSMessageViewController* controller_ = nullptr;
    MessageTableActions* actions_ = nullptr;
    std::unique_ptr<BuiltInActions> builtIn_;
    // The shared picture cache's listener: a picture made on a worker draws the rows again.
    int pictureListener_ = 0;
    // tops_[i] is the top of row i; tops_[n] the total height. Never empty.
    std::vector<double> tops_{0.0};

    bool tracking_ = false;
    QPointF preMousePos_;         // window coordinates at the press
    QPointF mouseDownPosInWindow_;
    double preScrollerY_ = 0;
};

} // namespace velmor
