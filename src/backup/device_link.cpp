/*
 * Takes a connected iPhone from the plug-in notice to messages that can be read. Depending on the
 * iOS version and the settings it copies the data by file relay, or makes a fast or a full backup.
 * The copying runs on one worker thread, which posts progress and outcome back to the main loop,
 * where the window, the flags and the catalogue are touched. The flags decide what may start: a
 * phone already attached is ignored, and one that arrives while the window is locked or a job runs
 * is queued. Each backup ends in finishIDeviceBackup, which releases the job state before an error
 * is shown or the new backup is read.
 */
#include "backup/device_link.h"

#include "backup/device_udid.h"
#include "backup/fast_backup_engine.h"
#include "backup/file_relay.h"
#include "backup/full_backup.h"
#include "backup/history_model_itunes.h"
#include "model/app_services.h"
#include "model/common_controller.h"
#include "platform/dispatch.h"
#include "platform/files.h"
#include "platform/plist.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>
#include <QFile>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

namespace velmor {

namespace {

const QString kWarningPicture = QStringLiteral("exclamation-triangle-fill");
const QString kUnplugAgain = QStringLiteral("Please unplug iDevice and reconnect it again.");
const QString kRestartAndReplug =
    QStringLiteral("Please restart Velmor program and replug your iPhone to this computer, click Trust on your iPhone");
const QString kDiskFull =
    QStringLiteral("Please change 'Fast Backup Location' in 'Options' to a disk with sufficient free space.");
const QString kConnectedRow = QStringLiteral("iDevice Connected, Please Wait...");
const QString kDeviceRowKey = QStringLiteral("1-idevice");

QString setting(const char* key, const QString& def)
{
    return commonController::sharedInstance().getVar(QString::fromLatin1(key), def).toString();
}

// A repeating timer: it fires at the given interval until it is stopped or started anew.
class QtBackupTimer : public BackupTimer {
public:
    void start(double seconds, std::function<void()> onTime) override
    {
        timer_.stop();
        // Drops the callback of the previous start; otherwise each restart would add one more call
        // per tick.
        QObject::disconnect(&timer_, nullptr, nullptr, nullptr);
        QObject::connect(&timer_, &QTimer::timeout, &timer_, std::move(onTime));
        timer_.start(int(seconds * 1000));
    }
    void stop() override { timer_.stop(); }
    bool active() const override { return timer_.isActive(); }

private:
    QTimer timer_;
};

// Owns a logind inhibitor lock. logind keeps the lock for as long as the descriptor is open, so
// closing it here lets the computer go idle again.
class LogindInhibitor : public PowerAssertion {
public:
    explicit LogindInhibitor(int fd) : fd_(fd) {}
    ~LogindInhibitor() override
    {
        if (fd_ >= 0)
            ::close(fd_);
    }

private:
    int fd_;
};

} // namespace

// Title and message for a result code of the fast road. Code 0 has no text, so the caller must
// handle a failure that carries it.
std::optional<QPair<QString, QString>> fastBackupErrorText(int code)
{
    const QString generic = QStringLiteral("iDevice Error: %1.").arg(code);
    switch (code) {
    case 0:
        return std::nullopt;
    case -2:
    case -10:
        return QPair<QString, QString>{QStringLiteral("Error: iDevice Backup Failed."), kRestartAndReplug};
    case 105:
    case 997:
        return QPair<QString, QString>{QStringLiteral("Target Disk Full Error."), kDiskFull};
    case 207:
        return QPair<QString, QString>{QStringLiteral("Error: Backup Password is Not Set."),
                     QStringLiteral("Set a backup password in a terminal with: idevicebackup2 encryption on")};
    case 208:
        return QPair<QString, QString>{QStringLiteral("Error: iDevice is Locked."), kUnplugAgain};
    case 256:
    case 996:
        return QPair<QString, QString>{QStringLiteral("Error: Backup is Interrupted."), kUnplugAgain};
    // These codes have no title of their own: 992 gives "iDevice Error: 992." with the advice to
    // replug.
    case 990:
    case 992:
    case 994:
        return QPair<QString, QString>{generic, QStringLiteral("Please unplug iDevice and reconnect it again")};
    case 993:
        return QPair<QString, QString>{QStringLiteral("Error: iDevice is Locked."), QStringLiteral("Please unplug iDevice and reconnect it again")};
    case 998:
        return QPair<QString, QString>{QStringLiteral("Target Folder is Not Accessable."), QStringLiteral("Please restart Velmor and try again")};
    case 1001:
        return QPair<QString, QString>{QStringLiteral("Error: iDevice Backup Failed."),
                     QStringLiteral("Possible reasons: \r\n\r\n1. Running apps may be causing interference with the backup "
                                    "process.\r\nPlease close all running apps, restart Velmor, and reconnect your iPhone "
                                    "to the computer.\r\n\r\n2. Faulty cables or ports may be preventing iTunes from "
                                    "recognizing your iPhone. Try using a different USB cable or port. If the issue "
                                    "persists, restart both your iPhone and Velmor.")};
    default:
        return QPair<QString, QString>{generic, QStringLiteral("iDevice Error: %1").arg(code)};
    }
}

// The full road has its own table because its codes differ: -36 means a full disk here, while 207
// has no entry and shows "iDevice Error: 207" as both title and message.
std::optional<QPair<QString, QString>> fullBackupErrorText(int code)
{
    switch (code) {
    case 0:
        return std::nullopt;
    case -2:
    case -10:
        return QPair<QString, QString>{QStringLiteral("Error: iDevice Backup Failed"), kRestartAndReplug};
    case 105:
    case -36:
        return QPair<QString, QString>{QStringLiteral("Target Disk Full Error"), kDiskFull};
    case 208:
        return QPair<QString, QString>{QStringLiteral("Error: iDevice is Locked"), kUnplugAgain};
    case 256:
        return QPair<QString, QString>{QStringLiteral("Error: Backup is Interrupted"), kUnplugAgain};
    case 1001:
        return QPair<QString, QString>{QStringLiteral("Error: iDevice Backup Failed"), kUnplugAgain};
    default:
        return QPair<QString, QString>{QStringLiteral("iDevice Error: %1").arg(code), QStringLiteral("iDevice Error: %1").arg(code)};
    }
}

std::unique_ptr<BackupTimer> makeMainThreadBackupTimer() { return std::make_unique<QtBackupTimer>(); }

// Answers null when any step fails, and the job then runs without the lock. runJob calls this on
// the worker thread, so a slow bus does not hold up the window.
std::unique_ptr<PowerAssertion> takeIdleInhibitor(const QString& why)
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return nullptr;
    QDBusInterface manager(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                           QStringLiteral("org.freedesktop.login1.Manager"), bus);
    if (!manager.isValid())
        return nullptr;
    // Limits the wait for logind to 2 seconds; the copy starts only after this call has returned.
    manager.setTimeout(2000);
    QDBusReply<QDBusUnixFileDescriptor> reply =
        manager.call(QStringLiteral("Inhibit"), QStringLiteral("idle"),
                     QStringLiteral("Velmor Phone Message Keeper"), why, QStringLiteral("block"));
    if (!reply.isValid() || !reply.value().isValid())
        return nullptr;
    // The reply closes its own descriptor when it is destroyed at the end of this function, which
    // would release the lock at once. The duplicate keeps it held.
    int fd = ::dup(reply.value().fileDescriptor());
    return fd >= 0 ? std::make_unique<LogindInhibitor>(fd) : nullptr;
}

