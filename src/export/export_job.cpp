#include "export/export_job.h"

#include "model/app_services.h"
#include "model/job_stop.h"
#include "platform/dispatch.h"
#include "platform/files.h"
#include "readers/sms/sms_message_manager.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QLoggingCategory>

#include <algorithm>
#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcExport, "velmor.export")

namespace velmor {

namespace {

WriteError systemError(int number)
{
    return {number, qt_error_string(number)};
}

// Which file a held name was made for: its device and inode, and a descriptor open on it
// that keeps the file, and so its inode number, from being reused by a new file while it
// is held (-1 when no descriptor was left: the numbers alone then).
struct HeldFile {
    int holders = 0;
    int pin = -1;
    bool known = false;
    dev_t device = 0;
    ino_t inode = 0;

    void take(int fd)
    {
        struct stat st {};
        known = fd >= 0 && ::fstat(fd, &st) == 0;
        device = st.st_dev;
        inode = st.st_ino;
    }
    void drop()
    {
        if (pin >= 0)
            ::close(std::exchange(pin, -1));
        known = false;
    }
    // Removes path when it still names this file: a file another program put at that name
    // (after moving the writer's own away) is not the writer's to remove.
    bool unlinkIfSame(const QByteArray& path) const
    {
        struct stat named {};
        if (!known || ::lstat(path.constData(), &named) != 0)
            return false;
        if (named.st_dev != device || named.st_ino != inode)
            return false;
        return ::unlink(path.constData()) == 0;
    }
};

// The unfinished output of the process (UnfinishedOutputHold): each path with the number
// of holders and the very file made there, and whether the process ends (no new file then).
struct Unfinished {
    QMutex mutex;
    QHash<QByteArray, HeldFile> paths;
    bool ending = false;

    static Unfinished& instance()
    {
        static Unfinished unfinished;
        return unfinished;
    }
    // The file just made at path, open as fd, is held (the caller holds the mutex, taken
    // before the file was made). Made exclusively, it is the only file of that name now.
    void made(const QByteArray& path, int fd)
    {
        HeldFile& held = paths[path];
        held.drop();
        held.pin = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        held.take(fd);
        ++held.holders;
    }
    // A hold taken by name: the file there now, unless the name is held already.
    void hold(const QByteArray& path)
    {
        const QMutexLocker lock(&mutex);
        HeldFile& held = paths[path];
        if (held.holders++ > 0)
            return;
        held.pin = ::open(path.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (held.pin >= 0) {
            held.take(held.pin);
        } else {
            struct stat st {};
            held.known = ::lstat(path.constData(), &st) == 0;
            held.device = st.st_dev;
            held.inode = st.st_ino;
        }
    }
    void release(const QByteArray& path)
    {
        const QMutexLocker lock(&mutex);
        releaseLocked(path);
    }
    // Removes the held file at path when it still is the one held, and releases it.
    void removeAndRelease(const QByteArray& path)
    {
        const QMutexLocker lock(&mutex);
        const auto it = paths.constFind(path);
        if (it != paths.cend())
            it->unlinkIfSame(path);
        releaseLocked(path);
    }
    // Removes every held file still at its name; the process ends, and creates no file.
    int removeAll()
    {
        const QMutexLocker lock(&mutex);
        ending = true;
        int removed = 0;
        for (auto it = paths.cbegin(); it != paths.cend(); ++it)
            removed += it->unlinkIfSame(it.key());
        return removed;
    }

private:
    void releaseLocked(const QByteArray& path)
    {
        const auto it = paths.find(path);
        if (it == paths.end() || --it->holders > 0)
            return;
        it->drop();
        paths.erase(it);
    }
};

// A file written with the system's calls, so that every short write and the error number
// of every failed one is seen (a buffered or unbuffered QFile answers a short write with
// the count alone and loses the cause).
class DiskFile final : public OutputFile {
public:
    explicit DiskFile(const QString& path) : path_(QFile::encodeName(path)) {}
    bool open(WriteError* error)
    {
        // Held as unfinished from its creation on, in one step with it: a process that
        // ends meanwhile removes it or never makes it.
        Unfinished& unfinished = Unfinished::instance();
        const QMutexLocker lock(&unfinished.mutex);
        // Made as any new file is (0666 less the user's mask), never over one there.
        fd_ = unfinished.ending ? -1 : ::open(path_.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ >= 0) {
            unfinished.made(path_, fd_);
            return true;
        }
        if (error)
            *error = systemError(unfinished.ending ? ECANCELED : errno);
        done_ = true; // what is at path is not this file's: it stays
        return false;
    }
    ~DiskFile() override
    {
        if (fd_ >= 0 || !done_)
            discard();
    }
    bool write(const QByteArray& bytes) override
    {
        if (fd_ < 0 || error_.number != 0)
            return false;
        const char* data = bytes.constData();
        qsizetype left = bytes.size();
        while (left > 0) {
            const ssize_t n = ::write(fd_, data, size_t(left));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                // A short write is followed by one that fails with the cause.
                error_ = systemError(n < 0 ? errno : EIO);
                qCWarning(lcExport) << "cannot write" << QFile::decodeName(path_) << error_.text;
                return false;
            }
            data += n;
            left -= n;
        }
        return true;
    }
    bool commit() override
    {
        if (fd_ < 0 || error_.number != 0) {
            discard();
            return false;
        }
        // Some file systems report a write they could not place only when it is closed. The
        // data reach the disk at the save's end, with every other file of it (syncSave).
        if (::close(std::exchange(fd_, -1)) != 0) {
            error_ = systemError(errno);
            qCWarning(lcExport) << "cannot finish" << QFile::decodeName(path_) << error_.text;
            discard();
            return false;
        }
        done_ = true;
        Unfinished::instance().release(path_);
        return true;
    }
    void discard() override
    {
        if (fd_ >= 0)
            ::close(std::exchange(fd_, -1));
        // Removed only while it is this file: one another program put in its place stays.
        if (!done_)
            Unfinished::instance().removeAndRelease(path_);
        done_ = true;
    }
    WriteError error() const override { return error_; }

private:
    QByteArray path_;
    int fd_ = -1;
    bool done_ = false;
    WriteError error_;
};

class Disk final : public OutputFiles {
public:
    std::unique_ptr<OutputFile> createNew(const QString& path, WriteError* error) override
    {
        auto file = std::make_unique<DiskFile>(path);
        if (!file->open(error))
            return nullptr;
        return file;
    }
};

} // namespace

UnfinishedOutputHold::UnfinishedOutputHold(const QString& path) : path_(QFile::encodeName(path))
{
    Unfinished::instance().hold(path_);
}

UnfinishedOutputHold::~UnfinishedOutputHold()
{
    if (!path_.isEmpty())
        Unfinished::instance().release(path_);
}

void UnfinishedOutputHold::remove()
{
    if (!path_.isEmpty())
        Unfinished::instance().removeAndRelease(std::exchange(path_, QByteArray()));
}

int removeUnfinishedOutput() { return Unfinished::instance().removeAll(); }

bool syncSave(const QString& folder, const QStringList& madeFiles, const QStringList& madeFolders,
              const QStringList& savedNames, ExportOutcome& outcome)
{
    if (madeFiles.isEmpty())
        return true;
    const int error = files::syncFileSystemOf(folder);
    if (error == 0)
        return true;
    const WriteError why = systemError(error);
    qCWarning(lcExport) << "the disk did not take the files saved in" << folder << why.text;
    for (const QString& file : madeFiles)
        QFile::remove(file);
    for (auto it = madeFolders.crbegin(); it != madeFolders.crend(); ++it)
        QDir().rmdir(*it); // only when empty
    outcome.written.clear();
    outcome.notWritten = savedNames + outcome.notWritten;
    outcome.diskFull |= why.diskFull();
    outcome.tooLarge |= why.tooLarge();
    return false;
}

bool WriteError::diskFull() const { return number == ENOSPC || number == EDQUOT; }

bool WriteError::tooLarge() const { return number == EFBIG; }

OutputFiles& diskFiles()
{
    static Disk disk;
    return disk;
}

std::unique_ptr<OutputFile> createAtFreeName(OutputFiles& files, const std::function<QString()>& freeName,
                                             QString* path, WriteError* error)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        *path = freeName();
        *error = {};
        if (std::unique_ptr<OutputFile> file = files.createNew(*path, error))
            return file;
        if (error->number != EEXIST)
            break;
    }
    return nullptr;
}

