// The Facebook Messenger row generator: one generic bubble in the style "s1" per message
// that passes the filters; Messenger conversations have no day or notice rows.
#include "model/app_services.h"
#include "platform/dispatch.h"
#include "ui/cells/message_cell_generic.h"
#include "ui/conversation/conversation_host.h"
#include "ui/conversation/message_view_controller.h"

namespace velmor {

// Builds, measures and then registers a single bubble; the answer depends on the successor alone,
// not on whether a row was made.
bool SSMessageViewController::GenerateMessagePanelMessenger(const TMessageIndexRecordPtr& conversation,
                                                            const TMessageRecordPtr&, const TMessageRecordPtr& message,
                                                            TMessageRecordPtr* next, quint64 target,
                                                            const CellControlView* controlView,
                                                            const WalkPeriod& period)
{
    const WalkStep step = walkStep(MessageSourceMessenger, conversation, message, target, period);
    const TMessageRecordPtr& successor = step.successor;
    // Set before the filter's return, so the caller can move on from a message that gives no row.
    if (next)
        *next = successor;
    const bool answer = bool(successor);
    if (!step.makesRows)
        return answer;

    std::shared_ptr<SSMessageCell> bubble;
    // The hop waits for its block, so capturing locals by reference works and bubble is set before
    // the lines below use it.
    dispatchMainSync([&] {
        bubble = std::make_shared<SSMessageCell>(*this);
        bubble->setControlView(controlView);
    });
    bubble->setPaintTarget(target);
    bubble->setMessageSource(MessageSourceMessenger);
    bubble->setMessageDBTypeMain(conversation->DBTypeMain());
    bubble->setMessageRecordKey(message->Key());
    bubble->setBubbleStyle(QStringLiteral("s1"));
    // The number addRow will give, set early so that the cell already has it while being measured.
    bubble->setKey(quint64(numberOfRows()));
    dispatchMainSync([&] { bubble->CalcPanelSize(); });
    // A hidden bubble is never registered and uses up no number: with five rows held, it had key
    // 5, and the next bubble gets 5 again.
    if (bubble->hide())
        return answer;
    addRow(bubble, message);
    return answer;
}

} // namespace velmor
