#pragma once
// The window's side of the connected iPhone: device listening started at start-up, the
// device link's questions answered by the window controller (the connected-iPhone row,
// the interface lock, the working files, the backup catalogue and the history list) and
// the read that follows a backup handed to the reading jobs.
//
// The device link holds the interface lock through a hold of its own: releasing it never
// unlocks a job the user started meanwhile, and the read that follows a backup or a file
// relay copy takes that hold over, so its finish is what releases the lock. Whenever any
// holder lets go, a road queued by a phone plugged in meanwhile starts.
#include "app/interface_lock.h"
#include "app/reading_jobs.h"
#include "backup/device_link.h"

#include <QObject>

#include <memory>

namespace velmor {

class MainWindowController;

class WindowDeviceLink : public QObject, public DeviceListening, public DeviceLinkHost {
    Q_OBJECT
public:
    explicit WindowDeviceLink(MainWindowController& controller, QObject* parent = nullptr);
    // Stops listening and waits for a backup thread still running.
    ~WindowDeviceLink() override;

    DeviceLinkController& link() { return *link_; }
    // Whether the backup road and the fast backup folder may be changed now (not while a
    // backup runs).
    bool backupOptionsEnabled() const { return optionsEnabled_; }
    // The device link's own hold of the interface lock (0 when it holds none).
    InterfaceLock::Hold hold() const { return hold_; }

    // ---- DeviceListening
    void startListenDevice() override;

    // ---- DeviceLinkHost
    bool interfaceLocked() const override;
    void setDontClick(bool locked) override;
    void CleanupBeforeReadiOSSMSDB(int historyType) override;
    void updateHistoryIndexiDevice(const QString& text, const QString& key, bool selected) override;
    void selectHistoryRow(const QString& key) override;
    void setBackupOptionsEnabled(bool enabled) override;
    historyModeliTunes* catalogue() override;
    void reloadBackupHistory() override;
    void setShownSource(MessageSourceType source) override;
    void readBackupAfterDeviceBackup(const std::shared_ptr<BackupRecord>& record) override;
    void readFileRelayCopy() override;

private:
    // Hands the device link's hold to the job that reads what the phone gave.
    InterfaceLock::Hold handOverHold();
    void placeRowControls();

    MainWindowController& c_;
    std::unique_ptr<DeviceLinkController> link_;
    InterfaceLock::Hold hold_ = 0;
    bool optionsEnabled_ = true;
};

} // namespace velmor
