/*
 * Switches one panel between a query page and a results page, and paints the hits as grid rows. A
 * search runs through showPage2Start, which locks the query, then the filling of the model's hits,
 * then showPage2, which reloads the grid from them. Both grids share one model, and each
 * SearchGridSource asks it for the text cell by cell while painting, so names and dates are looked
 * up afresh on every repaint. User actions leave as signals. The calls that disable controls first
 * note the keyboard focus in refocus_, and the calls that end a job use that note up.
 */
#include "ui/shell/search_list_view.h"

#include "model/app_services.h"
#include "platform/dates.h"
#include "ui/shell/appkit_geometry.h"
#include "ui/shell/shell_fonts.h"
#include "ui/shell/shown_state.h"
#include "ui/shell/themed_controls.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <utility>

namespace velmor {

namespace {

// The system's grid colour: the hovered row's background and the result boxes' border.
const QColor kGridColor(0xe6, 0xe6, 0xe6);
const QString kTimePattern = QStringLiteral("MMM d, yyyy HH:mm:ss");

// Looks the key up in the source's normal list, not the deleted one. A list that is not there or
// an unknown key gives an empty name.
QString conversationName(int source, const QString& key)
{
    MessageIndexDictionary* list = storeAccess().GetMessageIndexList(MessageSourceType(source), MessageDBTypeNormal);
    const TMessageIndexRecordPtr conversation = list ? list->value(key) : nullptr;
    return conversation ? conversation->GetDisplayName() : QString();
}

} // namespace

// ---- RadioGroup

RadioGroup::RadioGroup(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);
}

QRadioButton* RadioGroup::addButton(const QString& title, int tag)
{
    auto* b = new QRadioButton(title, this);
    b->setFont(systemFont(12));
    // Qt makes auto-exclusive buttons exclusive among siblings of one parent. Each RadioGroup is
    // the parent of its own buttons, so the query kind and the target are chosen independently.
    b->setAutoExclusive(true);
    static_cast<QHBoxLayout*>(layout())->addWidget(b);
    buttons_.emplace_back(b, tag);
    if (buttons_.size() == 1)
        b->setChecked(true);
    adjustSize();
    return b;
}

// Returns the tag of the checked button, or 0 when there is none, as in a group without buttons.
// Tag 0 is therefore best left unused for a real choice.
int RadioGroup::selectedTag() const
{
    for (const auto& [b, tag] : buttons_)
        if (b->isChecked())
            return tag;
    return 0;
}

// Checking one button unchecks the others through auto-exclusivity. A tag no button carries leaves
// the selection as it was.
void RadioGroup::selectTag(int tag)
{
    for (const auto& [b, t] : buttons_)
        if (t == tag)
            b->setChecked(true);
}

// ---- SearchListGridModel

QString SearchListGridModel::objectValue(Grid grid, const QString& column, int row) const
{
    const QVariantMap hit = results_.hit(row);
    if (hit.isEmpty())
        return {};
    // The two kinds of hit are told apart by the grid asking, not by the hit itself: the message
    // grid needs a message key, the contact grid a conversation key.
    if (grid == Grid::Message) {
        const QString key = hit.value(QStringLiteral("messagerecordkey")).toString();
        return key.isEmpty() ? QString() : objectValueForMessage(column, key, hit);
    }
    const QString key = hit.value(QStringLiteral("messageindexrecordkey")).toString();
    return key.isEmpty() ? QString() : objectValueForContact(column, key);
}

