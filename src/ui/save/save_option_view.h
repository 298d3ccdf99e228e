#pragma once
// The save and print wizard's window content (saveOptionView): the step indicator, the
// Next button and three boxes of the same place, one per step, with the busy boxes that
// cover them while a step reads. The widgets are laid out in code at fixed frames given in
// the bottom-left system of their parent (appkit_geometry.h), with the platform's own
// controls (radio and check buttons, a slider, progress bars). The view holds no logic:
// the wizard's controller (app/save_option_controller.h) fills and switches it.
// Main thread only.
#include <QAbstractButton>
#include <QFrame>
#include <QIdentityProxyModel>
#include <QLabel>
#include <QList>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QStringList>
#include <QTableView>
#include <QToolButton>
#include <QWidget>

class QButtonGroup;

namespace velmor {

// A matrix of button cells in one column (or one row): radio cells of which one is on, or
// check boxes. The selected cell is the radio cell that is on, or the cell clicked last.
class ButtonMatrix : public QWidget {
    Q_OBJECT
public:
    enum class CellKind { Radio, Check };
    ButtonMatrix(Qt::Orientation orientation, QSize cellSize, QWidget* parent = nullptr);

    // Renews the cells: one per title, each carrying its tag; the matrix is sized to them.
    void setCells(const QStringList& titles, const QList<int>& tags, CellKind kind);
    int cellCount() const { return int(cells_.size()); }
    QAbstractButton* cell(int index) const { return cells_.value(index); }
    int tag(int index) const { return tags_.value(index, -1); }
    CellKind kind() const { return kind_; }
    // The selected cell, -1 for none.
    int selectedCell() const { return selected_; }
    // Selects a cell; a radio cell is turned on (the others off).
    void selectCell(int index);

Q_SIGNALS:
    void cellClicked(int index);
    // The cells were made anew (they join the window's tab order at its end).
    void cellsRenewed();

private:
    Qt::Orientation orientation_;
    QSize cellSize_;
    CellKind kind_ = CellKind::Radio;
    QList<QAbstractButton*> cells_;
    QList<int> tags_;
    QButtonGroup* group_;
    int selected_ = -1;
};

// A table of the wizard: rows are chosen by the wizard's models, not by the view's own
// selection, so a click is reported (with whether the multi-select modifier, Ctrl, was
// held) and the view changes nothing itself. The check column draws a check box, or a
// radio button when the table takes one row only. It takes the keyboard focus by a click
// or by Tab (Tab leaves it for the next control, never walks its cells), shows the focus
// mark the window's lists show, and scrolls by the arrow, page, Home and End keys.
class WizardTable : public QTableView {
    Q_OBJECT
public:
    explicit WizardTable(QWidget* parent = nullptr);
    // Radio cells in the check column (one row at most).
    void setRadioCells(bool radio);
    bool radioCells() const { return radio_; }
    // The column holding the check cells (-1: none).
    void setCheckColumn(int column) { checkColumn_ = column; }
    int checkColumn() const { return checkColumn_; }

Q_SIGNALS:
    void rowClicked(int row, bool extend);

protected:
    // While the table has the focus its whole visible area is drawn again after a scroll:
    // moving the drawn rows would carry the focus mark's edges into them.
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent*) override {}
    void mouseDoubleClickEvent(QMouseEvent*) override {}
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    bool radio_ = false;
    int checkColumn_ = 0;
    int pressedRow_ = -1;
};

// A push button of the wizard (Next, the select-all buttons, Start/Stop): while it has the
// keyboard focus it shows the focus mark of the window's lists, however the focus came.
class WizardButton final : public QPushButton {
    Q_OBJECT
public:
    explicit WizardButton(const QString& text, QWidget* parent = nullptr) : QPushButton(text, parent) {}

protected:
    void paintEvent(QPaintEvent* event) override;
};

// Puts the wizard's own column titles over a model's columns (the data side names its
// columns by identifier only).
class ColumnTitles final : public QIdentityProxyModel {
    Q_OBJECT
public:
    ColumnTitles(QStringList titles, QObject* parent) : QIdentityProxyModel(parent), titles_(std::move(titles)) {}
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QStringList titles_;
};

// The step indicator: one segment per step; a disabled segment takes no clicks.
class StepSegments : public QWidget {
    Q_OBJECT
public:
    StepSegments(const QStringList& labels, int segmentWidth, QWidget* parent = nullptr);
    int segmentCount() const { return int(segments_.size()); }
    int selectedSegment() const;
    void setSelectedSegment(int segment);
    void setSegmentEnabled(int segment, bool enabled);
    bool isSegmentEnabled(int segment) const;
    QToolButton* segment(int index) const { return segments_.value(index); }

Q_SIGNALS:
    void clicked(int segment);

private:
    QList<QToolButton*> segments_;
};

