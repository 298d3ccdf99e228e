#pragma once
// The display job: a click on a conversation of the list (or on a search hit) turns that
// conversation into the rows of the bubble view, off the main thread and under the
// interface lock: messages still to read are read first (read mode 1), the rows are built
// on the global queue (each cell created and measured on the main thread), and the finish
// titles the view with the conversation's name, shows the bubbles scrolled to the end (or
// to the found message) and releases the lock. Main thread, except the row building.
#include "app/interface_lock.h"
#include "model/conversation_record.h"
#include "model/enums.h"

#include <QObject>
#include <QString>

namespace velmor {

class MainWindowController;
class SSMessageViewController;
class ConversationListPane;
class MessageTablePane;

class ConversationDisplayJob : public QObject {
    Q_OBJECT
public:
    ConversationDisplayJob(MainWindowController& controller, SSMessageViewController& view,
                           ConversationListPane& list, MessageTablePane& table, QObject* parent = nullptr);

    // Does nothing while the lock is held, or for a key that names no conversation of the
    // displayed source and list.
    void displayMessage_ThreadStart(const QString& key, bool inSearchMode);
    void displayMessage_ThreadFinish(const QString& key, bool inSearchMode, InterfaceLock::Hold hold);
    // The finish with the job's snapshot: the source shown at the click and the
    // conversation's record its start fetched.
    void displayMessage_ThreadFinish(const QString& key, bool inSearchMode, InterfaceLock::Hold hold,
                                     MessageSourceType source, const TMessageIndexRecordPtr& record);

Q_SIGNALS:
    // The bubbles of the conversation are on screen (tests and tools wait for it).
    void conversationShown(const QString& key);

private:
    MainWindowController& c_;
    SSMessageViewController& view_;
    ConversationListPane& list_;
    MessageTablePane& table_;
};

} // namespace velmor