QString SearchListGridModel::objectValueForMessage(const QString& column, const QString& messageRecordKey,
                                                   const QVariantMap& hit) const
{
    // The source is read from the window state on each call, so the keys are resolved against the
    // source displayed at that moment. The model itself stores no source with the hits.
    const MessageSourceType source = shownWindowState().shownSource;
    QString conversationKey, text;
    MessageManager* sms = storeAccess().messageManager(MessageSourceiOSSMS);
    // A non-zero read mode means the hit itself is used and the record list is not consulted. This
    // applies to the iOS SMS source alone; the other sources go through the record lookup below.
    if (source == MessageSourceiOSSMS && sms && sms->MessageReadModeVersion() != 0) {
        // The messages are read per conversation on demand: the hit carries what it shows.
        conversationKey = hit.value(QStringLiteral("messageindexrecordkey")).toString();
        text = hit.value(QStringLiteral("content")).toString();
    } else {
        MessageRecordDictionary* messages =
            storeAccess().GetMessageRecordList(MessageSourceType(source), MessageDBTypeNormal);
        const TMessageRecordPtr record = messages ? messages->value(messageRecordKey) : nullptr;
        // This return also blanks the date column, although the time would come from the hit and
        // not from the record.
        if (!record)
            return {};
        conversationKey = record->MessageIndexRecordKey();
        text = record->MSG();
    }
    if (column == QLatin1String("1"))
        return conversationName(source, conversationKey);
    if (column == QLatin1String("2")) {
        // Cut to 36 UTF-16 units, never between the halves of a surrogate pair.
        QString cut = text.left(kMessageTextLimit);
        // A text of 40 units with an emoji at indexes 35 and 36 is first cut after the emoji's
        // first half, then shortened to 35 units. A text of exactly 36 units was not cut and stays
        // whole.
        if (cut.size() == kMessageTextLimit && text.size() > kMessageTextLimit && cut.back().isHighSurrogate())
            cut.chop(1);
        return cut;
    }
    if (column == QLatin1String("3"))
        return dates::format(double(hit.value(QStringLiteral("unixtime")).toLongLong()), kTimePattern);
    return {};
}

QString SearchListGridModel::objectValueForContact(const QString& column, const QString& messageIndexRecordKey) const
{
    const MessageSourceType source = shownWindowState().shownSource;
    MessageIndexDictionary* list = storeAccess().GetMessageIndexList(source, MessageDBTypeNormal);
    const TMessageIndexRecordPtr conversation = list ? list->value(messageIndexRecordKey) : nullptr;
    if (!conversation)
        return {};
    if (column == QLatin1String("1"))
        return conversation->GetDisplayName();
    if (column == QLatin1String("2"))
        return dates::format(double(conversation->GetUnixTime()), kTimePattern);
    return {};
}

// ---- SearchGridSource

std::vector<double> SearchGridSource::columnShares() const
{
    // The shares of a grid add up to 1 and their number sets how many columns drawRow paints.
    // makeBox uses the same shares for the titles, so the count must match the titles passed
    // there.
    if (grid_ == SearchListGridModel::Grid::Message)
        return {0.28, 0.44, 0.28};
    return {0.6, 0.4};
}

void SearchGridSource::drawRow(QPainter& painter, int row, const QRect& frame)
{
    // Hover is tested first, so a row that is both selected and under the pointer shows the hover
    // colour.
    if (row == table_.mouseEnterRow())
        painter.fillRect(frame, kGridColor);
    else if (row == table_.selectedRow())
        painter.fillRect(frame, QColor(0xdc, 0xe6, 0xf5));
    painter.setFont(systemFont(12));
    painter.setPen(QColor(0, 0, 0, 220));
    double x = frame.x();
    // Columns are numbered from 1 because objectValue knows them by the names "1", "2" and "3".
    int column = 1;
    for (double share : columnShares()) {
        const double w = frame.width() * share;
        // Text keeps 6 px clear on both sides of its column. In a message row 500 px wide the
        // columns are 140, 220 and 140 px, and their text gets 128, 208 and 128 px. The header's
        // margins of 6 and spacing of 12 mirror this.
        const QRectF cell(x + 6, frame.y(), w - 12, frame.height());
        const QString text = model_.objectValue(grid_, QString::number(column), row);
        // Each column keeps to its width; a text of another script keeps its own direction.
        painter.drawText(cell, Qt::AlignVCenter | Qt::AlignLeading | Qt::TextSingleLine,
                         painter.fontMetrics().elidedText(text, Qt::ElideRight, int(cell.width())));
        x += w;
        ++column;
    }
}

// ---- SearchListView

