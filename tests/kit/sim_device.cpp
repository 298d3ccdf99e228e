/*
 * Plays a usbmuxd daemon and the phones behind it on a private Unix socket, so that host code can
 * be tested without hardware. The accept thread starts one thread per connection, which answers
 * mux messages until a Connect turns that connection into a tunnel to lockdown or to a service. To
 * reach a service, a host is trusted first, opens a session, asks StartService for a port and
 * connects to that port over a new connection. Where both locks are needed, mutex_ is taken before
 * a connection's writeMutex, and new code must keep that order.
 */
#include "kit/sim_device.h"

#include "platform/plist.h"

#include <QDir>
#include <QUuid>


#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace velmor::sim {

namespace {

// Connect accepts this port on an attached phone at once; other ports must first have been handed
// out by StartService.
constexpr quint16 kLockdownPort = 62078;

// ReadBUID answers this same value that pairInAdvance puts into its records, so a host comparing
// the two finds them equal.
const QString kSystemBuid = QStringLiteral("SIM-SYSTEM-BUID-0001");
const QByteArray kEscrowBag(32, '\x5a');

// The status answer of the mux protocol. serveClient uses 0 for done, 1 for a message type it does
// not know, 2 for a missing pair record and 3 for a refused Connect.
QVariantMap result(int number)
{
    return {{QStringLiteral("MessageType"), QStringLiteral("Result")}, {QStringLiteral("Number"), number}};
}

} // namespace

// Collects exactly n bytes, however the stream splits them. The timeout applies to each wait for
// more data, not to the whole read, so a slow but steady sender may take longer in total. On
// false, the bytes read so far are gone from the stream and the connection cannot be resumed at a
// message boundary. With n of 0 it succeeds without touching the descriptor.
bool readFull(int fd, void* buf, size_t n, int timeoutMs)
{
    auto* p = static_cast<char*>(buf);
    while (n > 0) {
        pollfd pfd{fd, POLLIN, 0};
        int r = ::poll(&pfd, 1, timeoutMs);
        if (r < 0 && errno == EINTR)
            continue;
        // Zero from poll is the timeout; below, zero from recv means that the peer has closed its
        // side.
        if (r <= 0)
            return false;
        ssize_t got = ::recv(fd, p, n, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        p += got;
        n -= size_t(got);
    }
    return true;
}

bool writeFull(int fd, const void* buf, size_t n)
{
    const auto* p = static_cast<const char*>(buf);
    while (n > 0) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE
        // would end the whole test process. send may take only part of the data, hence the loop.
        ssize_t put = ::send(fd, p, n, MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        p += put;
        n -= size_t(put);
    }
    return true;
}

// Lockdown framing: a 4-byte big-endian length, then the plist. A plist of 300 bytes is preceded
// by 00 00 01 2C.
std::optional<QVariant> readPlistMessage(int fd, int timeoutMs)
{
    quint32 be = 0;
    if (!readFull(fd, &be, 4, timeoutMs))
        return std::nullopt;
    quint32 len = ntohl(be);
    // The length comes from the peer, so it is capped at 64 MiB before memory is allocated for it.
    if (len > 64u * 1024 * 1024)
        return std::nullopt;
    QByteArray bytes(int(len), '\0');
    if (!readFull(fd, bytes.data(), len, timeoutMs))
        return std::nullopt;
    return plist::parse(bytes);
}

bool writePlistMessage(int fd, const QVariant& value, bool binary)
{
    QByteArray bytes = plist::serialize(value, binary ? plist::Format::Binary : plist::Format::Xml);
    quint32 be = htonl(quint32(bytes.size()));
    return writeFull(fd, &be, 4) && writeFull(fd, bytes.constData(), size_t(bytes.size()));
}

// Each step that fails returns before the accept thread starts, leaving an object that serves
// nothing but can still be destroyed. folder_ is set first, so the destructor removes the folder
// even when bind or listen fails.
SimDevice::SimDevice()
{
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array. A folder of
    // its own lets several simulators run side by side.
    char tmpl[] = "/tmp/velmor-sim-XXXXXX";
    if (!::mkdtemp(tmpl))
        return;
    folder_ = QString::fromLocal8Bit(tmpl);
    path_ = folder_ + QStringLiteral("/usbmuxd");
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    QByteArray p = path_.toLocal8Bit();
    // addr was zeroed and the last byte is left out of the copy, so the path stays
    // null-terminated.
    std::strncpy(addr.sun_path, p.constData(), sizeof(addr.sun_path) - 1);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd, 64) != 0) {
        if (fd >= 0)
            ::close(fd);
        return;
    }
    if (::pipe2(stopPipe_, O_CLOEXEC) != 0) {
        ::close(fd);
        return;
    }
    listenFd_ = fd;
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