// Sets up the default runners for the three roads. They run on the worker thread and therefore
// work only with the values passed to them, not with the controller's members.
DeviceLinkController::DeviceLinkController(DeviceLinkHost* host)
    : host_(host), watcher_(std::make_unique<method1Controller>(this)), timer_(makeMainThreadBackupTimer()),
      fastRunner_([](const QString& udid, const QString& folder, bool ignoreAttachments,
                     std::function<void(int)> progress) {
          auto r = fastbackup::runFastBackup(udid, folder, ignoreAttachments, std::move(progress));
          // The fast road leaves the error text empty, so its failures are explained by code
          // through fastBackupErrorText. The full road passes the helper's own text along.
          return BackupOutcome{r.code, r.success, {}};
      }),
      fullRunner_([](const QString& udid, std::function<void(int)> progress) {
          auto r = fullbackup::runHelper(fullbackup::defaultHelperPath(), udid, progress);
          return BackupOutcome{r.code, r.success, r.error};
      }),
      relayRunner_([](const QString& udid, const QString& dataFolder, const QString& deviceFolder) {
          // The name is appended directly, so dataFolder must end with a slash.
          const QString dump = dataFolder + QStringLiteral("AppleMobileBackup.dump");
          // An archive left by an earlier run must not be unpacked as if it came from this phone.
          QFile::remove(dump);
          if (filerelay::fetchFileRelayArchive(udid, dump) != 1)
              return false;
          return filerelay::unpackFileRelay(dump, dataFolder, deviceFolder).ok;
      }),
      powerFactory_([] { return takeIdleInhibitor(QStringLiteral("USB Dont Sleep")); }),
      systemBackupFolder_(files::systemBackupFolder()), alive_(std::make_shared<std::atomic<bool>>(true))
{
}