SearchListView::SearchListView(QWidget* parent)
    : QWidget(parent), searchTitle_(new QLabel(this)), searchEdit_(new QLineEdit(this)),
      searchStart_(new QPushButton(QStringLiteral("Start"), this)), searchType_(new RadioGroup(this)),
      searchIn_(new RadioGroup(this)), label1_(new QLabel(QStringLiteral("Search for:"), this)),
      label2_(new QLabel(QStringLiteral("Match:"), this)),
      label2Value_(new QLabel(QStringLiteral("Words finds the words in this order, with anything between them"), this)),
      label3_(new QLabel(QStringLiteral("Search in:"), this)),
      searchBack_(new QPushButton(QStringLiteral("\u2039 Back"), this)),
      searchClose_(new QPushButton(QStringLiteral("Close"), this))
{
    setObjectName(QStringLiteral("SearchListView"));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0xf5, 0xf6, 0xf8));
    setPalette(pal);

    searchTitle_->setFont(boldSystemFont(13));
    for (QLabel* l : {label1_, label2_, label3_})
        l->setFont(systemFont(12));
    label2Value_->setFont(systemFont(11));
    label2Value_->setStyleSheet(QStringLiteral("color: rgba(0,0,0,128)"));
    searchEdit_->setFont(systemFont(13));
    searchEdit_->setPlaceholderText(QStringLiteral("Text to find"));
    searchType_->addButton(QStringLiteral("Words"), 1);
    searchType_->addButton(QStringLiteral("Phrase"), 2);
    searchIn_->addButton(QStringLiteral("Message"), 1);
    searchIn_->addButton(QStringLiteral("Contact"), 2);
    searchStart_->setDefault(true);
    for (QPushButton* b : {searchBack_, searchClose_}) {
        b->setFont(systemFont(12));
        b->setFlat(true);
        // The size is settled here, after the font is set, and the layout methods only move these
        // buttons later. layoutTitle and layoutBoxes depend on Close's width and height.
        b->adjustSize();
    }
    searchBack_->hide();

    // makeBox also fills in the grid pointers, so both calls must come before the connections to
    // the grids below.
    messageBox_ = makeBox(&messageGrid_, &messageSource_, SearchListGridModel::Grid::Message,
                          {QStringLiteral("Conversation"), QStringLiteral("Message"), QStringLiteral("Date")});
    contactBox_ = makeBox(&contactGrid_, &contactSource_, SearchListGridModel::Grid::Contact,
                          {QStringLiteral("Conversation"), QStringLiteral("Last Message")});
    messageBox_->hide();
    contactBox_->hide();

    connect(searchStart_, &QPushButton::clicked, this, &SearchListView::startClicked);
    connect(searchEdit_, &QLineEdit::returnPressed, this, &SearchListView::startClicked);
    connect(searchBack_, &QPushButton::clicked, this, &SearchListView::backClicked);
    connect(searchClose_, &QPushButton::clicked, this, &SearchListView::closeClicked);
    connect(messageGrid_, &SelectTableView::rowClicked, this, &SearchListView::messageGridClicked);
    connect(contactGrid_, &SelectTableView::rowClicked, this, &SearchListView::contactGridClicked);
    resize(400, kPanelHeight);
}

SearchListView::~SearchListView() = default;

