// sms.db's attachment table and the join that ties attachments to messages, read inside
// a message reader on its connection.
#include "readers/sms/message_rows.h"
#include "readers/sms/sms_message_manager.h"

#include <optional>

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
    // Read mode 1 advances the section by one per row, reported in batches.
    std::optional<ProgressBatch> progress;
    if (MessageReadModeVersion() == 1) {
        SqliteStatement count(db, QStringLiteral("SELECT count(*) FROM attachment"));
        progress.emplace(sectionIndex, notifyType, count.step() ? double(count.integerAt(0)) : 0.0);
    }
    SqliteStatement st(db, QStringLiteral("SELECT * FROM attachment"));
    int rowID = -1;
    int filename = -1;
    int mimeType = -1;
    int transferName = -1;
    int hide = -1;
    int totalBytes = -1;
    while (st.step()) {
        if (rowID < 0) {
            rowID = st.indexOf(QStringLiteral("ROWID"));
            filename = st.indexOf(QStringLiteral("filename"));
            if (rowID < 0 || filename < 0)
                return;
            mimeType = st.indexOf(QStringLiteral("mime_type"));
            transferName = st.indexOf(QStringLiteral("transfer_name"));
            hide = st.indexOf(QStringLiteral("hide_attachment"));
            totalBytes = st.indexOf(QStringLiteral("total_bytes"));
        }
        if (progress)
            progress->inc();
        QVariantMap entry{
            {QStringLiteral("attachmentpath"), st.textAt(filename)},
            {QStringLiteral("mimetype"), mimeType < 0 ? QString("") : st.textAt(mimeType)},
            {QStringLiteral("orifilename"), transferName < 0 ? QString("") : st.textAt(transferName)},
            {QStringLiteral("backupextractstatus"), QStringLiteral("1")},
        };
        const qint64 hidden = hide < 0 || st.isNullAt(hide) ? 0 : st.integerAt(hide);
        if (hidden >= 1)
            entry.insert(QStringLiteral("hide"), hidden);
        // 64 bits: a video of more than 2 GB must not read as a negative size.
        const qint64 bytes = totalBytes < 0 || st.isNullAt(totalBytes) ? 0 : st.integerAt(totalBytes);
        if (bytes >= 1)
            entry.insert(QStringLiteral("totalbytes"), bytes);
        AttachmentDictionary().insert(st.textAt(rowID), entry);
    }
}

} // namespace velmor
