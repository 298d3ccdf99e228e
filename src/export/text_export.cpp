#include "export/text_export.h"

#include "export/output_names.h"
#include "model/app_services.h"
#include "model/job_stop.h"
#include "model/vcard_reader.h"
#include "platform/text.h"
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

} // namespace

QString savedMessageText(const TMessageRecord& message, MessageSourceType source)
{
    // The kinds with a file of their own (a video's as a picture's): one the backup lacks
    // is named by its file, as its "Tap to Download" bubble names it. Only a contact card
    // is read; for the others the loader is asked whether the file is there, so that an
    // encrypted backup's attachments are not decrypted into the data folder to learn it.
    const quint64 kind = message.MessageType();
    if (source != MessageSourceiOSSMS || (kind != MessageTypeContact && kind != MessageTypeFile &&
                                          kind != MessageTypeImage && kind != MessageTypeVideo &&
                                          kind != MessageTypeAudio))
        return message.MSG();
    const QString domain = QStringLiteral("MediaDomain");
    QVariantMap row;
    QString path, destPath;
    const bool found = kind == MessageTypeContact
                           ? attachmentLoaders().loadAttachmentiOSSMS(domain, message.AttachmentFullKey(), &row,
                                                                      &path, &destPath)
                           : attachmentLoaders().hasAttachmentiOSSMS(domain, message.AttachmentFullKey(), &destPath);
    if (!found) {
        const QString name = missingAttachmentName(destPath);
        return name.isEmpty() ? message.MSG() : name;
    }
    if (kind != MessageTypeContact)
        return message.MSG();
    QFile file(path);
    const QString card = file.open(QIODevice::ReadOnly) ? contactCardName(file.readAll()) : QString();
    return card.isEmpty() ? message.MSG() : card;
}

namespace {

// A conversation's bytes on their way to its file, handed over in blocks of about
// kBlockBytes; the first write that fails ends the writing.
class BlockWriter {
public:
    explicit BlockWriter(OutputFile& file) : file_(file) {}

    void append(QStringView text)
    {
        // A text of any length goes a block at a time: a damaged database's text can be
        // tens of megabytes, and a whole UTF-8 copy of it beside the text and the block
        // doubled what the save held and touched. A block never ends between the two
        // halves of a surrogate pair, so the bytes are those of the whole text.
        while (ok_ && !text.isEmpty()) {
            qsizetype n = qMin(text.size(), kBlockBytes / 2);
            if (n < text.size() && text[n - 1].isHighSurrogate())
                --n;
            text::appendUtf8(block_, text.first(n));
            text = text.sliced(n);
            if (block_.size() >= kBlockBytes)
                flush();
        }
    }
    void append(const QByteArray& bytes)
    {
        block_ += bytes;
        if (block_.size() >= kBlockBytes)
            flush();
    }
    bool flush()
    {
        if (ok_ && !block_.isEmpty())
            ok_ = file_.write(block_);
        block_.resize(0);
        return ok_;
    }
    bool ok() const { return ok_; }

private:
    OutputFile& file_;
    QByteArray block_;
    bool ok_ = true;
};

// Appends one message's block.
void appendMessageBlock(BlockWriter& out, const TMessageRecord& message, MessageSourceType source, int nameFlags)
{
    const QString names = storeAccess().GetContactNames(source, message, nameFlags, 0);
    const QString date = message.GetDateTimeString(kDatePattern);
    const QString lead = message.Direction() == MessageDirectionReceived ? QStringLiteral("From ")
                                                                          : QStringLiteral("Send To ");
    const QString when = message.hasUnknownDate() ? QStringLiteral(", ") + kDateUnknown.toLower()
                                                  : QStringLiteral(" at ") + date;
    out.append(QString(lead + names + when + QLatin1Char('\n')));
    if (!message.Subject().isEmpty()) {
        out.append(message.Subject());
        out.append(QStringView(u"\n"));
    }
    out.append(savedMessageText(message, source));
    out.append(QStringView(u"\n\n"));
}

// Writes one conversation's text through file, block by block; false at the first write
// that fails. position(j) reports the j-th selected message and answers false to stop
// there (the answer is false then too).
bool writeConversation(OutputFile& file, const TMessageIndexRecord& conversation,
                       const MessageRecordDictionary& messages, MessageSourceType source, int senderSetting,
                       const std::function<bool(quint64)>& position)
{
    BlockWriter out(file);
    out.append(kByteOrderMark);
    out.append(header(conversation, senderSetting));
    const int nameFlags = messageNameFlags(source, senderSetting);
    bool stopped = false;
    quint64 j = 0;
    forEachSelectedMessage(conversation, messages, [&](const TMessageRecordPtr& message) {
        if (!position(++j)) {
            stopped = true;
            return false;
        }
        appendMessageBlock(out, *message, source, nameFlags);
        return out.ok();
    });
    return !stopped && out.flush();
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
    QStringList saved; // the conversations written, as outcome.written's files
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
            outcome.tooLarge |= error.tooLarge();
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
            saved << name;
        } else {
            file->discard();
            outcome.notWritten << name;
            outcome.diskFull |= file->error().diskFull();
            outcome.tooLarge |= file->error().tooLarge();
        }
        return !outcome.stopped;
    });
    syncSave(folder, outcome.written, {}, saved, outcome);
    return outcome;
}

} // namespace velmor
