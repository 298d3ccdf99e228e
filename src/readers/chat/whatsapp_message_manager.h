#pragma once
// The message store of iPhone WhatsApp (message source 1) and WhatsApp Business (source
// 2). It reads the copies the controller made in the source's working folder: the
// contacts database (ContactsV2.sqlite, or the older Contacts.sqlite), the app group's
// shared settings, and the chat database ChatStorage.sqlite with its receipts, media
// items and group members; it answers text searches over the chat database and turns
// rows carved out of it into deleted messages.
//
// Databases are opened read-only, for the time of one reader: every reader closes its
// connection on every path, and opening a database whose path changed since the last
// open opens the new path. Nothing is ever written to the phone's databases.
//
// The readers live in one file per table family: whatsapp_contacts.cpp,
// whatsapp_settings.cpp, whatsapp_receipts.cpp, whatsapp_message_kinds.cpp,
// whatsapp_conversations.cpp, whatsapp_media_items.cpp, whatsapp_message_table.cpp,
// whatsapp_search.cpp, whatsapp_deleted_rows.cpp.
#include "model/message_manager.h"
#include "model/participant_record.h"
#include "platform/sqlite.h"
#include "readers/chat/whatsapp_records.h"

#include <QByteArray>
#include <QColor>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QVariantMap>

#include <optional>

// Generated from src/schemas/whatsapp_media_metadata.proto.
class ZQuotedMessageData;

namespace velmor {

// A message's reactions: a reaction's value (UTF-8 bytes, one emoji) -> how often it was
// given (an integer). Stored as the message's "MessageReaction".
using WhatsappReactionMap = QVariantMap;

// The parts of a decoded keyed-archive ZMETADATA (class WAMediaItemMetadata) the reader
// uses; absent keys stay null.
struct WAMediaItemMetadata {
    QByteArray quotedMessageData;
    QString senderJID;
    QString stanzaID;
    QString snippet;
    QString matchedText;
    QString canonicalURL;
    QString remoteJID;
    QString directPath;
    QByteArray rawMessageData;
    bool hasQuotedMessageData = false;
};

class WhatsappMessageManager : public MessageManager {
public:
    explicit WhatsappMessageManager(quint64 messageSource = MessageSourceiOSWhatsApp);
    ~WhatsappMessageManager() override;

    // The base's clear, then the contact, status, picture, member and reaction tables;
    // SPClientVersion becomes "". ChatBackupMode and the message source stay.
    void clear() override;

    // ---- reading order of one source

    // The name of the source's working folder: "whatsapp/" (source 1) or "wabusiness/".
    QString workingFolderName() const;
    // Reads a source's working folder (ends in "/") in the store's order: clear, the
    // contacts (ContactsV2.sqlite, else Contacts.sqlite, else Documents/Contacts.sqlite),
    // the settings, then the messages (ChatStorage.sqlite, else
    // Documents/ChatStorage.sqlite). Progress goes to sections firstSection and the next
    // one with the shares of a backup read (20 / 40) or of an unpacked archive (10 / 90);
    // an archive without contacts has their share reported finished.
    // Answers, and stores as DataLoadedNormalMessage, whether the messages were read.
    bool readWorkingFolder(const QString& folder, bool fromBackupOrZipFile, unsigned firstSection,
                           unsigned notifyType);
    // The same with the two shares given; with finishMissing a missing contacts or chat
    // database has its section reported finished with its share (the save wizard's bar
    // then still reaches its end).
    bool readWorkingFolder(const QString& folder, bool fromBackupOrZipFile, unsigned firstSection,
                           unsigned contactsShare, unsigned messagesShare, unsigned notifyType, bool finishMissing);
    // The working folder being read (ends in "/"): readWorkingFolder sets it; a caller that
    // reads the databases itself sets it first. The conversations' pictures lie below it.
    void setWorkingFolder(const QString& folder) { workingFolder_ = folder; }
    QString workingFolder() const { return workingFolder_; }

    // ---- connections

    // Opens FMessageDBPath read-only, or keeps the open connection when it is of that very
    // path; false (and closed) when the file is missing or is no database.
    bool OpenDBMessage();
    void CloseDBMessage();
    bool OpenDBAddressBook();
    void CloseDBAddressBook();
    const SqliteDb& databaseMessage() const { return databaseMessage_; }
    const SqliteDb& databaseAddressBook() const { return databaseAddressBook_; }

    // ---- contacts databases (whatsapp_contacts.cpp)

