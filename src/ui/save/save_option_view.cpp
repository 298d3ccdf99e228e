#include "ui/save/save_option_view.h"

#include "ui/shell/appkit_geometry.h"
#include "ui/shell/focus_mark.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRadioButton>
#include <QScrollBar>
#include <QShortcut>
#include <QStyledItemDelegate>

#include <algorithm>

namespace velmor {

namespace {

// Places a child at a bottom-left frame of its parent (the parent's size is final).
template <class W>
W* placed(W* w, double x, double y, double width, double height)
{
    setBottomLeftFrame(w, QRectF(x, y, width, height));
    return w;
}

QFrame* makeBox(QWidget* parent)
{
    auto* box = new QFrame(parent);
    box->setFrameShape(QFrame::StyledPanel);
    box->setFrameShadow(QFrame::Sunken);
    box->resize(682, 530);
    return box;
}

QLabel* makeLabel(const QString& text, QWidget* parent, Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter)
{
    auto* l = new QLabel(text, parent);
    l->setAlignment(align);
    return l;
}

// Draws the check column's cell as a check box or a radio button by the row's check state,
// centred in the cell; other columns as plain text. No cell carries the style's focus mark:
// the view makes its first cell current when the table takes the focus by the keyboard, but
// the table marks no current row (its own mark frames the whole list).
class CheckCellDelegate final : public QStyledItemDelegate {
public:
    explicit CheckCellDelegate(WizardTable* table) : QStyledItemDelegate(table), table_(table) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& given, const QModelIndex& index) const override
    {
        QStyleOptionViewItem option(given);
        option.state &= ~QStyle::State_HasFocus;
        const QVariant state = index.data(Qt::CheckStateRole);
        if (index.column() != table_->checkColumn() || !state.isValid()) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        QStyleOptionButton button;
        const QStyle::PrimitiveElement element =
            table_->radioCells() ? QStyle::PE_IndicatorRadioButton : QStyle::PE_IndicatorCheckBox;
        const int w = table_->style()->pixelMetric(table_->radioCells() ? QStyle::PM_ExclusiveIndicatorWidth
                                                                        : QStyle::PM_IndicatorWidth);
        const int h = table_->style()->pixelMetric(table_->radioCells() ? QStyle::PM_ExclusiveIndicatorHeight
                                                                        : QStyle::PM_IndicatorHeight);
        button.rect = QRect(option.rect.x() + (option.rect.width() - w) / 2,
                            option.rect.y() + (option.rect.height() - h) / 2, w, h);
        button.state = (state.toInt() == Qt::Checked ? QStyle::State_On : QStyle::State_Off);
        if ((index.flags() & Qt::ItemIsEnabled) && table_->isEnabled())
            button.state |= QStyle::State_Enabled;
        table_->style()->drawPrimitive(element, &button, painter, table_);
    }

private:
    WizardTable* table_;
};

WizardTable* makeTable(QWidget* parent)
{
    auto* t = new WizardTable(parent);
    t->setSelectionBehavior(QAbstractItemView::SelectRows);
    t->setSelectionMode(QAbstractItemView::NoSelection);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->setShowGrid(false);
    t->setWordWrap(false);
    t->verticalHeader()->hide();
    t->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    t->horizontalHeader()->setHighlightSections(false);
    t->horizontalHeader()->setStretchLastSection(true);
    return t;
}

} // namespace

// ---- WizardTable

WizardTable::WizardTable(QWidget* parent) : QTableView(parent)
{
    setItemDelegate(new CheckCellDelegate(this));
    setFocusPolicy(Qt::StrongFocus);
    // Tab goes on to the wizard's next control; a table's own Tab walks its cells.
    setTabKeyNavigation(false);
}

void WizardTable::setRadioCells(bool radio)
{
    radio_ = radio;
    viewport()->update();
}

void WizardTable::mousePressEvent(QMouseEvent* event)
{
    pressedRow_ = event->button() == Qt::LeftButton ? rowAt(event->position().toPoint().y()) : -1;
}

