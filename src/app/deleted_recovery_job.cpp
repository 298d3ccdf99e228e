/*
 * Switches the window between a source's normal and deleted lists and recovers the deleted records
 * when needed. A click leads either to DisplayIndex, which hands a context with a new hold to the
 * reading job that fits the selected row and source, or to DisplayDeletedIndex_ThreadStart, which
 * carves on a worker and comes back through DisplayIndex. Clicks other than Stop are dropped while
 * the interface lock is held. One hold covers the whole-database read and the carving after it.
 * The store remembers that it was carved, so a later switch goes straight to the list.
 */
#include "app/deleted_recovery_job.h"

#include "app/main_window_controller.h"
#include "app/source_reading_jobs.h"
#include "model/common_controller.h"
#include "model/enums.h"
#include "model/working_names.h"
#include "platform/dispatch.h"
#include "platform/notification_center.h"
#include "readers/chat/whatsapp_message_manager.h"
#include "readers/sms/sms_message_manager.h"
#include "recovery/carved_row_json.h"
#include "recovery/sqlite_carver.h"
#include "ui/shell/history_index_cell.h"
#include "ui/shell/reg_view.h"

#include <QCheckBox>
#include <QFileInfo>

namespace velmor {

namespace {

const QString kNote = QStringLiteral("Note: The retrieval process may take a little while.");

// The empty path is how carvedDatabase says that there is nothing to carve, so it counts as no
// file.
bool isFile(const QString& path) { return !path.isEmpty() && QFileInfo(path).isFile(); }

} // namespace

QString deletedReadingText(int source)
{
    return source == MessageSourceiOSWhatsApp    ? QStringLiteral("Reading Deleted WhatsApp Messages...")
           : source == MessageSourceiOSWABusiness ? QStringLiteral("Reading Deleted WhatsApp Business Messages...")
                                                  : QStringLiteral("Reading Deleted Messages...");
}

// At most one of the two casts succeeds, and it decides where the rows go. With a null store, or
// one of another kind, both are null and the carved rows are dropped.
void carveDeletedRecords(MessageManager* store, const QString& database, unsigned notifyType)
{
    auto* sms = dynamic_cast<SMSMessageManager*>(store);
    auto* whatsapp = dynamic_cast<WhatsappMessageManager*>(store);
    auto& center = NotificationCenter::defaultCenter();
    // The observer's identity: this call's own frame, so that two recoveries never share one.
    const int owner = 0;
    // The observer is registered before the carver starts, so the first row is not missed, and
    // removed before the messages are filed. The lambda holds plain pointers: the store must
    // outlive the carving.
    center.addObserver(&owner, recovery::kDeletedSqliteRecordsNotification, [sms, whatsapp](const QVariant& row) {
        if (sms)
            sms->DealWithSqliteJson(row.toString());
        else if (whatsapp)
            whatsapp->DealWithSqliteJson(row.toString());
    });
    // The UTF-8 copy of the path lives only until this call returns. The carving has section 1 of
    // the bar with all 100 to itself.
    recovery::getSqliteRecords(database.toUtf8().constData(), 1, 100, notifyType);
    center.removeObserver(&owner);
    // The stores keep the carved messages until every row is in (the better of two
    // copies wins), then file them into their conversations.
    if (sms)
        sms->ProcessDeletedMessageRecords();
    else if (whatsapp)
        whatsapp->ProcessDeletedMessageRecords();
    // A stopped recovery keeps what it found; a later switch does not carve again.
    if (store)
        store->setDataLoadedDeletedMessage(true);
}

bool recoveryReadsWholeDatabase(const MessageManager* store, int source)
{
    return source == MessageSourceiOSSMS && store && store->MessageReadModeVersion() == 1;
}

bool readWholeMessageDatabase(SMSMessageManager& store, int historyType, const QString& dataFolder,
                              const QString& typeFolder, unsigned notifyType)
{
    store.clear();
    store.setSourceFolder(typeFolder);
    store.readSettingsiDevice(typeFolder);
    // The connected iPhone's and a backup's copies; any other row's are an archive's.
    const bool ownCopies = historyType == HistoryIndexCelliDevice || historyType == HistoryIndexCellBackup;
    // A Facebook row's type, for example, is replaced by HistoryIndexCellArchive here, while the
    // iPhone's and a backup's types pass through and get the names of their own copies.
    const SMSWorkingFiles names = iOSSMSWorkingFiles(ownCopies ? historyType : int(HistoryIndexCellArchive));
    store.setFMessageDBPath(dataFolder + names.messageDB);
    store.setFAddressBookDBPath(dataFolder + names.addressBook);
    store.setFAddressBookImagesDBPath(dataFolder + names.addressBookImages);
    store.readAddressBook(1, 20, notifyType);
    store.readAddressBookImages(2, 10, notifyType);
    // Leaving read mode 1 makes recoveryReadsWholeDatabase answer false from now on, so the next
    // switch to the deleted list goes to the recovery without asking for Start again.
    store.setMessageReadModeVersion(0);
    const bool read = store.readSMSDB_mrmv1(3, 70, notifyType);
    store.setDataLoadedNormalMessage(read);
    return read;
}

DeletedRecoveryJob::DeletedRecoveryJob(MainWindowController& controller, SourceReadingJobs& jobs, QObject* parent)
    : QObject(parent), c_(controller), jobs_(jobs)
{
}

// The SMS path is built from names alone and may point to a missing file;
// DisplayDeletedIndex_ThreadStart tests it before carving. The WhatsApp paths are tested here,
// because the first existing one is chosen: a ChatStorage.sqlite directly in the folder wins over
// the one under Documents.
QString DeletedRecoveryJob::carvedDatabase(const QString& dataFolder, const QString& typeFolder, int source,
                                           int historyType)
{
    switch (source) {
    case MessageSourceiOSSMS: {
        const SMSWorkingFiles names = iOSSMSWorkingFiles(historyType);
        return names.isValid() ? dataFolder + names.messageDB : QString();
    }
    case MessageSourceiOSWhatsApp:
    case MessageSourceiOSWABusiness: {
        // The file names are appended as they are, so this folder must already end with a
        // separator.
        const QString folder = typeFolder + whatsAppWorkingFolderName(source);
        for (const QString& name : {QStringLiteral("ChatStorage.sqlite"), QStringLiteral("Documents/ChatStorage.sqlite")})
            if (isFile(folder + name))
                return folder + name;
        return {};
    }
    default:
        return {};
    }
}

// Touches only the view and the list type: it neither takes the lock nor starts a read. Without
// fresh, the source buttons, the segments and the search button stay as they are.
void DeletedRecoveryJob::DisplayIndex_StartCommon(int dbType, bool fresh)
{
    MainWindowView* v = c_.view();
    RightView* r = v->myRightView();
    v->setMessageIndexYPos(true);
    v->hideSearchListView();
    if (fresh) {
        r->hideMessageSourceButtons();
        r->segmentControlDBTypeMain()->hide();
        r->buttonSearch()->hide();
    }
    // The overlay's Start/Stop button belongs to the recovery that showed it.
    v->myLoaderView()->showStartStopButton(0);
    c_.setShownList(MessageDBType(dbType));
    r->segmentControlDBTypeMain()->setSelectedSegment(dbType != MessageDBTypeNormal ? 1 : 0);
    r->contactName()->setText(QString());
}

// The common reset comes first, so the list type changes and the title is cleared even when no row
// is selected and nothing is read.
void DeletedRecoveryJob::DisplayIndex(bool force, int dbType)
{
    if (c_.dontClick())
        return;
    DisplayIndex_StartCommon(dbType, false);
    const HistoryIndexCell* cell = c_.historyIndexController().getCellSelected();
    if (!cell)
        return;
    const int type = cell->indexCellType();
    const QString path = cell->indexPath();
    const int source = c_.state().shownSource;
    // Takes the lock only when a branch calls it. The returns for a missing record or a source
    // without a reader therefore leave the interface unlocked; taking the hold earlier would keep
    // it locked after such a click.
    auto job = [&] {
        JobContext j = c_.snapshot();
        j.hold = c_.takeLock();
        return j;
    };
    switch (type) {
    case HistoryIndexCelliDevice:
    case HistoryIndexCellBackup: {
        const BackupRecordPtr record = c_.backupCatalogue().backup(path);
        if (!record)
            return;
        if (source == MessageSourceiOSSMS)
            jobs_.DisplayIndex_iOS_SMSFromBackup_ThreadStart(record, type, force, 0, 0, job());
        else if (source == MessageSourceiOSWhatsApp || source == MessageSourceiOSWABusiness)
            jobs_.DisplayIndex_iOS_WhatsappWABusinessFromBackup_ThreadStart(source, record, force, job());
        return;
    }
    case HistoryIndexCellArchive:
        if (source == MessageSourceiOSWhatsApp || source == MessageSourceiOSWABusiness)
            jobs_.DisplayIndex_iOS_WhatsappWABusinessFromVMSB_ThreadStart(source, force, job());
        else if (source == MessageSourceiOSSMS)
            jobs_.DisplayIndex_iOS_SMSFromVMSB_ThreadStart(path, force, job());
        else if (source == MessageSourceMessenger)
            jobs_.DisplayIndex_MessengerFromVMSB_ThreadStart(path, force, job());
        return;
    case HistoryIndexCellFacebook:
        jobs_.DisplayIndex_MessengerFromFacebookBackup_ThreadStart(false, job());
        return;
    default:
        return; // Android rows have no reader and are never selected
    }
}

void DeletedRecoveryJob::messageSourceClick(int source)
{
    if (c_.dontClick())
        return;
    // The range check guards the cast. A number outside 0 to 6 leaves the source unchanged, and
    // its normal list is shown again.
    if (source >= 0 && source <= 6)
        c_.setShownSource(MessageSourceType(source));
    // A change of source always shows that source's normal list.
    DisplayIndex(false, MessageDBTypeNormal);
}

void DeletedRecoveryJob::dbTypeMainClick(int segment)
{
    if (c_.dontClick())
        return;
    RightView* r = c_.view()->myRightView();
    if (segment == 0) {
        r->buttonSearch()->show();
        DisplayIndex(false, MessageDBTypeNormal);
        return;
    }
    if (segment != 1)
        return;
    r->buttonSearch()->hide();
    const int source = c_.state().shownSource;
    MessageManager* store = c_.store(source);
    // No lock is taken on this path: the overlay only offers Start, and the user may still switch
    // to another list or source instead.
    if (recoveryReadsWholeDatabase(store, source)) {
        // Only the conversation list was read: the user starts the whole read.
        DisplayIndex_StartCommon(MessageDBTypeDeleted, false);
        c_.view()->showLoaderView(false, QString(), kNote, false, 1, QString());
        return;
    }
    DisplayDeletedIndex_ThreadStart(c_.takeLock());
}

void DeletedRecoveryJob::startStopReadDeletedMessageClick(qint64 code)
{
    LoaderView* loader = c_.view()->myLoaderView();
    if (code != 1) {
        // Stop: the carver sees the flag at its next progress report. The button cannot be
        // pressed again until the finish replaces the overlay.
        c_.setStopReadDeletedMessageFlag(1);
        loader->startStopReadDeletedMessage()->setEnabled(false);
        return;
    }
    // Start: one job at a time. A press while a recovery (or any other job) still runs
    // would clear and refill the store under the carver.
    if (c_.dontClick() || running_.load())
        return;
    // Later reads of this kind read the whole database too; the options panel says so.
    c_.view()->myRegView()->checkboxReadDeletedMessage()->setChecked(true);
    commonController::sharedInstance().setVar(QStringLiteral("NSNumber_READ_DELETEDMESSAGE"), true);
    const JobContext job = c_.snapshot();
    const InterfaceLock::Hold hold = c_.takeLock();
    running_.store(true);
    c_.view()->showLoaderView(true, QStringLiteral("Reading Messages..."), QString(), false, 0, QString());
    // The cast relies on Start being offered only where recoveryReadsWholeDatabase answered true,
    // which it does for the SMS source alone.
    auto* store = static_cast<SMSMessageManager*>(c_.store(MessageSourceiOSSMS));
    // The worker uses the folders and history type of the snapshot instead of asking the
    // controller. The hold goes on to the recovery without a release, so no other job can slip in
    // between the read and the carving.
    dispatchGlobalAsync([this, store, hold, job] {
        readWholeMessageDatabase(*store, job.historyType, job.dataFolder, job.typeFolder, ProgressNotifyMain);
        dispatchMainAsync([this, hold] { DisplayDeletedIndex_ThreadStart(hold); });
    });
}

void DeletedRecoveryJob::DisplayDeletedIndex_ThreadStart(InterfaceLock::Hold hold)
{
    // A Stop from an earlier recovery would otherwise end this one at its first progress report.
    c_.setStopReadDeletedMessageFlag(0);
    running_.store(true);
    const int source = c_.state().shownSource;
    const int type = c_.getCurrentSource();
    const QString database = carvedDatabase(c_.dataStorePath(), c_.deviceTypeDataDir(type, false), source, type);
    MessageManager* store = c_.store(source);
    // The loader with its Stop button takes the list's place before the worker fills the store.
    const bool carve = store && !store->DataLoadedDeletedMessage() && isFile(database);
    if (carve) {
        MainWindowView* view = c_.view();
        view->showLoaderView(true, deletedReadingText(source), QString(), false, 2, QString());
        view->myLoaderView()->startStopReadDeletedMessage()->setEnabled(true);
    }
    dispatchGlobalAsync([this, database, store, hold, carve] {
        if (carve)
            carveDeletedRecords(store, database, ProgressNotifyMain);
        dispatchMainAsync([this, hold] { DisplayDeletedIndex_ThreadFinish(hold); });
    });
}

void DeletedRecoveryJob::DisplayDeletedIndex_ThreadFinish(InterfaceLock::Hold hold)
{
    running_.store(false);
    LoaderView* loader = c_.view()->myLoaderView();
    loader->showStartStopButton(0);
    loader->startStopReadDeletedMessage()->setEnabled(true);
    // DisplayIndex returns at once while the lock is held, so the release has to come first.
    // DisplayIndex may take the lock again for its reading job, which means that a listener of
    // recoveryFinished can find the interface locked.
    c_.releaseLock(hold);
    DisplayIndex(false, MessageDBTypeDeleted);
    Q_EMIT recoveryFinished();
}

} // namespace velmor