// Builds a bordered box with a title row above a grid, and hands back the grid and its row source
// through the two pointers. The box is the grid's Qt parent and so owns it; the source belongs to
// the panel's unique_ptr. The grid has to exist first, since the source keeps a reference to it.
QFrame* SearchListView::makeBox(SelectTableView** grid, std::unique_ptr<SearchGridSource>* source,
                                SearchListGridModel::Grid kind, const QStringList& columnTitles)
{
    auto* box = new QFrame(this);
    box->setFrameShape(QFrame::Box);
    box->setLineWidth(1);
    QPalette pal = box->palette();
    pal.setColor(QPalette::WindowText, kGridColor);
    box->setPalette(pal);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);
    // The column titles over the grid, at the columns' shares of its width.
    auto* header = new QWidget(box);
    header->setFixedHeight(SearchListGridModel::kRowHeight + 2);
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(6, 0, 6, 0);
    headerLayout->setSpacing(12);
    *grid = new SelectTableView(box);
    *source = std::make_unique<SearchGridSource>(model_, kind, **grid);
    const std::vector<double> shares = (*source)->columnShares();
    for (int i = 0; i < columnTitles.size(); ++i) {
        auto* title = new QLabel(columnTitles[i], header);
        title->setFont(boldSystemFont(11));
        title->setStyleSheet(QStringLiteral("color: rgba(0,0,0,150)"));
        // The share becomes a whole-number stretch factor, 28, 44 and 28 for the message grid, so
        // the titles widen in step with the columns.
        headerLayout->addWidget(title, int(shares[size_t(i)] * 100));
    }
    layout->addWidget(header);
    layout->addWidget(*grid);
    (*grid)->setObjectName(kind == SearchListGridModel::Grid::Message ? QStringLiteral("message")
                                                                       : QStringLiteral("contact"));
    (*grid)->setDataSource(source->get());
    (*grid)->viewport()->setAutoFillBackground(true);
    return box;
}

bool SearchListView::hasResultBox(bool messages) const
{
    // isHidden reports the box's own state. isVisible would also be false whenever the panel or
    // one of its parents is not on screen.
    const QFrame* box = messages ? messageBox_ : contactBox_;
    return !box->isHidden();
}

void SearchListView::setQueryPageVisible(bool visible)
{
    for (QWidget* w : std::initializer_list<QWidget*>{searchEdit_, searchStart_, label1_, label2_, label2Value_,
                                                      label3_, searchType_, searchIn_})
        w->setVisible(visible);
}

void SearchListView::showPage1Start(const QString& title)
{
    messageBox_->hide();
    contactBox_->hide();
    searchTitle_->setText(title);
    searchEdit_->clear();
}

void SearchListView::showPage1()
{
    // Drops a focus note left by a search that did not reach showPage2.
    refocus_ = nullptr;
    searchEdit_->setFocus();
    for (QFrame* box : {messageBox_, contactBox_})
        box->setLineWidth(1);
    setQueryPageVisible(true);
    searchBack_->hide();
    layoutTitle();
    for (QWidget* w : std::initializer_list<QWidget*>{searchEdit_, searchStart_, searchType_, searchIn_})
        w->setEnabled(true);
    layoutQueryPage();
}

// Call this before the search runs. The focus must be read before the controls are disabled,
// because disabling the focused one moves the focus elsewhere. Here refocus_ serves as a yes or
// no: it is set when the focus was anywhere inside the panel.
void SearchListView::showPage2Start()
{
    const QWidget* focused = QApplication::focusWidget();
    refocus_ = focused && isAncestorOf(focused) ? searchEdit_ : nullptr;
    for (QWidget* w : std::initializer_list<QWidget*>{searchEdit_, searchStart_, searchType_, searchIn_})
        w->setEnabled(false);
}

// Needs the hits to be in the model already, since reloadData picks up the new row count. The
// query controls are hidden but remain disabled until showPage1 enables them again.
void SearchListView::showPage2(bool messages)
{
    layoutBoxes();
    setQueryPageVisible(false);
    searchBack_->show();
    layoutTitle();
    QFrame* shown = messages ? messageBox_ : contactBox_;
    QFrame* other = messages ? contactBox_ : messageBox_;
    other->hide();
    SelectTableView* grid = messages ? messageGrid_ : contactGrid_;
    // Row -1 matches no row in drawRow, so neither the selection nor the hover of the previous
    // results colours a row of the new ones.
    grid->selectRow(-1);
    grid->setMouseEnterRow(-1);
    grid->reloadData();
    grid->scrollPoint(QPoint(0, 0));
    shown->show();
    shown->raise();
    // The query that was typed and entered hands the keyboard to its results.
    if (std::exchange(refocus_, nullptr))
        grid->setFocus(Qt::OtherFocusReason);
}

