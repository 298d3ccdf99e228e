#pragma once
// method1Controller: watches USB for iPhones (the multiplexer daemon's events, read by
// MuxEventReader; the handshake through libimobiledevice), takes the first one plugged in, runs the lockdown handshake with it (retrying while the
// phone waits for the user to tap Trust or to unlock it), reads its values into the
// device information and reports the outcome on the main thread.
//
// The held UDID, the device handle and the device information are guarded by one mutex
// and handed out as copies, so the main thread and backup threads may ask at any time,
// also while the device is being removed.
#include <QString>
#include <QVariantMap>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace velmor {

class MuxEventReader;

// Handshake results of the device library used here.
enum LockdownResult : int {
    LockdownSuccess = 0,
    LockdownMuxError = -8,
    LockdownPasswordProtected = -17,
    LockdownUserDeniedPairing = -18,
    LockdownPairingDialogPending = -19,
};

// parseVersionString: "major.minor.patch", missing parts 0; NO for an empty text.
struct VersionNumbers {
    int major = 0;
    int minor = 0;
    int patch = 0;
};
bool parseVersionString(const QString& text, VersionNumbers* out);

// The (title, message) shown for a handshake that ended with result, after the tries
// ran out (pending or locked) or at once (denied, other).
QPair<QString, QString> handshakeFailureText(int result);

// The side that receives the outcome, on the main thread.
class DeviceWatcherClient {
public:
    virtual ~DeviceWatcherClient() = default;
    // deviceConnected:errorMessage: an empty title means success.
    virtual void deviceConnected(const QString& title, const QString& message) = 0;
    // deviceDisconnected: the held device was removed.
    virtual void deviceDisconnected() = 0;
};

class method1Controller {
public:
    // What happened, for tools and logs (called on the event thread, before the report).
    enum class Event { Attached, Trusted, TrustPending, Denied, Locked, Failed, Removed };
    using EventObserver = std::function<void(Event, const QString& udid, const QVariantMap& info)>;
    // Waits between handshakes; answers false when the watcher is shutting down.
    using Sleeper = std::function<bool(std::chrono::milliseconds)>;

    static constexpr int kMaxHandshakes = 29;
    static constexpr std::chrono::milliseconds kHandshakeInterval{4000};

    explicit method1Controller(DeviceWatcherClient* client);
    // Cancels the event subscription and frees the held device.
    ~method1Controller();
    method1Controller(const method1Controller&) = delete;
    method1Controller& operator=(const method1Controller&) = delete;

    // startMethod1: starts reading the device events; answers YES.
    bool startMethod1();
    // Stops reading them (also done by the destructor).
    void stopMethod1();
    // The event reader while listening (tests look at its connections).
    const MuxEventReader* eventReader() const { return reader_.get(); }
    // The pause before the reader connects again after a lost or refused connection.
    void setReconnectPause(std::chrono::milliseconds pause);

    // getDeviceInfo: "" without a held device or information; "UDID" the held id;
    // otherwise the text value of the key. Any thread.
    QString getDeviceInfo(const QString& key) const;
    QVariantMap deviceInfo() const;
    QString heldUdid() const;

    // Tests and tools: replaces the 4-second wait (the default waits on a condition that
    // the destructor wakes) and observes events.
    void setSleeper(Sleeper sleeper);
    void setEventObserver(EventObserver observer);

    // The library's event, as the callback receives it (public for tests of the rules).
    void handleEvent(int eventType, const QString& udid, int connectionType);

private:
    struct Shared;
    int connectionAttempt();
    void report(const QString& title, const QString& message);
    void reportDisconnected();
    bool runOnMain(const std::function<void()>& fn);
    void notify(Event event, const QString& udid);
    bool waitInterval();

    DeviceWatcherClient* client_;
    std::shared_ptr<Shared> shared_;
    mutable std::mutex mutex_; // held id, handle, information
    QString heldUdid_;
    void* device_ = nullptr; // idevice_t
    QVariantMap deviceInfo_;
    Sleeper sleeper_;
    EventObserver observer_;
    std::unique_ptr<MuxEventReader> reader_;
    std::chrono::milliseconds reconnectPause_;
};

} // namespace velmor
