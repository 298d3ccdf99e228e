#pragma once
// The USB multiplexer daemon's device events, read on a connection of our own instead of
// through the device library's event thread. That thread answers a malformed packet by
// reconnecting without closing its socket, so a daemon (or anything listening on its
// socket) that keeps sending bad packets makes it leak a descriptor per packet until the
// C library aborts the process. Here every packet is bounded and checked: a packet that
// is no event drops the connection (closing it) and a new one is made after a pause; an
// event whose fields have the wrong types is skipped.
//
// The protocol is the daemon's property-list protocol (version 1): a 16-byte header of
// little-endian 32-bit words (whole length, version 1, message type 8, tag) and an XML
// property list. The daemon is found as the device library finds it: USBMUXD_SOCKET_ADDRESS
// ("UNIX:<path>" or "<host>:<port>"), else /var/run/usbmuxd.
#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace velmor {

struct MuxEvent {
    enum class Type { Attached, Detached, Paired };
    Type type = Type::Attached;
    uint32_t deviceId = 0;
    // The phone's UDID (Attached only: the others name the device by its id).
    QString udid;
    // True for a phone on USB (the daemon's "USB"), false for one on the network.
    bool usb = true;
};

// Packets longer than this are refused (the daemon's events are a few hundred bytes).
constexpr uint32_t kMaxMuxPacket = 64 * 1024;
constexpr uint32_t kMuxHeaderSize = 16;

// The whole length a packet header announces, or nullopt when the header is no plist
// packet of version 1 within the bound.
std::optional<uint32_t> muxPacketLength(const char (&header)[kMuxHeaderSize]);
// The message of a packet's body: a dictionary with a text MessageType; nullopt otherwise.
std::optional<QVariantMap> muxMessage(const QByteArray& body);
// The event a message carries; nullopt for other messages and for events whose fields
// have the wrong types.
std::optional<MuxEvent> muxEvent(const QVariantMap& message);
// A packet of the plist protocol around a message (for requests).
QByteArray muxPacket(const QVariantMap& message, uint32_t tag);

class MuxEventReader {
public:
    // The device library's event codes: 1 added, 2 removed, 3 paired; the connection type
    // 1 for USB, 2 for the network.
    using Callback = std::function<void(int eventType, const QString& udid, int connectionType)>;

    // Waits between a lost connection and the next; the daemon may be restarting.
    static constexpr std::chrono::milliseconds kReconnectPause{1000};
    // The daemon must answer the Listen request within this time.
    static constexpr std::chrono::milliseconds kAnswerTimeout{5000};

    explicit MuxEventReader(Callback callback);
    ~MuxEventReader();
    MuxEventReader(const MuxEventReader&) = delete;
    MuxEventReader& operator=(const MuxEventReader&) = delete;

    // Starts the reading thread (once).
    void start();
    // Stops and joins it; events in delivery finish first.
    void stop();

    void setReconnectPause(std::chrono::milliseconds pause) { pause_ = pause; }
    // Connections made so far (each one closed before the next).
    int connections() const { return connections_; }
    // Packets that were no event and cost the connection.
    int rejectedPackets() const { return rejected_; }

private:
    void run();
    bool listenOnce();
    int connectToDaemon() const;
    bool waitReadable(int fd, int timeoutMs) const;
    bool readFull(int fd, char* buf, size_t n, int timeoutMs) const;
    void deliver(const MuxEvent& event);
    bool pause(std::chrono::milliseconds length);

    Callback callback_;
    std::chrono::milliseconds pause_ = kReconnectPause;
    std::thread thread_;
    int stopPipe_[2] = {-1, -1};
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::atomic<int> rejected_{0};
    // The phones announced and not yet removed, by device id.
    struct Announced {
        QString udid;
        bool usb = true;
    };
    std::map<uint32_t, Announced> attached_;
};

} // namespace velmor
