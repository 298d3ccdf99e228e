/*
 * Runs a whole phone backup in a separate helper process and talks to it over two pipes. Both
 * directions carry frames: a four-byte little-endian length, then that many bytes of property
 * list. The parent side spawns the helper, writes one request, then turns incoming bytes into
 * replies until a final one, a failure or too long a silence, and reaps the child. The helper side
 * reads that one request, runs the fast backup engine and answers with progress frames followed by
 * one success or error frame.
 */
#include "backup/full_backup.h"

#include "backup/fast_backup_engine.h"
#include "platform/plist.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace velmor::fullbackup {

namespace {

// Lowest byte first whatever the host's byte order: 300 (0x12C) becomes 2C 01 00 00.
QByteArray le32(quint32 v)
{
    const char b[4] = {char(v & 0xff), char((v >> 8) & 0xff), char((v >> 16) & 0xff), char((v >> 24) & 0xff)};
    return QByteArray(b, 4);
}

quint32 readLe32(const char* p)
{
    // Plain char may be signed, so a byte such as 0xF0 would widen to 0xFFFFFFF0 and spoil the OR;
    // reading it as unsigned char prevents that.
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return quint32(u[0]) | quint32(u[1]) << 8 | quint32(u[2]) << 16 | quint32(u[3]) << 24;
}

// A pipe may take only part of a write, so the rest is offered again until all is gone. An
// interrupted call is repeated; a result of zero counts as failure, so the loop cannot spin.
bool writeAll(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// True only when all n bytes came. End of file before that is a failure, and buf may then be
// partly filled.
bool readAll(int fd, char* buf, size_t n)
{
    while (n > 0) {
        ssize_t got = ::read(fd, buf, n);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        buf += got;
        n -= size_t(got);
    }
    return true;
}

} // namespace

QByteArray backupRequest(const QString& udid)
{
    QByteArray xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n"
        "<dict>\n"
        "\t<key>AMSDeviceIdentifierKey</key>\n"
        "\t<string>-1</string>\n"
        "\t<key>AMSMessageSignatureKey</key>\n"
        "\t<array>\n"
        "\t\t<string>AMSDeviceIdentifierKey</string>\n"
        "\t\t<string>AMSTargetIdentifierKey</string>\n"
        "\t\t<string>AMSBackupOptionsKey</string>\n"
        "\t</array>\n"
        "\t<key>AMSRequestKey</key>\n"
        "\t<string>AMSBackupRequest</string>\n"
        "\t<key>AMSTargetIdentifierKey</key>\n"
        "\t<string>";
    // Escaped because the request is assembled as text: a '&' or '<' in the identifier would
    // otherwise make the XML unparsable for serveHelper.
    xml += udid.toHtmlEscaped().toUtf8();
    xml += "</string>\n</dict>\n</plist>\n";
    return frame(xml);
}

// The length counts the payload alone, not its own four bytes; ReplyReader::feed and serveHelper
// rely on this.
QByteArray frame(const QByteArray& payload) { return le32(quint32(payload.size())) + payload; }

QByteArray frameReply(const QVariantMap& reply) { return frame(plist::serialize(reply, plist::Format::Xml)); }

// The order of the tests decides: a percentage makes the reply progress even if an error code is
// present, and a dictionary with neither key is a success.
Reply classifyReply(const QVariantMap& reply)
{
    if (reply.contains(QStringLiteral("AMSBackupPercentageKey")))
        return {Reply::Progress, reply.value(QStringLiteral("AMSBackupPercentageKey")).toInt()};
    if (reply.contains(QStringLiteral("errorCode")))
        return {Reply::Failure, reply.value(QStringLiteral("errorCode")).toInt()};
    return {Reply::Success, 0};
}

// Pipe reads do not follow frame borders, so bytes are collected across calls and only complete
// frames are decoded. With a length of 5 and 6 bytes buffered, 2 of the 5 are there; all 6 stay
// until the next call brings the other 3.
std::vector<Reply> ReplyReader::feed(const char* data, size_t size)
{
    std::vector<Reply> out;
    if (broken_)
        return out;
    buffer_.append(data, qsizetype(size));
    qsizetype pos = 0;
    while (buffer_.size() - pos >= 4) {
        const quint32 len = readLe32(buffer_.constData() + pos);
        // After an impossible length the next frame's start cannot be found, so the reader stays
        // broken and ignores later input. Replies decoded earlier in this call are still returned.
        if (len > kMaxMessage) {
            broken_ = true;
            buffer_.clear();
            return out;
        }
        if (buffer_.size() - pos - 4 < qsizetype(len))
            break;
        const QByteArray body = buffer_.mid(pos + 4, len);
        pos += 4 + len;
        // A body that is not a dictionary is passed over; its length was valid, so the following
        // frame can still be read.
        if (auto v = plist::parse(body); v && v->typeId() == QMetaType::QVariantMap)
            out.push_back(classifyReply(v->toMap()));
    }
    buffer_.remove(0, pos);
    return out;
}

QString defaultHelperPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/velmor-backup-helper");
}

