// Attachments of a message row: one copy of the message per attachment (its kind from the
// MIME table, "Clone" 3:i by the attachment's position in the row's list, without the
// row's text), the object replacement characters the phone leaves in the text for them
// removed, and a summary of pictures, films and voice messages for the conversation list.
#include "model/mime_checker.h"
#include "readers/sms/sms_message_manager.h"

#include <optional>

namespace velmor {

namespace {

// The kinds of a row's attachments, counted for the conversation list's line: voice
// messages win; otherwise pictures then films ("Attachments: 2 Images,1 Video"); empty for
// anything else.
struct AttachmentTally {
    qint64 images = 0, videos = 0, audios = 0;

    void add(quint64 kind)
    {
        switch (kind) {
        case MessageTypeAudio: ++audios; break;
        case MessageTypeImage: ++images; break;
        case MessageTypeVideo: ++videos; break;
        default: break;
        }
    }

    QString summary() const
    {
        if (audios > 0)
            return audios == 1 ? QStringLiteral("%1 Audio Message").arg(1)
                               : QStringLiteral("%1 Audio Messages").arg(audios);
        QString prefix = images + videos == 1 ? QStringLiteral("Attachment: ")
                         : images + videos >= 2 ? QStringLiteral("Attachments: ")
                                                : QString();
        QString text;
        if (images == 1)
            text = QStringLiteral("%1%2 Image").arg(prefix).arg(1);
        else if (images > 1)
            text = QStringLiteral("%1%2 Images").arg(prefix).arg(images);
        if (videos > 0) {
            if (!text.isEmpty())
                prefix = text + QLatin1Char(',');
            text = videos == 1 ? QStringLiteral("%1%2 Video").arg(prefix).arg(1)
                               : QStringLiteral("%1%2 Videos").arg(prefix).arg(videos);
        }
        return text;
    }
};

} // namespace

std::optional<MessageTypeFlag> SMSMessageManager::attachmentKind(const QString& key) const
{
    QVariantMap record;
    if (key.isEmpty() || !GetAttachmentRecord(key, &record))
        return std::nullopt;
    MessageTypeFlag kind = MessageTypeUndetermined;
    QString ext1;
    QString ext2;
    if (!TMimeChecker::sharedInstance()->GetMimeTypeDetails(record.value(QStringLiteral("attachmentpath")).toString(),
                                                            record.value(QStringLiteral("mimetype")).toString(), kind,
                                                            ext1, ext2))
        return std::nullopt;
    return kind;
}

QString SMSMessageManager::attachmentListPreview(const QStringList& attachmentList) const
{
    AttachmentTally tally;
    std::optional<MessageTypeFlag> last;
    for (const QString& key : attachmentList) {
        last = attachmentKind(key);
        if (last)
            tally.add(*last);
    }
    // The conversation shows its last copy: none without one, a contact card as such.
    if (!last)
        return {};
    if (*last == MessageTypeContact)
        return QStringLiteral("Attachment: Contact");
    return tally.summary();
}

QString SMSMessageManager::withoutAttachmentMarks(QString text)
{
    // U+FFFC OBJECT REPLACEMENT CHARACTER marks each attachment's place in the text.
    text.remove(QChar(0xFFFC));
    return text;
}

bool SMSMessageManager::ParseMessageRecord_cache_has_attachment_AddAttachment(
    const TMessageRecordPtr& message, TMessageRecordPtr* messageRecordClone, qint64 attachmentIndex,
    const QStringList& attachmentList, const TMessageAccountRecordPtr& account)
{
    if (messageRecordClone)
        messageRecordClone->reset();
    if (attachmentIndex < 0 || attachmentIndex >= attachmentList.size())
        return false;
    const QString key = attachmentList.at(qsizetype(attachmentIndex));
    const std::optional<MessageTypeFlag> kind = attachmentKind(key);
    if (!kind)
        return false;
    // The copy is the file alone: the row's text and subject are the row's own record
    // (filed after the files) or its subject copy (filed before them). A copy that kept
    // them wrote a caption once per picture and again for the text in every text save,
    // and listed it in step 3 as each picture's text.
    TMessageRecordPtr copy = message->copy();
    copy->setMSG({});
    copy->setSubject({});
    copy->setAttachmentFullKey(key);
    copy->setMessageType(quint64(*kind));
    copy->SetAdditionalInfo(QStringLiteral("Clone"), QStringLiteral("3:%1").arg(attachmentIndex));
    if (MessageReadModeVersion() != 0)
        AddMessageRecord_mrmv2(copy, account);
    else
        AddMessageRecord_mrmv1(copy, account);
    if (messageRecordClone)
        *messageRecordClone = copy;
    return true;
}

bool SMSMessageManager::ParseMessageRecord_cache_has_attachment(const TMessageRecordPtr& message,
                                                                const QStringList& attachmentList,
                                                                const TMessageAccountRecordPtr& account)
{
    if (attachmentList.isEmpty())
        return false;
    message->setMSG(withoutAttachmentMarks(message->MSG()));

    AttachmentTally tally;
    TMessageRecordPtr last;
    for (qsizetype i = 0; i < attachmentList.size(); ++i) {
        TMessageRecordPtr copy;
        ParseMessageRecord_cache_has_attachment_AddAttachment(message, &copy, i, attachmentList, account);
        if (copy)
            tally.add(copy->MessageType());
        last = copy;
    }
    const QString summary = tally.summary();
    if (last && !summary.isEmpty())
        last->SetAdditionalInfo(QStringLiteral("DisplayInIndexContent"), summary);
    return true;
}

} // namespace velmor