    // The older "Contacts.sqlite": statuses (ZWASTATUS) and favourites with their phone
    // numbers and names. False when the file cannot be opened or a table is missing.
    bool readAddressBook(unsigned sectionIndex, unsigned sectionPercent, unsigned notifyType);
    // The newer "ContactsV2.sqlite": the rows of ZWAADDRESSBOOKCONTACT whose ZPHONESTATUS is 1.
    bool readAddressBookV2(unsigned sectionIndex, unsigned sectionPercent, unsigned notifyType);

    // ---- settings (whatsapp_settings.cpp)

    // Reads SPClientVersion and ChatBackupMode from the shared settings of the store's
    // source in folder (ends in "/"). Always true.
    bool readSettingsiDevice(const QString& folder);
    // The settings file of a source relative to its working folder; empty for other sources.
    static QString settingsFileName(quint64 messageSource);

    // ---- chat database (whatsapp_message_table.cpp, whatsapp_receipts.cpp)

    // Reads every table of FMessageDBPath into the store. False when the database cannot
    // be opened or its message table cannot be read.
    bool readSMSDBiOS(unsigned sectionIndex, unsigned sectionPercent, unsigned notifyType, bool fromBackupOrZipFile);
    // Collects the reactions of every receipt row into MessageReactionsTDictionary; needs
    // databaseMessage open and the section set up.
    void readSMSDBiOS_MessageInfo(unsigned sectionIndex, unsigned notifyType);
    // One more occurrence of a reaction value for a message row id.
    void AddReaction(const QString& messageKey, const QByteArray& value);
    // The reaction values of one ZRECEIPTINFO blob, in order: empty for a blob of 32 bytes
    // or fewer, a property list, a blob that does not parse, or one without reactions.
    static QList<QByteArray> reactionValuesFromReceipt(const QByteArray& blob);

    // ---- message kinds and notices (whatsapp_message_kinds.cpp)

    void ParseMessageType_iOS(TMessageRecord& message) const;
    void ParseMessageTypeContent_iOS(TMessageRecord& message) const;
    static QString ParseMessageTypeContent_iOS_GetValueFromMSG(const QString& text, const QString& key);
    void ParseMessageAddon_iOS(TMessageRecord& message) const;
    // The page the end-to-end encryption notice links to.
    static const QString kSecurityPageURL;

    // ---- conversations, senders, names and colours (whatsapp_conversations.cpp)

    // Stores the message under its Key in the list of its DBTypeMain; false without a key.
    bool AddMessageRecord(const TMessageRecordPtr& message);
    // Gives the message its key, links it after the conversation's last message and finds
    // its sender.
    bool ParseMessageIndexRecord_iOS(const TMessageRecordPtr& message, const TMessageIndexRecordPtr& conversation);
    // A participant made from a group-member row ({"ZMEMBERJID", "ZCONTACTNAME", "ZFIRSTNAME", ...}).
    TMessageAccountRecordPtr GroupMemberRecordToAddressRecord(const QVariantMap& member);
    // Appends account to list (a new list when none) and stores it under the account's key.
    void AddToAddressBookContactDictionary(const QList<TMessageAccountRecordPtr>* list,
                                           const TMessageAccountRecordPtr& account);
    // The conversation's picture: a status or profile picture file of the JID under the
    // working folder, else the stock picture of its kind.
    void GetMessageIndexIcon_iOS(const QString& jid, const TMessageIndexRecordPtr& conversation)
    {
        GetMessageIndexIcon_iOS(jid, conversation, workingFolder_);
    }
    // The same below an explicit base folder (ends in "/").
    void GetMessageIndexIcon_iOS(const QString& jid, const TMessageIndexRecordPtr& conversation,
                                 const QString& baseFolder);
    QColor GetContactColor(bool inReply, const TMessageRecord& message);
    QString GetContactNames(const TMessageRecord& message, int formats, qsizetype lengthLimit);
    QString GetContactNamesFrom(const QString& jid, int formats, qsizetype lengthLimit) const;
    QString GetContactNameFromJID(const TMessageRecord& message, const QString& jid, int formats,
                                  qsizetype lengthLimit);

    // ---- media items (whatsapp_media_items.cpp)

