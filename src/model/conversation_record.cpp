#include "model/conversation_record.h"

#include "model/app_services.h"
#include "model/message_manager.h"
#include "platform/dates.h"
#include "platform/text.h"

#include <algorithm>

namespace velmor {

namespace {
// Longest conversation name shown before it is cut and "..." added.
constexpr qsizetype kDisplayNameLimit = 39;
} // namespace

TMessageIndexRecordPtr TMessageIndexRecord::copy() const
{
    auto c = std::make_shared<TMessageIndexRecord>();
    c->m_Key = m_Key;
    c->m_MessageSource = m_MessageSource;
    c->m_DBTypeMain = m_DBTypeMain;
    c->m_IndexType = m_IndexType;
    c->m_DisplayName = m_DisplayName;
    c->m_FDataInteger1 = m_FDataInteger1;
    c->m_FDataInteger2 = m_FDataInteger2;
    c->m_IconFileName = m_IconFileName;
    c->m_IconResourceKey = m_IconResourceKey;
    c->m_DataString2 = m_DataString2;
    c->m_DataString3 = m_DataString3;
    c->m_ReadMessageStatus = m_ReadMessageStatus;
    c->m_UnixTime = m_UnixTime;
    c->m_MSG = m_MSG;
    c->m_MMSCountInTable = m_MMSCountInTable;
    c->days_ = days_;
    c->undatedDay_ = undatedDay_;
    return c;
}

void TMessageIndexRecord::AddAccountRecord(const TMessageAccountRecordPtr& account)
{
    if (!account || account->Key().isEmpty())
        return;
    accounts_.insert(account->Key(), account);
}

void TMessageIndexRecord::AddorSetDaysRecord(const TMessageIndexDaysRecordPtr& day, bool clear)
{
    if (clear) {
        days_.clear();
        daysArray_.reset();
    }
    if (!day || day->Date() == 0)
        return;
    days_.insert(day->Key(), day);
}

void TMessageIndexRecord::IncMessageCount(quint64 kind)
{
    counts_[kind] += 1;
}

quint64 TMessageIndexRecord::GetMessageCounts(quint64 mask) const
{
    quint64 sum = 0;
    for (auto it = counts_.constBegin(); it != counts_.constEnd(); ++it)
        if (it.key() & mask)
            sum += it.value();
    return sum;
}

quint64 TMessageIndexRecord::messageCount() const
{
    quint64 sum = 0;
    for (const quint64 n : counts_)
        sum += n;
    return sum;
}

TMessageRecordPtr TMessageIndexRecord::find(const MessageRecordDictionary& messages, const QString& key)
{
    if (key.isEmpty())
        return nullptr;
    return messages.value(key);
}

bool TMessageIndexRecord::LinkMessageRecord(MessageRecordDictionary& messages, const TMessageRecordPtr& message,
                                            bool timeOrderCheck)
{
    if (!message || message->Key().isEmpty())
        return false;
    const QString key = message->Key();
    // Linking a key twice would point the list at itself and count the message twice.
    const qsizetype linked = linkedKeys_.size();
    linkedKeys_.insert(key);
    if (linkedKeys_.size() == linked)
        return false;

    if (m_FirstMessageRecordKey.isEmpty()) {
        m_FirstMessageRecordKey = key;
        m_LastMessageRecordKey = key;
        m_LastMessageRecordDisplayKey = key;
    }

    bool appended = false;
    std::optional<double> tailDay;
    const TMessageRecordPtr tail = m_LastMessageRecordKey == key ? nullptr : find(messages, m_LastMessageRecordKey);
    if (tail) {
        // A message without a date goes to the end; a dated one never after one without.
        const bool undated = message->hasUnknownDate();
        if (!timeOrderCheck || undated || (!tail->hasUnknownDate() && message->UnixTime() >= tail->UnixTime())) {
            tail->setNextMessageRecordKey(key);
            message->setPreMessageRecordKey(m_LastMessageRecordKey);
            tailDay = dayOf(*tail);
            m_LastMessageRecordKey = key;
            const TMessageRecordPtr shown = undated ? find(messages, m_LastMessageRecordDisplayKey) : nullptr;
            if ((message->MessageType() & MessageTypeMaskPreview) && !(shown && !shown->hasUnknownDate()))
                m_LastMessageRecordDisplayKey = key;
            appended = true;
        } else if (insertBeforeTail(messages, tail, message) && (message->MessageType() & MessageTypeMaskPreview)) {
            // Placed right before the messages without a date: the last dated one, the preview.
            const TMessageRecordPtr next = find(messages, message->NextMessageRecordKey());
            if (!message->hasUnknownDate() && next && next->hasUnknownDate())
                m_LastMessageRecordDisplayKey = key;
        }
    }
    bookDay(message, appended, tailDay);
    return true;
}

bool TMessageIndexRecord::insertBeforeTail(MessageRecordDictionary& messages, const TMessageRecordPtr& tail,
                                           const TMessageRecordPtr& message)
{
    const QString key = message->Key();
    // Lists that arrive newest first (Facebook downloads) put nearly every message at or
    // near the head: such a message is placed from the head, so linking stays linear.
    // Only a sound head (nothing before it) is trusted; a broken list takes the walk below.
    if (const TMessageRecordPtr first = find(messages, m_FirstMessageRecordKey);
        first && first->PreMessageRecordKey().isEmpty() && message->UnixTime() <= first->UnixTime()) {
        if (message->UnixTime() < first->UnixTime()) {
            message->setNextMessageRecordKey(m_FirstMessageRecordKey);
            first->setPreMessageRecordKey(key);
            m_FirstMessageRecordKey = key;
            headRunEnd_ = key;
            return true;
        }
        // As early as the head: after the run of messages of that time at the head. The
        // run's last message is known from the one placed before, when it is still a message
        // of this list with the head's time followed by a later one (the list ascends, so it
        // ends the run; so does the first message without a date, which stands after every
        // dated one); otherwise the run is walked.
        const auto endsRun = [&message](const TMessageRecord& next) {
            return next.hasUnknownDate() || next.UnixTime() > message->UnixTime();
        };
        TMessageRecordPtr c = first;
        if (const TMessageRecordPtr end = find(messages, headRunEnd_);
            end && isLinked(headRunEnd_) && end->UnixTime() == first->UnixTime()) {
            if (const TMessageRecordPtr next = find(messages, end->NextMessageRecordKey()); next && endsRun(*next))
                c = end;
        }
        for (qsizetype steps = 0; steps <= messages.size(); ++steps) {
            const TMessageRecordPtr next = find(messages, c->NextMessageRecordKey());
            if (!next || endsRun(*next)) {
                if (!next)
                    return false; // the list is cut after the head: leave it as it is
                message->setNextMessageRecordKey(c->NextMessageRecordKey());
                next->setPreMessageRecordKey(key);
                c->setNextMessageRecordKey(key);
                message->setPreMessageRecordKey(c->Key());
                headRunEnd_ = key;
                return true;
            }
            c = next;
        }
        return false;
    }
    // A file of a download read after newer and older ones (a conversation of many files,
    // read in their names' order: message_1, message_10, message_2, ...) places each of its
    // messages, newest first, just before the one placed before it: that one is tried
    // before the walk from the tail (in an ascending list the place is unique).
    const double time = message->UnixTime();
    if (const TMessageRecordPtr h = find(messages, placedLast_); h && isLinked(placedLast_)) {
        const QString before = time < h->UnixTime() ? h->PreMessageRecordKey() : h->Key();
        const TMessageRecordPtr prev = find(messages, before);
        const TMessageRecordPtr next = prev ? find(messages, prev->NextMessageRecordKey()) : nullptr;
        if (prev && next && prev->UnixTime() <= time && next->UnixTime() > time) {
            message->setNextMessageRecordKey(next->Key());
            next->setPreMessageRecordKey(key);
            prev->setNextMessageRecordKey(key);
            message->setPreMessageRecordKey(prev->Key());
            placedLast_ = key;
            return true;
        }
    }
    placedLast_ = key;
    QString cursor = tail->PreMessageRecordKey();
    // A sound list has at most messages.size() records before the tail; more steps
    // mean the links run in a circle.
    qsizetype steps = 0;
    while (!cursor.isEmpty()) {
        if (++steps > messages.size())
            return false;
        const TMessageRecordPtr c = find(messages, cursor);
        if (!c)
            break; // the list is cut here: put the message at the head
        if (!c->hasUnknownDate() && c->UnixTime() <= message->UnixTime()) {
            const QString nextKey = c->NextMessageRecordKey();
            const TMessageRecordPtr next = find(messages, nextKey);
            if (!next)
                return false;
            message->setNextMessageRecordKey(nextKey);
            next->setPreMessageRecordKey(key);
            c->setNextMessageRecordKey(key);
            message->setPreMessageRecordKey(cursor);
            return true;
        }
        if (c->PreMessageRecordKey() == cursor)
            return false;
        cursor = c->PreMessageRecordKey();
    }
    const TMessageRecordPtr first = find(messages, m_FirstMessageRecordKey);
    if (!first)
        return false;
    message->setNextMessageRecordKey(m_FirstMessageRecordKey);
    first->setPreMessageRecordKey(key);
    m_FirstMessageRecordKey = key;
    return true;
}

std::optional<double> TMessageIndexRecord::dayOf(const TMessageRecord& message)
{
    if (lastBooked_.unixTime == message.UnixTime() &&
        lastBooked_.dbTypeDetail == message.DBTypeDetail())
        return lastBooked_.day;
    return dates::parseDayKey(message.GetDateTimeString(kDayKeyPattern));
}

void TMessageIndexRecord::bookDay(const TMessageRecordPtr& message, bool appended,
                                  std::optional<double> previousTailDay)
{
    const bool undated = message->hasUnknownDate();
    const QString dayKey = undated ? QString() : message->GetDateTimeString(kDayKeyPattern);
    const std::optional<double> dayDate = undated ? std::nullopt : dates::parseDayKey(dayKey);
    lastBooked_ = {message->UnixTime(), message->DBTypeDetail(), dayDate};
    if (undated && !undatedDay_) {
        // Such a message is always appended: the first one linked stays the first in the list.
        undatedDay_ = std::make_shared<TMessageIndexDaysRecord>();
        undatedDay_->setKey(kDateUnknown);
        undatedDay_->setDateTime(message->UnixTime());
        undatedDay_->setStartMessageRecordKey(message->Key());
    }
    if (dayDate) {
        auto newDay = [&] {
            auto d = std::make_shared<TMessageIndexDaysRecord>();
            d->setStartMessageRecordKey(message->Key());
            d->setDate(*dayDate);
            d->setDateTime(message->UnixTime());
            d->setKey(dates::dayKey(*dayDate));
            return d;
        };
        if (appended) {
            // Appending starts a fresh day whenever the day changes from the tail's.
            if (!previousTailDay || *previousTailDay != *dayDate)
                AddorSetDaysRecord(newDay(), false);
        } else {
            const TMessageIndexDaysRecordPtr existing = days_.value(dayKey);
            if (!existing) {
                AddorSetDaysRecord(newDay(), false);
            } else if (existing->DateTime() > message->UnixTime()) {
                existing->setStartMessageRecordKey(message->Key());
                existing->setDate(*dayDate);
                existing->setDateTime(message->UnixTime());
                AddorSetDaysRecord(existing, false);
            }
        }
    }
    if (const TMessageIndexDaysRecordPtr day = undated ? undatedDay_ : days_.value(dayKey)) {
        if (!message->AttachmentFullKey().isEmpty())
            day->setExistMMS(true);
        day->setMessageCount(day->MessageCount() + 1);
    }
    // Every deleted message counts as text.
    IncMessageCount(message->DBTypeMain() == MessageDBTypeDeleted ? quint64(MessageTypeText)
                                                                    : message->MessageType());
}

QString TMessageIndexRecord::GetContactNames(int flags, qsizetype lengthLimit) const
{
    return GetContactNames(flags, lengthLimit, {});
}

QString TMessageIndexRecord::GetContactNames(int flags, qsizetype lengthLimit,
                                             const std::function<bool(const TMessageAccountRecord&)>& leaveOut) const
{
    QString result;
    QStringList addressesSeen;
    qsizetype i = 0;
    for (const TMessageAccountRecordPtr& account : accounts_) {
        ++i;
        if (!account)
            continue;
        const QString name = account->getContactName(flags, 0);
        // A one-to-one iPhone SMS conversation is named by one participant only.
        if (m_MessageSource == MessageSourceiOSSMS && m_IndexType == ConversationIndexOneToOne && i >= 2)
            break;
        if (leaveOut && leaveOut(*account))
            continue;
        if (flags & ContactNameSkipRepeatedAddress) {
            // Participants known by name alone (every Messenger participant, a WhatsApp
            // contact without a number) share the empty address but are different people.
            const QString addresses = account->getContactName(ContactNameAddressOnly, 0);
            if (!addresses.isEmpty() && addressesSeen.contains(addresses))
                continue;
            addressesSeen.append(addresses);
        }
        if (name.isEmpty())
            continue;
        if (!result.isEmpty())
            result += (flags & ContactNameNewlineAfterComma) ? QStringLiteral(", \n") : QStringLiteral(", ");
        result += name;
    }
    if (lengthLimit > 0 && result.size() > lengthLimit) {
        QString cut = text::cutAtGrapheme(result, lengthLimit);
        // A cut inside the ", " between two names would show an empty name before the
        // ",..." (", ,..." or ",,..."): end at the last name instead.
        qsizetype end = cut.size();
        while (end > 0 && (cut.at(end - 1) == QLatin1Char(',') || cut.at(end - 1).isSpace()))
            --end;
        if (end > 0)
            cut.truncate(end);
        result = cut + QStringLiteral(",...");
    }
    return result;
}

QString TMessageIndexRecord::GetContactName(const QString& accountKey, int flags, qsizetype lengthLimit) const
{
    const TMessageAccountRecordPtr account = accounts_.value(accountKey);
    return account ? account->getContactName(flags, lengthLimit) : QString();
}

QString TMessageIndexRecord::GetDisplayName() const
{
    if (m_MessageSource > MessageSourceAndroidWABusiness)
        return {};
    return GetDisplayName(0);
}

QString TMessageIndexRecord::GetDisplayName(int flags) const
{
    if (!m_DisplayName.isEmpty())
        return text::cutWithSuffix(m_DisplayName, kDisplayNameLimit, QStringLiteral("..."));
    return GetContactNames(flags, kDisplayNameLimit);
}

QString TMessageIndexRecord::listName() const
{
    if (m_IndexType == ConversationIndexWhatsAppBroadcast && m_DisplayName.isEmpty())
        return QStringLiteral("Recipients: %1").arg(accounts_.size());
    return GetDisplayName();
}

TMessageRecordPtr TMessageIndexRecord::lastDisplayMessage(const MessageRecordDictionary& messages) const
{
    const QString key = m_LastMessageRecordDisplayKey.isEmpty() ? m_LastMessageRecordKey
                                                                 : m_LastMessageRecordDisplayKey;
    return find(messages, key);
}

namespace {
const MessageRecordDictionary* storeMessages(quint64 source, quint64 dbTypeMain)
{
    return storeAccess().GetMessageRecordList(MessageSourceType(source), MessageDBType(dbTypeMain));
}
} // namespace

QString TMessageIndexRecord::GetDisplayText() const
{
    if (!m_MSG.isEmpty() || m_ReadMessageStatus == 1)
        return m_MSG;
    const MessageRecordDictionary* messages = storeMessages(m_MessageSource, m_DBTypeMain);
    return messages ? GetDisplayText(*messages) : QString();
}

QString TMessageIndexRecord::GetDisplayText(const MessageRecordDictionary& messages) const
{
    if (!m_MSG.isEmpty() || m_ReadMessageStatus == 1)
        return m_MSG;
    const TMessageRecordPtr m = lastDisplayMessage(messages);
    if (!m)
        return {};
    if (!m->MSG().isEmpty())
        return m->MSG();
    if (m->MessageType() == MessageTypeLinkText)
        return QStringLiteral("Link: %1").arg(m->URL());
    if (m->MessageType() == MessageTypeContact)
        return QStringLiteral("Attachment: Contact");
    return m->GetAdditionalInfo(QStringLiteral("DisplayInIndexContent")).toString();
}

quint64 TMessageIndexRecord::GetUnixTime() const
{
    if (m_UnixTime != 0 || m_ReadMessageStatus == 1)
        return m_UnixTime;
    const MessageRecordDictionary* messages = storeMessages(m_MessageSource, m_DBTypeMain);
    return messages ? GetUnixTime(*messages) : 0;
}

quint64 TMessageIndexRecord::GetUnixTime(const MessageRecordDictionary& messages) const
{
    if (m_UnixTime != 0 || m_ReadMessageStatus == 1)
        return m_UnixTime;
    const TMessageRecordPtr m = lastDisplayMessage(messages);
    return m ? quint64(m->UnixTime()) : 0;
}

QList<DaysArrayEntry> TMessageIndexRecord::GetDaysArray()
{
    if (daysArray_ && !daysArray_->isEmpty())
        return *daysArray_;
    QList<DaysArrayEntry> days;
    days.reserve(days_.size());
    for (const TMessageIndexDaysRecordPtr& day : days_) {
        day->setEnabled(true);
        days.append({qint64(day->Date()), day});
    }
    std::stable_sort(days.begin(), days.end(),
                     [](const DaysArrayEntry& a, const DaysArrayEntry& b) { return a.date < b.date; });
    daysArray_ = days;
    return days;
}

} // namespace velmor
