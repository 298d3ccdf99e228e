#include "ui/conversation/message_table_view.h"

#include "model/common_controller.h"
#include "model/picture_cache.h"
#include "ui/conversation/message_view_controller.h"
#include "ui/shell/focus_mark.h"
#include "ui/shell/shown_state.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <tuple>

namespace velmor {

namespace {
const QString kShowInfoDate = QStringLiteral("NSNumber_SHOWINFO_DATE");
const QString kShowInfoSender = QStringLiteral("NSNumber_SHOWINFO_SENDER");
} // namespace

// Until the window installs its own: pressing and selecting mark the cells and redraw
// their rows; there is no popup to open or close, and the options panel's styles are the
// defaults (first segments).
class SSMessageTableView::BuiltInActions : public MessageTableActions {
public:
    explicit BuiltInActions(SSMessageTableView& table) : table_(table) {}

    void pressCellWithKey(std::optional<quint64> key, bool) override
    {
        SSMessageViewController* controller = table_.viewController();
        if (!controller)
            return;
        if (const auto old = controller->pressedCellKey()) {
            if (const MessageCellPtr cell = controller->cellAt(qsizetype(*old)))
                cell->setPressed(false);
            table_.setNeedsDisplayInRect(table_.rectOfRow(qsizetype(*old)));
        }
        controller->setPressedCellKey(key);
        if (!key)
            return;
        if (const MessageCellPtr cell = controller->cellAt(qsizetype(*key))) {
            cell->setPressed(true);
            table_.setNeedsDisplayInRect(table_.rectOfRow(qsizetype(*key)));
        }
    }
    void selectCellWithKey(bool, quint64 key) override
    {
        SSMessageViewController* controller = table_.viewController();
        const MessageCellPtr cell = controller ? controller->cellAt(qsizetype(key)) : nullptr;
        if (!cell)
            return;
        cell->setSelected(!cell->selected());
        table_.setNeedsDisplayInRect(table_.rectOfRow(qsizetype(key)));
    }
    void hideCopyView() override {}
    bool senderInfoFirstSegmentSelected() const override { return true; }
    bool dateInfoFirstSegmentSelected() const override { return true; }

private:
    SSMessageTableView& table_;
};

SSMessageTableView::SSMessageTableView(QWidget* parent)
    : QAbstractScrollArea(parent), builtIn_(std::make_unique<BuiltInActions>(*this))
{
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFrameShape(QFrame::NoFrame);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    verticalScrollBar()->setSingleStep(20);
    // The pictures of the rows are made on workers while the rows show placeholders: each one
    // that comes draws the rows in view again (settling it, measuring its row again as its
    // file when it did not decode).
    pictureListener_ = PictureCache::shared().addArrivalListener([this] { viewport()->update(); });
}

SSMessageTableView::~SSMessageTableView() { PictureCache::shared().removeArrivalListener(pictureListener_); }

void SSMessageTableView::setViewController(SSMessageViewController* controller)
{
    controller_ = controller;
    reloadData();
}

void SSMessageTableView::setActions(MessageTableActions* actions) { actions_ = actions; }

MessageTableActions& SSMessageTableView::actions() const { return actions_ ? *actions_ : *builtIn_; }

void SSMessageTableView::reloadData()
{
    const qsizetype rows = controller_ ? controller_->numberOfRows() : 0;
    tops_.assign(size_t(rows) + 1, 0.0);
    double y = 0;
    for (qsizetype row = 0; row < rows; ++row) {
        const double h = controller_->heightOfRow(row);
        // A height that is not a positive number would break the ordering of the tops.
        y += (std::isfinite(h) && h > 0) ? h : 0;
        tops_[size_t(row) + 1] = y;
    }
    tops_.shrink_to_fit();
    updateScrollRange();
    viewport()->update();
}

QRectF SSMessageTableView::rectOfRow(qsizetype row) const
{
    if (row < 0 || row >= numberOfRows())
        return {};
    return QRectF(0, tops_[size_t(row)], boundsWidth(), tops_[size_t(row) + 1] - tops_[size_t(row)]);
}

qsizetype SSMessageTableView::rowAtY(double y) const
{
    if (!(y >= 0) || y >= contentHeight())
        return -1;
    // The last top not above y; rows of height 0 are skipped by taking the last one.
    const auto it = std::upper_bound(tops_.begin(), tops_.end(), y);
    return qsizetype(it - tops_.begin()) - 1;
}

std::pair<qsizetype, qsizetype> SSMessageTableView::rowsInRange(double top, double bottom) const
{
    const qsizetype n = numberOfRows();
    if (n == 0 || !(bottom > top))
        return {0, 0};
    // First row whose bottom lies below top, first row whose top is not above bottom.
    const auto first = std::upper_bound(tops_.begin() + 1, tops_.end(), top) - (tops_.begin() + 1);
    const auto last = std::lower_bound(tops_.begin(), tops_.end() - 1, bottom) - tops_.begin();
    return {qsizetype(first), std::max(qsizetype(first), qsizetype(last))};
}

void SSMessageTableView::setNeedsDisplayInRect(const QRectF& rect)
{
    if (rect.isEmpty())
        return;
    // A row's reactions reach above it: the strip over the row is redrawn with it.
    const QRectF shown = rect.adjusted(0, -kPaintOverhang, 0, 0).translated(0, -scrollY());
    viewport()->update(shown.toAlignedRect());
}

double SSMessageTableView::scrollY() const { return verticalScrollBar()->value(); }

void SSMessageTableView::scrollToY(double y) { verticalScrollBar()->setValue(int(std::lround(y))); }

void SSMessageTableView::scrollRowToVisible(qsizetype row)
{
    const QRectF r = rectOfRow(row);
    if (r.isEmpty())
        return;
    const double top = scrollY();
    const double height = viewport()->height();
    if (r.top() < top)
        scrollToY(r.top());
    else if (r.bottom() > top + height)
        scrollToY(r.bottom() - height);
}

void SSMessageTableView::scrollToEnd() { verticalScrollBar()->setValue(verticalScrollBar()->maximum()); }

QColor SSMessageTableView::backgroundColor() const
{
    const bool pictureLook =
        shownWindowState().shownSource == MessageSourceiOSSMS
        && commonController::sharedInstance().getVar(QStringLiteral("CONST_CURRENTTHEME_IOSSMS"), QStringLiteral("2"))
                   .toString()
               == QLatin1String("1");
    return pictureLook ? QColor::fromRgbF(0.832823f, 0.860274f, 0.908411f) : QColor(Qt::white);
}

double SSMessageTableView::boundsWidth() const { return viewport()->width(); }

void SSMessageTableView::updateScrollRange()
{
    const int height = viewport()->height();
    const int total = int(std::ceil(contentHeight()));
    verticalScrollBar()->setPageStep(std::max(1, height));
    verticalScrollBar()->setRange(0, std::max(0, total - height));
}

void SSMessageTableView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    updateScrollRange();
}