qint64 OutputFileDevice::writeData(const char* data, qint64 size)
{
    if (failed_ || !file_.write(QByteArray::fromRawData(data, size))) {
        failed_ = true;
        return -1;
    }
    return size;
}

void walkChosenConversations(const ChosenConversations& chosen, const ExportOptions& options,
                             const std::function<bool(const ExportConversation&)>& write)
{
    qsizetype rows = 0;
    dispatchMainSync([&] { rows = chosen.chosenConversationCount(); });
    for (qsizetype row = 0; row < rows && !jobStopRequested(); ++row) {
        ExportConversation item;
        SMSMessageManager* sms = nullptr;
        dispatchMainSync([&] {
            item.conversation = chosen.chosenConversation(row);
            if (item.conversation && item.conversation->ReadMessageStatus() == 1 &&
                options.source == MessageSourceiOSSMS)
                sms = dynamic_cast<SMSMessageManager*>(storeAccess().messageManager(MessageSourceiOSSMS));
        });
        if (!item.conversation)
            continue;
        if (item.conversation->ReadMessageStatus() == 1 && options.source == MessageSourceiOSSMS) {
            if (sms && !sms->readSMSDB_mrmv2_Message(item.conversation, 1, 50, ProgressNotifyMain))
                qCWarning(lcExport) << "cannot read the messages of" << item.conversation->Key();
            item.sectionIndex = 2;
            item.sectionPercent = 50;
        }
        if (!write(item))
            return;
    }
}

const MessageRecordDictionary& exportMessages(const ExportOptions& options)
{
    static const MessageRecordDictionary none;
    const MessageRecordDictionary* messages = nullptr;
    dispatchMainSync([&] { messages = storeAccess().GetMessageRecordList(options.source, options.dbType); });
    return messages ? *messages : none;
}

bool isSelectedForExport(const TMessageIndexRecord& conversation, const TMessageRecord& message)
{
    return message.SelectVersion() >= conversation.SelectVersionMin_Message();
}

void forEachSelectedMessage(const TMessageIndexRecord& conversation, const MessageRecordDictionary& messages,
                            const std::function<bool(const TMessageRecordPtr&)>& visit)
{
    TMessageRecordPtr message = messages.value(conversation.FirstMessageRecordKey());
    for (qsizetype steps = 0; message && steps < messages.size(); ++steps) {
        if (isSelectedForExport(conversation, *message) && !visit(message))
            return;
        const QString next = message->NextMessageRecordKey();
        if (next.isEmpty())
            return;
        message = messages.value(next);
    }
}

unsigned exportPosition(quint64 j, quint64 count)
{
    if (count == 0)
        return 100;
    return unsigned(std::min<quint64>(100, j * 100 / count));
}

} // namespace velmor
