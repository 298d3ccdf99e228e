/*
 * Follows one USB-connected iPhone from plug-in to removal and tells the client on the main thread
 * how its handshake went. Mux events enter handleEvent, which claims the phone by storing its UDID
 * and then runs the whole handshake inside the callback, retrying while the phone waits for trust
 * or a passcode. On success the phone's values are stored for the getters. Two locks divide the
 * state: mutex_ covers the held phone, its handle and its values, while the mutex in Shared covers
 * shutdown and the waits that shutdown must end.
 */
#include "backup/device_watcher.h"

#include "backup/mux_events.h"
#include "platform/dispatch.h"
#include "platform/plist.h"

#include <libimobiledevice/libimobiledevice.h>
#include <libimobiledevice/lockdown.h>
#include <plist/plist.h>

#include <QPair>

#include <cstdio>
#include <cstdlib>

namespace velmor {

namespace {

const char* kClientLabel = "AppleMobileBackupTool";

const QString kRespondTitle = QStringLiteral("Please respond on your iPhone");
const QString kPendingText = QStringLiteral("Please click Trust on your iPhone (you may need to enter your passcode)");
const QString kLockedText = QStringLiteral("Please unlock your iPhone.");

} // namespace

// The output is zeroed first, so empty text leaves 0.0.0 and answers false. Missing parts count as
// 0: "12.4" gives 12, 4, 0, and a part such as "0b2" gives 0.
bool parseVersionString(const QString& text, VersionNumbers* out)
{
    *out = {};
    if (text.isEmpty())
        return false;
    const QStringList parts = text.split(QLatin1Char('.'));
    // The integer value of a part: its leading digits (0 when there are none).
    auto value = [](const QString& part) {
        int v = 0;
        for (QChar c : part.trimmed()) {
            // The limit stops an absurdly long number from overflowing int: a value of at most
            // 100000 may take one more digit, so the result never passes 1000009.
            if (!c.isDigit() || v > 100000)
                break;
            v = v * 10 + c.digitValue();
        }
        return v;
    };
    out->major = value(parts.value(0));
    out->minor = parts.size() > 1 ? value(parts[1]) : 0;
    out->patch = parts.size() > 2 ? value(parts[2]) : 0;
    return true;
}

// These are the final texts, shown once no further try follows, which is why they ask for a
// reconnect where the texts shown between tries do not. Codes without a case of their own get the
// general advice.
QPair<QString, QString> handshakeFailureText(int result)
{
    switch (result) {
    case LockdownPairingDialogPending:
        return {kRespondTitle, QStringLiteral("Please click Trust on your iPhone (you may need to enter your passcode), "
                                              "then unplug and reconnect iPhone again.")};
    case LockdownUserDeniedPairing:
        return {QStringLiteral("Connection is not Trusted"),
                QStringLiteral("Please unplug and reconnect your iPhone, then click 'Trust' on your iPhone.")};
    case LockdownPasswordProtected:
        return {kRespondTitle, QStringLiteral("Please unlock your iPhone, then unplug and reconnect iPhone again.")};
    default:
        return {kRespondTitle, QStringLiteral("Please unlock your iPhone, then click 'Trust' on your iPhone.")};
    }
}

// State shared with hops to the main thread that may outlive the watcher.
struct method1Controller::Shared {
    std::mutex m;
    std::condition_variable cv;
    // Set by stopMethod1 and cleared by startMethod1. While it is set, new events are dropped,
    // hops that have not yet checked it skip their function, and waits on cv end.
    bool shuttingDown = false;
    int inCallback = 0;
};

method1Controller::method1Controller(DeviceWatcherClient* client)
    : client_(client), shared_(std::make_shared<Shared>()), reconnectPause_(MuxEventReader::kReconnectPause)
{
}

method1Controller::~method1Controller()
{
    // The reader must be stopped before the handle is freed, because a handshake still running in
    // its callback uses that handle.
    stopMethod1();
    std::lock_guard lock(mutex_);
    if (device_)
        idevice_free(static_cast<idevice_t>(device_));
    device_ = nullptr;
}

bool method1Controller::startMethod1()
{
    // A second start while the reader exists changes nothing. After stopMethod1 the reader is
    // gone, so a new start has to clear the shutdown flag or each event would be dropped.
    if (reader_)
        return true;
    {
        std::lock_guard lock(shared_->m);
        shared_->shuttingDown = false;
    }
    // The daemon's events are read on a connection of our own: a daemon that starts late
    // (udev starts it when a phone is plugged in) or restarts is found again, and a
    // malformed packet costs one connection, never the process.
    reader_ = std::make_unique<MuxEventReader>(
        [this](int eventType, const QString& udid, int connectionType) { handleEvent(eventType, udid, connectionType); });
    reader_->setReconnectPause(reconnectPause_);
    reader_->start();
    return true;
}

void method1Controller::stopMethod1()
{
    {
        // The flag goes up before the reader is stopped. A callback may be waiting in runOnMain
        // for the main thread, and if that thread is the one stopping the reader, neither would
        // otherwise get further.
        std::lock_guard lock(shared_->m);
        shared_->shuttingDown = true;
        shared_->cv.notify_all();
    }
    // A callback in progress notices the flag at its next wait and returns; the reader's
    // thread ends with it.
    if (reader_)
        reader_->stop();
    reader_.reset();
}

// Handed to the reader only in startMethod1, so a change made while it runs counts from the next
// start.
void method1Controller::setReconnectPause(std::chrono::milliseconds pause) { reconnectPause_ = pause; }

QString method1Controller::getDeviceInfo(const QString& key) const
{
    std::lock_guard lock(mutex_);
    // The UDID is known from the attach event on, while the other keys stay empty until the
    // handshake has delivered the phone's values. Values that are not strings also come back
    // empty.
    if (heldUdid_.isEmpty() || (deviceInfo_.isEmpty() && key != QLatin1String("UDID")))
        return {};
    if (key == QLatin1String("UDID"))
        return heldUdid_;
    const QVariant v = deviceInfo_.value(key);
    return v.typeId() == QMetaType::QString ? v.toString() : QString();
}

QVariantMap method1Controller::deviceInfo() const
{
    std::lock_guard lock(mutex_);
    return deviceInfo_;
}

QString method1Controller::heldUdid() const
{
    std::lock_guard lock(mutex_);
    return heldUdid_;
}

void method1Controller::setSleeper(Sleeper sleeper) { sleeper_ = std::move(sleeper); }

void method1Controller::setEventObserver(EventObserver observer) { observer_ = std::move(observer); }

bool method1Controller::runOnMain(const std::function<void()>& fn)
{
    // On the main thread the function runs directly; queueing it and then waiting would block the
    // very thread that has to run it.
    if (isMainThread()) {
        fn();
        return true;
    }
    // The queued function may run after the waiter has given up, so it holds its own references to
    // the shared state and the done flag instead of pointing into this stack frame.
    auto shared = shared_;
    auto done = std::make_shared<bool>(false);
    dispatchMainAsync([shared, done, fn] {
        bool skip;
        {
            std::lock_guard lock(shared->m);
            skip = shared->shuttingDown;
        }
        // Called with the lock released, since the function may itself stop the watcher, which
        // takes the same lock.
        if (!skip)
            fn();
        std::lock_guard lock(shared->m);
        *done = true;
        shared->cv.notify_all();
    });
    std::unique_lock lock(shared->m);
    shared->cv.wait(lock, [&] { return *done || shared->shuttingDown; });
    // False means that shutdown ended the wait before the function was finished.
    return *done;
}

bool method1Controller::waitInterval()
{
    if (sleeper_)
        return sleeper_(kHandshakeInterval);
    std::unique_lock lock(shared_->m);
    // True means the full interval passed, false that shutdown began. Other notifications on cv do
    // not end the wait, because the flag is tested again after each wake-up.
    return !shared_->cv.wait_for(lock, kHandshakeInterval, [&] { return shared_->shuttingDown; });
}

void method1Controller::notify(Event event, const QString& udid)
{
    // deviceInfo() takes mutex_ itself, so callers release that lock before they notify.
    if (observer_)
        observer_(event, udid, deviceInfo());
}

void method1Controller::report(const QString& title, const QString& message)
{
    std::fprintf(stderr, "device: %s %s\n", qPrintable(title), qPrintable(message));
    std::fflush(stderr);
    // Blocks until the client has handled the text or shutdown begins, so messages reach the
    // client in the order of the handshake steps.
    if (client_)
        runOnMain([this, title, message] { client_->deviceConnected(title, message); });
}

void method1Controller::reportDisconnected()
{
    if (client_)
        runOnMain([this] { client_->deviceDisconnected(); });
}

void method1Controller::handleEvent(int eventType, const QString& udid, int connectionType)
{
    {
        std::lock_guard lock(shared_->m);
        if (shared_->shuttingDown)
            return;
        ++shared_->inCallback;
    }
    // Undoes the count on each way out of the handler, including the early returns below.
    struct Leave {
        Shared* s;
        ~Leave()
        {
            std::lock_guard lock(s->m);
            --s->inCallback;
            s->cv.notify_all();
        }
    } leave{shared_.get()};

    if (connectionType != CONNECTION_USBMUXD || udid.isEmpty())
        return;
    if (eventType == IDEVICE_DEVICE_ADD || eventType == IDEVICE_DEVICE_PAIRED) {
        {
            std::lock_guard lock(mutex_);
            // The first phone wins: a second one is ignored while the first is held. A failed
            // handshake keeps the UDID too, so another add or paired event starts no new attempt
            // until the removal clears it.
            if (!heldUdid_.isEmpty())
                return;
            heldUdid_ = udid;
        }
        notify(Event::Attached, udid);
        connectionAttempt();
    } else if (eventType == IDEVICE_DEVICE_REMOVE) {
        {
            std::lock_guard lock(mutex_);
            // Removal of a phone that was ignored at plug-in must not disturb the held one.
            if (heldUdid_.isEmpty() || heldUdid_ != udid)
                return;
            if (device_)
                idevice_free(static_cast<idevice_t>(device_));
            device_ = nullptr;
        }
        // Sent before the values are cleared, so the observer still receives what was known of the
        // phone.
        notify(Event::Removed, udid);
        // Forgotten before the main thread hears of the removal: a backup's finish step
        // that runs from then on must find no phone, never the one just unplugged.
        {
            std::lock_guard lock(mutex_);
            heldUdid_.clear();
            deviceInfo_.clear();
        }
        reportDisconnected();
    }
}

int method1Controller::connectionAttempt()
{
    const QString udid = heldUdid();
    const QByteArray udidBytes = udid.toUtf8();
    // Opens the held device afresh (the handle is shared with readers of the state).
    auto reopen = [&]() -> bool {
        idevice_t dev = nullptr;
        bool ok = idevice_new_with_options(&dev, udidBytes.constData(), IDEVICE_LOOKUP_USBMUX) == IDEVICE_E_SUCCESS;
        std::lock_guard lock(mutex_);
        if (device_)
            idevice_free(static_cast<idevice_t>(device_));
        device_ = ok ? dev : nullptr;
        return ok;
    };
    auto dropDevice = [&] {
        std::lock_guard lock(mutex_);
        if (device_)
            idevice_free(static_cast<idevice_t>(device_));
        device_ = nullptr;
    };

    int result = LockdownSuccess;
    lockdownd_client_t client = nullptr;
    for (int tries = 1;; ++tries) {
        // Each try starts on a fresh handle. A failed open has already left device_ null, so this
        // exit needs no dropDevice().
        if (!reopen()) {
            notify(Event::Failed, udid);
            report(QStringLiteral("iDevice Connect Error 1"),
                   QStringLiteral("Please unplug your iPhone and reconnect it again."));
            return -1;
        }
        idevice_t dev;
        {
            std::lock_guard lock(mutex_);
            dev = static_cast<idevice_t>(device_);
        }
        // Example: the first try answers that the trust dialog is pending, so the client gets the
        // trust text and the loop waits one interval; if the user has tapped Trust by the second
        // try, it succeeds and the loop ends with retry false.
        result = lockdownd_client_new_with_handshake(dev, &client, kClientLabel);
        std::fprintf(stderr, "device: handshake %d of %d answered %d\n", tries, kMaxHandshakes, result);
        std::fflush(stderr);
        bool retry = false;
        if (result == LockdownPairingDialogPending) {
            notify(Event::TrustPending, udid);
            report(kRespondTitle, kPendingText);
            retry = true;
        } else if (result == LockdownPasswordProtected) {
            notify(Event::Locked, udid);
            report(kRespondTitle, kLockedText);
            retry = true;
        } else if (result == LockdownMuxError) {
            retry = reopen();
        }
        if (!retry)
            break;
        if (!waitInterval() || tries >= kMaxHandshakes)
            break;
    }

    if (result != LockdownSuccess) {
        if (client)
            lockdownd_client_free(client);
        // Reached by a final refusal, by the last allowed try and by a shutdown during the wait.
        notify(result == LockdownUserDeniedPairing ? Event::Denied : Event::Failed, udid);
        auto text = handshakeFailureText(result);
        report(text.first, text.second);
        dropDevice();
        return result;
    }

    plist_t values = nullptr;
    // With neither domain nor key given, lockdownd returns its general values as one dictionary.
    const lockdownd_error_t read = lockdownd_get_value(client, nullptr, nullptr, &values);
    if (read != LOCKDOWN_E_SUCCESS) {
        // The handshake went through but the session answers nothing: under TLS 1.3 a
        // phone that refuses the host's certificate says so only after the handshake.
        // That is a failed handshake for the user, not a row left waiting.
        if (values)
            plist_free(values);
        lockdownd_client_free(client);
        notify(Event::Failed, udid);
        const auto text = handshakeFailureText(read);
        report(text.first, text.second);
        dropDevice();
        return read;
    }
    QVariantMap info;
    if (values) {
        char* bin = nullptr;
        uint32_t len = 0;
        // The binary form carries the values from libplist's tree into the program's own parser;
        // the buffer and the tree are released separately.
        plist_to_bin(values, &bin, &len);
        if (bin) {
            info = plist::parse(QByteArray(bin, int(len))).value_or(QVariant()).toMap();
            free(bin);
        }
        plist_free(values);
    }
    lockdownd_client_free(client);
    bool haveBoth;
    {
        std::lock_guard lock(mutex_);
        // An empty or unreadable answer does not overwrite the stored values.
        if (!info.isEmpty())
            deviceInfo_ = info;
        haveBoth = !heldUdid_.isEmpty() && !deviceInfo_.isEmpty();
    }
    if (haveBoth) {
        notify(Event::Trusted, udid);
        // Success uses the same client call as the failures and is marked by an empty title and
        // message.
        report(QString(), QString());
    }
    return result;
}

} // namespace velmor
