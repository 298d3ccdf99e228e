#pragma once
// The window controller's side of the connected iPhone: the outcome of the device
// watcher's handshake, the road chosen by iOS version (file relay copy for 7 and older,
// a fast or full backup above), the backup jobs on threads of their own with the
// progress creep, the error texts of the result codes and the one finish step per
// backup that reads the new backup or asks for its password.
//
// Rules kept here beyond the bare steps:
// - A trusted phone never starts a road while the interface lock is held by another
//   job: the road waits until interfaceUnlocked() is called.
// - Every end of a backup shows a text and releases the lock; a removal during a backup
//   keeps the lock until the backup thread has ended.
// - Each job thread owns its power assertion.
// - A backup's finish uses the road and folder chosen when it started.
#include "backup/device_watcher.h"
#include "model/enums.h"

#include <QPair>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace velmor {

class historyModeliTunes;
struct BackupRecord;

// Error texts (title, message) of the result codes; nullopt for 0 (no text).
std::optional<QPair<QString, QString>> fastBackupErrorText(int code);
std::optional<QPair<QString, QString>> fullBackupErrorText(int code);

// What the device link needs of the window controller beyond its window hooks
// (model/app_services.h): commands only, each answered by every host (a test's fake
// records them). Main thread.
class DeviceLinkHost {
public:
    virtual ~DeviceLinkHost() = default;
    // dontClick, the interface lock; setting it to NO must also call
    // DeviceLinkController::interfaceUnlocked().
    virtual bool interfaceLocked() const = 0;
    virtual void setDontClick(bool locked) = 0;
    // CleanupBeforeReadiOSSMSDB: deletes the working files of a history type.
    virtual void CleanupBeforeReadiOSSMSDB(int historyType) = 0;
    // updateHistoryIndexiDevice:indexPath:isSelected: and a redraw of the history table.
    virtual void updateHistoryIndexiDevice(const QString& text, const QString& key, bool selected) = 0;
    // Selects the history row of a key (without extending the selection).
    virtual void selectHistoryRow(const QString& key) = 0;
    // The backup options (road and fast backup folder) enabled or disabled.
    virtual void setBackupOptionsEnabled(bool enabled) = 0;
    // The catalogue the finish step reads the new backup into.
    virtual historyModeliTunes* catalogue() = 0;
    // showHistoryIndexiTunes: NO, then showHistoryIndex.
    virtual void reloadBackupHistory() = 0;
    // The source shown and worked on (CurrentMessageSourceDisplay and its copy).
    virtual void setShownSource(MessageSourceType source) = 0;
    // ResetDataLoaded, DisplayIndex_StartCommon (0, fresh), then the SMS reading job of
    // the record with two progress sections and 40 % already used.
    virtual void readBackupAfterDeviceBackup(const std::shared_ptr<BackupRecord>& record) = 0;
    // ResetDataLoaded, DisplayIndex_StartCommon (0, fresh), then the SMS reading job of the
    // file relay copy in the data folder.
    virtual void readFileRelayCopy() = 0;
};

// A repeating timer on the main thread (tests drive a fake one).
class BackupTimer {
public:
    virtual ~BackupTimer() = default;
    virtual void start(double seconds, std::function<void()> onTime) = 0;
    virtual void stop() = 0;
    virtual bool active() const = 0;
};
std::unique_ptr<BackupTimer> makeMainThreadBackupTimer();

// Keeps the machine from idling into sleep for its lifetime.
class PowerAssertion {
public:
    virtual ~PowerAssertion() = default;
};
// A logind "idle" inhibitor taken over D-Bus where there is a system bus; else nothing.
std::unique_ptr<PowerAssertion> takeIdleInhibitor(const QString& why);

struct BackupOutcome {
    int code = 0;
    bool success = false;
    // What failed on our side before the backup could answer (shown as "Backup failed").
    QString error;
};