DeviceLinkController::~DeviceLinkController()
{
    *alive_ = false;
    // The alive flag is already false here, so outcomes the worker still posts are dropped. The
    // watcher stops first so that it reports no phone during the teardown, and the join then waits
    // until a running copy has ended.
    watcher_->stopMethod1();
    joinJobThread();
    if (timer_)
        timer_->stop();
}

bool DeviceLinkController::startListenDevice() { return watcher_->startMethod1(); }

void DeviceLinkController::joinJobThread()
{
    // Blocks the caller until the job's body has returned. Jobs post their outcome as their last
    // step, so a join made from a finish step is short.
    if (jobThread_.joinable())
        jobThread_.join();
}

// A title that is not empty means the connection failed, and it is shown as an error. Otherwise
// the phone is ready and its road starts now or is queued.
void DeviceLinkController::deviceConnected(const QString& title, const QString& message)
{
    if (!title.isEmpty()) {
        method1IDeviceConnectError(title, message);
        windowHooks().setReloadiDeviceButtonHidden(true);
        return;
    }
    // A repeated notice for the same phone must not start a second road.
    if (isIDeviceAttached_)
        return;
    if (host_->interfaceLocked() || backupRunning_) {
        // Another job holds the window: the road starts when it lets go.
        roadQueued_ = true;
        return;
    }
    startRoad();
}

void DeviceLinkController::deviceDisconnected()
{
    // Forgets a waiting phone, so that a later unlock does not start a road for one that is gone.
    // A running job is not stopped here; it ends by itself and its finish step sees the empty
    // UDID.
    roadQueued_ = false;
    method1IDeviceConnectError(QStringLiteral("iDevice Disconnected"), QString());
}

// To be called when the window's lock is released; it starts the road that deviceConnected had to
// put off.
void DeviceLinkController::interfaceUnlocked()
{
    if (!roadQueued_)
        return;
    auto alive = alive_;
    // Started from the main loop, never inside the caller's own lock change.
    dispatchMainAsync([this, alive] {
        // Everything is checked again because the state may have changed since this was posted. If
        // two unlocks post two calls, the first clears roadQueued_ and the second returns here.
        if (!*alive || !roadQueued_ || host_->interfaceLocked() || backupRunning_)
            return;
        roadQueued_ = false;
        if (watcher_->getDeviceInfo(QStringLiteral("UDID")).isEmpty())
            return;
        startRoad();
    });
}

// Picks the road by iOS version: 7.1 goes by file relay, 8.0 and later by backup.
void DeviceLinkController::startRoad()
{
    // Set before any work, so that a further connect notice is ignored until a disconnect or an
    // error clears it.
    isIDeviceAttached_ = true;
    method1IDeviceConnected();
    VersionNumbers v;
    parseVersionString(watcher_->getDeviceInfo(QStringLiteral("ProductVersion")), &v);
    if (v.major > 7)
        startIDeviceBackup();
    else
        startIDeviceFileRelay();
}

