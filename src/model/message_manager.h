#pragma once
// The common base of the per-source message stores (SMS and iMessage, WhatsApp,
// WhatsApp Business, Messenger): conversations and messages of the normal and the
// deleted list by key, the attachment records, the owner's own ids, the database paths
// and the loaded flags. Derived stores add their readers and override clear().
//
// A store is filled by one reader job at a time (the window's interface lock) and read
// afterwards; only the own-id table, which readers on other threads may share, is locked.
#include "model/conversation_record.h"
#include "model/enums.h"
#include "model/message_record.h"
#include "model/read_report.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <mutex>
#include <optional>

namespace velmor {

class SearchResultDictionary;

// A store's conversations of one list, by key.
using MessageIndexDictionary = QHash<QString, TMessageIndexRecordPtr>;

// One entry of MessageManager::GetMessageIndexListSort.
struct MessageIndexSortEntry {
    quint64 date = 0;
    QString MessageIndexRecordKey;
    TMessageIndexRecordPtr MessageIndexRecord;
};
using MessageIndexSortList = QList<MessageIndexSortEntry>;

class MessageManager {
public:
    MessageManager() = default;
    virtual ~MessageManager() = default;
    MessageManager(const MessageManager&) = delete;
    MessageManager& operator=(const MessageManager&) = delete;

    // Opens a phone database read-only ("~" at the start stands for the home folder).
    // An unopened SqliteDb when the file is missing or is no database. Never read-write:
    // that would create a missing file and, on close, fold the "-wal" into the database,
    // destroying the deleted rows the carver looks for.
    static SqliteDb sqliteOpen(const QString& path);
    // The same for a database this store reads: a file that is there but cannot be read
    // (no permission, no database, a damaged header) is a damage of the read report with
    // its cause, so that a refused file never passes for an empty history. A missing file
    // is only when it is required (an optional database the source does not have is not).
    SqliteDb openReported(const QString& path, bool required = false);
    // The path with a leading "~" expanded.
    static QString expandTilde(const QString& path);

    // The start of every message search: the hit list (given, else the window's, taken on
    // the main thread) emptied before anything can fail, so that a search that cannot run
    // never shows the previous search's hits as its own; null when there is none.
    static SearchResultDictionary* startSearch(SearchResultDictionary* given = nullptr);
    // The LIKE pattern that finds text anywhere in a column.
    static QString containsPattern(const QString& text);

    // Empties both lists, the sorted caches, the own-id table and the attachments; the
    // loaded flags become false and the paths empty. MessageSource and
    // MessageReadModeVersion keep their values.
    virtual void clear();

    // The normal dictionaries for MessageDBType 0, the deleted ones for any other value.
    MessageRecordDictionary& GetMessageRecordList(quint64 dbTypeMain);
    MessageIndexDictionary& GetMessageIndexList(quint64 dbTypeMain);
    // The conversations of a list, newest first; nullopt until that list is marked
    // loaded. Built once and cached until clear(). WhatsApp stores leave out
    // conversations without a displayable message.
    std::optional<MessageIndexSortList> GetMessageIndexListSort(quint64 dbTypeMain);

    // "-<row id>-<clone>" prefixed (unless ignorePrefix) by the digit of DBTypeDetail:
    // 0 -> 1, 1 -> 4, 2 -> 2, 3 -> 3, other values none.
    static QString GetMessageRecordKey(const QString& clone, const QString& rowID, quint64 dbTypeDetail,
                                       bool ignorePrefix);
    // The key of a message from its ROWID, DBTypeDetail and "Clone" entry ("0" when absent).
    static QString GetMessageRecordKey(const TMessageRecord& message, bool ignorePrefix);

    // The index of id in the own-id table, adding it with the next index when new
    // (0, 1, 2 ... in order of first sight); -1 for an empty id, which is not stored.
    qint64 AddMyID(const QString& id);
    // The id under index; empty when there is none.
    QString GetMyID(qint64 index) const;
    qint64 myIDCount() const;
    // A snapshot of the own-id table: id -> {"MyIDIndex": number, "MyID": id}.
    QVariantMap FMyIDs() const;

