#pragma once
// The conversation walk: one conversation turned into the rows of the conversation view,
// for the screen, the printer or a PDF file. It follows the conversation's linked message
// list and hands each message to its source's row generator; for output it can stop at the
// end of a calendar year or month, so that a PDF job writes one file per period and calls
// again to go on where it stopped.
//
// Periods are held as signed 64-bit seconds with an explicit "active" flag: a period that
// starts at 0 (January 1970 in UTC, or carved rows whose time is unknown, 0) is a real
// period, not "no limit", and a period before 1970 (a time 0 in a zone west of UTC) has
// negative bounds. Every time, unknown ones included, falls into exactly one period.
#include "model/conversation_record.h"
#include "model/message_record.h"

#include <QString>

#include <functional>

namespace velmor {

class CellControlView;
class SSMessageViewController;

struct WalkPeriod {
    bool active = false; // false: the whole conversation, no bounds
    qint64 lower = 0;    // first second of the period
    qint64 upper = 0;    // first second after it

    // The local calendar year (split mode 1) or month (2) holding the time; inactive for
    // split mode 0 or a time that is not finite.
    static WalkPeriod of(double unixTime, int splitMode);
    // The period a walk from message takes: none (the rest of the conversation) for a
    // message without a date, which stands after every dated one.
    static WalkPeriod startingAt(const TMessageRecord& message, int splitMode);
    // The message lies before the period / at or after its end (never when inactive).
    bool before(double unixTime) const { return active && unixTime < double(lower); }
    bool atOrAfterEnd(double unixTime) const { return active && unixTime >= double(upper); }
    bool contains(double unixTime) const { return !before(unixTime) && !atOrAfterEnd(unixTime); }
};

// What a caller keeps between walks of one conversation.
struct WalkState {
    TMessageRecordPtr previous; // the message walked last, whether or not it gave rows
    TMessageRecordPtr current;  // the message to start with (null: the first); where it stopped
    // false when the walk stopped at a message past the period that was not turned into rows
    bool currentGenerated = true;
    qint64 minUnixTime = 0;     // start of the last period (split modes 1 and 2)
    quint64 bubbleCounter = 0;  // messages walked inside periods
    // The conversation walked: the caller's record when it has fetched it already, else
    // the walk's own look-up by key, kept for the walks of its next periods.
    TMessageIndexRecordPtr conversation;
};

// A source's row generator: makes the message's rows (none for one outside an active
// period), sets *next to its successor and answers whether there is one.
using RowGenerator = std::function<bool(const TMessageIndexRecordPtr& conversation, const TMessageRecordPtr& previous,
                                        const TMessageRecordPtr& message, TMessageRecordPtr* next)>;

// One walk of the conversation under key of the source's list dbTypeMain (see above).
// Answers true when it stopped at the end of a period at a message that has a successor,
// so that the caller may continue; false when the conversation does not exist, has no
// messages, or its last message was walked. Advances progress section sectionIndex by one
// per message walked inside the period. For printer and PDF targets the message table is
// reloaded at the end.
using GeneratorFactory = std::function<RowGenerator(const WalkPeriod& period)>;
bool walkConversation(SSMessageViewController& view, int messageSource, const QString& conversationKey,
                      quint64 dbTypeMain, quint64 target, unsigned sectionIndex, WalkState& state, int splitMode,
                      const GeneratorFactory& generator);

// The iPhone SMS and iMessage walker (source 0), with the iPhone SMS row generator.
bool displayOrSaveMessage_iOS_SMS(SSMessageViewController& view, const QString& conversationKey, quint64 dbTypeMain,
                                  quint64 target, unsigned sectionIndex, WalkState& state, int splitMode,
                                  const CellControlView* messageTable);

// The Facebook Messenger walker (source 3), with the Messenger row generator.
bool displayOrSaveMessage_Messenger(SSMessageViewController& view, const QString& conversationKey, quint64 dbTypeMain,
                                    quint64 target, unsigned sectionIndex, WalkState& state, int splitMode,
                                    const CellControlView* messageTable);
// The WhatsApp and WhatsApp Business walker (source 1 or 2), with the WhatsApp row
// generator; the day of the message walked last is carried from message to message.
bool displayOrSaveMessage_iOS_WhatsappWABusiness(SSMessageViewController& view, quint64 source,
                                                 const QString& conversationKey, quint64 dbTypeMain, quint64 target,
                                                 unsigned sectionIndex, WalkState& state, int splitMode,
                                                 const CellControlView* messageTable);

// The walker of a message source: the iPhone SMS walker, the WhatsApp walker for WhatsApp
// and WhatsApp Business, the Messenger walker; false, with nothing walked, for a source
// without one. Every job that walks a conversation (display, print, PDF) goes through here.
bool displayOrSaveMessage(MessageSourceType source, SSMessageViewController& view, const QString& conversationKey,
                          quint64 dbTypeMain, quint64 target, unsigned sectionIndex, WalkState& state, int splitMode,
                          const CellControlView* messageTable);

} // namespace velmor
