#pragma once
// The message store of the iPhone's SMS and iMessage history (message source 0). Besides
// the base's lists it keeps the tables its readers build while they read the phone's
// message database, address book and settings files, and it makes conversation keys.
//
// Each reader opens the database it reads for the time of the read, read-only, and
// passes the connection to the table readers it calls: no connection outlives a read or
// is kept in the store, and nothing is ever written to a phone database or its "-wal".
// The readers live in one file per table family (address_book_rows.cpp,
// attachment_rows.cpp, old_schema_rows.cpp, contact_matching.cpp, phone_settings.cpp).
#include "model/message_manager.h"
#include "model/participant_record.h"
#include "platform/sqlite.h"
#include "readers/sms/sms_records.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <map>
#include <optional>

namespace velmor {

struct ListedChatColumns;
struct MessageColumns;
struct MessageRowContext;

// One part of an MMS message of the older schema: {"rowid", "content_type", "message",
// "attachment", "attachmentfileext1", "attachmentfileext2"}.
using MessagePieceEntry = QVariantMap;
// An iMessage attachment of the older schema: {"rowid", "filename", "mime_type"}.
using MadridAttachmentEntry = QVariantMap;

class SMSMessageManager : public MessageManager {
public:
    SMSMessageManager();

    // The base's clear, then every table of the store; the recently-deleted set, once
    // made, stays (empty).
    void clear() override;

    // Reads the handle table into HandleIDToAddressDictionary (addresses cleaned); false
    // when the database has none (the older schema). onRow runs once per handle.
    bool ReadHandleTable(const SqliteDb& db, const std::function<void()>& onRow = {});
    // Matches the address of every handle read, in ascending handle row id, so that an
    // address no contact owns gets its made-up contact (and conversation key) from its
    // first handle whatever order the reader meets the handles in: both read modes then
    // file an address shared by an SMS and an iMessage handle under the same key.
    void MatchHandleAddresses();

    // ---- conversation keys

    // The conversation key of a one-to-one chat from its handle id: the matched contact's
    // key, or the address key; empty when the handle is unknown.
    QString GenerateMessageIndexRecordKeyForHandle(const QString& handleID);

    // "NONECONTACTG" and the group identifier (the chat's room name).
    static QString GenerateMessageIndexRecordKey(const QString& groupIdentifier);
    // The contact's Key, so that all chats with one contact form one conversation, unless
    // CONST_CURRENTTHREADUNDER is "2" or there is no contact; then the address key.
    static QString GenerateMessageIndexRecordKey(const TMessagePersonRecordPtr& contact,
                                                 const QString& addressKey);

    // ---- address book (address_book_rows.cpp) and contact matching (contact_matching.cpp)

    // Reads ABPhoneLastFour, ABMultiValue and ABPerson of FAddressBookDBPath; false when
    // the file is missing or cannot be opened.
    bool readAddressBook(unsigned sectionIndex, unsigned sectionPercent, unsigned notifyType);
    // Reads ABFullSizeImage of FAddressBookImagesDBPath into the contacts' icons.
    bool readAddressBookImages(unsigned sectionIndex, unsigned sectionPercent, unsigned notifyType);

    // The contact owning an address, or one made up for it; *addressKey receives the
    // multi-value id the conversation of that address is filed under. The iMessage flag
    // plays no part: an SMS and an iMessage from one address match the same contact.
    TMessagePersonRecordPtr GetABPersonObjectFromAddress(const QString& address, const QString& handleID,
                                                         bool isiMessage, QString* addressKey);

    void AddToABPhoneLastFour(const QString& lastFour, const QString& multiValueID);
    void AddToABMultiValue(const QString& multiValueID, const QString& recordID, const QString& value,
                           quint64 sourceType);
    void AddToABPerson(const QString& key, const TMessagePersonRecordPtr& person);

    // The number of equal UTF-16 units at the ends of the two texts.
    static int sameSuffixCount(const QString& a, const QString& b);
    // The last four characters (the text itself when shorter).
    static QString address4Digits(const QString& address);

