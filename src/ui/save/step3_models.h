#pragma once
// Step 3 of the save and print wizard without widgets: the chosen conversations with their
// counts, the days of the selected one and the messages of the chosen days, as table
// models, and the wizard's step-3 operations over them. The choice lives in the records as
// selection generations (a day or message is chosen when its SelectVersion is at least its
// conversation's minimum), so it survives switching conversations and the writers test
// each message without knowing the wizard. Main thread.
#include "export/export_job.h"
#include "model/conversation_record.h"
#include "model/enums.h"
#include "ui/save/row_choice.h"

#include <QAbstractTableModel>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <vector>

namespace velmor {

// The conversation's count of messages of the kinds the output takes: 188 (image, audio,
// video, contact card, file) for the attachments type, every message for the others (the
// text and PDF writers write undetermined ones too).
quint64 step3KindCount(const TMessageIndexRecord& conversation, SaveFileType type);
// Column "3" of the messages: the subject, else the text cut to 60 characters with line
// breaks as spaces, else "Attachment" for a message with one, else empty.
QString step3MessageText(const TMessageRecord& message);

// The chosen conversations (Step3Contacts): column 0 ("1") the name, 1 ("2") the chosen
// messages, 2 ("3") the messages in all, 3 ("4") the conversation's Key (also under
// ConversationKeyRole in every column). The writers take the records of its rows through
// ChosenConversations.
class Step3ContactsModel final : public QAbstractTableModel, public ChosenConversations {
    Q_OBJECT
public:
    enum Column { NameColumn = 0, ChosenColumn = 1, TotalColumn = 2, RecordColumn = 3 };
    static constexpr int ConversationKeyRole = Qt::UserRole + 1;

    explicit Step3ContactsModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // ---- ChosenConversations: exactly the rows listed here.
    qsizetype chosenConversationCount() const override { return rows_.size(); }
    TMessageIndexRecordPtr chosenConversation(qsizetype row) const override { return rows_.value(row); }

    // The listed conversations, in step-2 order, with the step-2 rows they came from
    // (Step2ContactSelectedRowIDs) and the output type that decides the counts.
    void setConversations(QList<TMessageIndexRecordPtr> conversations, QList<int> step2Rows, SaveFileType type);
    const QList<int>& Step2ContactSelectedRowIDs() const { return step2Rows_; }
    TMessageIndexRecordPtr conversationAt(int row) const { return rows_.value(row); }

    // The selected row (the conversation whose days and messages are shown); -1 for none.
    int selectedRow() const { return selected_; }
    void setSelectedRow(int row);
    int preSelectedRowID() const { return preSelected_; }
    void setPreSelectedRowID(int row) { preSelected_ = row; }
    // The counts of a row redraw; refreshCounts: those of every row.
    void refreshRow(int row);
    void refreshCounts();

Q_SIGNALS:
    void selectedRowChanged(int row);

private:
    QList<TMessageIndexRecordPtr> rows_;
    QList<int> step2Rows_;
    SaveFileType type_ = SaveFileTXT;
    int selected_ = -1;
    int preSelected_ = -1;
};

// What the days and messages models share: rows with a check column whose check state is
// the row's choice in the table, and the two flags of synchronising with the generations.
class Step3CheckListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // The Key of a row's record (dayAt and messageAt give the records).
    static constexpr int RecordKeyRole = Qt::UserRole + 1;

    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // A check state set on column 0 is a click with the multi-select modifier.
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

    QList<int> selectedRows() const;
    qsizetype selectedCount() const { return choice_.count(); }
    bool isRowSelected(int row) const { return choice_.contains(row); }
    // A click as the table takes it (extend: the multi-select modifier); false for a row
    // that refuses selection or lies outside the list. The choice changed is then written
    // into the generations (unless skipSyncSelectionToSelectVersion is set).
    bool clickRow(int row, bool extend);
    // The controller's own changes, written into the generations as a click's.
    void selectAll();
    void deselectAll();

