/*
 * Plays the phone's side of a backup by registering one handler per service name;
 * installBackupServices and installFileRelay do the registering. The handlers of one backup work
 * from a single shared script, which they only read, and record what the host says in a shared log
 * whose lists are guarded by its mutex. The backup handler hands its socket to Mb2Peer, which goes
 * through the handshake, the optional passcode wait, the folder requests and the raw file stream,
 * in that order. A user's cancel crosses from the backup's thread to the notification connection's
 * thread through CancelSignal.
 */
#include "kit/sim_services.h"

#include "platform/plist.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace velmor::sim {

namespace {

// True also when the peer hung up or the socket failed, since poll() reports those too, so the
// caller's next read has to tell data from an end. A timeout or an interrupted wait gives false.
bool readable(int fd, int timeoutMs)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) > 0;
}

// ---- AFC: 40-byte little-endian header "CFA6LPAA", entire length, this length,
// packet number, operation.
constexpr quint64 kAfcStatus = 1, kAfcData = 2, kAfcGetFileInfo = 0x0A, kAfcFileOpen = 0x0D,
                  kAfcFileOpenResult = 0x0E, kAfcFileRead = 0x0F, kAfcFileClose = 0x14, kAfcFileLock = 0x1B;
constexpr quint64 kAfcObjectNotFound = 8;

// Both length fields hold the size of the whole packet, so a status answer with its 8-byte code
// carries 48 twice. The numbers are copied in the machine's own byte order, which gives the
// little-endian header on a little-endian machine.
bool afcSend(int fd, quint64 packet, quint64 op, const QByteArray& data)
{
    QByteArray out("CFA6LPAA", 8);
    quint64 fields[4] = {quint64(40 + data.size()), quint64(40 + data.size()), packet, op};
    out.append(reinterpret_cast<const char*>(fields), sizeof(fields));
    out += data;
    return writeFull(fd, out.constData(), size_t(out.size()));
}

QByteArray u64(quint64 v) { return QByteArray(reinterpret_cast<const char*>(&v), 8); }

// Answers one request at a time, echoing its packet number so the host can match the answer. The
// connection ends on a wrong magic, a length out of range, or a read or write that fails.
void serveAfc(int fd)
{
    // Handles count up from 1 on each connection; later requests are answered without looking at
    // the handle they name.
    quint64 nextHandle = 1;
    for (;;) {
        char header[40];
        if (!readFull(fd, header, sizeof(header)) || std::memcmp(header, "CFA6LPAA", 8) != 0)
            return;
        // Bytes 16 to 23, the second length, are skipped: the entire length alone decides how much
        // body follows.
        quint64 entire, packet, op;
        std::memcpy(&entire, header + 8, 8);
        std::memcpy(&packet, header + 24, 8);
        std::memcpy(&op, header + 32, 8);
        // Checked before the subtraction below: a length under 40 would wrap around as an unsigned
        // number, and the upper limit keeps a bad header from asking for a huge buffer.
        if (entire < 40 || entire > 1024 * 1024)
            return;
        QByteArray body(int(entire - 40), '\0');
        if (!readFull(fd, body.data(), size_t(body.size())))
            return;
        bool ok;
        switch (op) {
        case kAfcFileOpen: {
            // The path follows an 8-byte field and ends at the first NUL; a body too short to hold
            // one gives an empty path, answered as not found.
            const QByteArray path = body.mid(8).split('\0').value(0);
            // Only the sync lock file exists on this phone.
            if (path == "/com.apple.itunes.lock_sync")
                ok = afcSend(fd, packet, kAfcFileOpenResult, u64(nextHandle++));
            else
                ok = afcSend(fd, packet, kAfcStatus, u64(kAfcObjectNotFound));
            break;
        }
        case kAfcGetFileInfo:
            // Answered for any path, even that of the lock file that can be opened.
            ok = afcSend(fd, packet, kAfcStatus, u64(kAfcObjectNotFound));
            break;
        case kAfcFileLock:
        case kAfcFileClose:
            ok = afcSend(fd, packet, kAfcStatus, u64(0));
            break;
        case kAfcFileRead:
            // An empty data packet reads as the end of the file, whatever length was asked for.
            ok = afcSend(fd, packet, kAfcData, QByteArray());
            break;
        default:
            // Any other operation is reported as done, with status 0, though nothing happens.
            ok = afcSend(fd, packet, kAfcStatus, u64(0));
        }
        if (!ok)
            return;
    }
}

