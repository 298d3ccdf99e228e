/*
 * Fills two conversation tables and decides which rows of them are chosen. Rows come in as a
 * sorted list, lose their empty entries in recordsOf and go through resetRows, which also empties
 * the choice; later changes of the choice pass through setSelected, which sends the signals.
 * Step2Choosing works on both models with one shared current list, two button titles and the facts
 * given to start. Call start first, then the finish steps, which bring the rows and make the first
 * choice, and then pass on the clicks. The count and the chosen rows are taken from the current
 * list alone.
 */
#include "ui/save/step2_models.h"

#include "model/app_services.h"

#include <QSize>

namespace velmor {

namespace {

const QString kSelectAll = QStringLiteral("Select All");
const QString kDeselectAll = QStringLiteral("Deselect All");
const QString kCopyAll = QStringLiteral("Copy All Messages");
// The phone's multi-select key is Command; here it is Ctrl.
const QString kMultiSelectNote = QStringLiteral("Ctrl + Click for Multi Select");

// The kinds that make a read conversation count for the attachments type: image, audio,
// video, contact card, location or calendar, file, other.
constexpr quint64 kAttachmentListKinds = 764;

// Flattens the sorted list to its records. Entries without a record are dropped here, and both
// setConversations take their rows from this function, so the models can call Key() on a row
// without testing it for null.
QList<TMessageIndexRecordPtr> recordsOf(const std::optional<MessageIndexSortList>& sorted)
{
    QList<TMessageIndexRecordPtr> rows;
    if (!sorted)
        return rows;
    rows.reserve(sorted->size());
    for (const MessageIndexSortEntry& e : *sorted)
        if (e.MessageIndexRecord)
            rows << e.MessageIndexRecord;
    return rows;
}

} // namespace

bool step2DeletedReading(bool setting, MessageSourceType source)
{
    return setting && (source == MessageSourceiOSSMS || source == MessageSourceiOSWhatsApp ||
                       source == MessageSourceiOSWABusiness);
}

QString step2CountText(qsizetype chosen)
{
    if (chosen <= 0)
        return QStringLiteral("No Contact Selected!");
    return chosen == 1 ? QStringLiteral("%1 Contact Selected").arg(chosen)
                       : QStringLiteral("%1 Contacts Selected").arg(chosen);
}

// ---- Step2ListModel

Step2ListModel::Step2ListModel(MessageDBType list, QObject* parent) : QAbstractTableModel(parent), list_(list) {}

int Step2ListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

int Step2ListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 2; }

QVariant Step2ListModel::data(const QModelIndex& index, int role) const
{
    const int row = index.row();
    if (!index.isValid() || row < 0 || row >= rows_.size())
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return index.column() == NameColumn ? QVariant(nameAt(row)) : QVariant();
    case Qt::CheckStateRole:
        return index.column() == CheckColumn ? QVariant(isRowSelected(row) ? Qt::Checked : Qt::Unchecked) : QVariant();
    case Qt::SizeHintRole:
        return QSize(-1, kRowHeight);
    case ConversationKeyRole:
        return rows_[row]->Key();
    default:
        return {};
    }
}

QVariant Step2ListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    return section == CheckColumn ? QStringLiteral("1") : section == NameColumn ? QStringLiteral("2") : QVariant();
}

Qt::ItemFlags Step2ListModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Qt::ItemIsSelectable is left out: the choice is choice_, shown by the check cells, and not a
    // view's own selection. While ignoreSelect_ is set the box is not checkable either, since
    // clickRow would refuse the change.
    Qt::ItemFlags f = Qt::ItemIsEnabled;
    if (index.column() == CheckColumn && !ignoreSelect_)
        f |= Qt::ItemIsUserCheckable;
    return f;
}

bool Step2ListModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != Qt::CheckStateRole || !index.isValid() || index.column() != CheckColumn)
        return false;
    const bool wanted = value.toInt() == Qt::Checked;
    // clickRow toggles here, so it may run only when the wanted state differs from the present
    // one: Checked set on a row already chosen would take the row away.
    if (wanted == isRowSelected(index.row()))
        return true;
    return clickRow(index.row(), true);
}

TMessageIndexRecordPtr Step2ListModel::conversationAt(int row) const { return rows_.value(row); }

// Scans from the top, so the first row wins if a key occurs twice. An empty key answers -1 at
// once, because Step2Facts uses it to say that no conversation is open.
int Step2ListModel::rowOfConversation(const QString& key) const
{
    if (key.isEmpty())
        return -1;
    for (int i = 0; i < rows_.size(); ++i)
        if (rows_[i]->Key() == key)
            return i;
    return -1;
}

QString Step2ListModel::nameAt(int row) const
{
    const TMessageIndexRecordPtr r = rows_.value(row);
    return r ? r->listName() : QString();
}

