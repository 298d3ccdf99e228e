/*
 * Fills three tables that depend on each other: the conversations taken over from step 2, the days
 * of the selected one and the messages of its chosen days. Ticks are kept on the day and message
 * records as version numbers, compared with a minimum on the conversation, so they outlast a
 * change of conversation. Step3Selection drives the tables from left to right, each step reading
 * the choice made by the one before, and at the end writes the message count back to the
 * conversation. A conversation whose messages are not read yet goes through the reader first, and
 * clicks on other conversations are ignored meanwhile.
 */
#include "ui/save/step3_models.h"

#include <QHash>
#include <QPointer>
#include <QSize>

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace velmor {

namespace {

const QString kSelectAll = QStringLiteral("Select All");
const QString kDeselectAll = QStringLiteral("Deselect All");

// Kinds counted for the attachments type: image, audio, video, contact card, file.
constexpr quint64 kAttachmentKinds = 188;
// Where each day of a conversation ends: at the start of its next day that holds a
// message. Every message books the day of its own local date, so a message after a day's
// start and before the next booked day's start belongs to that day, whatever the length of
// the calendar day (23 or 25 hours at daylight-saving changes); the last day runs on.
QHash<const TMessageIndexDaysRecord*, double> dayEnds(TMessageIndexRecord& conversation)
{
    QHash<const TMessageIndexDaysRecord*, double> ends;
    const QList<DaysArrayEntry> all = conversation.GetDaysArray();
    ends.reserve(all.size());
    // Each end is read from the entry that follows, so GetDaysArray has to be in date order. With
    // messages on 1 and 3 March only, the first day ends at the start of 3 March, and the empty
    // day between them needs no entry.
    for (qsizetype i = 0; i < all.size(); ++i) {
        const double end = i + 1 < all.size() && all[i + 1].MessageIndexDaysRecord
                               ? all[i + 1].MessageIndexDaysRecord->Date()
                               : std::numeric_limits<double>::infinity();
        ends.insert(all[i].MessageIndexDaysRecord.get(), end);
    }
    return ends;
}

QString countText(qsizetype n, const QString& none, const QString& one, const QString& many)
{
    if (n <= 0)
        return none;
    return (n == 1 ? one : many).arg(n);
}

} // namespace

quint64 step3KindCount(const TMessageIndexRecord& conversation, SaveFileType type)
{
    // The other types write every message of the conversation, whatever its kind: the
    // count is of the messages the file will hold.
    return type == SaveFileAttachments ? conversation.GetMessageCounts(kAttachmentKinds) : conversation.messageCount();
}

// Shows the first of these that is not empty: the subject in full, the start of the text, or the
// word "Attachment" if there is an attachment key. Cutting comes before the newline swap, which is
// one for one, so a text of 75 characters gives 60.
QString step3MessageText(const TMessageRecord& message)
{
    if (!message.Subject().isEmpty())
        return message.Subject();
    QString text = message.MSG();
    if (text.isEmpty())
        return message.AttachmentFullKey().isEmpty() ? QString() : QStringLiteral("Attachment");
    if (text.size() > 60)
        text.truncate(60);
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

// ---- Step3ContactsModel

int Step3ContactsModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

int Step3ContactsModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 4; }

QVariant Step3ContactsModel::data(const QModelIndex& index, int role) const
{
    const TMessageIndexRecordPtr r = index.isValid() ? rows_.value(index.row()) : nullptr;
    if (!r)
        return {};
    if (role == ConversationKeyRole)
        return r->Key();
    if (role != Qt::DisplayRole)
        return {};
    const auto number = [](quint64 n) { return n == 0 ? QString() : QString::number(n); };
    switch (index.column()) {
    case NameColumn: return r->listName();
    case ChosenColumn: return number(r->SelectMessageCount());
    // The kind count can be lower than the chosen count, as for a conversation whose messages are
    // not read yet. Taking the larger keeps the total from falling below the chosen number: 12
    // chosen with a count of 0 show 12, and 3 chosen of 40 show 40.
    case TotalColumn: return number(std::max(r->SelectMessageCount(), step3KindCount(*r, type_)));
    case RecordColumn: return r->Key();
    default: return {};
    }
}

QVariant Step3ContactsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section > 3)
        return {};
    return QString::number(section + 1);
}

