#pragma once
// One row of the history list: a group header or an item (connected iPhone, backup,
// VMSB archive, Facebook download). The cell lays out its texts, draws its background,
// icon and texts, and in delete mode the delete bubble and the Remove button of an
// archive row, taking the pictures, colours and delete state from the list's controller.
// Rectangles are relative to the cell's top-left corner (the table is flipped).
#include <QImage>
#include <QPainter>
#include <QRect>
#include <QString>
#include <QStringList>

namespace velmor {

class HistoryIndexCell;

// The theme pictures of the history rows.
struct HistoryPictures {
    QImage indexBack1, indexBack2, indexBack3;
    QImage indexDeleteBubble1, indexDeleteBubble2;
    QImage indexDeleteButton1N, indexDeleteButton2N, indexDeleteButton3N;
    QImage indexDeleteButton1P, indexDeleteButton2P, indexDeleteButton3P;
};

// What a cell takes from the list's controller.
class HistoryCellController {
public:
    virtual ~HistoryCellController() = default;
    virtual bool showdeletebubble() const = 0;
    virtual qint64 deleteButtonRowID() const = 0;
    virtual void setDeleteButtonRowID(qint64 row) = 0;
    virtual bool deleteButtonPressed() const = 0;
    virtual void setDeleteButtonPressed(bool pressed) = 0;
    virtual qint64 calcRectInfoCounter() const = 0;
    // The row of a cell; kNotFound when absent.
    virtual qint64 getRowIdOfCell(const HistoryIndexCell* cell) const = 0;
    virtual HistoryIndexCell* getCellSelected() const = 0;
    virtual HistoryIndexCell* getCellByRowID(qint64 row) const = 0;
    virtual const QStringList& historyCellsSort() const = 0;
    virtual const HistoryPictures& pictures() const = 0;
    // The table's selected row (-1 none).
    virtual int selectedRow() const = 0;

    static constexpr qint64 kNotFound = std::numeric_limits<qint64>::max();
};

class HistoryIndexCell {
public:
    HistoryIndexCell() = default;

    int indexCellType() const { return type_; }
    // Setting the type lays the cell out again.
    void setIndexCellType(int type);
    int indexCellSubType() const { return subType_; }
    void setIndexCellSubType(int subType) { subType_ = subType; }
    QString indexAlias() const { return alias_; }
    void setIndexAlias(const QString& alias) { alias_ = alias; }
    QString indexDate() const { return date_; }
    void setIndexDate(const QString& date) { date_ = date; }
    QString indexPath() const { return path_; }
    void setIndexPath(const QString& path) { path_ = path; }
    HistoryCellController* controller() const { return controller_; }
    void setController(HistoryCellController* c) { controller_ = c; }

    int normalHeight() const { return normalHeight_; }
    QRectF aliasFrame() const { return aliasFrame_; }
    QRectF dateFrame() const { return dateFrame_; }
    QRectF deleteBubbleFrame() const { return deleteBubbleFrame_; }
    QRectF deleteButton1SR() const { return button1SR_; }
    QRectF deleteButton2SR() const { return button2SR_; }
    QRectF deleteButton3SR() const { return button3SR_; }
    qint64 calcRectInfoRecord() const { return calcRecord_; }

    void setIndexFrameS(const QRectF& r) { indexFrameS_ = r; }
    void setDeleteBubbleFrameS(const QRectF& r) { deleteBubbleFrameS_ = r; }
    void setDeleteButton1S(const QRectF& r) { button1S_ = r; }
    void setDeleteButton2S(const QRectF& r) { button2S_ = r; }
    void setDeleteButton3S(const QRectF& r) { button3S_ = r; }

    bool isHeader() const { return type_ >= 1 && type_ <= 5; }
    void calcRectInfo();
    // Draws the row into its frame of the table; width is the table's width.
    void drawWithFrame(QPainter& painter, const QRect& cellFrame, int tableWidth);
    // A left press inside the cell (table coordinates): delete bubble and Remove button.
    void trackMouseDown(const QPointF& p);
    bool posInDeleteBubble(const QPointF& p) const;
    bool posInDeleteButton(const QPointF& p) const;
    // The Remove button's parts in table coordinates (set at each draw).
    QRectF deleteButton1D() const { return button1D_; }
    QRectF deleteButton3D() const { return button3D_; }
    // The row icon's cache key for the selected or not selected look.
    QString iconKey(bool selected) const;

private:
    int type_ = 0;
    int subType_ = 0;
    QString alias_, date_, path_;
    HistoryCellController* controller_ = nullptr;
    int normalHeight_ = 0;
    QRectF indexFrameS_, aliasFrame_, dateFrame_, deleteBubbleFrameS_, deleteBubbleFrame_;
    QRectF button1S_, button2S_, button3S_, button1SR_, button2SR_, button3SR_, button1D_, button2D_, button3D_;
    qint64 calcRecord_ = -1;
};

} // namespace velmor
