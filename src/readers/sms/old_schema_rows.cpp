// Tables of the older sms.db (iOS 5): madrid_attachment, the attachments of iMessages,
// and msg_pieces, the parts of MMS messages, whose file parts are written into the
// source's folder.
#include "platform/files.h"
#include "readers/sms/sms_message_manager.h"

#include <QDebug>

namespace velmor {

void SMSMessageManager::ReadDBMessage_madrid_attachment(const SqliteDb& db)
{
    // Keyed by attachment_guid, the file-transfer identifier an older iMessage body names.
    TableRowReader(db, &readReport(), QStringLiteral("madrid_attachment"), {QStringLiteral("madrid_attachment")})
        .run(
            [](const RowFilter& f) {
                return QStringLiteral("SELECT * FROM madrid_attachment WHERE %1 ORDER BY ROWID")
                    .arg(f.rows(QStringLiteral("madrid_attachment"), QStringLiteral("ROWID")));
            },
            [&](const SqliteStatement& st) {
                const QString guid = st.text(QStringLiteral("attachment_guid"));
                if (!guid.isEmpty())
                    addToMadridAttachment(guid, st.text(QStringLiteral("ROWID")), st.text(QStringLiteral("filename")),
                                          st.text(QStringLiteral("mime_type")));
                return true;
            });
}

bool SMSMessageManager::addToMadridAttachment(const QString& key, const QString& attachmentRowID,
                                              const QString& filename, const QString& mimeType)
{
    madridAttachment_.insert(key, MadridAttachmentEntry{{QStringLiteral("rowid"), attachmentRowID},
                                                        {QStringLiteral("filename"), filename},
                                                        {QStringLiteral("mime_type"), mimeType}});
    return true;
}

namespace {

// content_type of a file part -> extension of the file written for it.
QString fileExtensionFor(const QString& contentType)
{
    static const QHash<QString, QString> extensions{
        {QStringLiteral("image/jpeg"), QStringLiteral(".jpg")},
        {QStringLiteral("image/gif"), QStringLiteral(".gif")},
        {QStringLiteral("video/3gpp"), QStringLiteral(".3gp")},
        {QStringLiteral("video/quicktime"), QStringLiteral(".mov")},
        {QStringLiteral("text/vcard"), QStringLiteral(".vcf")},
    };
    return extensions.value(contentType);
}

// The decimal text of an INTEGER value; nullopt for any other storage class, so that a
// name built from it can hold nothing but digits (and a sign).
std::optional<QString> integerText(const QVariant& value)
{
    if (value.typeId() != QMetaType::LongLong)
        return std::nullopt;
    return QString::number(value.toLongLong());
}

void writePart(const QString& folder, const QString& name, const QByteArray& data)
{
    const std::optional<QString> path = files::safeJoin(folder, name);
    if (!path) {
        qWarning() << "msg_pieces: refused file name" << name;
        return;
    }
    // A working file written again at every reading of the database: never synced. A
    // failed write is not reported; the part stays listed.
    files::atomicWrite(*path, data, nullptr, files::Sync::Never);
}

} // namespace

void SMSMessageManager::ReadDBMessage_msg_pieces(const SqliteDb& db)
{
    if (!db.tableExists(QStringLiteral("msg_pieces")))
        return; // the current schema has none
    const QString folder = sourceFolder();
    if (!folder.isEmpty())
        files::ensureFolder(folder);

    TableRowReader pieces(db, &readReport(), QStringLiteral("msg_pieces"), {QStringLiteral("msg_pieces")});
    pieces.run(
        [](const RowFilter& f) {
            return QStringLiteral("SELECT ROWID,message_id,data,part_id,content_type FROM msg_pieces WHERE %1 "
                                  "ORDER BY ROWID")
                .arg(f.rows(QStringLiteral("msg_pieces"), QStringLiteral("ROWID")));
        },
        [&](const SqliteStatement& st) {
        const std::optional<QString> messageID = integerText(st.value(QStringLiteral("message_id")));
        const std::optional<QString> partID = integerText(st.value(QStringLiteral("part_id")));
        if (!messageID || !partID) {
            qWarning() << "msg_pieces: row" << st.textAt(0) << "has no integer message_id or part_id";
            return true;
        }
        const QString rowID = st.textAt(0);
        const QByteArray data = st.blobAt(2);
        QString contentType = st.textAt(4);
        if (contentType.isEmpty())
            contentType = QStringLiteral("image/png");

        // A PNG part is the message's preview picture, not a part of its own.
        if (contentType == QLatin1String("image/png")) {
            if (!data.isEmpty())
                writePart(folder, QStringLiteral("%1-%2-preview.png").arg(*messageID, *partID), data);
            return true;
        }

        QString text;
        QString stem;
        QString extension;
        if (contentType == QLatin1String("text/plain")) {
            if (!data.isEmpty())
                text = QString::fromUtf8(data);
        } else {
            extension = fileExtensionFor(contentType);
            if (extension.isEmpty())
                return true; // parts of other kinds are not shown
            stem = QStringLiteral("%1-%2").arg(*messageID, *partID);
            if (!data.isEmpty())
                writePart(folder, stem + extension, data);
        }
        addToMSGPieces(*messageID, *partID, rowID, contentType, text, stem, extension, QString(""));
        return true;
        });
}

bool SMSMessageManager::addToMSGPieces(const QString& messageID, const QString& partID, const QString& piecesID,
                                       const QString& contentType, const QString& message,
                                       const QString& attachmentFile, const QString& attachmentFileExt1,
                                       const QString& attachmentFileExt2)
{
    messagePieces_[messageID].insert(partID, MessagePieceEntry{
                                                 {QStringLiteral("rowid"), piecesID},
                                                 {QStringLiteral("content_type"), contentType},
                                                 {QStringLiteral("message"), message},
                                                 {QStringLiteral("attachment"), attachmentFile},
                                                 {QStringLiteral("attachmentfileext1"), attachmentFileExt1},
                                                 {QStringLiteral("attachmentfileext2"), attachmentFileExt2},
                                             });
    return true;
}

} // namespace velmor
