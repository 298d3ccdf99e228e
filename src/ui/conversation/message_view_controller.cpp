/*
 * Keeps the rows of a conversation, decides which messages give rows, and answers what cells ask
 * while they are built. A generator takes the message through walkStep, then hands each finished
 * cell to addRow; the table reads the rows back by number through cellAt, on which height and text
 * rest. Output settings come from the running job's options when set, else from the window by a
 * hop to the main thread. Only the names memo is locked.
 */
#include "ui/conversation/message_view_controller.h"

#include "model/app_services.h"
#include "model/common_controller.h"
#include "platform/dispatch.h"
#include "ui/conversation/conversation_host.h"
#include "ui/shell/shown_state.h"

namespace velmor {

SSMessageViewController::SSMessageViewController() = default;
SSMessageViewController::~SSMessageViewController() = default;

QString SSMessageViewController::participantNames(MessageSourceType source, const TMessageRecord& message,
                                                  int formats, qsizetype lengthLimit)
{
    // With a memo alive the lock stays held during the store call, so a second thread waits and
    // then finds the answer. The mutex is not recursive: GetContactNames must not lead back here
    // on the same thread.
    std::unique_lock lock(namesMutex_);
    if (namesMemoDepth_ == 0) {
        lock.unlock();
        return storeAccess().GetContactNames(source, message, formats, lengthLimit);
    }
    // DataString1 counts only as empty or not, so messages that differ merely in its text share
    // one entry.
    NamesKey key{source,
                 message.DBTypeMain(),
                 message.MessageIndexRecordKey(),
                 message.Direction(),
                 message.MessageAccountRecordKey(),
                 !message.DataString1().isEmpty(),
                 formats,
                 lengthLimit};
    const auto found = names_.constFind(key);
    if (found != names_.cend())
        return *found;
    QString names = storeAccess().GetContactNames(source, message, formats, lengthLimit);
    names_.insert(std::move(key), names);
    return names;
}

SSMessageViewController::NamesMemo::NamesMemo(SSMessageViewController& view) : view_(view)
{
    std::lock_guard lock(view_.namesMutex_);
    // A count, not a flag, so memos may overlap: when two live and one ends, the depth goes from 2
    // to 1 and the names stay.
    ++view_.namesMemoDepth_;
}

SSMessageViewController::NamesMemo::~NamesMemo()
{
    std::lock_guard lock(view_.namesMutex_);
    if (--view_.namesMemoDepth_ == 0)
        view_.names_.clear();
}

void SSMessageViewController::clear()
{
    // The pressed key is a row number and would point at an unrelated row once the registry is
    // refilled.
    pressedCellKey_.reset();
    rows_.clear();
}

quint64 SSMessageViewController::addRow(const MessageCellPtr& cell, const TMessageRecordPtr& message)
{
    // Read before the append, so the number equals the cell's index: with three rows held, the new
    // one gets 3. The cell must not be null.
    const quint64 row = rows_.size();
    cell->setKey(row);
    if (message)
        message->setCellKey(row);
    rows_.push_back(cell);
    return row;
}

MessageCellPtr SSMessageViewController::cellAt(qsizetype row) const
{
    if (row < 0 || row >= qsizetype(rows_.size()))
        return {};
    return rows_[size_t(row)];
}

double SSMessageViewController::heightOfRow(qsizetype row) const
{
    const MessageCellPtr cell = cellAt(row);
    return cell ? cell->getHeight() : 1.0;
}

QString SSMessageViewController::objectValueOfRow(qsizetype row) const
{
    const MessageCellPtr cell = cellAt(row);
    return cell ? cell->stringValue() : QString();
}

double SSMessageViewController::printFontSizeOffset() const
{
    int position = 0;
    // Kept apart from position, because 0 is a real slider position (-4 points) and no sign that
    // nothing is printing.
    bool printing = false;
    if (outputOptions_) {
        position = outputOptions_->fontSizeSliderPosition;
        printing = true;
    } else if (shownWindowState().printing) {
        dispatchMainSync([&] { position = conversationHost().pdfFontSizeSliderPosition(); });
        printing = true;
    }
    if (!printing)
        return 0;
    switch (position) {
    case 0: return -4;
    case 1: return -2;
    case 2: return 0;
    case 3: return 2;
    default: return 0;
    }
}

SSMessageViewController::WalkStep SSMessageViewController::walkStep(MessageSourceType source,
                                                                   const TMessageIndexRecordPtr& conversation,
                                                                   const TMessageRecordPtr& message, quint64 target,
                                                                   const WalkPeriod& period) const
{
    WalkStep step;
    MessageRecordDictionary* messages =
        storeAccess().GetMessageRecordList(source, MessageDBType(conversation->DBTypeMain()));
    // Looked up before the filters, so every early return still carries the successor and the walk
    // continues past a message left out.
    if (!message->NextMessageRecordKey().isEmpty() && messages)
        step.successor = messages->value(message->NextMessageRecordKey());

    const bool output = target == MessagePaintTargetPrinter || target == MessagePaintTargetPDF;
    // With a conversation minimum of 3, a message at 2 is left out and one at 3 stays.
    if (output && message->SelectVersion() < conversation->SelectVersionMin_Message())
        return step;
    // A message without a date belongs to no period: it stands last, in the last one walked.
    if (!message->hasUnknownDate() && !period.contains(double(message->UnixTime())))
        return step;
    if (output && !message->AttachmentFullKey().isEmpty()) {
        bool leaveOut = false;
        if (outputOptions_)
            leaveOut = outputOptions_->leaveOutAttachments;
        else
            dispatchMainSync([&] { leaveOut = conversationHost().ignoreMMSChecked(); });
        if (leaveOut)
            return step;
    }
    step.makesRows = true;
    return step;
}

MessageSourceType SSMessageViewController::shownSource() const
{
    return shownWindowState().shownSource;
}

} // namespace velmor