SimDevice::~SimDevice()
{
    stop();
    // An empty path means the current directory to QDir: without this check, a failed mkdtemp
    // would lead to deleting the working directory.
    if (!folder_.isEmpty())
        QDir(folder_).removeRecursively();
}

QString SimDevice::socketAddress() const { return QStringLiteral("UNIX:") + path_; }

// Changes the environment of the whole process and replaces a value already there, so it belongs
// before the host code makes its first connection.
void SimDevice::exportAddress() const { ::setenv("USBMUXD_SOCKET_ADDRESS", socketAddress().toLocal8Bit(), 1); }

// Ends the threads in a fixed order: first the accept thread, so that no connection is added any
// more, then the clients, and only then are the descriptors they used closed.
void SimDevice::stop()
{
    // The destructor calls stop again after an explicit call; the exchange lets only the first
    // call do the work.
    if (stopping_.exchange(true))
        return;
    if (stopPipe_[1] >= 0) {
        // The byte is not read back by the accept loop; its presence alone wakes the poll there.
        char c = 0;
        (void)!::write(stopPipe_[1], &c, 1);
    }
    if (acceptThread_.joinable())
        acceptThread_.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        // shutdown wakes client threads blocked in a read but leaves the descriptor to them:
        // finish in serveClient closes it.
        for (auto& c : conns_)
            ::shutdown(c->fd, SHUT_RDWR);
        threads.swap(clientThreads_);
    }
    // Joined without mutex_, because each client thread needs that lock in finish before it can
    // end; holding it here would deadlock.
    for (auto& t : threads)
        t.join();
    if (listenFd_ >= 0)
        ::close(listenFd_);
    listenFd_ = -1;
    for (int& fd : stopPipe_) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

