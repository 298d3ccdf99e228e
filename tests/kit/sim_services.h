#pragma once
// The phone's services around a backup, for the simulated phone: notification_proxy,
// a minimal AFC (the sync lock file, file information, reads), installation_proxy
// "Browse", and a mobilebackup2 peer that plays a scripted backup: it uploads every file
// of a prepared backup folder through the raw stream, then ends with a final message.
#include "kit/sim_device.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>

namespace velmor::sim {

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
};

struct ServiceLog {
    std::mutex mutex;
    QStringList posted;        // notifications the host posted
    QStringList statusCodes;   // "<message> <code>" of each status response
    quint64 freeSpaceAnswer = 0;
    QStringList listing;       // names of the device folder listing
    std::atomic<bool> backupEnded{false};
};

// Registers the services on the device; the log is filled as the host talks.
void installBackupServices(SimDevice& device, BackupScript script, std::shared_ptr<ServiceLog> log);

// The file relay service: answers the request for sources and streams dump, then closes.
void installFileRelay(SimDevice& device, QByteArray dump, std::shared_ptr<ServiceLog> log);

} // namespace velmor::sim