void Step3ContactsModel::setConversations(QList<TMessageIndexRecordPtr> conversations, QList<int> step2Rows,
                                          SaveFileType type)
{
    beginResetModel();
    rows_ = std::move(conversations);
    step2Rows_ = std::move(step2Rows);
    type_ = type;
    // No selectedRowChanged is sent here. The drop to -1 makes the next setSelectedRow(0) a real
    // change, even if row 0 was selected among the former rows.
    selected_ = -1;
    endResetModel();
}

void Step3ContactsModel::setSelectedRow(int row)
{
    const int next = row >= 0 && row < rows_.size() ? row : -1;
    if (next == selected_)
        return;
    const int before = selected_;
    selected_ = next;
    refreshRow(before);
    refreshRow(selected_);
    Q_EMIT selectedRowChanged(selected_);
}

void Step3ContactsModel::refreshRow(int row)
{
    if (row >= 0 && row < rows_.size())
        Q_EMIT dataChanged(index(row, 0), index(row, 2));
}

void Step3ContactsModel::refreshCounts()
{
    if (!rows_.isEmpty())
        Q_EMIT dataChanged(index(0, ChosenColumn), index(int(rows_.size()) - 1, TotalColumn));
}

// ---- Step3CheckListModel

int Step3CheckListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : listedCount(); }

Qt::ItemFlags Step3CheckListModel::flags(const QModelIndex& index) const
{
    if (!index.isValid() || !rowEnabled(index.row()))
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled;
    if (index.column() == 0)
        f |= Qt::ItemIsUserCheckable;
    return f;
}

bool Step3CheckListModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != Qt::CheckStateRole || !index.isValid() || index.column() != 0)
        return false;
    if ((value.toInt() == Qt::Checked) == isRowSelected(index.row()))
        return true;
    return clickRow(index.row(), true);
}

QList<int> Step3CheckListModel::selectedRows() const { return choice_.rows(); }

bool Step3CheckListModel::clickRow(int row, bool extend)
{
    if (row < 0 || row >= listedCount() || !rowEnabled(row))
        return false;
    setSelected(extend ? choice_.toggled(row) : choice_.only(row), true);
    return true;
}

void Step3CheckListModel::selectAll()
{
    std::vector<char> next(size_t(listedCount()), 0);
    for (int i = 0; i < listedCount(); ++i)
        next[size_t(i)] = rowEnabled(i);
    setSelected(std::move(next), true);
}

void Step3CheckListModel::deselectAll() { setSelected(std::vector<char>(size_t(listedCount()), 0), true); }

// Writes the choice to the records as generations: a record counts as chosen while its version is
// at least its conversation's minimum. Raising the minimum by one drops all the records at once,
// and the chosen rows are then stamped with the new minimum. Example: rows 0, 1 and 2 have version
// 1 at minimum 1; unticking row 1 makes the minimum 2, rows 0 and 2 get version 2, and row 1 stays
// at 1 and is out.
void Step3CheckListModel::syncSelectionToSelectVersion()
{
    if (!conversation_)
        return;
    // While the flag is false the minimum stays, so the chosen rows only join what already counts
    // as chosen. One sync sets the flag again.
    if (clearSelectBeforeSync_)
        setMinimum(minimum() + 1);
    const qint64 min = minimum();
    for (int row : choice_.rows())
        setVersionAt(row, min);
    clearSelectBeforeSync_ = true;
}

void Step3CheckListModel::beginRows() { beginResetModel(); }

// Ends the reset begun by beginRows. The rows have to be refilled between the two calls, since the
// choice is sized by listedCount(). The choice starts empty, and no version is written here.
void Step3CheckListModel::endRows(const TMessageIndexRecordPtr& conversation)
{
    conversation_ = conversation;
    choice_.reset(listedCount());
    endResetModel();
}

