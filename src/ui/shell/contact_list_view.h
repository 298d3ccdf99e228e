#pragma once
// The participants panel: a small floating panel over the main window listing the
// participants of the conversation shown as bubbles, one row per participant with the
// name, the addresses and "Removed" for a group member the application made up. The user
// drags it by its background. The rows are rebuilt from the conversation each time the
// grid counts them. Main thread only.
#include "model/conversation_record.h"
#include "ui/shell/select_table_view.h"

#include <QFont>
#include <QList>
#include <QMap>
#include <QRectF>
#include <QPoint>
#include <QPushButton>
#include <QWidget>

#include <functional>
#include <memory>

namespace velmor {

class ContactListGridModel : public SelectTableDataSource {
public:
    static constexpr int kRowHeight = 18;

    // The conversation selected in the list of the displayed source and list; null: none.
    void setConversationQuery(std::function<TMessageIndexRecordPtr()> query) { query_ = std::move(query); }

    // Display text (the addresses, or the name without addresses) -> participant key; one
    // entry per row, in the map's order.
    const QMap<QString, QString>& CurrentMessageAccountRecordDictionary() const { return rows_; }
    // Rebuilds the rows and answers their number.
    int numberOfRows() const override;
    // Column "1" the name, "2" the addresses, "3" "Removed" for a made-up group member.
    QString objectValue(const QString& column, int row) const;
    int heightOfRow(int) const override { return kRowHeight; }
    void drawRow(QPainter& painter, int row, const QRect& frame) override;
    // The three columns of a row (name, address, the group mark): the mark's column is as
    // wide as its longest text in the row font, the two others share the rest.
    static QList<QRectF> columnRects(const QRect& frame, const QFont& font);
    bool shouldSelectRow(int) const override { return false; }

private:
    void rebuild() const;

    std::function<TMessageIndexRecordPtr()> query_;
    mutable QMap<QString, QString> rows_;
};

class ContactListView : public QWidget {
    Q_OBJECT
public:
    explicit ContactListView(QWidget* parent = nullptr);

    SelectTableView* contactListGrid() const { return grid_; }
    QPushButton* contactListClose() const { return close_; }
    ContactListGridModel& gridModel() { return model_; }
    // The pointer's last position of a drag, on the screen.
    QPoint lastDragLocation() const { return lastDrag_; }

Q_SIGNALS:
    void closeClicked();

protected:
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void paintEvent(QPaintEvent*) override;

private:
    ContactListGridModel model_;
    SelectTableView* grid_;
    QPushButton* close_;
    QPoint lastDrag_;
};

} // namespace velmor
