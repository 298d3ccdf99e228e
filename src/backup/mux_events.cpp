/*
 * Keeps a background connection to the multiplexer daemon and turns its packets into added,
 * removed and paired callbacks. The reader thread runs run(), which calls listenOnce() for one
 * connection after another; there the bytes pass through muxPacketLength(), muxMessage() and
 * muxEvent() to deliver(). The map attached_ is touched by that thread alone, so it needs no lock,
 * and the callback runs on that thread too. Other threads reach the reader through stopping_ and
 * the stop pipe, which wakes its blocking waits.
 */
#include "backup/mux_events.h"

#include "platform/plist.h"

#include <QtEndian>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace velmor {

namespace {

constexpr uint32_t kProtocolVersion = 1;
constexpr uint32_t kMessagePlist = 8;
const char* kDefaultSocket = "/var/run/usbmuxd";

// The device library's event codes and connection types.
constexpr int kEventAdded = 1, kEventRemoved = 2, kEventPaired = 3;
constexpr int kConnectionUsb = 1, kConnectionNetwork = 2;

// A whole-number field of a message: integers only (a text or a real is the wrong type).
std::optional<uint32_t> idField(const QVariant& v)
{
    // The type is checked first because toLongLong() would also convert a text such as "12" or
    // round a real.
    if (v.typeId() != QMetaType::LongLong && v.typeId() != QMetaType::ULongLong && v.typeId() != QMetaType::Int &&
        v.typeId() != QMetaType::UInt)
        return std::nullopt;
    // An unsigned value beyond the signed 64-bit range comes out negative here, so the range test
    // below refuses it as well.
    const qint64 id = v.toLongLong();
    if (id < 0 || id > 0xFFFFFFFFll)
        return std::nullopt;
    return uint32_t(id);
}

// The phone's UDID from its serial number: newer phones report 24 hexadecimal digits,
// whose UDID has a dash after the eighth (as the device library writes it).
QString udidOf(const QString& serial)
{
    // "0123456789ABCDEF01234567" becomes "01234567-89ABCDEF01234567". Serials of other lengths, or
    // with a dash already, pass unchanged.
    if (serial.size() == 24 && !serial.contains(QLatin1Char('-')))
        return serial.left(8) + QLatin1Char('-') + serial.mid(8);
    return serial;
}

} // namespace

std::optional<uint32_t> muxPacketLength(const char (&header)[kMuxHeaderSize])
{
    const uint32_t length = qFromLittleEndian<uint32_t>(header);
    const uint32_t version = qFromLittleEndian<uint32_t>(header + 4);
    const uint32_t message = qFromLittleEndian<uint32_t>(header + 8);
    // The lower bound matters as much as the upper one: listenOnce() subtracts the header size
    // from this unsigned length, and a length of 10 would wrap to a huge body size. A length of
    // exactly 16 is accepted and means an empty body.
    if (length < kMuxHeaderSize || length > kMaxMuxPacket || version != kProtocolVersion || message != kMessagePlist)
        return std::nullopt;
    return length;
}