QByteArray be32(quint32 v)
{
    quint32 b = htonl(v);
    return QByteArray(reinterpret_cast<const char*>(&b), 4);
}

// The length counts UTF-8 bytes, not characters: "ab" becomes 00 00 00 02 61 62.
QByteArray streamName(const QString& s)
{
    const QByteArray u = s.toUtf8();
    return be32(quint32(u.size())) + u;
}

// The user's cancel on the phone: raised by the backup peer, sent by the notification
// connection, which sleeps in poll() on its socket and on this pipe.
struct CancelSignal {
    int pipe[2] = {-1, -1};
    std::atomic<bool> raised{false};
    CancelSignal()
    {
        // Non-blocking, so raise() cannot stall the backup's thread. If no pipe can be made both
        // ends stay -1, which poll() ignores.
        if (::pipe2(pipe, O_CLOEXEC | O_NONBLOCK) != 0)
            pipe[0] = pipe[1] = -1;
    }
    ~CancelSignal()
    {
        for (int fd : pipe)
            if (fd >= 0)
                ::close(fd);
    }
    void raise()
    {
        // Set before the write, so that a thread woken by the pipe already finds the flag raised.
        raised = true;
        const char one = 1;
        // Nobody reads this byte back, so the pipe stays readable from here on, and a notification
        // connection opened later still learns of the cancel.
        [[maybe_unused]] ssize_t n = ::write(pipe[1], &one, 1);
    }
};

// Serves one connection. It holds references only, so script, log and cancel must outlive run();
// the service handler's shared pointers see to that.
struct Mb2Peer {
    int fd;
    QString udid;
    const BackupScript& script;
    ServiceLog& log;
    CancelSignal& cancel;

    bool send(const QVariantList& message) { return writePlistMessage(fd, message, true); }
    // A message that is not a list becomes an empty list, whose missing elements read as empty
    // strings or zeros, so callers may index it freely.
    std::optional<QVariantList> receive()
    {
        auto v = readPlistMessage(fd, 20000);
        if (!v)
            return std::nullopt;
        return v->toList();
    }
    // Reads the host's status response to a message.
    std::optional<QVariantList> status(const char* what)
    {
        // Any other message counts as a failure and is not logged. An error code from the host is
        // logged but does not stop the backup here.
        auto r = receive();
        if (!r || r->value(0).toString() != QLatin1String("DLMessageStatusResponse"))
            return std::nullopt;
        std::lock_guard lock(log.mutex);
        log.statusCodes.append(QStringLiteral("%1 %2").arg(QString::fromLatin1(what)).arg(r->value(1).toInt()));
        return r;
    }

    // Each step waits for the host's expected answer, and a wrong or late one ends the
    // conversation with backupEnded still false.
    void run()
    {
        if (!send({QStringLiteral("DLMessageVersionExchange"), 400, 0}))
            return;
        auto ok = receive();
        if (!ok || ok->value(1).toString() != QLatin1String("DLVersionsOk"))
            return;
        if (!send({QStringLiteral("DLMessageDeviceReady")}))
            return;
        auto hello = receive();
        if (!hello || hello->value(1).toMap().value(QStringLiteral("MessageName")).toString() != QLatin1String("Hello"))
            return;
        send({QStringLiteral("DLMessageProcessMessage"),
              QVariantMap{{QStringLiteral("MessageName"), QStringLiteral("Response")},
                          {QStringLiteral("ErrorCode"), 0},
                          {QStringLiteral("ProtocolVersion"), 2.1}}});
        auto request = receive();
        if (!request ||
            request->value(1).toMap().value(QStringLiteral("MessageName")).toString() != QLatin1String("Backup"))
            return;
        // Blocks this thread until the passcode is entered; if the wait runs out, the connection
        // ends without a backup.
        if (script.passcode && !script.passcode->ask())
            return;
        backup();
        // Set however backup() returned, so it says that the phone is finished, not that the
        // backup succeeded.
        log.backupEnded = true;
    }