void SSMessageTableView::paintEvent(QPaintEvent* event)
{
    QPainter painter(viewport());
    const QRect dirty = event->rect();
    painter.fillRect(dirty, backgroundColor());
    if (!controller_)
        return;
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const double top = scrollY();
    painter.translate(0, -top);
    const double width = boundsWidth();
    auto [first, last] = rowsInRange(top + dirty.top(), top + dirty.bottom() + 1 + kPaintOverhang);
    // The window answers while pictures decode: one not made yet is made on a worker, its
    // bubble drawn as a placeholder of its size until it comes.
    const PictureCache::DrawingWithoutWaiting noWaiting;
    // A picture whose pixels turn out not to decode shows as its file: its row is measured
    // again before anything is drawn, and the rows below it move.
    bool measuredAgain = false;
    for (qsizetype row = first; row < last; ++row) {
        if (const MessageCellPtr cell = controller_->cellAt(row))
            measuredAgain = cell->settlePictures() || measuredAgain;
    }
    if (measuredAgain) {
        reloadData();
        std::tie(first, last) = rowsInRange(top + dirty.top(), top + dirty.bottom() + 1 + kPaintOverhang);
    }
    for (qsizetype row = first; row < last; ++row) {
        const MessageCellPtr cell = controller_->cellAt(row);
        if (!cell)
            continue;
        painter.save();
        cell->drawWithFrame(painter, QRectF(0, tops_[size_t(row)], width, tops_[size_t(row) + 1] - tops_[size_t(row)]));
        painter.restore();
    }
    if (hasFocus()) {
        painter.translate(0, top);
        drawFocusMark(painter, viewport()->rect(), palette());
    }
}

