#pragma once
// One conversation (TMessageIndexRecord) with its participants, the doubly linked list of
// its messages (by keys), its calendar days (TMessageIndexDaysRecord) and its counts.
#include "model/enums.h"
#include "model/message_record.h"
#include "model/participant_record.h"
#include "model/record_field.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <functional>

#include <limits>
#include <memory>
#include <optional>

namespace velmor {

// A store's messages of one list (normal or deleted), by key.
using MessageRecordDictionary = QHash<QString, TMessageRecordPtr>;

class TMessageIndexDaysRecord;
using TMessageIndexDaysRecordPtr = std::shared_ptr<TMessageIndexDaysRecord>;
class TMessageIndexRecord;
using TMessageIndexRecordPtr = std::shared_ptr<TMessageIndexRecord>;

// The pattern of day keys: the day in the current locale and the local time zone.
inline const QString kDayKeyPattern = QStringLiteral("MMM d, yyyy");

class TMessageIndexDaysRecord {
public:
    // "MMM d, yyyy" ("Jan 5, 2020").
    VELMOR_FIELD(QString, Key, {})
    // Start of that local day, seconds since 1970.
    VELMOR_FIELD(double, Date, 0)
    // Time of the earliest message of the day seen so far.
    VELMOR_FIELD(double, DateTime, 0)
    VELMOR_FIELD(QString, StartMessageRecordKey, {})
    VELMOR_FIELD(qint64, SelectVersion, 1)
    VELMOR_FIELD(bool, ExistMMS, false)
    VELMOR_FIELD(quint64, MessageCount, 0)
    VELMOR_FIELD(bool, Enabled, true)
};

// One entry of TMessageIndexRecord::GetDaysArray.
struct DaysArrayEntry {
    qint64 date = 0;
    TMessageIndexDaysRecordPtr MessageIndexDaysRecord;
};

class TMessageIndexRecord {
public:
    // Key, source, list, type, names, picture, reader texts, own preview and time, and the
    // days (records shared); list keys, participants and counts start empty.
    TMessageIndexRecordPtr copy() const;

    // Stores the participant under its Key (replacing one with that key); a null
    // participant or an empty key is ignored.
    void AddAccountRecord(const TMessageAccountRecordPtr& account);
    // With clear, first drops every day and the sorted cache. A day whose Date is exactly
    // 0 is not stored.
    void AddorSetDaysRecord(const TMessageIndexDaysRecordPtr& day, bool clear);
    void IncMessageCount(quint64 kind);
    // Sum of the counts of every kind sharing a bit with mask.
    quint64 GetMessageCounts(quint64 mask) const;
    // Every message linked into the conversation, whatever its kind: also those of no kind
    // of the masks (an attachment whose file is missing is undetermined, 1024), which the
    // conversation's writers write all the same.
    quint64 messageCount() const;

    // Links message (which must carry its Key; the caller stores it in messages) into the
    // list and books it into its day and the counts. With timeOrderCheck the list stays
    // ascending by UnixTime, equal times in arrival order, and the messages whose date is
    // unknown (TMessageRecord::hasUnknownDate) stand after every dated one, in arrival
    // order; such a message is the conversation's preview (its list text and time) only
    // when no dated message can be. A key already linked into this
    // conversation is skipped (answers false); so is a message that cannot be placed
    // because the list is broken.
    bool LinkMessageRecord(MessageRecordDictionary& messages, const TMessageRecordPtr& message,
                           bool timeOrderCheck);

    // The participants' names joined by ", " (ContactNameFlags 2: ",\n"); limit 0 = none.
    // With flag 8 a participant whose addresses were named already is left out; one
    // without any address repeats nothing and is named.
    QString GetContactNames(int flags, qsizetype lengthLimit) const;
    // The same without the participants leaveOut answers true for.
    QString GetContactNames(int flags, qsizetype lengthLimit,
                            const std::function<bool(const TMessageAccountRecord&)>& leaveOut) const;
    // That participant's name, empty when no participant has the key.
    QString GetContactName(const QString& accountKey, int flags, qsizetype lengthLimit) const;
    // The name of the conversation list: for sources 0-6, GetDisplayName(0).
    QString GetDisplayName() const;
    // DisplayName (cut to 39 characters and "..."), else the participants' names.
    QString GetDisplayName(int flags) const;
    // The name the window's conversation list and the save wizard's lists show, one for
    // both: GetDisplayName(), except for a WhatsApp broadcast list the user gave no name,
    // which is "Recipients: N" with the number of its recipients.
    QString listName() const;
    // The preview line: own MSG, else the text of the last displayable message.
    QString GetDisplayText() const;
    QString GetDisplayText(const MessageRecordDictionary& messages) const;
    // The time of the conversation list, whole seconds: own UnixTime, else the last
    // displayable message's. The form without arguments finds the messages through the
    // installed stores role (the store of this conversation's source).
    quint64 GetUnixTime() const;
    quint64 GetUnixTime(const MessageRecordDictionary& messages) const;
    // The days sorted by date (cached); every day in it is Enabled.
    QList<DaysArrayEntry> GetDaysArray();
    // The messages whose date is unknown (TMessageRecord::hasUnknownDate) as one day of
    // their own, which the save wizard lists after the dated days as the views head them:
    // Key "Date unknown", Date 0, StartMessageRecordKey the first of them in the list (they
    // stand after every dated message), its own SelectVersion, ExistMMS and MessageCount.
    // It is no day of DaysDictionary nor GetDaysArray; null while there is no such message.
    const TMessageIndexDaysRecordPtr& undatedDay() const { return undatedDay_; }

