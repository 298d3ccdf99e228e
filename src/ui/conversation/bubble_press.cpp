/*
 * Marks a row as pressed and works out what the copy popup offers and where it opens. A press
 * releases the earlier row, notes the new key in the view, finds the cell's message in the store
 * and, when the popup is asked for, gathers cell, table and window measures into a
 * CopyPopupGeometry. copyPopupOrigin turns these into a point, while bubbleCopyActions makes a
 * one-entry action list and falls back on bubbleCopyText when no attachment file is at hand. The
 * sender and date settings steer both the popup's place and the copied text.
 */
#include "ui/conversation/bubble_press.h"

#include "export/text_export.h"
#include "model/app_services.h"
#include "model/common_controller.h"
#include "ui/cells/message_cell_info.h"
#include "ui/conversation/message_view_controller.h"
#include "ui/shell/shown_state.h"

#include <cmath>

namespace velmor {

namespace {

// A setting that has no stored value counts as 2, the fullest form of the sender and date lines.
int setting(const QString& key) { return commonController::sharedInstance().getVar(key, 2).toInt(); }

const QString kShowInfoSender = QStringLiteral("NSNumber_SHOWINFO_SENDER");
const QString kShowInfoDate = QStringLiteral("NSNumber_SHOWINFO_DATE");

} // namespace

// Worked numbers for R at x 300.5 and 600 wide with a bubble 200 wide: received with sender
// setting 2 gives o = 100 + 100 and x = 300 + 200 - 16 = 484; sent with date setting 2 gives o =
// 600 - 100 - 6 - 110 = 384 and x = 668.
QPointF copyPopupOrigin(const CopyPopupGeometry& g)
{
    double o = 0;
    if (g.direction == MessageDirectionReceived) {
        o = g.bubbleWidth / 2;
        // In edit mode an editable cell takes 42 in place of the sender column's offset, not on
        // top of it.
        if (g.cellCanEdit && g.edit)
            o += 42;
        else if (g.senderSetting == 2)
            o += 100;
        else if (g.senderSetting == 1)
            o += 90;
    } else {
        o = g.rightView.width() - g.bubbleWidth / 2 - 6;
        if (g.dateSetting == 2)
            o -= 110;
        else if (g.dateSetting == 1)
            o -= 90;
    }
    const double x = std::trunc(g.rightView.x()) + o - 16;
    // Turns the table's downward y into one counted upwards: scrolled to 500 with 400 visible, a
    // row at 700 gives 500 + 400 - 700 + 94 = 294. A row whose top is scrolled out above gives
    // more, hence the limit below.
    double y = g.visibleTop + g.visibleHeight - g.row.y() + 94;
    const double scrollTop = g.scrollView.y() + g.scrollView.height();
    if (y > scrollTop)
        y = scrollTop;
    return {x, y};
}

QString bubbleCopyText(const MessageCell& cell, const TMessageRecord& record)
{
    QString sender;
    const int senderSetting = setting(kShowInfoSender);
    if (senderSetting != 0) {
        // Setting 0 leaves the line out and 1 omits the addresses; another value is treated as 2.
        int flags = senderSetting == 1 ? ContactNameNewlineAfterComma
                                       : ContactNameNewlineAfterComma | ContactNameAddressInParentheses;
        if (cell.MessageSource() == MessageSourceiOSSMS)
            flags += ContactNameSkipRepeatedAddress;
        sender = (record.Direction() == MessageDirectionReceived ? QStringLiteral("From: ")
                                                                 : QStringLiteral("Sent To: ")) +
                 storeAccess().GetContactNames(MessageSourceType(cell.MessageSource()), record, flags, 0) +
                 QLatin1Char('\n');
    }
    QString date;
    // Unlike the sender setting, a value other than 1 or 2 drops the line.
    switch (setting(kShowInfoDate)) {
    case 2:
        date = QStringLiteral("At: %1\n").arg(record.GetDateTimeString(QStringLiteral("MMM d, yyyy HH:mm:ss")));
        break;
    case 1:
        date = QStringLiteral("At: %1\n").arg(record.GetDateTimeString(QStringLiteral("HH:mm:ss")));
        break;
    default:
        break;
    }
    return sender + date + savedMessageText(record, MessageSourceType(cell.MessageSource()));
}

QVariantList bubbleCopyActions(const MessageCell& cell, const TMessageRecord& record, int messageSourceDisplay)
{
    // Both stay empty when there is no attachment key, the loader answers false or the source has
    // no case below; an empty file is what selects the Copy action.
    QString file, namePath;
    const QString key = record.AttachmentFullKey();
    if (!key.isEmpty()) {
        AttachmentLoaders& loaders = attachmentLoaders();
        QVariantMap attachment;
        QString path, destPath;
        switch (messageSourceDisplay) {
        case MessageSourceiOSSMS:
            if (loaders.loadAttachmentiOSSMS(QStringLiteral("MediaDomain"), key, &attachment, &path, &destPath)) {
                file = path;
                namePath = destPath;
            }
            break;
        case MessageSourceiOSWhatsApp:
        case MessageSourceiOSWABusiness:
            if (loaders.loadAttachmentiOSWhatsApp(MessageSourceType(messageSourceDisplay), key, true, &path,
                                                  &destPath)) {
                file = path;
                namePath = destPath;
            }
            break;
        case MessageSourceMessenger:
            if (loaders.loadAttachmentMessenger(key, &attachment, &destPath)) {
                file = destPath;
                const QString original = attachment.value(QStringLiteral("orifilename")).toString();
                namePath = original.isEmpty() ? file : original;
            }
            break;
        default:
            break;
        }
    }
    QVariantMap action;
    if (!file.isEmpty()) {
        action.insert(QStringLiteral("actionName"), QStringLiteral("Save"));
        action.insert(QStringLiteral("actionType"), QStringLiteral("3"));
        action.insert(QStringLiteral("actionValue1"), file);
        if (!namePath.isEmpty())
            action.insert(QStringLiteral("actionValue2"), namePath);
    } else {
        action.insert(QStringLiteral("actionName"), QStringLiteral("Copy"));
        action.insert(QStringLiteral("actionType"), QStringLiteral("1"));
        action.insert(QStringLiteral("actionValue1"), bubbleCopyText(cell, record));
    }
    return {action};
}

BubblePress::BubblePress(SSMessageViewController& view, SSMessageTableView& table, BubblePressWindow& window)
    : view_(view), table_(table), window_(window)
{
}

void BubblePress::pressCellWithKey(std::optional<quint64> key, bool showCopyPanel)
{
    // The old row is released even when key names the same row, and redrawn even when its cell can
    // no longer be had.
    if (const std::optional<quint64> old = view_.pressedCellKey()) {
        if (const MessageCellPtr cell = view_.cellAt(qsizetype(*old)))
            cell->setPressed(false);
        table_.setNeedsDisplayInRect(table_.rectOfRow(qsizetype(*old)));
    }
    // Stored before the cell is looked up, so the next press releases this row whichever return
    // below is taken.
    view_.setPressedCellKey(key);
    if (!key) {
        window_.hideCopyView();
        return;
    }
    const MessageCellPtr cell = view_.cellAt(qsizetype(*key));
    if (!cell)
        return;
    cell->setPressed(true);
    // Date and notice rows show no pressed look and offer nothing.
    if (dynamic_cast<SSMessageCellInfo*>(cell.get()))
        return;
    // The list is chosen by the cell's own source, while the action further down is chosen by the
    // source the window shows.
    const MessageRecordDictionary* messages = storeAccess().GetMessageRecordList(
        MessageSourceType(cell->MessageSource()), MessageDBType(cell->MessageDBTypeMain()));
    const TMessageRecordPtr record = messages ? messages->value(cell->MessageRecordKey()) : nullptr;
    if (!record)
        return;
    const QRectF row = table_.rectOfRow(qsizetype(*key));
    table_.setNeedsDisplayInRect(row);
    if (!showCopyPanel)
        return;

    CopyPopupGeometry g;
    g.direction = record->Direction();
    g.bubbleWidth = cell->MainBubbleSize().width();
    g.cellCanEdit = cell->canEdit();
    g.edit = view_.edit();
    g.senderSetting = setting(kShowInfoSender);
    g.dateSetting = setting(kShowInfoDate);
    g.rightView = window_.rightViewFrame();
    g.row = row;
    g.visibleTop = table_.scrollY();
    g.visibleHeight = table_.viewport()->height();
    g.scrollView = window_.messageScrollViewFrame();
    window_.showCopyView(copyPopupOrigin(g),
                         bubbleCopyActions(*cell, *record, shownWindowState().shownSource));
}

// No earlier row is released here, so several rows can be selected at once, while a press has a
// single key.
void BubblePress::selectCellWithKey(bool, quint64 key)
{
    const MessageCellPtr cell = view_.cellAt(qsizetype(key));
    if (!cell)
        return;
    cell->setSelected(!cell->selected());
    table_.setNeedsDisplayInRect(table_.rectOfRow(qsizetype(key)));
}

} // namespace velmor