void SimDevice::acceptLoop()
{
    while (!stopping_) {
        pollfd pfd[2] = {{listenFd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        // The stop pipe normally ends this wait; the one-second limit makes the loop look at
        // stopping_ again in any case.
        int r = ::poll(pfd, 2, 1000);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 || (pfd[1].revents & POLLIN))
            return;
        if (!(pfd[0].revents & POLLIN))
            continue;
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        auto conn = std::make_shared<Conn>();
        conn->fd = fd;
        // The connection and its thread are recorded under one lock, so stop finds both. The new
        // thread may already run, but its finish waits for this lock before it erases the
        // connection.
        std::lock_guard lock(mutex_);
        conns_.push_back(conn);
        clientThreads_.emplace_back([this, conn] { serveClient(conn); });
    }
}

// Sends one framed message; the tag repeats that of the request, or is 0 for an event nobody asked
// for. Returns false once finish has set the descriptor to -1.
bool SimDevice::sendMux(Conn& conn, quint32 tag, const QVariantMap& message)
{
    QByteArray body = plist::serialize(message, plist::Format::Xml);
    // The length counts the 16 header bytes too: a body of 100 bytes gives 116. The fields go out
    // in the machine's own byte order, unlike the big-endian length of lockdown messages.
    quint32 header[4] = {quint32(16 + body.size()), 1, 8, tag};
    // Keeps header and body together when a broadcast from another thread meets an answer on the
    // same connection.
    std::lock_guard lock(conn.writeMutex);
    return conn.fd >= 0 && writeFull(conn.fd, header, sizeof(header)) &&
           writeFull(conn.fd, body.constData(), size_t(body.size()));
}

void SimDevice::broadcast(const QVariantMap& message)
{
    // The shared pointers keep each connection object alive after mutex_ is released, even if its
    // thread finishes meanwhile. Sending outside mutex_ means a listener that reads slowly does
    // not block the rest of the simulator.
    std::vector<std::shared_ptr<Conn>> targets;
    {
        std::lock_guard lock(mutex_);
        for (auto& c : conns_)
            if (c->listening)
                targets.push_back(c);
    }
    for (auto& c : targets)
        sendMux(*c, 0, message);
}

// Builds the Attached message, which is also used as the entry in the ListDevices answer. Callers
// hold mutex_, since the phone lives in phones_.
QVariantMap SimDevice::deviceEntry(const Phone& phone) const
{
    // Newer phones report their 24-digit serial; the library puts the dash back.
    QString serial = phone.config.udid;
    // For example, "00008030-000000000000001E" has 25 characters with the dash at index 8 and is
    // sent as "00008030000000000000001E". Serials of another shape go out unchanged.
    if (serial.size() == 25 && serial[8] == QLatin1Char('-'))
        serial.remove(8, 1);
    QVariantMap props{{QStringLiteral("SerialNumber"), serial},
                      {QStringLiteral("ConnectionType"), QStringLiteral("USB")},
                      {QStringLiteral("DeviceID"), phone.deviceId},
                      {QStringLiteral("ProductID"), 0x12a8},
                      {QStringLiteral("LocationID"), 0x14100000 + phone.deviceId},
                      {QStringLiteral("ConnectionSpeed"), 480000000}};
    return {{QStringLiteral("MessageType"), QStringLiteral("Attached")},
            {QStringLiteral("DeviceID"), phone.deviceId},
            {QStringLiteral("Properties"), props}};
}

int SimDevice::attach(SimPhone phone)
{
    QVariantMap entry;
    int id;
    {
        std::lock_guard lock(mutex_);
        id = nextDeviceId_++;
        // Both keys are overwritten with the phone's udid, so GetValue cannot contradict the
        // serial sent to listeners. The public key below is only filled in when the caller gave
        // none.
        phone.values.insert(QStringLiteral("UDID"), phone.udid);
        phone.values.insert(QStringLiteral("UniqueDeviceID"), phone.udid);
        if (!phone.values.contains(QStringLiteral("DevicePublicKey")))
            phone.values.insert(QStringLiteral("DevicePublicKey"), devicePublicKeyPem());
        Phone p;
        p.deviceId = id;
        p.config = std::move(phone);
        phones_[id] = std::move(p);
        entry = deviceEntry(phones_[id]);
    }
    // Sent after the lock is released, because broadcast takes mutex_ itself.
    broadcast(entry);
    return id;
}

// The phone stays in phones_ marked as detached, so tunnel threads still running can look it up.
// Its tunnels are shut down before listeners are told, and an unknown id does nothing.
void SimDevice::detach(int deviceId)
{
    {
        std::lock_guard lock(mutex_);
        auto it = phones_.find(deviceId);
        if (it == phones_.end())
            return;
        it->second.attached = false;
        for (auto& c : conns_)
            if (c->tunnelDevice == deviceId)
                ::shutdown(c->fd, SHUT_RDWR);
    }
    broadcast({{QStringLiteral("MessageType"), QStringLiteral("Detached")}, {QStringLiteral("DeviceID"), deviceId}});
}

// Writes the bytes exactly as given, with no header added, so a test can send listeners broken or
// partial frames.
void SimDevice::sendRawToListeners(const QByteArray& bytes)
{
    std::vector<std::shared_ptr<Conn>> targets;
    {
        std::lock_guard lock(mutex_);
        for (auto& c : conns_)
            if (c->listening)
                targets.push_back(c);
    }
    for (auto& c : targets) {
        std::lock_guard lock(c->writeMutex);
        if (c->fd >= 0)
            writeFull(c->fd, bytes.constData(), size_t(bytes.size()));
    }
}

void SimDevice::sendToListeners(const QVariantMap& message) { broadcast(message); }

void SimDevice::sendPaired(int deviceId)
{
    broadcast({{QStringLiteral("MessageType"), QStringLiteral("Paired")}, {QStringLiteral("DeviceID"), deviceId}});
}

// Registering a name again replaces its handler, also for ports already handed out, as
// serveService looks the handler up on each connection.
void SimDevice::registerService(const QString& name, ServiceHandler handler)
{
    std::lock_guard lock(mutex_);
    services_[name] = std::move(handler);
}

// Services take the setting in force when StartService hands out their port; a later change does
// not alter ports already given.
void SimDevice::setTls(TlsMode mode)
{
    std::lock_guard lock(mutex_);
    tls_ = mode;
}

TlsMode SimDevice::tls() const
{
    std::lock_guard lock(mutex_);
    return tls_;
}

// Stores the host's pair record and the phone's memory of it as if they had paired earlier.
// Without matching, both sides share the host ID but hold different certificates: StartSession
// still passes its ID check, and the mismatch shows only in the TLS handshake.
void SimDevice::pairInAdvance(const QString& udid, bool matching)
{
    const QString hostId = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const PairCertificates host = makePairCertificates();
    const PairCertificates remembered = matching ? host : makePairCertificates();
    const QByteArray record =
        plist::serialize(makePairRecord(host, hostId, kSystemBuid, kEscrowBag), plist::Format::Xml);
    std::lock_guard lock(mutex_);
    pairRecords_[udid] = record;
    trusted_[udid] = {hostId, remembered.rootCertificate, remembered.hostCertificate, remembered.deviceCertificate};
}

int SimDevice::refusedHandshakes() const
{
    std::lock_guard lock(mutex_);
    return refusedHandshakes_;
}

int SimDevice::tlsHandshakes() const
{
    std::lock_guard lock(mutex_);
    return tlsHandshakes_;
}

QStringList SimDevice::lockdownLog() const
{
    std::lock_guard lock(mutex_);
    return log_;
}

int SimDevice::pairRequests() const
{
    std::lock_guard lock(mutex_);
    return pairRequests_;
}

int SimDevice::listeners() const
{
    std::lock_guard lock(mutex_);
    int n = 0;
    for (auto& c : conns_)
        n += c->listening && c->fd >= 0;
    return n;
}

int SimDevice::listenRequests() const
{
    std::lock_guard lock(mutex_);
    return listenRequests_;
}

// Waits on changed_, which is notified when a Listen arrives and when a connection ends. Returns
// false if fewer than n listeners are there when the time is up.
bool SimDevice::waitForListeners(int n, int timeoutMs) const
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        int count = 0;
        for (auto& c : conns_)
            count += c->listening && c->fd >= 0;
        return count >= n;
    });
}