    // last four characters of a phone number -> multi-value ids, in the order added: the
    // address book's own and the made-up contacts'
    QHash<QString, QStringList> ABPhoneLastFourDictionary() const;
    // multi-value id -> address
    QHash<QString, TABMultiValueRecordPtr>& ABMultiValueDictionary() { return abMultiValue_; }
    // contact key -> contact
    QHash<QString, TMessagePersonRecordPtr>& ABPersonDictionary() { return abPerson_; }
    // cleaned address -> multi-value id
    QHash<QString, QString>& AddressToMultiValueID() { return addressToMultiValueID_; }

    // ---- phone settings (phone_settings.cpp)

    // The folder of the history row whose databases are read ("…/backup/"): the reading
    // job hands it over from its snapshot before it reads; the phone's settings files and
    // the older schema's message parts lie there.
    void setSourceFolder(const QString& folder) { sourceFolder_ = folder; }
    QString sourceFolder() const { return sourceFolder_; }
    // Reads the name order of ".GlobalPreferences.plist" and the owner's numbers of
    // "com.apple.TelephonyUtilities.plist" from the source folder.
    bool readSettingsiDevice() { return readSettingsiDevice(sourceFolder_); }
    // The same from the given folder (ends in "/"); an absent file leaves the defaults.
    bool readSettingsiDevice(const QString& folder);

    // ---- message database (one_pass_reading.cpp, conversation_list.cpp, message_rows.cpp)

    // Read mode 0: every table and every message of FMessageDBPath in one pass, recently
    // deleted rows included. False when the database or its table "message" cannot be read.
    bool readSMSDB_mrmv1(unsigned sectionIndex, unsigned sectionPercent, unsigned notifyType);
    // Read mode 1: the conversation list only (ReadMessageStatus 1), the chats of one
    // contact or group merged.
    bool readSMSDB_mrmv2_Index(unsigned sectionIndex, unsigned sectionPercent, unsigned notifyType);
    // One row of the conversation list's statement (a chat with its newest message) filed
    // into the list: a new conversation, or merged into the one of its contact or group.
    // A conversation whose newest message has no text in its text column is noted in
    // withoutText (conversation key -> message row id) for its preview.
    void FileListedChat(const SqliteStatement& st, const ListedChatColumns& columns,
                        const QHash<QString, qint64>& chatAttachmentCounts, QHash<QString, qint64>& withoutText);
    // The previews of the conversations noted by FileListedChat, from their newest
    // message's attributed body, else its attachments (the attachment table read), as the
    // read messages would give it.
    void FileNewestMessagePreviews(const SqliteDb& db, const QHash<QString, qint64>& withoutText);
    // Read mode 1: the messages of one listed conversation (ReadMessageStatus becomes 0).
    bool readSMSDB_mrmv2_Message(const TMessageIndexRecordPtr& conversation, unsigned sectionIndex,
                                 unsigned sectionPercent, unsigned notifyType);
    // The rows of the conversation's chats (its DataString3) through the row procedure, in
    // date order, each row once per store; onRow (may be empty) runs once per row. False
    // when the statement cannot be prepared.
    bool fileConversationRows(const SqliteDb& db, const TMessageIndexRecordPtr& conversation,
                              const std::function<void()>& onRow);

