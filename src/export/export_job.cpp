#include "export/export_job.h"

#include "model/app_services.h"
#include "model/job_stop.h"
#include "platform/dispatch.h"
#include "readers/sms/sms_message_manager.h"

#include <QFile>
#include <QLoggingCategory>

#include <algorithm>

Q_LOGGING_CATEGORY(lcExport, "velmor.export")

namespace velmor {

namespace {

class DiskFile final : public OutputFile {
public:
    explicit DiskFile(const QString& path) : file_(path) {}
    bool open(QString* why)
    {
        if (file_.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered))
            return true;
        if (why)
            *why = file_.errorString();
        return false;
    }
    ~DiskFile() override
    {
        if (!done_)
            discard();
    }
    bool write(const QByteArray& bytes) override
    {
        if (file_.write(bytes) == bytes.size())
            return true;
        qCWarning(lcExport) << "cannot write" << file_.fileName() << file_.errorString();
        return false;
    }
    bool commit() override
    {
        done_ = true;
        // Unbuffered: every write has been checked already; closing can still fail.
        const bool ok = file_.error() == QFileDevice::NoError;
        file_.close();
        if (!ok) {
            qCWarning(lcExport) << "cannot finish" << file_.fileName() << file_.errorString();
            file_.remove();
        }
        return ok;
    }
    void discard() override
    {
        done_ = true;
        file_.close();
        file_.remove();
    }

private:
    QFile file_;
    bool done_ = false;
};

class Disk final : public OutputFiles {
public:
    std::unique_ptr<OutputFile> createNew(const QString& path, QString* why) override
    {
        auto file = std::make_unique<DiskFile>(path);
        if (!file->open(why))
            return nullptr;
        return file;
    }
};

} // namespace

OutputFiles& diskFiles()
{
    static Disk disk;
    return disk;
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
