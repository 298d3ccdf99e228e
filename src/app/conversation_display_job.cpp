/*
 * Takes one conversation from its key to bubbles on screen in two halves. The start checks the
 * lock and the key, reads pending SMS messages on the calling thread, takes the lock and queues
 * the row building. The finish, posted back to the main thread, looks the record up again, sets
 * the title, swaps the overlay for the table and gives the lock back. The hold travels by value
 * through both lambdas, so a path added between them must still end in the finish, or the
 * interface stays locked.
 */
#include "app/conversation_display_job.h"

#include "app/main_window_controller.h"
#include "model/app_services.h"
#include "model/common_controller.h"
#include "platform/dispatch.h"
#include "readers/sms/sms_message_manager.h"
#include "ui/conversation/conversation_ports.h"
#include "ui/conversation/message_view_controller.h"
#include "ui/shell/shell_fonts.h"

#include <QPalette>
#include <QPushButton>

namespace velmor {

ConversationDisplayJob::ConversationDisplayJob(MainWindowController& controller, SSMessageViewController& view,
                                               ConversationListPane& list, MessageTablePane& table, QObject* parent)
    : QObject(parent), c_(controller), view_(view), list_(list), table_(table)
{
}

void ConversationDisplayJob::displayMessage_ThreadStart(const QString& key, bool inSearchMode)
{
    if (c_.dontClick())
        return;
    const MessageSourceType source = c_.state().shownSource;
    MessageIndexDictionary* conversations = storeAccess().GetMessageIndexList(source, c_.state().shownList);
    const TMessageIndexRecordPtr record = conversations ? conversations->value(key) : nullptr;
    if (!record)
        return;
    list_.setMessageIndexCellSelect(int(record->CellRowID1()));
    MainWindowView* v = c_.view();
    // The list's offset is kept before the overlay comes: the overlay's layout narrows the
    // list's range, which would cut the offset short.
    v->setMessageIndexYPos(false);
    v->showLoaderView(true, QStringLiteral("Reading Messages..."), QString(), inSearchMode, QString());

    // The bar is split by the work to do: normally the row building is section 1 with all 100.
    // When SMS messages must be read first, the reading takes 50 as section 1 and the building the
    // other 50 as section 2.
    unsigned section = 1, share = 100;
    if (record->ReadMessageStatus() == 1 && source == MessageSourceiOSSMS) {
        auto* sms = static_cast<SMSMessageManager*>(c_.store(MessageSourceiOSSMS));
        sms->readSMSDB_mrmv2_Message(record, 1, 50, ProgressNotifyMain);
        section = 2;
        share = 50;
    }
    v->progress().setupProgressSection(section, share, double(record->GetMessageCounts(1022)), ProgressNotifyMain);
    v->hidePrintOrSaveOptionView(3);
    const InterfaceLock::Hold hold = c_.takeLock();
    // The rows are rebuilt while the table is out of sight: it forgets the old ones now.
    table_.clear();

    const CellControlView* table = table_.table();
    // The worker asks the main thread for the window state and waits for the answer, so the main
    // thread must not wait for this block. The inner braces end the life of the walk state before
    // the finish is posted.
    dispatchGlobalAsync([this, key, inSearchMode, hold, section, table] {
        WindowState shown;
        dispatchMainSync([&] { shown = c_.state(); });
        {
            WalkState state;
            displayOrSaveMessage(shown.shownSource, view_, key, quint64(shown.shownList), MessagePaintTargetScreen,
                                 section, state, ConversationSplitWhole, table);
        }
        dispatchMainAsync([this, key, inSearchMode, hold] { displayMessage_ThreadFinish(key, inSearchMode, hold); });
    });
}

void ConversationDisplayJob::displayMessage_ThreadFinish(const QString& key, bool inSearchMode,
                                                         InterfaceLock::Hold hold)
{
    MainWindowView* v = c_.view();
    const MessageSourceType source = c_.state().shownSource;
    const bool olderLook =
        source == MessageSourceiOSSMS &&
        commonController::sharedInstance().getVar(QStringLiteral("CONST_CURRENTTHEME_IOSSMS"), QStringLiteral("2"))
                .toString() != QLatin1String("2");
    MessageIndexDictionary* conversations =
        storeAccess().GetMessageIndexList(source, c_.state().shownList);
    // Without a record the title stays as it was; the steps below still run, because they remove
    // the overlay and release the lock.
    if (const TMessageIndexRecordPtr record = conversations ? conversations->value(key) : nullptr) {
        QPushButton* title = v->myRightView()->contactName();
        title->setFont(systemFont(14));
        QPalette pal = title->palette();
        pal.setColor(QPalette::ButtonText, olderLook ? QColor(Qt::white) : QColor(Qt::gray));
        title->setPalette(pal);
        title->setText(record->GetDisplayName());
    }
    v->myLoaderView()->showLoaderView(false, false, QString(), QString(), QString());
    table_.reloadData();
    v->showBubbleView(inSearchMode);
    v->scrollBubbleView(inSearchMode);
    view_.setCurrentMessageRecordIndex(key);
    // Released before the signal, so that a listener can start the next display at once.
    c_.releaseLock(hold);
    Q_EMIT conversationShown(key);
}

} // namespace velmor