    // Room for n more linked messages (a reader that knows how many will come).
    void reserveLinks(qsizetype n) { linkedKeys_.reserve(linkedKeys_.size() + n); }
    // Whether this key has been linked into the list.
    bool isLinked(const QString& messageKey) const { return linkedKeys_.contains(messageKey); }

    // Participants by key (enumerated in key order).
    QMap<QString, TMessageAccountRecordPtr>& MessageAccountRecordDictionary() { return accounts_; }
    const QMap<QString, TMessageAccountRecordPtr>& MessageAccountRecordDictionary() const { return accounts_; }
    // Days by day key.
    QMap<QString, TMessageIndexDaysRecordPtr>& DaysDictionary() { return days_; }
    const QMap<QString, TMessageIndexDaysRecordPtr>& DaysDictionary() const { return days_; }
    // Message count per MessageTypeFlag value.
    const QMap<quint64, quint64>& MessageCountDictionary() const { return counts_; }
    // The cache of GetDaysArray; nullopt until built.
    const std::optional<QList<DaysArrayEntry>>& DaysArray() const { return daysArray_; }

private:
    // The message at messages[key], or null.
    static TMessageRecordPtr find(const MessageRecordDictionary& messages, const QString& key);
    // The record whose preview and time the conversation list shows.
    TMessageRecordPtr lastDisplayMessage(const MessageRecordDictionary& messages) const;
    // Inserts message, earlier than the tail, after the last message not later than it.
    bool insertBeforeTail(MessageRecordDictionary& messages, const TMessageRecordPtr& tail,
                          const TMessageRecordPtr& message);
    void bookDay(const TMessageRecordPtr& message, bool appended, std::optional<double> previousTailDay);
    // The day (start of the local day) of a message, "Unknown" days giving none. The day
    // depends on the time alone; the time booked last (usually the next message's tail)
    // answers from what bookDay found.
    std::optional<double> dayOf(const TMessageRecord& message);

    QMap<QString, TMessageAccountRecordPtr> accounts_;
    QMap<QString, TMessageIndexDaysRecordPtr> days_;
    TMessageIndexDaysRecordPtr undatedDay_;
    std::optional<QList<DaysArrayEntry>> daysArray_;
    QMap<quint64, quint64> counts_;
    QSet<QString> linkedKeys_;
    struct BookedDay {
        double unixTime = std::numeric_limits<double>::quiet_NaN();
        quint64 dbTypeDetail = 0;
        std::optional<double> day;
    };
    BookedDay lastBooked_;
    // The last message placed in the run of messages of the head's time (a download's
    // message with thousands of photos gives them all one time and arrives newest first),
    // so that the next one of that time goes after it at once. A hint: checked before use.
    QString headRunEnd_;
    // The last message placed by the walk from the tail, where the next one of an older
    // file usually goes. A hint as well: checked before use.
    QString placedLast_;

    VELMOR_FIELD(QString, Key, {})
    VELMOR_FIELD(quint64, MessageSource, MessageSourceiOSSMS)
    VELMOR_FIELD(QString, FirstMessageRecordKey, {})
    VELMOR_FIELD(QString, LastMessageRecordKey, {})
    VELMOR_FIELD(QString, LastMessageRecordDisplayKey, {})
    VELMOR_FIELD(qint64, IndexType, ConversationIndexOneToOne)
    VELMOR_FIELD(QString, DisplayName, {})
    VELMOR_FIELD(qint64, FDataInteger1, -1)
    VELMOR_FIELD(qint64, FDataInteger2, -1)
    VELMOR_FIELD(qint64, SelectVersionMin_Message, 1)
    VELMOR_FIELD(qint64, SelectVersionMin_Days, 1)
    VELMOR_FIELD(quint64, SelectMessageCount, 0)
    // File of the conversation's picture (WhatsApp profile picture); null when none.
    VELMOR_FIELD(QString, IconFileName, QString())
    VELMOR_FIELD(QString, IconResourceKey, {})
    VELMOR_FIELD(double, CellYPos, 0)
    VELMOR_FIELD(qint64, CellRowID1, 0)
    VELMOR_FIELD(qint64, CellRowID2, 0)
    VELMOR_FIELD(quint64, DBTypeMain, MessageDBTypeNormal)
    // 1: only the conversation row was read (messages load on demand).
    VELMOR_FIELD(quint64, ReadMessageStatus, 0)
    VELMOR_FIELD(QString, DataString2, {})
    // SMS: comma-separated chat ids of the source database joined into this conversation.
    VELMOR_FIELD(QString, DataString3, {})
    VELMOR_FIELD(QString, MSG, {})
    VELMOR_FIELD(quint64, UnixTime, 0)
    VELMOR_FIELD(qint64, MMSCountInTable, 0)
};

} // namespace velmor