    void backup()
    {
        if (script.askFreeSpaceAndListing) {
            send({QStringLiteral("DLMessageGetFreeDiskSpace")});
            auto free = status("free");
            if (!free)
                return;
            // A status response holds its name, code, text and payload in that order, so the
            // payload is element 3.
            log.freeSpaceAnswer = free->value(3).toULongLong();
            send({QStringLiteral("DLContentsOfDirectory"), udid});
            auto listing = status("listing");
            if (!listing)
                return;
            std::lock_guard lock(log.mutex);
            log.listing = listing->value(3).toMap().keys();
        }
        // Requested even when no file goes there; if files do sit directly in it, the folder loop
        // below requests it a second time.
        send({QStringLiteral("DLMessageCreateDirectory"), udid + QStringLiteral("/Snapshot")});
        if (!status("mkdir"))
            return;

        // The files: the prepared folder (Status.plist last), then the media files.
        struct Item {
            QString devicePath, backupPath;
            QByteArray data;
            // A size other than 0 marks a generated file, whose data stays empty; with 0 the item
            // is sent as an ordinary empty file.
            qint64 generated = 0;
            qint64 size() const { return generated ? generated : data.size(); }
        };
        std::vector<Item> items;
        // The iterator promises no order, so which file comes first, and is hit by an upload
        // fault, can differ between folders.
        QDirIterator it(script.sourceFolder, QDir::Files, QDirIterator::Subdirectories);
        QByteArray statusPlist;
        while (it.hasNext()) {
            const QString path = it.next();
            // Works with or without a slash at the end of sourceFolder: for "/tmp/b", the path
            // "/tmp/b/Snapshot/ab" leaves "/Snapshot/ab", then "Snapshot/ab".
            const QString rel = path.mid(script.sourceFolder.size()).remove(QRegularExpression(QStringLiteral("^/+")));
            if (rel == QLatin1String("Info.plist"))
                continue;
            QFile f(path);
            if (!f.open(QIODevice::ReadOnly))
                continue;
            // Matches the top-level file only; one of the same name in a subfolder is uploaded in
            // its turn.
            if (rel == QLatin1String("Status.plist")) {
                statusPlist = f.readAll();
                continue;
            }
            items.push_back({QStringLiteral("/var/mobile/Library/Backup/") + rel, udid + '/' + rel, f.readAll()});
        }
        for (const auto& [rel, size] : script.mediaFiles)
            items.push_back({QStringLiteral("/var/mobile/Media/DCIM/100APPLE/IMG.JPG"), udid + '/' + rel,
                             QByteArray(size, 'm')});
        for (const auto& [rel, size] : script.generatedFiles) {
            Item item{QStringLiteral("/var/mobile/Library/Generated/") + rel, udid + '/' + rel, {}};
            item.generated = size;
            items.push_back(item);
        }
        if (!statusPlist.isEmpty())
            items.push_back({QStringLiteral("/var/mobile/Library/Backup/Status.plist"),
                             udid + QStringLiteral("/Status.plist"), statusPlist});

        // The phone makes each folder before it fills it.
        QStringList folders;
        for (const Item& i : items) {
            // Drops the file name: "U/Snapshot/ab/abcd" gives "U/Snapshot/ab". Only this direct
            // parent is requested, not the folders above it, and files directly in the device
            // folder need no request.
            const QString parent = i.backupPath.section(QLatin1Char('/'), 0, -2);
            if (parent != udid && !folders.contains(parent))
                folders.append(parent);
        }
        for (const QString& folder : folders) {
            send({QStringLiteral("DLMessageCreateDirectory"), folder});
            if (!status("mkdir"))
                return;
        }
        // Counts file contents only, without the names, lengths and codes of the stream.
        quint64 total = 0;
        for (const Item& i : items)
            total += quint64(i.size());
        // After this message the socket carries raw bytes instead of property lists, until the
        // zero length that ends the stream.
        if (!send({QStringLiteral("DLMessageUploadFiles"), QVariantMap(), 50.0, QVariant::fromValue<qulonglong>(total)}))
            return;
        int sent = 0;
        for (const Item& item : items) {
            QByteArray head = streamName(item.devicePath) + streamName(item.backupPath);
            if (!writeFull(fd, head.constData(), size_t(head.size())))
                return;
            if (script.uploadFault != UploadFault::None) {
                misbehave(item.size());
                return;
            }
            // Each block goes out in one write: its length, code and bytes.
            std::vector<char> out(size_t(script.blockSize) + 5, 'g');
            // With blocks of 32768, a file of 40000 bytes goes out as 32768 and then 7232. An
            // empty file sends no data block, just the end code below.
            for (qint64 off = 0; off < item.size(); off += script.blockSize) {
                const qint64 n = std::min<qint64>(script.blockSize, item.size() - off);
                // The length includes the code byte: a block of 7232 bytes announces 7233 and
                // takes 7237 on the wire.
                const quint32 be = htonl(quint32(n + 1));
                std::memcpy(out.data(), &be, 4);
                out[4] = '\x0c';
                // For a generated file the buffer keeps its 'g' filler, so no content needs
                // copying.
                if (!item.generated)
                    std::memcpy(out.data() + 5, item.data.constData() + off, size_t(n));
                if (!writeFull(fd, out.data(), size_t(n) + 5))
                    return;
            }
            // Length 1 with code 0 and no bytes: the file is complete.
            const QByteArray done = be32(1) + QByteArray(1, '\0');
            if (!writeFull(fd, done.constData(), 5))
                return;
            // The count is raised before the comparison, so 1 cancels after the first file, and 0
            // never matches, just like -1.
            if (++sent == script.cancelAfterFiles) {
                cancel.raise();
                uploadUntilTheHostStops();
                return;
            }
        }
        // A zero where the next device path's length would stand ends the stream; the host's
        // status for the whole upload is awaited after it.
        const QByteArray end = be32(0);
        writeFull(fd, end.constData(), 4);
        if (!status("upload"))
            return;
        send({QStringLiteral("DLMessageProcessMessage"),
              QVariantMap{{QStringLiteral("ErrorCode"), script.errorCode},
                          {QStringLiteral("ErrorDescription"), script.errorCode ? QStringLiteral("Scripted failure")
                                                                                : QStringLiteral("")}}});
    }