// Locks the window, clears what was read from an earlier phone and shows the waiting row. The row
// has an empty key until iDeviceContentGot fills it in.
void DeviceLinkController::method1IDeviceConnected()
{
    WindowHooks& app = windowHooks();
    app.setReloadiDeviceButtonHidden(true);
    host_->setDontClick(true);
    host_->CleanupBeforeReadiOSSMSDB(HistoryIndexCelliDevice);
    host_->updateHistoryIndexiDevice(kConnectedRow, QString(), true);
    app.setBackupProgressIndicatorRunning(true);
}

// The key says where the row's content comes from: "filerelay" for a relay copy, otherwise the
// path of the backup folder.
void DeviceLinkController::iDeviceContentGot(const QString& name, const QString& key)
{
    WindowHooks& app = windowHooks();
    app.setBackupProgressIndicatorRunning(false);
    host_->updateHistoryIndexiDevice(name.isEmpty() ? QStringLiteral("iDevice") : name, key, true);
    app.setReloadiDeviceButtonHidden(false);
}

// Common end for a failed connection and for an unplugged phone. It clears isIDeviceAttached_, so
// the next connect notice can start a road again.
void DeviceLinkController::method1IDeviceConnectError(const QString& title, const QString& message)
{
    WindowHooks& app = windowHooks();
    app.setReloadiDeviceButtonHidden(true);
    // A backup still running keeps the window locked; its finish step releases it.
    if (!backupRunning_)
        host_->setDontClick(false);
    isIDeviceAttached_ = false;
    host_->updateHistoryIndexiDevice(title, QString(), false);
    app.setBackupProgressIndicatorRunning(false);
    app.showLoaderViewAndSpinner(false, false, title, message, false, kWarningPicture);
}

void DeviceLinkController::startIDeviceBackup()
{
    // "1", also the default, is the fast road; any other value takes the full one.
    const QString road = setting("CONST_BACKUPMODE", QStringLiteral("1"));
    VersionNumbers v;
    parseVersionString(watcher_->getDeviceInfo(QStringLiteral("ProductVersion")), &v);
    host_->setDontClick(true);
    WindowHooks& app = windowHooks();
    app.setReloadiDeviceButtonHidden(true);
    // Both belong to one backup's progress. Left over from the last run, they would keep section 2
    // from being set up and give it a wrong size.
    creepShare_ = 0;
    backupSectionStarted_ = false;
    // The fast road's start screen starts the progress creep; from iOS 16 on the guide
    // asks for the passcode first and the engine shows the start screen once the phone
    // begins to send.
    if (v.major < 16)
        app.showStartBackup(road == QLatin1String("1"));
    else
        app.showTrustIDeviceView(TrustGuideEnterPasscode);
    host_->selectHistoryRow(kDeviceRowKey);
    // Opened before the road starts, because a road without a runner calls finishIDeviceBackup at
    // once and would be turned away by the lock of the previous backup.
    backupFinishLock_ = false;
    if (road == QLatin1String("1"))
        startIDeviceFastBackup();
    else
        startIDeviceFullBackup();
}

// Starts the body on the worker thread, after waiting for the previous one. The finish steps on
// the main loop clear backupRunning_ and enable the options again.
void DeviceLinkController::runJob(std::function<void()> body)
{
    // Assigning to a std::thread that is still joinable ends the program, so the old thread is
    // joined first even if its work is long done.
    joinJobThread();
    backupRunning_ = true;
    host_->setBackupOptionsEnabled(false);
    // Copied, so that the worker does not read the controller's member.
    PowerFactory power = powerFactory_;
    jobThread_ = std::thread([body = std::move(body), power] {
        // Held for exactly the life of this thread, whatever road it takes.
        std::unique_ptr<PowerAssertion> awake = power ? power() : nullptr;
        body();
    });
}

