#pragma once
// A simulated phone behind a stand-in for the USB multiplexer daemon: it speaks the
// daemon's property-list protocol (version 1) on a local socket that the device library
// reaches through USBMUXD_SOCKET_ADDRESS=UNIX:<path>, and the phone's lockdown service
// (query type, values, pairing with every trust answer, sessions in plain text, service
// starts) behind the daemon's Connect. Everything the host side keeps (pair records,
// SystemBUID) lives in the stand-in, so each test is isolated.
//
// Services started through lockdown are served by handlers the test registers by
// name; each runs on the tunnel's own thread with a plain socket (under service TLS the
// stand-in relays it to the TLS tunnel).
//
// Every wait has a time limit: a client that stops talking is dropped, never waited for.
#include "kit/sim_tls.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

namespace velmor::sim {

// The phone's answer to one Pair request.
enum class PairAnswer { Success, Pending, Denied, Locked };

struct SimPhone {
    QString udid;
    // The lockdown values of the empty domain ("UDID" is filled in from udid).
    QVariantMap values;
    // One answer per Pair request, in order; Success once they are used up.
    std::deque<PairAnswer> pairAnswers;
    // StartSession answers "PasswordProtected" this many times (a phone that trusts the
    // host but is locked).
    int lockedSessions = 0;
    // Announced by an Attached event but missing from the device list, so opening it fails.
    bool unlisted = false;
};

// Framing helpers shared by the services (all with a time limit per wait).
bool readFull(int fd, void* buf, size_t n, int timeoutMs = 10000);
bool writeFull(int fd, const void* buf, size_t n);
// A lockdown-style message: 4-byte big-endian length, then a property list.
std::optional<QVariant> readPlistMessage(int fd, int timeoutMs = 10000);
bool writePlistMessage(int fd, const QVariant& value, bool binary = false);

class SimDevice {
public:
    // A service handler: the tunnel's socket (closed by the stand-in afterwards) and the
    // phone's UDID.
    using ServiceHandler = std::function<void(int fd, const QString& udid)>;

    // Listens on a new socket in a private temporary folder.
    SimDevice();
    ~SimDevice();
    SimDevice(const SimDevice&) = delete;
    SimDevice& operator=(const SimDevice&) = delete;

    bool started() const { return listenFd_ >= 0; }
    // "UNIX:<path>", the value for USBMUXD_SOCKET_ADDRESS.
    QString socketAddress() const;
    // Sets USBMUXD_SOCKET_ADDRESS for this process.
    void exportAddress() const;

    // Plugs a phone in (an Attached event to every listener); answers its DeviceID.
    int attach(SimPhone phone);
    // Unplugs it: a Detached event, and its open tunnels are closed.
    void detach(int deviceId);
    // Sends a Paired event for an attached phone.
    void sendPaired(int deviceId);

    void registerService(const QString& name, ServiceHandler handler);

    // A hostile daemon: raw bytes, or a message of the event protocol, to every client that
    // listens for events.
    void sendRawToListeners(const QByteArray& bytes);
    void sendToListeners(const QVariantMap& message);

    // TLS of the sessions and services started from now on.
    void setTls(TlsMode mode);
    TlsMode tls() const;
    // A host paired with the phone before: the daemon keeps a pair record made as the host
    // makes one, and the phone trusts that host. With matching false the phone remembers
    // other certificates under the same HostID (the host's record was replaced): the
    // session's TLS handshake fails.
    void pairInAdvance(const QString& udid, bool matching = true);
    // TLS handshakes the phone refused, and those it completed.
    int refusedHandshakes() const;
    int tlsHandshakes() const;

    // Lockdown requests seen, as "<Request>" or "<Request> <Key>" / "StartService <name>".
    QStringList lockdownLog() const;
    int pairRequests() const;
    // Count of open client connections that listen for events.
    int listeners() const;
    // Listen requests answered so far.
    int listenRequests() const;
    // Waits (bounded) until at least n clients listen for events.
    bool waitForListeners(int n, int timeoutMs = 5000) const;

    void stop();

private:
    struct Phone {
        int deviceId = 0;
        SimPhone config;
        bool attached = true;
    };
    struct Conn {
        int fd = -1;
        bool listening = false;
        int tunnelDevice = 0;
        std::mutex writeMutex;
    };

    void acceptLoop();
    void serveClient(std::shared_ptr<Conn> conn);
    bool sendMux(Conn& conn, quint32 tag, const QVariantMap& message);
    void broadcast(const QVariantMap& message);
    QVariantMap deviceEntry(const Phone& phone) const;
    void serveLockdown(int fd, int deviceId);
    void serveService(int fd, int deviceId, quint16 port);
    struct LockdownSession {
        bool open = false;
        // The answer turns TLS on (after StartSession) or off (after StopSession).
        bool startTls = false;
        bool stopTls = false;
    };
    QVariantMap lockdownAnswer(int deviceId, const QVariantMap& request, LockdownSession* session);
    std::optional<PhoneTrust> trustOf(int deviceId) const;

    QString folder_;
    QString path_;
    int listenFd_ = -1;
    int stopPipe_[2] = {-1, -1};
    std::thread acceptThread_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::thread> clientThreads_;
    std::vector<std::shared_ptr<Conn>> conns_;
    std::map<int, Phone> phones_;
    std::map<QString, QByteArray> pairRecords_;
    // The hosts each phone trusts (the phone's own memory, kept across plugging).
    std::map<QString, PhoneTrust> trusted_;
    std::map<QString, ServiceHandler> services_;
    struct ServicePort {
        QString name;
        bool tls = false;
    };
    std::map<quint16, ServicePort> servicePorts_;
    TlsMode tls_ = TlsMode::fromEnvironment();
    int refusedHandshakes_ = 0;
    int tlsHandshakes_ = 0;
    quint16 nextPort_ = 49152;
    int nextDeviceId_ = 1;
    QStringList log_;
    int pairRequests_ = 0;
    int listenRequests_ = 0;
    std::atomic<bool> stopping_{false};
};

} // namespace velmor::sim
