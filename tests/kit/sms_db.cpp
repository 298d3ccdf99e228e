/*
 * Builds a Messages database for tests in either of two table layouts and fills it with rows. The
 * constructor fixes the layout from the options, and the later date conversion and message
 * insertion branch on the same olderSchema flag, so rows match the tables. Callers work from the
 * referenced rows outward: handles before the chats that list them, chats before their messages,
 * messages before their attachments, passing on the row ids the add methods return. Two running
 * counters supply default guids, so a fixture built by the same sequence of calls gets the same
 * guids. Columns dropped by an option are removed from the table definitions and left out again
 * when rows are inserted.
 */
#include "kit/sms_db.h"

namespace velmor::kit {

// Turns a counter into a repeatable guid: n = 7 ends in 000000000007 and n = 900001 in
// 000000900001. Distinct counters give distinct guids, which the UNIQUE guid columns depend on.
QString guidFor(qint64 n)
{
    // The width of 12 is a minimum, so a number with more digits lengthens the last group instead
    // of being cut.
    return QStringLiteral("A0B1C2D3-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}

namespace {

// Drops the definitions of columns switched off.
QStringList withoutColumns(const QStringList& defs, const QStringList& dropped)
{
    // The input order is kept, so a table with columns switched off still lists the remaining ones
    // in the order they were written.
    QStringList out;
    for (const QString& def : defs) {
        // The column name is the text before the first space, so "message_date INTEGER DEFAULT 0"
        // is matched as "message_date". The match is exact and case-sensitive: dropping
        // "associated_message_guid" does not touch "associated_message_emoji". A name in dropped
        // that this table lacks has no effect, which lets one list serve several tables.
        if (!dropped.contains(def.section(' ', 0, 0)))
            out.append(def);
    }
    return out;
}

} // namespace

// Leaves the database with its complete, empty set of tables, so the add methods can be called as
// soon as the object exists. The layout cannot change afterwards, because the options are read
// here once to create it.
SmsDb::SmsDb(const QString& path, const SmsDbOptions& options) : options_(options), db_(path)
{
    if (options_.wal)
        db_.useWal();
    // This has to run before the first table is created: SQLite fixes the text encoding when the
    // database gets its content and ignores a later change. An empty option keeps SQLite's
    // default.
    if (!options_.encoding.isEmpty())
        db_.exec(QStringLiteral("PRAGMA encoding='%1'").arg(options_.encoding));
    if (options_.olderSchema)
        createOlderSchema();
    else
        createCurrentSchema();
}

// Collects the switched-off columns in one list, then filters the message, chat, chat_message_join
// and attachment definitions through it. A column name put in that list disappears from all four
// tables, so a new switch must use a name that is not also needed in another of them.
void SmsDb::createCurrentSchema()
{
    // Column order of the phone's own tables (iOS 16/17).
    QStringList dropped;
    if (!options_.attributedBody)
        dropped << "attributedBody";
    if (!options_.balloons)
        dropped << "balloon_bundle_id" << "payload_data";
    if (!options_.associatedMessages)
        dropped << "associated_message_guid" << "associated_message_type" << "associated_message_range_location"
                << "associated_message_range_length";
    // Separate from the associated message switch above, so a test can have the guid, type and
    // range columns while the emoji column is absent.
    if (!options_.associatedMessageEmoji)
        dropped << "associated_message_emoji";
    if (!options_.destinationCallerId)
        dropped << "destination_caller_id";
    if (!options_.blackholedChats)
        dropped << "is_blackholed";
    if (!options_.joinMessageDate)
        dropped << "message_date";
    if (!options_.transferName)
        dropped << "transfer_name";
    if (!options_.hideAttachment)
        dropped << "hide_attachment";

    db_.createTable("_SqliteDatabaseProperties", {"key TEXT", "value TEXT"}, {"UNIQUE(key)"});
    // guid is UNIQUE NOT NULL, which is why addMessage makes one up when the test gives none. Many
    // columns here are never set by addMessage and take their declared default or NULL; a test
    // reaches them through the extra map of a message.
    db_.createTable("message",
                    withoutColumns(
                        {"ROWID INTEGER PRIMARY KEY AUTOINCREMENT", "guid TEXT UNIQUE NOT NULL", "text TEXT",
                         "replace INTEGER DEFAULT 0", "service_center TEXT", "handle_id INTEGER DEFAULT 0",
                         "subject TEXT", "country TEXT", "attributedBody BLOB", "version INTEGER DEFAULT 0",
                         "type INTEGER DEFAULT 0", "service TEXT", "account TEXT", "account_guid TEXT",
                         "error INTEGER DEFAULT 0", "date INTEGER", "date_read INTEGER", "date_delivered INTEGER",
                         "is_delivered INTEGER DEFAULT 0", "is_finished INTEGER DEFAULT 0",
                         "is_emote INTEGER DEFAULT 0", "is_from_me INTEGER DEFAULT 0", "is_empty INTEGER DEFAULT 0",
                         "is_delayed INTEGER DEFAULT 0", "is_auto_reply INTEGER DEFAULT 0",
                         "is_prepared INTEGER DEFAULT 0", "is_read INTEGER DEFAULT 0",
                         "is_system_message INTEGER DEFAULT 0", "is_sent INTEGER DEFAULT 0",
                         "has_dd_results INTEGER DEFAULT 0", "is_service_message INTEGER DEFAULT 0",
                         "is_forward INTEGER DEFAULT 0", "was_downgraded INTEGER DEFAULT 0",
                         "is_archive INTEGER DEFAULT 0", "cache_has_attachments INTEGER DEFAULT 0",
                         "cache_roomnames TEXT", "was_data_detected INTEGER DEFAULT 0",
                         "was_deduplicated INTEGER DEFAULT 0", "is_audio_message INTEGER DEFAULT 0",
                         "is_played INTEGER DEFAULT 0", "date_played INTEGER", "item_type INTEGER DEFAULT 0",
                         "other_handle INTEGER DEFAULT 0", "group_title TEXT", "group_action_type INTEGER DEFAULT 0",
                         "share_status INTEGER DEFAULT 0", "share_direction INTEGER DEFAULT 0",
                         "is_expirable INTEGER DEFAULT 0", "expire_state INTEGER DEFAULT 0",
                         "message_action_type INTEGER DEFAULT 0", "message_source INTEGER DEFAULT 0",
                         "associated_message_guid TEXT", "associated_message_type INTEGER DEFAULT 0",
                         "balloon_bundle_id TEXT", "payload_data BLOB", "expressive_send_style_id TEXT",
                         "associated_message_range_location INTEGER DEFAULT 0",
                         "associated_message_range_length INTEGER DEFAULT 0", "time_expressive_send_played INTEGER",
                         "message_summary_info BLOB", "ck_sync_state INTEGER DEFAULT 0", "ck_record_id TEXT",
                         "ck_record_change_tag TEXT", "destination_caller_id TEXT", "is_corrupt INTEGER DEFAULT 0",
                         "reply_to_guid TEXT", "sort_id INTEGER", "is_spam INTEGER DEFAULT 0",
                         "has_unseen_mention INTEGER DEFAULT 0", "thread_originator_guid TEXT",
                         "thread_originator_part TEXT", "syndication_ranges TEXT", "synced_syndication_ranges TEXT",
                         "was_delivered_quietly INTEGER DEFAULT 0", "did_notify_recipient INTEGER DEFAULT 0",
                         "date_retracted INTEGER", "date_edited INTEGER", "was_detonated INTEGER DEFAULT 0",
                         "part_count INTEGER", "is_stewie INTEGER DEFAULT 0", "is_kt_verified INTEGER DEFAULT 0",
                         "is_sos INTEGER DEFAULT 0", "is_critical INTEGER DEFAULT 0",
                         "bia_reference_id TEXT DEFAULT NULL", "associated_message_emoji TEXT"},
                        dropped));
    // The pair of address and service is unique, not the address alone: one phone number may have
    // both an SMS and an iMessage row, while adding the same pair twice breaks the constraint.
    db_.createTable("handle",
                    {"ROWID INTEGER PRIMARY KEY AUTOINCREMENT UNIQUE", "id TEXT NOT NULL", "country TEXT",
                     "service TEXT NOT NULL", "uncanonicalized_id TEXT", "person_centric_id TEXT"},
                    {"UNIQUE (id, service)"});
    db_.createTable("chat",
                    withoutColumns(
                        {"ROWID INTEGER PRIMARY KEY AUTOINCREMENT", "guid TEXT UNIQUE NOT NULL", "style INTEGER",
                         "state INTEGER", "account_id TEXT", "properties BLOB", "chat_identifier TEXT",
                         "service_name TEXT", "room_name TEXT", "account_login TEXT", "is_archived INTEGER DEFAULT 0",
                         "last_addressed_handle TEXT", "display_name TEXT", "group_id TEXT",
                         "is_filtered INTEGER DEFAULT 0", "successful_query INTEGER", "engram_id TEXT",
                         "server_change_token TEXT", "ck_sync_state INTEGER DEFAULT 0", "original_group_id TEXT",
                         "last_read_message_timestamp INTEGER DEFAULT 0", "cloudkit_record_id TEXT",
                         "last_addressed_sim_id TEXT", "is_blackholed INTEGER DEFAULT 0",
                         "syndication_date INTEGER DEFAULT 0", "syndication_type INTEGER DEFAULT 0",
                         "is_recovered INTEGER DEFAULT 0", "is_deleting_incoming_messages INTEGER DEFAULT 0"},
                        dropped));
    db_.createTable("chat_handle_join",
                    {"chat_id INTEGER REFERENCES chat (ROWID) ON DELETE CASCADE",
                     "handle_id INTEGER REFERENCES handle (ROWID) ON DELETE CASCADE"},
                    {"UNIQUE(chat_id, handle_id)"});
    // message_date repeats the date of the message in the join row. The primary key allows a
    // message in several chats, but only once in each.
    db_.createTable("chat_message_join",
                    withoutColumns({"chat_id INTEGER REFERENCES chat (ROWID) ON DELETE CASCADE",
                                    "message_id INTEGER REFERENCES message (ROWID) ON DELETE CASCADE",
                                    "message_date INTEGER DEFAULT 0"},
                                   dropped),
                    {"PRIMARY KEY (chat_id, message_id)"});
    // This table refers to attachment before that table is created. SQLite accepts this, since it
    // does not look up the parent table when the child is declared.
    db_.createTable("message_attachment_join",
                    {"message_id INTEGER REFERENCES message (ROWID) ON DELETE CASCADE",
                     "attachment_id INTEGER REFERENCES attachment (ROWID) ON DELETE CASCADE"},
                    {"UNIQUE(message_id, attachment_id)"});
    db_.createTable("attachment",
                    withoutColumns(
                        {"ROWID INTEGER PRIMARY KEY AUTOINCREMENT", "guid TEXT UNIQUE NOT NULL",
                         "created_date INTEGER DEFAULT 0", "start_date INTEGER DEFAULT 0", "filename TEXT",
                         "uti TEXT", "mime_type TEXT", "transfer_state INTEGER DEFAULT 0",
                         "is_outgoing INTEGER DEFAULT 0", "user_info BLOB", "transfer_name TEXT",
                         "total_bytes INTEGER DEFAULT 0", "is_sticker INTEGER DEFAULT 0", "sticker_user_info BLOB",
                         "attribution_info BLOB", "hide_attachment INTEGER DEFAULT 0",
                         "ck_sync_state INTEGER DEFAULT 0", "ck_server_change_token_blob BLOB",
                         "ck_record_id TEXT", "original_guid TEXT UNIQUE NOT NULL",
                         "is_commsafety_sensitive INTEGER DEFAULT 0"},
                        dropped));
    if (options_.phoneIndexes) {
        for (const char* sql : {
                 "CREATE INDEX chat_message_join_idx_message_id_only ON chat_message_join(message_id)",
                 "CREATE INDEX chat_handle_join_idx_handle_id ON chat_handle_join(handle_id)",
                 "CREATE INDEX message_attachment_join_idx_message_id ON message_attachment_join(message_id)",
                 "CREATE INDEX message_attachment_join_idx_attachment_id ON message_attachment_join(attachment_id)",
                 "CREATE INDEX message_idx_handle ON message(handle_id, date)",
                 "CREATE INDEX message_idx_date ON message(date)",
                 "CREATE INDEX message_idx_associated_message ON message(associated_message_guid)",
                 "CREATE INDEX chat_idx_chat_identifier ON chat(chat_identifier)",
                 "CREATE INDEX chat_idx_chat_room_name_service_name ON chat(room_name, service_name)",
             })
            db_.exec(QString::fromLatin1(sql));
        // An index cannot name a column the table lacks, so without message_date a plain index on
        // chat_id takes the place of the combined one.
        db_.exec(options_.joinMessageDate ? "CREATE INDEX chat_message_join_idx_message_date_id_chat_id ON "
                                            "chat_message_join(chat_id, message_date, message_id)"
                                          : "CREATE INDEX chat_message_join_idx_chat_id ON chat_message_join(chat_id)");
    }
    // markRecentlyDeleted needs this table, so it can be used only when this option is on. The
    // CHECK refuses a delete_date of 0, which is what storedDate gives for a time exactly at
    // kAppleEpoch.
    if (options_.recoverableMessages) {
        db_.createTable("chat_recoverable_message_join",
                        {"chat_id INTEGER REFERENCES chat (ROWID) ON DELETE CASCADE",
                         "message_id INTEGER REFERENCES message (ROWID) ON DELETE CASCADE", "delete_date INTEGER",
                         "ck_sync_state INTEGER DEFAULT 0"},
                        {"PRIMARY KEY (chat_id, message_id)", "CHECK (delete_date != 0)"});
    }
}

// Creates a layout without handle, chat or join tables, so addHandle, addChat, addAttachment and
// the join methods have nothing to write to here. Messages carry their address themselves, and
// attachments go in through addMadridAttachment and addMessagePiece. The switches for single
// columns, the indexes and the recoverable table are not consulted.
void SmsDb::createOlderSchema()
{
    // iOS 5: SMS and iMessage rows share one table; iMessage columns carry "madrid_".
    db_.createTable("_SqliteDatabaseProperties", {"key TEXT", "value TEXT"}, {"UNIQUE(key)"});
    db_.createTable("message",
                    {"ROWID INTEGER PRIMARY KEY AUTOINCREMENT", "address TEXT", "date INTEGER", "text TEXT",
                     "flags INTEGER", "replace INTEGER", "svc_center TEXT", "group_id INTEGER",
                     "association_id INTEGER", "height INTEGER", "UIFlags INTEGER", "version INTEGER",
                     "subject TEXT", "country TEXT", "headers BLOB", "recipients BLOB", "read INTEGER",
                     "madrid_attributedBody BLOB", "madrid_handle TEXT", "madrid_version INTEGER",
                     "madrid_guid TEXT", "madrid_type INTEGER", "madrid_roomname TEXT", "madrid_service TEXT",
                     "madrid_account TEXT", "madrid_flags INTEGER", "madrid_attachmentInfo BLOB",
                     "madrid_url TEXT", "madrid_error INTEGER", "is_madrid INTEGER",
                     "madrid_date_read INTEGER", "madrid_date_delivered INTEGER", "madrid_account_guid TEXT"});
    db_.createTable("msg_group", {"ROWID INTEGER PRIMARY KEY AUTOINCREMENT", "type INTEGER",
                                  "newest_message INTEGER", "unread_count INTEGER", "hash INTEGER"});
    db_.createTable("group_member", {"ROWID INTEGER PRIMARY KEY AUTOINCREMENT", "group_id INTEGER",
                                     "address TEXT", "country TEXT"});
    db_.createTable("msg_pieces",
                    {"ROWID INTEGER PRIMARY KEY AUTOINCREMENT", "message_id INTEGER", "data BLOB",
                     "part_id INTEGER", "preview_part INTEGER", "content_type TEXT", "height INTEGER",
                     "version INTEGER", "flags INTEGER", "content_id TEXT", "content_loc TEXT", "headers BLOB"});
    db_.createTable("madrid_attachment",
                    {"ROWID INTEGER PRIMARY KEY AUTOINCREMENT", "attachment_guid TEXT", "created_date INTEGER",
                     "start_date INTEGER", "filename TEXT", "uti_type TEXT", "mime_type TEXT",
                     "transfer_state INTEGER", "is_incoming INTEGER", "message_id INTEGER"});
    db_.createTable("madrid_chat",
                    {"ROWID INTEGER PRIMARY KEY AUTOINCREMENT", "style INTEGER", "state INTEGER",
                     "account_id TEXT", "properties BLOB", "chat_identifier TEXT", "service_name TEXT",
                     "guid TEXT", "room_name TEXT", "account_login TEXT", "participants BLOB"});
}

// Converts Unix seconds to the unit and epoch the chosen layout stores. For a time of kAppleEpoch
// + 60, the older layout stores 60 for an iMessage and the Unix time unchanged for an SMS. The
// current layout ignores the service and stores 60, or 60000000000 with nanosecondDates.
qint64 SmsDb::storedDate(qint64 unixTime, bool iMessage) const
{
    if (options_.olderSchema)
        return iMessage ? unixTime - kAppleEpoch : unixTime;
    const qint64 sinceApple = unixTime - kAppleEpoch;
    // In nanoseconds a signed 64-bit value reaches about 292 years either side of the epoch; times
    // further away would overflow. The LL suffix marks the factor as 64-bit.
    return options_.nanosecondDates ? sinceApple * 1000000000LL : sinceApple;
}

// The address is stored both as id and as uncanonicalized_id. The returned row id is what chats
// list in handles and messages give as handle.
qint64 SmsDb::addHandle(const QString& address, const QString& service, const QString& country)
{
    return db_.insert("handle", {{"id", address}, {"service", service}, {"country", country},
                                 {"uncanonicalized_id", address}});
}

// A non-empty roomName is what makes a chat a group; the number of handles plays no part. That one
// test decides the guid's middle sign, the style and whether room_name is NULL.
qint64 SmsDb::addChat(const SmsChat& chat)
{
    // The counter is shared with addAttachment and advances even when the test supplies a guid.
    // Inserting another chat or attachment earlier therefore shifts the default guids of those
    // that follow.
    const qint64 serial = ++serial_;
    const bool group = !chat.roomName.isEmpty();
    QVariantMap row{
        {"guid", chat.guid.isEmpty() ? QStringLiteral("%1;%2;%3#%4")
                                           .arg(chat.service, group ? "+" : "-", chat.identifier)
                                           .arg(serial)
                                     : chat.guid},
        {"style", group ? 43 : 45},
        {"state", 3},
        {"chat_identifier", chat.identifier},
        {"service_name", chat.service},
        {"room_name", group ? QVariant(chat.roomName) : QVariant()},
        {"account_login", chat.accountLogin},
        {"last_addressed_handle", chat.lastAddressedHandle},
        {"display_name", chat.displayName},
        {"group_id", chat.groupId.isEmpty() ? guidFor(900000 + serial) : chat.groupId},
        {"is_blackholed", chat.blackholed ? 1 : 0},
    };
    // Inserting into the map replaces an existing key, so extra values win over the ones above.
    // Unlike addMessage, nothing here checks that the named columns exist.
    for (auto it = chat.extra.begin(); it != chat.extra.end(); ++it)
        row.insert(it.key(), it.value());
    const qint64 id = db_.insertKnown("chat", row);
    // The chat row must exist first because the join needs its id. Each handle should appear once,
    // as the join table holds a chat and handle pair only once.
    for (qint64 h : chat.handles)
        joinHandle(id, h);
    return id;
}

// Writes one message in the layout of the database and, in the current layout, joins it to its
// chat. The same SmsMessage fields serve both layouts, but the older one uses address and
// recipients where the current one uses handle and chat. In many text and blob fields an empty
// value becomes NULL; for text only a null string does, so an empty non-null text is stored as an
// empty string.
qint64 SmsDb::addMessage(const SmsMessage& m)
{
    // Messages count separately from chats and attachments, so adding either of those does not
    // change the default message guids. The number is used up even when the test gives its own
    // guid.
    const qint64 serial = ++messageSerial_;
    const bool iMessage = m.service == QLatin1String("iMessage");
    QVariantMap row;
    if (options_.olderSchema) {
        // The service decides which half of the row is filled. An iMessage puts its address in
        // madrid_handle and leaves address NULL; an SMS does the reverse and also has a NULL
        // madrid_guid. Direction lies in flags for an SMS (3 sent, 2 received) and in madrid_flags
        // for an iMessage, with the other column 0.
        row = {
            {"address", iMessage ? QVariant() : QVariant(m.address)},
            {"date", storedDate(m.time, iMessage)},
            {"text", m.text.isNull() ? QVariant() : QVariant(m.text)},
            {"flags", iMessage ? 0 : (m.fromMe ? 3 : 2)},
            {"subject", m.subject.isEmpty() ? QVariant() : QVariant(m.subject)},
            {"recipients", m.recipients.isEmpty() ? QVariant() : QVariant(m.recipients)},
            {"read", 1},
            {"madrid_attributedBody", m.attributedBody.isEmpty() ? QVariant() : QVariant(m.attributedBody)},
            {"madrid_handle", iMessage ? QVariant(m.address) : QVariant()},
            {"madrid_guid", iMessage ? QVariant(m.guid.isEmpty() ? guidFor(serial) : m.guid) : QVariant()},
            {"madrid_roomname", m.roomNames.isEmpty() ? QVariant() : QVariant(m.roomNames)},
            {"madrid_service", iMessage ? QVariant("Madrid") : QVariant()},
            {"madrid_account", m.account.isEmpty() ? QVariant() : QVariant(m.account)},
            // madrid_flags: bit 2 marks a row sent by the owner.
            {"madrid_flags", iMessage ? (m.fromMe ? 36869 : 12289) : 0},
            {"madrid_error", m.error},
            {"is_madrid", iMessage ? 1 : 0},
        };
    } else {
        // Direction is held in is_from_me and repeated in is_sent, while is_read is 1 only for
        // received messages. Columns that a switch removed are still put in the map; the insert
        // below leaves them out.
        row = {
            {"guid", m.guid.isEmpty() ? guidFor(serial) : m.guid},
            {"text", m.text.isNull() ? QVariant() : QVariant(m.text)},
            {"handle_id", m.handle},
            {"subject", m.subject.isEmpty() ? QVariant() : QVariant(m.subject)},
            {"attributedBody", m.attributedBody.isEmpty() ? QVariant() : QVariant(m.attributedBody)},
            {"service", m.service},
            {"account", m.account.isEmpty() ? QVariant() : QVariant(m.account)},
            {"error", m.error},
            {"date", storedDate(m.time)},
            {"date_read", 0},
            {"date_delivered", 0},
            {"is_delivered", 1},
            {"is_finished", 1},
            {"is_from_me", m.fromMe ? 1 : 0},
            {"is_read", m.fromMe ? 0 : 1},
            {"is_sent", m.fromMe ? 1 : 0},
            {"cache_roomnames", m.roomNames.isEmpty() ? QVariant() : QVariant(m.roomNames)},
            {"is_audio_message", m.audio ? 1 : 0},
            {"item_type", m.itemType},
            {"other_handle", m.otherHandle},
            {"group_title", m.groupTitle.isEmpty() ? QVariant() : QVariant(m.groupTitle)},
            {"group_action_type", m.groupActionType},
            {"message_action_type", m.messageActionType},
            {"associated_message_guid", m.associatedGuid.isEmpty() ? QVariant() : QVariant(m.associatedGuid)},
            {"associated_message_type", m.associatedType},
            {"associated_message_range_location", m.associatedRangeLocation},
            {"associated_message_range_length", m.associatedRangeLength},
            {"associated_message_emoji", m.associatedEmoji.isEmpty() ? QVariant() : QVariant(m.associatedEmoji)},
            {"balloon_bundle_id", m.balloonBundleId.isEmpty() ? QVariant() : QVariant(m.balloonBundleId)},
            {"payload_data", m.payloadData.isEmpty() ? QVariant() : QVariant(m.payloadData)},
            {"destination_caller_id",
             m.destinationCallerId.isEmpty() ? QVariant() : QVariant(m.destinationCallerId)},
        };
    }
    // Extra values replace the computed ones, so {"is_read", 0} makes a received message unread.
    // Replacing "date" this way changes the message row alone: the join row below still takes its
    // date from m.time.
    for (auto it = m.extra.begin(); it != m.extra.end(); ++it)
        row.insert(it.key(), it.value());
    // Strict for columns a test names itself; quiet for the ones a schema switch dropped.
    for (auto it = m.extra.begin(); it != m.extra.end(); ++it) {
        // With balloons off, setting balloonBundleId is quietly ignored, but naming
        // "balloon_bundle_id" in extra throws. The check comes before the insert, so a misspelt
        // column name leaves no half-made row behind.
        if (!db_.hasColumn("message", it.key()))
            throw FixtureError(("table message has no column " + it.key()).toStdString());
    }
    const qint64 id = db_.insertKnown("message", row);
    // A chat of 0 means the message belongs to none, and no row can have that id because
    // AUTOINCREMENT starts at 1. The older layout has no join table, so the chat is ignored there.
    if (m.chat != 0 && !options_.olderSchema)
        joinChat(m.chat, id, m.time);
    return id;
}

// Can also be called directly to put a message in a further chat. The caller passes the message's
// Unix time again, since it is not read back from the message row; a different value makes the two
// dates disagree.
void SmsDb::joinChat(qint64 chat, qint64 message, qint64 time)
{
    // insertKnown is needed here because message_date may have been switched off, whereas the
    // columns of the other join tables are fixed.
    db_.insertKnown("chat_message_join", {{"chat_id", chat}, {"message_id", message},
                                          {"message_date", storedDate(time)}});
}

void SmsDb::joinHandle(qint64 chat, qint64 handle)
{
    db_.insert("chat_handle_join", {{"chat_id", chat}, {"handle_id", handle}});
}

// Links the two rows and sets the message's attachment flag, so the flag agrees with the join. The
// message must already be in the table, or the UPDATE matches no row. It also overrides a
// cache_has_attachments value of 0 given through extra.
void SmsDb::joinAttachment(qint64 message, qint64 attachment)
{
    db_.insert("message_attachment_join", {{"message_id", message}, {"attachment_id", attachment}});
    db_.exec(QStringLiteral("UPDATE message SET cache_has_attachments=1 WHERE ROWID=%1").arg(message));
}

// A null filename, MIME type or transfer name is stored as NULL while an empty one stays an empty
// string, so tests can tell the two apart. For uti both become NULL.
qint64 SmsDb::addAttachment(const SmsAttachment& a)
{
    const qint64 serial = ++serial_;
    // The guid is also stored as original_guid, and both columns are UNIQUE NOT NULL. A test that
    // gives its own guid must therefore not repeat one, and a default is made when it gives none.
    const QString guid = a.guid.isEmpty() ? QStringLiteral("at_0_") + guidFor(serial) : a.guid;
    QVariantMap row{
        {"guid", guid},
        {"created_date", 0},
        {"filename", a.filename.isNull() ? QVariant() : QVariant(a.filename)},
        {"uti", a.uti.isEmpty() ? QVariant() : QVariant(a.uti)},
        {"mime_type", a.mimeType.isNull() ? QVariant() : QVariant(a.mimeType)},
        {"transfer_state", 5},
        {"transfer_name", a.transferName.isNull() ? QVariant() : QVariant(a.transferName)},
        {"total_bytes", a.totalBytes},
        {"hide_attachment", a.hide},
        {"original_guid", guid},
    };
    for (auto it = a.extra.begin(); it != a.extra.end(); ++it)
        row.insert(it.key(), it.value());
    const qint64 id = db_.insertKnown("attachment", row);
    // A message of 0 leaves the attachment without an owner; joinAttachment can link it later, or
    // link it to further messages.
    if (a.message != 0)
        joinAttachment(a.message, id);
    return id;
}

// Only adds the recoverable row; an existing chat_message_join row for the message stays.
// deleteTime is in Unix seconds and is converted like message dates, so it must not equal
// kAppleEpoch, and each chat and message pair can be marked once.
void SmsDb::markRecentlyDeleted(qint64 chat, qint64 message, qint64 deleteTime)
{
    db_.insert("chat_recoverable_message_join",
               {{"chat_id", chat}, {"message_id", message}, {"delete_date", storedDate(deleteTime)}});
}

// For the older layout only. The attachment names its message directly in message_id instead of
// through a join table, so the message is added first and its returned id passed here.
qint64 SmsDb::addMadridAttachment(const MadridAttachment& a)
{
    return db_.insert("madrid_attachment", {{"attachment_guid", a.guid},
                                            {"created_date", 0},
                                            {"filename", a.filename},
                                            {"uti_type", a.uti},
                                            {"mime_type", a.mimeType},
                                            {"transfer_state", 5},
                                            {"is_incoming", 1},
                                            {"message_id", a.message}});
}

// For the older layout only. Several pieces may share one message and are told apart by part_id.
// Null data or a null content type is stored as NULL, while empty values are kept as empty.
qint64 SmsDb::addMessagePiece(const MessagePiece& p)
{
    return db_.insert("msg_pieces", {{"message_id", p.message},
                                     {"data", p.data.isNull() ? QVariant() : QVariant(p.data)},
                                     {"part_id", p.part},
                                     {"preview_part", 0},
                                     {"content_type", p.contentType.isNull() ? QVariant() : QVariant(p.contentType)},
                                     {"flags", 0}});
}

} // namespace velmor::kit