void WizardTable::mouseReleaseEvent(QMouseEvent* event)
{
    // A completed click: released on the row it was pressed on.
    const int row = rowAt(event->position().toPoint().y());
    if (event->button() == Qt::LeftButton && row >= 0 && row == pressedRow_)
        Q_EMIT rowClicked(row, event->modifiers().testFlag(Qt::ControlModifier));
    pressedRow_ = -1;
}

void WizardTable::keyPressEvent(QKeyEvent* event)
{
    // Only scrolling keys: the choice is made by clicks. The table marks no current row, so
    // the keys move the view, not a row: Up and Down by a row, Page Up and Page Down by a
    // page (the table's own page keys move a current cell to the page's edge, scrolling a
    // single row from the top), Home and End to the list's first and last rows (the table's
    // own Home and End move along a row's columns).
    switch (event->key()) {
    case Qt::Key_PageUp: verticalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepSub); break;
    case Qt::Key_PageDown: verticalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepAdd); break;
    case Qt::Key_Up: verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub); break;
    case Qt::Key_Down: verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd); break;
    case Qt::Key_Home: scrollToTop(); break;
    case Qt::Key_End: scrollToBottom(); break;
    default: event->ignore(); break;
    }
}

void WizardTable::paintEvent(QPaintEvent* event)
{
    QTableView::paintEvent(event);
    if (hasFocus()) {
        QPainter p(viewport());
        drawFocusMark(p, viewport()->rect(), palette());
    }
}

void WizardTable::scrollContentsBy(int dx, int dy)
{
    QTableView::scrollContentsBy(dx, dy);
    if (hasFocus())
        viewport()->update();
}

void WizardTable::focusInEvent(QFocusEvent* event)
{
    QTableView::focusInEvent(event);
    viewport()->update();
}

void WizardTable::focusOutEvent(QFocusEvent* event)
{
    QTableView::focusOutEvent(event);
    viewport()->update();
}

// ---- WizardButton

void WizardButton::paintEvent(QPaintEvent* event)
{
    QPushButton::paintEvent(event);
    if (hasFocus()) {
        QPainter p(this);
        drawFocusMark(p, rect(), palette());
    }
}

QRect placedInside(QRect frame, const QRect& available)
{
    frame.moveLeft(std::max(available.left(), std::min(frame.left(), available.right() + 1 - frame.width())));
    frame.moveTop(std::max(available.top(), std::min(frame.top(), available.bottom() + 1 - frame.height())));
    return frame;
}

// ---- ColumnTitles

QVariant ColumnTitles::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section < titles_.size())
        return titles_[section];
    return QIdentityProxyModel::headerData(section, orientation, role);
}

// ---- ButtonMatrix

ButtonMatrix::ButtonMatrix(Qt::Orientation orientation, QSize cellSize, QWidget* parent)
    : QWidget(parent), orientation_(orientation), cellSize_(cellSize), group_(new QButtonGroup(this))
{
    connect(group_, &QButtonGroup::idClicked, this, [this](int index) {
        selected_ = index;
        Q_EMIT cellClicked(index);
    });
}

void ButtonMatrix::setCells(const QStringList& titles, const QList<int>& tags, CellKind kind)
{
    // The cells may be renewed from a cell's own click: they go once the click is over.
    for (QAbstractButton* b : cells_) {
        group_->removeButton(b);
        b->hide();
        b->deleteLater();
    }
    cells_.clear();
    tags_ = tags;
    kind_ = kind;
    selected_ = -1;
    group_->setExclusive(kind == CellKind::Radio);
    const bool vertical = orientation_ == Qt::Vertical;
    for (int i = 0; i < titles.size(); ++i) {
        QAbstractButton* b = kind == CellKind::Radio ? static_cast<QAbstractButton*>(new QRadioButton(titles[i], this))
                                                     : new QCheckBox(titles[i], this);
        // Cells run top to bottom (or left to right) from the matrix's top-left corner.
        b->setGeometry(vertical ? 0 : i * cellSize_.width(), vertical ? i * cellSize_.height() : 0,
                       cellSize_.width(), cellSize_.height());
        b->show();
        group_->addButton(b, i);
        cells_ << b;
    }
    const int n = int(titles.size());
    const QSize size = vertical ? QSize(cellSize_.width(), n * cellSize_.height())
                                : QSize(n * cellSize_.width(), cellSize_.height());
    // Sized to the cells with the top edge kept where it was (the frames are bottom-left).
    const QRect g = geometry();
    setGeometry(g.x(), g.y(), size.width(), size.height());
    Q_EMIT cellsRenewed();
}