std::optional<QVariantMap> muxMessage(const QByteArray& body)
{
    const auto value = plist::parse(body);
    if (!value || value->typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap message = value->toMap();
    if (message.value(QStringLiteral("MessageType")).typeId() != QMetaType::QString)
        return std::nullopt;
    return message;
}

// Detached and Paired events leave with an empty udid and the default usb, since deliver() takes
// both from what the matching Attached event stored. The device id is required for all three
// types.
std::optional<MuxEvent> muxEvent(const QVariantMap& message)
{
    const QString type = message.value(QStringLiteral("MessageType")).toString();
    MuxEvent event;
    if (type == QLatin1String("Attached")) {
        event.type = MuxEvent::Type::Attached;
        const QVariant props = message.value(QStringLiteral("Properties"));
        if (props.typeId() != QMetaType::QVariantMap)
            return std::nullopt;
        const QVariantMap p = props.toMap();
        const QVariant serial = p.value(QStringLiteral("SerialNumber"));
        const QVariant connection = p.value(QStringLiteral("ConnectionType"));
        if (serial.typeId() != QMetaType::QString || serial.toString().isEmpty() ||
            serial.toString().size() > 64 || connection.typeId() != QMetaType::QString)
            return std::nullopt;
        event.udid = udidOf(serial.toString());
        // Any text other than "USB" counts as a network connection; a missing or non-text
        // ConnectionType has already refused the event.
        event.usb = connection.toString() == QLatin1String("USB");
    } else if (type == QLatin1String("Detached")) {
        event.type = MuxEvent::Type::Detached;
    } else if (type == QLatin1String("Paired")) {
        event.type = MuxEvent::Type::Paired;
    } else {
        return std::nullopt;
    }
    const auto id = idField(message.value(QStringLiteral("DeviceID")));
    if (!id)
        return std::nullopt;
    event.deviceId = *id;
    return event;
}

QByteArray muxPacket(const QVariantMap& message, uint32_t tag)
{
    const QByteArray body = plist::serialize(message, plist::Format::Xml);
    QByteArray packet(kMuxHeaderSize, '\0');
    // The announced length includes the header: a body of 300 bytes is sent as 316.
    qToLittleEndian<uint32_t>(uint32_t(kMuxHeaderSize + body.size()), packet.data());
    qToLittleEndian<uint32_t>(kProtocolVersion, packet.data() + 4);
    qToLittleEndian<uint32_t>(kMessagePlist, packet.data() + 8);
    qToLittleEndian<uint32_t>(tag, packet.data() + 12);
    return packet + body;
}

MuxEventReader::MuxEventReader(Callback callback) : callback_(std::move(callback)) {}

MuxEventReader::~MuxEventReader() { stop(); }

void MuxEventReader::start()
{
    if (thread_.joinable())
        return;
    if (::pipe2(stopPipe_, O_CLOEXEC) != 0)
        return;
    // Cleared before the thread exists; after an earlier stop() the flag is still set, and run()
    // would return at once.
    stopping_ = false;
    thread_ = std::thread([this] { run(); });
}

// May be called repeatedly, as the destructor does after an explicit stop: the descriptors are
// then -1 and the thread is no longer joinable. It must not be called from the callback, because a
// thread cannot join itself.
void MuxEventReader::stop()
{
    stopping_ = true;
    if (stopPipe_[1] >= 0) {
        // The byte is never read back, so the pipe stays readable and each later poll returns at
        // once too.
        const char c = 0;
        [[maybe_unused]] ssize_t n = ::write(stopPipe_[1], &c, 1);
    }
    // The join comes before the closing: the thread may still be polling the pipe, and a closed
    // descriptor's number could be reused for something else.
    if (thread_.joinable())
        thread_.join();
    for (int& fd : stopPipe_) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

int MuxEventReader::connectToDaemon() const
{
    const QByteArray address = qgetenv("USBMUXD_SOCKET_ADDRESS");
    if (address.isEmpty() || address.startsWith("UNIX:")) {
        // Skips the five characters of "UNIX:", so "UNIX:/tmp/mux" gives "/tmp/mux".
        const QByteArray path = address.isEmpty() ? QByteArray(kDefaultSocket) : address.mid(5);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // A path that fills sun_path entirely is refused too, which leaves room for the
        // terminating zero that addr{} provides.
        if (size_t(path.size()) >= sizeof(addr.sun_path))
            return -1;
        std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0)
            return fd;
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    // The last colon separates the port, so a host may contain colons itself: "::1:1234" gives
    // "::1" and "1234". An address with no colon or an empty host is refused.
    const qsizetype colon = address.lastIndexOf(':');
    if (colon <= 0)
        return -1;
    const QByteArray host = address.left(colon), port = address.mid(colon + 1);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.constData(), port.constData(), &hints, &found) != 0)
        return -1;
    int fd = -1;
    for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd >= 0 && ::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            ::close(fd);
            // Back to -1 so that the loop goes on to the next address; a connected descriptor ends
            // it.
            fd = -1;
        }
    }
    ::freeaddrinfo(found);
    return fd;
}

