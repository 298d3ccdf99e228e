#pragma once
// The backup password prompt's side of the window controller: the unlock button checks
// the typed password off the main thread (the keybag's key derivation, then the
// manifest's decryption) under the interface lock; a right password marks the backup
// unlocked for this run, empties the field and starts reading it; a wrong one says
// "Password Error, Please Retry!" and releases the lock. The password is never logged.
// Main thread, except the check.
#include "app/interface_lock.h"
#include "backup/backup_record.h"

#include <QObject>
#include <QString>

namespace velmor {

class MainWindowController;

class BackupUnlockJob : public QObject {
    Q_OBJECT
public:
    // Connects the prompt's buttons and field.
    explicit BackupUnlockJob(MainWindowController& controller, QObject* parent = nullptr);

    // The unlock button (also the field's Return).
    void backupUnlockButtonClick();
    // Empties the password field; nothing else.
    void backupPasswordClearButtonClick();
    // Hands the check of a locked record to the global queue; a record that is not locked
    // (plain, or unlocked meanwhile) needs no password and is read at once.
    void unlockBackup_ThreadStart(const QString& password, const BackupRecordPtr& record, InterfaceLock::Hold hold);
    void unlockBackup_ThreadFinish(bool ok, const BackupRecordPtr& record, InterfaceLock::Hold hold);

Q_SIGNALS:
    // A check ended (tests and tools wait for it).
    void checkFinished(bool ok);

private:
    BackupRecordPtr selectedRecord() const;

    MainWindowController& c_;
};

} // namespace velmor