// Runs in the connection's own thread. Every way out of the loop leads to finish, the only place
// that closes the descriptor.
void SimDevice::serveClient(std::shared_ptr<Conn> conn)
{
    // mutex_ is held over the close and the erase, so stop and detach, which walk conns_ under it,
    // cannot shut down a descriptor number that has since been reused.
    auto finish = [&] {
        std::lock_guard lock(mutex_);
        {
            // A listener's broadcast writes under the connection's own lock: it sees
            // the descriptor open or already gone, never closed under it.
            std::lock_guard write(conn->writeMutex);
            ::close(conn->fd);
            conn->fd = -1;
        }
        conn->listening = false;
        std::erase(conns_, conn);
        changed_.notify_all();
    };
    while (!stopping_) {
        quint32 header[4];
        // A listener may stay silent for the whole test; a plain request must come soon.
        if (!readFull(conn->fd, header, sizeof(header), conn->listening ? 600000 : 10000))
            break;
        // A length below 16 would wrap around in the unsigned subtraction below; exactly 16 is an
        // empty body.
        if (header[0] < 16 || header[0] > 1024 * 1024)
            break;
        QByteArray body(int(header[0] - 16), '\0');
        if (!readFull(conn->fd, body.data(), body.size()))
            break;
        quint32 tag = header[3];
        // A body that does not parse becomes an empty map, thus an empty type, and is answered
        // with result 1.
        QVariantMap msg = plist::parse(body).value_or(QVariant()).toMap();
        QString type = msg.value(QStringLiteral("MessageType")).toString();
        if (type == QLatin1String("Listen")) {
            // Answered before listening is set, so the host sees the result ahead of any Attached
            // event.
            sendMux(*conn, tag, result(0));
            std::vector<QVariantMap> present;
            {
                // Setting listening and collecting the phones under one lock leaves no gap: a
                // phone added earlier is in this list, one added later reaches the connection
                // through broadcast.
                std::lock_guard lock(mutex_);
                conn->listening = true;
                ++listenRequests_;
                for (auto& [id, p] : phones_)
                    if (p.attached)
                        present.push_back(deviceEntry(p));
                changed_.notify_all();
            }
            for (auto& e : present)
                sendMux(*conn, 0, e);
        } else if (type == QLatin1String("ListDevices")) {
            QVariantList list;
            {
                std::lock_guard lock(mutex_);
                // Phones marked unlisted are left out here, yet Listen and attach still announce
                // them.
                for (auto& [id, p] : phones_)
                    if (p.attached && !p.config.unlisted)
                        list.append(deviceEntry(p));
            }
            sendMux(*conn, tag, {{QStringLiteral("DeviceList"), list}});
        } else if (type == QLatin1String("ReadBUID")) {
            sendMux(*conn, tag, {{QStringLiteral("BUID"), kSystemBuid}});
        } else if (type == QLatin1String("ReadPairRecord")) {
            QString id = msg.value(QStringLiteral("PairRecordID")).toString();
            QByteArray record;
            {
                std::lock_guard lock(mutex_);
                auto it = pairRecords_.find(id);
                if (it != pairRecords_.end())
                    record = it->second;
            }
            if (record.isEmpty())
                sendMux(*conn, tag, result(2));
            else
                sendMux(*conn, tag, {{QStringLiteral("PairRecordData"), record}});
        } else if (type == QLatin1String("SavePairRecord")) {
            std::lock_guard lock(mutex_);
            pairRecords_[msg.value(QStringLiteral("PairRecordID")).toString()] =
                msg.value(QStringLiteral("PairRecordData")).toByteArray();
            sendMux(*conn, tag, result(0));
        } else if (type == QLatin1String("DeletePairRecord")) {
            std::lock_guard lock(mutex_);
            pairRecords_.erase(msg.value(QStringLiteral("PairRecordID")).toString());
            sendMux(*conn, tag, result(0));
        } else if (type == QLatin1String("Connect")) {
            int deviceId = msg.value(QStringLiteral("DeviceID")).toInt();
            // The host sends the port in network byte order inside a plain number: on a
            // little-endian machine 62078 (0xF27E) arrives as 32498 (0x7EF2) and is swapped back
            // here.
            quint16 port = ntohs(quint16(msg.value(QStringLiteral("PortNumber")).toUInt()));
            bool ok = false;
            {
                std::lock_guard lock(mutex_);
                auto it = phones_.find(deviceId);
                ok = it != phones_.end() && it->second.attached &&
                     (port == kLockdownPort || servicePorts_.count(port));
                // Recorded under the same lock as the check, so a detach that comes later finds
                // this tunnel and shuts it down.
                if (ok)
                    conn->tunnelDevice = deviceId;
            }
            sendMux(*conn, tag, result(ok ? 0 : 3));
            if (ok) {
                if (port == kLockdownPort)
                    serveLockdown(conn->fd, deviceId);
                else
                    serveService(conn->fd, deviceId, port);
            }
            // After a Connect the stream carried lockdown or service data, so no further mux
            // message can be read from it; a refused Connect ends the connection as well.
            break;
        } else {
            sendMux(*conn, tag, result(1));
        }
    }
    finish();
}

