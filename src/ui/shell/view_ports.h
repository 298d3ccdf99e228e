#pragma once
// The seams through which the window's shell drives the conversation list and the
// bubble view, which live in the conversation view's own code.
#include <QSizeF>
#include <QStringList>
#include <QWidget>

namespace velmor {

// The conversation list as the root view uses it.
class ConversationListPort {
public:
    virtual ~ConversationListPort() = default;
    virtual QWidget* widget() = 0;
    virtual void clear() = 0;
    virtual void setMessageIndexCellPress(int row) = 0;
    virtual void setMessageIndexCellSelect(int row) = 0;
    // One row per key in the given order; source is the MessageSourceType.
    virtual void addIndex(int source, const QStringList& keys) = 0;
    virtual void setCellSize(QSizeF size) = 0;
    virtual void sizeToCells() = 0;
    virtual double currentYPos() const = 0;
    virtual void setCurrentYPos(double y) = 0;
    virtual bool showdeletebubble() const = 0;
    virtual void setEditDone(bool deleteMode) = 0;
};

// The bubble view as the root view uses it.
class BubbleViewPort {
public:
    virtual ~BubbleViewPort() = default;
    virtual QWidget* widget() = 0;
    virtual void clear() = 0;
    virtual bool edit() const = 0;
    virtual void setEdit(bool edit) = 0;
    virtual void deselectAllBubbles() = 0;
    virtual void reloadData() = 0;
    // Scrolls to the end of the conversation, or to the row of a cell key.
    virtual void scrollToEnd() = 0;
    virtual bool scrollToCell(qint64 cellKey) = 0;
};

} // namespace velmor
