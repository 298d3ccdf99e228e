#pragma once
// The fast backup engine: a backup of the phone over its mobilebackup2 service in the
// system's own folder layout, leaving out the media library (and, when asked, message
// attachments). One run at a time; it blocks until the backup ends.
#include <QString>

#include <functional>

namespace velmor::fastbackup {

struct RunResult {
    bool success = false;
    int cancelCount = 0;
    // FastBackupResult: 0 none, 998 folder, 995 device, 994 lockdown, 993 notification
    // service, 992 AFC, 1000 - error for the version exchange, 996 cancelled, 105, 208, or
    // the phone's own error code.
    int code = 0;
    int filesReceived = 0;
    quint64 bytesReceived = 0;
    // From the backup request to the end of the message loop (the connection and the
    // pairing before it left out).
    double transferSeconds = 0;
};

struct Options {
    // Leaves out message attachments too.
    bool ignoreAttachments = false;
    // Keeps the media library as well (the full backup).
    bool keepEverything = false;
};

// runFastBackup and getFastBackupResult in one: progress gets each new whole percent
// (from the backup thread). While it runs, SIGINT, SIGTERM and SIGQUIT only ask it to
// cancel; the previous handlers come back when it ends.
RunResult runFastBackup(const QString& udid, const QString& folder, bool ignoreAttachments,
                        std::function<void(int)> progress);
RunResult runFastBackup(const QString& udid, const QString& folder, const Options& options,
                        std::function<void(int)> progress);

// Asks the running backup (if any) to stop after the current data block.
void cancelFastBackup();

} // namespace velmor::fastbackup