// Runs the registered handler for a port from StartService, in the connection's thread. The
// handler gets a plain socket either way: the connection itself, or one end of a local pair when
// the port uses TLS.
void SimDevice::serveService(int fd, int deviceId, quint16 port)
{
    ServiceHandler handler;
    QString udid;
    bool tls;
    {
        std::lock_guard lock(mutex_);
        auto it = servicePorts_.find(port);
        if (it == servicePorts_.end())
            return;
        auto s = services_.find(it->second.name);
        if (s == services_.end())
            return;
        // Copied so that the handler runs without mutex_, and a long transfer does not hold up
        // other connections.
        handler = s->second;
        udid = phones_[deviceId].config.udid;
        tls = it->second.tls;
    }
    if (!tls) {
        handler(fd, udid);
        return;
    }
    const auto trust = trustOf(deviceId);
    TlsStream stream;
    // Without stored trust no handshake is tried, and the attempt counts as refused.
    const bool accepted = trust && stream.accept(fd, *trust, tls_.maxVersion);
    {
        std::lock_guard lock(mutex_);
        ++(accepted ? tlsHandshakes_ : refusedHandshakes_);
    }
    if (!accepted)
        return;
    // The handler speaks plain bytes on one end of a pair; the relay carries them through
    // the TLS tunnel and ends the handler's socket when the host hangs up.
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return;
    std::thread relay([&] { relayTls(stream, fd, pair[0]); });
    // When the handler returns, shutting down its end tells the relay that no more data will come.
    // The join must follow before the sockets are closed and stream goes out of scope, since the
    // relay uses them by reference.
    handler(pair[1], udid);
    ::shutdown(pair[1], SHUT_RDWR);
    relay.join();
    ::close(pair[0]);
    ::close(pair[1]);
}

