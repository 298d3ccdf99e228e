/*
 * Holds the state and helpers that the message stores share. A reader fills the dictionaries
 * handed out by GetMessageRecordList and GetMessageIndexList and then sets the loaded flag; only
 * after that does GetMessageIndexListSort sort the conversations and keep the result. clear()
 * takes a store back to its unread state, including the read report to which openReported adds the
 * files it could not open. Own ids and attachments have a mutex each, and clear() takes them one
 * after the other, never both at once.
 */
#include "model/message_manager.h"

#include "model/app_services.h"
#include "model/search_result.h"
#include "platform/dispatch.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace velmor {

void MessageManager::clear()
{
    messagesNormal_.clear();
    messagesDeleted_.clear();
    indexNormal_.clear();
    indexDeleted_.clear();
    // The sorted entries share ownership of the conversation records, so emptying the dictionaries
    // alone would keep those records alive and show them again.
    sortNormal_.reset();
    sortDeleted_.reset();
    {
        std::lock_guard lock(myIDsMutex_);
        FMyIDs_.clear();
    }
    {
        std::lock_guard lock(attachmentsMutex_);
        attachments_.clear();
    }
    readReport_.clear();
    // With the flags down, GetMessageIndexListSort answers nullopt instead of an empty list, so
    // "not read yet" can be told from "read, but nothing there".
    loadedNormal_ = false;
    loadedDeleted_ = false;
    messageDBPath_.clear();
    addressBookDBPath_.clear();
    addressBookImagesDBPath_.clear();
}

MessageRecordDictionary& MessageManager::GetMessageRecordList(quint64 dbTypeMain)
{
    return dbTypeMain == MessageDBTypeNormal ? messagesNormal_ : messagesDeleted_;
}

MessageIndexDictionary& MessageManager::GetMessageIndexList(quint64 dbTypeMain)
{
    return dbTypeMain == MessageDBTypeNormal ? indexNormal_ : indexDeleted_;
}

std::optional<MessageIndexSortList> MessageManager::GetMessageIndexListSort(quint64 dbTypeMain)
{
    const bool normal = dbTypeMain == MessageDBTypeNormal;
    if (!(normal ? loadedNormal_ : loadedDeleted_))
        return std::nullopt;
    // A reference, so the assignment at the end fills the member itself. Once it is filled, later
    // changes to the dictionaries do not alter the answer until clear().
    std::optional<MessageIndexSortList>& cache = normal ? sortNormal_ : sortDeleted_;
    if (cache)
        return cache;

    const MessageRecordDictionary& messages = GetMessageRecordList(dbTypeMain);
    // The WhatsApp stores list only conversations with something to show.
    const bool skipEmpty = messageSource_ == MessageSourceiOSWhatsApp || messageSource_ == MessageSourceiOSWABusiness
        || messageSource_ == MessageSourceAndroidWhatsApp || messageSource_ == MessageSourceAndroidWABusiness;
    MessageIndexSortList list;
    const MessageIndexDictionary& conversations = GetMessageIndexList(dbTypeMain);
    list.reserve(conversations.size());
    for (auto it = conversations.constBegin(); it != conversations.constEnd(); ++it) {
        const TMessageIndexRecordPtr& c = it.value();
        if (!c)
            continue;
        if (skipEmpty && c->GetMessageCounts(MessageTypeMaskAll) == 0)
            continue;
        // The date is taken from the conversation's messages at this moment and stored in the
        // entry, so sorting does not look it up again for each comparison.
        list.append({c->GetUnixTime(messages), c->Key(), c});
    }
    // Newest first; conversations of one date in their keys' order, since the table's own
    // order changes from one run to the next.
    std::sort(list.begin(), list.end(), [](const MessageIndexSortEntry& a, const MessageIndexSortEntry& b) {
        return a.date != b.date ? a.date > b.date : a.MessageIndexRecordKey < b.MessageIndexRecordKey;
    });
    cache = list;
    return cache;
}

QString MessageManager::expandTilde(const QString& path)
{
    if (path == QLatin1String("~"))
        return QDir::homePath();
    // mid(1) drops only the "~" and keeps the slash: "~/a.db" becomes the home path plus "/a.db".
    // A form such as "~user/a.db" is returned as it is.
    if (path.startsWith(QLatin1String("~/")))
        return QDir::homePath() + path.mid(1);
    return path;
}

SqliteDb MessageManager::sqliteOpen(const QString& path)
{
    const QString full = expandTilde(path);
    if (full.isEmpty() || !QFileInfo(full).isFile())
        return {};
    return SqliteDb::openReadOnly(full);
}

SqliteDb MessageManager::openReported(const QString& path, bool required)
{
    const QString full = expandTilde(path);
    const QFileInfo info(full);
    // An empty path means that no database was set, so it yields an unopened SqliteDb without a
    // report entry, even when required is true.
    if (full.isEmpty())
        return {};
    if (!info.exists()) {
        if (required)
            readReport_.add(full, QString(), QStringLiteral("no such file"));
        return {};
    }
    QString error;
    // Tested before opening so that the report names the permission as the cause; other failures
    // carry the text from openReadOnly, or a general one when that is empty.
    if (info.isFile() && !info.isReadable()) {
        error = QStringLiteral("no permission to read the file");
    } else {
        SqliteDb db = SqliteDb::openReadOnly(full, &error);
        if (db)
            return db;
    }
    readReport_.add(full, QString(), error.isEmpty() ? QStringLiteral("the file cannot be opened") : error);
    return {};
}

