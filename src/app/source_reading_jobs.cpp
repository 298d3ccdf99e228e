#include "app/source_reading_jobs.h"

#include "app/main_window_controller.h"
#include "app/archive_opening.h"
#include "model/common_controller.h"
#include "platform/dispatch.h"
#include "readers/chat/messenger_message_manager.h"
#include "readers/sms/sms_message_manager.h"
#include "ui/conversation/message_view_controller.h"

#include <QFile>

#include <cmath>

namespace velmor {

namespace {

const QString kReading = QStringLiteral("Reading Messages...");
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

unsigned smsReadMode(bool readDeleted, bool versionKnown, qint64 iOSMajor)
{
    return !readDeleted && versionKnown && iOSMajor > 10 ? 1 : 0;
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
    reportedDamages_ = 0;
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
        // The settings are optional: only the message database's own cause is told.
        catalogue.extractFileSetting(*record);
        QString why;
        if (!catalogue.extractFileSMS(*record, k + 1, s.extraction, ProgressNotifyMain, &why)) {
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
        store->readSettingsiDevice();
        const QString data = c_.dataStorePath();
        const bool device = panelType == HistoryIndexCelliDevice;
        store->setFMessageDBPath(data + (device ? QStringLiteral("sms.db") : QStringLiteral("su.bws")));
        store->setFAddressBookDBPath(data + (device ? QStringLiteral("AddressBook.sqlitedb") : QStringLiteral("au.bws")));
        store->setFAddressBookImagesDBPath(
            data + (device ? QStringLiteral("AddressBookImages.sqlitedb") : QStringLiteral("iu.bws")));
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
    reportedDamages_ = 0;
    c_.ResetDataLoaded();
    c_.view()->showLoaderView(false, kReading, QString(), false, QString());
    view_.ApplySettings_iOSSMS();
    auto* store = static_cast<SMSMessageManager*>(c_.store(MessageSourceiOSSMS));
    store->clear();
    store->readSettingsiDevice();
    const QString data = c_.dataStorePath();
    store->setFMessageDBPath(data + QStringLiteral("sms.db"));
    store->setFAddressBookDBPath(data + QStringLiteral("AddressBook.sqlitedb"));
    store->setFAddressBookImagesDBPath(data + QStringLiteral("AddressBookImages.sqlitedb"));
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
    reportedDamages_ = 0;
    dispatchGlobalAsync([this, path, forceReadDB, job] {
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
        const OpenedArchive opened = openVmsbArchive(path, c_.dataStorePath(), *sms, *messenger);
        dispatchMainSync([&] { c_.archiveHistory().setCurrentDeviceInfo(opened.deviceInfo); });
        if (opened.messageSource == MessageSourceMessenger) {
            view_.ApplySettings_Messenger();
            dispatchMainSync([&] { c_.setShownSource(MessageSourceMessenger); });
            dispatchMainAsync([this, job] { DisplayIndex_Messenger_ThreadFinish(job); });
            return;
        }
        view_.ApplySettings_iOSSMS();
        dispatchMainSync([&] { c_.setShownSource(MessageSourceiOSSMS); });
        if (!opened.ok && !sms->DataLoadedNormalMessage())
            showNotice(QStringLiteral("No Message"));
        dispatchMainAsync([this, job] { DisplayIndex_iOS_SMS_ThreadFinish(job); });
    });
}

// ---- Messenger from the imported Facebook download

void SourceReadingJobs::DisplayIndex_MessengerFromFacebookBackup_ThreadStart(bool forceReadDB, const JobContext& job)
{
    reportedDamages_ = 0;
    c_.view()->showLoaderView(false, QStringLiteral("Reading Facebook Messenger Messages..."), QString(), false,
                              QString());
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

bool SourceReadingJobs::finish(const JobContext& job, int source)
{
    MainWindowView* v = c_.view();
    RightView* r = v->myRightView();
    const bool messenger = source == MessageSourceMessenger;
    // The sources an item of this kind can hold; WhatsApp comes with its own readers.
    r->showMessageSourceButtons(!messenger, false, false, false, false, false, messenger);
    r->updateMessageSourceButtonsSize(source);
    r->updateMessageSourceButtonsOrigin();
    v->showLoaderView(false, true, QStringLiteral("Display Messages..."), QString(), false, QString());

    MessageManager* store = c_.store(source);
    const bool deleted = !messenger && c_.state().shownList == MessageDBTypeDeleted;
    // The deleted list of a recovery whose whole-database read failed still shows what was carved.
    if (store && (store->DataLoadedNormalMessage() || (deleted && store->DataLoadedDeletedMessage()))) {
        const unsigned count = messenger ? v->ShowIndexPanel_Messenger() : v->ShowIndexPanel_iOS_SMS();
        c_.releaseLock(job.hold);
        reportDamage(source);
        if (count != 0) {
            v->myLoaderView()->hideLoaderView();
            return true;
        }
    } else {
        c_.releaseLock(job.hold);
        reportDamage(source);
    }
    v->showLoaderView(false, false, deleted ? QStringLiteral("No Deleted Message") : QStringLiteral("No Message"),
                      QString(), false, kNotice);
    return false;
}

void SourceReadingJobs::reportDamage(int source)
{
    const MessageManager* store = c_.store(source);
    if (!store)
        return;
    const qsizetype damages = store->readReport().damages().size();
    if (damages < reportedDamages_)
        reportedDamages_ = 0; // the store was cleared and read again
    if (damages == reportedDamages_)
        return;
    reportedDamages_ = damages;
    if (alert)
        alert(QStringLiteral("The messages could not be read completely"), store->readReport().userText());
}

} // namespace velmor