void ButtonMatrix::selectCell(int index)
{
    if (QAbstractButton* b = cells_.value(index)) {
        if (kind_ == CellKind::Radio)
            b->setChecked(true);
        selected_ = index;
    }
}

// ---- StepSegments

StepSegments::StepSegments(const QStringList& labels, int segmentWidth, QWidget* parent) : QWidget(parent)
{
    auto* group = new QButtonGroup(this);
    group->setExclusive(true);
    for (int i = 0; i < labels.size(); ++i) {
        auto* b = new QToolButton(this);
        b->setText(labels[i]);
        b->setCheckable(true);
        b->setGeometry(i * segmentWidth, 0, segmentWidth, 24);
        group->addButton(b, i);
        segments_ << b;
    }
    resize(int(labels.size()) * segmentWidth, 24);
    connect(group, &QButtonGroup::idClicked, this, &StepSegments::clicked);
    // Tab stops at the step shown, as at a tab bar's current tab; the arrow keys move along
    // the segments (a button of an exclusive group keeps Tab for the one that had the focus
    // last, which need not be the step shown).
    connect(group, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        if (!checked)
            return;
        for (int i = 0; i < segments_.size(); ++i)
            segments_[i]->setFocusPolicy(i == id ? Qt::StrongFocus : Qt::ClickFocus);
    });
}

int StepSegments::selectedSegment() const
{
    for (int i = 0; i < segments_.size(); ++i)
        if (segments_[i]->isChecked())
            return i;
    return -1;
}

void StepSegments::setSelectedSegment(int segment)
{
    if (QToolButton* b = segments_.value(segment))
        b->setChecked(true);
}

void StepSegments::setSegmentEnabled(int segment, bool enabled)
{
    if (QToolButton* b = segments_.value(segment))
        b->setEnabled(enabled);
}

bool StepSegments::isSegmentEnabled(int segment) const
{
    const QToolButton* b = segments_.value(segment);
    return b && b->isEnabled();
}

// ---- WizardBusyBox

WizardBusyBox::WizardBusyBox(bool withActionButton, QWidget* parent)
    : QFrame(parent), text_(new QLabel(this)), bar_(new QProgressBar(this))
{
    setAutoFillBackground(true);
    text_->setAlignment(Qt::AlignCenter);
    bar_->setRange(0, 100);
    bar_->setTextVisible(false);
    if (withActionButton)
        action_ = new WizardButton(QStringLiteral("Start Reading Deleted Messages"), this);
    resize(330, 382);
}

void WizardBusyBox::resizeEvent(QResizeEvent*)
{
    // Text, bar and button stacked in the middle of the box.
    const int w = width(), mid = height() / 2;
    const int inner = qMin(w - 20, 280);
    const int x = (w - inner) / 2;
    text_->setGeometry(10, mid - 34, w - 20, 20);
    bar_->setGeometry(x, mid - 8, inner, 14);
    if (action_)
        action_->setGeometry((w - 240) / 2, mid + 16, 240, 28);
}

// ---- SaveOptionView