    // The first file's first block is cut off as the script says.
    void misbehave(qint64 fileSize)
    {
        // At least 2, so that half a block is at least one byte and still less than announced. A
        // file of 100 bytes announces 101 and sends the code and 50 bytes; an empty file announces
        // 3 and sends the code and one byte.
        const qint64 block = std::max<qint64>(2, std::min<qint64>(script.blockSize, fileSize));
        const bool tooLong = script.uploadFault == UploadFault::HangsUpAfterLongBlock;
        const QByteArray head = be32(tooLong ? 0x7ffffff0u : quint32(block + 1)) + QByteArray(1, '\x0c') +
            QByteArray(int(block / 2), 'h');
        // Both hang-up faults leave here, and the connection closes once the handler returns.
        if (!writeFull(fd, head.constData(), size_t(head.size())) || script.uploadFault != UploadFault::FallsSilent)
            return;
        // Silent until the host gives up and closes the connection (bounded for the tests'
        // sake).
        char sink[4096];
        // Up to 600 turns of at most a second each, about ten minutes of silence. Whatever the
        // host still sends is read and dropped, so that its hang-up can be noticed.
        for (int waited = 0; waited < 600; ++waited) {
            if (readable(fd, 1000) && ::recv(fd, sink, sizeof(sink), 0) <= 0)
                return;
        }
    }

