// Message search of the SMS store: one LIKE query over sms.db's text column. A hit must
// name a message the store holds (after a one-pass read) or a conversation it lists
// (after a conversation-list read), so that the window can open it.
#include "model/app_services.h"
#include "model/read_report.h"
#include "readers/sms/sms_message_manager.h"
#include "platform/apple_time.h"

#include <QLoggingCategory>

namespace velmor {

Q_LOGGING_CATEGORY(lcMessageSearch, "velmor.sms.search")

namespace {

// The search's answer: a statement that does not prepare fails it; damage met on the way
// is logged with its cause (the hits before and after it stay).
bool searchDone(const TableRowReader& hits, bool searched)
{
    if (!searched)
        qCWarning(lcMessageSearch) << "cannot search the message database:" << hits.error();
    else if (hits.damaged())
        qCWarning(lcMessageSearch) << "the message database is damaged; the search read on past the damage";
    return searched;
}

} // namespace

bool SMSMessageManager::searchSMSDB(const QString& text)
{
    return MessageReadModeVersion() != 0 ? searchSMSDB_mrmv2(text) : searchSMSDB_mrmv1(text);
}

bool SMSMessageManager::searchSMSDB_mrmv1(const QString& text)
{
    // Without a database the previous hits stay; a database that cannot be searched
    // empties them.
    const SqliteDb db = sqliteOpen(FMessageDBPath());
    if (!db)
        return false;
    SearchResultDictionary* results = startSearch();
    if (!results)
        return false;

    const bool currentSchema = SqliteStatement(db, QStringLiteral("SELECT ROWID,id FROM handle")).isValid();
    const MessageRecordDictionary& messages = GetMessageRecordList(MessageDBTypeNormal);
    TableRowReader hits(db, nullptr, QStringLiteral("message"), {QStringLiteral("message")});
    const bool searched = hits.run(
        [](const RowFilter& f) {
            return QStringLiteral("SELECT * FROM message WHERE text LIKE ?1 AND %1 ORDER BY date DESC, ROWID")
                .arg(f.rows(QStringLiteral("message"), QStringLiteral("ROWID")));
        },
        [&](const SqliteStatement& st) {
        const bool iMessage = currentSchema ? st.text(QStringLiteral("service")) == QLatin1String("iMessage")
                                            : st.integer(QStringLiteral("is_madrid")) == 1;
        qint64 time = apple_time::liveDateSeconds(st.integer(QStringLiteral("date")));
        if (currentSchema || iMessage)
            time += apple_time::kEpoch2001;
        const QString key = GetMessageRecordKey(QStringLiteral("0"), st.text(QStringLiteral("ROWID")),
                                                MessageDBTypeDetailLive, false);
        if (messages.contains(key))
            results->addMessageHit(key, double(time));
        return true;
        },
        [&](SqliteStatement& st) { st.bind(1, containsPattern(text)); });
    return searchDone(hits, searched);
}

bool SMSMessageManager::searchSMSDB_mrmv2(const QString& text)
{
    // Without a database the previous hits stay; a database that cannot be searched
    // empties them.
    const SqliteDb db = sqliteOpen(FMessageDBPath());
    if (!db)
        return false;
    SearchResultDictionary* results = startSearch();
    if (!results)
        return false;

    const MessageIndexDictionary& conversations = GetMessageIndexList(MessageDBTypeNormal);
    // A message joined to two chats comes once per join row; it is one hit.
    QSet<QString> hitKeys;
    TableRowReader hits(db, nullptr, QStringLiteral("message"),
                        {QStringLiteral("message"), QStringLiteral("chat_message_join")});
    const bool searched = hits.run(
        [](const RowFilter& f) {
            return QStringLiteral("SELECT * FROM message LEFT JOIN chat_message_join ON "
                                  "message.ROWID=chat_message_join.message_id AND %2 WHERE text LIKE ?1 AND %1 "
                                  "ORDER BY message.ROWID, chat_message_join.chat_id")
                .arg(f.rows(QStringLiteral("message"), QStringLiteral("message.ROWID")),
                     f.rows(QStringLiteral("chat_message_join"), QStringLiteral("chat_message_join.ROWID")));
        },
        [&](const SqliteStatement& st) {
        const qint64 chatID = st.integer(QStringLiteral("chat_id"), 0);
        if (chatID == 0)
            return true;
        QString key = ChatIDToMessageIndexRecordKeyDictionary().value(QString::number(chatID));
        if (key.isEmpty()) {
            const QString roomNames = st.text(QStringLiteral("cache_roomnames"), QString(""));
            if (!roomNames.isEmpty()) {
                key = GenerateMessageIndexRecordKey(roomNames.section(QLatin1Char(','), 0, 0));
            } else {
                key = GenerateMessageIndexRecordKeyForHandle(st.text(QStringLiteral("handle_id"), QString("")));
            }
        }
        if (key.isEmpty() || !conversations.contains(key))
            return true;
        const qint64 time = apple_time::liveDateSeconds(st.integer(QStringLiteral("date"))) + apple_time::kEpoch2001;
        const QString messageKey = GetMessageRecordKey(QStringLiteral("0"), st.text(QStringLiteral("ROWID")),
                                                       MessageDBTypeDetailLive, false);
        if (hitKeys.contains(messageKey))
            return true;
        hitKeys.insert(messageKey);
        results->addMessageHit(messageKey, double(time), st.text(QStringLiteral("text")), key);
        return true;
        },
        [&](SqliteStatement& st) { st.bind(1, containsPattern(text)); });
    return searchDone(hits, searched);
}

} // namespace velmor