// Reads the choice back from the records, the reverse of syncSelectionToSelectVersion. With
// selectAll each row is taken whatever its version; otherwise a row has to be enabled and its
// version at least the minimum.
void Step3CheckListModel::chooseByGenerations(bool selectAll)
{
    if (!conversation_)
        return;
    const qint64 min = minimum();
    const int n = listedCount();
    std::vector<char> next(size_t(n), 0);
    for (int i = 0; i < n; ++i) {
        if (selectAll || (versionAt(i) >= min && rowEnabled(i))) {
            // A version above the minimum is pulled down to it. A record left at 5 by an earlier
            // visit, with the minimum back at 1, would otherwise still count as chosen after
            // unticking it had raised the minimum to 2.
            setVersionAt(i, min);
            next[size_t(i)] = 1;
        }
    }
    // No sync here: the versions were written in the loop, and merely listing rows must not raise
    // the minimum.
    setSelected(std::move(next), false);
    clearSelectBeforeSync_ = true;
}

void Step3CheckListModel::setSelected(std::vector<char> selected, bool sync)
{
    if (!choice_.assign(std::move(selected)))
        return;
    if (choice_.size() > 0)
        Q_EMIT dataChanged(index(0, 0), index(int(choice_.size()) - 1, 0), {Qt::CheckStateRole});
    if (sync && !skipSync_)
        syncSelectionToSelectVersion();
}

// ---- Step3DaysModel

int Step3DaysModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 2; }

QVariant Step3DaysModel::data(const QModelIndex& index, int role) const
{
    const TMessageIndexDaysRecordPtr day = index.isValid() ? days_.value(index.row()) : nullptr;
    if (!day)
        return {};
    switch (role) {
    case Qt::DisplayRole: return index.column() == 1 ? QVariant(day->Key()) : QVariant();
    case Qt::CheckStateRole:
        return index.column() == 0 ? QVariant(isRowSelected(index.row()) ? Qt::Checked : Qt::Unchecked) : QVariant();
    case RecordKeyRole: return day->Key();
    default: return {};
    }
}

QVariant Step3DaysModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section > 1)
        return {};
    return QString::number(section + 1);
}

// A null conversation leaves an empty list, and minimum() then answers 1. For the attachments type
// only days with ExistMMS are listed, so a row number here is not an index into GetDaysArray.
void Step3DaysModel::reload(const TMessageIndexRecordPtr& conversation, SaveFileType type)
{
    beginRows();
    days_.clear();
    if (conversation) {
        for (const DaysArrayEntry& e : conversation->GetDaysArray()) {
            if (!e.MessageIndexDaysRecord)
                continue;
            if (type == SaveFileAttachments && !e.MessageIndexDaysRecord->ExistMMS())
                continue;
            days_ << e.MessageIndexDaysRecord;
        }
        // The messages without a date stand after the dated ones, as the conversation view
        // heads them: their day is listed last.
        const TMessageIndexDaysRecordPtr& undated = conversation->undatedDay();
        if (undated && (type != SaveFileAttachments || undated->ExistMMS()))
            days_ << undated;
    }
    endRows(conversation);
}

bool Step3DaysModel::rowEnabled(int row) const
{
    const TMessageIndexDaysRecordPtr day = days_.value(row);
    return day && day->Enabled();
}

qint64 Step3DaysModel::minimum() const { return conversation() ? conversation()->SelectVersionMin_Days() : 1; }

void Step3DaysModel::setMinimum(qint64 value)
{
    if (conversation())
        conversation()->setSelectVersionMin_Days(value);
}

// The row has to be a listed one, as days_[row] is not tested. The base class passes rows of its
// choice or rows below listedCount().
qint64 Step3DaysModel::versionAt(int row) const { return days_[row]->SelectVersion(); }

void Step3DaysModel::setVersionAt(int row, qint64 version) { days_[row]->setSelectVersion(version); }

// ---- Step3MessagesModel

int Step3MessagesModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 3; }