    bool GetAttachmentRecord_iOS(const QString& key, TWhatsappMediaItemRecordPtr* result) const;
    void ParseMessageMediaItem_iOS(TMessageRecord& message, const TWhatsappMediaItemRecord& item);
    bool parseMessageMediaItem_iOS_ZMETADATAPlist(TMessageRecord& message, const std::optional<WAMediaItemMetadata>& metadata);
    bool parseMessageMediaItem_iOS_ZMETADATAProtobuffer(TMessageRecord& message, const QByteArray& blob);
    bool parseMessageMediaItem_iOS_ZMETADATAQuotedMessageData(TMessageRecord& message, const ZQuotedMessageData& quoted);
    // A keyed archive whose root object is a WAMediaItemMetadata; nullopt otherwise.
    static std::optional<WAMediaItemMetadata> decodeMediaItemMetadata(const QByteArray& archive);
    // "%ld Bytes", "%ld KB", "%ld MB" or "%ld GB" by whole units.
    static QString fileSizeText(qint64 size);
    // The web map that location links open.
    static const QString kMapURLPrefix;

    // ---- search (whatsapp_search.cpp)

    // Fills the search panel's hits with the stored messages whose text is LIKE "%text%",
    // newest row first. The hits are emptied first, whatever happens next.
    bool searchSMSDB_iOS(const QString& text);

    // ---- deleted rows (whatsapp_deleted_rows.cpp)

    // Takes one carved row (CarvedRowJSON) as a candidate row of ZWAMESSAGE. Runs on the
    // carving thread.
    void DealWithSqliteJson(const QString& json);
    // valueLost: the cell's value ran into an overflow chain that no longer stands; it is
    // counted by its type alone.
    void MessageTableV1FillIn(TMessageRecord& message, int column, const QString& columnType, const QVariant& value,
                              bool valueLost = false);
    // Checks a candidate (text, cell types, conversation of the deleted list, not a live
    // message, the better of two copies) and keeps it for ProcessDeletedMessageRecords.
    bool MessageRecordCheckV1(const TMessageRecordPtr& message, int columnCount);
    // Files the kept candidates into the deleted conversations, oldest first; the
    // recovery job calls it once after the carving (a key already filed is never filed
    // again).
    void ProcessDeletedMessageRecords();
    // The Z_PK and ZSTANZAID of every live message row, read-only; read from
    // FMessageDBPath on the first carved row when not called before.
    bool readLiveMessageIdentities(const SqliteDb& db);

    // ---- the store's tables

    QHash<QString, QList<TMessageAccountRecordPtr>>& AddressBookContactTDictionary() { return addressBookContacts_; }
    const QHash<QString, QList<TMessageAccountRecordPtr>>& AddressBookContactTDictionary() const
    {
        return addressBookContacts_;
    }
    QHash<QString, QList<TWhatsappPhoneStatusPtr>>& PhoneStatusDictionary() { return phoneStatuses_; }
    QHash<QString, TWhatsappProfilePictureItemRecordPtr>& WhatsappProfilePictureItemDictionary()
    {
        return profilePictures_;
    }
    QHash<QString, QVariantMap>& GroupMemberDictionary() { return groupMembers_; }
    // Absent until the first receipts read.
    std::optional<QHash<QString, WhatsappReactionMap>>& MessageReactionsTDictionary() { return reactions_; }
    const QList<QColor>& ContactColorsList() const { return contactColors_; }

    const QString& SPClientVersion() const { return clientVersion_; }
    void setSPClientVersion(const QString& v) { clientVersion_ = v; }
    qint32 ChatBackupMode() const { return chatBackupMode_; }
    void setChatBackupMode(qint32 v) { chatBackupMode_ = v; }

private:
    QString workingFolder_;
    // The better of two carved copies of one row.
    static bool betterCandidate(const TMessageRecord& a, const TMessageRecord& b);

    // The message reader's section size, for the receipts' share of its steps.
    double messageSectionMax_ = 0;
    SqliteDb databaseMessage_;
    QString databaseMessagePath_;
    SqliteDb databaseAddressBook_;
    QString databaseAddressBookPath_;

    QHash<QString, QList<TMessageAccountRecordPtr>> addressBookContacts_;
    QHash<QString, QList<TWhatsappPhoneStatusPtr>> phoneStatuses_;
    QHash<QString, TWhatsappProfilePictureItemRecordPtr> profilePictures_;
    QHash<QString, QVariantMap> groupMembers_;
    std::optional<QHash<QString, WhatsappReactionMap>> reactions_;
    QList<QColor> contactColors_;
    QString clientVersion_;
    qint32 chatBackupMode_ = 0;

    // deleted rows
    bool liveIdentitiesRead_ = false;
    QSet<QString> liveRowIDs_;
    QSet<QString> liveStanzaIDs_;
    QSet<QString> liveShapes_;                          // session|whole seconds|text of live messages
    QHash<QString, TMessageRecordPtr> carvedByKey_;     // candidate key -> candidate
    QHash<QString, QString> carvedStanzaToKey_;         // stanza id of a candidate -> its key
};

} // namespace velmor
