/*
 * Forwards the root view's calls to two widgets, the conversation list and the message table. Each
 * pane creates its widget without a parent and holds it through a QPointer, which turns null when
 * the widget is destroyed elsewhere, for example by its Qt parent. Calls that reach a widget
 * therefore test the pointer first and otherwise do nothing or return a fallback. Rows and edit
 * mode of the table belong to the controller, so those calls work without the widget.
 */
#include "ui/conversation/conversation_ports.h"

#include "model/app_services.h"
#include "ui/conversation/message_view_controller.h"
#include "ui/shell/shown_state.h"

namespace velmor {

ConversationListPane::ConversationListPane(double boundsWidth) : list_(new SSMessageIndexView(boundsWidth)) {}

ConversationListPane::~ConversationListPane()
{
    // A list never hosted by a window is the pane's own.
    if (list_ && !list_->parent())
        delete list_.data();
}

void ConversationListPane::clear()
{
    if (list_)
        list_->clear();
}

void ConversationListPane::setMessageIndexCellPress(int row)
{
    if (list_)
        list_->setMessageIndexCellPress(list_->cellAtRow(row));
}

void ConversationListPane::setMessageIndexCellSelect(int row)
{
    if (list_)
        list_->setMessageIndexCellSelect(list_->cellAtRow(row));
}

void ConversationListPane::addIndex(int source, const QStringList& keys)
{
    if (!list_)
        return;
    const MessageIndexDictionary* conversations =
        storeAccess().GetMessageIndexList(MessageSourceType(source), shownWindowState().shownList);
    MessageIndexSortList entries;
    entries.reserve(keys.size());
    for (const QString& key : keys) {
        // Without a dictionary for the source, every key takes the null path.
        const TMessageIndexRecordPtr record = conversations ? conversations->value(key) : nullptr;
        // A missing record still adds an entry, with time 0, so positions match the keys: A, X, B
        // with X unknown gives three entries, the middle one without a record.
        entries.append({record ? record->GetUnixTime() : 0, key, record});
    }
    // Any source not named here takes the last branch, which also passes the source on.
    if (source == MessageSourceiOSSMS)
        list_->addIndexiOSSMS(entries);
    else if (source == MessageSourceMessenger)
        list_->addIndexMessenger(entries);
    else
        list_->addIndexWhatsappWABusiness(quint64(source), entries);
}

void ConversationListPane::setCellSize(QSizeF size)
{
    if (list_)
        list_->setCellSize(size);
}

void ConversationListPane::sizeToCells()
{
    if (list_)
        list_->sizeToCells();
}

// -1 stands for a list that is gone.
double ConversationListPane::currentYPos() const { return list_ ? list_->currentYPos() : -1; }

void ConversationListPane::setCurrentYPos(double y)
{
    if (list_)
        list_->setCurrentYPos(y);
}

bool ConversationListPane::showdeletebubble() const { return list_ && list_->showdeletebubble(); }

void ConversationListPane::setEditDone(bool deleteMode)
{
    if (list_)
        list_->setEditDone(deleteMode);
}

// The controller is kept by reference and must outlive the pane.
MessageTablePane::MessageTablePane(SSMessageViewController& controller)
    : controller_(controller), table_(new SSMessageTableView)
{
    table_->setViewController(&controller_);
}

MessageTablePane::~MessageTablePane()
{
    if (table_ && !table_->parent())
        delete table_.data();
}

void MessageTablePane::clear()
{
    // Emptied before the reload, so the table does not read the old rows again.
    controller_.clear();
    if (table_)
        table_->reloadData();
}

bool MessageTablePane::edit() const { return controller_.edit(); }

void MessageTablePane::setEdit(bool edit) { controller_.setEdit(edit); }

void MessageTablePane::reloadData()
{
    if (table_)
        table_->reloadData();
}

void MessageTablePane::scrollToEnd()
{
    if (table_)
        table_->scrollToEnd();
}

bool MessageTablePane::scrollToCell(qint64 cellKey)
{
    // With 10 rows, keys 0 to 9 pass; -1 and 10 return false. Checking before the cast keeps the
    // key within qsizetype.
    if (!table_ || cellKey < 0 || cellKey >= table_->numberOfRows())
        return false;
    table_->scrollRowToVisible(qsizetype(cellKey));
    return true;
}

} // namespace velmor