QVariant Step3MessagesModel::data(const QModelIndex& index, int role) const
{
    const TMessageRecordPtr m = index.isValid() ? messages_.value(index.row()) : nullptr;
    if (!m)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        if (index.column() == 1)
            return m->GetDateTimeString(QStringLiteral("MMM d, yyyy HH:mm:ss"));
        if (index.column() == 2)
            return step3MessageText(*m);
        return {};
    case Qt::CheckStateRole:
        return index.column() == 0 ? QVariant(isRowSelected(index.row()) ? Qt::Checked : Qt::Unchecked) : QVariant();
    case Qt::SizeHintRole: return QSize(-1, kRowHeight);
    case RecordKeyRole: return m->Key();
    default: return {};
    }
}

QVariant Step3MessagesModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section > 2)
        return {};
    return QString::number(section + 1);
}

// Follows a chain of messages for each chosen day: from the day's start key over
// NextMessageRecordKey to the day's end, an empty key or a key the dictionary does not hold. This
// needs the chain to run in time order. If it is a, b, c and c's time is the start of the next
// booked day, a and b are listed. Days are taken in the order given, and the rows come out in that
// order.
void Step3MessagesModel::PrepareMessages(const TMessageIndexRecordPtr& conversation,
                                         const QList<TMessageIndexDaysRecordPtr>& days,
                                         const MessageRecordDictionary& messages, SaveFileType type)
{
    beginRows();
    messages_.clear();
    if (conversation) {
        const QHash<const TMessageIndexDaysRecord*, double> ends = dayEnds(*conversation);
        for (const TMessageIndexDaysRecordPtr& day : days) {
            if (!day)
                continue;
            // The day of the messages without a date takes those only, to the list's end; a
            // dated day never takes one of them.
            const bool undated = day == conversation->undatedDay();
            const double end = undated ? std::numeric_limits<double>::infinity()
                                       : ends.value(day.get(), std::numeric_limits<double>::infinity());
            TMessageRecordPtr m = messages.value(day->StartMessageRecordKey());
            // A sound list visits each message once; more steps mean its links run in a circle.
            for (qsizetype steps = 0; m && steps <= messages.size(); ++steps) {
                // A message that is filtered out is stepped over and does not end the walk, since
                // later ones of the same day may be kept.
                const bool kept = type != SaveFileAttachments || !m->AttachmentFullKey().isEmpty();
                if (kept && m->hasUnknownDate() == undated)
                    messages_ << m;
                const QString next = m->NextMessageRecordKey();
                if (next.isEmpty())
                    break;
                m = messages.value(next);
                if (m && !m->hasUnknownDate() && m->UnixTime() >= end)
                    break; // the next day's first message
            }
        }
    }
    endRows(conversation);
}

qint64 Step3MessagesModel::minimum() const
{
    return conversation() ? conversation()->SelectVersionMin_Message() : 1;
}

void Step3MessagesModel::setMinimum(qint64 value)
{
    if (conversation())
        conversation()->setSelectVersionMin_Message(value);
}

qint64 Step3MessagesModel::versionAt(int row) const { return messages_[row]->SelectVersion(); }

void Step3MessagesModel::setVersionAt(int row, qint64 version) { messages_[row]->setSelectVersion(version); }

// ---- Step3Selection

Step3Selection::Step3Selection(Step3ContactsModel& contacts, Step3DaysModel& days, Step3MessagesModel& messages,
                               Step3ConversationReader* reader, QObject* parent)
    : QObject(parent), contacts_(contacts), days_(days), messages_(messages), reader_(reader)
{
}

