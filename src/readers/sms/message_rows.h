#pragma once
// What the row procedure of sms.db's table "message" needs from the reader that steps the
// rows: the read mode, the schema, the join tables of a one-pass read, and the positions
// of the message columns, found once on the statement's first row.
#include "platform/sqlite.h"
#include "readers/sms/record_arena.h"

#include <QHash>
#include <QString>
#include <QVariant>

namespace velmor {

class ProgressSink;
class ReadReport;

// True (and noted in the report) when "message" is missing, or a view or anything else
// but a real table: a view of that name may run for ever and is never read.
bool messageIsNoTable(const SqliteDb& db, ReadReport* report);
// True (and noted in the report, naming them) when "message" lacks a column no message
// can be read without: its text, its date (every read orders by it) and its other party
// ("handle_id", or "address" in the older schema).
bool messageLacksColumns(const SqliteDb& db, ReadReport* report);

struct MessageRowContext {
    unsigned readMode = 0;                 // 0 one pass, 1 one conversation on demand
    bool currentSchema = true;             // read mode 0: the database has a table "handle"
    QString conversationKey;               // read mode 1: the conversation being read
    const QHash<QString, QString>* messageAttachments = nullptr;          // mode 0: message id -> ids
    // Mode 0: the chat row id of each message row id (chat_message_join; a message in
    // several chats keeps the last join row). Integers, not texts: one entry per message.
    const QHash<qint64, qint64>* chatMessageJoins = nullptr;
    // Mode 0: where the message records of this read are made (null: on the heap).
    std::shared_ptr<RecordArena> records;
    // The owner's number or account of the last row that named one, as stored, and its
    // index among the store's own ids: the rows of a phone nearly all name the same one.
    mutable QByteArray lastOwnText;
    mutable qint64 lastOwnIndex = -1;
};

// What the table "message" of the database being read holds, probed once per read from
// the statement's columns: the row reader asks this, never the columns row by row. Each
// switch is one of the schemas phones wrote (the test kit's SmsDbOptions make each).
struct MessageSchema {
    bool olderSchema = false;            // is_madrid: iOS 5's one table for SMS and iMessage
    bool attributedBody = false;         // attributedBody
    bool balloons = false;               // balloon_bundle_id and payload_data
    bool associatedMessages = false;     // associated_message_guid, _type, _range_location, _range_length
    bool associatedMessageEmoji = false; // associated_message_emoji
    bool destinationCallerId = false;    // destination_caller_id
    bool itemTypes = false;              // item_type (group events, notices)
};

// Positions of the message columns in one statement's result (-1: absent).
struct MessageColumns {
    explicit MessageColumns(const SqliteStatement& st);

    MessageSchema schema;

    int ROWID, guid, service, handle_id, date, text, subject, is_from_me, cache_has_attachments,
        cache_roomnames, associated_message_guid, associated_message_type, associated_message_range_location,
        associated_message_range_length, associated_message_emoji, attributedBody, is_audio_message,
        balloon_bundle_id, payload_data, item_type, group_action_type, message_action_type, share_direction,
        share_status, group_title, other_handle, destination_caller_id, account, error, eattachment_ids, is_madrid,
        madrid_flags, flags, madrid_handle, address, recipients, madrid_attributedBody;
};

// Positions of the conversation list statement's columns (-1: absent), found once per
// statement: a chat row and its newest message's columns.
struct ListedChatColumns {
    explicit ListedChatColumns(const SqliteStatement& st);

    int bchat_id, bmessage_date, bmessage_id, chat_identifier, room_name, display_name, is_blackholed, last_addressed_handle,
        account_login, text, account, dhandleids;
};

// Advances a progress section by one unit per call, reporting in batches so that a read
// of many rows on a worker does not hop to the main thread for every row. The bar moves
// by whole percents, so a batch of a 200th of the section shows the same. Reports what
// is left when destroyed.
class ProgressBatch {
public:
    ProgressBatch(unsigned sectionIndex, unsigned notifyType, double sectionMax);
    ~ProgressBatch();
    ProgressBatch(const ProgressBatch&) = delete;
    ProgressBatch& operator=(const ProgressBatch&) = delete;

    void inc()
    {
        if (++pending_ >= batch_)
            flush();
    }
    void flush();

private:
    unsigned sectionIndex_;
    unsigned notifyType_;
    qint64 batch_;
    qint64 pending_ = 0;
};

} // namespace velmor
