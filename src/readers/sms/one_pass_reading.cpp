// Read mode 0: the whole of sms.db in one pass, either schema. Handles, chats and the join
// tables first, then every message in date order, each filed as soon as it is read.
#include "readers/sms/message_rows.h"
#include "readers/sms/sms_message_manager.h"

namespace velmor {

namespace {

// Chats with their participants' handle ids, by row id and by chat identifier.
void readChats(SMSMessageManager& store, const SqliteDb& db)
{
    TableRowReader(db, &store.readReport(), QStringLiteral("chat"),
                   {QStringLiteral("chat"), QStringLiteral("chat_handle_join")})
        .run(
            [](const RowFilter& f) {
                return QStringLiteral("SELECT *, group_concat(chat_handle_join.handle_id) as handle_ids FROM chat "
                                      "LEFT JOIN chat_handle_join ON chat.ROWID=chat_handle_join.chat_id AND %1 "
                                      "WHERE %2 GROUP BY chat.ROWID ORDER BY chat.ROWID")
                    .arg(f.rows(QStringLiteral("chat_handle_join"), QStringLiteral("chat_handle_join.ROWID")),
                         f.rows(QStringLiteral("chat"), QStringLiteral("chat.ROWID")));
            },
            [&](const SqliteStatement& st) {
                if (!st.has(QStringLiteral("ROWID")) || !st.has(QStringLiteral("chat_identifier"))
                    || !st.has(QStringLiteral("handle_ids")) || !st.has(QStringLiteral("group_id")))
                    return false;
                auto chat = std::make_shared<TChatRecord>();
                chat->setGroupID(st.text(QStringLiteral("group_id")));
                const QString handleIDs = st.text(QStringLiteral("handle_ids"));
                if (!handleIDs.isEmpty())
                    chat->setHandleIDs(handleIDs);
                chat->setDisplayName(st.text(QStringLiteral("display_name"), QString("")));
                if (st.has(QStringLiteral("last_addressed_handle")))
                    chat->setLastAddressedHandle(
                        MessageManager::addressClean(st.text(QStringLiteral("last_addressed_handle"))));
                chat->setChatIdentifier(MessageManager::addressClean(st.text(QStringLiteral("chat_identifier"))));
                const QString rowID = st.text(QStringLiteral("ROWID"));
                store.ChatDictionary_mrmv1().insert(rowID, chat);
                store.ChatIdentifierToChatIDDictionary_mrmv1().insert(chat->ChatIdentifier(), rowID);
                return true;
            });
}

// The chat of every message (a message in several chats keeps the last join row).
QHash<qint64, qint64> readChatMessageJoins(SMSMessageManager& store, const SqliteDb& db, qint64 joinCount,
                                           ProgressBatch& progress)
{
    QHash<qint64, qint64> joins;
    joins.reserve(qsizetype(joinCount));
    int chatID = -1;
    int messageID = -1;
    TableRowReader(db, &store.readReport(), QStringLiteral("chat_message_join"),
                   {QStringLiteral("chat_message_join"), QStringLiteral("chat")})
        .run(
            [](const RowFilter& f) {
                return QStringLiteral("SELECT chat_message_join.*,chat.chat_identifier as chat_chat_identifier "
                                      "FROM chat_message_join LEFT JOIN chat on chat.ROWID=%1 WHERE %2 "
                                      "ORDER BY chat_message_join.ROWID")
                    .arg(f.key(QStringLiteral("chat"), QStringLiteral("chat_message_join.chat_id")),
                         f.rows(QStringLiteral("chat_message_join"), QStringLiteral("chat_message_join.ROWID")));
            },
            [&](const SqliteStatement& st) {
                if (chatID < 0) {
                    chatID = st.indexOf(QStringLiteral("chat_id"));
                    messageID = st.indexOf(QStringLiteral("message_id"));
                    if (chatID < 0 || messageID < 0 || !st.has(QStringLiteral("chat_chat_identifier")))
                        return false;
                }
                progress.inc();
                joins.insert(st.integerAt(messageID), st.integerAt(chatID));
                return true;
            });
    return joins;
}

// Messages the phone lists as recently deleted.
void readRecoverableMessages(SMSMessageManager& store, const SqliteDb& db)
{
    if (!db.tableExists(QStringLiteral("chat_recoverable_message_join")))
        return;
    TableRowReader(db, &store.readReport(), QStringLiteral("chat_recoverable_message_join"),
                   {QStringLiteral("chat_recoverable_message_join")})
        .run(
            [](const RowFilter& f) {
                return QStringLiteral("SELECT * FROM chat_recoverable_message_join WHERE %1 ORDER BY ROWID")
                    .arg(f.rows(QStringLiteral("chat_recoverable_message_join"), QStringLiteral("ROWID")));
            },
            [&](const SqliteStatement& st) {
                if (!st.has(QStringLiteral("message_id")) || !st.has(QStringLiteral("chat_id")))
                    return false;
                if (!store.RecoverableMessageDictionary_mrmv1())
                    store.RecoverableMessageDictionary_mrmv1().emplace();
                store.RecoverableMessageDictionary_mrmv1()->insert(st.text(QStringLiteral("message_id")));
                return true;
            });
}

// Every message in date order, each filed as it is read; false when the statement
// cannot be prepared. Equal dates keep the rows' order, so both read modes file them
// alike. Past damage the rows are sorted without the date index, which may be what is
// damaged.
bool readMessages(SMSMessageManager& store, const SqliteDb& db, const MessageRowContext& context,
                  ProgressBatch& progress)
{
    std::optional<MessageColumns> columns;
    TableRowReader messages(db, &store.readReport(), QStringLiteral("message"), {QStringLiteral("message")});
    return messages.run(
        [](const RowFilter& f) {
            return f.salvaging() ? QStringLiteral("SELECT * FROM message NOT INDEXED WHERE %1 ORDER BY date ASC, "
                                                  "ROWID ASC")
                                       .arg(f.rows(QStringLiteral("message"), QStringLiteral("ROWID")))
                                 : QStringLiteral("SELECT * FROM message ORDER BY date ASC, ROWID ASC");
        },
        [&](const SqliteStatement& st) {
            if (!columns)
                columns.emplace(st);
            progress.inc();
            store.ReadMessageRow(st, *columns, context);
            return true;
        });
}

} // namespace

bool SMSMessageManager::readSMSDB_mrmv1(unsigned sectionIndex, unsigned sectionPercent, unsigned notifyType)
{
    const SqliteDb db = openReported(FMessageDBPath(), true);
    if (!db)
        return false;
    if (messageIsNoTable(db, &readReport()) || messageLacksColumns(db, &readReport()))
        return false;

    // The section gets one unit per message, one per join row and six for the steps.
    const qint64 messageCount = db.scalar(QStringLiteral("SELECT count(*) FROM message")).value_or(0);
    const qint64 joinCount = db.scalar(QStringLiteral("SELECT count(*) FROM chat_message_join LEFT JOIN chat on "
                                                      "chat_message_join.chat_id=chat.ROWID"))
                                 .value_or(0);
    const double sectionMax = double(messageCount + joinCount + 6);
    progressSetup(sectionIndex, sectionPercent, sectionMax, notifyType);
    ProgressBatch progress(sectionIndex, notifyType, sectionMax);
    progress.inc();

    // The tables the messages refer to. A database without handles has the older schema.
    const bool currentSchema = ReadHandleTable(db);
    MatchHandleAddresses();
    progress.inc();
    readChats(*this, db);
    progress.inc();
    QHash<QString, QString> messageAttachments;
    if (currentSchema) {
        ReadDBMessage_message_attachment_join_mrmv1(db, messageAttachments);
        progress.inc();
        ReadDBMessage_attachment(db, 0, ProgressNotifyMain);
    } else {
        ReadDBMessage_madrid_attachment(db);
        progress.inc();
    }
    const QHash<qint64, qint64> chatMessageJoins = readChatMessageJoins(*this, db, joinCount, progress);
    progress.inc();
    readRecoverableMessages(*this, db);
    progress.inc();
    ReadDBMessage_msg_pieces(db);

    // The messages. Every row makes a record or more: grow the tables once.
    GetMessageRecordList(MessageDBTypeNormal).reserve(qsizetype(messageCount + AttachmentDictionary().size()));
    MessageGuidToKeys().reserve(qsizetype(messageCount));
    MessageRowContext context;
    context.readMode = 0;
    context.currentSchema = currentSchema;
    context.messageAttachments = &messageAttachments;
    context.chatMessageJoins = &chatMessageJoins;
    context.records = std::make_shared<RecordArena>();
    return readMessages(*this, db, context, progress);
}

} // namespace velmor
