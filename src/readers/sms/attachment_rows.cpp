// sms.db's attachment table and the join that ties attachments to messages, read inside
// a message reader on its connection.
#include "readers/sms/sms_message_manager.h"

namespace velmor {

void SMSMessageManager::ReadDBMessage_message_attachment_join_mrmv1(const SqliteDb& db,
                                                                    QHash<QString, QString>& messageAttachments)
{
    SqliteStatement st(db, QStringLiteral("select message_id,group_concat(attachment_id) as attachment_ids "
                                          "from message_attachment_join group by message_id"));
    while (st.step())
        messageAttachments.insert(st.textAt(0), st.textAt(1));
}

void SMSMessageManager::ReadDBMessage_message_attachment_join_mrmv2(const SqliteDb& db,
                                                                    QHash<QString, qint64>& chatAttachmentCounts)
{
    SqliteStatement st(db, QStringLiteral("select b.chat_id, count(a.attachment_id) as attachmentcount "
                                          "from message_attachment_join a right join chat_message_join b "
                                          "on a.message_id=b.message_id where a.attachment_id > 0 "
                                          "group by b.chat_id"));
    while (st.step()) {
        if (!st.has(QStringLiteral("chat_id")) || !st.has(QStringLiteral("attachmentcount")))
            return;
        chatAttachmentCounts.insert(st.text(QStringLiteral("chat_id")), st.integer(QStringLiteral("attachmentcount")));
    }
}

void SMSMessageManager::ReadDBMessage_attachment(const SqliteDb& db, unsigned sectionIndex, unsigned notifyType)
{
    SqliteStatement st(db, QStringLiteral("SELECT * FROM attachment"));
    const QString rowIDColumn = QStringLiteral("ROWID");
    const QString filenameColumn = QStringLiteral("filename");
    const QString hideColumn = QStringLiteral("hide_attachment");
    const QString totalBytesColumn = QStringLiteral("total_bytes");
    while (st.step()) {
        if (!st.has(rowIDColumn) || !st.has(filenameColumn))
            return;
        if (MessageReadModeVersion() == 1)
            incProgressPosValue(sectionIndex, notifyType);
        QVariantMap entry{
            {QStringLiteral("attachmentpath"), st.text(filenameColumn)},
            {QStringLiteral("mimetype"), st.text(QStringLiteral("mime_type"), QString(""))},
            {QStringLiteral("orifilename"), st.text(QStringLiteral("transfer_name"), QString(""))},
            {QStringLiteral("backupextractstatus"), QStringLiteral("1")},
        };
        const qint64 hide = st.integer(hideColumn, 0);
        if (hide >= 1)
            entry.insert(QStringLiteral("hide"), hide);
        // 64 bits: a video of more than 2 GB must not read as a negative size.
        const qint64 totalBytes = st.integer(totalBytesColumn, 0);
        if (totalBytes >= 1)
            entry.insert(QStringLiteral("totalbytes"), totalBytes);
        AttachmentDictionary().insert(st.text(rowIDColumn), entry);
    }
}

} // namespace velmor
