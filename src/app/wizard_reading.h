#pragma once
// The save wizard's jobs: step 2 reads a WhatsApp or WhatsApp Business source the main
// window has not read (the iPhone messages and Messenger are never read here) and carves
// the deleted records of the source it lists; step 3 reads the messages of an iPhone SMS
// conversation of which only the list row was read. Each is a start step on the main
// thread, one block on the global queue that works from the facts copied at the click,
// and one finish on the main queue. Each holds the interface lock until its own finish:
// the wizard's window is not modal, and a history click meanwhile would clear and delete
// the store and working files the job is filling. Each tells the user of the damage its
// read met, as the window's reads do, before anything is saved from it. Main thread.
#include "app/interface_lock.h"
#include "backup/backup_record.h"
#include "model/enums.h"
#include "ui/save/step3_models.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>

namespace velmor {

class MainWindowController;
class MessageManager;

// What a wizard job needs of the window, copied on the main thread when the user clicks.
struct WizardJobFacts {
    // The source the wizard lists (CurrentMessageSourceCopy): the one read or carved, and
    // the store the carved rows go to.
    MessageSourceType source = MessageSourceiOSSMS;
    int historyType = HistoryIndexCellNone; // the selected history row's type
    QString dataFolder;                     // the data folder (ends in "/")
    QString typeFolder;                     // the folder of that type (getDeviceTypeDataDir NO)
    BackupRecordPtr backup;                 // the backup record of a device or backup row, if any
    bool ignoreAttachments = false;         // the options panel's checkbox: attachments not extracted
};

// The shares of the conversation list's bar (notify type 2) for a WhatsApp read in
// step 2: extraction, contacts, messages; all 0 when nothing is read.
struct WizardReadShares {
    unsigned extraction = 0, contacts = 0, messages = 0;
    bool operator==(const WizardReadShares&) const = default;
};
// 30/20/50 from a device or a backup, 0/20/80 from an archive, 0/0/0 from any other row.
WizardReadShares wizardReadShares(int historyType);

// The busy text of a recovery of a source's deleted records.
QString wizardRecoveryText(MessageSourceType source);

class WizardJobs : public QObject, public Step3ConversationReader {
    Q_OBJECT
public:
    explicit WizardJobs(MainWindowController& controller, QObject* parent = nullptr);

    // The facts of the window now, for the source the wizard lists.
    WizardJobFacts factsNow(MessageSourceType source) const;

    // ---- step 2's list reading (ShowBoxStep2Normal_ThreadStart's job)
    // Reads the source when it is a WhatsApp source its store has not read, reporting on
    // the list's bar; reports its sections finished with share 0 otherwise. Refused (false,
    // nothing runs, finish never called) while the interface lock is held. finish runs on
    // the main thread after the lock is released.
    bool startListReading(const WizardJobFacts& facts, std::function<void()> finish);
    bool listReading() const { return listReading_.load(); }

    // ---- step 2's recovery (ShowBoxStep2Deleted_ThreadStart's job)
    // Carves the database of facts.source once (its store's DataLoadedDeletedMessage):
    // the rows go to that source's store, whatever the main window shows meanwhile; the
    // deleted-list bar takes the carver's progress. Refused while the lock is held (also
    // while the list is read). text gives the busy box's text on the main thread.
    // An SMS store that read only its conversation list (read mode 1) is first read again
    // whole in one pass (sections 1 to 3 of the deleted-list bar), as the window's deleted
    // list reads it, so that the messages the phone lists as recently deleted are in the
    // deleted list; the window's list of that store is shown again at the finish.
    bool startRecovery(const WizardJobFacts& facts, std::function<void(const QString& text)> text,
                       std::function<void()> finish);
    // The stop button: the carver ends at its next report, keeping what it carved.
    void stopRecovery();
    bool recovering() const { return recovering_.load(); }
    // The last recovery read the store's conversation list anew (its whole read): the
    // records listed before it are gone from the store.
    bool recoveryReadListAnew() const { return readListAnew_; }

    // ---- step 3: the messages of an SMS conversation read list-only, on the general bar.
    void readMessages(const TMessageIndexRecordPtr& conversation, std::function<void()> then) override;
    // Their counts as their read will make them, read on the global queue into a store of
    // the job's own from the SMS store's tables copied here; nothing is read into the
    // store, so no lock is held.
    void countMessages(const QList<TMessageIndexRecordPtr>& conversations, SaveFileType type,
                       std::function<void(const QList<quint64>& counts)> then) override;

    // The store of a source (null when it has none).
    MessageManager* store(MessageSourceType source) const;

    // Whether any wizard job runs.
    bool running() const { return listReading() || recovering() || readingConversation_.load(); }

private:
    // A job's one finish step, queued on the main queue: the job no longer runs, its hold
    // is released, then finish runs.
    void finishOnMain(std::atomic<bool>& running, InterfaceLock::Hold hold, std::function<void()> finish);
    // The block of the list reading (global queue); true when it read the store anew.
    bool readWhatsApp(const WizardJobFacts& facts);

    MainWindowController& c_;
    std::atomic<bool> listReading_{false};
    std::atomic<bool> recovering_{false};
    std::atomic<bool> readingConversation_{false};
    bool readListAnew_ = false; // main thread
};

} // namespace velmor
