// Message search of a WhatsApp store: one LIKE query over the chat database's text
// column; a hit must name a message the store holds, so that the window can open it.
#include "model/app_services.h"
#include "model/read_report.h"
#include "platform/dispatch.h"
#include "readers/chat/whatsapp_message_manager.h"
#include "readers/chat/whatsapp_rows.h"
#include "platform/apple_time.h"

namespace velmor {

// Looks for the text inside ZTEXT and adds each match to the dictionary that startSearch supplies,
// highest row id first. It opens and closes its own connection but checks matches against the
// messages in memory, so the chat database must have been read before. True means the query ran,
// even with no hits.
bool WhatsappMessageManager::searchSMSDB_iOS(const QString& text)
{
    SearchResultDictionary* results = startSearch();
    if (!OpenDBMessage())
        return false;
    const ScopedClose closer([this] { CloseDBMessage(); });
    if (!results)
        return false;

    const MessageRecordDictionary& messages = GetMessageRecordList(MessageDBTypeNormal);
    RowColumns c;
    // Bound as a parameter and not put into the SQL, so quotes in the text can't break the query.
    const QString pattern = containsPattern(text);
    const bool ran =
        TableRowReader(databaseMessage(), &readReport(), QStringLiteral("ZWAMESSAGE"), {QStringLiteral("ZWAMESSAGE")})
            .run(
                [](const RowFilter& f) {
                    return QStringLiteral("SELECT * FROM ZWAMESSAGE where ztext like ? AND %1 ORDER BY Z_PK DESC")
                        .arg(f.rows(QStringLiteral("ZWAMESSAGE"), QStringLiteral("ROWID")));
                },
                [&](const SqliteStatement& st) {
                    if (!c.found)
                        c.find(st, {}, {"Z_PK", "ZMESSAGEDATE"});
                    // The key must be built just as for stored messages, or contains() would find
                    // none.
                    const QString key =
                        GetMessageRecordKey(QStringLiteral("0"), c.text(st, "Z_PK"), MessageDBTypeDetailLive, false);
                    if (messages.contains(key))
                        results->addMessageHit(key, double(c.integer32(st, "ZMESSAGEDATE")) + double(apple_time::kEpoch2001));
                    return true;
                },
                [&](SqliteStatement& st) { st.bind(1, pattern); });
    if (!ran)
        return false;
    return true;
}

} // namespace velmor
