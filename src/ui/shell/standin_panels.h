#pragma once
// Panels of the right-hand area that the root view switches to. The password prompt is
// complete; the conversation list and the bubble view are stand-ins with the operations
// the root view calls.
#include "ui/shell/themed_controls.h"
#include "ui/shell/view_ports.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <QWidget>

namespace velmor {

// A plain list of conversation keys, 61 points a row.
class StandInConversationList : public QWidget, public ConversationListPort {
    Q_OBJECT
public:
    explicit StandInConversationList(QWidget* parent = nullptr);
    QWidget* widget() override { return this; }
    void clear() override;
    void setMessageIndexCellPress(int row) override { pressed_ = row; }
    void setMessageIndexCellSelect(int row) override { selected_ = row; }
    void addIndex(int source, const QStringList& keys) override;
    void setCellSize(QSizeF size) override { cellSize_ = size; }
    void sizeToCells() override;
    double currentYPos() const override { return yPos_; }
    void setCurrentYPos(double y) override { yPos_ = y; }
    bool showdeletebubble() const override { return deleteMode_; }
    void setEditDone(bool deleteMode) override { deleteMode_ = deleteMode; }
    QStringList keys() const { return keys_; }
    int pressedRow() const { return pressed_; }
    int selectedRow() const { return selected_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QStringList keys_;
    QSizeF cellSize_{400, 61};
    int pressed_ = 0, selected_ = 0;
    double yPos_ = -1;
    bool deleteMode_ = false;
};

class StandInBubbleView : public QWidget, public BubbleViewPort {
    Q_OBJECT
public:
    explicit StandInBubbleView(QWidget* parent = nullptr);
    QWidget* widget() override { return this; }
    void clear() override { ++clears; }
    bool edit() const override { return edit_; }
    void setEdit(bool edit) override { edit_ = edit; }
    void deselectAllBubbles() override { ++deselects; }
    void reloadData() override { update(); }
    void scrollToEnd() override { ++scrollsToEnd; }
    bool scrollToCell(qint64 cellKey) override
    {
        scrolledToCell = cellKey;
        return true;
    }
    int clears = 0, deselects = 0, scrollsToEnd = 0;
    qint64 scrolledToCell = 0;

private:
    bool edit_ = false;
};

// A right-hand panel with a title and a line of text in an empty-state box.
class StandInPanel : public QWidget {
    Q_OBJECT
public:
    StandInPanel(const QString& title, const QString& note, QWidget* parent = nullptr);
    NullView* box() const { return box_; }

private:
    NullView* box_;
};

// The backup password prompt: the message, a secure field and two buttons.
class NeedBackupPasswordView : public QWidget {
    Q_OBJECT
public:
    explicit NeedBackupPasswordView(QWidget* parent = nullptr);
    QLineEdit* backupPassword() const { return password_; }
    QLabel* backupNotification() const { return notification_; }
    QPushButton* backupUnlockButton() const { return unlock_; }
    QPushButton* backupPasswordClearButton() const { return clear_; }

Q_SIGNALS:
    void okClicked();
    void cancelClicked();

private:
    QLineEdit* password_;
    QLabel* notification_;
    QPushButton* unlock_;
    QPushButton* clear_;
};

} // namespace velmor
