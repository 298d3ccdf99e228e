// Message search of the SMS store: one LIKE query over sms.db's text column. A hit must
// name a message the store holds (after a one-pass read) or a conversation it lists
// (after a conversation-list read), so that the window can open it.
#include "model/app_services.h"
#include "readers/sms/sms_message_manager.h"
#include "platform/apple_time.h"

namespace velmor {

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
    SqliteStatement st(db, QStringLiteral("SELECT * FROM message where text like ? ORDER BY date DESC"));
    if (!st.isValid())
        return false;
    st.bind(1, containsPattern(text));
    const MessageRecordDictionary& messages = GetMessageRecordList(MessageDBTypeNormal);
    while (st.step()) {
        const bool iMessage = currentSchema ? st.text(QStringLiteral("service")) == QLatin1String("iMessage")
                                            : st.integer(QStringLiteral("is_madrid")) == 1;
        qint64 time = apple_time::liveDateSeconds(st.integer(QStringLiteral("date")));
        if (currentSchema || iMessage)
            time += apple_time::kEpoch2001;
        const QString key = GetMessageRecordKey(QStringLiteral("0"), st.text(QStringLiteral("ROWID")),
                                                MessageDBTypeDetailLive, false);
        if (messages.contains(key))
            results->addMessageHit(key, double(time));
    }
    return true;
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

    SqliteStatement st(db, QStringLiteral("SELECT * FROM message left join chat_message_join on "
                                          "message.ROWID=chat_message_join.message_id where text like ?"));
    if (!st.isValid())
        return false;
    st.bind(1, containsPattern(text));
    const MessageIndexDictionary& conversations = GetMessageIndexList(MessageDBTypeNormal);
    // A message joined to two chats comes once per join row; it is one hit.
    QSet<QString> hitKeys;
    while (st.step()) {
        const qint64 chatID = st.integer(QStringLiteral("chat_id"), 0);
        if (chatID == 0)
            continue;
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
            continue;
        const qint64 time = apple_time::liveDateSeconds(st.integer(QStringLiteral("date"))) + apple_time::kEpoch2001;
        const QString messageKey = GetMessageRecordKey(QStringLiteral("0"), st.text(QStringLiteral("ROWID")),
                                                       MessageDBTypeDetailLive, false);
        if (hitKeys.contains(messageKey))
            continue;
        hitKeys.insert(messageKey);
        results->addMessageHit(messageKey, double(time), st.text(QStringLiteral("text")), key);
    }
    return true;
}

} // namespace velmor
