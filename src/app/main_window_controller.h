#pragma once
// The window controller: the data folder and start-up, the history list (groups built
// from the backup catalogue and the archive history), what a history click starts,
// archives handed over (command line, File > Open, a second launch), and the interface
// lock with the controls it disables. It answers the root view's questions. Main thread
// unless said otherwise.
#include "app/archive_history.h"
#include "app/history_index_controller.h"
#include "app/interface_lock.h"
#include "app/reading_jobs.h"
#include "app/user_defaults.h"
#include "backup/history_model_itunes.h"
#include "model/window_state.h"
#include "ui/shell/main_window_view.h"

#include <QMenu>
#include <QObject>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

class QMainWindow;

namespace velmor {

class MessageManager;
class MessengerMessageManager;

class MainWindowController : public QObject, public RootViewHost {
    Q_OBJECT
public:
    // Start-up phase 1: the data folder and its source folders are created.
    MainWindowController(QMainWindow* window, MainWindowView* view, QObject* parent = nullptr);
    ~MainWindowController() override;

    // Start-up phase 2: title, user defaults into the settings, forced settings, the
    // fast-backup folder, looks, the models read, the history list built, then the
    // device-connection guide (and privacy note once) with device listening, or only
    // the Full Disk Access guide when the system backup folder could not be listed.
    void initAfterLaunching();

    QString dataStorePath() const { return dataStorePath_; }
    // The folder of a history type ("device/", "backup/", "attachment/", "facebook/"),
    // after the data folder unless relative; the data folder (or "") for other types.
    QString deviceTypeDataDir(int historyType, bool relative) const;
    // The same for the selected row's type.
    QString getDeviceTypeDataDir(bool relative) const;

    // ---- interface lock
    bool dontClick() const { return lock_.locked(); }
    // The hold that holds the lock now (0 when unlocked).
    InterfaceLock::Hold lockHolder() const { return lock_.holder(); }
    // A job's hold: taken when it starts, released by its own finish only.
    InterfaceLock::Hold takeLock();
    void releaseLock(InterfaceLock::Hold hold);
    // The plain switch for code that holds no job hold: on takes an anonymous hold, off
    // releases that one only. Any thread.
    void setDontClick(bool locked);

    // ---- history list
    void showHistoryIndexiDevice(bool addParent);
    void showHistoryIndexFacebook(bool addParent);
    void showHistoryIndexiTunes(bool addParent);
    void showHistoryIndexVelmor(bool addParent);
    void showHistoryIndex();
    void historyIndexClickByCell(HistoryIndexCell* cell);
    void historyIndexClickByPath(const QString& path, bool needScroll);
    void historyIndexEditDoneClick();
    void deleteHistoryByFilePath(const QString& path);
    void HistoryIndexViewRowEntered(int row);
    void openHistoryButtonClick();

    // ---- bubble view
    // The Edit/Cancel control (it has flipped its own state): closes the copy popup and
    // switches the conversation's edit mode to the control's state.
    void bubbleEditCancelClick();

    // ---- archives handed over: added to the history, the last one read (at once, or
    // when the lock is released when a job holds it). A file that is missing, cannot be
    // read or is a Facebook download is not added: an alert names it and the cause.
    void openArchives(const QStringList& paths);
    // File > Open: asks for "vmsb" files (several at once).
    void openDocument();
    // Answers the files chosen for File > Open (tests replace the dialog).
    std::function<QStringList()> chooseArchives;
    // An alert with a message and its details (tests record it).
    std::function<void(const QString& message, const QString& details)> alert;

    // ---- cleanup before a read, in the folder the job captured (never the data folder).
    void CleanupBeforeReadiOSSMSDB(const JobContext& job);
    void ResetDataLoaded();

    // ---- looks
    void updateThemes_iOSSMS(const QString& = {});
    void updateThemes_iOSWhatsAppWABusiness(const QString& = {});

    // ---- state
    // The window's state, owned here; every change is handed to the views and told by
    // windowStateChanged.
    const WindowState& state() const { return state_; }
    // The source shown and worked on (the save wizard's follows it).
    void setShownSource(MessageSourceType source);
    // The list shown and worked on: normal or deleted messages.
    void setShownList(MessageDBType list);
    // CurrentMessageSourceCopy, CurrentDBTypeMainCopy: the source and list the save wizard
    // lists and writes; the shown pair is left alone.
    void setCurrentMessageSourceCopy(MessageSourceType source);
    void setCurrentDBTypeMainCopy(MessageDBType list);
    // isPrinting: set by a print or PDF job while it renders conversations.
    void setPrinting(bool printing);
    bool isIDeviceAttached() const { return attached_; }
    void setIDeviceAttached(bool attached) { attached_ = attached; }
    int stopReadDeletedMessageFlag() const override { return stopFlag_.load(); }
    void setStopReadDeletedMessageFlag(int flag) { stopFlag_.store(flag); }