    // Empty for empty input; text with "@" unchanged; else without blanks, "+", "-",
    // "(" and ")".
    static QString addressClean(const QString& address);
    // Zero-terminated UTF-8; empty for null.
    static QString cstringToNSString(const char* text);

    // What the readers of this store could read of their databases since the last
    // clear(): complete, or the damage met and how much was read around it. A reader's
    // bool answer says whether it read at all; only this says whether it read everything.
    ReadReport& readReport() { return readReport_; }
    const ReadReport& readReport() const { return readReport_; }

    // Advances a progress section of the main window by one step, on the main thread
    // (waiting for it when called from another thread).
    void incProgressPosValue(unsigned sectionIndex, unsigned notifyType);

    // Attachment records by the key messages hold in AttachmentFullKey; each reader
    // chooses what it stores (the SMS store a map per attachment).
    QVariantMap& AttachmentDictionary() { return attachments_; }
    const QVariantMap& AttachmentDictionary() const { return attachments_; }
    // Held while a record is written into the attachment records, or read from them, where
    // attachment loaders on other threads may meet (the view painting while a save or a
    // read runs); clear() takes it too.
    std::mutex& attachmentRecordsLock() const { return attachmentsMutex_; }

    MessageRecordDictionary& MessageRecordListNormal() { return messagesNormal_; }
    MessageRecordDictionary& MessageRecordListDeleted() { return messagesDeleted_; }
    MessageIndexDictionary& MessageIndexListNormal() { return indexNormal_; }
    MessageIndexDictionary& MessageIndexListDeleted() { return indexDeleted_; }

    bool DataLoadedNormalMessage() const { return loadedNormal_; }
    void setDataLoadedNormalMessage(bool v) { loadedNormal_ = v; }
    bool DataLoadedDeletedMessage() const { return loadedDeleted_; }
    void setDataLoadedDeletedMessage(bool v) { loadedDeleted_ = v; }
    quint64 MessageSource() const { return messageSource_; }
    void setMessageSource(quint64 v) { messageSource_ = v; }
    const QString& FMessageDBPath() const { return messageDBPath_; }
    void setFMessageDBPath(const QString& v) { messageDBPath_ = v; }
    const QString& FAddressBookDBPath() const { return addressBookDBPath_; }
    void setFAddressBookDBPath(const QString& v) { addressBookDBPath_ = v; }
    const QString& FAddressBookImagesDBPath() const { return addressBookImagesDBPath_; }
    void setFAddressBookImagesDBPath(const QString& v) { addressBookImagesDBPath_ = v; }
    // 0 everything in one pass; 1 the conversation list first, messages on demand.
    quint64 MessageReadModeVersion() const { return readModeVersion_; }
    void setMessageReadModeVersion(quint64 v) { readModeVersion_ = v; }

private:
    ReadReport readReport_;
    mutable std::mutex myIDsMutex_;
    // id -> {"MyIDIndex": number, "MyID": id}
    QVariantMap FMyIDs_;

    MessageRecordDictionary messagesNormal_;
    MessageRecordDictionary messagesDeleted_;
    MessageIndexDictionary indexNormal_;
    MessageIndexDictionary indexDeleted_;
    std::optional<MessageIndexSortList> sortNormal_;
    std::optional<MessageIndexSortList> sortDeleted_;
    QVariantMap attachments_;
    mutable std::mutex attachmentsMutex_;
    bool loadedNormal_ = false;
    bool loadedDeleted_ = false;
    quint64 messageSource_ = MessageSourceiOSSMS;
    QString messageDBPath_;
    QString addressBookDBPath_;
    QString addressBookImagesDBPath_;
    quint64 readModeVersion_ = 0;
};

} // namespace velmor
