#pragma once
// Step 2 of the save and print wizard without widgets: the two conversation lists of the
// chosen source (read normally, and rebuilt from deleted records) as table models, and the
// rules of choosing in them (a choice lies in one list only, select-all, an archive's list
// that refuses clicks, the first choice, the count). The window shows the models in its
// tables and sends its clicks here. Main thread.
#include "model/conversation_record.h"
#include "model/enums.h"
#include "model/message_manager.h"
#include "ui/save/row_choice.h"

#include <QAbstractTableModel>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <optional>

namespace velmor {

// Deleted reading in step 2: the setting (NSNumber_READ_DELETEDMESSAGE), and only for the
// iPhone messages and the two WhatsApp sources.
bool step2DeletedReading(bool setting, MessageSourceType source);

// One of the two lists. Column 0 (identifier "1") is the check cell: its check state is
// the row's choice; column 1 ("2") the conversation's name. The choice is kept here, in
// the tables' place: a click through clickRow follows the table's rules (refused while
// ignoreSelect is set), the other calls are the controller's own and never refused.
class Step2ListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { CheckColumn = 0, NameColumn = 1 };
    // The Key of a row's conversation, in any column (conversationAt gives the record).
    static constexpr int ConversationKeyRole = Qt::UserRole + 1;
    static constexpr int kRowHeight = 18;

    explicit Step2ListModel(MessageDBType list, QObject* parent = nullptr);

    MessageDBType list() const { return list_; }

    // ---- QAbstractTableModel
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // A check state set on column 0 is a click with the multi-select modifier.
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

    // The conversation of a row; null for a row outside the list.
    TMessageIndexRecordPtr conversationAt(int row) const;
    // The row of a conversation by its key; -1 when it is not listed.
    int rowOfConversation(const QString& key) const;
    // GetDisplayName of the row's conversation; empty outside the list.
    QString nameAt(int row) const;

    // ignoreSelect: the table refuses every change of its choice by a click.
    bool ignoreSelect() const { return ignoreSelect_; }
    void setIgnoreSelect(bool ignore) { ignoreSelect_ = ignore; }
    // Check boxes and several rows (YES), or radio cells and one row (NO, printing).
    bool allowsMultipleSelection() const { return multiple_; }
    void setAllowsMultipleSelection(bool multiple);

    // The chosen rows, ascending.
    QList<int> selectedRows() const;
    qsizetype selectedCount() const { return choice_.count(); }
    bool isRowSelected(int row) const;

    // A click on a row as the table takes it: with extend (Ctrl held) the row is added or
    // taken away, else exactly that row is chosen; one row at most without multiple
    // selection. Answers false (nothing changes) while ignoreSelect is set or for a row
    // outside the list.
    bool clickRow(int row, bool extend);
    // The controller's own changes (selectAll:, selectRowIndexes:byExtendingSelection: NO,
    // deselectAll:): never refused.
    void selectAll();
    void selectOnly(int row);
    void deselectAll();
    // Exactly the rows of the conversations of these keys.
    void selectConversations(const QSet<QString>& keys);

Q_SIGNALS:
    // The choice changed (after the check cells were redrawn).
    void selectionChanged();

protected:
    // Replaces the listed conversations; the choice is emptied.
    void resetRows(QList<TMessageIndexRecordPtr> rows);

private:
    void setSelected(std::vector<char> selected);

    MessageDBType list_;
    QList<TMessageIndexRecordPtr> rows_;
    RowChoice choice_;
    bool ignoreSelect_ = false;
    bool multiple_ = true;
};

// The conversations read normally (MessageDBType 0). For the attachments type only those
// with attachments are listed (MessageIndexListSortMMS).
class Step2ContactNormalModel final : public Step2ListModel {
    Q_OBJECT
public:
    explicit Step2ContactNormalModel(QObject* parent = nullptr) : Step2ListModel(MessageDBTypeNormal, parent) {}

    // The store's sorted list of the list (nullopt: not read; no rows). For the
    // attachments type a conversation stays when the database counted attachments for it
    // (MMSCountInTable) or, once its messages are read, when it holds a message of the
    // kinds 764; every conversation's CellRowID2 becomes its row in the filtered list
    // (the number taken before it minus 1 when it is left out).
    void setConversations(const std::optional<MessageIndexSortList>& sorted, SaveFileType type);
    // The same from the installed stores role for a source.
    void reloadFrom(MessageSourceType source, SaveFileType type);

    const QList<TMessageIndexRecordPtr>& MessageIndexListSortMMS() const { return mms_; }

private:
    QList<TMessageIndexRecordPtr> mms_;
};

// The conversations rebuilt from deleted records (MessageDBType 1); none for the
// attachments type.
class Step2ContactDeletedModel final : public Step2ListModel {
    Q_OBJECT
public:
    explicit Step2ContactDeletedModel(QObject* parent = nullptr) : Step2ListModel(MessageDBTypeDeleted, parent) {}