    // Read mode 1: what counting listed conversations without reading them into the store
    // needs of it, copied on the thread that owns the store.
    struct ListedMessageTables {
        QString path;                              // FMessageDBPath
        QHash<QString, THandleRecordPtr> handles;  // HandleIDToAddressDictionary
        QVariantMap attachments;                   // AttachmentDictionary
        QSet<QString> rowsRead;                    // message rows filed by on-demand reads
    };
    ListedMessageTables listedMessageTables() const;
    struct ListedConversation {
        QString key;    // the conversation's Key
        QString chats;  // its DataString3
    };
    // Any thread: for each listed conversation, measure of the conversation as
    // readSMSDB_mrmv2_Message would fill it (one after the other, in order), from the
    // tables alone. 0 for a conversation not read (no database, a statement that cannot
    // be prepared, the application quitting).
    static QList<quint64> countListedMessages(const ListedMessageTables& tables,
                                              const QList<ListedConversation>& conversations,
                                              const std::function<quint64(const TMessageIndexRecord&)>& measure);
    // One row of the table "message" into message records (both read modes).
    void ReadMessageRow(const SqliteStatement& row, const MessageColumns& columns, const MessageRowContext& context);
    // Parts of ReadMessageRow. A row that refers to an earlier message (a reaction, a
    // sticker) is filed onto that message and makes none of its own: true when the row was
    // one. The other party of a row (its handle, address, or its chat's party).
    bool ReadAssociationRow(const SqliteStatement& row, const MessageColumns& columns,
                            const TMessageRecordPtr& message, const QString& handleText,
                            const QStringList& attachmentList);
    TMessageAccountRecordPtr ReadRowParty(const SqliteStatement& row, const MessageColumns& columns,
                                          const MessageRowContext& context, const TMessageRecordPtr& message,
                                          const QString& handleText, const QString& roomNames);

    // ---- message search (message_search.cpp)

    // Fills the search panel's SearchResultDictionary with the messages whose text is LIKE
    // "%text%": by the read mode, searchSMSDB_mrmv1 or searchSMSDB_mrmv2.
    bool searchSMSDB(const QString& text);
    // Hits name messages the store holds: {"messagerecordkey", "unixtime"}, newest first.
    bool searchSMSDB_mrmv1(const QString& text);
    // Hits name listed conversations: {"messagerecordkey", "unixtime", "content",
    // "messageindexrecordkey"}.
    bool searchSMSDB_mrmv2(const QString& text);

    // ---- attachment tables (attachment_rows.cpp), run inside a reader with db open

    // message row id -> its attachment row ids joined by ","
    void ReadDBMessage_message_attachment_join_mrmv1(const SqliteDb& db, QHash<QString, QString>& messageAttachments);
    // chat row id -> number of attachments of its messages
    void ReadDBMessage_message_attachment_join_mrmv2(const SqliteDb& db, QHash<QString, qint64>& chatAttachmentCounts);
    // Fills AttachmentDictionary with one SMSAttachmentEntry per row; in read mode 1 the
    // section advances by one per row.
    void ReadDBMessage_attachment(const SqliteDb& db, unsigned sectionIndex, unsigned notifyType);

    // ---- older-schema tables (old_schema_rows.cpp)

    void ReadDBMessage_madrid_attachment(const SqliteDb& db);
    // Reads msg_pieces and writes the file parts into the source's folder.
    void ReadDBMessage_msg_pieces(const SqliteDb& db);
    bool addToMadridAttachment(const QString& key, const QString& attachmentRowID, const QString& filename,
                               const QString& mimeType);
    bool addToMSGPieces(const QString& messageID, const QString& partID, const QString& piecesID,
                        const QString& contentType, const QString& message, const QString& attachmentFile,
                        const QString& attachmentFileExt1, const QString& attachmentFileExt2);

    // ---- tables filled by the message readers

    // handle row id -> handle
    QHash<QString, THandleRecordPtr>& HandleIDToAddressDictionary() { return handleIDToAddress_; }
    // chat row id -> chat (one-pass reading)
    QHash<QString, TChatRecordPtr>& ChatDictionary_mrmv1() { return chats_; }
    // cleaned chat identifier -> chat row id
    QHash<QString, QString>& ChatIdentifierToChatIDDictionary_mrmv1() { return chatIdentifierToChatID_; }
    // message id -> part id -> MessagePieceEntry
    QHash<QString, QVariantMap>& messagePieces() { return messagePieces_; }
    // file-transfer identifier -> MadridAttachmentEntry
    QHash<QString, MadridAttachmentEntry>& madrid_attachment() { return madridAttachment_; }
    // message GUID -> keys of the message records made from that row
    QHash<QString, QStringList>& MessageGuidToKeys() { return messageGuidToKeys_; }
    // message row ids the phone lists as recently deleted; absent until the first such row
    std::optional<QSet<QString>>& RecoverableMessageDictionary_mrmv1() { return recoverableMessages_; }
    // chat row id -> conversation key
    QHash<QString, QString>& ChatIDToMessageIndexRecordKeyDictionary() { return chatIDToMessageIndexKey_; }