// Returns a copy, so the handshake can run without holding mutex_.
std::optional<PhoneTrust> SimDevice::trustOf(int deviceId) const
{
    std::lock_guard lock(mutex_);
    auto phone = phones_.find(deviceId);
    if (phone == phones_.end())
        return std::nullopt;
    auto it = trusted_.find(phone->second.config.udid);
    if (it == trusted_.end())
        return std::nullopt;
    return it->second;
}

// Answers requests one at a time until the host hangs up, a read times out or a handshake fails.
// The session lives as long as this connection, so StartService must come over the same connection
// as StartSession.
void SimDevice::serveLockdown(int fd, int deviceId)
{
    LockdownSession session;
    TlsStream tls;
    // Messages go through TLS while the session has it on.
    auto read = [&]() -> std::optional<QVariant> {
        if (!tls.active())
            return readPlistMessage(fd);
        quint32 be = 0;
        if (!tls.readFull(&be, 4))
            return std::nullopt;
        const quint32 len = ntohl(be);
        if (len > 64u * 1024 * 1024)
            return std::nullopt;
        QByteArray bytes(int(len), '\0');
        if (!tls.readFull(bytes.data(), len))
            return std::nullopt;
        return plist::parse(bytes);
    };
    auto write = [&](const QVariantMap& answer) {
        if (!tls.active())
            return writePlistMessage(fd, answer);
        const QByteArray bytes = plist::serialize(answer, plist::Format::Xml);
        const quint32 be = htonl(quint32(bytes.size()));
        return tls.writeFull(&be, 4) && tls.writeFull(bytes.constData(), size_t(bytes.size()));
    };
    while (!stopping_) {
        auto msg = read();
        if (!msg)
            return;
        const QVariantMap answer = lockdownAnswer(deviceId, msg->toMap(), &session);
        if (!write(answer))
            return;
        // The handshake starts only after the StartSession answer has gone out in plain, since
        // that answer tells the host to switch to TLS.
        if (session.startTls) {
            session.startTls = false;
            const auto trust = trustOf(deviceId);
            const bool accepted = trust && tls.accept(fd, *trust, tls_.maxVersion);
            {
                std::lock_guard lock(mutex_);
                ++(accepted ? tlsHandshakes_ : refusedHandshakes_);
            }
            // A host that showed certificates this phone was not paired with is dropped.
            if (!accepted)
                return;
        }
        // The StopSession answer still went through TLS; after this, read and write are meant to
        // go on in plain.
        if (session.stopTls) {
            session.stopTls = false;
            tls.endAfterPeer();
        }
    }
}

