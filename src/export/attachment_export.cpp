#include "export/attachment_export.h"

#include "export/output_names.h"
#include "model/app_services.h"
#include "model/job_stop.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSet>

#include <cerrno>

#include <sys/stat.h>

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

// Copies file into folder under a free form of name (the job's names); false when it could
// not be copied whole (nothing is left then; error says why when the copy could not be
// written), or when a stop request came while it was written. *copied is the copy's path.
bool copyInto(const QString& file, const QString& folder, const QString& name, FreeOutputNames& names,
              OutputFiles& files, WriteError* error, QString* copied)
{
    *error = {};
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) {
        qCWarning(lcExport) << "cannot read" << file << in.errorString();
        return false;
    }
    QString path;
    std::unique_ptr<OutputFile> out =
        createAtFreeName(files, [&] { return names.fileNameNoConflict(folder, name); }, &path, error);
    if (!out) {
        qCWarning(lcExport) << "cannot create a copy of" << file << "in" << folder << error->text;
        return false;
    }
    QByteArray chunk;
    bool stopped = false;
    while (!(chunk = in.read(1 << 20)).isEmpty())
        if ((stopped = jobStopRequested()) || !out->write(chunk))
            break;
    if (in.error() != QFileDevice::NoError)
        qCWarning(lcExport) << "cannot read" << file << in.errorString();
    if (!stopped && in.error() == QFileDevice::NoError && out->error().number == 0 && out->commit()) {
        *copied = path;
        return true;
    }
    out->discard();
    *error = out->error();
    return false;
}

// Makes the conversation's folder when nothing is there (without the folders above it);
// false with error set when it cannot be made.
bool makeConversationFolder(const QString& target, WriteError* error)
{
    if (QFileInfo(target).isDir())
        return true;
    if (::mkdir(QFile::encodeName(target).constData(), 0777) == 0)
        return true;
    *error = {errno, qt_error_string(errno)};
    return false;
}

// Removes what a conversation that could not be saved left: its folder when this job made
// it and nothing complete was copied into it (the copies that failed are gone already).
void removeUnfinishedFolder(const QString& target, bool madeByThisJob)
{
    if (madeByThisJob)
        QDir().rmdir(target); // only when empty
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
                                const ExportOptions& options, ExportFeedback& feedback, OutputFiles& files)
{
    const QString folder = MessageManager::expandTilde(chosenFolder);
    const MessageRecordDictionary& messages = exportMessages(options);
    ExportOutcome outcome;
    QSet<QString> used;
    FreeOutputNames names;
    // What the job made, for the end's sync: every copy, the folders, the conversations saved.
    QStringList allCopied, madeFolders, saved;
    walkChosenConversations(chosen, options, [&](const ExportConversation& item) -> bool {
        const TMessageIndexRecord& conversation = *item.conversation;
        const QString name = conversation.GetDisplayName();
        const QString target = conversationFolder(folder, name, used);
        const bool madeByThisJob = !QFileInfo(target).isDir();
        WriteError error;
        if (!makeConversationFolder(target, &error)) {
            qCWarning(lcExport) << "cannot make the folder" << target << error.text;
            outcome.notWritten << name;
            outcome.diskFull |= error.diskFull();
            outcome.tooLarge |= error.tooLarge();
            return true;
        }
        mainThreadProgress().setupProgressSection(item.sectionIndex, item.sectionPercent, 100.0, ProgressNotifyMain);
        feedback.showNote(QStringLiteral("Saving MMS from %1").arg(name));
        const quint64 count = conversation.GetMessageCounts(kAttachmentKinds);
        quint64 j = 0;
        unsigned shown = 0;
        bool complete = true;
        bool unread = false; // an attachment could not be read
        QStringList copied; // this conversation's files of this job
        // A Messenger message whose file was not had is of no attachment kind (its bubble
        // says something was sent): its conversation is walked all the same, to name it.
        if (count > 0 || options.source == MessageSourceMessenger)
            forEachSelectedMessage(conversation, messages, [&](const TMessageRecordPtr& message) {
                const unsigned pos = exportPosition(++j, count);
                if (pos != shown) {
                    shown = pos;
                    mainThreadProgress().setProgressPos(item.sectionIndex, pos, ProgressNotifyMain);
                }
                if ((outcome.stopped = jobStopRequested()))
                    return false;
                QString file, fileName, copy;
                if (!attachmentToExport(options.source, *message, &file, &fileName)) {
                    // A Messenger file whose path was refused (absolute, or leaving the
                    // download) or that is not there is named, as one that cannot be read.
                    const QString leftOut = options.source == MessageSourceMessenger
                                                ? attachmentLoaders().leftOutAttachmentMessenger(
                                                      message->AttachmentFullKey())
                                                : QString();
                    if (!leftOut.isEmpty()) {
                        outcome.filesNotCopied << QStringLiteral("%1: %2").arg(name, leftOut);
                        unread = true;
                    }
                    return true;
                }
                if (copyInto(file, target, fileName, names, files, &error, &copy)) {
                    copied << copy;
                } else if (error.number == 0 && !jobStopRequested()) {
                    // The attachment itself could not be read (its stored path names a
                    // folder, or it is gone): the file is named, the rest is saved.
                    outcome.filesNotCopied << QStringLiteral("%1: %2").arg(name, fileName);
                    unread = true;
                } else {
                    complete = false;
                    outcome.diskFull |= error.diskFull();
                    outcome.tooLarge |= error.tooLarge();
                }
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
            removeUnfinishedFolder(target, madeByThisJob);
            outcome.notWritten << name;
            return false;
        }
        // A folder left empty for want of a readable attachment is no saved conversation.
        if (!complete || (unread && copied.isEmpty())) {
            if (!complete)
                outcome.notWritten << name;
            removeUnfinishedFolder(target, madeByThisJob);
        }
        // The folder is listed while it is there, also when not all of its files could be
        // copied (those that were are complete).
        if (QFileInfo(target).isDir()) {
            outcome.written << target;
            allCopied << copied;
            if (madeByThisJob)
                madeFolders << target;
            if (complete)
                saved << name;
        }
        return true;
    });
    syncSave(folder, allCopied, madeFolders, saved, outcome);
    return outcome;
}

} // namespace velmor
