#include "export/export_job.h"

#include "model/app_services.h"
#include "model/job_stop.h"
#include "platform/dispatch.h"
#include "readers/sms/sms_message_manager.h"

#include <QFile>
#include <QHash>
#include <QMutex>
#include <QLoggingCategory>

#include <algorithm>
#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcExport, "velmor.export")

namespace velmor {

namespace {

WriteError systemError(int number)
{
    return {number, qt_error_string(number)};
}

// The unfinished output of the process (UnfinishedOutputHold): each path with the number
// of holders, and whether the process ends (no new file then).
struct Unfinished {
    QMutex mutex;
    QHash<QByteArray, int> paths;
    bool ending = false;

    static Unfinished& instance()
    {
        static Unfinished unfinished;
        return unfinished;
    }
    void hold(const QByteArray& path)
    {
        const QMutexLocker lock(&mutex);
        ++paths[path];
    }
    void release(const QByteArray& path)
    {
        const QMutexLocker lock(&mutex);
        const auto it = paths.find(path);
        if (it != paths.end() && --it.value() <= 0)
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
            ++unfinished.paths[path_];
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
        // Some file systems report a write they could not place only when it is closed.
        const int closed = ::close(std::exchange(fd_, -1));
        if (closed != 0) {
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
        if (!done_) {
            ::unlink(path_.constData());
            Unfinished::instance().release(path_);
        }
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

UnfinishedOutputHold::~UnfinishedOutputHold() { Unfinished::instance().release(path_); }

int removeUnfinishedOutput()
{
    Unfinished& unfinished = Unfinished::instance();
    const QMutexLocker lock(&unfinished.mutex);
    unfinished.ending = true;
    int removed = 0;
    for (auto it = unfinished.paths.cbegin(); it != unfinished.paths.cend(); ++it)
        removed += ::unlink(it.key().constData()) == 0;
    unfinished.paths.clear();
    return removed;
}

bool WriteError::diskFull() const { return number == ENOSPC || number == EDQUOT; }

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