SearchResultDictionary* MessageManager::startSearch(SearchResultDictionary* given)
{
    SearchResultDictionary* results = given;
    // The block writes to the local pointer by reference, so the return below relies on the call
    // having waited for it. A list passed in is emptied on the main thread too.
    dispatchMainSync([&] {
        if (!results)
            results = storeAccess().searchResults();
        if (results)
            results->clear();
    });
    return results;
}

QString MessageManager::containsPattern(const QString& text)
{
    return QLatin1Char('%') + text + QLatin1Char('%');
}

QString MessageManager::GetMessageRecordKey(const QString& clone, const QString& rowID, quint64 dbTypeDetail,
                                            bool ignorePrefix)
{
    // "<prefix>-<row id>-<clone>", built in one piece: every message read makes one.
    char prefix = 0;
    if (!ignorePrefix) {
        switch (dbTypeDetail) {
        case MessageDBTypeDetailLive: prefix = '1'; break;
        case MessageDBTypeDetailRecentlyDeleted: prefix = '4'; break;
        case MessageDBTypeDetailFreeBlock: prefix = '2'; break;
        case MessageDBTypeDetailUnallocated: prefix = '3'; break;
        default: break;
        }
    }
    QString key;
    // The 3 covers the prefix digit and the two dashes. Row "42" with clone "0" gives "1-42-0" for
    // a live message and "-42-0" with ignorePrefix.
    key.reserve(rowID.size() + clone.size() + 3);
    if (prefix)
        key += QLatin1Char(prefix);
    key += QLatin1Char('-');
    key += rowID;
    key += QLatin1Char('-');
    key += clone;
    return key;
}

QString MessageManager::GetMessageRecordKey(const TMessageRecord& message, bool ignorePrefix)
{
    const QString clone = message.GetAdditionalInfo(QStringLiteral("Clone"), QStringLiteral("0")).toString();
    return GetMessageRecordKey(clone, message.ROWID(), message.DBTypeDetail(), ignorePrefix);
}

qint64 MessageManager::AddMyID(const QString& id)
{
    if (id.isEmpty())
        return -1;
    std::lock_guard lock(myIDsMutex_);
    auto it = FMyIDs_.constFind(id);
    if (it != FMyIDs_.constEnd())
        return it.value().toMap().value(QStringLiteral("MyIDIndex")).toLongLong();
    // The size before the insertion is the next free index. Entries are never removed singly, so
    // the indexes run from 0 without gaps, which the range check in GetMyID depends on.
    const qint64 index = FMyIDs_.size();
    FMyIDs_.insert(id, QVariantMap{{QStringLiteral("MyIDIndex"), index}, {QStringLiteral("MyID"), id}});
    return index;
}

QString MessageManager::GetMyID(qint64 index) const
{
    std::lock_guard lock(myIDsMutex_);
    if (index < 0 || index >= FMyIDs_.size())
        return {};
    // The table is keyed by id, not by index, so the entry has to be searched for.
    for (const QVariant& v : FMyIDs_) {
        const QVariantMap entry = v.toMap();
        if (entry.value(QStringLiteral("MyIDIndex")).toLongLong() == index)
            return entry.value(QStringLiteral("MyID")).toString();
    }
    return {};
}

qint64 MessageManager::myIDCount() const
{
    std::lock_guard lock(myIDsMutex_);
    return FMyIDs_.size();
}

QVariantMap MessageManager::FMyIDs() const
{
    std::lock_guard lock(myIDsMutex_);
    return FMyIDs_;
}

QString MessageManager::addressClean(const QString& address)
{
    if (address.isEmpty())
        return {};
    if (address.contains(QLatin1Char('@')))
        return address;
    const auto dropped = [](QChar c) {
        return c == QLatin1Char(' ') || c == QLatin1Char('+') || c == QLatin1Char('-') || c == QLatin1Char('(')
            || c == QLatin1Char(')');
    };
    // Most addresses are met again already clean (a handle's value): the same text, shared.
    if (std::none_of(address.begin(), address.end(), dropped))
        return address;
    // "+1 (23) 4-5" becomes "12345". Other characters, dots for example, are kept.
    QString out;
    out.reserve(address.size());
    for (QChar c : address) {
        if (!dropped(c))
            out.append(c);
    }
    return out;
}

QString MessageManager::cstringToNSString(const char* text)
{
    return text ? QString::fromUtf8(text) : QString(QLatin1String(""));
}

void MessageManager::incProgressPosValue(unsigned sectionIndex, unsigned notifyType)
{
    mainThreadProgress().setProgressInc(sectionIndex, 1.0, notifyType);
}

} // namespace velmor
