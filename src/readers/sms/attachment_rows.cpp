// sms.db's attachment table and the join that ties attachments to messages, read inside
// a message reader on its connection.
#include "readers/sms/message_rows.h"
#include "readers/sms/sms_message_manager.h"

#include <optional>

namespace velmor {

// Fills messageAttachments with one entry per message: the message id as text, and its attachment
// ids joined by commas. Join rows (7, 12) and (7, 13) become "7" with "12,13". The order by sorts
// the messages; nothing in the query fixes the order of ids within one list.
void SMSMessageManager::ReadDBMessage_message_attachment_join_mrmv1(const SqliteDb& db,
                                                                    QHash<QString, QString>& messageAttachments)
{
    TableRowReader(db, &readReport(), QStringLiteral("message_attachment_join"),
                   {QStringLiteral("message_attachment_join")})
        .run(
            [](const RowFilter& f) {
                return QStringLiteral("select message_id,group_concat(attachment_id) as attachment_ids from "
                                      "message_attachment_join where %1 group by message_id order by message_id")
                    .arg(f.rows(QStringLiteral("message_attachment_join"), QStringLiteral("ROWID")));
            },
            [&](const SqliteStatement& st) {
                // An insert under an id already present replaces its list rather than extending
                // it, so a message's ids have to arrive together in one grouped row.
                messageAttachments.insert(st.textAt(0), st.textAt(1));
                return true;
            });
}

void SMSMessageManager::ReadDBMessage_message_attachment_join_mrmv2(const SqliteDb& db,
                                                                    QHash<QString, qint64>& chatAttachmentCounts)
{
    TableRowReader(db, &readReport(), QStringLiteral("message_attachment_join"),
                   {QStringLiteral("message_attachment_join"), QStringLiteral("chat_message_join")})
        .run(
            [](const RowFilter& f) {
                // The test on attachment_id undoes the outer side of the right join: a message
                // without attachments has null there and drops out. A chat without attachments
                // therefore gets no entry at all, not a zero, and a message linked to two chats
                // counts in both.
                return QStringLiteral("select b.chat_id, count(a.attachment_id) as attachmentcount from "
                                      "message_attachment_join a right join chat_message_join b on "
                                      "a.message_id=b.message_id where a.attachment_id > 0 and %1 and %2 "
                                      "group by b.chat_id order by b.chat_id")
                    .arg(f.rows(QStringLiteral("message_attachment_join"), QStringLiteral("a.ROWID")),
                         f.rows(QStringLiteral("chat_message_join"), QStringLiteral("b.ROWID")));
            },
            [&](const SqliteStatement& st) {
                if (!st.has(QStringLiteral("chat_id")) || !st.has(QStringLiteral("attachmentcount")))
                    return false;
                chatAttachmentCounts.insert(st.text(QStringLiteral("chat_id")),
                                            st.integer(QStringLiteral("attachmentcount")));
                return true;
            });
}

// Files every attachment row it accepts in the shared dictionary under its ROWID as text, the same
// form the ids have in the join's lists. GetAttachmentRecord, claimBackupExtraction and
// attachmentKind later work from these entries, so the property names used here must match theirs.
void SMSMessageManager::ReadDBMessage_attachment(const SqliteDb& db, unsigned sectionIndex, unsigned notifyType)
{
    // Read mode 1 advances the section by one per row, reported in batches.
    std::optional<ProgressBatch> progress;
    // In other read modes progress stays empty and the count query is not run.
    if (MessageReadModeVersion() == 1) {
        progress.emplace(sectionIndex, notifyType,
                         double(db.scalar(QStringLiteral("SELECT count(*) FROM attachment")).value_or(0)));
    }
    int rowID = -1;
    int filename = -1;
    int mimeType = -1;
    int transferName = -1;
    int hide = -1;
    int totalBytes = -1;
    TableRowReader(db, &readReport(), QStringLiteral("attachment"), {QStringLiteral("attachment")})
        .run(
            [](const RowFilter& f) {
                return QStringLiteral("SELECT * FROM attachment WHERE %1 ORDER BY ROWID")
                    .arg(f.rows(QStringLiteral("attachment"), QStringLiteral("ROWID")));
            },
            [&](const SqliteStatement& st) {
        // SELECT * leaves the column order to the database, so positions are looked up by name at
        // the first row and kept for the rest. ROWID and filename are required; the others may be
        // missing, in which case their negative index selects the fallback values below.
        if (rowID < 0) {
            rowID = st.indexOf(QStringLiteral("ROWID"));
            filename = st.indexOf(QStringLiteral("filename"));
            if (rowID < 0 || filename < 0)
                return false;
            mimeType = st.indexOf(QStringLiteral("mime_type"));
            transferName = st.indexOf(QStringLiteral("transfer_name"));
            hide = st.indexOf(QStringLiteral("hide_attachment"));
            totalBytes = st.indexOf(QStringLiteral("total_bytes"));
        }
        if (progress)
            progress->inc();
        // Status "1" means the file has not been claimed yet: claimBackupExtraction accepts only
        // that value and turns it into "2".
        QVariantMap entry{
            {QStringLiteral("attachmentpath"), st.textAt(filename)},
            {QStringLiteral("mimetype"), mimeType < 0 ? QString("") : st.textAt(mimeType)},
            {QStringLiteral("orifilename"), transferName < 0 ? QString("") : st.textAt(transferName)},
            {QStringLiteral("backupextractstatus"), QStringLiteral("1")},
        };
        // A missing column and a null both count as 0, and 0 is not stored, so readers must take
        // an absent "hide" as not hidden.
        const qint64 hidden = hide < 0 || st.isNullAt(hide) ? 0 : st.integerAt(hide);
        if (hidden >= 1)
            entry.insert(QStringLiteral("hide"), hidden);
        // 64 bits: a video of more than 2 GB must not read as a negative size.
        const qint64 bytes = totalBytes < 0 || st.isNullAt(totalBytes) ? 0 : st.integerAt(totalBytes);
        if (bytes >= 1)
            entry.insert(QStringLiteral("totalbytes"), bytes);
        // Taken per row, after the entry is complete, so that other users of the dictionary wait
        // only for the insert and never see a half-built record.
        std::lock_guard lock(attachmentRecordsLock());
        AttachmentDictionary().insert(st.textAt(rowID), entry);
        return true;
            });
}

} // namespace velmor