    // ---- deleted message assembly (deleted_message_rows.cpp)

    // Takes one carved row (CarvedRowJSON, posted as "observerDeletedSqliteRecords") as a
    // row of the phone's message table, else of its handle table. Runs on the carving thread.
    void DealWithSqliteJson(const QString& json);
    // Files the carved messages into conversations of the deleted list, after the carving
    // and once per recovery (nothing when DataLoadedDeletedMessage is already set).
    void ProcessDeletedMessageRecords();
    // Reads the ROWID and GUID of every row of the live message table (reactions and
    // other rows the readers do not file included), read-only. A carved row with one of
    // them is a live message and never becomes a deleted one. DealWithSqliteJson reads
    // them from FMessageDBPath on its first row when this was not called before.
    bool readLiveMessageIdentities(const SqliteDb& db);
    const QSet<QString>& LiveMessageRowIDs() const { return liveRowIDs_; }
    const QSet<QString>& LiveMessageGUIDs() const { return liveGuids_; }

    // The steps of DealWithSqliteJson: apply one cell of position column (from 1) to the
    // message or handle candidate; accept or drop the candidates.
    void MessageTableV1FillIn(TMessageRecord& message, int column, const QString& columnType, const QVariant& value);
    void HandleTableFillIn(THandleRecord& handle, int column, const QString& columnType, const QVariant& value);
    bool MessageRecordCheckV1(const TMessageRecordPtr& message, int columnCount);
    bool HandleRecordCheck(const THandleRecordPtr& handle);
    // True when the candidate repeats no live or already carved message.
    bool CheckTheObject(const TMessageRecordPtr& message);
    // True when the list holds no record under key, or one that is not the same message.
    bool CheckTheObject_NormalMessageList(const TMessageRecordPtr& message, const QString& key);
    bool CheckTheObject_DeletedMessageList(const TMessageRecordPtr& message, const QString& key);

    // ---- progress of the main window, on the main thread (a synchronous hop from elsewhere)

    static void progressSetup(unsigned sectionIndex, unsigned sectionPercent, double max, unsigned notifyType);
    static void progressPos(unsigned sectionIndex, double pos, unsigned notifyType);
    static void progressInc(unsigned sectionIndex, unsigned notifyType);


    // ---- conversation assembly (conversation_assembly.cpp)

    // Files a message of read mode 0 (and a carved one): finds or makes its conversation
    // and participant, links it and stores it. False when it is dropped (no address and no
    // handle).
    bool AddMessageRecord_mrmv1(const TMessageRecordPtr& message, const TMessageAccountRecordPtr& account);
    // The participants of a new group conversation: one per address of its chat's handles,
    // else the message's own party; its name is the chat's, else the group identifier.
    void AddGroupParticipants(const TMessageIndexRecordPtr& conversation, const TMessageRecordPtr& message,
                              const TMessageAccountRecordPtr& account, const TChatRecordPtr& chat,
                              const QString& groupID);
    // Files a message of read mode 1 into the conversation under its MessageIndexRecordKey.
    bool AddMessageRecord_mrmv2(const TMessageRecordPtr& message, const TMessageAccountRecordPtr& account);
    // Matches the account's contact from address and adds the account as the next
    // participant ("0", "1", ...); answers the address key of the matched contact.
    QString AddMessageAccountRecordToMessageIndexRecord(const TMessageIndexRecordPtr& conversation,
                                                        const TMessageRecordPtr& message, bool isiMessage,
                                                        const QString& address,
                                                        const TMessageAccountRecordPtr& account);
    // Links message into conversation (none: stored unlinked) and stores it; always true.
    bool AddTheObject(const TMessageIndexRecordPtr& conversation, const TMessageRecordPtr& message);
    // Bit 0 of data for the current schema or an older-schema SMS (is_from_me, flags),
    // bit 2 for an older-schema iMessage (madrid_flags): set = sent by the owner.
    static quint64 CheckMessageDirection(bool currentSchema, bool isiMessage, qint32 data);
    static QString GetGroupMessageIdentifier(const QString& identifier);
    // The sender text of a bubble: every participant for the owner's group message, else
    // the message's participant.
    QString GetContactNames(const TMessageRecord& message, int formats, qsizetype lengthLimit);
    // The SMSAttachmentEntry under key.
    bool GetAttachmentRecord(const QString& key, QVariantMap* result) const;
    // An attachment still to be copied out of its backup (mark "1") is claimed for that
    // copy: the mark becomes "2" (tried once, whether or not the copy succeeds) and the
    // record as it now stands goes to record. False when it was claimed before, or unknown.
    bool claimBackupExtraction(const QString& key, QVariantMap* record);