void DeviceLinkController::startIDeviceFastBackup()
{
    const QString udid = watcher_->getDeviceInfo(QStringLiteral("UDID"));
    const QString folder = setting("CONST_FastBackupDir", QString());
    backupRoad_ = QStringLiteral("1");
    // finishIDeviceBackup adds the slash itself, so it is cut off here, while the runner gets the
    // setting as it was written.
    backupFolder_ = folder.endsWith(QLatin1Char('/')) ? folder.chopped(1) : folder;
    if (!fastRunner_) {
        finishIDeviceBackup(udid, false);
        method1IDeviceDisconnected(QStringLiteral("Backup could not be started"), QString());
        return;
    }
    const bool ignoreAttachments = setting("CONST_IgnoreMMS", QStringLiteral("0")) == QLatin1String("1");
    // Shared ownership lets a call that is still queued read the flag after the controller is
    // gone. It is checked before any member is touched.
    auto alive = alive_;
    auto runner = fastRunner_;
    runJob([this, alive, runner, udid, folder, ignoreAttachments] {
        // Called on the worker thread; each percentage is passed to the main loop, where the
        // progress model and the window belong.
        auto progress = [this, alive](int percent) {
            dispatchMainAsync([this, alive, percent] {
                if (*alive)
                    setFastBackupProgress(percent);
            });
        };
        BackupOutcome outcome = runner(udid, folder, ignoreAttachments, progress);
        std::fprintf(stderr, "fast backup: result %d success %d\n", outcome.code, int(outcome.success));
        std::fflush(stderr);
        dispatchMainAsync([this, alive, outcome] {
            if (!*alive)
                return;
            // Asked again now: empty when the phone was unplugged meanwhile.
            const QString now = watcher_->getDeviceInfo(QStringLiteral("UDID"));
            // The finish step comes first: it clears backupRunning_ and unlocks the window, and
            // the error is shown on top of that.
            finishIDeviceBackup(now, outcome.success);
            if (!outcome.success)
                finishIDeviceFastBackupError(outcome.code);
        });
    });
}

void DeviceLinkController::startIDeviceFullBackup()
{
    const QString udid = watcher_->getDeviceInfo(QStringLiteral("UDID"));
    backupRoad_ = QStringLiteral("0");
    // The full road writes to the system backup folder found when the controller was made, not to
    // the fast backup setting.
    backupFolder_ = systemBackupFolder_;
    if (!fullRunner_) {
        finishIDeviceBackup(udid, false);
        method1IDeviceDisconnected(QStringLiteral("Backup could not be started"), QString());
        return;
    }
    auto alive = alive_;
    auto runner = fullRunner_;
    runJob([this, alive, runner, udid] {
        auto progress = [this, alive](int percent) {
            dispatchMainAsync([this, alive, percent] {
                if (*alive)
                    setFullBackupProgress(percent);
            });
        };
        BackupOutcome outcome = runner(udid, progress);
        std::fprintf(stderr, "full backup: result %d success %d %s\n", outcome.code, int(outcome.success),
                    qPrintable(outcome.error));
        std::fflush(stderr);
        dispatchMainAsync([this, alive, outcome] {
            if (!*alive)
                return;
            const QString now = watcher_->getDeviceInfo(QStringLiteral("UDID"));
            finishIDeviceBackup(now, outcome.success);
            // The helper's own text says more than a code, so the table is used only when there is
            // none.
            if (!outcome.success && !outcome.error.isEmpty())
                method1IDeviceDisconnected(QStringLiteral("Backup failed"), outcome.error);
            else if (!outcome.success)
                finishIDeviceFullBackupError(outcome.code);
        });
    });
}

void DeviceLinkController::startIDeviceFileRelay()
{
    const QString udid = watcher_->getDeviceInfo(QStringLiteral("UDID"));
    if (!relayRunner_) {
        // Without the relay copy the backup road is the fall-back, as for a failed copy.
        startIDeviceBackup();
        return;
    }
    // Both folders are worked out here, before the thread starts, so the worker gets plain strings
    // and does not ask the selected source.
    const QString dataFolder = selectedSource().dataFolder();
    const QString deviceFolder = selectedSource().typeDataDir(HistoryIndexCelliDevice);
    files::ensureFolder(dataFolder);
    auto alive = alive_;
    auto runner = relayRunner_;
    runJob([this, alive, runner, udid, dataFolder, deviceFolder] {
        const bool ok = runner(udid, dataFolder, deviceFolder);
        dispatchMainAsync([this, alive, ok] {
            if (!*alive)
                return;
            // Cleared before the finish step, because its fall-back may start a backup that sets
            // the flag again. Clearing it afterwards would mark that new job as ended.
            backupRunning_ = false;
            host_->setBackupOptionsEnabled(true);
            finishIDeviceFileRelay(ok);
        });
    });
}