class DeviceLinkController : public DeviceWatcherClient {
public:
    // A backup engine: UDID, folder, whether attachments are left out, and a progress
    // callback (percent; callable from any thread).
    using FastBackupRunner = std::function<BackupOutcome(const QString& udid, const QString& folder,
                                                         bool ignoreAttachments, std::function<void(int)> progress)>;
    // The full backup: UDID and a progress callback; the code is the full road's.
    using FullBackupRunner = std::function<BackupOutcome(const QString& udid, std::function<void(int)> progress)>;
    // The file relay copy: UDID, data folder and the connected phone's data folder;
    // answers whether the copy holds a message database.
    using FileRelayRunner =
        std::function<bool(const QString& udid, const QString& dataFolder, const QString& deviceFolder)>;
    using PowerFactory = std::function<std::unique_ptr<PowerAssertion>()>;

    explicit DeviceLinkController(DeviceLinkHost* host);
    ~DeviceLinkController() override;

    method1Controller& watcher() { return *watcher_; }
    // startListenDevice.
    bool startListenDevice();

    void setFastBackupRunner(FastBackupRunner runner) { fastRunner_ = std::move(runner); }
    void setFullBackupRunner(FullBackupRunner runner) { fullRunner_ = std::move(runner); }
    void setFileRelayRunner(FileRelayRunner runner) { relayRunner_ = std::move(runner); }
    void setPowerFactory(PowerFactory factory) { powerFactory_ = std::move(factory); }
    void setTimer(std::unique_ptr<BackupTimer> timer) { timer_ = std::move(timer); }
    // Where the system backups live (the full road's base folder).
    void setSystemBackupFolder(const QString& folder) { systemBackupFolder_ = folder; }

    // DeviceWatcherClient (main thread).
    void deviceConnected(const QString& title, const QString& message) override;
    void deviceDisconnected() override;

    // The window controller released the interface lock: a queued road starts now.
    void interfaceUnlocked();

    bool isIDeviceAttached() const { return isIDeviceAttached_; }
    bool backupRunning() const { return backupRunning_; }
    bool roadQueued() const { return roadQueued_; }

    void method1IDeviceConnected();
    void iDeviceContentGot(const QString& name, const QString& key);
    void method1IDeviceConnectError(const QString& title, const QString& message);
    void method1IDeviceDisconnected(const QString& title, const QString& message)
    {
        method1IDeviceConnectError(title, message);
    }
    void startIDeviceBackup();
    void startIDeviceFastBackup();
    void startIDeviceFullBackup();
    void startIDeviceFileRelay();
    // finishIDeviceFileRelay: a usable copy goes to the reading job, else a backup starts.
    void finishIDeviceFileRelay(bool ok);

    void startiDeviceBackupProgressTimer(double seconds);
    void stopiDeviceBackupProgressTimer();
    void iDeviceBackupProgressTimerOnTime();
    void setFastBackupProgress(int percent);
    // The full road's percentage: sections 1 and 2 take shares 1 and 39.
    void setFullBackupProgress(int percent);
    void finishIDeviceFastBackupError(int code);
    void finishIDeviceFullBackupError(int code);
    void finishIDeviceBackup(const QString& udid, bool success);

    // Waits for the job thread last started (tests, shutdown).
    void joinJobThread();

private:
    void startRoad();
    void runJob(std::function<void()> body);
    void jobThreadEnded();

    DeviceLinkHost* host_;
    std::unique_ptr<method1Controller> watcher_;
    std::unique_ptr<BackupTimer> timer_;
    FastBackupRunner fastRunner_;
    FullBackupRunner fullRunner_;
    FileRelayRunner relayRunner_;
    PowerFactory powerFactory_;
    QString systemBackupFolder_;
    std::thread jobThread_;

    bool isIDeviceAttached_ = false;
    bool backupFinishLock_ = false;
    bool backupRunning_ = false;
    bool roadQueued_ = false;
    // The creep's share of section 1, and whether the backup's own section 2 exists.
    int creepShare_ = 0;
    bool backupSectionStarted_ = false;
    // Chosen when the backup started; used by its finish.
    QString backupRoad_;
    QString backupFolder_;
    std::shared_ptr<std::atomic<bool>> alive_;
};

} // namespace velmor
