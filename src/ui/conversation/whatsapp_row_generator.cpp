// The WhatsApp and WhatsApp Business row generator: a day row whenever the calendar day
// changes, then a system notice or the message's bubble, with the two flags the bubble
// reads decided first (the group sender's name in the bubble, the tail at the end of a run).
#include "model/app_services.h"
#include "model/common_controller.h"
#include "platform/dispatch.h"
#include "ui/cells/message_cell_info.h"
#include "ui/cells/message_cell_whatsapp.h"
#include "ui/conversation/conversation_host.h"
#include "ui/conversation/message_view_controller.h"

namespace velmor {

namespace {

const QString kDayFormat = QStringLiteral("MMM d, yyyy");

qint64 infoNumber(const TMessageRecord& m, const char* key)
{
    return m.GetAdditionalInfo(QString::fromLatin1(key), 0).toLongLong();
}

// A day or notice row, made, configured and measured on the main thread. Like every other
// row it has the table as its control view, so that a click finds its centred box.
std::shared_ptr<SSMessageCellInfo> makeWhatsAppInfoRow(SSMessageViewController& view,
                                                       const CellControlView* controlView, quint64 target,
                                                       quint64 source, const QString& kind,
                                                       const std::function<void(SSMessageCellInfo&)>& configure)
{
    std::shared_ptr<SSMessageCellInfo> cell;
    dispatchMainSync([&] {
        cell = std::make_shared<SSMessageCellInfo>(view);
        cell->setControlView(controlView);
        cell->setPaintTarget(target);
        cell->setMessageSource(source);
        cell->setRowKind(kind);
        cell->setMarginDefault();
        configure(*cell);
        cell->CalcPanelSize();
    });
    return cell;
}

bool isNotice(qint64 whatsappType, qint64 groupEvent)
{
    if (whatsappType == 6)
        return true;
    if (whatsappType != 10)
        return false;
    return groupEvent == 1 || groupEvent == 2 || groupEvent == 3 || groupEvent == 4 || groupEvent == 26 ||
           groupEvent == 56;
}

} // namespace

bool SSMessageViewController::GenerateMessagePaneliOSWhatsAppWABusiness(
    quint64 source, const TMessageIndexRecordPtr& conversation, const TMessageRecordPtr& previous,
    const TMessageRecordPtr& message, TMessageRecordPtr* next, quint64 target, const CellControlView* controlView,
    std::optional<QString>& previousDay, const WalkPeriod& period)
{
    const WalkStep step = walkStep(MessageSourceType(source), conversation, message, target, period);
    const TMessageRecordPtr& successor = step.successor;
    if (next)
        *next = successor;
    const bool answer = bool(successor);
    if (!step.makesRows)
        return answer;

    const QSizeF resolution = currentOutputResolution();
    const QString theme = commonController::sharedInstance()
                              .getVar(QStringLiteral("CONST_CURRENTTHEME_IOSWHATSAPP"), QStringLiteral("2"))
                              .toString();
    // The day's heading; the messages whose date is unknown share one of their own.
    const auto dayOf = [](const TMessageRecord& m) {
        return m.hasUnknownDate() ? kDateUnknown : m.GetDateTimeString(kDayFormat);
    };
    const QString day = dayOf(*message);
    if (!previousDay || *previousDay != day)
        addRow(makeWhatsAppInfoRow(*this, controlView, target, source, QStringLiteral("date"),
                                   [&](SSMessageCellInfo& cell) {
                                       cell.SetupTheme_iOSWhatsApp_Date(theme, resolution, day);
                                   }));
    previousDay = day;

    const qint64 mt = infoNumber(*message, "MessageType");
    const qint64 ge = infoNumber(*message, "GroupEventType");
    if (isNotice(mt, ge)) {
        addRow(makeWhatsAppInfoRow(*this, controlView, target, source, QStringLiteral("notice"),
                                   [&](SSMessageCellInfo& cell) {
                                       cell.SetupTheme_iOSWhatsApp_Notification(theme, resolution, mt, ge,
                                                                                message->MSG());
                                   }));
        return answer;
    }

    std::shared_ptr<SSMessageCellWhatsApp> bubble;
    dispatchMainSync([&] {
        bubble = std::make_shared<SSMessageCellWhatsApp>(*this);
        bubble->setControlView(controlView);
    });
    bubble->setPaintTarget(target);

    // The sender's name in a group: a received text hides it only right after a received
    // message of the same person.
    if (conversation->IndexType() == ConversationIndexGroup && message->Direction() == MessageDirectionReceived) {
        if (message->MessageType() & 0x37c) {
            message->setDataBool2(true);
        } else {
            bool sameSender = false;
            if (previous && !previous->Key().isEmpty() && previous->Direction() != MessageDirectionSent &&
                (previous->MessageType() & 0x17e)) {
                const MessageSourceType s = MessageSourceType(source);
                sameSender = participantNames(s, *previous, 0, 100) == participantNames(s, *message, 0, 100);
            }
            if (!sameSender)
                message->setDataBool2(true);
        }
    }

    // The tail marks the last bubble of a run of same-side messages within one day.
    if (!successor || successor->Direction() != message->Direction() ||
        successor->MessageType() == MessageTypeOther || dayOf(*successor) != day)
        message->setDataBool1(true);
    if (mt == 54 && message->DataBool1())
        message->setDataBool1(false);

    bubble->setMessageSource(source);
    bubble->setMessageDBTypeMain(conversation->DBTypeMain());
    bubble->setMessageRecordKey(message->Key());
    bubble->setKey(quint64(numberOfRows()));
    dispatchMainSync([&] { bubble->CalcPanelSize(); });
    if (!bubble->hide())
        addRow(bubble, message);
    return answer;
}

} // namespace velmor
