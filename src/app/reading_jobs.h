#pragma once
// The jobs a history click starts, as the window controller sees them. Each job gets
// the snapshot taken at its click (model/job_context.h: the row's type and folder, the
// data folder, the window's state) and the hold of the interface lock that its finish
// must release.
#include "app/interface_lock.h"
#include "backup/backup_record.h"
#include "model/job_context.h"

#include <QString>

#include <functional>

namespace velmor {

class ReadingJobs {
public:
    virtual ~ReadingJobs() = default;
    // Reads the iPhone messages of a backup (also the connected iPhone's backup).
    virtual void startBackupRead(const BackupRecordPtr& record, const JobContext& job) = 0;
    // Reads the backup just made of the connected iPhone; the bar goes on from the 40 %
    // the backup used.
    virtual void startDeviceBackupRead(const BackupRecordPtr& record, const JobContext& job)
    {
        startBackupRead(record, job);
    }
    // Reads the connected iPhone's file relay copy.
    virtual void startFileRelayRead(const JobContext& job) = 0;
    // Unpacks and reads a VMSB archive.
    virtual void startArchiveRead(const QString& path, const JobContext& job) = 0;
    // Reads the imported Facebook download.
    virtual void startMessengerRead(const JobContext& job) = 0;
    // A Facebook download has been imported (else the click shows the import guide).
    virtual bool messengerDownloadImported() const { return false; }
    // Tells the user of the damage the source's store met that they were not told of yet:
    // every read of it by the window's jobs or the save wizard's, the list's or a
    // conversation's on demand, reports as the others do.
    virtual void reportDamage(int source) = 0;
    // Fills the window's conversation list again from the source's store, without reading
    // and without switching the window's view, when the window shows that source: a job
    // outside the window (the save wizard's whole read before a recovery) emptied the list
    // and read the store anew. Takes no hold.
    virtual void showListAgain(int source) = 0;
};

// Device listening (the window's device link; by default nothing listens).
class DeviceListening {
public:
    virtual ~DeviceListening() = default;
    virtual void startListenDevice() {}
};

} // namespace velmor