void Step3Selection::enter(const Step3Facts& facts, QList<TMessageIndexRecordPtr> chosen, QList<int> step2Rows)
{
    facts_ = facts;
    for (const TMessageIndexRecordPtr& r : chosen) {
        // With both minimums back at 1 the versions stamped in an earlier visit, which are 1 or
        // higher, all pass again, so old ticks do not narrow the new start.
        r->setSelectVersionMin_Days(1);
        r->setSelectVersionMin_Message(1);
        r->setSelectMessageCount(step3KindCount(*r, facts.type));
    }
    // Everything is chosen on entry.
    daysTitle_ = kDeselectAll;
    messagesTitle_ = kDeselectAll;
    // The callback in countUnread compares this number, so a count still on its way from an
    // earlier visit is dropped. countUnread has to be called before chosen is moved into
    // contacts_.
    ++entry_;
    countUnread(chosen);
    contacts_.setConversations(std::move(chosen), std::move(step2Rows), facts.type);
    contacts_.setPreSelectedRowID(0);
    // Nothing of a previous visit stays listed while the first conversation is read.
    days_.reload(nullptr, facts.type);
    listMessages(false);
    showConversation(0);
}

void Step3Selection::contactsClick(int row)
{
    // Clicks are dropped while a conversation is being read. A second read started now would leave
    // it to the last answer which conversation is shown.
    if (busy_)
        return;
    showConversation(row);
}

bool Step3Selection::needsRead(const TMessageIndexRecordPtr& conversation) const
{
    return conversation && facts_.list == MessageDBTypeNormal && facts_.source == MessageSourceiOSSMS &&
           conversation->ReadMessageStatus() == 1;
}

// Asks for the counts of all unread conversations in one call. The answers are matched by
// position, counts[i] to unread[i]; if fewer come back, the rest keep the count set on entry.
void Step3Selection::countUnread(const QList<TMessageIndexRecordPtr>& chosen)
{
    // Their kind count is 0 until their messages are read: every conversation shows the
    // count of its chosen messages meanwhile.
    QList<TMessageIndexRecordPtr> unread;
    for (const TMessageIndexRecordPtr& r : chosen)
        if (needsRead(r))
            unread << r;
    if (unread.isEmpty())
        return;
    if (!reader_)
        throw std::logic_error("step 3 needs a conversation reader to count an SMS conversation's messages");
    const QPointer<Step3Selection> self(this);
    reader_->countMessages(unread, facts_.type, [this, self, unread, entry = entry_](const QList<quint64>& counts) {
        // The answer may come after this object is gone or after another enter. self has to be
        // tested first, because entry_ is itself a member of the object.
        if (!self || entry != entry_)
            return;
        for (qsizetype i = 0; i < unread.size() && i < counts.size(); ++i) {
            // A conversation read meanwhile counts its ticked messages.
            if (unread[i]->ReadMessageStatus() == 1)
                unread[i]->setSelectMessageCount(counts[i]);
        }
        // One redraw of the count columns for all rows: hundreds of rows may have changed.
        contacts_.refreshCounts();
        Q_EMIT countsChanged();
    });
}

void Step3Selection::showConversation(int row)
{
    const TMessageIndexRecordPtr conversation = contacts_.conversationAt(row);
    // The order of these steps is fixed: listDays and listMessages take the conversation from the
    // selected row, and listMessages takes its days from the choice in the day list. A row outside
    // the list selects nothing and empties both tables.
    const auto show = [this, row] {
        contacts_.setSelectedRow(row);
        days_.setClearSelectBeforeSync(false);
        messages_.setClearSelectBeforeSync(false);
        listDays();
        listMessages(false);
        contacts_.setPreSelectedRowID(contacts_.selectedRow());
    };
    if (!needsRead(conversation)) {
        show();
        return;
    }
    if (!reader_)
        throw std::logic_error("step 3 needs a conversation reader to read an SMS conversation's messages");
    // The messages are read before any table of step 3 is reset for the conversation.
    busy_ = true;
    Q_EMIT busyChanged(true);
    reader_->readMessages(conversation, [this, show] {
        busy_ = false;
        Q_EMIT busyChanged(false);
        show();
    });
}

void Step3Selection::listDays()
{
    days_.reload(selectedConversation(), facts_.type);
    days_.syncSelectVersionToSelection();
}