void DeviceLinkController::finishIDeviceFileRelay(bool ok)
{
    // Asked again on the main loop: an empty UDID means the phone was unplugged during the copy,
    // and then the window is only unlocked, even if the copy worked.
    const QString udid = watcher_->getDeviceInfo(QStringLiteral("UDID"));
    if (!ok) {
        // Any failure of the copy falls back to a backup (nothing to do once unplugged).
        if (!udid.isEmpty())
            startIDeviceBackup();
        else
            host_->setDontClick(false);
        return;
    }
    if (udid.isEmpty()) {
        host_->setDontClick(false);
        return;
    }
    host_->setCurrentMessageSource(MessageSourceiOSSMS);
    iDeviceContentGot(watcher_->getDeviceInfo(QStringLiteral("DeviceName")), QStringLiteral("filerelay"));
    host_->readFileRelayCopy();
}

void DeviceLinkController::startiDeviceBackupProgressTimer(double seconds)
{
    if (!timer_)
        return;
    timer_->stop();
    timer_->start(seconds, [this] { iDeviceBackupProgressTimerOnTime(); });
}

void DeviceLinkController::stopiDeviceBackupProgressTimer()
{
    if (timer_)
        timer_->stop();
}

// Moves the bar a little while the phone sends no figures yet. Each tick adds 1 to the share of
// section 1, up to 8, and the tick after that stops the timer.
void DeviceLinkController::iDeviceBackupProgressTimerOnTime()
{
    ProgressSink* progress = &progressModel();
    if (creepShare_ > 7) {
        stopiDeviceBackupProgressTimer();
        return;
    }
    ++creepShare_;
    progress->setProgressPosVariable(1, unsigned(creepShare_));
    // The first interval is the caller's; from here on a tick comes every 60 seconds.
    startiDeviceBackupProgressTimer(60);
}

void DeviceLinkController::setFastBackupProgress(int percent)
{
    ProgressSink* progress = &progressModel();
    if (!backupSectionStarted_) {
        backupSectionStarted_ = true;
        stopiDeviceBackupProgressTimer();
        // The creep and the copy share 40 units: after 3 ticks section 2 gets 37, after all 8 it
        // gets 32. The timer is stopped first so that the creep cannot grow past the share already
        // subtracted.
        progress->setupProgressSection(2, unsigned(40 - creepShare_), 100, ProgressNotifyMain);
    }
    // The copy is complete at 100 but the runner has not returned yet, so the note explains the
    // further wait.
    if (percent == 100)
        windowHooks().showLoaderViewNote(
            QStringLiteral("Verifying the integrity of the iPhone backup, it may take a bit longer."), QSizeF(460, 190));
    progress->setProgressPos(2, percent, ProgressNotifyMain);
}

void DeviceLinkController::setFullBackupProgress(int percent)
{
    // From iOS 16 on the passcode guide is still on screen when the first figure arrives; this
    // replaces it with the progress view.
    if (windowHooks().currentRightViewType() != RightViewLoader)
        windowHooks().showStartBackup(false);
    ProgressSink* progress = &progressModel();
    if (!backupSectionStarted_) {
        backupSectionStarted_ = true;
        // This road gives section 1 a fixed share of 1 and section 2 the other 39, the same total
        // of 40 as the fast road.
        progress->setProgressPosVariable(1, 1);
        progress->setupProgressSection(2, 39, 100, ProgressNotifyMain);
    }
    progress->setProgressPos(2, percent, ProgressNotifyMain);
}