void SSMessageTableView::keyPressEvent(QKeyEvent* event)
{
    const double line = verticalScrollBar()->singleStep();
    const double page = std::max(line, viewport()->height() - line);
    double y = scrollY();
    switch (event->key()) {
    case Qt::Key_Home: y = 0; break;
    case Qt::Key_End: y = contentHeight(); break;
    case Qt::Key_PageUp: y -= page; break;
    case Qt::Key_PageDown: y += page; break;
    case Qt::Key_Up: y -= line; break;
    case Qt::Key_Down: y += line; break;
    default: QAbstractScrollArea::keyPressEvent(event); return;
    }
    actions().hideCopyView();
    scrollToY(y);
}

void SSMessageTableView::focusInEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusInEvent(event);
    viewport()->update();
}

void SSMessageTableView::focusOutEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}

void SSMessageTableView::mousePressEvent(QMouseEvent* event)
{
    // The table never selects or tracks rows by itself: a press only remembers where it began.
    if (event->button() != Qt::LeftButton)
        return;
    tracking_ = true;
    preMousePos_ = event->scenePosition();
    mouseDownPosInWindow_ = event->scenePosition();
    preScrollerY_ = scrollY();
}

void SSMessageTableView::mouseMoveEvent(QMouseEvent* event)
{
    if (!tracking_)
        return;
    const double dy = event->scenePosition().y() - preMousePos_.y();
    // The rows follow the pointer.
    scrollToY(preScrollerY_ - dy);
}

void SSMessageTableView::mouseReleaseEvent(QMouseEvent* event)
{
    if (!tracking_ || event->button() != Qt::LeftButton)
        return;
    tracking_ = false;
    const double dx = event->scenePosition().x() - mouseDownPosInWindow_.x();
    const double dy = event->scenePosition().y() - mouseDownPosInWindow_.y();
    if (std::abs(dy) < kScrollThreshold && dx > kSwipeThreshold) {
        swipe(true);
        return;
    }
    if (std::abs(dy) < kScrollThreshold && dx < -kSwipeThreshold) {
        swipe(false);
        return;
    }
    // Any other release, the end of a vertical drag included, is a click at the release
    // point: over a bubble it presses that bubble, elsewhere it closes the copy popup.
    click(event->position());
}

void SSMessageTableView::swipe(bool toTheRight)
{
    auto& settings = commonController::sharedInstance();
    const int date = settings.getVar(kShowInfoDate, 2).toInt();
    const int sender = settings.getVar(kShowInfoSender, 2).toInt();
    // Only the settings in memory change; the options panel keeps the persisted ones.
    if (toTheRight) {
        if (date != 0)
            settings.setVar(kShowInfoDate, 0);
        else
            settings.setVar(kShowInfoSender, actions().senderInfoFirstSegmentSelected() ? 2 : 1);
    } else {
        if (sender != 0)
            settings.setVar(kShowInfoSender, 0);
        else
            settings.setVar(kShowInfoDate, actions().dateInfoFirstSegmentSelected() ? 2 : 1);
    }
    reloadData();
}

void SSMessageTableView::click(QPointF viewportPos)
{
    if (!controller_)
        return;
    const QPointF point(viewportPos.x(), viewportPos.y() + scrollY());
    const qsizetype row = rowAtY(point.y());
    if (row < 0)
        return;
    const MessageCellPtr cell = controller_->cellAt(row);
    if (!cell)
        return;
    if (!controller_->edit()) {
        if (cell->mouseInBubble(point))
            actions().pressCellWithKey(cell->Key(), true);
        else
            actions().hideCopyView();
    } else if (cell->canEdit()) {
        actions().selectCellWithKey(true, cell->Key());
    }
}

void SSMessageTableView::wheelEvent(QWheelEvent* event)
{
    actions().hideCopyView();
    QAbstractScrollArea::wheelEvent(event);
}

} // namespace velmor
