#include "app/source_reading_jobs.h"

#include "app/main_window_controller.h"
#include "app/archive_opening.h"
#include "model/common_controller.h"
#include "model/working_names.h"
#include "platform/dispatch.h"
#include "readers/chat/messenger_message_manager.h"
#include "readers/chat/whatsapp_message_manager.h"
#include "readers/sms/sms_message_manager.h"
#include "readers/sms/working_files.h"
#include "export/vmsb_reader.h"
#include "ui/conversation/message_view_controller.h"
#include "ui/shell/reg_view.h"
#include "ui/shell/view_ports.h"

#include <QCheckBox>
#include <QDir>

#include <QFile>
#include <QLoggingCategory>

#include <cmath>

namespace velmor {

Q_LOGGING_CATEGORY(lcReading, "velmor.app.reading")

namespace {

const QString kReading = QStringLiteral("Reading Messages...");
const QString kReadingMessenger = QStringLiteral("Reading Facebook Messenger Messages...");
const QString kNotice = QStringLiteral("exclamation-triangle-fill-yellow");

unsigned roundShare(double value) { return unsigned(std::lround(value)); } // halves away from zero

} // namespace

BackupReadShares backupReadShares(unsigned used)
{
    const unsigned left = used >= 100 ? 0 : 100 - used;
    BackupReadShares s{};
    s.extraction = roundShare(0.3 * left);
    s.addressBook = roundShare(0.06 * left);
    s.pictures = roundShare(0.02 * left);
    s.database = left - s.extraction - s.addressBook - s.pictures;
    return s;
}

SourceReadingJobs::SourceReadingJobs(MainWindowController& controller, SSMessageViewController& conversationView)
    : c_(controller), view_(conversationView)
{
}

void SourceReadingJobs::startBackupRead(const BackupRecordPtr& record, const JobContext& job)
{
    DisplayIndex_iOS_SMSFromBackup_ThreadStart(record, job.historyType, true, 0, 0, job);
}

void SourceReadingJobs::startDeviceBackupRead(const BackupRecordPtr& record, const JobContext& job)
{
    // Sections 1 and 2 and 40 % of the bar belong to the backup.
    DisplayIndex_iOS_SMSFromBackup_ThreadStart(record, job.historyType, true, 2, 40, job);
}

void SourceReadingJobs::startFileRelayRead(const JobContext& job) { DisplayIndex_iOS_SMSFromFileReplay(job); }

void SourceReadingJobs::startArchiveRead(const QString& path, const JobContext& job)
{
    DisplayIndex_Auto_FromVMSB_ThreadStart(path, true, job);
}

void SourceReadingJobs::startMessengerRead(const JobContext& job)
{
    // The download is read only when the store does not hold it yet.
    DisplayIndex_MessengerFromFacebookBackup_ThreadStart(false, job);
}

bool SourceReadingJobs::messengerDownloadImported() const
{
    const MessengerMessageManager* m = c_.messengerStore();
    return m && (!m->FMessageBackupPath.isEmpty() || !m->FEncryptedMessageBackupPath.isEmpty());
}

void SourceReadingJobs::showNotice(const QString& text)
{
    dispatchMainSync([&] { c_.view()->showLoaderView(false, false, text, QString(), false, kNotice); });
}

// ---- iPhone SMS from a backup

void SourceReadingJobs::DisplayIndex_iOS_SMSFromBackup_ThreadStart(const BackupRecordPtr& record, int panelType,
                                                                   bool forceReadDB, unsigned k, unsigned p,
                                                                   const JobContext& job)
{
    told_.clear();
    if (k == 0)
        c_.view()->showLoaderView(true, kReading, QString(), false, QString());
    view_.ApplySettings_iOSSMS();
    const bool readDeleted =
        commonController::sharedInstance().getVar(QStringLiteral("NSNumber_READ_DELETEDMESSAGE"), true).toBool();

    dispatchGlobalAsync([this, record, panelType, forceReadDB, k, p, job, readDeleted] {
        auto* store = static_cast<SMSMessageManager*>(c_.store(MessageSourceiOSSMS));
        const auto finish = [this, job] { dispatchMainAsync([this, job] { DisplayIndex_iOS_SMS_ThreadFinish(job); }); };
        // A store that holds its deleted records was read: a re-display never clears them.
        if (!forceReadDB && (store->DataLoadedNormalMessage() || store->DataLoadedDeletedMessage())) {
            finish();
            return;
        }
        c_.CleanupBeforeReadiOSSMSDB(job);
        const BackupReadShares s = backupReadShares(p);
        historyModeliTunes& catalogue = c_.backupCatalogue();
        historyModeliTunes::readiTunesBackupManifestFile(*record);
        // The settings are optional: only the message database's own cause is told, the
        // settings' is logged.
        QString why;
        if (!catalogue.extractFileSetting(*record, job, &why) && !why.isEmpty())
            qCWarning(lcReading).noquote() << "the phone's settings files were not extracted:" << why;
        why.clear();
        if (!catalogue.extractFileSMS(*record, job, k + 1, s.extraction, ProgressNotifyMain, &why)) {
            // A backup without a message database has no messages; a damaged one says why,
            // through the store's read report that the finish step tells the user.
            store->clear();
            if (!why.isEmpty())
                store->readReport().add(record->filepath() + QStringLiteral("sms.db"), QString(), why);
            showNotice(QStringLiteral("No Message"));
            finish();
            return;
        }
        store->clear();
        store->setSourceFolder(job.typeFolder);
        store->readSettingsiDevice();
        const QString data = job.dataFolder;
        const SMSWorkingFiles names =
            iOSSMSWorkingFiles(panelType == HistoryIndexCelliDevice ? HistoryIndexCelliDevice : HistoryIndexCellBackup);
        store->setFMessageDBPath(data + names.messageDB);
        store->setFAddressBookDBPath(data + names.addressBook);
        store->setFAddressBookImagesDBPath(data + names.addressBookImages);
        store->readAddressBook(k + 2, s.addressBook, ProgressNotifyMain);
        store->readAddressBookImages(k + 3, s.pictures, ProgressNotifyMain);
        qint64 major = 0, minor = 0;
        const bool known = historyModeliTunes::GetiOSVersion(*record, &major, &minor);
        const unsigned mode = smsReadMode(readDeleted, known, major);
        store->setMessageReadModeVersion(mode);
        const bool ok = mode == 1 ? store->readSMSDB_mrmv2_Index(k + 4, s.database, ProgressNotifyMain)
                                  : store->readSMSDB_mrmv1(k + 4, s.database, ProgressNotifyMain);
        store->setDataLoadedNormalMessage(ok);
        finish();
    });
}

// ---- iPhone SMS from the file relay copy (main thread throughout)

bool SourceReadingJobs::DisplayIndex_iOS_SMSFromFileReplay(const JobContext& job)
{
    told_.clear();
    c_.ResetDataLoaded();
    c_.view()->showLoaderView(false, kReading, QString(), false, QString());
    view_.ApplySettings_iOSSMS();
    auto* store = static_cast<SMSMessageManager*>(c_.store(MessageSourceiOSSMS));
    store->clear();
    store->setSourceFolder(job.typeFolder);
    store->readSettingsiDevice();
    const QString data = job.dataFolder;
    // The file relay copy lies under the connected iPhone's names.
    const SMSWorkingFiles names = iOSSMSWorkingFiles(HistoryIndexCelliDevice);
    store->setFMessageDBPath(data + names.messageDB);
    store->setFAddressBookDBPath(data + names.addressBook);
    store->setFAddressBookImagesDBPath(data + names.addressBookImages);
    store->readAddressBook(1, 50, ProgressNotifyMain);
    store->readAddressBookImages(2, 6, ProgressNotifyMain);
    store->setMessageReadModeVersion(0);
    store->setDataLoadedNormalMessage(store->readSMSDB_mrmv1(3, 44, ProgressNotifyMain));
    DisplayIndex_iOS_SMS_ThreadFinish(job);
    return true;
}

// ---- an archive of either kind

void SourceReadingJobs::DisplayIndex_Auto_FromVMSB_ThreadStart(const QString& path, bool forceReadDB,
                                                               const JobContext& job)
{
    readArchive(path, forceReadDB, false, job);
}

void SourceReadingJobs::DisplayIndex_iOS_SMSFromVMSB_ThreadStart(const QString& path, bool forceReadDB,
                                                                 const JobContext& job)
{
    readArchive(path, forceReadDB, true, job);
}

void SourceReadingJobs::readArchive(const QString& path, bool forceReadDB, bool iPhoneOnly, const JobContext& job)
{
    told_.clear();
    const bool readDeleted =
        commonController::sharedInstance().getVar(QStringLiteral("NSNumber_READ_DELETEDMESSAGE"), true).toBool();
    dispatchGlobalAsync([this, path, forceReadDB, iPhoneOnly, job, readDeleted] {
        c_.view()->showLoaderView(true, kReading, QString(), false, QString()); // hops by itself
        auto* sms = static_cast<SMSMessageManager*>(c_.store(MessageSourceiOSSMS));
        MessengerMessageManager* messenger = c_.messengerStore();
        if (!forceReadDB && (sms->DataLoadedNormalMessage() || sms->DataLoadedDeletedMessage())) {
            dispatchMainAsync([this, job] { DisplayIndex_iOS_SMS_ThreadFinish(job); });
            return;
        }
        // Every source's working files of the archive type go first (the unpacking also
        // empties the archive folder, so nothing of an earlier archive mixes in).
        c_.CleanupBeforeReadiOSSMSDB(job);
        const OpenedArchive opened = openVmsbArchive(path, c_.dataStorePath(), *sms, *messenger, readDeleted);
        dispatchMainSync([&] { c_.setCurrentDeviceInfo(opened.deviceInfo); });
        if (!iPhoneOnly && opened.messageSource == MessageSourceMessenger) {
            view_.ApplySettings_Messenger();
            dispatchMainSync([&] { c_.setShownSource(MessageSourceMessenger); });
            dispatchMainAsync([this, job] { DisplayIndex_Messenger_ThreadFinish(job); });
            return;
        }
        view_.ApplySettings_iOSSMS();
        dispatchMainSync([&] { c_.setShownSource(MessageSourceiOSSMS); });
        // An archive that could not be unpacked is not one without messages: the notice
        // says so, and the finish tells why.
        const QString empty = opened.unpacked ? QStringLiteral("No Message") : archiveNotOpenedText();
        if (!opened.ok && !sms->DataLoadedNormalMessage())
            showNotice(empty);
        dispatchMainAsync([this, job, empty] { finish(job, MessageSourceiOSSMS, empty); });
    });
}

// ---- WhatsApp and WhatsApp Business

namespace {

QString whatsAppReadingText(int source)
{
    return source == MessageSourceiOSWhatsApp ? QStringLiteral("Reading WhatsApp Messages...")
                                              : QStringLiteral("Reading WhatsApp Business Messages...");
}

} // namespace

QString SourceReadingJobs::endToEndBackupNote()
{
    return QStringLiteral("%1%2\r\n\r\n%3\r\n%4\r\n%5\r\n%6\r\n%7")
        .arg(QStringLiteral("WhatsApp Message"),
             QStringLiteral(" can only be transferred if the 'End-to-end Encrypted Backup' option is turned off on "
                            "iPhone:"),
             QStringLiteral("        1. Go to Settings > Chats > Chat Backup on iPhone WhatsApp App"),
             QStringLiteral("        2. Tap 'End-to-end encrypted backup'"),
             QStringLiteral("        3. Tap Turn off, then enter your password or 64-digit encryption key"),
             QStringLiteral("        4. Tap Turn off again to confirm"),
             QStringLiteral("        5. Replug iPhone to load messages again"));
}

void SourceReadingJobs::readWhatsAppFolder(int source, const QString& folder, bool fromBackup)
{
    auto* store = dynamic_cast<WhatsappMessageManager*>(c_.store(source));
    if (!store)
        return;
    store->setDataLoadedNormalMessage(false);
    // Contacts, settings and chats in the store's order; a backup read has used section 1
    // for the extraction, an archive read starts at section 1.
    store->readWorkingFolder(folder, fromBackup, fromBackup ? 2 : 1, ProgressNotifyMain);
}

bool SourceReadingJobs::DisplayIndex_iOS_WhatsappWABusinessFromBackup_ThreadStart(int source,
                                                                                  const BackupRecordPtr& record,
                                                                                  bool forceReadDB,
                                                                                  const JobContext& job)
{
    // The callers lock first: a job that starts nothing gives its hold back at once.
    if (!record || record->encryptionState() == 2) {
        c_.releaseLock(job.hold);
        return false;
    }
    told_.clear();
    const bool dontLoadMMS = c_.view()->myRegView()->checkboxIgnoreAllMMS()->isChecked();
    c_.view()->showLoaderView(true, whatsAppReadingText(source), QString(), false, QString());
    auto* store = dynamic_cast<WhatsappMessageManager*>(c_.store(source));
    view_.ApplySettings_iOSWhatsAppWABusiness();
    dispatchGlobalAsync([this, source, record, forceReadDB, job, dontLoadMMS, store] {
        const auto finish = [this, source, job] {
            dispatchMainAsync([this, source, job] { DisplayIndex_iOS_WhatsappWABusiness_ThreadFinish(source, true, job); });
        };
        if (!store || (!forceReadDB && store->DataLoadedNormalMessage())) {
            finish();
            return;
        }
        const QString folder = job.typeFolder + store->workingFolderName();
        // Only a source folder below the data folder is emptied.
        if (!job.typeFolder.isEmpty() && QDir::cleanPath(job.typeFolder) != QDir::cleanPath(job.dataFolder))
            QDir(folder).removeRecursively();
        // The end-to-end note speaks of this backup only, never of the phone read before.
        store->setChatBackupMode(0);
        historyModeliTunes& catalogue = c_.backupCatalogue();
        historyModeliTunes::readiTunesBackupManifestFile(*record);
        QString why;
        const bool extracted =
            source == MessageSourceiOSWhatsApp
                ? catalogue.extractFileWhatsapp(*record, job, 1, 40, ProgressNotifyMain, dontLoadMMS, &why)
                : catalogue.extractFileWABusiness(*record, job, 1, 40, ProgressNotifyMain, dontLoadMMS, &why);
        if (!extracted) {
            if (!why.isEmpty())
                qCWarning(lcReading).noquote() << "the WhatsApp files were not extracted:" << why;
            // The settings may have come out before the chats failed: they decide the note.
            store->setDataLoadedNormalMessage(false);
            if (QFileInfo::exists(folder + WhatsappMessageManager::settingsFileName(quint64(source))))
                store->readSettingsiDevice(folder);
            finish();
            return;
        }
        readWhatsAppFolder(source, folder, true);
        finish();
    });
    return true;
}

void SourceReadingJobs::DisplayIndex_iOS_WhatsappWABusinessFromVMSB_ThreadStart(int source, bool forceReadDB,
                                                                                const JobContext& job)
{
    told_.clear();
    view_.ApplySettings_iOSWhatsAppWABusiness();
    auto* store = dynamic_cast<WhatsappMessageManager*>(c_.store(source));
    // The loader takes the list's place before the worker empties the store: a list still
    // on screen would paint rows whose messages are being freed.
    const bool read = store && (forceReadDB || !store->DataLoadedNormalMessage());
    if (read)
        c_.view()->showLoaderView(true, whatsAppReadingText(source), QString(), false, QString());
    dispatchGlobalAsync([this, source, read, job, store] {
        if (read)
            readWhatsAppFolder(source, job.typeFolder + store->workingFolderName(), false);
        dispatchMainAsync([this, source, job] { DisplayIndex_iOS_WhatsappWABusiness_ThreadFinish(source, false, job); });
    });
}

bool SourceReadingJobs::DisplayIndex_iOS_WhatsappWABusiness_ThreadFinish(int source, bool fromBackup,
                                                                         const JobContext& job)
{
    MainWindowView* v = c_.view();
    showSourceButtons(source);
    auto* store = dynamic_cast<WhatsappMessageManager*>(c_.store(source));
    const bool deleted = c_.state().shownList == MessageDBTypeDeleted;
    if (showReadList(store, deleted, job, source, [&] { return v->ShowIndexPanel_iOS_WhatsappWABusiness(source); }))
        return true;
    const bool business = source == MessageSourceiOSWABusiness;
    const QString text = deleted ? (business ? QStringLiteral("No Deleted WhatsApp Business Message")
                                             : QStringLiteral("No Deleted WhatsApp Message"))
                                 : (business ? QStringLiteral("No WhatsApp Business Message")
                                             : QStringLiteral("No WhatsApp Message"));
    const qint32 mode = store ? store->ChatBackupMode() : 0;
    const QString note = fromBackup && (mode == 1 || mode == 2) ? endToEndBackupNote() : QString();
    v->showLoaderView(false, false, text, note, false, kNotice);
    return false;
}

// ---- Messenger from an archive

void SourceReadingJobs::DisplayIndex_MessengerFromVMSB_ThreadStart(const QString& path, bool forceReadDB,
                                                                   const JobContext& job)
{
    told_.clear();
    // The loader takes the list's place before the worker empties the store: a list still
    // on screen would paint rows whose messages are being freed.
    c_.view()->showLoaderView(false, kReadingMessenger, QString(), false, QString());
    view_.ApplySettings_Messenger();
    c_.setShownSource(MessageSourceMessenger);
    const bool read = forceReadDB || !c_.messengerStore()->DataLoadedNormalMessage();
    dispatchGlobalAsync([this, path, read, job] {
        const bool unpacked = !read || rereadMessengerArchive(path, job);
        const QString empty = unpacked ? QStringLiteral("No Message") : archiveNotOpenedText();
        dispatchMainAsync([this, job, empty] { finish(job, MessageSourceMessenger, empty); });
    });
}

bool SourceReadingJobs::rereadMessengerArchive(const QString& path, const JobContext& job)
{
    MessengerMessageManager* store = c_.messengerStore();
    CleanupBeforeReadMessengerDB(job.historyType, job.dataFolder, job.typeFolder);
    store->setDataLoadedNormalMessage(false);
    store->clear();
    // The clean-up took "fbmt.db" and the attachments' folders: the archive is unpacked
    // again (section 1), as the iPhone archive's read does, so that the read finds them.
    const UnpackResult unpacked = unpackVmsb(path, job.dataFolder, 1, 50);
    if (!unpacked.ok) {
        qCWarning(lcReading).noquote() << "the Messenger archive was not unpacked again:" << unpacked.error;
        reportUnpackFailure(path, unpacked, store->readReport());
        return false;
    }
    readMessengerArchive(*store, job.typeFolder, job.dataFolder + messengerArchiveDatabaseName(), 2, 50);
    return true;
}

// ---- Messenger from the imported Facebook download

void SourceReadingJobs::DisplayIndex_MessengerFromFacebookBackup_ThreadStart(bool forceReadDB, const JobContext& job)
{
    told_.clear();
    c_.view()->showLoaderView(false, kReadingMessenger, QString(), false, QString());
    view_.ApplySettings_Messenger();
    c_.setShownSource(MessageSourceMessenger);
    dispatchGlobalAsync([this, forceReadDB, job] {
        MessengerMessageManager* store = c_.messengerStore();
        if (forceReadDB || !store->DataLoadedNormalMessage())
            convertFacebookDownload(*store, c_.dataStorePath());
        dispatchMainAsync([this, job] { DisplayIndex_Messenger_ThreadFinish(job); });
    });
}

// ---- finish steps

bool SourceReadingJobs::DisplayIndex_iOS_SMS_ThreadFinish(const JobContext& job)
{
    return finish(job, MessageSourceiOSSMS);
}

bool SourceReadingJobs::DisplayIndex_Messenger_ThreadFinish(const JobContext& job)
{
    return finish(job, MessageSourceMessenger);
}

void SourceReadingJobs::showListAgain(int source)
{
    // In place: the window's view is not switched (that would close the save wizard's window).
    const WindowState& shown = c_.state();
    if (shown.shownSource != source)
        return;
    ConversationListPort* list = c_.view()->messageIndexView();
    list->clear();
    list->addIndex(source, c_.sortedConversationKeys(source, shown.shownList));
}

bool SourceReadingJobs::showReadList(const MessageManager* store, bool deleted, const JobContext& job, int source,
                                     const std::function<unsigned()>& showList)
{
    unsigned count = 0;
    if (store && (store->DataLoadedNormalMessage() || (deleted && store->DataLoadedDeletedMessage())))
        count = showList();
    c_.releaseLock(job.hold);
    reportDamage(source);
    if (count == 0)
        return false;
    c_.view()->myLoaderView()->hideLoaderView();
    return true;
}

bool SourceReadingJobs::finish(const JobContext& job, int source, const QString& empty)
{
    MainWindowView* v = c_.view();
    const bool messenger = source == MessageSourceMessenger;
    showSourceButtons(source);
    v->showLoaderView(false, true, QStringLiteral("Display Messages..."), QString(), false, QString());

    MessageManager* store = c_.store(source);
    const bool deleted = !messenger && c_.state().shownList == MessageDBTypeDeleted;
    // The deleted list of a recovery whose whole-database read failed still shows what was carved.
    if (showReadList(store, deleted, job, source,
                     [&] { return messenger ? v->ShowIndexPanel_Messenger() : v->ShowIndexPanel_iOS_SMS(); }))
        return true;
    v->showLoaderView(false, false, deleted ? QStringLiteral("No Deleted Message") : empty, QString(), false, kNotice);
    return false;
}

void SourceReadingJobs::showSourceButtons(int source)
{
    // setupiPhoneStyleCheckBoxSource: a phone or a backup holds the iPhone messages and both
    // WhatsApp stores; an archive the same, or Messenger alone; a Facebook download Messenger.
    const bool messenger = selectedItemHoldsMessenger(c_.state());
    const bool phone = selectedItemHoldsPhoneMessages(c_.state());
    RightView* r = c_.view()->myRightView();
    r->showMessageSourceButtons(phone, phone, phone, false, false, false, messenger);
    r->updateMessageSourceButtonsSize(source);
    r->updateMessageSourceButtonsOrigin();
}

void SourceReadingJobs::reportDamage(int source)
{
    const MessageManager* store = c_.store(source);
    if (!store)
        return;
    const ReadReport& report = store->readReport();
    Told& told = told_[source];
    if (told.read != report.readNumber())
        told = {report.readNumber(), 0}; // the store was cleared and read again
    if (report.damages().size() <= told.damages)
        return;
    told.damages = report.damages().size();
    if (alert)
        alert(QStringLiteral("The messages could not be read completely"), report.userText());
}

} // namespace velmor
