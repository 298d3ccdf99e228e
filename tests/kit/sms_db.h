#pragma once
// Builder of the phone's message database (sms.db) with the phone's own table and column
// names, in the phone's column order. One switch per schema feature, so a test says in
// one line which phone it imitates; adding a row is one call:
//
//   kit::SmsDb db(path);                                   // the current schema
//   const qint64 h = db.addHandle("+1 (555) 010-2000");
//   const qint64 c = db.addChat({.identifier = "+15550102000", .handles = {h}});
//   db.addMessage({.text = "hi", .handle = h, .chat = c, .time = 1600000000});
//
//   kit::SmsDb old(path, {.olderSchema = true});          // madrid_*, msg_pieces, no handle
//   old.addMessage({.text = "hi", .time = 1300000000, .service = "SMS", .address = "5550102000"});
//
// Times are given as seconds since 1970; the builder stores them as the schema does
// (nanoseconds or seconds since 2001; older-schema SMS rows in seconds since 1970).
#include "kit/fixture_db.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariantMap>

namespace velmor::kit {

struct SmsDbOptions {
    bool olderSchema = false;            // iOS 5 layout: madrid_* columns, madrid_attachment, msg_pieces; no
                                         // handle, chat or join tables
    bool attributedBody = true;          // message.attributedBody
    bool balloons = true;                // message.balloon_bundle_id, payload_data
    bool associatedMessages = true;      // message.associated_message_guid/_type/_range_location/_range_length
    bool associatedMessageEmoji = false; // message.associated_message_emoji (newest phones)
    bool destinationCallerId = true;     // message.destination_caller_id
    bool recoverableMessages = true;     // table chat_recoverable_message_join
    bool blackholedChats = true;         // chat.is_blackholed
    bool joinMessageDate = true;         // chat_message_join.message_date
    bool transferName = true;            // attachment.transfer_name
    bool hideAttachment = true;          // attachment.hide_attachment
    bool nanosecondDates = true;         // dates in nanoseconds since 2001 (iOS 11 and later), else seconds
    bool phoneIndexes = true;            // the phone's indexes (the joins of the readers rely on them)
    bool wal = false;                    // write-ahead log; close(true) leaves the last rows in "-wal"
    QString encoding;                    // PRAGMA encoding ("UTF-16le", "UTF-16be"); empty: UTF-8
};

// Seconds from 1970-01-01 to 2001-01-01.
constexpr qint64 kAppleEpoch = 978307200;

// A GUID-shaped text (36 characters) made from a number, so tests can name rows' GUIDs.
QString guidFor(qint64 n);

struct SmsChat {
    QString identifier;                  // chat_identifier: the other party's address, or the group's id
    QList<qint64> handles;               // chat_handle_join rows
    QString roomName;                    // room_name: set for group chats ("chat" and digits on the phone)
    QString displayName;                 // display_name: the group name the user gave
    QString groupId;                     // group_id (made from the row when empty)
    QString lastAddressedHandle;         // last_addressed_handle: the owner's number used in the chat
    QString accountLogin;                // account_login ("E:" or "P:" and the owner's account)
    QString service = QStringLiteral("iMessage");
    bool blackholed = false;             // is_blackholed (filtered chats)
    QString guid;                        // made when empty
    QVariantMap extra;                   // any other chat column by name
};

struct SmsMessage {
    QString text;
    qint64 handle = 0;                   // handle_id (current schema)
    qint64 chat = 0;                     // chat_message_join row (0: none)
    qint64 time = 0;                     // seconds since 1970
    bool fromMe = false;
    QString service = QStringLiteral("iMessage"); // "SMS" for a text message
    QString subject;
    QString guid;                        // empty: guidFor(n) for the n-th message added (its ROWID)
    QByteArray attributedBody;
    QString balloonBundleId;
    QByteArray payloadData;
    QString associatedGuid;              // associated_message_guid ("p:0/" and the target's GUID)
    int associatedType = 0;
    int associatedRangeLocation = 0;
    int associatedRangeLength = 0;
    QString associatedEmoji;
    QString roomNames;                   // cache_roomnames: the group's room name
    QString destinationCallerId;
    QString account;                     // account ("E:" or "P:" and the owner's account)
    int itemType = 0;
    int groupActionType = 0;
    int messageActionType = 0;
    qint64 otherHandle = 0;
    QString groupTitle;
    int error = 0;
    bool audio = false;                  // is_audio_message
    QString address;                     // older schema: the SMS address, or madrid_handle of an iMessage
    QByteArray recipients;               // older schema: the recipients property list
    QVariantMap extra;                   // any other message column by name (overrides the fields above)
};

struct SmsAttachment {
    QString filename;                    // the path on the phone, often starting with "~"
    QString mimeType;
    QString transferName;                // the name it was sent with
    qint64 totalBytes = 0;
    int hide = 0;                        // hide_attachment
    QString uti;
    QString guid;                        // made when empty
    qint64 message = 0;                  // message_attachment_join row (0: none); marks the message
    QVariantMap extra;
};

// Older schema: the attachment of an iMessage, looked up by its file-transfer GUID.
struct MadridAttachment {
    QString guid;                        // attachment_guid, the file-transfer identifier
    QString filename;
    QString mimeType;
    QString uti;
    qint64 message = 0;
};

// Older schema: one part of an MMS message.
struct MessagePiece {
    QVariant message;                    // message_id (an integer; any value for odd-row tests)
    QVariant part;                       // part_id
    QString contentType;                 // content_type
    QByteArray data;
};

class SmsDb {
public:
    explicit SmsDb(const QString& path, const SmsDbOptions& options = {});

    const SmsDbOptions& options() const { return options_; }
    const QString& path() const { return db_.path(); }
    FixtureDb& db() { return db_; }

    // Current schema.
    qint64 addHandle(const QString& address, const QString& service = QStringLiteral("iMessage"),
                     const QString& country = QStringLiteral("us"));
    qint64 addChat(const SmsChat& chat);
    qint64 addMessage(const SmsMessage& message);
    qint64 addAttachment(const SmsAttachment& attachment);
    void joinChat(qint64 chat, qint64 message, qint64 time = 0);
    void joinAttachment(qint64 message, qint64 attachment);
    void joinHandle(qint64 chat, qint64 handle);
    // A row of chat_recoverable_message_join: the phone lists the message as recently deleted.
    void markRecentlyDeleted(qint64 chat, qint64 message, qint64 deleteTime = 1700000000);

    // Older schema.
    qint64 addMadridAttachment(const MadridAttachment& attachment);
    qint64 addMessagePiece(const MessagePiece& piece);

    // The stored form of a time (seconds since 1970) for this schema; iMessage rows of the
    // older schema count from 2001, its SMS rows from 1970.
    qint64 storedDate(qint64 unixTime, bool iMessage = true) const;

    // Commits and closes; keepWal leaves the last transaction in the "-wal" file.
    void close(bool keepWal = false) { db_.close(keepWal); }

private:
    void createCurrentSchema();
    void createOlderSchema();

    SmsDbOptions options_;
    FixtureDb db_;
    qint64 serial_ = 0;        // GUIDs made for chats and attachments that name none
    qint64 messageSerial_ = 0; // messages: guidFor(n) for the n-th message added
};

} // namespace velmor::kit
