#pragma once
// A one-column table of rows drawn by their data source, with variable row heights, a
// single selection the data source may refuse, and a report of the row under the
// pointer. The history list, the search and participants grids and the save wizard's
// tables are built on it. Rows are laid out top to bottom (the table is flipped).
// Main thread only.
#include <QAbstractScrollArea>
#include <QPainter>
#include <QString>

#include <functional>

namespace velmor {

class SelectTableDataSource {
public:
    virtual ~SelectTableDataSource() = default;
    virtual int numberOfRows() const = 0;
    virtual int heightOfRow(int row) const = 0;
    // Draws a row into its frame (table coordinates, the painter clipped to the viewport).
    virtual void drawRow(QPainter& painter, int row, const QRect& frame) = 0;
    virtual bool shouldSelectRow(int row) const { return true; }
    // A left press inside a row, given to the row's cell before the table selects.
    virtual void trackMouseDown(int row, const QPoint& pos, const QRect& frame) {}
};

class SelectTableView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit SelectTableView(QWidget* parent = nullptr);

    void setDataSource(SelectTableDataSource* source);
    SelectTableDataSource* dataSource() const { return source_; }
    void reloadData();
    int numberOfRows() const;
    // A row's rectangle in table (document) coordinates; empty for a row that does not exist.
    QRect rectOfRow(int row) const;
    // The row at a point of the table's coordinates; -1 for none.
    int rowAtPoint(const QPoint& p) const;
    int selectedRow() const { return selected_; }
    // Selects exactly that row (or none with -1), whatever the data source would say.
    void selectRow(int row);
    // Scrolls so that the table's point is at the top-left of the visible part.
    void scrollPoint(const QPoint& p);
    // Table coordinates of a point of the viewport, and back.
    QPoint toTable(const QPoint& viewportPoint) const;
    QPoint fromTable(const QPoint& tablePoint) const;

    // The row under the pointer, -1 for none.
    int mouseEnterRow() const { return mouseEnterRow_; }
    void setMouseEnterRow(int row) { mouseEnterRow_ = row; }
    // Installs the hover callback: the row when the pointer moves onto another row, -1
    // when it leaves the table. Only the first installation takes effect.
    void setMouseEnterRowCallback(std::function<void(int)> callback);
    bool ignoreSelect() const { return ignoreSelect_; }
    void setIgnoreSelect(bool ignore) { ignoreSelect_ = ignore; }

Q_SIGNALS:
    // A completed left click on a row (the table's action), after the selection.
    void rowClicked(int row);
    void selectionChanged(int row);

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void leaveEvent(QEvent*) override;
    // Up/Down and the Page keys move the selection to the next row the data source
    // accepts, Home and End to the first and the last; Return and Enter act as a click on
    // the selected row.
    void keyPressEvent(QKeyEvent*) override;
    void focusInEvent(QFocusEvent*) override;
    void focusOutEvent(QFocusEvent*) override;
    // Hooks for tables that complete gestures of their cells.
    virtual void tableMouseUp(const QPoint& tablePoint) {}
    virtual void tableMouseDragged(const QPoint& tablePoint) {}
    // Reloads one row's drawing.
    void updateRow(int row);

private:
    void updateScrollBars();
    // Moves the selection by step rows (negative: up), skipping rows the data source
    // refuses, and scrolls the row into sight.
    void moveSelection(int step);
    // Selects the first (or the last) row the data source accepts and scrolls to the
    // table's start (or end).
    void selectEdgeRow(bool last);
    int rowsPerPage() const;
    int documentHeight() const;

    SelectTableDataSource* source_ = nullptr;
    int selected_ = -1;
    int pressedRow_ = -1;
    int mouseEnterRow_ = -1;
    bool ignoreSelect_ = false;
    std::function<void(int)> hover_;
};

// The text cell of the save wizard's tables: system font 12, white when selected,
// the secondary label colour otherwise, justified, centred vertically in its rectangle.
struct SelectTableViewCell2 {
    QString stringValue;
    bool isSelected = false;
    void draw(QPainter& painter, const QRectF& r) const;
};

} // namespace velmor
