#pragma once
// The history list's data: the group headers and item rows (connected iPhone, Facebook
// download, backups, VMSB archives), their keys and display order, the rules of
// selection, the delete mode of the archive rows and the theme pictures the rows draw
// with. The table is reached through the view it is given; everything here also works
// without one (tests). Main thread only.
#include "ui/shell/history_index_cell.h"
#include "ui/shell/history_index_view.h"
#include "ui/shell/select_table_view.h"

#include <QMap>
#include <map>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>

namespace velmor {

class HistoryIndexController : public HistoryCellController, public SelectTableDataSource {
public:
    HistoryIndexController();
    ~HistoryIndexController() override;

    // The table (may stay null); the interface lock as the window controller answers it.
    void setMyTableView(HistoryIndexView* view);
    HistoryIndexView* myTableView() const { return view_; }
    void setLockQuery(std::function<bool()> locked) { locked_ = std::move(locked); }

    static QString headerKey(int type);
    static QString headerTitle(int type);

    void addHistoryIndexParent(int type);
    void delHistoryIndexParent(int type);
    void updateHistoryIndexiDevice(const QString& text, const QString& path, bool isSelected);
    void updateHistoryIndexFacebook(const QString& text, bool isSelected);
    // path -> entry ("alias", "createdate", "backupmode" for backups).
    void addHistoryIndexiTunes(const QMap<QString, QVariantMap>& backups);
    void addHistoryIndexVelmor(const QVariantMap& history);

    HistoryIndexCell* getCellByKey(const QString& key) const;
    HistoryIndexCell* getCellByRowID(qint64 row) const override;
    qint64 getRowIdOfCell(const HistoryIndexCell* cell) const override;
    HistoryIndexCell* getCellSelected() const override;
    qint64 getRowIdOfSelectedCell() const { return getRowIdOfCell(getCellSelected()); }
    const QStringList& historyCellsSort() const override { return sort_; }

    bool showdeletebubble() const override { return showDelete_; }
    void setShowdeletebubble(bool on);
    qint64 deleteButtonRowID() const override { return deleteRow_; }
    void setDeleteButtonRowID(qint64 row) override;
    bool deleteButtonPressed() const override { return deletePressed_; }
    void setDeleteButtonPressed(bool pressed) override;
    qint64 calcRectInfoCounter() const override { return counter_; }
    const HistoryPictures& pictures() const override { return pictures_; }
    int selectedRow() const override;
    void updateTheme();

    // The table's data source.
    int numberOfRows() const override { return int(sort_.size()); }
    int heightOfRow(int row) const override;
    void drawRow(QPainter& painter, int row, const QRect& frame) override;
    bool shouldSelectRow(int row) const override;
    void trackMouseDown(int row, const QPoint& pos, const QRect& frame) override;

    // Selects exactly one row, or none with -1 (no table: remembered here).
    void selectRow(qint64 row);
    // The key of the selected row (null for none). Rebuilding a group keeps the
    // selection on its key while that key is listed.
    QString selectedKey() const { return selectedKey_; }
    // Told whenever the selected row may have changed: another row selected, the rows
    // rebuilt or renamed around the selection.
    std::function<void()> onSelectionChanged;

private:
    using CellPtr = std::unique_ptr<HistoryIndexCell>;
    HistoryIndexCell* makeCell(int type, const QString& alias, const QString& path, const QString& date,
                               bool item);
    std::map<QString, CellPtr>* groupOf(const QString& key);
    const std::map<QString, CellPtr>* groupOf(const QString& key) const;
    void addRows(const QMap<QString, QVariantMap>& entries, int type);
    void redraw();
    void restoreSelection();
    void tellSelection();

    HistoryIndexView* view_ = nullptr;
    std::function<bool()> locked_;
    QStringList sort_;
    std::map<int, CellPtr> headers_;
    std::map<QString, CellPtr> iDevice_, iTunes_, velmor_, aDevice_, facebook_;
    HistoryPictures pictures_;
    QRectF indexFrameS_, deleteBubbleFrameS_, button1S_, button2S_, button3S_;
    bool showDelete_ = false;
    bool deletePressed_ = false;
    qint64 deleteRow_ = -1;
    qint64 counter_ = -1;
    qint64 selectedWithoutView_ = -1;
    QString selectedKey_;
};

} // namespace velmor