    bool clearSelectBeforeSync() const { return clearSelectBeforeSync_; }
    void setClearSelectBeforeSync(bool v) { clearSelectBeforeSync_ = v; }
    bool skipSyncSelectionToSelectVersion() const { return skipSync_; }
    void setSkipSyncSelectionToSelectVersion(bool v) { skipSync_ = v; }

    // The conversation whose rows are listed (null: none selected).
    const TMessageIndexRecordPtr& conversation() const { return conversation_; }

    // Table to generations: with a selected conversation, when clearSelectBeforeSync is set
    // the minimum goes up by one; each chosen row's record takes the minimum; then
    // clearSelectBeforeSync is set again.
    void syncSelectionToSelectVersion();

protected:
    virtual int listedCount() const = 0;
    virtual bool rowEnabled(int row) const { return true; }
    virtual qint64 minimum() const = 0;
    virtual void setMinimum(qint64 value) = 0;
    virtual qint64 versionAt(int row) const = 0;
    virtual void setVersionAt(int row, qint64 version) = 0;

    // The rows are replaced (model reset); nothing chosen.
    void beginRows();
    void endRows(const TMessageIndexRecordPtr& conversation);
    // Generations to table: a row whose record reaches the minimum (and is enabled), or
    // every row with selectAll, takes the minimum and is chosen; the table's choice is set
    // to exactly those rows without writing back.
    void chooseByGenerations(bool selectAll);
    void selectionChangedByTable();

private:
    void setSelected(std::vector<char> selected, bool sync);

    TMessageIndexRecordPtr conversation_;
    RowChoice choice_;
    bool clearSelectBeforeSync_ = true;
    bool skipSync_ = false;
};

// The days of the selected conversation (Step3Days): column 0 ("1") check cell, 1 ("2") the
// day's Key. The dated days in date order, then the day of the messages without a date
// ("Date unknown", TMessageIndexRecord::undatedDay), chosen and counted like any other. For
// the attachments type only days with an attachment.
class Step3DaysModel final : public Step3CheckListModel {
    Q_OBJECT
public:
    using Step3CheckListModel::Step3CheckListModel;

    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Lists the days of the conversation (null: no rows); the choice is emptied.
    void reload(const TMessageIndexRecordPtr& conversation, SaveFileType type);
    const QList<TMessageIndexDaysRecordPtr>& DaysArray() const { return days_; }
    TMessageIndexDaysRecordPtr dayAt(int row) const { return days_.value(row); }
    // Generations to table.
    void syncSelectVersionToSelection() { chooseByGenerations(false); }

protected:
    int listedCount() const override { return int(days_.size()); }
    bool rowEnabled(int row) const override;
    qint64 minimum() const override;
    void setMinimum(qint64 value) override;
    qint64 versionAt(int row) const override;
    void setVersionAt(int row, qint64 version) override;

private:
    QList<TMessageIndexDaysRecordPtr> days_;
};

// The messages of the chosen days (Step3Messages): column 0 ("1") check cell, 1 ("2") the
// date "MMM d, yyyy HH:mm:ss", 2 ("3") the text (step3MessageText). Rows 24 points high.
class Step3MessagesModel final : public Step3CheckListModel {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 24;
    using Step3CheckListModel::Step3CheckListModel;

    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // PrepareMessages: the messages of each given day in order, each day from its first
    // message along NextMessageRecordKey while the messages belong to that local calendar
    // day, that is until the start of the conversation's next day (a message at midnight
    // starts the next day; 23- and 25-hour days hold their own hours). A dated day takes
    // no message without a date; the conversation's undatedDay takes those messages, and
    // only those. For the attachments type only messages with an attachment. Null
    // conversation: no rows.
    void PrepareMessages(const TMessageIndexRecordPtr& conversation, const QList<TMessageIndexDaysRecordPtr>& days,
                         const MessageRecordDictionary& messages, SaveFileType type);
    const QList<TMessageRecordPtr>& MessageRecords() const { return messages_; }
    TMessageRecordPtr messageAt(int row) const { return messages_.value(row); }
    // Generations to table; with selectAll every listed message is chosen.
    void syncSelectVersionToSelection(bool selectAll) { chooseByGenerations(selectAll); }

protected:
    int listedCount() const override { return int(messages_.size()); }
    qint64 minimum() const override;
    void setMinimum(qint64 value) override;
    qint64 versionAt(int row) const override;
    void setVersionAt(int row, qint64 version) override;

private:
    QList<TMessageRecordPtr> messages_;
};