// Works out the answer to one request and changes the phone's state; it does no input or output.
// TLS is only requested through the session flags, which serveLockdown acts on once the answer is
// written. mutex_ is held throughout, so trusted_ is searched directly instead of through trustOf,
// which locks too.
QVariantMap SimDevice::lockdownAnswer(int deviceId, const QVariantMap& req, LockdownSession* session)
{
    const QString request = req.value(QStringLiteral("Request")).toString();
    QVariantMap answer{{QStringLiteral("Request"), request}};
    auto error = [&](const char* text) {
        answer.insert(QStringLiteral("Error"), QString::fromLatin1(text));
        return answer;
    };
    std::lock_guard lock(mutex_);
    Phone& phone = phones_[deviceId];
    QString key = req.value(QStringLiteral("Key")).toString();
    log_.append(key.isEmpty() ? request : request + ' ' + key);

    if (request == QLatin1String("QueryType")) {
        answer.insert(QStringLiteral("Type"), QStringLiteral("com.apple.mobile.lockdown"));
    } else if (request == QLatin1String("GetValue")) {
        QString domain = req.value(QStringLiteral("Domain")).toString();
        if (!domain.isEmpty()) {
            // Values of a domain sit in the same flat map under "domain/key"; a request without a
            // key reads a separate entry stored under the domain's name alone.
            QVariant v = phone.config.values.value(domain + '/' + key);
            if (key.isEmpty())
                v = phone.config.values.value(domain);
            if (!v.isValid())
                return error("MissingValue");
            answer.insert(QStringLiteral("Domain"), domain);
            if (!key.isEmpty())
                answer.insert(QStringLiteral("Key"), key);
            answer.insert(QStringLiteral("Value"), v);
        } else if (key.isEmpty()) {
            QVariantMap all;
            // Keys with a slash belong to a domain and are left out of the full list.
            for (auto it = phone.config.values.cbegin(); it != phone.config.values.cend(); ++it)
                if (!it.key().contains('/'))
                    all.insert(it.key(), it.value());
            answer.insert(QStringLiteral("Value"), all);
        } else {
            QVariant v = phone.config.values.value(key);
            if (!v.isValid())
                return error("MissingValue");
            answer.insert(QStringLiteral("Key"), key);
            answer.insert(QStringLiteral("Value"), v);
        }
    } else if (request == QLatin1String("SetValue")) {
        QString domain = req.value(QStringLiteral("Domain")).toString();
        // The change stays with the phone for later connections. A request without a Value stores
        // an invalid one, which GetValue then reports as MissingValue.
        phone.config.values.insert(domain.isEmpty() ? key : domain + '/' + key, req.value(QStringLiteral("Value")));
    } else if (request == QLatin1String("Pair")) {
        ++pairRequests_;
        PairAnswer a = PairAnswer::Success;
        // Each Pair request uses up one prepared answer, and an empty queue means success. With
        // Pending then Success, the first request gets PairingDialogResponsePending and the second
        // one pairs.
        if (!phone.config.pairAnswers.empty()) {
            a = phone.config.pairAnswers.front();
            phone.config.pairAnswers.pop_front();
        }
        switch (a) {
        case PairAnswer::Pending:
            return error("PairingDialogResponsePending");
        case PairAnswer::Denied:
            return error("UserDeniedPairing");
        case PairAnswer::Locked:
            return error("PasswordProtected");
        case PairAnswer::Success: {
            // The phone keeps the certificates the host made for this pairing.
            const QVariantMap record = req.value(QStringLiteral("PairRecord")).toMap();
            trusted_[phone.config.udid] = {record.value(QStringLiteral("HostID")).toString(),
                                           record.value(QStringLiteral("RootCertificate")).toByteArray(),
                                           record.value(QStringLiteral("HostCertificate")).toByteArray(),
                                           record.value(QStringLiteral("DeviceCertificate")).toByteArray()};
            answer.insert(QStringLiteral("EscrowBag"), kEscrowBag);
            break;
        }
        }
    } else if (request == QLatin1String("ValidatePair") || request == QLatin1String("StartSession")) {
        auto trust = trusted_.find(phone.config.udid);
        // StartSession carries the host ID at the top level, ValidatePair inside its PairRecord.
        // An empty ID passes as long as the phone trusts some host.
        const QString hostId = request == QLatin1String("StartSession")
            ? req.value(QStringLiteral("HostID")).toString()
            : req.value(QStringLiteral("PairRecord")).toMap().value(QStringLiteral("HostID")).toString();
        if (trust == trusted_.end() || (!hostId.isEmpty() && hostId != trust->second.hostId))
            return error("InvalidHostID");
        if (request == QLatin1String("StartSession")) {
            // With lockedSessions at 2, two attempts fail with PasswordProtected and the third
            // opens the session.
            if (phone.config.lockedSessions > 0) {
                --phone.config.lockedSessions;
                return error("PasswordProtected");
            }
            session->open = true;
            session->startTls = tls_.session;
            answer.insert(QStringLiteral("SessionID"), QUuid::createUuid().toString(QUuid::WithoutBraces));
            answer.insert(QStringLiteral("EnableSessionSSL"), tls_.session);
        }
    } else if (request == QLatin1String("StopSession")) {
        // TLS is ended only if a session was open; a stray StopSession just gets its answer.
        session->stopTls = session->open && tls_.session;
        session->open = false;
    } else if (request == QLatin1String("Unpair")) {
        // Only the phone forgets the pairing. The host's record stays in pairRecords_, so a later
        // StartSession with it fails with InvalidHostID.
        trusted_.erase(phone.config.udid);
    } else if (request == QLatin1String("StartService")) {
        QString name = req.value(QStringLiteral("Service")).toString();
        // Replaces the line added above with one naming the service; the lock ensures that the
        // last line is still this request's.
        log_.last() = QStringLiteral("StartService ") + name;
        if (!session->open)
            return error("NoRunningSession");
        if (!services_.count(name))
            return error("InvalidService");
        // Each start gets a new port, even for a service started before, and the TLS choice is
        // stored with it so that serveService does what this answer announces.
        quint16 port = nextPort_++;
        servicePorts_[port] = {name, tls_.services};
        answer.insert(QStringLiteral("Service"), name);
        answer.insert(QStringLiteral("Port"), port);
        answer.insert(QStringLiteral("EnableServiceSSL"), tls_.services);
    } else if (request == QLatin1String("Goodbye")) {
    } else {
        // Goodbye has an empty branch of its own above, so it gets a plain answer instead of this
        // error.
        return error("InvalidRequest");
    }
    return answer;
}

} // namespace velmor::sim