void Step2ListModel::setAllowsMultipleSelection(bool multiple)
{
    multiple_ = multiple;
    // Example: rows 2, 5 and 7 are chosen when the list turns to single selection; the rows are
    // ascending, so row 2 stays. A count of 0 or 1 already fits and needs no change.
    if (!multiple_ && choice_.count() > 1) {
        // Only the first chosen row stays, as a table does when it loses multiple selection.
        selectOnly(choice_.rows().constFirst());
    }
}

QList<int> Step2ListModel::selectedRows() const { return choice_.rows(); }

bool Step2ListModel::isRowSelected(int row) const { return choice_.contains(row); }

bool Step2ListModel::clickRow(int row, bool extend)
{
    if (ignoreSelect_ || row < 0 || row >= rows_.size())
        return false;
    // Without multiple selection extend has no effect: exactly this row is chosen, so a click on
    // the chosen row leaves it chosen. With multiple selection and rows 1 and 4 chosen, an
    // extended click on row 4 leaves row 1.
    setSelected(extend && multiple_ ? choice_.toggled(row) : choice_.only(row));
    return true;
}

void Step2ListModel::selectAll()
{
    // A single-selection table ignores select-all.
    if (multiple_)
        setSelected(std::vector<char>(size_t(rows_.size()), 1));
}

void Step2ListModel::selectOnly(int row) { setSelected(choice_.only(row)); }

void Step2ListModel::deselectAll() { setSelected(std::vector<char>(size_t(rows_.size()), 0)); }

void Step2ListModel::selectConversations(const QSet<QString>& keys)
{
    std::vector<char> selected(size_t(rows_.size()), 0);
    for (qsizetype i = 0; i < rows_.size(); ++i)
        selected[size_t(i)] = keys.contains(rows_[i]->Key());
    setSelected(std::move(selected));
}

void Step2ListModel::resetRows(QList<TMessageIndexRecordPtr> rows)
{
    // Rows and choice are replaced inside one reset, so a view that reads the model at
    // endResetModel finds check states for the new number of rows. selectionChanged follows on
    // each call, even if nothing was chosen before.
    beginResetModel();
    rows_ = std::move(rows);
    choice_.reset(rows_.size());
    endResetModel();
    Q_EMIT selectionChanged();
}

void Step2ListModel::setSelected(std::vector<char> selected)
{
    if (!choice_.assign(std::move(selected)))
        return;
    if (!rows_.isEmpty())
        Q_EMIT dataChanged(index(0, CheckColumn), index(int(rows_.size()) - 1, CheckColumn), {Qt::CheckStateRole});
    Q_EMIT selectionChanged();
}

// ---- the two lists

void Step2ContactNormalModel::setConversations(const std::optional<MessageIndexSortList>& sorted, SaveFileType type)
{
    mms_.clear();
    QList<TMessageIndexRecordPtr> rows = recordsOf(sorted);
    if (type == SaveFileAttachments) {
        for (const TMessageIndexRecordPtr& r : rows) {
            const bool read = r->ReadMessageStatus() != 1;
            if (r->MMSCountInTable() != 0 || (read && r->GetMessageCounts(kAttachmentListKinds) != 0))
                mms_ << r;
            // The number is set for conversations left out as well. With A kept, B left out and C
            // kept the numbers are 0, 0 and 1; a left-out conversation at the very start gets -1.
            r->setCellRowID2(mms_.size() - 1);
        }
        rows = mms_;
    }
    resetRows(std::move(rows));
}

void Step2ContactNormalModel::reloadFrom(MessageSourceType source, SaveFileType type)
{
    setConversations(storeAccess().GetMessageIndexListSort(source, MessageDBTypeNormal), type);
}

void Step2ContactDeletedModel::setConversations(const std::optional<MessageIndexSortList>& sorted, SaveFileType type)
{
    // Deleted conversations are never saved as attachment folders.
    resetRows(type == SaveFileAttachments ? QList<TMessageIndexRecordPtr>{} : recordsOf(sorted));
}

void Step2ContactDeletedModel::reloadFrom(MessageSourceType source, SaveFileType type)
{
    setConversations(storeAccess().GetMessageIndexListSort(source, MessageDBTypeDeleted), type);
}

// ---- Step2Choosing

Step2Choosing::Step2Choosing(Step2ContactNormalModel& normal, Step2ContactDeletedModel& deleted, QObject* parent)
    : QObject(parent), normal_(normal), deleted_(deleted)
{
}

