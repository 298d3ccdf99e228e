// Receipts of the chat database (ZWAMESSAGEINFO): the reactions inside each row's
// ZRECEIPTINFO blob, counted per message row id into MessageReactionsTDictionary.
#include "model/read_report.h"
#include "readers/chat/whatsapp_message_manager.h"
#include "readers/chat/whatsapp_rows.h"
#include "readers/sms/message_rows.h"
#include "src/schemas/whatsapp_receipt_info.pb.h"

namespace velmor {

// Turns the receipt table into reaction counts per message. The table walk hands each row's blob
// to the parser here and passes every value it returns to AddReaction, which counts them in
// reactions_. That map is emptied at the start of each walk, so reading again does not double the
// counts. The caller must have the chat database open and messageSectionMax_ set.
QList<QByteArray> WhatsappMessageManager::reactionValuesFromReceipt(const QByteArray& blob)
{
    QList<QByteArray> values;
    // Blobs of up to 32 bytes and binary property lists, which begin with "bplist", are left
    // unparsed and yield no reactions.
    if (blob.size() <= 32 || blob.startsWith("bplist"))
        return values;
    ZWAMESSAGEINFOZRECEIPTINFO info;
    // A blob that fails to parse gives an empty list just like one without reactions, so a bad row
    // does not stop the walk.
    if (!info.ParseFromArray(blob.constData(), int(blob.size())) || !info.has_u7())
        return values;
    const ZWAMESSAGEINFOZRECEIPTINFOU7& reactions = info.u7();
    // A single reaction with its value stands alone; otherwise the listed ones count.
    if (reactions.has_u2() && reactions.u2().has_u2()) {
        values.append(QByteArray::fromStdString(reactions.u2().u2()));
        return values;
    }
    for (const ZWAMESSAGEINFOZRECEIPTINFOU7U1& listed : reactions.u1()) {
        if (listed.has_u3())
            values.append(QByteArray::fromStdString(listed.u3()));
    }
    return values;
}

void WhatsappMessageManager::AddReaction(const QString& messageKey, const QByteArray& value)
{
    if (!reactions_)
        reactions_.emplace();
    WhatsappReactionMap& map = (*reactions_)[messageKey];
    // The map's keys are the values decoded as UTF-8: the emoji the bubble draws.
    const QString key = QString::fromUtf8(value);
    // An emoji not yet seen counts as 0, so two equal values for one message store 1 and then 2.
    map.insert(key, map.value(key, 0).toLongLong() + 1);
}

void WhatsappMessageManager::readSMSDBiOS_MessageInfo(unsigned sectionIndex, unsigned notifyType)
{
    if (reactions_)
        reactions_->clear();
    else
        reactions_.emplace();
    // The fallback of 1000 keeps the maximum positive when no section size has been set.
    ProgressBatch progress(sectionIndex, notifyType, messageSectionMax_ > 0 ? messageSectionMax_ : 1000);
    int message = -1;
    int receipt = -1;
    bool first = true;
    TableRowReader(databaseMessage(), &readReport(), QStringLiteral("ZWAMESSAGEINFO"), {QStringLiteral("ZWAMESSAGEINFO")})
        .run(
            [](const RowFilter& f) {
                return QStringLiteral("SELECT * FROM ZWAMESSAGEINFO WHERE %1 ORDER BY ROWID")
                    .arg(f.rows(QStringLiteral("ZWAMESSAGEINFO"), QStringLiteral("ROWID")));
            },
            [&](const SqliteStatement& st) {
                if (first) {
                    first = false;
                    message = st.indexOf(QStringLiteral("ZMESSAGE"));
                    receipt = st.indexOf(QStringLiteral("ZRECEIPTINFO"));
                }
                // Without both columns the walk ends at its first row, with no reactions and no
                // steps taken.
                if (message < 0 || receipt < 0)
                    return false;
                progress.inc();
                const qint64 rowid = st.integerAt(message);
                // A NULL or non-positive id names no message; the row still counts as a progress
                // step.
                if (rowid <= 0)
                    return true;
                const QList<QByteArray> values = reactionValuesFromReceipt(st.blobAt(receipt));
                const QString key = QString::number(rowid);
                for (const QByteArray& value : values)
                    AddReaction(key, value);
                return true;
            });
}

} // namespace velmor