Outcome runHelper(const QString& helperPath, const QString& udid, const std::function<void(int)>& progress,
                  std::chrono::milliseconds silence)
{
    Outcome outcome;
    int request[2], reply[2];
    if (::pipe2(request, O_CLOEXEC) != 0) {
        outcome.error = QStringLiteral("cannot make pipes");
        return outcome;
    }
    if (::pipe2(reply, O_CLOEXEC) != 0) {
        ::close(request[0]);
        ::close(request[1]);
        outcome.error = QStringLiteral("cannot make pipes");
        return outcome;
    }
    // The helper reads descriptor 3 and writes descriptor 4.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The pipes are close-on-exec, but the duplicates made here are not, so the helper keeps just
    // descriptors 3 and 4 of them.
    posix_spawn_file_actions_adddup2(&actions, request[0], 3);
    posix_spawn_file_actions_adddup2(&actions, reply[1], 4);
    const QByteArray path = QFile::encodeName(helperPath);
    char arg0[] = "velmor-backup-helper", arg1[] = "--pipe", arg2[] = "3", arg3[] = "4";
    char* argv[] = {arg0, arg1, arg2, arg3, nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, path.constData(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The child's ends belong to the child alone.
    ::close(request[0]);
    ::close(reply[1]);
    if (spawned != 0) {
        ::close(request[1]);
        ::close(reply[0]);
        outcome.error = QStringLiteral("Backup could not be started");
        return outcome;
    }

    const QByteArray req = backupRequest(udid);
    // Writing to a helper that has already exited raises SIGPIPE, which by default would end this
    // process. While it is ignored the write fails with EPIPE instead, and the former handling is
    // restored afterwards.
    struct sigaction ignore {}, previous {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &previous);
    const bool sent = writeAll(request[1], req);
    sigaction(SIGPIPE, &previous, nullptr);

    ReplyReader reader;
    bool done = false;
    while (!done) {
        if (!sent) {
            outcome.error = QStringLiteral("Backup could not be started");
            break;
        }
        pollfd p{reply[0], POLLIN, 0};
        // The limit applies to each wait, not to the whole backup: any bytes from the helper start
        // it afresh.
        const int r = ::poll(&p, 1, int(silence.count()));
        if (r < 0 && errno == EINTR)
            continue;
        if (r == 0) {
            outcome.error = QStringLiteral("Backup failed: no answer from the backup helper");
            break;
        }
        char buf[4096];
        const ssize_t n = r > 0 ? ::read(reply[0], buf, sizeof(buf)) : -1;
        if (n < 0 && errno == EINTR)
            continue;
        // Zero is end of file, seen because the parent closed its own copy of the write end; a
        // failed poll arrives here too, as -1.
        if (n <= 0) {
            outcome.error = QStringLiteral("Backup failed: the backup helper ended without an answer");
            break;
        }
        for (const Reply& rep : reader.feed(buf, size_t(n))) {
            if (rep.kind == Reply::Progress) {
                if (progress)
                    progress(rep.value);
                continue;
            }
            // The first reply that is not progress is final; replies after it in the same batch
            // are dropped.
            outcome.success = rep.kind == Reply::Success;
            outcome.code = rep.kind == Reply::Failure ? rep.value : 0;
            done = true;
            break;
        }
        if (reader.broken()) {
            outcome.error = QStringLiteral("Backup failed: unreadable answer from the backup helper");
            break;
        }
    }
    ::close(request[1]);
    ::close(reply[0]);
    // Ours alone: a helper still running after its final answer (or after a failure) ends now.
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == 0) {
        // Gives the helper about one second (50 waits of 20 ms) to exit by itself. If it is reaped
        // inside the loop, the next waitpid answers -1 rather than 0, so the kill below is
        // skipped.
        for (int i = 0; i < 50 && ::waitpid(pid, &status, WNOHANG) == 0; ++i) {
            pollfd none{-1, 0, 0};
            ::poll(&none, 0, 20);
        }
        if (::waitpid(pid, &status, WNOHANG) == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
    }
    return outcome;
}

// Returns 0 after a successful backup, 1 when an error reply was written, and 2 when no complete
// request could be read, in which case nothing is answered.
int serveHelper(int in, int out, const QString& folder)
{
    char head[4];
    if (!readAll(in, head, 4))
        return 2;
    const quint32 len = readLe32(head);
    if (len > ReplyReader::kMaxMessage)
        return 2;
    QByteArray body(int(len), '\0');
    if (!readAll(in, body.data(), len))
        return 2;
    // A body that does not parse becomes an empty map, so it fails the check below and is answered
    // with -10.
    const QVariantMap request = plist::parse(body).value_or(QVariant()).toMap();
    const QString udid = request.value(QStringLiteral("AMSTargetIdentifierKey")).toString();
    if (request.value(QStringLiteral("AMSRequestKey")).toString() != QLatin1String("AMSBackupRequest") ||
        udid.isEmpty()) {
        writeAll(out, frameReply({{QStringLiteral("errorCode"), -10}}));
        return 1;
    }
    QDir().mkpath(folder);
    fastbackup::Options options;
    options.keepEverything = true;
    const auto result = fastbackup::runFastBackup(
        udid, folder, options, [out](int percent) {
            // Each percentage is a frame of its own, which also restarts the silence wait in
            // runHelper.
            writeAll(out, frameReply({{QStringLiteral("AMSBackupPercentageKey"), percent}}));
        });
    if (result.success) {
        writeAll(out, frameReply({{QStringLiteral("AMSBackupResultKey"), QStringLiteral("success")}}));
        return 0;
    }
    // The full road's codes: an interrupted backup is 256, the rest as the engine says.
    const int code = result.code == 996 ? 256 : result.code ? result.code : 1001;
    writeAll(out, frameReply({{QStringLiteral("errorCode"), code}}));
    return 1;
}

} // namespace velmor::fullbackup