// Has to run before either finish step, since they take the type, the source and the open
// conversation from facts_. The list is set directly and not through setList, so no listChanged
// goes out. Clicks in the deleted list are refused until deletedListFinish runs with deletedRead
// true.
void Step2Choosing::start(const Step2Facts& facts)
{
    facts_ = facts;
    deletedReady_ = false;
    list_ = facts.list;
}

void Step2Choosing::setList(MessageDBType list)
{
    if (list_ == list)
        return;
    list_ = list;
    Q_EMIT listChanged(list);
}

int Step2Choosing::openRow(const Step2ListModel& model) const
{
    return model.rowOfConversation(facts_.openConversationKey);
}

Step2ListShape Step2Choosing::normalListFinish(bool deletedRead)
{
    return normalListFinish(storeAccess().GetMessageIndexListSort(facts_.source, MessageDBTypeNormal), deletedRead);
}

Step2ListShape Step2Choosing::deletedListFinish(bool deletedRead)
{
    return deletedListFinish(storeAccess().GetMessageIndexListSort(facts_.source, MessageDBTypeDeleted), deletedRead);
}

Step2ListShape Step2Choosing::normalListFinish(const std::optional<MessageIndexSortList>& sorted, bool deletedRead)
{
    const SaveFileType type = facts_.type;
    const bool printing = type == SaveFilePrinter;
    normal_.setIgnoreSelect(false);
    // Multiple selection has to be set before the selectAll calls further down, which do nothing
    // on a single-selection list. ignoreSelect is cleared above because an earlier archive run
    // leaves it set.
    normal_.setAllowsMultipleSelection(!printing);
    normal_.setConversations(sorted, type);
    // A choice in a deleted list that cannot be shown (deleted reading off, or nothing
    // carved yet) would leave nothing counted while the normal rows are chosen: the choice
    // starts in the normal list then.
    if (list_ == MessageDBTypeDeleted && !(facts_.deletedReading && deletedRead))
        setList(MessageDBTypeNormal);

    // The first choice is, in this order: all rows for an archive, the open conversation's row,
    // row 0 when printing, else all rows. With the open conversation in row 4 only row 4 is
    // chosen; with none open, an attachments run chooses all rows and the button then reads
    // "Deselect All".
    if (list_ == MessageDBTypeNormal) {
        const int open = openRow(normal_);
        if (type == SaveFileVMSB) {
            normal_.selectAll();
        } else if (open >= 0 || printing) {
            if (facts_.deletedReading)
                deleted_.deselectAll();
            normal_.selectOnly(open >= 0 ? open : 0);
        } else {
            if (facts_.deletedReading) {
                deleted_.deselectAll();
                deletedTitle_ = kSelectAll;
            }
            normal_.selectAll();
            normalTitle_ = kDeselectAll;
        }
    } else if (type == SaveFileVMSB) {
        normal_.selectAll();
    }
    if (type == SaveFileVMSB)
        normal_.setIgnoreSelect(true); // an archive takes every conversation

    const Step2ListShape s = normalShape();
    Q_EMIT choiceChanged();
    return s;
}

// Works from the model's present rows and selection mode, so it has to run after setConversations.
// The finish step and a later re-read share it and describe the list by the same rules.
Step2ListShape Step2Choosing::normalShape() const
{
    const SaveFileType type = facts_.type;
    Step2ListShape s;
    if (normal_.rowCount() == 0) {
        s.busyShown = true;
        s.busyText = QStringLiteral("No Message Found");
    } else {
        s.tableShown = true;
        s.selectAllShown = normal_.allowsMultipleSelection() && type != SaveFileVMSB;
        s.noteShown = type != SaveFilePrinter;
        s.noteText = type == SaveFileVMSB ? kCopyAll : kMultiSelectNote;
    }
    s.selectAllTitle = normalTitle_;
    return s;
}

Step2ListShape Step2Choosing::normalListReadAgain()
{
    return normalListReadAgain(storeAccess().GetMessageIndexListSort(facts_.source, MessageDBTypeNormal));
}

Step2ListShape Step2Choosing::normalListReadAgain(const std::optional<MessageIndexSortList>& sorted)
{
    // The keys have to be collected before setConversations, which empties the choice. A chosen
    // conversation that is no longer listed drops out of the choice.
    QSet<QString> chosen;
    for (const int row : normal_.selectedRows())
        if (const TMessageIndexRecordPtr r = normal_.conversationAt(row))
            chosen.insert(r->Key());
    normal_.setConversations(sorted, facts_.type);
    if (facts_.type == SaveFileVMSB)
        normal_.selectAll();
    else
        normal_.selectConversations(chosen);
    const Step2ListShape s = normalShape();
    Q_EMIT choiceChanged();
    return s;
}