    // ---- message bodies, attachments and app balloons (message_bodies.cpp, app_balloons.cpp)

    // The text (or, for an audio message, the "audiotranscription") of an archived
    // attributedBody; true whenever data is non-empty.
    bool ParseMessageRecord_attributedBody(const TMessageRecordPtr& message, const QByteArray& data,
                                           qint64 isAudioMessage);
    // The conversation-list line of a message of attachments only, as the copies filed for
    // them give it: "Attachment: Contact" when the last is a contact card, else the summary
    // of pictures, films and voice messages; empty for anything else.
    QString attachmentListPreview(const QStringList& attachmentList) const;
    // The text without the U+FFFC marks the phone leaves in it for the row's attachments.
    static QString withoutAttachmentMarks(QString text);
    // The kind the MIME table gives the attachment under key; nullopt when the store does
    // not hold it or the table does not know it (no copy is filed for it).
    std::optional<MessageTypeFlag> attachmentKind(const QString& key) const;
    // Files one copy per attachment ("Clone" 3:i) and the preview summary; false for none.
    bool ParseMessageRecord_cache_has_attachment(const TMessageRecordPtr& message, const QStringList& attachmentList,
                                                 const TMessageAccountRecordPtr& account);
    bool ParseMessageRecord_cache_has_attachment_AddAttachment(const TMessageRecordPtr& message,
                                                               TMessageRecordPtr* messageRecordClone,
                                                               qint64 attachmentIndex,
                                                               const QStringList& attachmentList,
                                                               const TMessageAccountRecordPtr& account);
    // An app balloon (link preview, Digital Touch, handwriting, iMessage app) filed as one
    // copy of the message; false when the bundle id or payload is not understood.
    bool ParseMessageRecord_balloon(const TMessageRecordPtr& message, const QString& balloonBundleID,
                                    const QByteArray& data, const QStringList& attachmentList,
                                    const TMessageAccountRecordPtr& account);
    bool ParseMessageRecord_balloon_RichLink(const TMessageRecordPtr& message, const QVariant& object,
                                             const QVariantList& root, QVariantMap& balloon);
    bool ParseMessageRecord_balloon_LPSharingMetadataWrapper(const TMessageRecordPtr& message,
                                                             const QVariant& object, const QVariantList& root,
                                                             QVariantMap& balloon);
    bool ParseMessageRecord_balloon_LPLinkMetadata(const TMessageRecordPtr& message, const QVariant& object,
                                                   const QVariantList& root, QVariantMap& balloon);
    bool ParseMessageRecord_balloon_LPLinkMetadata_specialization(const TMessageRecordPtr& message,
                                                                  const QVariant& object, const QVariantList& root,
                                                                  QVariantMap& balloon);
    bool ParseMessageRecord_balloon_LPLinkMetadata_specialization2(const TMessageRecordPtr& message,
                                                                   const QVariant& object,
                                                                   const QVariantList& root, QVariantMap& balloon,
                                                                   QVariant* specializationUID);
    bool ParseMessageRecord_balloon_LPIconMetadata(const TMessageRecordPtr& message, const QVariant& object,
                                                   const QVariantList& root, QVariantList& iconArray);
    bool ParseMessageRecord_balloon_msmessageextensionballoonplugin(const TMessageRecordPtr& message,
                                                                    const QVariant& dictionaryUID,
                                                                    const QVariantList& root, QVariantMap& balloon);
    // Older-schema MMS parts: a message without text takes the text of its "text/plain"
    // parts in part-id order; true for non-empty parts.
    bool ParseMessageRecord_MSG_Pieces(const TMessageRecordPtr& message, const QVariantMap& msgPieces,
                                       const TMessageAccountRecordPtr& account);
    bool ParseMessageRecord_madrid_attributedBody(const TMessageRecordPtr& message, const QByteArray& data);

