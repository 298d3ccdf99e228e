#pragma once
// MessengerMessageManager: the store of Facebook Messenger (message source 3). A
// Facebook download (the plain JSON archive or the export of end-to-end-encrypted chats)
// is converted once into the application's own Messenger database ("fbm.db", carried in
// archives as "fbmt.db"); conversations, participants, messages, attachments and
// reactions are read from that database, and searched in it.
//
// Files:
//   messenger_message_manager.cpp  the store, its database connection, record lookup
//   messenger_download.cpp         checks of a download, its reading order, message JSON
//   messenger_database.cpp         the template and the write operations
//   messenger_records.cpp          the record builders
//   messenger_db_reader.cpp        reading the database back, and the search
#include "model/message_manager.h"
#include "model/search_result.h"
#include "platform/sqlite.h"

#include <QHash>
#include <QMap>
#include <QString>
#include <QStringList>

#include <json/value.h>

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace velmor {

// The kind of Facebook source a row or record came from.
enum MessengerBackupType : quint64 {
    MessengerBackupPlain = 1,         // the JSON archive of the information download
    MessengerBackupEncryptedInbox = 2, // the encrypted export, "messages/inbox/<thread>/"
    MessengerBackupEncryptedFiles = 3, // the encrypted export, "messages/<thread>.json"
};

class MessengerMessageManager : public MessageManager {
public:
    MessengerMessageManager();
    ~MessengerMessageManager() override;

    // The base clear only: the folders, paths and export layout keep their values.
    void clear() override;

    // ---- properties set by the import step and the controller
    QString FMessageBackupPath;            // the plain archive picked (a ZIP file or a folder)
    QString FMessageBackupFolder;          // its copy in the data folder (ends in "/")
    QString FEncryptedMessageBackupPath;   // the encrypted export picked
    QString FEncryptedMessageBackupFolder; // its copy (ends in "/"; files under "messages/")
    quint64 FEncrypedMessageVersion = MessengerBackupEncryptedFiles;

    // ---- the database connection
    // Opens FMessageDBPath read-write (a leading "~" is the home folder); true at once
    // when open. The conversion runs in one transaction that CloseDBMessage commits.
    bool OpenDBMessage();
    void CloseDBMessage();
    bool isDBMessageOpen() const { return db_.isOpen(); }
    bool OpenDBAddressBook() { return true; }
    void CloseDBAddressBook() {}

    // ---- checks and reading order of a download
    // "" when the plain archive's copy is accepted, else the text to show.
    QString CheckMessageBackup(const QString& folder) const;
    // Recognises the encrypted export's layout in its "messages/" folder and sets
    // FEncrypedMessageVersion (2 inbox folders, 3 one file per conversation).
    bool CheckEncryptedMessageBackup(const QString& messagesFolder);
    // The conversion entry: the plain archive, then the export of the given layout,
    // into the open-on-demand database and the store. True when anything was read.
    bool ReadFacebookBackup(quint64 sectionIndex, quint64 sectionPercent, quint64 encryptedMessageVersion);
    bool ReadFacebookBackupMessage(quint64* counter);
    bool ReadFacebookBackupEncryptedMessage_V1(quint64* counter);
    bool ReadFacebookBackupEncryptedMessage_V2(quint64* counter);
    bool ReadFacebookBackup_profile_information();
    bool ReadFacebookBackup_autofill_information(const QString& messagesFolder);
    bool ReadFacebookBackup_connections_friends() { return true; }
    bool ReadFacebookBackup_activity(const QString& activityFolder, quint64* counter);
    bool ReadFacebookBackup_thread_V1(const QString& threadFolder, quint64 backupType, quint64* counter);
    bool ReadFacebookBackup_thread_V2(const QString& threadFile, quint64 backupType, quint64* counter,
                                      quint64 fileSize);
    // Take the owner's name into the own-id table (after any name already there: the first
    // one taken is the one senders are compared with); true when the text held a non-empty
    // full name. Every name she is known by leaves her out of her own recipients.
    bool Parse_profile_information(const QString& text);
    bool Parse_autofill_information(const QString& text);

    // ---- one message file
    // First form (plain archive, export inbox layout) and second form (export file
    // layout). threadID: 0 for a new conversation, which the file creates and sets.
    bool ReadFacebookBackup_messages_V1(const QString& path, quint64* threadID, quint64 backupType,
                                        quint64 fileSize, quint64* counter);
    bool ReadFacebookBackup_messages_V2(const QString& path, quint64* threadID, quint64 backupType,
                                        quint64 fileSize, quint64* counter);
    // The file's (or a stored text's) top-level JSON value; none for a backup type other
    // than 1, 2 and 3 or text that does not parse (error says why). The plain archive's
    // byte-wise escapes are repaired string by string after parsing.
    std::optional<Json::Value> getDictionaryFromString(const QByteArray& utf8, quint64 backupType,
                                                       QString* error = nullptr) const;
    // Files that could not be read or parsed during the last conversion, with the reason
    // (each is also a damage of the read report).
    const QStringList& skippedFiles() const { return skippedFiles_; }
    // The largest message file read. The download splits a conversation into files of at
    // most 10,000 messages (a few MiB); a file is held whole with its parsed tree, which
    // takes several times its size.
    static constexpr qint64 kMaxMessageFileBytes = qint64(256) << 20;
    // A message file's bytes; nullopt with the cause in why ("is not a regular file", "is
    // larger than 256 MiB (...)", "cannot be read: ..."). Only a regular file no larger
    // than the bound is read: the conversion and the tools that measure it skip the same.
    static std::optional<QByteArray> readMessageFile(const QString& path, QString* why);

    // ---- database writes (on the open connection)
    bool AddToDB_Config(const QString& key, const QString& value);
    bool AddToDB_Thread(const QString& threadPath, const Json::Value& participants, const QString& title,
                        qint64 isStillParticipant, const Json::Value& image, const Json::Value& joinableMode,
                        quint64 backupType, quint64* threadID);
    bool UpdateToDB_Thread(quint64 threadID, const QMap<QString, QString>& participantsList);
    // The new row id; 0 when the row could not be written.
    qint64 AddToDB_Message(quint64 threadID, qint64 timestampMs, qint64 participantIndex, qint64 direction,
                           const QString& content, const QString& mmsIDs, const QString& reactionIDs,
                           quint64 backupType);
    // The new row id as decimal text; none when the row could not be written.
    std::optional<QString> AddToDB_MMS(const QString& type, const Json::Value& value, quint64 backupType);

    // ---- record builders
    bool AddToApp_Thread(quint64 threadID, const QString& threadPath, const Json::Value& participants,
                         const QMap<QString, QString>* participantsText, const QString& title,
                         qint64 isStillParticipant, const Json::Value& image, const Json::Value& joinableMode,
                         TMessageIndexRecordPtr* record, quint64 backupType);
    // Text message: the record's key, none when the conversation is not registered.
    std::optional<QString> AddToApp_Message(qint64 rowID, quint64 threadID, qint64 timestampMs,
                                            qint64 participantIndex, qint64 direction, const QString& content);
    // Attachment message of the kind given. copy: how many messages named the attachment
    // before this one (a damaged database's), each record of it keyed apart ("3:<copy>").
    // None also when the key is taken already.
    std::optional<QString> AddToApp_Message(const QString& mmsID, quint64 threadID, qint64 timestampMs,
                                            qint64 participantIndex, qint64 direction, quint64 messageType,
                                            const QString& content, qint64 copy = 0);
    // Resolves an attachment: its message kind (1024 when it names nothing found) and
    // the text it hands back (a share's link or text, a quoted message); may add an
    // attachment entry under mmsID. Answers "".
    QString AddToApp_MMS(const QString& mmsID, const QString& mmsType, const Json::Value& value,
                         quint64* messageType, QString* returnString, quint64 backupType);

    // ---- store
    bool AddMessageRecord(const TMessageRecordPtr& message, const TMessageIndexRecordPtr& conversation);
    bool GetAttachmentRecord(const QString& key, QVariantMap* result) const;
    // The path the download gives for the file of the attachment under key when that file
    // was not had: refused by the safe join (an absolute path, one leaving the download's
    // folder) or not there. Empty for any other key. The saves name such files.
    QString leftOutAttachmentPath(const QString& key) const { return leftOutAttachments_.value(key); }
    QString GetContactNames(const TMessageRecord& message, int flags, qsizetype lengthLimit) const;
    // The attachments' base folder of a backup type ("" for none).
    QString attachmentBaseFolder(quint64 backupType) const;

    // ---- reading the database back
    // An attachment row as the conversion resolved it: the kind of its message record
    // (1024 when it names no file found) and the text it hands back (a share, a quote).
    struct ResolvedAttachment {
        quint64 messageType = MessageTypeUndetermined;
        QString text;
        QString uri; // the file's path in the download, as stored
    };
    using ResolvedAttachments = QHash<QString, ResolvedAttachment>;

    // Every message record the conversion built comes back, in the conversion's order:
    // a row's attachment records (shares, quotes and files not found among them), then
    // its text record, the reactions on the last of them.
    bool ReadVelmorBackup(quint64 sectionIndex, quint64 sectionPercent);
    bool ReadVelmorBackup_config(quint64 sectionIndex);
    bool ReadVelmorBackup_threads(quint64 sectionIndex);
    // Reaction texts by row id into reactions, every other row resolved into attachments.
    bool ReadVelmorBackup_mms(quint64 sectionIndex, QMap<QString, QString>& reactions,
                              ResolvedAttachments& attachments);
    bool ReadVelmorBackup_messages(quint64 sectionIndex, const QMap<QString, QString>& reactions,
                                   const ResolvedAttachments& attachments);

    // ---- search: hits go to results (the search panel's dictionary when null)
    bool searchSMSDB(quint64 sectionIndex, quint64 sectionPercent, const QString& searchText,
                     SearchResultDictionary* results = nullptr);

    // The record of a text (attachment false) or attachment message in a registered
    // conversation, keyed and linked; answers its key, or "" (and makes nothing) when a
    // record of that key exists already.
    QString buildMessage(const TMessageIndexRecordPtr& conversation, const QString& rowID, qint64 timestampMs,
                         qint64 participantIndex, qint64 direction, quint64 messageType, const QString& content,
                         bool attachment, qint64 copy = 0);
    // The row with its content as UTF-8 bytes (the conversion's form of AddToDB_Message).
    qint64 addMessageRow(quint64 threadID, qint64 timestampMs, qint64 participantIndex, qint64 direction,
                         std::string_view content, const QString& mmsIDs, const QString& reactionIDs,
                         quint64 backupType);

private:
    friend class MessengerFileReader;
    void storeMessage(const TMessageRecordPtr& message, const TMessageIndexRecordPtr& conversation);
    struct Statements;
    SqliteStatement& cached(int which, const char* sql);
    qint64 lastInsertRowId() const;
    // A file of the download kept whole in the database's config under its file name; its
    // text, or nullopt when it is missing or unreadable.
    std::optional<QString> storeConfigFile(const QString& path);
    // The owner's name that nameIn finds in a JSON text joins the own IDs (the first own ID
    // when none is known yet); false when the text holds no name.
    bool takeOwnerName(const QString& text, const std::function<QString(const Json::Value&)>& nameIn);

    SqliteDb db_;
    std::unique_ptr<Statements> statements_;
    bool inTransaction_ = false;
    QStringList skippedFiles_;
    // While a database is read back: each conversation's folder (the last part of its
    // thread path) and its id, 0 for a folder several conversations name.
    QHash<QString, qint64> threadFolders_;
    // Attachment id -> the path its row gives, for the files not had (leftOutAttachmentPath).
    QHash<QString, QString> leftOutAttachments_;
};

// The empty database from the resources, unpacked as "fbm.db" into dataFolder (an old
// one replaced). False when the template cannot be unpacked.
bool putMessengerTemplateInPlace(const QString& dataFolder);

// The controller's conversion job without its views: clears the store, puts an empty
// database at dataFolder + "fbm.db", converts the download whose folders the store holds
// and sets the loaded flag. Answers the flag.
bool convertFacebookDownload(MessengerMessageManager& store, const QString& dataFolder);

// The controller's reading of an archive of a Facebook source: the store cleared, its
// folders set from the source folder ("facebook/", "encrypted/"), the database at
// databasePath read back. Answers the loaded flag.
bool readMessengerArchive(MessengerMessageManager& store, const QString& sourceFolder, const QString& databasePath,
                          quint64 sectionIndex = 2, quint64 sectionPercent = 50);

} // namespace velmor
