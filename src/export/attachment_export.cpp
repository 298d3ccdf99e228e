#include "export/attachment_export.h"

#include "export/output_names.h"
#include "model/app_services.h"
#include "model/job_stop.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSet>

Q_DECLARE_LOGGING_CATEGORY(lcExport)

namespace velmor {

namespace {

// Message kinds that carry a file (text to link, 2 to 256): the count the bar runs against.
constexpr quint64 kAttachmentKinds = 510;

// The conversation's folder: its safe name, numbered while this job has used the name or
// something other than a folder is there. A folder of an earlier export is used again.
QString conversationFolder(const QString& folder, const QString& displayName, QSet<QString>& used)
{
    QString base = safeOutputName(displayName);
    if (base.isEmpty())
        base = QStringLiteral("1");
    QString name = base;
    for (quint64 n = 1;; ++n) {
        const QFileInfo info(folder + QLatin1Char('/') + name);
        const bool nothingThere = !info.exists() && !info.isSymLink();
        const bool ownFolder = info.isDir() && !info.isSymLink();
        if (!used.contains(name) && (nothingThere || ownFolder))
            break;
        name = base + QStringLiteral(".%1").arg(n);
    }
    used.insert(name);
    return folder + QLatin1Char('/') + name;
}

// Copies file into folder under a free form of name; false when it could not be copied
// whole (nothing is left then). *copied is the copy's path.
bool copyInto(const QString& file, const QString& folder, const QString& name, OutputFiles& files,
              QString* copied)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) {
        qCWarning(lcExport) << "cannot read" << file << in.errorString();
        return false;
    }
    std::unique_ptr<OutputFile> out;
    QString why;
    QString path;
    for (int attempt = 0; attempt < 100 && !out; ++attempt) {
        path = fileNameNoConflict(folder, name);
        out = files.createNew(path, &why);
        if (!out && !QFileInfo::exists(path))
            break;
    }
    if (!out) {
        qCWarning(lcExport) << "cannot create a copy of" << file << "in" << folder << why;
        return false;
    }
    QByteArray chunk;
    while (!(chunk = in.read(1 << 20)).isEmpty())
        if (jobStopRequested() || !out->write(chunk)) {
            out->discard();
            return false;
        }
    if (in.error() != QFileDevice::NoError) {
        out->discard();
        return false;
    }
    *copied = path;
    return out->commit();
}

} // namespace

bool attachmentToExport(MessageSourceType source, const TMessageRecord& message, QString* file, QString* name)
{
    const QString key = message.AttachmentFullKey();
    QString path, destPath;
    QVariantMap record;
    AttachmentLoaders& loaders = attachmentLoaders();
    switch (source) {
    case MessageSourceiOSSMS:
        if (!loaders.loadAttachmentiOSSMS(QStringLiteral("MediaDomain"), key, &record, &path, &destPath))
            return false;
        *file = path;
        *name = QFileInfo(destPath).fileName();
        break;
    case MessageSourceiOSWhatsApp:
    case MessageSourceiOSWABusiness:
        if (!loaders.loadAttachmentiOSWhatsApp(source, key, true, &path, &destPath))
            return false;
        *file = path;
        *name = QFileInfo(destPath).fileName();
        break;
    case MessageSourceMessenger: {
        if (!loaders.loadAttachmentMessenger(key, &record, &destPath))
            return false;
        *file = destPath;
        const QString original = record.value(QStringLiteral("orifilename")).toString();
        *name = original.isEmpty() ? QFileInfo(destPath).fileName() : original;
        break;
    }
    default:
        return false;
    }
    return !file->isEmpty() && !name->isEmpty();
}

ExportOutcome exportAttachments(const QString& chosenFolder, const ChosenConversations& chosen,
                                const ExportOptions& options, ExportFeedback& feedback)
{
    const QString folder = MessageManager::expandTilde(chosenFolder);
    const MessageRecordDictionary& messages = exportMessages(options);
    ExportOutcome outcome;
    QSet<QString> used;
    walkChosenConversations(chosen, options, [&](const ExportConversation& item) -> bool {
        const TMessageIndexRecord& conversation = *item.conversation;
        const QString name = conversation.GetDisplayName();
        const QString target = conversationFolder(folder, name, used);
        const bool made = !QFileInfo(target).isDir();
        if (made && !QDir().mkdir(target)) {
            qCWarning(lcExport) << "cannot make the folder" << target;
            outcome.notWritten << name;
            return true;
        }
        mainThreadProgress().setupProgressSection(item.sectionIndex, item.sectionPercent, 100.0, ProgressNotifyMain);
        feedback.showNote(QStringLiteral("Saving MMS from %1").arg(name));
        outcome.written << target;
        const quint64 count = conversation.GetMessageCounts(kAttachmentKinds);
        if (count == 0)
            return true;
        quint64 j = 0;
        unsigned shown = 0;
        bool complete = true;
        QStringList copied; // this conversation's files of this job
        forEachSelectedMessage(conversation, messages, [&](const TMessageRecordPtr& message) {
            const unsigned pos = exportPosition(++j, count);
            if (pos != shown) {
                shown = pos;
                mainThreadProgress().setProgressPos(item.sectionIndex, pos, ProgressNotifyMain);
            }
            if ((outcome.stopped = jobStopRequested()))
                return false;
            QString file, fileName, copy;
            if (!attachmentToExport(options.source, *message, &file, &fileName))
                return true;
            if (copyInto(file, target, fileName, diskFiles(), &copy))
                copied << copy;
            else
                complete = false;
            return true;
        });
        // A copy cut by the request counts as the stop.
        if (!complete && jobStopRequested())
            outcome.stopped = true;
        if (outcome.stopped) {
            // A conversation cut short leaves nothing: its copies of this job go, and its
            // folder when this job made it (a folder of an earlier export stays).
            for (const QString& copy : copied)
                QFile::remove(copy);
            if (made)
                QDir().rmdir(target);
            outcome.written.removeOne(target);
            outcome.notWritten << name;
            return false;
        }
        if (!complete)
            outcome.notWritten << name;
        return true;
    });
    return outcome;
}

} // namespace velmor