// Waits for data or a stop request; a negative timeout waits without limit. False means timeout,
// failure or stop, and a stop wins even when data is waiting. A hang-up can return true, and the
// recv() in readFull() then reports it.
bool MuxEventReader::waitReadable(int fd, int timeoutMs) const
{
    pollfd p[2] = {{fd, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    for (;;) {
        const int r = ::poll(p, 2, timeoutMs);
        if (r < 0 && errno == EINTR)
            continue;
        return r > 0 && !(p[1].revents & POLLIN) && !stopping_;
    }
}

bool MuxEventReader::readFull(int fd, char* buf, size_t n, int timeoutMs) const
{
    while (n > 0) {
        if (!waitReadable(fd, timeoutMs))
            return false;
        const ssize_t got = ::recv(fd, buf, n, 0);
        if (got < 0 && errno == EINTR)
            continue;
        // Zero means the daemon closed the connection, so a packet cut off midway is a failure.
        if (got <= 0)
            return false;
        buf += got;
        n -= size_t(got);
    }
    return true;
}

bool MuxEventReader::pause(std::chrono::milliseconds length)
{
    pollfd p{stopPipe_[0], POLLIN, 0};
    ::poll(&p, 1, int(length.count()));
    return !stopping_;
}

void MuxEventReader::deliver(const MuxEvent& event)
{
    const QString& udid = event.udid;
    switch (event.type) {
    case MuxEvent::Type::Attached: {
        // A daemon announces the phones present again on every new connection.
        auto known = attached_.find(event.deviceId);
        if (known != attached_.end() && known->second.udid == udid && known->second.usb == event.usb)
            return;
        // A known id with another udid or connection type replaces the entry and is reported as
        // added, without a removal first.
        attached_[event.deviceId] = {udid, event.usb};
        callback_(kEventAdded, udid, event.usb ? kConnectionUsb : kConnectionNetwork);
        return;
    }
    case MuxEvent::Type::Detached:
    case MuxEvent::Type::Paired: {
        auto known = attached_.find(event.deviceId);
        if (known == attached_.end())
            return;
        // Copied because the erase below destroys the map's entry before the callback needs it.
        const Announced phone = known->second;
        if (event.type == MuxEvent::Type::Detached)
            attached_.erase(known);
        callback_(event.type == MuxEvent::Type::Detached ? kEventRemoved : kEventPaired, phone.udid,
                  phone.usb ? kConnectionUsb : kConnectionNetwork);
        return;
    }
    }
}

// Serves one connection until it fails, is refused or a stop is requested. The result tells
// whether the daemon accepted the Listen request.
bool MuxEventReader::listenOnce()
{
    const int fd = connectToDaemon();
    if (fd < 0)
        return false;
    ++connections_;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    const QByteArray listen = muxPacket({{QStringLiteral("MessageType"), QStringLiteral("Listen")},
                                         {QStringLiteral("ClientVersionString"), QStringLiteral("velmor")},
                                         {QStringLiteral("ProgName"), QStringLiteral("velmor")},
                                         {QStringLiteral("kLibUSBMuxVersion"), 3}},
                                        1);
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE, which by default
    // ends the process.
    if (::send(fd, listen.constData(), size_t(listen.size()), MSG_NOSIGNAL) != listen.size())
        return false;
    bool answered = false;
    while (!stopping_) {
        char header[kMuxHeaderSize];
        // Before the answer the daemon must be quick; afterwards events come when they come.
        if (!readFull(fd, header, sizeof(header), answered ? -1 : int(kAnswerTimeout.count())))
            return answered;
        const auto length = muxPacketLength(header);
        QByteArray body;
        std::optional<QVariantMap> message;
        if (length) {
            body.resize(qsizetype(*length - kMuxHeaderSize));
            // The body keeps its time limit even after the answer: once a header has arrived, a
            // daemon that stalls midway loses the connection.
            if (!readFull(fd, body.data(), size_t(body.size()), int(kAnswerTimeout.count())))
                return answered;
            message = muxMessage(body);
        }
        // Reached for a bad header as well as a bad body. After either one the start of the next
        // packet can't be relied on, so the connection is dropped.
        if (!message) {
            ++rejected_;
            std::fprintf(stderr, "device: the multiplexer sent a packet that is no event; reconnecting\n");
            return answered;
        }
        const QString type = message->value(QStringLiteral("MessageType")).toString();
        if (!answered) {
            if (type != QLatin1String("Result") || message->value(QStringLiteral("Number")).toInt() != 0)
                return false;
            answered = true;
            continue;
        }
        // A well-formed message that is no usable event is skipped and the connection stays.
        if (auto event = muxEvent(*message))
            deliver(*event);
    }
    return answered;
}

void MuxEventReader::run()
{
    while (!stopping_) {
        listenOnce();
        // A requested stop leaves before the loop below, so no removals are reported for phones
        // still attached.
        if (stopping_)
            break;
        // The connection is gone: the phones it announced are gone with it until a new one
        // announces them again.
        while (!attached_.empty()) {
            const Announced phone = attached_.begin()->second;
            // Each entry is erased before its callback, so the loop shrinks the map until it is
            // empty.
            attached_.erase(attached_.begin());
            callback_(kEventRemoved, phone.udid, phone.usb ? kConnectionUsb : kConnectionNetwork);
        }
        if (!pause(pause_))
            break;
    }
}

} // namespace velmor
