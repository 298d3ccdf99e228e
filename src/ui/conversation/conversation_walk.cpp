#include "ui/conversation/conversation_walk.h"

#include "model/app_services.h"
#include "model/job_stop.h"
#include "platform/dates.h"
#include "platform/dispatch.h"
#include "ui/conversation/conversation_host.h"
#include "ui/cells/message_cell_generic.h"
#include "ui/cells/message_cell_sms.h"
#include "ui/cells/message_cell_whatsapp.h"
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

WalkPeriod WalkPeriod::startingAt(const TMessageRecord& message, int splitMode)
{
    return message.hasUnknownDate() ? WalkPeriod{} : of(message.UnixTime(), splitMode);
}

namespace {

// The conversation under key: the one the walk state holds when it is that one, else the
// store's record of the source's list.
TMessageIndexRecordPtr conversationOf(int source, const QString& conversationKey, quint64 dbTypeMain,
                                      const WalkState& state)
{
    if (state.conversation && state.conversation->Key() == conversationKey)
        return state.conversation;
    MessageIndexDictionary* conversations =
        storeAccess().GetMessageIndexList(MessageSourceType(source), MessageDBType(dbTypeMain));
    return conversations ? conversations->value(conversationKey) : nullptr;
}

} // namespace

bool walkConversation(SSMessageViewController& view, int messageSource, const QString& conversationKey,
                      quint64 dbTypeMain, quint64 target, unsigned sectionIndex, WalkState& state, int splitMode,
                      const GeneratorFactory& generatorFor)
{
    state.currentGenerated = true;
    StoreAccess& services = storeAccess();
    const TMessageIndexRecordPtr conversation = conversationOf(messageSource, conversationKey, dbTypeMain, state);
    if (!conversation)
        return false;
    state.conversation = conversation;
    view.clear();
    const SSMessageViewController::NamesMemo namesMemo(view);
    MessageRecordDictionary* messages = services.GetMessageRecordList(MessageSourceType(messageSource), MessageDBType(dbTypeMain));
    if (!state.current && messages && !conversation->FirstMessageRecordKey().isEmpty())
        state.current = messages->value(conversation->FirstMessageRecordKey());
    if (!state.current)
        return false;

    const WalkPeriod period = WalkPeriod::startingAt(*state.current, splitMode);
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
        // The application quitting: the walk ends here, its rows left to the caller to drop.
        if (!hasNext || !next || jobStopRequested()) {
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

// The texts a walk will measure, in walk order: those textOf gives for the messages from
// where the walk starts up to the end of its period. Bounded by the store's size, whatever
// the links say.
QStringList textsAhead(int source, const QString& conversationKey, quint64 dbTypeMain, const WalkState& state,
                       int splitMode, const std::function<std::optional<QString>(const TMessageRecord&)>& textOf)
{
    QStringList texts;
    MessageRecordDictionary* messages =
        storeAccess().GetMessageRecordList(MessageSourceType(source), MessageDBType(dbTypeMain));
    const TMessageIndexRecordPtr conversation = conversationOf(source, conversationKey, dbTypeMain, state);
    if (!conversation || !messages)
        return texts;
    TMessageRecordPtr message = state.current ? state.current : messages->value(conversation->FirstMessageRecordKey());
    const WalkPeriod period = message ? WalkPeriod::startingAt(*message, splitMode) : WalkPeriod{};
    for (qsizetype steps = 0; message && steps < messages->size(); ++steps) {
        if (period.atOrAfterEnd(message->UnixTime()))
            break;
        // A text longer than a bubble lays out (a damaged database keeps a blob of megabytes
        // where a text was) is left to the main thread. The beginning of such a blob holds
        // characters of every script and control characters no font has, and each thread
        // that lays them out first searches every fallback font for itself (Qt keeps its
        // fonts per thread): the main thread does so anyway to draw the bubble, and a worker
        // doing it too doubled the cost of opening the conversation.
        if (message->MSG().size() <= kBubbleTextUnits)
            if (const std::optional<QString> text = textOf(*message))
                texts << *text;
        if (message->NextMessageRecordKey().isEmpty())
            break;
        message = messages->value(message->NextMessageRecordKey());
    }
    return texts;
}

double currentFontOffset(SSMessageViewController& view)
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
    // The bubble texts are laid out on other threads ahead of the walk, which builds and
    // measures every row on the main thread.
    const double fontOffset = currentFontOffset(view);
    QStringList texts = textsAhead(MessageSourceiOSSMS, conversationKey, dbTypeMain, state, splitMode,
                                   [](const TMessageRecord& m) -> std::optional<QString> {
                                       if (m.MessageType() != MessageTypeText)
                                           return std::nullopt;
                                       return SSMessageCellSMS::textBubbleText(m);
                                   });
    const TextPremeasure premeasure(std::move(texts), SSMessageCellSMS::textBubbleStyle(fontOffset),
                                    SSMessageCellSMS::kTextBubbleWidth);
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

bool displayOrSaveMessage_iOS_WhatsappWABusiness(SSMessageViewController& view, quint64 source,
                                                 const QString& conversationKey, quint64 dbTypeMain, quint64 target,
                                                 unsigned sectionIndex, WalkState& state, int splitMode,
                                                 const CellControlView* messageTable)
{
    // As the SMS walk does: the texts of the bubbles, with the room kept for the time, are
    // laid out on other threads ahead of the rows.
    const double fontOffset = currentFontOffset(view);
    QStringList texts = textsAhead(int(source), conversationKey, dbTypeMain, state, splitMode,
                                   [](const TMessageRecord& m) -> std::optional<QString> {
                                       if (m.MSG().isEmpty())
                                           return std::nullopt;
                                       return SSMessageCellWhatsApp::textBubbleText(m) +
                                           SSMessageCellWhatsApp::timeRoomSuffix(m);
                                   });
    const TextPremeasure premeasure(std::move(texts), SSMessageCellWhatsApp::textStyle(fontOffset),
                                    SSMessageCellWhatsApp::kTextWidth);
    // The day of the message walked last: none at the start of every walk.
    std::optional<QString> previousDay;
    return walkConversation(view, int(source), conversationKey, dbTypeMain, target, sectionIndex, state, splitMode,
                            [&](const WalkPeriod& period) -> RowGenerator {
                                return [&view, &previousDay, source, target, messageTable, period](
                                           const TMessageIndexRecordPtr& conversation,
                                           const TMessageRecordPtr& previous, const TMessageRecordPtr& message,
                                           TMessageRecordPtr* next) {
                                    return view.GenerateMessagePaneliOSWhatsAppWABusiness(
                                        source, conversation, previous, message, next, target, messageTable,
                                        previousDay, period);
                                };
                            });
}

bool displayOrSaveMessage_Messenger(SSMessageViewController& view, const QString& conversationKey, quint64 dbTypeMain,
                                    quint64 target, unsigned sectionIndex, WalkState& state, int splitMode,
                                    const CellControlView* messageTable)
{
    // The generic bubble measures its text as the iPhone SMS bubble does (system font
    // 12 + offset, 260 points wide), so the same layouts serve.
    const double fontOffset = currentFontOffset(view);
    QStringList texts = textsAhead(MessageSourceMessenger, conversationKey, dbTypeMain, state, splitMode,
                                   [](const TMessageRecord& m) -> std::optional<QString> {
                                       if (m.MessageType() != MessageTypeText)
                                           return std::nullopt;
                                       return SSMessageCell::textBubbleText(m);
                                   });
    const TextPremeasure premeasure(std::move(texts), SSMessageCellSMS::textBubbleStyle(fontOffset),
                                    SSMessageCellSMS::kTextBubbleWidth);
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
    case MessageSourceiOSWhatsApp:
    case MessageSourceiOSWABusiness:
        return displayOrSaveMessage_iOS_WhatsappWABusiness(view, quint64(source), conversationKey, dbTypeMain, target,
                                                           sectionIndex, state, splitMode, messageTable);
    default:
        state.currentGenerated = true;
        return false;
    }
}

} // namespace velmor