SaveOptionView::SaveOptionView(QWidget* parent) : QWidget(parent)
{
    resize(kWidth, kHeight);
    if (parent)
        placed(this, kMargin, kMargin, kWidth, kHeight);

    mySegmentedControl = new StepSegments({QStringLiteral("1. Type"), QStringLiteral("2. Contacts"),
                                           QStringLiteral("3. Messages")},
                                          110, this);
    placed(mySegmentedControl, (kWidth - mySegmentedControl->width()) / 2, 578, mySegmentedControl->width(), 24);
    NextButton = placed(new WizardButton(QStringLiteral("Next"), this), kWidth - 9 - 120, 4, 120, 30);
    NextButton->setDefault(true);

    BoxSteps = placed(new QFrame(this), 9, 41, 682, 530);
    BoxStep1 = placed(makeBox(this), 9, 41, 682, 530);
    BoxStep2 = placed(makeBox(this), 9, 41, 682, 530);
    BoxStep3 = placed(makeBox(this), 9, 41, 682, 530);
    buildStep1();
    buildStep2();
    buildStep3();

    BoxLoader = placed(new WizardBusyBox(false, this), 9 + (682 - 400) / 2, 41 + (530 - 120) / 2, 400, 120);
    BoxLoader->setFrameShape(QFrame::StyledPanel);
    BoxLoader->hide();
    BoxStep2->hide();
    BoxStep3->hide();

    orderTabs();
    for (ButtonMatrix* m : {RadioBoxFiletype, RadioBoxPrint, RadioBoxSaveToFile, RadioBoxMessageSource})
        connect(m, &ButtonMatrix::cellsRenewed, this, &SaveOptionView::orderTabs);

    // Escape closes the wizard as the window's close button does, as it closes a dialog, at
    // every step and wherever the focus is: a step that disables its controls while it reads
    // leaves the window with no control holding the focus, and the key then goes to the
    // window alone.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, [this] { window()->close(); });
}