// A busy box: a label with the job's text and percent over a progress bar, and for the
// deleted list the Start/Stop button.
class WizardBusyBox : public QFrame {
    Q_OBJECT
public:
    explicit WizardBusyBox(bool withActionButton, QWidget* parent = nullptr);
    QLabel* text() const { return text_; }
    QProgressBar* bar() const { return bar_; }
    // The Start/Stop button; null for the boxes without one.
    QPushButton* action() const { return action_; }
    // The tag of the Start/Stop button: 0 while no recovery runs, 1 while one runs.
    int actionTag() const { return actionTag_; }
    void setActionTag(int tag) { actionTag_ = tag; }
    // Hides the box, or shows it on top with its bar shown or hidden.
    void showOnTop(bool show, bool showProgress)
    {
        if (!show) {
            hide();
            return;
        }
        bar_->setVisible(showProgress);
        this->show();
        raise();
    }

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    QLabel* text_;
    QProgressBar* bar_;
    QPushButton* action_ = nullptr;
    int actionTag_ = 0;
};

// Where a window of the frame's size goes so that it lies inside the available area of
// its screen: moved in as little as it takes; a window larger than the area keeps its
// top-left corner (title bar and controls) inside.
QRect placedInside(QRect frame, const QRect& available);

class SaveOptionView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 700;
    static constexpr int kHeight = 600;
    // The content view sits 32 points in from the window's bottom-left corner.
    static constexpr int kMargin = 32;
    // Widths of the list area of step 2: one list alone, or two side by side.
    static constexpr int kListWidthAlone = 669;
    static constexpr int kListWidthBeside = 330;
    static constexpr int kListHeight = 382;

    explicit SaveOptionView(QWidget* parent = nullptr);

    // The window the view fills (non-modal, made by the caller).
    static QSize windowContentSize() { return {kWidth + 2 * kMargin, kHeight + 2 * kMargin}; }

    // ---- navigation
    StepSegments* mySegmentedControl;
    QPushButton* NextButton;
    QFrame* BoxSteps;
    QFrame* BoxStep1;
    QFrame* BoxStep2;
    QFrame* BoxStep3;

    // ---- step 1
    ButtonMatrix* RadioBoxFiletype;
    ButtonMatrix* RadioBoxPrint;
    QAbstractButton* ButtonIgnoreMMS;
    QLabel* TextIgnoreMMS;
    QSlider* sliderPDFFintSize;
    QLabel* textPDFFontSize;
    QList<QLabel*> textPDFFontSizeN; // textPDFFontSize1 .. textPDFFontSize4
    QAbstractButton* ButtonVelmorLogo;
    QLabel* TextVelmorLogo;
    ButtonMatrix* RadioBoxSaveToFile;
    QLabel* textSaveToFile;

    // ---- step 2
    ButtonMatrix* RadioBoxMessageSource;
    WizardTable* Step2ContactNormal;
    WizardTable* Step2ContactDelete;
    QPushButton* ButtonStep2ContactNormalSelectAll;
    QPushButton* ButtonStep2ContactDeleteSelectAll;
    QLabel* Step2NoteNormal;
    QLabel* Step2NoteDeleted;
    QLabel* Step2Text;
    WizardBusyBox* Step2BoxLoaderNormal;
    WizardBusyBox* Step2BoxLoaderDeleted;

    // ---- step 3
    WizardTable* Step3Contacts;
    WizardTable* Step3Days;
    WizardTable* Step3Messages;
    QPushButton* Step3DaysSelectAll;
    QPushButton* Step3MessagesSelectAll;
    QLabel* Step3Text1;
    QLabel* Step3Text2;
    QLabel* Step3Text3;

    // ---- the general busy box
    WizardBusyBox* BoxLoader;

    // Shows a data model in a table under the wizard's column titles.
    static void showModel(WizardTable* table, QAbstractItemModel* model, const QStringList& titles);
    // The note under a list, its right edge at the list's right end, wide enough for its text.
    void placeNote(QLabel* note, const QRectF& list);

    // Lays out the list area of step 2: two lists of kListWidthBeside side by side, or the
    // normal list alone kListWidthAlone wide with the deleted list hidden. Each busy box
    // sits at its list's origin; the notes under their lists' right ends.
    void layoutStep2Lists(bool besideDeleted);

    // The controls Tab walks, in order: the step indicator, each step's controls as they
    // stand on the page (top to bottom, a column's list before the button under it), then
    // Next. Tab passes over the hidden and disabled ones, so only the shown step's count.
    QList<QWidget*> tabOrder() const;
    // Gives the focus to `first` (or, when it cannot take it, to the first control of the
    // shown step that can) unless a shown, enabled control of the window holds it: a step
    // whose controls were disabled while it read (and so gave the focus up) takes the keys
    // again when it is done.
    void settleFocus(QWidget* first);

protected:
    // Return or Enter that no control of the window took presses the default button, as in
    // a dialog (the wizard is a plain window, where the key does not answer by itself).
    void keyPressEvent(QKeyEvent* event) override;

private:
    void buildStep1();
    void buildStep2();
    void buildStep3();
    // Chains tabOrder() into the window's focus order (again whenever a matrix renews its
    // cells, which are made at the chain's end).
    void orderTabs();
};

} // namespace velmor
