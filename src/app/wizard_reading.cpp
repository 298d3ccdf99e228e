#include "app/wizard_reading.h"

#include "app/deleted_recovery_job.h"
#include "app/history_index_controller.h"
#include "app/main_window_controller.h"
#include "model/app_services.h"
#include "platform/dispatch.h"
#include "readers/chat/whatsapp_message_manager.h"
#include "readers/sms/sms_message_manager.h"
#include "ui/shell/history_index_cell.h"
#include "ui/shell/main_window_view.h"
#include "ui/shell/reg_view.h"
#include "ui/shell/view_ports.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>

namespace velmor {

WizardReadShares wizardReadShares(int historyType)
{
    switch (historyType) {
    case HistoryIndexCelliDevice:
    case HistoryIndexCellBackup: return {30, 20, 50};
    case HistoryIndexCellArchive: return {0, 20, 80};
    default: return {};
    }
}

QString wizardRecoveryText(MessageSourceType source) { return deletedReadingText(source); }

WizardJobs::WizardJobs(MainWindowController& controller, QObject* parent) : QObject(parent), c_(controller) {}

WizardJobFacts WizardJobs::factsNow(MessageSourceType source) const
{
    WizardJobFacts f;
    f.source = source;
    f.historyType = c_.getCurrentSource();
    f.dataFolder = c_.dataStorePath();
    f.typeFolder = c_.getDeviceTypeDataDir(false);
    if (f.historyType == HistoryIndexCelliDevice || f.historyType == HistoryIndexCellBackup) {
        if (const HistoryIndexCell* cell = c_.historyIndexController().getCellSelected())
            f.backup = c_.backupCatalogue().backup(cell->indexPath());
    }
    if (MainWindowView* v = c_.view())
        f.ignoreAttachments = v->myRegView()->checkboxIgnoreAllMMS()->isChecked();
    return f;
}

void WizardJobs::finishOnMain(std::atomic<bool>& running, InterfaceLock::Hold hold, std::function<void()> finish)
{
    dispatchMainAsync([this, &running, hold, finish = std::move(finish)] {
        running.store(false);
        c_.releaseLock(hold);
        if (finish)
            finish();
    });
}

MessageManager* WizardJobs::store(MessageSourceType source) const { return c_.store(source); }

// ---- the list reading

bool WizardJobs::startListReading(const WizardJobFacts& facts, std::function<void()> finish)
{
    // One job at a time: the store this job may fill must not be cleared or filled by
    // another meanwhile.
    if (c_.dontClick())
        return false;
    const InterfaceLock::Hold hold = c_.takeLock();
    listReading_.store(true);
    dispatchGlobalAsync([this, facts, hold, finish = std::move(finish)] {
        const bool read = readWhatsApp(facts);
        finishOnMain(listReading_, hold, [this, read, source = facts.source, finish] {
            if (finish)
                finish();
            // A damaged store is told of before anything is saved from it, over its list.
            if (read)
                c_.readingJobs().reportDamage(source);
        });
    });
    return true;
}

bool WizardJobs::readWhatsApp(const WizardJobFacts& facts)
{
    constexpr unsigned bar = ProgressNotifySaveStep2Normal;
    ProgressSink& progress = mainThreadProgress();
    const bool whatsApp = facts.source == MessageSourceiOSWhatsApp || facts.source == MessageSourceiOSWABusiness;
    auto* store = whatsApp ? dynamic_cast<WhatsappMessageManager*>(c_.store(facts.source)) : nullptr;
    const WizardReadShares shares = wizardReadShares(facts.historyType);
    // The iPhone messages and Messenger are read by the main window when their row is
    // opened; a store already read is not read again.
    if (!store || store->DataLoadedNormalMessage() || shares == WizardReadShares{}) {
        for (unsigned section = 1; section <= 3; ++section)
            progress.setupFinishedProgressSection(section, 0, bar);
        return false;
    }
    const bool fromBackup = facts.historyType == HistoryIndexCelliDevice || facts.historyType == HistoryIndexCellBackup;
    const QString folder = facts.typeFolder + store->workingFolderName();
    if (fromBackup) {
        // The files another phone left in the working folder must not pass for this one's
        // when its extraction finds nothing (only a folder below the data folder is emptied).
        if (!facts.typeFolder.isEmpty() && QDir::cleanPath(facts.typeFolder) != QDir::cleanPath(facts.dataFolder))
            QDir(folder).removeRecursively();
        if (facts.backup) {
            historyModeliTunes::readiTunesBackupManifestFile(*facts.backup);
            historyModeliTunes& catalogue = c_.backupCatalogue();
            // The facts are the job's snapshot: the files go below its row's folder.
            JobContext job;
            job.historyType = HistoryIndexCellType(facts.historyType);
            job.typeFolder = facts.typeFolder;
            job.dataFolder = facts.dataFolder;
            if (facts.source == MessageSourceiOSWhatsApp)
                catalogue.extractFileWhatsapp(*facts.backup, job, 1, shares.extraction, bar, facts.ignoreAttachments);
            else
                catalogue.extractFileWABusiness(*facts.backup, job, 1, shares.extraction, bar, facts.ignoreAttachments);
        }
    } else {
        progress.setupFinishedProgressSection(1, shares.extraction, bar);
    }
    store->readWorkingFolder(folder, fromBackup, 2, shares.contacts, shares.messages, bar, true);
    return true;
}

// ---- the recovery

bool WizardJobs::startRecovery(const WizardJobFacts& facts, std::function<void(const QString&)> text,
                               std::function<void()> finish)
{
    if (c_.dontClick())
        return false;
    const InterfaceLock::Hold hold = c_.takeLock();
    recovering_.store(true);
    c_.setStopReadDeletedMessageFlag(0);
    // The source carved, the store filled and the list shown are one, bound here.
    MessageManager* store = c_.store(facts.source);
    const QString database =
        DeletedRecoveryJob::carvedDatabase(facts.dataFolder, facts.typeFolder, facts.source, facts.historyType);
    // An SMS store that read only its conversation list lacks the messages the phone lists
    // as recently deleted: the whole database is read first, as the window's deleted list
    // reads it. That makes the store's records anew. The window's list and conversation
    // look their rows up in the store while they paint, so they are emptied in place before
    // the worker clears it (a switch of the window's view would close the wizard's window).
    const bool whole = store && !store->DataLoadedDeletedMessage() && recoveryReadsWholeDatabase(store, facts.source);
    readListAnew_ = whole;
    if (whole && c_.state().shownSource == facts.source) {
        c_.view()->messageIndexView()->clear();
        c_.view()->messageViewController()->clear();
    }
    dispatchGlobalAsync([this, store, database, facts, whole, hold, text = std::move(text), finish = std::move(finish)] {
        if (whole) {
            if (text)
                dispatchMainAsync([text] { text(QStringLiteral("Reading Messages...")); });
            readWholeMessageDatabase(*static_cast<SMSMessageManager*>(store), facts.historyType, facts.dataFolder,
                                     facts.typeFolder, ProgressNotifySaveStep2Deleted);
        }
        const bool carve =
            store && !store->DataLoadedDeletedMessage() && !database.isEmpty() && QFileInfo(database).isFile();
        if (carve) {
            const QString busy = wizardRecoveryText(facts.source);
            if (text)
                dispatchMainAsync([text, busy] { text(busy); });
            carveDeletedRecords(store, database, ProgressNotifySaveStep2Deleted);
        }
        finishOnMain(recovering_, hold, [this, carve, whole, source = facts.source, finish] {
            // The window's list of the store read anew shows its new records.
            if (whole)
                c_.readingJobs().showListAgain(source);
            if (finish)
                finish();
            if (carve || whole)
                c_.readingJobs().reportDamage(source);
        });
    });
    return true;
}

void WizardJobs::stopRecovery()
{
    if (recovering_.load())
        c_.setStopReadDeletedMessageFlag(1);
}

// ---- step 3

void WizardJobs::readMessages(const TMessageIndexRecordPtr& conversation, std::function<void()> then)
{
    if (c_.dontClick()) {
        // Another job fills the stores: the read waits for its finish.
        connect(
            &c_, &MainWindowController::lockReleased, this,
            [this, conversation, then = std::move(then)] { readMessages(conversation, then); },
            Qt::SingleShotConnection);
        return;
    }
    const InterfaceLock::Hold hold = c_.takeLock();
    readingConversation_.store(true);
    auto* sms = dynamic_cast<SMSMessageManager*>(c_.store(MessageSourceiOSSMS));
    dispatchGlobalAsync([this, sms, conversation, hold, then = std::move(then)] {
        if (sms && conversation && conversation->ReadMessageStatus() == 1)
            sms->readSMSDB_mrmv2_Message(conversation, 1, 100, ProgressNotifySaveStep3);
        finishOnMain(readingConversation_, hold, [this, then] {
            if (then)
                then();
            c_.readingJobs().reportDamage(MessageSourceiOSSMS);
        });
    });
}

void WizardJobs::countMessages(const QList<TMessageIndexRecordPtr>& conversations, SaveFileType type,
                               std::function<void(const QList<quint64>&)> then)
{
    auto* sms = dynamic_cast<SMSMessageManager*>(c_.store(MessageSourceiOSSMS));
    // What the worker needs is copied here: the records and the store stay with the main
    // thread.
    SMSMessageManager::ListedMessageTables tables;
    if (sms)
        tables = sms->listedMessageTables();
    QList<SMSMessageManager::ListedConversation> listed;
    for (const TMessageIndexRecordPtr& r : conversations)
        listed.append(r ? SMSMessageManager::ListedConversation{r->Key(), r->DataString3()}
                        : SMSMessageManager::ListedConversation{});
    dispatchGlobalAsync([tables = std::move(tables), listed = std::move(listed), type, then = std::move(then)]() mutable {
        // What the conversation will count once read, as step 3 counts it then.
        const QList<quint64> counts = SMSMessageManager::countListedMessages(
            tables, listed, [type](const TMessageIndexRecord& c) { return step3KindCount(c, type); });
        dispatchMainAsync([then = std::move(then), counts] { then(counts); });
    });
}

} // namespace velmor
