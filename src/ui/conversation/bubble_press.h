#pragma once
// Pressing a bubble of the shown conversation, its copy popup, and the selection of rows in
// edit mode. A click on a bubble presses it: the bubble takes its pressed look and the
// popup offers the one action that suits the message, "Copy" of its text or "Save" of its
// attachment file when that is at hand. The found-message flash of a search presses rows
// without the popup. In edit mode a click flips the row's selection instead (the table
// decides, ui/conversation/message_table_view.h). Main thread only.
#include "model/message_record.h"
#include "ui/conversation/message_table_view.h"

#include <QPointF>
#include <QRectF>
#include <QVariantList>

#include <optional>

namespace velmor {

class MessageCell;
class SSMessageViewController;

// What the popup is placed by. Frames are in the root view's bottom-left system; the row
// rectangle and the visible area in the table's downward coordinates.
struct CopyPopupGeometry {
    quint64 direction = MessageDirectionSent; // the message's Direction
    double bubbleWidth = 0;                   // width of the cell's MainBubbleSize
    bool cellCanEdit = false;
    bool edit = false;                        // the conversation view is in edit mode
    int senderSetting = 2;                    // NSNumber_SHOWINFO_SENDER
    int dateSetting = 2;                      // NSNumber_SHOWINFO_DATE
    QRectF rightView;                         // R: the right-hand view's frame
    QRectF row;                               // T: the row's rectangle in the table
    double visibleTop = 0;                    // C.y: how far the table is scrolled
    double visibleHeight = 0;                 // C height: the height of the visible area
    QRectF scrollView;                        // S: the frame of the bubbles' scroll view in R
};

// The popup's origin (its bottom-left corner in the root view): beside a received bubble
// right of the sender column, left of the date column for a sent one; 14 points above
// the row's top seen from the bottom strip, never above the scroll view's top edge.
QPointF copyPopupOrigin(const CopyPopupGeometry& g);

// The text "Copy" puts on the clipboard: "From: " or "Sent To: " with the conversation's
// names (by the sender setting), "At: " with the date and time (by the date setting),
// then the message text as the text save writes it (savedMessageText: an iPhone
// attachment that could not be had gives its file name).
QString bubbleCopyText(const MessageCell& cell, const TMessageRecord& record);

// The popup's single action for the message: {"actionName": "Save", "actionType": "3",
// "actionValue1": file, "actionValue2": name path (left out when empty)} when the displayed
// source's loader answers a file for the message's attachment, else {"actionName": "Copy",
// "actionType": "1", "actionValue1": bubbleCopyText}.
QVariantList bubbleCopyActions(const MessageCell& cell, const TMessageRecord& record, int messageSourceDisplay);

// What pressing asks of the main window.
class BubblePressWindow {
public:
    virtual ~BubblePressWindow() = default;
    // R and S of CopyPopupGeometry.
    virtual QRectF rightViewFrame() const = 0;
    virtual QRectF messageScrollViewFrame() const = 0;
    // The copy view carries out the action list at a point of the root view; hiding it.
    virtual void showCopyView(QPointF origin, const QVariantList& actions) = 0;
    virtual void hideCopyView() = 0;
    // The options panel's sender and date style controls have their first segment selected.
    virtual bool senderInfoFirstSegmentSelected() const { return true; }
    virtual bool dateInfoFirstSegmentSelected() const { return true; }
};

// The press and selection of the conversation view's rows, as the message table's actions.
class BubblePress : public MessageTableActions {
public:
    // None is owned; all outlive this.
    BubblePress(SSMessageViewController& view, SSMessageTableView& table, BubblePressWindow& window);

    // Releases the pressed row (redrawn), makes key the pressed one and, for a bubble whose
    // message exists, redraws it and with showCopyPanel opens its popup. An info row is
    // marked pressed but not redrawn and opens nothing. No key: the popup is hidden.
    void pressCellWithKey(std::optional<quint64> key, bool showCopyPanel) override;
    // Flips the row's selection and redraws it (select has no effect).
    void selectCellWithKey(bool select, quint64 key) override;
    void hideCopyView() override { window_.hideCopyView(); }
    bool senderInfoFirstSegmentSelected() const override { return window_.senderInfoFirstSegmentSelected(); }
    bool dateInfoFirstSegmentSelected() const override { return window_.dateInfoFirstSegmentSelected(); }

private:
    SSMessageViewController& view_;
    SSMessageTableView& table_;
    BubblePressWindow& window_;
};

} // namespace velmor
