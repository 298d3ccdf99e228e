#pragma once
// The file messages of a fast backup: the phone says, message by message, which files to
// store (a raw stream of names and data blocks), which to send back, and which folders
// to create, move, remove or copy inside the backup folder. Files of the phone's media
// library (and, when asked, message attachments) are received and dropped but still
// recorded in the engine's file index, which also answers the phone's folder listings.
//
// Every path the phone sends is joined under the backup folder by the safe join:
// absolute paths and ".." are refused with a device error and logged, so the phone can
// neither write, delete nor read outside the folder.
#include "backup/fast_backup_engine.h"

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

namespace velmor::fastbackup {

// The backup service connection as the handlers use it.
class Link {
public:
    virtual ~Link() = default;
    // Receives up to len bytes; answers the count received (0 when nothing came within the
    // link's own wait), or -1 when the connection failed or was closed.
    virtual int64_t receiveRaw(char* buf, uint32_t len) = 0;
    // Sends bytes; answers the count sent, or -1.
    virtual int64_t sendRaw(const char* buf, uint32_t len) = 0;
    // A status response: code, an optional text (null for none) and a property list.
    virtual void sendStatus(int code, const QString& text, const QVariant& payload) = 0;
};

// FastBackupFileIndex: sub-folder -> file name -> {"DLFileType", "DLFileSize",
// "DLFileModificationDate"}.
class FileIndex {
public:
    // Load: "BackupFilesInfo.plist" of the device folder, or empty.
    void load(const QString& deviceFolder);
    // Save: the whole index as a binary property list (replacing the old file atomically).
    bool save(const QString& deviceFolder) const;
    void record(const QString& subFolder, const QString& fileName, quint64 size, qint64 startTime);
    const QVariantMap& entries() const { return index_; }

private:
    QVariantMap index_;
};

// The engine's state the handlers read and raise.
struct State {
    std::atomic<int> cancelCount{0};
    int filesReceived = 0;
    quint64 bytesReceived = 0;
    bool ignoreAttachments = false;
    // No filter: the media library is kept too.
    bool keepEverything = false;
    double overallProgress = 0;
    double progressFloor = 0;
    bool progressFinished = false;
    bool progressStarted = false;
    int lastReportedPercent = -1;
    std::chrono::milliseconds silenceLimit = kPhoneSilenceLimit;
    // The raw stream failed in the middle (closed, or silent beyond the limit): it can no
    // longer be followed, so the backup ends as after a receive error.
    bool streamBroken = false;
    FileIndex index;
    // Receives each whole percent worth reporting (from the backup thread).
    std::function<void(int)> reportPercent;

    // Reports a progress value as the rules say: non-zero or started, and only a new
    // whole number.
    void reportProgress(double value);
};

// Device error codes of local file errors (from errno).
int deviceErrorCode(int systemError);

// The longest file name accepted in a stream.
constexpr uint32_t kMaxNameLength = 4096;
// Data moves in pieces of at most this many bytes.
constexpr uint32_t kPieceSize = 32768;

// Whether the received-file filter drops a device path.
bool dropsDevicePath(const QString& devicePath, bool ignoreAttachments);

// The handlers; each answers the phone itself. folder is the backup folder.
void receiveFiles(Link& link, State& state, const QVariantList& message, const QString& folder);
void sendFiles(Link& link, State& state, const QVariantList& message, const QString& folder);
void createDirectory(Link& link, const QVariantList& message, const QString& folder);
void moveItems(Link& link, const QVariantList& message, const QString& folder);
void removeItems(Link& link, const QVariantList& message, const QString& folder);
void copyItem(Link& link, const QVariantList& message, const QString& folder);
void contentsOfDirectory(Link& link, State& state, const QVariantList& message, const QString& folder);

// A device error text is read up to this size; the rest is discarded.
constexpr uint32_t kMaxErrorText = 64 * 1024;

} // namespace velmor::fastbackup
