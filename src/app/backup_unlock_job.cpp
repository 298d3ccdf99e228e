/*
 * Takes a backup password from the prompt, unlocks the selected backup with it and starts the
 * read. A click takes the interface lock on the main thread, a worker checks the password and
 * decrypts the manifest, and the finish runs on the main thread again. The hold travels through
 * all three steps, and the finish either releases it or hands it on to the read, so a new way out
 * of this path has to do one of the two.
 */
#include "app/backup_unlock_job.h"

#include "app/main_window_controller.h"
#include "backup/history_model_itunes.h"
#include "platform/dispatch.h"

#include <QPushButton>

namespace velmor {

BackupUnlockJob::BackupUnlockJob(MainWindowController& controller, QObject* parent) : QObject(parent), c_(controller)
{
    NeedBackupPasswordView* prompt = c_.view()->myNeedBackupPasswordView();
    connect(prompt, &NeedBackupPasswordView::okClicked, this, &BackupUnlockJob::backupUnlockButtonClick);
    connect(prompt, &NeedBackupPasswordView::cancelClicked, this, &BackupUnlockJob::backupPasswordClearButtonClick);
}

BackupRecordPtr BackupUnlockJob::selectedRecord() const
{
    // Null, for no selection or another kind of row, makes the click do nothing.
    const HistoryIndexCell* cell = c_.historyIndexController().getCellSelected();
    if (!cell)
        return nullptr;
    switch (cell->indexCellType()) {
    case HistoryIndexCellBackup:
    // The connected iPhone's row points at the backup just made of it.
    case HistoryIndexCelliDevice:
        return c_.backupCatalogue().backup(cell->indexPath());
    default:
        return nullptr;
    }
}

void BackupUnlockJob::backupUnlockButtonClick()
{
    if (c_.dontClick())
        return;
    NeedBackupPasswordView* prompt = c_.view()->myNeedBackupPasswordView();
    const QString password = prompt->backupPassword()->text();
    if (password.isEmpty())
        return;
    const BackupRecordPtr record = selectedRecord();
    if (!record)
        return;
    // Taken only after the checks above, so that their early returns leave no lock to release and
    // no changed prompt.
    const InterfaceLock::Hold hold = c_.takeLock();
    prompt->backupUnlockButton()->setText(QStringLiteral("Checking Password..."));
    prompt->backupUnlockButton()->setEnabled(false);
    prompt->backupPassword()->setEnabled(false);
    // Draws the new text and the disabled fields at once instead of at the next pass of the event
    // loop.
    prompt->repaint();
    c_.setShownSource(MessageSourceiOSSMS);
    c_.view()->myRightView()->segmentControlDBTypeMain()->setSelectedSegment(0);
    unlockBackup_ThreadStart(password, record, hold);
}

void BackupUnlockJob::backupPasswordClearButtonClick()
{
    // Only the typed text goes; the record and its state stay as they were.
    c_.view()->myNeedBackupPasswordView()->backupPassword()->clear();
}

void BackupUnlockJob::unlockBackup_ThreadStart(const QString& password, const BackupRecordPtr& record,
                                               InterfaceLock::Hold hold)
{
    const int state = record->encryptionState();
    if (state != BackupEncryptedLocked) {
        // Nothing to unlock: read it as it is, so that the lock taken by the click ends
        // with the read's finish.
        unlockBackup_ThreadFinish(true, record, hold);
        return;
    }
    // Parsed once and kept on the record, so a second try reuses it. It must exist before the
    // dispatch, because the worker dereferences it unchecked.
    if (!record->keybag) {
        const QByteArray bag = record->values.value(QStringLiteral("plist"))
                                   .toMap()
                                   .value(QStringLiteral("BackupKeyBag"))
                                   .toByteArray();
        record->keybag = std::make_shared<Keybag>(historyModeliTunes::readiTunesBackupManifestPlistKeybag(bag));
    }
    // The parameters are references that end with this call, so the closure holds copies. It is
    // mutable because it clears its own password copy after use.
    dispatchGlobalAsync([this, record, hold, password = QString(password), state]() mutable {
        Keybag& keybag = *record->keybag;
        bool ok = historyModeliTunes::unlockBackupKeybag(*record, keybag, password);
        password.clear();
        // The keybag has to be unlocked before the manifest database can be decrypted; from here
        // on, ok is the result of the decryption. Other backups need the keybag alone.
        if (ok && historyModeliTunes::indexedByManifestDB(*record) && state == BackupEncryptedLocked) {
            // The file names are appended directly, so filepath() has to end in a slash.
            const QString folder = record->filepath();
            ok = historyModeliTunes::decryptManifestDB(folder + QStringLiteral("Manifest.db"),
                                                       folder + QStringLiteral("Manifest.Decrypted.db"), *record);
        }
        // Widgets may only be touched on the main thread, so the worker passes just the outcome
        // back.
        dispatchMainAsync([this, ok, record, hold] { unlockBackup_ThreadFinish(ok, record, hold); });
    });
}

void BackupUnlockJob::unlockBackup_ThreadFinish(bool ok, const BackupRecordPtr& record, InterfaceLock::Hold hold)
{
    NeedBackupPasswordView* prompt = c_.view()->myNeedBackupPasswordView();
    // Undone for both outcomes, because the same prompt serves the next try or the next backup.
    prompt->backupUnlockButton()->setText(QStringLiteral("OK"));
    prompt->backupUnlockButton()->setEnabled(true);
    prompt->backupPassword()->setEnabled(true);
    if (!ok) {
        prompt->backupNotification()->setText(QStringLiteral("Password Error, Please Retry!"));
        // The field was disabled while checking, which moved the focus away: a retry is
        // typed where the password was.
        prompt->backupPassword()->setFocus(Qt::OtherFocusReason);
        // Released before the signal, so that a receiver does not run under this hold.
        c_.releaseLock(hold);
        Q_EMIT checkFinished(false);
        return;
    }
    // The state changes only after a success, so a failed try leaves the record locked and can be
    // repeated. A record that was not locked keeps its state and its index.
    if (record->encryptionState() == BackupEncryptedLocked) {
        record->setEncryptionState(BackupUnlocked);
        // The index built while locked read nothing: the decrypted manifest is read anew.
        historyModeliTunes::forgetManifest(*record);
    }
    prompt->backupPassword()->clear();
    // The read goes on under the same hold, which leaves no gap between check and read in which
    // another job could take the lock.
    const JobContext job = c_.continueJob(hold);
    c_.setShownSource(MessageSourceiOSSMS);
    c_.readingJobs().startBackupRead(record, job);
    Q_EMIT checkFinished(true);
}

} // namespace velmor