Step2ListShape Step2Choosing::deletedListFinish(const std::optional<MessageIndexSortList>& sorted, bool deletedRead)
{
    const SaveFileType type = facts_.type;
    const bool printing = type == SaveFilePrinter;
    deletedReady_ = deletedRead;
    deleted_.setIgnoreSelect(false);
    deleted_.setAllowsMultipleSelection(!printing);
    deleted_.setConversations(sorted, type);

    // Clearing the normal list before choosing here keeps the choice in one list. An archive is
    // the exception: its rows are chosen in both.
    if (list_ == MessageDBTypeDeleted) {
        const int open = openRow(deleted_);
        if (type == SaveFileVMSB) {
            deleted_.selectAll();
        } else if (open >= 0 || printing) {
            normal_.deselectAll();
            if (facts_.deletedReading)
                deleted_.selectOnly(open >= 0 ? open : 0);
        } else {
            normal_.deselectAll();
            normalTitle_ = kSelectAll;
            if (facts_.deletedReading) {
                deleted_.selectAll();
                deletedTitle_ = kDeselectAll;
            }
        }
    } else if (type == SaveFileVMSB) {
        deleted_.selectAll();
    }
    if (type == SaveFileVMSB)
        deleted_.setIgnoreSelect(true);

    Step2ListShape s;
    if (deleted_.rowCount() == 0) {
        s.busyShown = true;
        s.busyText = QStringLiteral("No Deleted Message Found");
    } else {
        s.tableShown = true;
        s.selectAllShown = deleted_.allowsMultipleSelection() && type != SaveFileVMSB && facts_.deletedReading;
        s.noteShown = s.selectAllShown;
        s.noteText = type == SaveFileVMSB ? kCopyAll : kMultiSelectNote;
    }
    s.selectAllTitle = deletedTitle_;
    Q_EMIT choiceChanged();
    return s;
}

void Step2Choosing::normalClick(int row, bool extend)
{
    // The row is clicked before setList, so a listener of listChanged that asks for the count gets
    // the new one. While ignoreSelect is set the row refuses the click, but the current list still
    // changes.
    normal_.clickRow(row, extend);
    setList(MessageDBTypeNormal);
    if (!deleted_.ignoreSelect())
        deleted_.deselectAll();
    Q_EMIT choiceChanged();
}

void Step2Choosing::deletedClick(int row, bool extend)
{
    // Only a deleted list that was carved (or read before) takes a choice.
    if (!deletedReady_)
        return;
    deleted_.clickRow(row, extend);
    setList(MessageDBTypeDeleted);
    if (!normal_.ignoreSelect())
        normal_.deselectAll();
    Q_EMIT choiceChanged();
}

// The button's title is the state: it decides whether a click selects or clears, not the rows
// chosen at that moment. Clicks on single rows leave it alone, so after "Deselect All" and a few
// unticked rows the next click still clears the list. Both titles come by reference because
// selecting here also sets the other button back.
void Step2Choosing::selectAllClick(MessageDBType list, Step2ListModel& mine, QString& myTitle, Step2ListModel& other,
                                   QString& otherTitle)
{
    setList(list);
    if (myTitle == kSelectAll) {
        other.deselectAll();
        otherTitle = kSelectAll;
        mine.selectAll();
        myTitle = kDeselectAll;
    } else {
        myTitle = kSelectAll;
        mine.deselectAll();
    }
    Q_EMIT choiceChanged();
}

void Step2Choosing::normalSelectAllClick()
{
    selectAllClick(MessageDBTypeNormal, normal_, normalTitle_, deleted_, deletedTitle_);
}

void Step2Choosing::deletedSelectAllClick()
{
    if (deletedReady_)
        selectAllClick(MessageDBTypeDeleted, deleted_, deletedTitle_, normal_, normalTitle_);
}

// Counts one list only. For an archive both lists can be fully chosen: with 5 normal and 2 deleted
// rows and the normal list current, the answer is 5.
qsizetype Step2Choosing::chosenCount() const
{
    return list_ == MessageDBTypeNormal ? normal_.selectedCount() : deleted_.selectedCount();
}

QList<int> Step2Choosing::chosenRows() const
{
    return list_ == MessageDBTypeNormal ? normal_.selectedRows() : deleted_.selectedRows();
}

QList<TMessageIndexRecordPtr> Step2Choosing::chosenConversations() const
{
    // The two models are different classes, so the conditional operator needs both cast to their
    // common base to yield one type.
    const Step2ListModel& model = list_ == MessageDBTypeNormal ? static_cast<const Step2ListModel&>(normal_)
                                                               : static_cast<const Step2ListModel&>(deleted_);
    QList<TMessageIndexRecordPtr> chosen;
    for (int row : model.selectedRows())
        if (TMessageIndexRecordPtr r = model.conversationAt(row))
            chosen << r;
    return chosen;
}

} // namespace velmor
