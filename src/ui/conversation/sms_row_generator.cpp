// The iPhone SMS and iMessage row generator: the rows one message gives (service change,
// number change, date and bubble, or date and event for a group event) and its tail.
#include "model/app_services.h"
#include "model/common_controller.h"
#include "platform/dispatch.h"
#include "ui/cells/message_cell_info.h"
#include "ui/cells/message_cell_sms.h"
#include "ui/conversation/conversation_host.h"
#include "ui/conversation/message_view_controller.h"

#include <cmath>

namespace velmor {

namespace {

// Stands in for a theme name in all four info rows below, so date and notice rows do not follow
// CONST_CURRENTTHEME_IOSSMS, which the bubble's tail does.
const QString kNoTheme = QStringLiteral("notusetheme");

// A date or notice row of source 0, made, configured and measured on the main thread.
std::shared_ptr<SSMessageCellInfo> makeInfoRow(SSMessageViewController& view, const CellControlView* controlView,
                                               quint64 target, const QString& kind,
                                               const std::function<void(SSMessageCellInfo&)>& configure)
{
    // Declared outside the lambda so the row outlives the hop. The hop is synchronous, which is
    // why capturing the arguments by reference works and why the pointer is set by the time it is
    // returned. Inside, configure must run before CalcPanelSize, as margins and text have to be in
    // place when the row is measured.
    std::shared_ptr<SSMessageCellInfo> cell;
    dispatchMainSync([&] {
        cell = std::make_shared<SSMessageCellInfo>(view);
        cell->setControlView(controlView);
        cell->setPaintTarget(target);
        cell->setMessageSource(MessageSourceiOSSMS);
        cell->setRowKind(kind);
        configure(*cell);
        cell->CalcPanelSize();
    });
    return cell;
}

} // namespace

// Date and time go in as two separate strings, the time with its own leading space, such as "Mar
// 4, 2021" and " 09:05". A message with an unknown date gets the kDateUnknown heading and an empty
// time instead.
void SSMessageViewController::GenerateMessagePaneliOSSMS_Date(const TMessageRecordPtr& message,
                                                              const CellControlView* controlView, quint64 target)
{
    const QSizeF resolution = currentOutputResolution();
    addRow(makeInfoRow(*this, controlView, target, QStringLiteral("date"), [&](SSMessageCellInfo& cell) {
        cell.setMargin(QRectF(2, 2, 6, 4));
        cell.setMarginInBubble(QRectF(2, 2, 2, 6));
        if (message->hasUnknownDate())
            cell.SetupTheme_iOSSMS_Date(kNoTheme, resolution, kDateUnknown, QString());
        else
            cell.SetupTheme_iOSSMS_Date(kNoTheme, resolution, message->GetDateTimeString(QStringLiteral("MMM d, yyyy")),
                                        message->GetDateTimeString(QStringLiteral(" HH:mm")));
    }));
}

void SSMessageViewController::GenerateMessagePaneliOSSMS_NumberChanged(const TMessageRecordPtr& message,
                                                                       const CellControlView* controlView,
                                                                       quint64 target)
{
    const QSizeF resolution = currentOutputResolution();
    MessageManager* store = storeAccess().messageManager(MessageSourceiOSSMS);
    // Looked up before the hop to the main thread; without a store the number stays empty and the
    // row is still added.
    const QString number = store ? store->GetMyID(message->MyIDIndex()) : QString();
    addRow(makeInfoRow(*this, controlView, target, QStringLiteral("number-changed"), [&](SSMessageCellInfo& cell) {
        cell.setMargin(QRectF(2, 2, 6, 4));
        cell.setMarginInBubble(QRectF(2, 2, 2, 2));
        cell.SetupTheme_iOSSMS_Notification(kNoTheme, resolution, QStringLiteral("Number changed to %1").arg(number),
                                            true);
    }));
}

// The row's text is the message's own MSG(), unlike the other two notices, which build theirs here
// and pass true as the last argument.
void SSMessageViewController::GenerateMessagePaneliOSSMS_ItemType(const TMessageRecordPtr& message,
                                                                  const CellControlView* controlView, quint64 target)
{
    const QSizeF resolution = currentOutputResolution();
    addRow(makeInfoRow(*this, controlView, target, QStringLiteral("event"), [&](SSMessageCellInfo& cell) {
        cell.setMarginDefault();
        cell.SetupTheme_iOSSMS_Notification(kNoTheme, resolution, message->MSG(), false);
    }));
}

// Names the service this message uses, not the one it replaces: DataBool1 set gives "iMessage",
// clear gives "Text Message".
void SSMessageViewController::GenerateMessagePaneliOSSMS_iMessageSMSChanged(const TMessageRecordPtr& message,
                                                                           const CellControlView* controlView,
                                                                           quint64 target)
{
    const QSizeF resolution = currentOutputResolution();
    addRow(makeInfoRow(*this, controlView, target, QStringLiteral("service"), [&](SSMessageCellInfo& cell) {
        cell.setMargin(QRectF(2, 2, 6, 4));
        cell.setMarginInBubble(QRectF(2, 2, 2, 2));
        cell.SetupTheme_iOSSMS_Notification(
            kNoTheme, resolution, message->DataBool1() ? QStringLiteral("iMessage") : QStringLiteral("Text Message"),
            true);
    }));
}

// The result tells whether a successor exists, not whether rows were added, and is the same on
// every return path. Rows are appended in display order: service, number, date, bubble.
bool SSMessageViewController::GenerateMessagePaneliOSSMS(const TMessageIndexRecordPtr& conversation,
                                                         const TMessageRecordPtr& previous,
                                                         const TMessageRecordPtr& message, TMessageRecordPtr* next,
                                                         quint64 target, const CellControlView* controlView,
                                                         const WalkPeriod& period)
{
    const WalkStep step = walkStep(MessageSourceiOSSMS, conversation, message, target, period);
    const TMessageRecordPtr& successor = step.successor;
    // Filled in before the first early return, so the caller can step on even from a message that
    // makes no rows.
    if (next)
        *next = successor;
    const bool answer = bool(successor);
    if (!step.makesRows)
        return answer;

    // A group event has its date row each time, whatever the gap to the previous message, and
    // skips the service, number and bubble steps. A value that does not convert to a number counts
    // as 0, an ordinary message.
    if (message->GetAdditionalInfo(QStringLiteral("ItemType")).toLongLong() != 0) {
        GenerateMessagePaneliOSSMS_Date(message, controlView, target);
        GenerateMessagePaneliOSSMS_ItemType(message, controlView, target);
        return answer;
    }

    const double t = message->UnixTime();
    // With no previous message tp is 0, so t - tp is the whole timestamp and a conversation's
    // first dated message passes the gap test below.
    const double tp = previous ? previous->UnixTime() : 0;
    // A deleted message whose service was lost does not claim one ("Text Message" by default).
    const bool serviceLost = message->GetAdditionalInfo(QStringLiteral("DeletedMessage_ServiceLost"), false).toBool();
    if (!serviceLost && (!previous || message->DataBool1() != previous->DataBool1()))
        GenerateMessagePaneliOSSMS_iMessageSMSChanged(message, controlView, target);
    // An index of -1 on either side suppresses the notice: 0 then 1 gives a row, 0 then -1 gives
    // none.
    if (previous && message->MyIDIndex() != -1 && previous->MyIDIndex() != -1 &&
        message->MyIDIndex() != previous->MyIDIndex())
        GenerateMessagePaneliOSSMS_NumberChanged(message, controlView, target);

    std::shared_ptr<SSMessageCellSMS> bubble;
    dispatchMainSync([&] {
        bubble = std::make_shared<SSMessageCellSMS>(*this);
        bubble->setControlView(controlView);
    });
    bubble->setPaintTarget(target);
    bubble->setMessageSource(MessageSourceiOSSMS);
    bubble->setMessageDBTypeMain(conversation->DBTypeMain());
    bubble->setMessageRecordKey(message->Key());

    const QString theme =
        commonController::sharedInstance().getVar(QStringLiteral("CONST_CURRENTTHEME_IOSSMS"), QStringLiteral("2")).toString();
    // The tail is dropped only when the next message follows on the same side less than 60 seconds
    // away: 59 drops it, 60 keeps it. The absolute value also covers a successor with an earlier
    // time.
    if (theme == QLatin1String("2") && successor && successor->Direction() == message->Direction() &&
        std::abs(successor->UnixTime() - t) < 60) {
        // Sent messages need no further check. Received ones must also share a non-empty account
        // key, so neighbouring bubbles of different people in a group each keep a tail, as do
        // those with no key.
        if (message->Direction() == MessageDirectionSent)
            bubble->setWithTail(false);
        else if (!successor->MessageAccountRecordKey().isEmpty() &&
                 successor->MessageAccountRecordKey() == message->MessageAccountRecordKey())
            bubble->setWithTail(false);
    }
    // Applies under every theme, unlike the run test above.
    if (bubble->withTail() && (message->MessageType() & MessageTypeNeedDownload))
        bubble->setWithTail(false);

    // Measured only once source, key and tail are set; hide() is read after this.
    dispatchMainSync([&] { bubble->CalcPanelSize(); });
    if (bubble->hide())
        return answer;
    // The messages whose date is unknown stand last, under a heading of their own.
    const bool firstUndated = message->hasUnknownDate() && !(previous && previous->hasUnknownDate());
    // Decided after the hide() test so that a hidden bubble leaves no date heading behind. For
    // dated messages a gap of exactly 1260 adds no heading, 1261 does.
    if (message->hasUnknownDate() ? firstUndated : t - tp > 1260)
        GenerateMessagePaneliOSSMS_Date(message, controlView, target);
    addRow(bubble, message);
    return answer;
}

} // namespace velmor