// The step-3 reading of an SMS conversation of which only the list row was read
// (ReadMessageStatus 1): reads its messages, then runs then on the main thread. app/
// implements it with a job under the interface lock.
class Step3ConversationReader {
public:
    virtual ~Step3ConversationReader() = default;
    virtual void readMessages(const TMessageIndexRecordPtr& conversation, std::function<void()> then) = 0;
    // The chosen counts of such conversations (step3KindCount once they are read),
    // counted without reading them into the store (off the main thread): then gets one
    // count per conversation, in order, on the main thread.
    virtual void countMessages(const QList<TMessageIndexRecordPtr>& conversations, SaveFileType type,
                               std::function<void(const QList<quint64>& counts)> then) = 0;
};

// What step 3 works with, copied when it is entered.
struct Step3Facts {
    SaveFileType type = SaveFileTXT;
    MessageSourceType source = MessageSourceiOSSMS;
    MessageDBType list = MessageDBTypeNormal;
    // The store's messages of that source and list (the records the days point into).
    const MessageRecordDictionary* messages = nullptr;
};

// The step-3 operations of the wizard's controller over the three models.
class Step3Selection : public QObject {
    Q_OBJECT
public:
    // reader may be null when no conversation ever needs reading (not the iPhone messages
    // read list-only); asking it then throws std::logic_error.
    Step3Selection(Step3ContactsModel& contacts, Step3DaysModel& days, Step3MessagesModel& messages,
                   Step3ConversationReader* reader, QObject* parent = nullptr);

    // ShowBoxStep3's data side: the chosen conversations (in step-2 order, with their
    // step-2 rows) get minimums 1 and their kind count as chosen count (those not read yet
    // their count in the database, which the reader answers later); the first one is
    // selected and every day and message of it chosen.
    void enter(const Step3Facts& facts, QList<TMessageIndexRecordPtr> chosen, QList<int> step2Rows);

    // Step3ContactsClick: another conversation selected. An SMS conversation not read yet
    // is read first (before any model resets); busy answers whether that is running.
    void contactsClick(int row);
    bool busy() const { return busy_; }
    // Step3DaysClick and Step3MessagesClick: a click on a row of the days or messages.
    void daysClick(int row, bool extend);
    void messagesClick(int row, bool extend);
    // The select-all buttons; their titles "Select All" / "Deselect All".
    void daysSelectAllClick();
    void messagesSelectAllClick();
    QString daysSelectAllTitle() const { return daysTitle_; }
    QString messagesSelectAllTitle() const { return messagesTitle_; }

    // getStep3ContactSelectMessageIndexRecord.
    TMessageIndexRecordPtr selectedConversation() const;

    // The counts (UpdateStep3Days, UpdateStep3Messages); an empty text: the label hidden.
    QString daysText() const;
    QString messagesText() const;
    QString contactsText() const;

Q_SIGNALS:
    // A read of a conversation started (the window shows the general busy box with its
    // bar) or ended.
    void busyChanged(bool busy);
    // The labels may read otherwise.
    void countsChanged();

private:
    // An iPhone conversation of the normal list of which only the list row was read.
    bool needsRead(const TMessageIndexRecordPtr& conversation) const;
    // The chosen counts of the listed conversations not read yet, until each is read.
    void countUnread(const QList<TMessageIndexRecordPtr>& chosen);
    void showConversation(int row);
    void listDays();
    void listMessages(bool selectAll);
    void updateMessagesCount();

    Step3ContactsModel& contacts_;
    Step3DaysModel& days_;
    Step3MessagesModel& messages_;
    Step3ConversationReader* reader_;
    Step3Facts facts_;
    QString daysTitle_ = QStringLiteral("Select All");
    QString messagesTitle_ = QStringLiteral("Select All");
    bool busy_ = false;
    // Counts each entry of step 3; a count that answers after the next entry is dropped.
    quint64 entry_ = 0;
};

} // namespace velmor