void SaveOptionView::keyPressEvent(QKeyEvent* event)
{
    const bool enter = (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
                       (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (enter && NextButton->isVisibleTo(this) && NextButton->isEnabled()) {
        NextButton->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

QList<QWidget*> SaveOptionView::tabOrder() const
{
    QList<QWidget*> order;
    const auto cells = [&order](const ButtonMatrix* m) {
        for (int i = 0; i < m->cellCount(); ++i)
            order << m->cell(i);
    };
    for (int i = 0; i < mySegmentedControl->segmentCount(); ++i)
        order << mySegmentedControl->segment(i);
    // Step 1: the output type at the left, the options at the right, top to bottom.
    cells(RadioBoxFiletype);
    cells(RadioBoxPrint);
    order << ButtonIgnoreMMS << sliderPDFFintSize << ButtonVelmorLogo;
    cells(RadioBoxSaveToFile);
    // Step 2: the sources, then each list with the button under it (the deleted list's
    // Start/Stop stands in its place until it is read).
    cells(RadioBoxMessageSource);
    order << Step2ContactNormal << ButtonStep2ContactNormalSelectAll << Step2ContactDelete
          << Step2BoxLoaderDeleted->action() << ButtonStep2ContactDeleteSelectAll;
    // Step 3: the conversations, the days and their button, the messages and theirs.
    order << Step3Contacts << Step3Days << Step3DaysSelectAll << Step3Messages << Step3MessagesSelectAll;
    order << NextButton;
    return order;
}

void SaveOptionView::orderTabs()
{
    const QList<QWidget*> order = tabOrder();
    for (qsizetype i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
}

void SaveOptionView::settleFocus(QWidget* first)
{
    const auto takes = [this](const QWidget* w) {
        return w && isAncestorOf(w) && w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus);
    };
    if (takes(window()->focusWidget()))
        return;
    if (takes(first)) {
        first->setFocus(Qt::OtherFocusReason);
        return;
    }
    for (QWidget* w : tabOrder())
        if (takes(w)) {
            w->setFocus(Qt::OtherFocusReason);
            return;
        }
}

void SaveOptionView::buildStep1()
{
    QFrame* b = BoxStep1;
    placed(makeLabel(QStringLiteral("Output:"), b), 20, 490, 300, 20);
    RadioBoxFiletype = placed(new ButtonMatrix(Qt::Vertical, QSize(300, 28), b), 20, 370, 300, 112);
    RadioBoxFiletype->setCells({QStringLiteral("Save to VMSB (.vmsb)"), QStringLiteral("Save as Text files (.txt)"),
                                QStringLiteral("Save as PDF files (.pdf)"),
                                QStringLiteral("Save Attachments to folders")},
                               {0, 1, 2, 3}, ButtonMatrix::CellKind::Radio);
    RadioBoxFiletype->selectCell(0);
    RadioBoxPrint = placed(new ButtonMatrix(Qt::Vertical, QSize(300, 28), b), 20, 456, 300, 28);
    RadioBoxPrint->setCells({QStringLiteral("Print Messages")}, {4}, ButtonMatrix::CellKind::Radio);
    RadioBoxPrint->selectCell(0);

    placed(makeLabel(QStringLiteral("Options:"), b), 340, 490, 300, 20);
    ButtonIgnoreMMS = placed(new QCheckBox(b), 340, 456, 22, 22);
    TextIgnoreMMS = placed(makeLabel(QStringLiteral("Leave attachments out"), b), 364, 456, 300, 22);

    textPDFFontSize = placed(makeLabel(QStringLiteral("Font size:"), b), 340, 404, 300, 20);
    sliderPDFFintSize = placed(new QSlider(Qt::Horizontal, b), 346, 376, 288, 24);
    sliderPDFFintSize->setRange(0, 3);
    sliderPDFFintSize->setPageStep(1);
    sliderPDFFintSize->setTickPosition(QSlider::TicksBelow);
    sliderPDFFintSize->setTickInterval(1);
    sliderPDFFintSize->setValue(2);
    const QStringList sizes{QStringLiteral("Smaller"), QStringLiteral("Small"), QStringLiteral("Normal"),
                            QStringLiteral("Large")};
    for (int i = 0; i < 4; ++i)
        textPDFFontSizeN << placed(makeLabel(sizes[i], b, Qt::AlignHCenter | Qt::AlignTop), 346 + i * 96 - 36, 354,
                                   72, 18);

    ButtonVelmorLogo = placed(new QCheckBox(b), 340, 316, 22, 22);
    TextVelmorLogo = placed(makeLabel(QStringLiteral("(Display Velmor logo)"), b), 364, 316, 300, 22);

    textSaveToFile = placed(makeLabel(QStringLiteral("PDF files:"), b), 340, 270, 300, 20);
    RadioBoxSaveToFile = placed(new ButtonMatrix(Qt::Horizontal, QSize(110, 24), b), 340, 242, 330, 24);
    RadioBoxSaveToFile->setCells({QStringLiteral("Per contact"), QStringLiteral("Per year"),
                                  QStringLiteral("Per month")},
                                 {0, 1, 2}, ButtonMatrix::CellKind::Radio);
    RadioBoxSaveToFile->selectCell(0);
}

void SaveOptionView::buildStep2()
{
    QFrame* b = BoxStep2;
    // The matrix hangs from the box's top edge and grows downwards with its cells.
    RadioBoxMessageSource = placed(new ButtonMatrix(Qt::Vertical, QSize(200, 20), b), 10, 460, 200, 60);
    Step2ContactNormal = placed(makeTable(b), 6, 70, kListWidthBeside, kListHeight);
    Step2ContactDelete = placed(makeTable(b), 345, 70, kListWidthBeside, kListHeight);
    for (WizardTable* t : {Step2ContactNormal, Step2ContactDelete})
        t->verticalHeader()->setDefaultSectionSize(18);
    ButtonStep2ContactNormalSelectAll = placed(new WizardButton(QStringLiteral("Select All"), b), 6, 40, 110, 24);
    ButtonStep2ContactDeleteSelectAll = placed(new WizardButton(QStringLiteral("Select All"), b), 345, 40, 110, 24);
    Step2NoteNormal = placed(makeLabel(QString(), b, Qt::AlignRight | Qt::AlignVCenter), 213, 46, 123, 18);
    Step2NoteDeleted = placed(makeLabel(QString(), b, Qt::AlignRight | Qt::AlignVCenter), 552, 46, 123, 18);
    Step2Text = placed(makeLabel(QString(), b), 6, 22, 300, 17);
    Step2BoxLoaderNormal = placed(new WizardBusyBox(false, b), 6, 70, kListWidthBeside, kListHeight);
    Step2BoxLoaderDeleted = placed(new WizardBusyBox(true, b), 345, 70, kListWidthBeside, kListHeight);
}

void SaveOptionView::layoutStep2Lists(bool besideDeleted)
{
    const QRectF normal = bottomLeftFrame(Step2ContactNormal);
    const double width = besideDeleted ? kListWidthBeside : kListWidthAlone;
    setBottomLeftFrame(Step2ContactNormal, QRectF(normal.x(), normal.y(), width, kListHeight));
    setBottomLeftFrame(Step2BoxLoaderNormal, QRectF(normal.x(), normal.y(), width, kListHeight));
    const QRectF deleted = bottomLeftFrame(Step2ContactDelete);
    if (besideDeleted) {
        setBottomLeftFrame(Step2ContactDelete, QRectF(deleted.x(), deleted.y(), kListWidthBeside, kListHeight));
        setBottomLeftFrame(Step2BoxLoaderDeleted, QRectF(deleted.x(), deleted.y(), kListWidthBeside, kListHeight));
        Step2ContactDelete->show();
    } else {
        // The deleted busy box keeps its size; it is moved to its list's origin all the same.
        setBottomLeftOrigin(Step2BoxLoaderDeleted, deleted.topLeft());
        Step2ContactDelete->hide();
    }
    const QRectF selectAll = bottomLeftFrame(ButtonStep2ContactNormalSelectAll);
    setBottomLeftOrigin(ButtonStep2ContactNormalSelectAll, QPointF(normal.x(), selectAll.y()));
    placeNote(Step2NoteNormal, bottomLeftFrame(Step2ContactNormal));
    placeNote(Step2NoteDeleted, bottomLeftFrame(Step2ContactDelete));
}

void SaveOptionView::placeNote(QLabel* note, const QRectF& list)
{
    // 123 points hold the note in the desktop's font of the other platform; "Ctrl" is
    // longer than its one-glyph modifier, so the label grows to the left as its text needs.
    const double width = qMax(123, note->fontMetrics().horizontalAdvance(note->text()) + 4);
    setBottomLeftFrame(note, QRectF(list.x() + list.width() - width, list.y() - 24, width, 18));
}

void SaveOptionView::showModel(WizardTable* table, QAbstractItemModel* model, const QStringList& titles)
{
    auto* proxy = new ColumnTitles(titles, table);
    proxy->setSourceModel(model);
    table->setModel(proxy);
}

void SaveOptionView::buildStep3()
{
    QFrame* b = BoxStep3;
    Step3Contacts = placed(makeTable(b), 6, 70, 200, 440);
    Step3Contacts->setSelectionMode(QAbstractItemView::SingleSelection);
    Step3Contacts->setCheckColumn(-1);
    Step3Days = placed(makeTable(b), 212, 70, 140, 440);
    Step3Messages = placed(makeTable(b), 358, 70, 318, 440);
    Step3Messages->verticalHeader()->setDefaultSectionSize(24);
    Step3Days->verticalHeader()->setDefaultSectionSize(18);
    Step3Contacts->verticalHeader()->setDefaultSectionSize(22);
    Step3Text3 = placed(makeLabel(QString(), b), 6, 44, 200, 18);
    Step3DaysSelectAll = placed(new WizardButton(QStringLiteral("Deselect All"), b), 212, 40, 110, 24);
    Step3Text1 = placed(makeLabel(QString(), b), 212, 18, 140, 18);
    Step3MessagesSelectAll = placed(new WizardButton(QStringLiteral("Deselect All"), b), 358, 40, 110, 24);
    Step3Text2 = placed(makeLabel(QString(), b), 358, 18, 318, 18);
}

} // namespace velmor