void SearchListView::searchListGridClick_Start()
{
    const QWidget* focused = QApplication::focusWidget();
    // Only a focused grid is remembered; focus on Back or Close is not restored afterwards. As in
    // showPage2Start, this has to happen before the disabling.
    refocus_ = focused == messageGrid_ || focused == contactGrid_ ? const_cast<QWidget*>(focused) : nullptr;
    for (QWidget* w : std::initializer_list<QWidget*>{searchBack_, searchClose_, messageGrid_, contactGrid_})
        w->setEnabled(false);
}

void SearchListView::searchListGridClick_Finish()
{
    for (QWidget* w : std::initializer_list<QWidget*>{searchBack_, searchClose_, messageGrid_, contactGrid_})
        w->setEnabled(true);
    // The note is cleared as it is read, so it is used once. The grid may have been hidden while
    // the hit was opening, and then the focus stays where it is.
    if (QWidget* grid = std::exchange(refocus_, nullptr); grid && grid->isVisible())
        grid->setFocus(Qt::OtherFocusReason);
}

void SearchListView::layoutBoxes()
{
    // Both boxes centred across the panel, hanging below the Close button (bottom-left
    // numbers: y = panel height - box height - Close height - 8).
    const double closeHeight = searchClose_->height();
    for (QFrame* box : {messageBox_, contactBox_}) {
        // With a panel of 400 x 232 and a Close button 24 high, a box is 376 x 192 at x 12 and y
        // 8. That leaves 8 px below the box and 8 px between it and the height set aside for
        // Close. The qMax calls keep a very small panel from giving negative sizes.
        const QSizeF size(qMax(0, width() - 24), qMax(0.0, height() - closeHeight - 16));
        box->resize(size.toSize());
        setBottomLeftOrigin(box, QPointF(std::round((width() - size.width()) * 0.5),
                                         height() - size.height() - closeHeight - 8));
    }
}

void SearchListView::layoutQueryPage()
{
    const int left = 16, labelWidth = 78;
    // At a panel width of 400 the field is 196 px wide, from x 94 to 289, and Start follows at
    // 299. Below a width of 324 the field stops shrinking and stays at 120. Start's position is
    // read from the field, so the field is placed first.
    searchEdit_->setGeometry(left + labelWidth, 40, qMax(120, width() - left - labelWidth - 110), 26);
    label1_->setGeometry(left, 40, labelWidth, 26);
    searchStart_->setGeometry(searchEdit_->geometry().right() + 10, 40, 80, 26);
    label2_->setGeometry(left, 80, labelWidth, 22);
    searchType_->move(left + labelWidth, 80);
    searchType_->resize(searchType_->sizeHint());
    label2Value_->setGeometry(left + labelWidth, 104, qMax(0, width() - left - labelWidth - 16), 18);
    label3_->setGeometry(left, 132, labelWidth, 22);
    searchIn_->move(left + labelWidth, 132);
    searchIn_->resize(searchIn_->sizeHint());
}

void SearchListView::layoutTitle()
{
    // On the results page the title sits right of Back.
    const int left = searchBack_->isHidden() ? 16 : searchBack_->geometry().right() + 12;
    // The title ends 6 px before Close, which resizeEvent places 10 px from the right edge.
    searchTitle_->setGeometry(left, 8, qMax(0, width() - left - 16 - searchClose_->width()), 20);
}

void SearchListView::resizeEvent(QResizeEvent*)
{
    // The buttons are moved first because layoutTitle reads Back's position. Both pages are laid
    // out whichever is showing, so a hidden one already fits when it appears.
    searchClose_->move(width() - searchClose_->width() - 10, 6);
    searchBack_->move(16, 6);
    layoutTitle();
    layoutQueryPage();
    layoutBoxes();
}

// An accepted mouse event is not passed on to the parent widget.
void SearchListView::mousePressEvent(QMouseEvent* e) { e->accept(); }

void SearchListView::mouseMoveEvent(QMouseEvent* e) { e->accept(); }

void SearchListView::paintEvent(QPaintEvent*)
{
    // A hairline under the panel separates it from the list below.
    QPainter p(this);
    p.setPen(kGridColor);
    p.drawLine(0, height() - 1, width(), height() - 1);
}

} // namespace velmor