    void setConversations(const std::optional<MessageIndexSortList>& sorted, SaveFileType type);
    void reloadFrom(MessageSourceType source, SaveFileType type);
};

// The count under the lists (UpdateStep2Text): "No Contact Selected!", "1 Contact
// Selected", "%ld Contacts Selected".
QString step2CountText(qsizetype chosen);

// What step 2 works with, copied when it starts.
struct Step2Facts {
    SaveFileType type = SaveFileVMSB;
    MessageSourceType source = MessageSourceiOSSMS;
    // Deleted reading, already adjusted for the source (step2DeletedReading).
    bool deletedReading = false;
    // The list the choice lies in when step 2 starts (CurrentDBTypeMainCopy).
    MessageDBType list = MessageDBTypeNormal;
    // The conversation open in the main window, by key: set only when the main window
    // shows a conversation of this source and list (the key names the same conversation
    // in the wizard's list then); empty otherwise.
    QString openConversationKey;
};

// What one list shows after its finish step.
struct Step2ListShape {
    bool tableShown = false;
    bool selectAllShown = false;
    QString selectAllTitle;     // "Select All" or "Deselect All"
    bool noteShown = false;
    QString noteText;           // "Copy All Messages", "Ctrl + Click for Multi Select"
    bool busyShown = false;     // the list's busy box, with busyText and no bar
    QString busyText;           // "No Message Found", "No Deleted Message Found"
};

// The choosing rules of step 2 over its two lists.
class Step2Choosing : public QObject {
    Q_OBJECT
public:
    Step2Choosing(Step2ContactNormalModel& normal, Step2ContactDeletedModel& deleted, QObject* parent = nullptr);

    // A new start of step 2: the facts kept, the deleted list not ready.
    void start(const Step2Facts& facts);
    const Step2Facts& facts() const { return facts_; }

    // The normal list's finish: the rows from the stores role, the first choice, the shape.
    // deletedRead: the recovery source's deleted data is read (its store's
    // DataLoadedDeletedMessage).
    Step2ListShape normalListFinish(bool deletedRead);
    // When deleted reading is on and deletedRead, the window runs the deleted list's
    // finish at once (no second recovery).
    // The deleted list's finish (after a recovery, or at once when read before); the
    // deleted list accepts clicks from now on when deletedRead.
    Step2ListShape deletedListFinish(bool deletedRead);
    // The same with the rows given (tests, tools).
    Step2ListShape normalListFinish(const std::optional<MessageIndexSortList>& sorted, bool deletedRead);
    Step2ListShape deletedListFinish(const std::optional<MessageIndexSortList>& sorted, bool deletedRead);
    // The normal list's rows taken again from the stores role after a recovery read the
    // store anew under them (its records were made anew): the chosen conversations stay
    // chosen by their keys, an archive's list chooses every row.
    Step2ListShape normalListReadAgain();
    Step2ListShape normalListReadAgain(const std::optional<MessageIndexSortList>& sorted);

    // The clicks of the two tables (extend: the multi-select modifier held).
    void normalClick(int row, bool extend);
    void deletedClick(int row, bool extend);
    // The select-all buttons.
    void normalSelectAllClick();
    void deletedSelectAllClick();
    QString normalSelectAllTitle() const { return normalTitle_; }
    QString deletedSelectAllTitle() const { return deletedTitle_; }

    // CurrentDBTypeMainCopy as step 2 leaves it.
    MessageDBType list() const { return list_; }
    // The number of chosen rows of the current list.
    qsizetype chosenCount() const;
    // The chosen rows of the current list, ascending (what step 3 takes).
    QList<int> chosenRows() const;
    QList<TMessageIndexRecordPtr> chosenConversations() const;
    QString countText() const { return step2CountText(chosenCount()); }
    bool nextEnabled() const { return chosenCount() > 0; }
    // Segment 2 of the step indicator: not for an archive, and only with a choice.
    bool step3Enabled() const { return facts_.type != SaveFileVMSB && chosenCount() > 0; }

Q_SIGNALS:
    // The list the choice lies in changed (the window sets the controller's copy list).
    void listChanged(velmor::MessageDBType list);
    // The count changed: countText, nextEnabled and step3Enabled may read otherwise.
    void choiceChanged();

private:
    void setList(MessageDBType list);
    // A select-all button of one list (the other list is the mirror).
    void selectAllClick(MessageDBType list, Step2ListModel& mine, QString& myTitle, Step2ListModel& other,
                        QString& otherTitle);
    // The open conversation's row in a list; -1 when none is open there.
    int openRow(const Step2ListModel& model) const;
    // The normal list's shape once its rows and choice are set.
    Step2ListShape normalShape() const;

    Step2ContactNormalModel& normal_;
    Step2ContactDeletedModel& deleted_;
    Step2Facts facts_;
    MessageDBType list_ = MessageDBTypeNormal;
    bool deletedReady_ = false;
    QString normalTitle_ = QStringLiteral("Select All");
    QString deletedTitle_ = QStringLiteral("Select All");
};

} // namespace velmor