    // ---- parts
    MainWindowView* view() const { return view_; }
    HistoryIndexController& historyIndexController() { return history_; }
    HistoryIndexView* historyIndexView() const { return historyView_; }
    historyModeliTunes& backupCatalogue() { return catalogue_; }
    ArchiveHistory& archiveHistory() { return *archives_; }
    UserDefaults& userDefaults() { return *defaults_; }
    // The store of a message source: 0 SMS, 1 WhatsApp, 2 WhatsApp Business, 3 Messenger;
    // none for any other.
    MessageManager* store(int source) const;
    MessengerMessageManager* messengerStore() const { return messengerStore_.get(); }
    QAction* menuItemOpen() const { return menuOpen_; }
    QMenu* appMenu() const { return appMenu_; }
    QAction* menuAbout() const { return menuAbout_; }

    // The jobs a click starts and device listening (not owned; defaults until given).
    void setReadingJobs(ReadingJobs* jobs) { jobs_ = jobs ? jobs : defaultJobs_.get(); }
    ReadingJobs& readingJobs() const { return *jobs_; }
    // A job that goes on under a hold it was handed (the read after an unlock): the
    // context of the selected row, the loaded data cleared and the view back at normal
    // messages, as a click does, without taking the lock again.
    JobContext continueJob(InterfaceLock::Hold hold);
    // The selected row, its folder, the data folder and the window's state as a job's
    // snapshot, without a hold (a job's start step takes it with its own).
    JobContext snapshot() const;
    void setDeviceListening(DeviceListening* device) { device_ = device ? device : &noDevice_; }
    // Lists the backups: answers through allowed whether the system backup folder could be
    // listed without a permission refusal (tests replace it).
    std::function<void(bool* allowed)> readBackups;

    // getCurrentSource: the type of the selected history row (none: HistoryIndexCellNone).
    HistoryIndexCellType getCurrentSource() const { return state_.historyType; }
    // The archive description last opened, kept in the window's state as well.
    void setCurrentDeviceInfo(const QVariantMap& info);
    // The catalogue's record of the selected row (the connected iPhone's or a backup row)
    // when the state's historyPath is that row's; nullptr otherwise. Any thread.
    BackupRecordPtr selectedBackup(const QString& historyPath) const;

    // ---- RootViewHost
    QStringList sortedConversationKeys(int source, int dbType) override;
    std::optional<qint64> messageCellKey(int source, const QString& messageKey) override;
    void startScrollTimer() override
    {
        if (scrollTimerStarter)
            scrollTimerStarter();
    }
    // Starts the flash of the found row (the search's flash timer).
    std::function<void()> scrollTimerStarter;
    void startiDeviceBackupProgressTimer(double seconds) override
    {
        if (backupProgressTimerStarter)
            backupProgressTimerStarter(seconds);
    }
    // Starts the backup progress creep (the device link's timer).
    std::function<void(double seconds)> backupProgressTimerStarter;
    void showSaveOptionWindow(bool print) override
    {
        if (saveWizardOpener)
            saveWizardOpener(print);
    }
    void closeSaveOptionWindow() override
    {
        if (saveWizardCloser)
            saveWizardCloser();
    }
    // Open (for printing or saving) and close the save wizard's window.
    std::function<void(bool print)> saveWizardOpener;
    std::function<void()> saveWizardCloser;

Q_SIGNALS:
    // The lock was released by its holder (pending archives are read then).
    void lockReleased();
    // The window's state changed (the views have their copy already).
    void windowStateChanged(const velmor::WindowState& state);

private:
    void applyLockToControls(bool locked);
    void commonStart();
    JobContext startJob();
    // The Facebook guide's import: the store, the lock, the history row and Go.
    void wireFacebookGuide();
    void buildMenus();
    void readPendingArchive();
    void changeState(const WindowState& next);
    // The selected row's part of the state read afresh from the history list, the
    // catalogue and the archive history.
    void selectedRowChanged();

    QMainWindow* window_;
    MainWindowView* view_;
    HistoryIndexView* historyView_ = nullptr;
    QString dataStorePath_;
    HistoryIndexController history_;
    historyModeliTunes catalogue_;
    std::unique_ptr<ArchiveHistory> archives_;
    std::unique_ptr<UserDefaults> defaults_;
    std::unique_ptr<MessageManager> smsStore_;
    // WhatsApp (source 1) and WhatsApp Business (source 2).
    std::unique_ptr<MessageManager> whatsAppStore_, businessStore_;
    std::unique_ptr<MessengerMessageManager> messengerStore_;
    InterfaceLock lock_;
    InterfaceLock::Hold anonymousHold_ = 0;
    std::unique_ptr<ReadingJobs> defaultJobs_;
    ReadingJobs* jobs_;
    DeviceListening noDevice_;
    DeviceListening* device_ = &noDevice_;
    QString pendingArchive_;
    WindowState state_;
    mutable std::mutex selectedBackupMutex_;
    std::pair<QString, BackupRecordPtr> selectedBackup_;
    bool attached_ = false;
    std::atomic<int> stopFlag_{0};
    QMenu* appMenu_ = nullptr;
    QAction* menuAbout_ = nullptr;
    QAction* menuHide_ = nullptr;
    QAction* menuQuit_ = nullptr;
    QAction* menuOpen_ = nullptr;
};

} // namespace velmor
