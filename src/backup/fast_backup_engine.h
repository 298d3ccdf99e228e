#pragma once
// The fast backup engine: a backup of the phone over its mobilebackup2 service in the
// system's own folder layout, leaving out the media library (and, when asked, message
// attachments). One run at a time; it blocks until the backup ends.
#include <QString>

#include <chrono>
#include <functional>

namespace velmor::fastbackup {

// FastBackupResult: the result code of a run.
enum FastBackupResult : int {
    // None set: success, or a failure that has no code.
    FastBackupNone = 0,
    // The phone did not finish and reported no error of its own.
    FastBackupNotFinished = 1,
    // The phone finished but reported these errors.
    FastBackupDiskFull = 105,
    FastBackupDeviceLocked = 208,
    FastBackupNoFileService = 992,
    FastBackupNoNotificationService = 993,
    FastBackupNoLockdown = 994,
    FastBackupNoDevice = 995,
    FastBackupCancelled = 996,
    FastBackupNoFolder = 998,
    // The version exchange failed: this minus the library's (negative) error.
    FastBackupVersionExchange = 1000,
};

struct RunResult {
    bool success = false;
    int cancelCount = 0;
    // A FastBackupResult, the phone's own error code, or a receive error with its sign
    // flipped (while a backup that did not finish reports 996 for it).
    int code = FastBackupNone;
    int filesReceived = 0;
    quint64 bytesReceived = 0;
    // From the backup request to the end of the message loop (the connection and the
    // pairing before it left out).
    double transferSeconds = 0;
};

// The longest a phone may stay silent in the middle of a file before the transfer is given
// up (between messages it may think as long as it likes).
constexpr std::chrono::seconds kPhoneSilenceLimit{120};

struct Options {
    // Leaves out message attachments too.
    bool ignoreAttachments = false;
    // Keeps the media library as well (the full backup).
    bool keepEverything = false;
    // How long the phone may stay silent in the middle of a file.
    std::chrono::milliseconds silenceLimit = kPhoneSilenceLimit;
};

// runFastBackup and getFastBackupResult in one: progress gets each new whole percent
// (from the backup thread). While it runs, SIGINT, SIGTERM and SIGQUIT ask it to cancel,
// and then reach the handler the program had installed, if any (the application's quits
// as closing the window does); a signal left at its default or ignored only cancels. The
// previous handlers come back when it ends.
RunResult runFastBackup(const QString& udid, const QString& folder, bool ignoreAttachments,
                        std::function<void(int)> progress);
RunResult runFastBackup(const QString& udid, const QString& folder, const Options& options,
                        std::function<void(int)> progress);

// Asks the running backup (if any) to stop after the current data block.
void cancelFastBackup();

} // namespace velmor::fastbackup
