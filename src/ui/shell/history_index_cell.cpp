/*
 * Lays out and paints one history row, and turns a press on it in delete mode into changes of the
 * controller's delete state. Layout gives rectangles relative to the cell; drawing shifts them
 * into table coordinates and keeps the results, which the hit tests then read, so a press is
 * judged against the last draw. The layout is cached and renewed when the controller's counter has
 * moved past the recorded one. The plain setters in the header don't lay out again, so date, path
 * and controller should be set before the type, or calcRectInfo called afterwards.
 */
#include "ui/shell/history_index_cell.h"

#include "model/common_controller.h"
#include "model/enums.h"
#include "ui/shell/shell_fonts.h"

namespace velmor {

namespace {

// The fallback stands in when the setting is absent. A setting that is present but cannot convert
// to a colour gives an invalid QColor, not the fallback.
QColor settingsColour(const char* key, const QColor& fallback)
{
    const QVariant v = commonController::sharedInstance().getVar(QString::fromLatin1(key), QVariant());
    return v.isValid() ? v.value<QColor>() : fallback;
}

} // namespace

void HistoryIndexCell::setIndexCellType(int type)
{
    type_ = type;
    calcRectInfo();
}

void HistoryIndexCell::calcRectInfo()
{
    // The header test comes first because types 1 to 5 are headers whatever else the cell holds.
    if (isHeader()) {
        aliasFrame_ = QRectF(4, 6, 234, 28);
        dateFrame_ = QRectF();
        normalHeight_ = 28;
    } else if (type_ == HistoryIndexCelliDevice || type_ == HistoryIndexCellFacebook) {
        // Without a date the name moves down from 12 to 16, nearer the middle of the 50-high row.
        // The date frame may have zero size because drawing uses its origin alone.
        aliasFrame_ = date_.isEmpty() ? QRectF(36, 16, 234, 20) : QRectF(36, 12, 234, 20);
        dateFrame_ = QRectF(36, 26, 0, 0);
        normalHeight_ = 50;
    } else if (type_ == HistoryIndexCellBackup) {
        if (!date_.isEmpty()) {
            aliasFrame_ = QRectF(36, 6, 234, 20);
            dateFrame_ = QRectF(36, 26, 234, 18);
        } else {
            aliasFrame_ = QRectF(36, 16, 234, 20);
            dateFrame_ = QRectF(36, 26, 0, 0);
        }
        normalHeight_ = 50;
    } else if (type_ == HistoryIndexCellArchive) {
        const bool deleteMode = controller_ && controller_->showdeletebubble();
        const double left = deleteMode ? 30 : 36;
        // The three button parts are laid out in delete mode only, so entering that mode needs a
        // fresh layout before the next draw. The end pieces keep their source widths and the
        // middle is stretched to 60: with ends 5 wide the parts cover 180 to 185, 185 to 245 and
        // 245 to 250.
        if (deleteMode) {
            button1SR_ = QRectF(180, 0, button1S_.width(), button1S_.height());
            button2SR_ = QRectF(180 + button1S_.width(), 0, 60, button2S_.height());
            button3SR_ = QRectF(180 + button1S_.width() + 60, 0, button3S_.width(), button3S_.height());
        }
        double margin = 10;
        if (controller_) {
            // The row is found through its key in the sorted list, "3-" plus the path. The check
            // for at >= 0 matters: a missing key gives -1, which would otherwise equal the -1 that
            // means no row has its Remove button out.
            const qsizetype at = controller_->historyCellsSort().indexOf(QStringLiteral("3-") + path_);
            if (at >= 0 && at == controller_->deleteButtonRowID())
                margin = 80;
        }
        // In delete mode the text is 270 - 30 - 10 = 230 wide, and 160 on the row with the Remove
        // button; outside it, 270 - 36 - 10 = 224.
        aliasFrame_ = QRectF(left, 6, 270 - left - margin, 20);
        dateFrame_ = QRectF(left, 26, 270 - left - margin, 18);
        normalHeight_ = 50;
    } else {
        // Other types get a height only; their text frames stay as they were.
        normalHeight_ = 50;
    }
    // Remembers which counter value this layout belongs to. Without a controller the record is
    // left alone, so it stays at -1 on a new cell and the first draw with a controller can still
    // trigger a layout.
    if (controller_)
        calcRecord_ = controller_->calcRectInfoCounter();
}

// Joins a fixed prefix, the type's name, an "N" for the unselected look and "15X": an unselected
// iPhone row gives "png-TREEVIEWPANELIPHONEN15X". Headers and unknown types give an empty key.
QString HistoryIndexCell::iconKey(bool selected) const
{
    QString base;
    switch (type_) {
    case HistoryIndexCelliDevice:
        base = QStringLiteral("IPHONE");
        break;
    case HistoryIndexCellBackup:
        base = subType_ == HistoryIndexCellSubTypeFastBackup ? QStringLiteral("FAST") : QStringLiteral("ITUNES");
        break;
    case HistoryIndexCellArchive:
        base = QStringLiteral("ARCHIVE");
        break;
    case HistoryIndexCellFacebook:
        base = QStringLiteral("FACEBOOK");
        break;
    default:
        return {};
    }
    return QStringLiteral("png-TREEVIEWPANEL") + base + (selected ? QString() : QStringLiteral("N")) +
           QStringLiteral("15X");
}

void HistoryIndexCell::drawWithFrame(QPainter& painter, const QRect& cell, int tableWidth)
{
    if (!controller_)
        return;
    HistoryCellController& c = *controller_;
    // Raising the counter makes each cell lay itself out at its next draw, without the controller
    // having to visit the cells.
    if (calcRecord_ < c.calcRectInfoCounter())
        calcRectInfo();
    const HistoryPictures& pics = c.pictures();
    const bool deleteMode = c.showdeletebubble();
    QColor nameColour = settingsColour("NSColor_HISTORYINDEXFILENAME_NORMAL", QColor(0, 0, 0, 204));
    QColor dateColour = settingsColour("NSColor_HISTORYINDEXDATE_NORMAL", QColor(Qt::gray));

    // Background across the table's whole width.
    const QRectF back(0, cell.y(), tableWidth, cell.height());
    auto drawBack = [&](const QImage& image, double opacity) {
        if (image.isNull())
            return;
        painter.setOpacity(opacity);
        // An empty source frame means the whole picture is stretched over the row.
        const QRectF src = indexFrameS_.isEmpty() ? QRectF(image.rect()) : indexFrameS_;
        painter.drawImage(back, image, src);
        // The painter goes on to draw the icon and texts, which must not inherit the background's
        // opacity.
        painter.setOpacity(1.0);
    };
    // Delete mode suppresses the selected background, but the icon below keeps its selected look
    // on non-archive rows.
    if (!isHeader() && !deleteMode && c.getCellSelected() == this) {
        drawBack(pics.indexBack2, 1.0);
        nameColour = settingsColour("NSColor_HISTORYINDEXFILENAME_CLICKED", QColor(Qt::black));
        dateColour = settingsColour("NSColor_HISTORYINDEXDATE_CLICKED", QColor(Qt::black));
    } else if (isHeader()) {
        drawBack(pics.indexBack3, 0.6);
        nameColour = QColor(Qt::gray);
    } else {
        drawBack(pics.indexBack1, 1.0);
        // Rows that cannot be removed are dimmed while delete mode is on.
        if (deleteMode && type_ != HistoryIndexCellArchive) {
            nameColour = settingsColour("NSColor_HISTORYINDEXFILENAME_DELETE", QColor(Qt::gray));
            dateColour = settingsColour("NSColor_HISTORYINDEXDATE_DELETE", QColor(Qt::gray));
        }
    }

    // Icon: items only, none for an archive row in delete mode.
    if (!isHeader() && !(deleteMode && type_ == HistoryIndexCellArchive)) {
        // The icon follows the table's selected row, while the background follows the controller's
        // selected cell; the two must change together for a row to look consistent.
        const qint64 row = c.getRowIdOfCell(this);
        const bool selected = row != HistoryCellController::kNotFound && row == c.selectedRow();
        const QImage icon = commonController::sharedInstance().getResourceByKey(iconKey(selected));
        if (!icon.isNull())
            painter.drawImage(QPointF(cell.x() + 4, cell.y() + 8), icon.copy());
    }

    if (type_ == HistoryIndexCellArchive && deleteMode) {
        // Kept in table coordinates for posInDeleteBubble: a cell at y 100 has its bubble frame
        // shifted down by 111.
        deleteBubbleFrame_ = deleteBubbleFrameS_.translated(cell.x() + 2, cell.y() + 11);
        if (c.getRowIdOfCell(this) == c.deleteButtonRowID()) {
            button1D_ = button1SR_.translated(cell.x(), cell.y() + 9);
            button2D_ = button2SR_.translated(cell.x(), cell.y() + 9);
            button3D_ = button3SR_.translated(cell.x(), cell.y() + 9);
            painter.drawImage(deleteBubbleFrame_, pics.indexDeleteBubble2);
            const bool pressed = c.deleteButtonPressed();
            painter.drawImage(button1D_, pressed ? pics.indexDeleteButton1P : pics.indexDeleteButton1N, button1S_);
            painter.drawImage(button2D_, pressed ? pics.indexDeleteButton2P : pics.indexDeleteButton2N, button2S_);
            painter.drawImage(button3D_, pressed ? pics.indexDeleteButton3P : pics.indexDeleteButton3N, button3S_);
            const QFont bold = boldSystemFont(13);
            painter.setFont(bold);
            painter.setPen(Qt::white);
            // drawText at a point takes the baseline, so the ascent is added to put the top of the
            // text 8 below the button's top.
            painter.drawText(QPointF(button2D_.x() + 5, button2D_.y() + 8 + QFontMetricsF(bold).ascent()),
                             QStringLiteral("Remove"));
        } else {
            painter.drawImage(deleteBubbleFrame_, pics.indexDeleteBubble1);
        }
    }

    // Texts: the name in bold 11 inside its frame, the second line at its origin.
    const QFont nameFont = boldSystemFont(11);
    painter.setFont(nameFont);
    painter.setPen(nameColour);
    const QRectF nameRect = aliasFrame_.translated(cell.topLeft());
    // Measured with the font it is painted in, or the shortened name could still overrun the
    // frame.
    const QString name = QFontMetricsF(nameFont).elidedText(alias_, Qt::ElideRight, nameRect.width());
    painter.drawText(nameRect, Qt::AlignLeft | Qt::AlignTop, name);
    if (!date_.isEmpty()) {
        const QFont dateFont = controlContentFont(9);
        painter.setFont(dateFont);
        painter.setPen(dateColour);
        const QPointF o = cell.topLeft() + dateFrame_.topLeft();
        painter.drawText(QPointF(o.x(), o.y() + QFontMetricsF(dateFont).ascent()), date_);
    }
}

bool HistoryIndexCell::posInDeleteBubble(const QPointF& p) const
{
    const QRectF& r = deleteBubbleFrame_;
    return p.x() >= r.left() && p.x() <= r.right() && p.y() >= r.top() && p.y() <= r.bottom();
}

// Treats the three parts as one button, from the left of the first to the right of the third, with
// the first part's height deciding the vertical range. Edges count as inside.
bool HistoryIndexCell::posInDeleteButton(const QPointF& p) const
{
    return p.x() >= button1D_.left() && p.x() <= button3D_.right() && p.y() >= button1D_.top() &&
           p.y() <= button1D_.bottom();
}

// The press only arms the Remove button; HistoryIndexView completes or cancels the removal on
// release or drag.
void HistoryIndexCell::trackMouseDown(const QPointF& p)
{
    if (!controller_ || !controller_->showdeletebubble())
        return;
    HistoryCellController& c = *controller_;
    const qint64 row = c.getRowIdOfCell(this);
    if (row == HistoryCellController::kNotFound)
        return;
    const bool inBubble = posInDeleteBubble(p);
    // A press on the bubble toggles: with row 7 already out the id becomes -1, otherwise it
    // becomes 7, which also withdraws the button of another row.
    if (inBubble)
        c.setDeleteButtonRowID(c.deleteButtonRowID() == row ? -1 : row);
    // Compared after the toggle, so a press that just closed the button cannot arm it as well. The
    // row check also keeps out button rectangles left from an earlier draw of this cell.
    const bool inButton = c.deleteButtonRowID() == row && posInDeleteButton(p);
    if (inButton)
        c.setDeleteButtonPressed(true);
    if (!inBubble && !inButton)
        c.setDeleteButtonRowID(-1);
}

} // namespace velmor