// Fills the message table from the days chosen at this moment and books the new count. selectAll
// is true after a change of the chosen days, and false on entry and when another conversation is
// shown. A null facts_.messages counts as an empty dictionary, in which no start key is found.
void Step3Selection::listMessages(bool selectAll)
{
    static const MessageRecordDictionary none;
    const TMessageIndexRecordPtr conversation = selectedConversation();
    QList<TMessageIndexDaysRecordPtr> chosenDays;
    for (int row : days_.selectedRows())
        chosenDays << days_.dayAt(row);
    messages_.setSkipSyncSelectionToSelectVersion(true);
    messages_.PrepareMessages(conversation, chosenDays, facts_.messages ? *facts_.messages : none, facts_.type);
    messages_.setSkipSyncSelectionToSelectVersion(false);
    messages_.syncSelectVersionToSelection(selectAll);
    updateMessagesCount();
}

void Step3Selection::daysClick(int row, bool extend)
{
    const TMessageIndexRecordPtr conversation = selectedConversation();
    // A refused click, on a disabled day for instance, has to stop here: the raise below would
    // drop the chosen messages of the conversation.
    if (!conversation || !days_.clickRow(row, extend))
        return;
    // The chosen days bring every message of theirs, and no other message of the conversation.
    conversation->setSelectVersionMin_Message(conversation->SelectVersionMin_Message() + 1);
    listMessages(true);
}

void Step3Selection::messagesClick(int row, bool extend)
{
    messages_.clickRow(row, extend);
    updateMessagesCount();
}

void Step3Selection::daysSelectAllClick()
{
    const TMessageIndexRecordPtr conversation = selectedConversation();
    if (!conversation)
        return;
    // Selecting puts the message minimum back to 1. Clearing raises it, from 1 to 2 for instance,
    // so messages stamped 1 are out although they are no longer listed. Either way the messages
    // are listed again from the days now chosen.
    if (daysTitle_ == kSelectAll) {
        daysTitle_ = kDeselectAll;
        days_.selectAll();
        conversation->setSelectVersionMin_Message(1);
    } else {
        daysTitle_ = kSelectAll;
        days_.deselectAll();
        conversation->setSelectVersionMin_Message(conversation->SelectVersionMin_Message() + 1);
    }
    listMessages(true);
}

// Works on the listed messages only, those of the chosen days. The days keep their choice even
// when no message is left ticked.
void Step3Selection::messagesSelectAllClick()
{
    if (messagesTitle_ == kSelectAll) {
        messagesTitle_ = kDeselectAll;
        messages_.selectAll();
    } else {
        messagesTitle_ = kSelectAll;
        messages_.deselectAll();
    }
    updateMessagesCount();
}

TMessageIndexRecordPtr Step3Selection::selectedConversation() const
{
    return contacts_.conversationAt(contacts_.selectedRow());
}

// Stores the number of ticked messages on the conversation, where the contacts table reads it, and
// redraws that row. Without a selected conversation only the signal goes out.
void Step3Selection::updateMessagesCount()
{
    if (const TMessageIndexRecordPtr conversation = selectedConversation()) {
        conversation->setSelectMessageCount(quint64(messages_.selectedCount()));
        contacts_.refreshRow(contacts_.selectedRow());
    }
    Q_EMIT countsChanged();
}

QString Step3Selection::daysText() const
{
    // An empty text means that no conversation is selected, which is not the same as "0 Day
    // Selected!" for one without a chosen day.
    if (contacts_.selectedRow() < 0)
        return {};
    return countText(days_.selectedCount(), QStringLiteral("0 Day Selected!"), QStringLiteral("%1 Day Selected"),
                     QStringLiteral("%1 Days Selected"));
}

QString Step3Selection::messagesText() const
{
    if (contacts_.selectedRow() < 0)
        return {};
    return countText(messages_.selectedCount(), QStringLiteral("No Message Selected!"),
                     QStringLiteral("%1 Message Selected"), QStringLiteral("%1 Messages Selected"));
}

// Counts the listed conversations, not the selected one: with 8 taken over from step 2 it reads "8
// Contacts" whichever row is shown.
QString Step3Selection::contactsText() const
{
    return countText(contacts_.rowCount(), QStringLiteral("No Contact!"), QStringLiteral("%1 Contact"),
                     QStringLiteral("%1 Contacts"));
}

} // namespace velmor
