#pragma once
// The normal/deleted switch, the message-source buttons and the deleted-record recovery
// job. The recovery carves the working copy of the current source's database on the
// global queue under the interface lock and hands every carved row to the source's store;
// its finish shows the deleted list through the source's reading job (which does not read
// again). An SMS store that read only its conversation list first asks the user to press
// Start: the whole database is then read, and the recovery follows under the same hold.
#include "app/interface_lock.h"

#include <QObject>
#include <QString>

#include <atomic>

namespace velmor {

class MainWindowController;
class MessageManager;
class SMSMessageManager;
class SourceReadingJobs;

// The busy text of a recovery of a source's deleted records.
QString deletedReadingText(int source);

// The recovery's block (a worker): carves the database, handing every carved row to the
// given store (bound by the caller when the recovery starts, never looked up while rows
// arrive), files the carved messages into their conversations and marks the store carved,
// also when the user stopped the carver (what was found stays). The carver reports on
// the bar of notifyType and stops at the stop flag its progress answers.
void carveDeletedRecords(MessageManager* store, const QString& database, unsigned notifyType);

// Whether a recovery of source reads the whole message database again before it carves:
// the SMS store read only its conversation list (read mode 1), and only the one-pass read
// marks the messages the phone lists as recently deleted, which belong in the deleted list.
bool recoveryReadsWholeDatabase(const MessageManager* store, int source);

// That whole read (a worker): the SMS store cleared and the working copies of the history
// type (the connected iPhone's or a backup's own, an archive's for any other row) read again
// in one pass, the address book on section 1 (20 %), its pictures on section 2 (10 %) and the
// database on section 3 (70 %) of notifyType's bar. Answers whether the database was read
// (also stored as DataLoadedNormalMessage).
bool readWholeMessageDatabase(SMSMessageManager& store, int historyType, const QString& dataFolder,
                              const QString& typeFolder, unsigned notifyType);

class DeletedRecoveryJob : public QObject {
    Q_OBJECT
public:
    DeletedRecoveryJob(MainWindowController& controller, SourceReadingJobs& jobs, QObject* parent = nullptr);

    // The database a recovery carves for a source and history type: the working copy of
    // the phone's message database, or the first WhatsApp chat database that exists; empty
    // for a source that is never carved.
    static QString carvedDatabase(const QString& dataFolder, const QString& typeFolder, int source, int historyType);

    // The view's common reset before a read or a re-display: list position forgotten, the
    // search panel closed, (fresh) the source controls hidden, the list type set and its
    // segment selected, the title cleared.
    void DisplayIndex_StartCommon(int dbType, bool fresh);
    // Shows the selected item's list of the current source (re-reading when forced).
    void DisplayIndex(bool force, int dbType);

    // The click handlers.
    void messageSourceClick(int source);
    void dbTypeMainClick(int segment);
    // The overlay's button: code 1 Start (reads the whole database, then recovers), any
    // other code Stop. Start is ignored while any job holds the interface lock, a running
    // recovery included.
    void startStopReadDeletedMessageClick(qint64 code);

    // The recovery under the hold the caller took.
    void DisplayDeletedIndex_ThreadStart(InterfaceLock::Hold hold);

    // Whether a recovery (or the whole-database read before it) runs.
    bool running() const { return running_.load(); }

Q_SIGNALS:
    // The recovery's finish ran: the lock was released and the deleted list asked for.
    void recoveryFinished();

private:
    void DisplayDeletedIndex_ThreadFinish(InterfaceLock::Hold hold);

    MainWindowController& c_;
    SourceReadingJobs& jobs_;
    std::atomic<bool> running_{false};
};

} // namespace velmor