    // ---- group events and reactions (group_events.cpp)

    // Marks a group event (participant removed, rename, leaving, location sharing, kept
    // message): not shown in the conversation list, "ItemType" in the bag.
    static bool ParseMessageRecord_item_type(const TMessageRecordPtr& message, qint64 itemType, qint64 groupActionType);
    // Writes the event's notice text into MSG; false for combinations without one.
    bool ParseMessageRecord_item_type_content(const TMessageRecordPtr& message, qint64 itemType,
                                              qint64 groupActionType, qint64 messageActionType, qint64 shareStatus,
                                              qint64 shareDirection, const QString& handleID,
                                              const QString& otherHandleID, const QString& groupTitle);
    // The display name of a handle; "You" for the owner and for an unknown handle.
    QString GetContactNameFromHandleID(const TMessageRecordPtr& message, const QString& handleID);
    // Adds or removes one participant's reaction in the target message's
    // "associated_message"; false when the target is not found or the type not handled.
    bool ParseMessageRecord_AssociatedMessage(const QString& associatedMessageGuid,
                                              const QStringList& associatedMessageKeys,
                                              qint64 associated_message_type, qint64 pOffset,
                                              qint64 associatedMessageRangeLocation,
                                              qint64 associatedMessageRangeLength, qint64 messageUnixTime,
                                              const QString& messageMSG, const QString& handleID,
                                              quint64 messageDirection, const QStringList& attachmentIDList,
                                              const QString& emoji);

private:
    QString sourceFolder_;
    QHash<QString, TABMultiValueRecordPtr> abMultiValue_;
    QHash<QString, TMessagePersonRecordPtr> abPerson_;
    // An id of the last-four index, with when it was added: of two candidates with equal
    // endings the earlier wins.
    struct LastFourEntry {
        QString id;
        quint64 order = 0;
    };
    // The address book's last-four index (its own table, read with the contacts).
    QHash<QString, QList<LastFourEntry>> abPhoneLastFour_;
    // The made-up contacts by their address written backwards: those that end as an
    // address does are one range, however many share its last four (every ".com" address
    // does), so matching does not walk every made-up contact of a busy ending.
    std::multimap<QString, LastFourEntry> madeUpByEnding_;
    quint64 lastFourOrder_ = 0;
    QHash<QString, QString> addressToMultiValueID_;
    QHash<QString, THandleRecordPtr> handleIDToAddress_;
    QHash<QString, TChatRecordPtr> chats_;
    QHash<QString, QString> chatIdentifierToChatID_;
    QHash<QString, QVariantMap> messagePieces_;
    QHash<QString, MadridAttachmentEntry> madridAttachment_;
    QHash<QString, QStringList> messageGuidToKeys_;
    std::optional<QSet<QString>> recoverableMessages_;
    QHash<QString, QString> chatIDToMessageIndexKey_;
    // read mode 1: message row ids filed by on-demand reads, so that a message joined to
    // the chats of two conversations is filed once and never relinked into the second
    QSet<QString> rowsReadOnDemand_;
    // deleted message assembly
    bool liveIdentitiesRead_ = false;
    QSet<QString> liveRowIDs_;
    QSet<QString> liveGuids_;
    QHash<QString, QString> carvedGuidToKey_;  // GUID of a carved message -> its key
};

} // namespace velmor