    // After the user's cancel the phone goes on with a large file, a block at a time,
    // until the host stops reading and answers the upload; the stream never ends, so
    // the backup can only end by the host acting on the cancel. The wait between blocks
    // only paces the stream.
    void uploadUntilTheHostStops()
    {
        const QByteArray head = streamName(QStringLiteral("/var/mobile/Media/DCIM/100APPLE/IMG_0002.MOV")) +
            streamName(udid + QStringLiteral("/Snapshot/ef/ef02"));
        if (!writeFull(fd, head.constData(), size_t(head.size())))
            return;
        std::vector<char> block(size_t(script.blockSize) + 5, 'v');
        const quint32 be = htonl(quint32(script.blockSize + 1));
        std::memcpy(block.data(), &be, 4);
        block[4] = '\x0c';
        // Anything arriving is taken as the host's answer to the upload. A hang-up also ends the
        // loop, and then status() finds no message and logs nothing.
        while (!readable(fd, 20)) {
            if (!writeFull(fd, block.data(), block.size()))
                return;
        }
        status("upload");
    }
};

} // namespace

// The wait lets go of the mutex, so enter() and asking() can run meanwhile. entered_ is not reset:
// a passcode entered early, or for a previous request, makes this return true at once.
bool PasscodePrompt::ask(int timeoutMs)
{
    std::unique_lock lock(mutex_);
    asking_ = true;
    const bool entered =
        changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return entered_; });
    asking_ = false;
    return entered;
}

bool PasscodePrompt::asking() const
{
    std::lock_guard lock(mutex_);
    return asking_;
}

void PasscodePrompt::enter()
{
    std::lock_guard lock(mutex_);
    entered_ = true;
    changed_.notify_all();
}