void DeviceLinkController::finishIDeviceFastBackupError(int code)
{
    auto text = fastBackupErrorText(code);
    if (text)
        method1IDeviceDisconnected(text->first, text->second);
    else if (!watcher_->getDeviceInfo(QStringLiteral("UDID")).isEmpty())
        method1IDeviceDisconnected(QStringLiteral("Backup failed"), QString());
}

void DeviceLinkController::finishIDeviceFullBackupError(int code)
{
    auto text = fullBackupErrorText(code);
    if (text)
        method1IDeviceDisconnected(text->first, text->second);
    else if (!watcher_->getDeviceInfo(QStringLiteral("UDID")).isEmpty())
        method1IDeviceDisconnected(QStringLiteral("Backup failed"), QString());
}

// Ends a backup of either road: releases the job state, writes the information file and, on
// success, reads the new backup into the catalogue. Expects backupRoad_ and backupFolder_ as the
// start step set them.
void DeviceLinkController::finishIDeviceBackup(const QString& udid, bool success)
{
    // Works once per backup; startIDeviceBackup opens the lock again.
    if (backupFinishLock_)
        return;
    backupFinishLock_ = true;
    backupRunning_ = false;
    host_->setBackupOptionsEnabled(true);
    stopiDeviceBackupProgressTimer();

    const bool fast = backupRoad_ == QLatin1String("1");
    // The UDID is the phone's word: one not of the real form names no folder here. An
    // empty one (the phone went away) leaves the information file in the folder itself.
    const std::optional<QString> deviceFolder = deviceBackupFolder(backupFolder_, udid);
    const QString backupPath = deviceFolder ? *deviceFolder + '/' : QString();
    // With a UDID that is neither empty nor of the real form both paths are empty, and no
    // information file is written.
    const QString infoFolder = udid.isEmpty() ? backupFolder_ + '/' : backupPath;
    if (!infoFolder.isEmpty()) {
        // Written for failed backups too, since success is looked at only below.
        const QVariantMap info{{QStringLiteral("udid"), udid},
                               {QStringLiteral("isfastbackup"), fast ? QStringLiteral("yes") : QStringLiteral("no")}};
        plist::writeFile(infoFolder + QStringLiteral("backupinfo.plist"), info, plist::Format::Xml);
    }

    // A backup that succeeded is also left unread when no device folder can be named, for instance
    // because the phone was unplugged before this step.
    if (!success || !deviceFolder) {
        host_->setDontClick(false);
        return;
    }
    historyModeliTunes* catalogue = host_->catalogue();
    BackupRecordPtr record;
    if (catalogue) {
        // Reads just this folder into the catalogue. The record is then looked up by the same
        // path, so the trailing slash has to be the same in both calls.
        catalogue->readiTunesBackup(backupPath, backupRoad_);
        record = catalogue->backup(backupPath);
    }
    host_->reloadBackupHistory();
    host_->setCurrentMessageSource(MessageSourceiOSSMS);
    // Also the way out when there is no catalogue, as record then stays null.
    if (!record) {
        method1IDeviceDisconnected(QStringLiteral("Backup failed"), QStringLiteral("The new backup cannot be read."));
        return;
    }
    if (record->encryptionState() == BackupEncryptedLocked) {
        // The row points at the new backup, so that the password prompt unlocks this one.
        iDeviceContentGot(watcher_->getDeviceInfo(QStringLiteral("DeviceName")), backupPath);
        WindowHooks& app = windowHooks();
        // iDeviceContentGot has just shown the reload button; it is hidden again while the
        // password is awaited, so this must come after that call.
        app.setReloadiDeviceButtonHidden(true);
        app.setBackupProgressIndicatorRunning(false);
        app.showNeedBackupPasswordView();
        host_->setDontClick(false);
        return;
    }
    // The row gets its name and path before the reading starts, so it already stands for the new
    // backup when messages arrive.
    iDeviceContentGot(watcher_->getDeviceInfo(QStringLiteral("DeviceName")), backupPath);
    host_->readBackupAfterDeviceBackup(record);
}

} // namespace velmor
