#pragma once
// The conversation list and the message table as the window's root view drives them
// (the seams of ui/shell/view_ports.h). The widgets belong to the window once hosted; the
// adapters only forward. Main thread only.
#include "ui/conversation/conversation_list_view.h"
#include "ui/conversation/message_table_view.h"
#include "ui/shell/view_ports.h"

#include <QPointer>

namespace velmor {

class SSMessageViewController;

class ConversationListPane : public ConversationListPort {
public:
    // Makes the list (boundsWidth: its width when made).
    explicit ConversationListPane(double boundsWidth = 428);
    ~ConversationListPane() override;

    SSMessageIndexView* list() const { return list_; }

    QWidget* widget() override { return list_; }
    void clear() override;
    // A row number; a number without a row (-1) means none.
    void setMessageIndexCellPress(int row) override;
    void setMessageIndexCellSelect(int row) override;
    // The conversations of the keys, looked up in the source's list that the window
    // displays, become the rows in the given order (keys without a conversation give blank rows).
    void addIndex(int source, const QStringList& keys) override;
    void setCellSize(QSizeF size) override;
    void sizeToCells() override;
    double currentYPos() const override;
    void setCurrentYPos(double y) override;
    bool showdeletebubble() const override;
    void setEditDone(bool deleteMode) override;

private:
    QPointer<SSMessageIndexView> list_;
};

class MessageTablePane : public BubbleViewPort {
public:
    // Makes the table over the controller's rows (not owned).
    explicit MessageTablePane(SSMessageViewController& controller);
    ~MessageTablePane() override;

    SSMessageTableView* table() const { return table_; }

    QWidget* widget() override { return table_; }
    // Drops the rows (a new conversation, the switch to the list).
    void clear() override;
    bool edit() const override;
    void setEdit(bool edit) override;
    // Selections stay on their cells until the rows are rebuilt.
    void deselectAllBubbles() override {}
    void reloadData() override;
    void scrollToEnd() override;
    // Scrolls the row of that number into view; false when there is no such row.
    bool scrollToCell(qint64 cellKey) override;

private:
    SSMessageViewController& controller_;
    QPointer<SSMessageTableView> table_;
};

} // namespace velmor