void installBackupServices(SimDevice& device, BackupScript script, std::shared_ptr<ServiceLog> log)
{
    // One signal for all connections to these services: once raised it stays raised, also for a
    // later backup on the same device.
    auto cancel = std::make_shared<CancelSignal>();
    device.registerService(QStringLiteral("com.apple.mobile.notification_proxy"), [log, cancel](int fd, const QString&) {
        bool relayed = false;
        for (;;) {
            pollfd p[2] = {{fd, POLLIN, 0}, {cancel->pipe[0], POLLIN, 0}};
            // Once the cancel is relayed the pipe is left out, because it stays readable and would
            // make this loop spin. A timeout merely starts another turn, so an idle connection is
            // kept.
            if (::poll(p, relayed ? 1 : 2, 10000) < 0 && errno != EINTR)
                return;
            if (!relayed && cancel->raised) {
                relayed = true;
                writePlistMessage(fd, QVariantMap{{QStringLiteral("Command"), QStringLiteral("RelayNotification")},
                                                  {QStringLiteral("Name"),
                                                   QStringLiteral("com.apple.itunes-client.syncCancelRequest")}});
            }
            // Without this, a wake-up by the pipe or a timeout would go on to readPlistMessage,
            // whose own time limit would drop a quiet host.
            if (!(p[0].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            auto msg = readPlistMessage(fd);
            if (!msg)
                return;
            const QVariantMap m = msg->toMap();
            const QString command = m.value(QStringLiteral("Command")).toString();
            // Commands other than this one and "Shutdown" are passed over without an answer.
            if (command == QLatin1String("PostNotification")) {
                std::lock_guard lock(log->mutex);
                log->posted.append(m.value(QStringLiteral("Name")).toString());
            } else if (command == QLatin1String("Shutdown")) {
                writePlistMessage(fd, QVariantMap{{QStringLiteral("Command"), QStringLiteral("ProxyDeath")}});
                return;
            }
        }
    });
    device.registerService(QStringLiteral("com.apple.afc"), [](int fd, const QString&) { serveAfc(fd); });
    auto shared = std::make_shared<BackupScript>(std::move(script));
    device.registerService(QStringLiteral("com.apple.mobile.installation_proxy"), [shared](int fd, const QString&) {
        while (auto msg = readPlistMessage(fd)) {
            if (msg->toMap().value(QStringLiteral("Command")).toString() != QLatin1String("Browse"))
                continue;
            QVariantList list;
            for (const SimApp& app : shared->apps) {
                QVariantMap entry{{QStringLiteral("CFBundleIdentifier"), app.bundleId}};
                if (!app.sinf.isEmpty())
                    entry.insert(QStringLiteral("ApplicationSINF"), app.sinf);
                if (!app.metadata.isEmpty())
                    entry.insert(QStringLiteral("iTunesMetadata"), app.metadata);
                list.append(entry);
            }
            // All applications go out in a single batch, hence the equal amount and total. With
            // none installed, the host gets just "Complete".
            if (!list.isEmpty())
                writePlistMessage(fd, QVariantMap{{QStringLiteral("Status"), QStringLiteral("BrowsingApplications")},
                                                  {QStringLiteral("CurrentIndex"), 0},
                                                  {QStringLiteral("CurrentAmount"), int(list.size())},
                                                  {QStringLiteral("Total"), int(list.size())},
                                                  {QStringLiteral("CurrentList"), list}});
            writePlistMessage(fd, QVariantMap{{QStringLiteral("Status"), QStringLiteral("Complete")}});
        }
    });
    // The springboard service answers "getIconPNGData" with the application's icon, or
    // without "pngData" for an application it has none for.
    device.registerService(QStringLiteral("com.apple.springboardservices"), [shared, log](int fd, const QString&) {
        while (auto msg = readPlistMessage(fd)) {
            const QVariantMap m = msg->toMap();
            if (m.value(QStringLiteral("command")).toString() != QLatin1String("getIconPNGData"))
                continue;
            const QString id = m.value(QStringLiteral("bundleId")).toString();
            {
                std::lock_guard lock(log->mutex);
                log->iconRequests.append(id);
            }
            QVariantMap answer;
            // If several entries share a bundle id, the last one with an icon wins.
            for (const SimApp& app : shared->apps)
                if (app.bundleId == id && !app.iconPng.isEmpty())
                    answer.insert(QStringLiteral("pngData"), app.iconPng);
            writePlistMessage(fd, answer, true);
        }
    });
    device.registerService(QStringLiteral("com.apple.mobilebackup2"), [shared, log, cancel](int fd, const QString& udid) {
        Mb2Peer peer{fd, udid, *shared, *log, *cancel};
        peer.run();
    });
}

void installFileRelay(SimDevice& device, QByteArray dump, std::shared_ptr<ServiceLog> log)
{
    device.registerService(QStringLiteral("com.apple.mobile.file_relay"), [dump, log](int fd, const QString&) {
        auto request = readPlistMessage(fd);
        if (!request)
            return;
        {
            std::lock_guard lock(log->mutex);
            // Kept in the same list as posted notifications; the "source " prefix tells the two
            // apart.
            for (const QVariant& s : request->toMap().value(QStringLiteral("Sources")).toList())
                log->posted.append(QStringLiteral("source ") + s.toString());
        }
        writePlistMessage(fd, QVariantMap{{QStringLiteral("Status"), QStringLiteral("Acknowledged")}});
        // Raw bytes with no length before them: the host knows the dump is over when the
        // connection closes after this handler returns.
        writeFull(fd, dump.constData(), size_t(dump.size()));
    });
}

} // namespace velmor::sim
