#pragma once
// The full backup road: our own helper executable (velmor-backup-helper, beside the
// application's executable) makes a complete backup into the system backup folder. It is
// spawned with two descriptors and speaks the backup helper pipe protocol: each message
// is a 4-byte little-endian length and an XML property list, both ways. The application
// sends one backup request; the helper answers with progress replies
// ("AMSBackupPercentageKey"), and ends with a failure ("errorCode") or a success reply.
//
// Replies are framed by their length and dispatched by their keys, so replies that
// arrive coalesced or split are all handled. They are read on the backup's own thread;
// end of file, a read error or a long silence end the backup with an error.
#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace velmor::fullbackup {

// The request: the length (little-endian) and the XML text (509 bytes before the UDID,
// 27 after it).
QByteArray backupRequest(const QString& udid);
// Any message: length and bytes.
QByteArray frame(const QByteArray& payload);
QByteArray frameReply(const QVariantMap& reply);

struct Reply {
    enum Kind { Progress, Success, Failure };
    Kind kind = Success;
    int value = 0; // percent or error code
};
Reply classifyReply(const QVariantMap& reply);

// Cuts a byte stream into replies.
class ReplyReader {
public:
    static constexpr quint32 kMaxMessage = 16 * 1024 * 1024;
    // Answers the replies completed by these bytes; a message that is no property list
    // is skipped. After a length above kMaxMessage the reader is broken and takes nothing more.
    std::vector<Reply> feed(const char* data, size_t size);
    bool broken() const { return broken_; }
    size_t pending() const { return size_t(buffer_.size()); }

private:
    QByteArray buffer_;
    bool broken_ = false;
};

struct Outcome {
    bool success = false;
    int code = 0;
    QString error; // what went wrong on our side (empty when the helper answered)
};

// Spawns the helper (its path), writes the request and reads the replies until the
// final one. progress gets each percentage. Only our own child is ended, by its pid.
Outcome runHelper(const QString& helperPath, const QString& udid, const std::function<void(int)>& progress,
                  std::chrono::milliseconds silence = std::chrono::minutes(10));

// The helper's path: "velmor-backup-helper" beside the running executable.
QString defaultHelperPath();

// The helper's side: reads one request from in, runs the backup into folder and answers
// on out. Answers the process exit code.
int serveHelper(int in, int out, const QString& folder);

} // namespace velmor::fullbackup
