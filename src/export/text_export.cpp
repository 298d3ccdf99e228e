#include "export/text_export.h"

#include "export/output_names.h"
#include "model/app_services.h"
#include "model/job_stop.h"
#include "model/vcard_reader.h"
#include "platform/dispatch.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcExport)

namespace velmor {

namespace {

const QByteArray kByteOrderMark("\xEF\xBB\xBF");
const QString kRule(70, QLatin1Char('='));
const QString kDatePattern = QStringLiteral("MMM d, yyyy HH:mm:ss");
// Written out in blocks of about this many bytes, each write checked.
constexpr qsizetype kBlockBytes = 64 * 1024;

bool withAddresses(int senderSetting) { return senderSetting != 0 && senderSetting != 1; }

QString header(const TMessageIndexRecord& conversation, int senderSetting)
{
    int flags = ContactNameNewlineAfterComma;
    if (withAddresses(senderSetting))
        flags |= ContactNameAddressInParentheses;
    return kRule + QLatin1Char('\n') + QString(28, QLatin1Char(' ')) + conversation.GetContactNames(flags, 0) +
           QLatin1Char('\n') + kRule + QStringLiteral("\n\n");
}

int messageNameFlags(MessageSourceType source, int senderSetting)
{
    int flags = withAddresses(senderSetting) ? (ContactNameAddressInParentheses | ContactNameNewlineAfterComma) : 0;
    if (source == MessageSourceiOSSMS)
        flags |= ContactNameOmitAppAdded;
    return flags;
}

// The name an iPhone contact card is known by, read from its vCard as its bubble reads it;
// empty when the card cannot be had or names nobody. The bubble writes that name into the
// message's text when it is measured, so the text as it stands holds the name only once
// the conversation was shown.
QString contactCardNameOf(const TMessageRecord& message, MessageSourceType source)
{
    if (source != MessageSourceiOSSMS || message.MessageType() != MessageTypeContact)
        return {};
    QVariantMap row;
    QString path, destPath;
    if (!attachmentLoaders().loadAttachmentiOSSMS(QStringLiteral("MediaDomain"), message.AttachmentFullKey(), &row,
                                                  &path, &destPath))
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return contactCardName(file.readAll());
}

// Appends one message's block to block, its text converted once where it stands: a text
// can be megabytes (a damaged database's), and every copy of it counts.
void appendMessageBlock(QByteArray& block, const TMessageRecord& message, MessageSourceType source, int nameFlags)
{
    const QString names = storeAccess().GetContactNames(source, message, nameFlags, 0);
    const QString date = message.GetDateTimeString(kDatePattern);
    const QString lead = message.Direction() == MessageDirectionReceived ? QStringLiteral("From ")
                                                                          : QStringLiteral("Send To ");
    block += (lead + names + QStringLiteral(" at ") + date + QLatin1Char('\n')).toUtf8();
    if (!message.Subject().isEmpty()) {
        block += message.Subject().toUtf8();
        block += '\n';
    }
    const QString card = contactCardNameOf(message, source);
    block += (card.isEmpty() ? message.MSG() : card).toUtf8();
    block += "\n\n";
}

// Writes one conversation's text through file, block by block; false at the first write
// that fails. position(j) reports the j-th selected message and answers false to stop
// there (the answer is false then too).
bool writeConversation(OutputFile& file, const TMessageIndexRecord& conversation,
                       const MessageRecordDictionary& messages, MessageSourceType source, int senderSetting,
                       const std::function<bool(quint64)>& position)
{
    QByteArray block = kByteOrderMark + header(conversation, senderSetting).toUtf8();
    const int nameFlags = messageNameFlags(source, senderSetting);
    bool ok = true;
    quint64 j = 0;
    forEachSelectedMessage(conversation, messages, [&](const TMessageRecordPtr& message) {
        if (!position(++j)) {
            ok = false;
            return false;
        }
        appendMessageBlock(block, *message, source, nameFlags);
        if (block.size() >= kBlockBytes) {
            ok = file.write(block);
            block.clear();
        }
        return ok;
    });
    return ok && file.write(block);
}

} // namespace

QByteArray conversationText(const TMessageIndexRecord& conversation, const MessageRecordDictionary& messages,
                            MessageSourceType source, int senderSetting)
{
    struct Memory final : OutputFile {
        QByteArray bytes;
        bool write(const QByteArray& b) override
        {
            bytes += b;
            return true;
        }
        bool commit() override { return true; }
        void discard() override { bytes.clear(); }
        WriteError error() const override { return {}; }
    } memory;
    writeConversation(memory, conversation, messages, source, senderSetting, [](quint64) { return true; });
    return memory.bytes;
}

ExportOutcome exportText(const QString& chosenFolder, const ChosenConversations& chosen,
                         const ExportOptions& options, ExportFeedback& feedback, OutputFiles& files)
{
    const QString folder = MessageManager::expandTilde(chosenFolder);
    const MessageRecordDictionary& messages = exportMessages(options);
    ExportOutcome outcome;
    FreeOutputNames names;
    walkChosenConversations(chosen, options, [&](const ExportConversation& item) -> bool {
        const TMessageIndexRecord& conversation = *item.conversation;
        const QString name = conversation.GetDisplayName();
        QString path;
        WriteError error;
        std::unique_ptr<OutputFile> file = createAtFreeName(
            files, [&] { return names.GetFileNameNoConflict(folder, name, QStringLiteral(".txt")); }, &path, &error);
        if (!file) {
            qCWarning(lcExport) << "cannot create" << path << error.text;
            outcome.notWritten << name;
            outcome.diskFull |= error.diskFull();
            return true;
        }
        const quint64 count = conversation.messageCount();
        mainThreadProgress().setupProgressSection(item.sectionIndex, item.sectionPercent, 100.0, ProgressNotifyMain);
        feedback.showNote(QStringLiteral("Saving: %1").arg(QFileInfo(path).fileName()));
        unsigned shown = 0;
        const bool ok = writeConversation(*file, conversation, messages, options.source, options.senderSetting,
                                          [&](quint64 j) {
                                              // Only a moved bar is reported: one hop per step of 1 %.
                                              const unsigned pos = exportPosition(j, count);
                                              if (pos != shown) {
                                                  shown = pos;
                                                  mainThreadProgress().setProgressPos(item.sectionIndex, pos,
                                                                                      ProgressNotifyMain);
                                              }
                                              outcome.stopped = jobStopRequested();
                                              return !outcome.stopped;
                                          });
        if (ok && file->commit()) {
            outcome.written << path;
        } else {
            file->discard();
            outcome.notWritten << name;
            outcome.diskFull |= file->error().diskFull();
        }
        return !outcome.stopped;
    });
    return outcome;
}

} // namespace velmor
