#pragma once
// The reading jobs a history click starts: the iPhone messages of a backup (extracted
// into the data folder first), of the connected iPhone's file relay copy and of a VMSB
// archive, the WhatsApp and WhatsApp Business chats of a backup or an unpacked archive, and
// the Messenger messages of an imported Facebook download. Each is a start
// step on the main thread (busy overlay, the source's display settings), one block on the
// global queue that reads only when forced or when the store is not loaded, and exactly
// one finish step on the main queue, on every path, which shows the conversation list or
// a notice and releases the hold the job was given.
#include "app/reading_jobs.h"

#include <QHash>
#include <QString>

#include <functional>

namespace velmor {

class MainWindowController;
class MessageManager;
class SSMessageViewController;

// The shares of the bar a backup read gives its four steps when `used` percent of it are
// already taken: extraction 30 %, address book 6 %, pictures 2 % of the rest (rounded,
// halves away from zero) and the message database what remains.
struct BackupReadShares {
    unsigned extraction, addressBook, pictures, database;
};
BackupReadShares backupReadShares(unsigned used);

class SourceReadingJobs : public ReadingJobs {
public:
    SourceReadingJobs(MainWindowController& controller, SSMessageViewController& conversationView);

    // ---- ReadingJobs
    void startBackupRead(const BackupRecordPtr& record, const JobContext& job) override;
    void startDeviceBackupRead(const BackupRecordPtr& record, const JobContext& job) override;
    void startFileRelayRead(const JobContext& job) override;
    void startArchiveRead(const QString& path, const JobContext& job) override;
    void startMessengerRead(const JobContext& job) override;
    bool messengerDownloadImported() const override;

    // The iPhone SMS read of a backup (history type 6 or 7). A job that continues another
    // one (the read after a backup) passes the sections and the share already used; it
    // keeps the overlay the other one shows.
    void DisplayIndex_iOS_SMSFromBackup_ThreadStart(const BackupRecordPtr& record, int panelType, bool forceReadDB,
                                                    unsigned sectionIndexFinished, unsigned sectionPercentFinished,
                                                    const JobContext& job);
    // The file relay copy unpacked into the data folder, read on the main thread at once.
    bool DisplayIndex_iOS_SMSFromFileReplay(const JobContext& job);
    // An archive of either kind: unpacked, then read by the store its description names.
    void DisplayIndex_Auto_FromVMSB_ThreadStart(const QString& path, bool forceReadDB, const JobContext& job);
    // The iPhone messages of an archive again (the source button, the normal list after
    // the deleted one): when forced or not loaded, its SMS working files go, the archive is
    // unpacked and read again; the finish shows the iPhone SMS list.
    void DisplayIndex_iOS_SMSFromVMSB_ThreadStart(const QString& path, bool forceReadDB, const JobContext& job);
    // The Messenger messages of a Facebook archive again (its source button): a store that
    // holds them is shown as it is; when forced or not loaded, the Messenger working files
    // of the archive go, the archive is unpacked again and its "fbmt.db" read. The finish
    // shows the Messenger list.
    void DisplayIndex_MessengerFromVMSB_ThreadStart(const QString& path, bool forceReadDB, const JobContext& job);
    // The Messenger read of the imported Facebook download.
    void DisplayIndex_MessengerFromFacebookBackup_ThreadStart(bool forceReadDB, const JobContext& job);
    // The WhatsApp (source 1) or WhatsApp Business (2) read of a backup (history type 6 or
    // 7): the app's files extracted into the type folder, then read. A locked backup starts
    // nothing: the answer is NO and the hold the job was given is released.
    bool DisplayIndex_iOS_WhatsappWABusinessFromBackup_ThreadStart(int source, const BackupRecordPtr& record,
                                                                   bool forceReadDB, const JobContext& job);
    // The same of an unpacked iPhone archive: its "whatsapp/" or "wabusiness/" folder.
    void DisplayIndex_iOS_WhatsappWABusinessFromVMSB_ThreadStart(int source, bool forceReadDB, const JobContext& job);

    // The finish steps (main thread): the source buttons, the list or the notice, the
    // hold released. Answer YES when a non-empty list is shown.
    bool DisplayIndex_iOS_SMS_ThreadFinish(const JobContext& job);
    bool DisplayIndex_Messenger_ThreadFinish(const JobContext& job);
    bool DisplayIndex_iOS_WhatsappWABusiness_ThreadFinish(int source, bool fromBackup, const JobContext& job);

    // The note under a WhatsApp notice when the phone keeps its WhatsApp chat backup
    // end-to-end encrypted (the same for both stores).
    static QString endToEndBackupNote();

    // How the finish tells the user that a database was damaged and only partly read
    // (the application shows an alert; tests and tools record it).
    std::function<void(const QString& message, const QString& details)> alert;
    // Tells the user of damage the source's store met since it was last told (a read of
    // a conversation's messages on demand can meet damage the list read did not; the save
    // wizard reads stores of its own). A window job tells again what it shows.
    void reportDamage(int source) override;
    // The window's list of source filled again in place from its store.
    void showListAgain(int source) override;

private:
    void showNotice(const QString& text);
    // Both archive reads: iPhoneOnly reads the archive's iPhone messages whatever it holds.
    void readArchive(const QString& path, bool forceReadDB, bool iPhoneOnly, const JobContext& job);
    // The end of a read: the list it filled shown (the deleted list when that is shown and
    // holds carved rows, even after the whole-database read failed), the read's lock
    // released and damage reported; true when the list has rows (the loader is hidden).
    bool showReadList(const MessageManager* store, bool deleted, const JobContext& job, int source,
                      const std::function<unsigned()>& showList);
    // Shows the source buttons the selected item holds, source larger than the others.
    void showSourceButtons(int source);
    // The block of both WhatsApp jobs after the extraction: the store cleared and the
    // working folder read.
    void readWhatsAppFolder(int source, const QString& folder, bool fromBackup);
    // The Messenger archive's block when it reads: its working files deleted, the archive
    // unpacked again, the database read into the store. false when the archive could not
    // be unpacked (the store's read report says why).
    bool rereadMessengerArchive(const QString& path, const JobContext& job);
    // empty: the notice when the list is empty ("No Message", or that the archive could
    // not be opened).
    bool finish(const JobContext& job, int source, const QString& empty = QStringLiteral("No Message"));

    MainWindowController& c_;
    SSMessageViewController& view_;
    // What the user was told of each source's store: which read of it, and how many of
    // that read's damages. A window job's start forgets it all.
    struct Told {
        quint64 read = 0;
        qsizetype damages = 0;
    };
    QHash<int, Told> told_;
};

} // namespace velmor
