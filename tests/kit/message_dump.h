#pragma once
// A store's messages as JSON lines, one object per message record, for comparing reads:
//
//   {"conversation": <key>, "name": <GetDisplayName>, "rowid": <ROWID as a number>,
//    "key": <message key>, "direction": <1 or 2>, "type": <MessageType>, "time": <UnixTime>,
//    "text": <MSG>, "subject": <Subject>, "detail": <DBTypeDetail>, "attachments": <count>,
//    "sender": <MessageAccountRecordKey>, "reactions": {<reaction text>: <count>, ...}}
//
// (on one line). Conversations come in the store's sorted order, equal times by key so
// that two reads of one database list them alike; messages in conversation order. The
// store's loaded flag of the list must be set. bench/sms_read --dump prints these lines.
#include <QString>

#include <functional>

namespace velmor {
class MessageManager;
}

namespace velmor::kit {

void dumpMessageLines(MessageManager& store, quint64 list, const std::function<void(const QString&)>& line);

// The same lines collected.
QStringList messageDumpLines(MessageManager& store, quint64 list);

} // namespace velmor::kit
