/*
 * Supplies the rows of the participants grid from the selected conversation and draws the small
 * draggable panel around it. Counting the rows rebuilds a sorted map from display text to
 * participant key; drawing a row then takes the key at that position and reads the participant
 * from the conversation again. A row number is therefore meaningful only against the latest count.
 */
#include "ui/shell/contact_list_view.h"

#include "model/app_services.h"
#include "model/participant_record.h"
#include "ui/shell/appkit_geometry.h"
#include "ui/shell/shell_fonts.h"
#include "ui/shell/shown_state.h"

#include <QFontMetricsF>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace velmor {

// Const because counting rows is const; rows_ is mutable for this reason. The map is cleared
// before the conversation is asked for, so having none gives zero rows instead of the previous
// ones.
void ContactListGridModel::rebuild() const
{
    rows_.clear();
    const TMessageIndexRecordPtr conversation = query_ ? query_() : nullptr;
    if (!conversation)
        return;
    // The Messenger owner's own entry is left out.
    const bool messenger = shownWindowState().shownSource == MessageSourceMessenger;
    // Stays empty when there is no store, and then no participant is left out as the owner.
    QString myID;
    if (messenger)
        if (MessageManager* store = storeAccess().messageManager(MessageSourceMessenger))
            myID = store->GetMyID(0);
    bool ownLeftOut = false;
    QStringList seenAddresses;
    const auto& participants = conversation->MessageAccountRecordDictionary();
    for (auto it = participants.cbegin(); it != participants.cend(); ++it) {
        const TMessageAccountRecordPtr& p = it.value();
        if (!p)
            continue;
        const QString addresses = p->getContactName(4);
        const QString name = p->getContactName(0);
        bool seen = false;
        if (messenger) {
            // The owner's own entry, once; a namesake after it is a participant like any other.
            if (!ownLeftOut && !myID.isEmpty() && name == myID) {
                ownLeftOut = true;
                continue;
            }
        } else {
            seen = seenAddresses.contains(addresses);
        }
        if (!addresses.isEmpty()) {
            if (!seen) {
                seenAddresses << addresses;
                // For example, outside Messenger a made-up entry comes first and a real contact
                // with the same addresses second: the second insert replaces the key, and the row
                // count stays 1. In the opposite order the made-up entry is dropped.
                rows_.insert(addresses, it.key());
            } else if (!p->AppAdd()) {
                // A real contact wins over one the application made up with the same addresses.
                rows_.insert(addresses, it.key());
            }
        } else if (!name.isEmpty()) {
            // Without addresses the name becomes the row's text; a participant with neither gets
            // no row.
            rows_.insert(name, it.key());
        }
    }
}

int ContactListGridModel::numberOfRows() const
{
    rebuild();
    return int(rows_.size());
}

QString ContactListGridModel::objectValue(const QString& column, int row) const
{
    const TMessageIndexRecordPtr conversation = query_ ? query_() : nullptr;
    if (!conversation || row < 0 || row >= rows_.size())
        return {};
    // Rows follow the map's ascending key order, so with "a" and "b" stored, row 1 is the
    // participant of "b". The range check above keeps std::next inside the map.
    const QString key = std::next(rows_.cbegin(), row).value();
    const TMessageAccountRecordPtr p = conversation->MessageAccountRecordDictionary().value(key);
    // The conversation may have changed since the last count, so a key it no longer holds gives an
    // empty cell.
    if (!p)
        return {};
    if (column == QLatin1String("1"))
        return p->getContactName(0);
    if (column == QLatin1String("2"))
        return p->getContactName(4);
    if (column == QLatin1String("3"))
        return conversation->IndexType() == ConversationIndexGroup && p->AppAdd() ? QStringLiteral("Removed")
                                                                                  : QString();
    return {};
}

QList<QRectF> ContactListGridModel::columnRects(const QRect& frame, const QFont& font)
{
    constexpr double kPadding = 6;
    // Rounded up so that the mark's cell, once the padding is taken off again, still holds the
    // whole word without eliding.
    const double mark = std::ceil(QFontMetricsF(font).horizontalAdvance(QStringLiteral("Removed"))) + 2 * kPadding;
    // With a frame 420 wide and a mark text 48 wide, the mark column takes 60 and the others 180
    // each, leaving 168 for their text. A frame narrower than the mark gives them zero, not a
    // negative width.
    const double share = std::max(0.0, (frame.width() - mark) / 2);
    const double widths[] = {share, share, mark};
    QList<QRectF> rects;
    double x = frame.x();
    for (double w : widths) {
        rects << QRectF(x + kPadding, frame.y(), std::max(0.0, w - 2 * kPadding), frame.height());
        x += w;
    }
    return rects;
}

void ContactListGridModel::drawRow(QPainter& painter, int row, const QRect& frame)
{
    painter.setFont(systemFont(12));
    // Measured with the font just set on the painter, so the mark's column fits the text as drawn.
    const QList<QRectF> cells = columnRects(frame, painter.font());
    for (int column = 0; column < 3; ++column) {
        const QRectF& cell = cells[column];
        painter.setPen(column == 2 ? QColor(0xc0, 0x39, 0x2b) : QColor(0, 0, 0, column == 0 ? 220 : 140));
        // Column names count from 1, the loop from 0.
        const QString text = objectValue(QString::number(column + 1), row);
        painter.drawText(cell, Qt::AlignVCenter | Qt::AlignLeading | Qt::TextSingleLine,
                         QFontMetricsF(painter.font()).elidedText(text, Qt::ElideRight, cell.width()));
    }
}

ContactListView::ContactListView(QWidget* parent)
    : QWidget(parent), grid_(new SelectTableView(this)), close_(new QPushButton(QStringLiteral("\u2715"), this))
{
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0xf0, 0xf1, 0xf4));
    setPalette(pal);
    auto* title = new QLabel(QStringLiteral("Participants"), this);
    title->setFont(boldSystemFont(12));
    close_->setFlat(true);
    close_->setFixedSize(20, 20);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 6, 8, 8);
    auto* top = new QHBoxLayout;
    top->addWidget(title);
    top->addStretch();
    top->addWidget(close_);
    layout->addLayout(top);
    layout->addWidget(grid_);
    grid_->setDataSource(&model_);
    connect(close_, &QPushButton::clicked, this, &ContactListView::closeClicked);
    resize(420, 220);
}

void ContactListView::mousePressEvent(QMouseEvent* e)
{
    // Kept in screen coordinates, because the panel moves under the pointer during a drag and
    // local positions would shift with it.
    lastDrag_ = e->globalPosition().toPoint();
    e->accept();
}

void ContactListView::mouseMoveEvent(QMouseEvent* e)
{
    // A move event reports no single button, so the held ones are tested.
    if (!(e->buttons() & Qt::LeftButton))
        return;
    const QPoint at = e->globalPosition().toPoint();
    move(pos() + (at - lastDrag_));
    // Each step is relative to the previous event: a pointer going from (100, 100) to (110, 95)
    // moves the panel by (10, -5), and the next step starts from there.
    lastDrag_ = at;
    e->accept();
}

void ContactListView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setPen(QColor(0, 0, 0, 60));
    // A one-pixel outline reaches one pixel past the rectangle's width and height, so it is shrunk
    // by one to keep the right and bottom edges inside the panel.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

} // namespace velmor
