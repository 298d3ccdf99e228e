#pragma once
// The phone's services around a backup, for the simulated phone: notification_proxy,
// a minimal AFC (the sync lock file, file information, reads), installation_proxy
// "Browse", and a mobilebackup2 peer that plays a scripted backup: it uploads every file
// of a prepared backup folder through the raw stream, then ends with a final message.
#include "kit/sim_device.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace velmor::sim {

// The passcode a phone of iOS 16 or later asks for before its backup starts: after the
// host's backup request the phone sends nothing until the user enters it.
class PasscodePrompt {
public:
    // The phone asks and waits (bounded); answers whether the passcode was entered.
    bool ask(int timeoutMs = 60000);
    // Whether the phone is asking now.
    bool asking() const;
    // The user enters the passcode on the phone.
    void enter();

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool asking_ = false;
    bool entered_ = false;
};

// How the phone misbehaves in the middle of its first uploaded file, after half of the
// file's first data block.
enum class UploadFault {
    None,
    // Sends nothing more; the connection stays open until the host gives up.
    FallsSilent,
    // Hangs up.
    HangsUp,
    // Announces a block far longer than anything it sends, then hangs up.
    HangsUpAfterLongBlock,
};

// A user application on the phone, as installation_proxy lists it and the springboard
// service draws it.
struct SimApp {
    QString bundleId;
    QByteArray sinf;        // empty: the listing has no "ApplicationSINF"
    QByteArray metadata;    // empty: no "iTunesMetadata"
    QByteArray iconPng;     // empty: the springboard service gives no icon
};

struct BackupScript {
    // Every file under this folder is uploaded as "<UDID>/<relative path>" (Info.plist is
    // the host's own and is left out).
    QString sourceFolder;
    // Extra files with a device path the host's filter drops: (backup path relative to the
    // device folder, size).
    QList<QPair<QString, int>> mediaFiles;
    // Generated files the host keeps: (backup path relative to the device folder, size);
    // their bytes are made block by block, never held whole.
    QList<QPair<QString, qint64>> generatedFiles;
    // The size of each data block.
    int blockSize = 32768;
    // The final message's ErrorCode.
    int errorCode = 0;
    // The user cancels on the phone after this many uploaded files (-1 never): the cancel
    // goes to the host's notification connection and the phone keeps uploading one
    // endless file until the host stops reading.
    int cancelAfterFiles = -1;
    // Ask the host for its free space and for a listing of the device folder first.
    bool askFreeSpaceAndListing = true;
    UploadFault uploadFault = UploadFault::None;
    // When set, the backup waits for this passcode first.
    std::shared_ptr<PasscodePrompt> passcode;
    // The user applications installed on the phone.
    QList<SimApp> apps;
};

struct ServiceLog {
    std::mutex mutex;
    QStringList posted;        // notifications the host posted
    QStringList statusCodes;   // "<message> <code>" of each status response
    quint64 freeSpaceAnswer = 0;
    QStringList listing;       // names of the device folder listing
    QStringList iconRequests;  // bundle ids the host asked the springboard service for
    std::atomic<bool> backupEnded{false};
};

// Registers the services on the device; the log is filled as the host talks.
void installBackupServices(SimDevice& device, BackupScript script, std::shared_ptr<ServiceLog> log);

// The file relay service: answers the request for sources and streams dump, then closes.
void installFileRelay(SimDevice& device, QByteArray dump, std::shared_ptr<ServiceLog> log);

} // namespace velmor::sim
