#include "ui/conversation/conversation_walk.h"

#include "model/app_services.h"
#include "platform/dates.h"
#include "platform/dispatch.h"
#include "ui/conversation/conversation_host.h"
#include "ui/cells/message_cell_generic.h"
#include "ui/cells/message_cell_sms.h"
#include "ui/cells/text_measurer.h"
#include "ui/conversation/message_view_controller.h"

#include <QElapsedTimer>

#include <cmath>

namespace velmor {

WalkPeriod WalkPeriod::of(double unixTime, int splitMode)
{
    if ((splitMode != ConversationSplitYear && splitMode != ConversationSplitMonth) || !std::isfinite(unixTime))
        return {};
    const auto bounds = dates::localPeriod(unixTime, splitMode == ConversationSplitMonth);
    if (!bounds)
        return {};
    // Whole seconds by truncation, as the bounds are compared with message times.
    return {true, qint64(std::trunc(bounds->first)), qint64(std::trunc(bounds->second))};
}

bool walkConversation(SSMessageViewController& view, int messageSource, const QString& conversationKey,
                      quint64 dbTypeMain, quint64 target, unsigned sectionIndex, WalkState& state, int splitMode,
                      const GeneratorFactory& generatorFor)
{
    state.currentGenerated = true;
    StoreAccess& services = storeAccess();
    MessageIndexDictionary* conversations =
        services.GetMessageIndexList(MessageSourceType(messageSource), MessageDBType(dbTypeMain));
    if (!conversations)
        return false;
    const TMessageIndexRecordPtr conversation = conversations->value(conversationKey);
    if (!conversation)
        return false;
    view.clear();
    MessageRecordDictionary* messages = services.GetMessageRecordList(MessageSourceType(messageSource), MessageDBType(dbTypeMain));
    if (!state.current && messages && !conversation->FirstMessageRecordKey().isEmpty())
        state.current = messages->value(conversation->FirstMessageRecordKey());
    if (!state.current)
        return false;

    const WalkPeriod period = WalkPeriod::of(state.current->UnixTime(), splitMode);
    if (period.active)
        state.minUnixTime = period.lower;
    const RowGenerator generate = generatorFor(period);

    bool answer = false;
    // One message turned into its rows; false when the walk ends with it.
    const auto step = [&]() -> bool {
        TMessageRecordPtr next;
        const bool hasNext = generate(conversation, state.previous, state.current, &next);
        state.currentGenerated = true;
        if (period.atOrAfterEnd(state.current->UnixTime())) {
            // Not turned into rows: this message starts the next period.
            state.currentGenerated = false;
            answer = hasNext;
            return false;
        }
        ++state.bubbleCounter;
        mainThreadProgress().setProgressInc(sectionIndex, 1.0, ProgressNotifyMain);
        if (!hasNext || !next) {
            answer = false;
            return false;
        }
        state.previous = state.current;
        state.current = next;
        return true;
    };
    if (isMainThread()) {
        while (step()) {
        }
    } else {
        // Every row is made and measured on the main thread. A walk from a worker hands
        // over the messages of about kBatchMs in one hop rather than paying several hops
        // per row (a long conversation has tens of thousands); the main thread draws the
        // bar between two batches.
        constexpr qint64 kBatchMs = 25;
        bool more = true;
        while (more) {
            dispatchMainSync([&] {
                QElapsedTimer batch;
                batch.start();
                do
                    more = step();
                while (more && batch.elapsed() < kBatchMs);
            });
        }
    }

    if (target == MessagePaintTargetPrinter || target == MessagePaintTargetPDF)
        dispatchMainSync([] { conversationHost().reloadMessageTable(); });
    return answer;
}

namespace {

// The texts of the text messages a walk from state.current will reach (to the end of its
// period), in order: laid out on other threads ahead of the walk, which builds and
// measures every row on the main thread.
QStringList textsAhead(int messageSource, const QString& conversationKey, quint64 dbTypeMain, const WalkState& state,
                       int splitMode, QString (*textOf)(const TMessageRecord&))
{
    QStringList texts;
    StoreAccess& services = storeAccess();
    MessageIndexDictionary* conversations = services.GetMessageIndexList(MessageSourceType(messageSource), MessageDBType(dbTypeMain));
    MessageRecordDictionary* messages = services.GetMessageRecordList(MessageSourceType(messageSource), MessageDBType(dbTypeMain));
    const TMessageIndexRecordPtr conversation = conversations ? conversations->value(conversationKey) : nullptr;
    if (!conversation || !messages)
        return texts;
    TMessageRecordPtr message = state.current ? state.current : messages->value(conversation->FirstMessageRecordKey());
    const WalkPeriod period = message ? WalkPeriod::of(message->UnixTime(), splitMode) : WalkPeriod{};
    // Bounded by the store's size, whatever the links say.
    for (qsizetype steps = 0; message && steps < messages->size(); ++steps) {
        if (period.atOrAfterEnd(message->UnixTime()))
            break;
        if (message->MessageType() == MessageTypeText)
            texts << textOf(*message);
        if (message->NextMessageRecordKey().isEmpty())
            break;
        message = messages->value(message->NextMessageRecordKey());
    }
    return texts;
}

double viewFontOffset(SSMessageViewController& view)
{
    double offset = 0;
    dispatchMainSync([&] { offset = view.printFontSizeOffset(); });
    return offset;
}

} // namespace

bool displayOrSaveMessage_iOS_SMS(SSMessageViewController& view, const QString& conversationKey, quint64 dbTypeMain,
                                  quint64 target, unsigned sectionIndex, WalkState& state, int splitMode,
                                  const CellControlView* messageTable)
{
    const TextPremeasure premeasure(
        textsAhead(MessageSourceiOSSMS, conversationKey, dbTypeMain, state, splitMode, &SSMessageCellSMS::textBubbleText),
        SSMessageCellSMS::textBubbleStyle(viewFontOffset(view)), SSMessageCellSMS::kTextBubbleWidth);
    return walkConversation(view, MessageSourceiOSSMS, conversationKey, dbTypeMain, target, sectionIndex, state,
                            splitMode, [&](const WalkPeriod& period) -> RowGenerator {
                                return [&view, target, messageTable, period](
                                           const TMessageIndexRecordPtr& conversation,
                                           const TMessageRecordPtr& previous, const TMessageRecordPtr& message,
                                           TMessageRecordPtr* next) {
                                    return view.GenerateMessagePaneliOSSMS(conversation, previous, message, next,
                                                                           target, messageTable, period);
                                };
                            });
}

bool displayOrSaveMessage_Messenger(SSMessageViewController& view, const QString& conversationKey, quint64 dbTypeMain,
                                    quint64 target, unsigned sectionIndex, WalkState& state, int splitMode,
                                    const CellControlView* messageTable)
{
    // The generic bubble measures its text as the iPhone SMS bubble does (system font
    // 12 + offset, 260 points wide), so the same layouts serve.
    const TextPremeasure premeasure(
        textsAhead(MessageSourceMessenger, conversationKey, dbTypeMain, state, splitMode, &SSMessageCell::textBubbleText),
        SSMessageCellSMS::textBubbleStyle(viewFontOffset(view)), SSMessageCellSMS::kTextBubbleWidth);
    return walkConversation(view, MessageSourceMessenger, conversationKey, dbTypeMain, target, sectionIndex, state,
                            splitMode, [&](const WalkPeriod& period) -> RowGenerator {
                                return [&view, target, messageTable, period](
                                           const TMessageIndexRecordPtr& conversation,
                                           const TMessageRecordPtr& previous, const TMessageRecordPtr& message,
                                           TMessageRecordPtr* next) {
                                    return view.GenerateMessagePanelMessenger(conversation, previous, message, next,
                                                                              target, messageTable, period);
                                };
                            });
}

bool displayOrSaveMessage(MessageSourceType source, SSMessageViewController& view, const QString& conversationKey,
                          quint64 dbTypeMain, quint64 target, unsigned sectionIndex, WalkState& state, int splitMode,
                          const CellControlView* messageTable)
{
    switch (source) {
    case MessageSourceiOSSMS:
        return displayOrSaveMessage_iOS_SMS(view, conversationKey, dbTypeMain, target, sectionIndex, state, splitMode,
                                            messageTable);
    case MessageSourceMessenger:
        return displayOrSaveMessage_Messenger(view, conversationKey, dbTypeMain, target, sectionIndex, state, splitMode,
                                              messageTable);
    default:
        state.currentGenerated = true;
        return false;
    }
}

} // namespace velmor
