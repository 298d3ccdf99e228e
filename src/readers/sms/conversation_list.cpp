// Read mode 1: the list of conversations first (one row per chat, the chats of one
// contact or group merged), and a conversation's messages when it is first shown.
#include "readers/sms/message_rows.h"
#include "readers/sms/sms_message_manager.h"
#include "model/job_stop.h"
#include "platform/apple_time.h"

#include <algorithm>
#include <optional>

namespace velmor {

namespace {

// The owner's account of a chat's account_login or a message's account: "E:" or "P:" and
// the address; two characters or fewer say nothing.
QString ownerAccount(const QString& value)
{
    if (value.size() <= 2)
        return {};
    const qsizetype colon = value.indexOf(QLatin1Char(':'));
    return MessageManager::addressClean(colon < 0 ? value : value.mid(colon + 1));
}

// The chat ids of a conversation as a list for SQL "in (...)"; ids that are not plain
// integers (they never are) are left out.
QString chatIdList(const QString& dataString3)
{
    QStringList ids;
    for (const QString& id : dataString3.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool ok = false;
        id.toLongLong(&ok);
        if (ok)
            ids.append(id);
    }
    return ids.join(QLatin1Char(','));
}

// The message rows joined to the chats of a chat id list (chatIdList's), each once, as
// "from message c where ...".
QString messagesOfChats(const QString& chats)
{
    return QStringLiteral("from message c where c.ROWID in (select b.message_id from chat_message_join b "
                          "where b.chat_id in (%1))")
        .arg(chats);
}

// The chat and message columns FileListedChat reads, those of them this database has
// ("a." chat, "c." message); a column a database lacks reads as its default.
QString listedChatColumns(const SqliteDb& db)
{
    QStringList out;
    const auto take = [&](const QString& table, const char* alias, std::initializer_list<const char*> wanted) {
        const QStringList present = db.columnNames(table);
        for (const char* name : wanted) {
            const QString column = QString::fromLatin1(name);
            if (present.contains(column, Qt::CaseInsensitive))
                out << QLatin1String(alias) + column;
        }
    };
    take(QStringLiteral("chat"), "a.",
         {"chat_identifier", "room_name", "display_name", "is_blackholed", "last_addressed_handle", "account_login"});
    take(QStringLiteral("message"), "c.", {"text", "account"});
    if (out.isEmpty()) // no chat table worth the name: the row check stops at the first row
        out << QStringLiteral("NULL AS no_columns");
    return out.join(QLatin1Char(','));
}

} // namespace

ListedChatColumns::ListedChatColumns(const SqliteStatement& st)
    : bchat_id(st.indexOf(QStringLiteral("bchat_id"))), bmessage_date(st.indexOf(QStringLiteral("bmessage_date"))),
      bmessage_id(st.indexOf(QStringLiteral("bmessage_id"))),
      chat_identifier(st.indexOf(QStringLiteral("chat_identifier"))),
      room_name(st.indexOf(QStringLiteral("room_name"))), display_name(st.indexOf(QStringLiteral("display_name"))),
      is_blackholed(st.indexOf(QStringLiteral("is_blackholed"))),
      last_addressed_handle(st.indexOf(QStringLiteral("last_addressed_handle"))),
      account_login(st.indexOf(QStringLiteral("account_login"))), text(st.indexOf(QStringLiteral("text"))),
      account(st.indexOf(QStringLiteral("account"))), dhandleids(st.indexOf(QStringLiteral("dhandleids")))
{
}

bool SMSMessageManager::readSMSDB_mrmv2_Index(unsigned sectionIndex, unsigned sectionPercent, unsigned notifyType)
{
    const SqliteDb db = openReported(FMessageDBPath(), true);
    if (!db)
        return false;
    if (messageIsNoTable(db, &readReport()) || messageLacksColumns(db, &readReport()))
        return false;

    // A database without handles has the older schema, whose attachments are not listed.
    const bool handles = db.tableExists(QStringLiteral("handle"));
    const qint64 handleCount = db.scalar(QStringLiteral("SELECT count(*) FROM handle")).value_or(0);
    const qint64 attachmentCount =
        handles ? db.scalar(QStringLiteral("SELECT count(*) FROM attachment")).value_or(0) : 0;
    // The chats with messages, each found on the join table's index: a list of every chat
    // id in a temporary table took as much memory as the whole list of a large database.
    const qint64 chatCount =
        db.scalar(QStringLiteral("SELECT count(*) FROM chat a WHERE EXISTS (SELECT 1 FROM chat_message_join b "
                                 "WHERE b.chat_id=a.ROWID AND b.message_id IS NOT NULL)"))
            .value_or(0);
    const double sectionMax = double(chatCount + handleCount + attachmentCount + 1);
    progressSetup(sectionIndex, sectionPercent, sectionMax, notifyType);
    QHash<QString, qint64> withoutText;
    {
        ProgressBatch progress(sectionIndex, notifyType, sectionMax);
        progress.inc();

        // Room for every handle, chat and conversation at once: growing tables of a
        // hundred thousand entries step by step costs more than filling them.
        HandleIDToAddressDictionary().reserve(HandleIDToAddressDictionary().size() + handleCount);
        ChatIDToMessageIndexRecordKeyDictionary().reserve(ChatIDToMessageIndexRecordKeyDictionary().size()
                                                          + chatCount);
        GetMessageIndexList(MessageDBTypeNormal).reserve(GetMessageIndexList(MessageDBTypeNormal).size() + chatCount);

        QHash<QString, qint64> chatAttachmentCounts;
        ReadDBMessage_message_attachment_join_mrmv2(db, chatAttachmentCounts);

        ReadHandleTable(db, [&] { progress.inc(); });
        MatchHandleAddresses();

        // One row per chat with messages, newest first; the message columns are those of
        // the chat's newest message. The newest join row of each chat is found on the join
        // table's (chat_id, message_date) index first, so only those messages are read, not
        // every message of the database. Only the columns a listed chat files are selected:
        // every row is sorted, and whole chat and message rows made that sort (and the
        // memory it takes) grow many times faster than the list itself.
        const QString selected = listedChatColumns(db);
        std::optional<ListedChatColumns> columns;
        const sqlite3_stmt* columnsOf = nullptr;
        TableRowReader list(db, &readReport(), QStringLiteral("chat_message_join"),
                            {QStringLiteral("chat_message_join"), QStringLiteral("chat"), QStringLiteral("message"),
                             QStringLiteral("chat_handle_join")});
        list.run(
            [&selected](const RowFilter& f) {
                return QStringLiteral(
                           "SELECT b.chat_id as bchat_id,b.bmessage_date,b.message_id as bmessage_id,%5,b.bcount,(select "
                           "group_concat(d.handle_id) from chat_handle_join d where d.chat_id=b.chat_id and %1) as "
                           "dhandleids from (select chat_id,max(message_date) as bmessage_date,message_id,"
                           "count(*) as bcount from chat_message_join where message_id is not null and %2 group by "
                           "chat_id) b left join chat a on a.ROWID=%3 left join message c ON c.ROWID=%4 "
                           "order by b.bmessage_date desc, b.chat_id")
                    .arg(f.rows(QStringLiteral("chat_handle_join"), QStringLiteral("d.ROWID")),
                         f.rows(QStringLiteral("chat_message_join"), QStringLiteral("ROWID")),
                         f.key(QStringLiteral("chat"), QStringLiteral("b.chat_id")),
                         f.key(QStringLiteral("message"), QStringLiteral("b.message_id")), selected);
            },
            [&](const SqliteStatement& st) {
                // The columns' places, once per statement (the read past damage runs a second).
                if (!columns || columnsOf != st.handle()) {
                    columns.emplace(st);
                    columnsOf = st.handle();
                }
                if (columns->bchat_id < 0 || columns->chat_identifier < 0 || columns->dhandleids < 0)
                    return false;
                progress.inc();
                FileListedChat(st, *columns, chatAttachmentCounts, withoutText);
                return true;
            });
        progress.flush();
    }

    ReadDBMessage_attachment(db, sectionIndex, ProgressNotifyMain);
    FileNewestMessagePreviews(db, withoutText);
    return true;
}

void SMSMessageManager::FileNewestMessagePreviews(const SqliteDb& db, const QHash<QString, qint64>& withoutText)
{
    if (withoutText.isEmpty())
        return;
    MessageIndexDictionary& conversations = GetMessageIndexList(MessageDBTypeNormal);
    // Newer phones keep many texts (a caption among them) only in the attributed body, the
    // text column empty: the preview is its text, as the read message takes it. A message
    // whose body holds no text either shows its attachments, in the order the message
    // reader takes them for the same message. A statement that cannot be prepared (no
    // such column or join table) leaves those previews empty, as they were.
    const QStringList columns = db.columnNames(QStringLiteral("message"));
    SqliteStatement bodies;
    if (columns.contains(QStringLiteral("attributedBody"), Qt::CaseInsensitive))
        bodies = SqliteStatement(db, QStringLiteral("SELECT attributedBody, %1 FROM message WHERE ROWID=?1")
                                         .arg(columns.contains(QStringLiteral("is_audio_message"), Qt::CaseInsensitive)
                                                  ? QStringLiteral("is_audio_message")
                                                  : QStringLiteral("0")));
    SqliteStatement attachments(db, QStringLiteral(
        "SELECT group_concat(attachment_id) FROM message_attachment_join WHERE message_id=?1"));
    for (auto it = withoutText.cbegin(); it != withoutText.cend(); ++it) {
        const TMessageIndexRecordPtr conversation = conversations.value(it.key());
        if (!conversation)
            continue;
        QString preview;
        if (bodies.isValid()) {
            bodies.reset();
            bodies.bind(1, it.value());
            if (bodies.step()) {
                const auto newest = std::make_shared<TMessageRecord>();
                ParseMessageRecord_attributedBody(newest, bodies.blobAt(0), bodies.integerAt(1));
                preview = withoutAttachmentMarks(newest->MSG());
            }
        }
        if (preview.isEmpty() && attachments.isValid()) {
            attachments.reset();
            attachments.bind(1, it.value());
            if (attachments.step())
                preview = attachmentListPreview(attachments.textAt(0).split(QLatin1Char(','), Qt::SkipEmptyParts));
        }
        conversation->setMSG(preview);
    }
}

void SMSMessageManager::FileListedChat(const SqliteStatement& st, const ListedChatColumns& columns,
                                       const QHash<QString, qint64>& chatAttachmentCounts,
                                       QHash<QString, qint64>& withoutText)
{
    const auto text = [&st](int column) { return column < 0 ? QString("") : st.textAt(column); };
    const auto integer = [&st](int column) { return column < 0 ? 0 : st.integerAt(column); };
    MessageIndexDictionary& conversations = GetMessageIndexList(MessageDBTypeNormal);
    if (integer(columns.is_blackholed) >= 1)
        return; // chats the phone filters away
    const QString chatID = QString::number(integer(columns.bchat_id));
    const QString roomName = text(columns.room_name);
    const QStringList handleIDs = text(columns.dhandleids).split(QLatin1Char(','), Qt::SkipEmptyParts);

    QString key = ChatIDToMessageIndexRecordKeyDictionary().value(chatID);
    if (key.isEmpty()) {
        if (!roomName.isEmpty()) {
            key = GenerateMessageIndexRecordKey(roomName);
        } else {
            for (const QString& handleID : handleIDs) {
                if (!HandleIDToAddressDictionary().contains(handleID))
                    continue;
                key = GenerateMessageIndexRecordKeyForHandle(handleID);
                break;
            }
        }
        if (!key.isEmpty())
            ChatIDToMessageIndexRecordKeyDictionary().insert(chatID, key);
    }
    if (key.isEmpty())
        return;

    // Nanoseconds on the phones this mode is used for; seconds on older ones.
    const qint64 date = apple_time::liveDateSeconds(integer(columns.bmessage_date));
    const quint64 time = quint64(qMax<qint64>(0, date + apple_time::kEpoch2001));
    const qint64 attachments = chatAttachmentCounts.value(chatID, 0);

    TMessageIndexRecordPtr conversation = conversations.value(key);
    // Chats come newest first, but a later one may still be newer than a merged
    // record (equal keys from another contact's chat): the newest chat gives the
    // preview, never simply the one read last.
    const bool newest = !conversation || time > conversation->UnixTime();
    if (!conversation) {
        conversation = std::make_shared<TMessageIndexRecord>();
        conversation->setKey(key);
        conversation->setMessageSource(MessageSourceiOSSMS);
        conversation->setIndexType(roomName.isEmpty() ? ConversationIndexOneToOne : ConversationIndexGroup);
        conversation->setDataString3(chatID);
        conversation->setUnixTime(time);
        conversation->setMMSCountInTable(attachments);
    } else {
        conversation->setDataString3(conversation->DataString3().isEmpty()
                                         ? chatID
                                         : conversation->DataString3() + QLatin1Char(',') + chatID);
        conversation->setUnixTime(qMax(conversation->UnixTime(), time));
        conversation->setMMSCountInTable(conversation->MMSCountInTable() + attachments);
    }

    // A merged chat adds its handles; one whose address a participant already
    // has (the SMS and the iMessage handle of one number) is that participant.
    for (const QString& handleID : handleIDs) {
        const THandleRecordPtr handle = HandleIDToAddressDictionary().value(handleID);
        if (!handle)
            continue;
        const auto& participants = conversation->MessageAccountRecordDictionary();
        if (std::any_of(participants.begin(), participants.end(), [&](const TMessageAccountRecordPtr& p) {
                return p->HandleID() == handleID || p->getAddresses(0) == handle->value();
            }))
            continue;
        auto account = std::make_shared<TMessageAccountRecord>();
        account->addAddress(handle->value());
        account->setHandleID(handleID);
        account->setABPersonRecord(GetABPersonObjectFromAddress(handle->value(), handleID, true, nullptr));
        account->setKey(QString::number(conversation->MessageAccountRecordDictionary().size()));
        conversation->AddAccountRecord(account);
    }

    QString owner = addressClean(text(columns.last_addressed_handle));

    if (owner.isEmpty())
        owner = ownerAccount(text(columns.account_login));
    if (owner.isEmpty())
        owner = ownerAccount(text(columns.account));
    if (!owner.isEmpty())
        conversation->setDataString2(owner);

    if (newest) {
        if (columns.display_name >= 0)
            conversation->setDisplayName(st.textAt(columns.display_name));
        // The attachments' marks, shown, are a blank line. A message without text in its
        // text column gets its preview from its attributed body or its attachments once
        // the attachment table is read.
        const QString preview = withoutAttachmentMarks(text(columns.text));
        conversation->setMSG(preview);
        if (preview.isEmpty() && columns.bmessage_id >= 0)
            withoutText.insert(key, integer(columns.bmessage_id));
        else
            withoutText.remove(key);
    }
    conversation->setReadMessageStatus(1);
    conversations.insert(key, conversation);
}

SMSMessageManager::ListedMessageTables SMSMessageManager::listedMessageTables() const
{
    return {.path = FMessageDBPath(),
            .handles = handleIDToAddress_,
            .attachments = AttachmentDictionary(),
            .rowsRead = rowsReadOnDemand_};
}

QList<quint64> SMSMessageManager::countListedMessages(const ListedMessageTables& tables,
                                                      const QList<ListedConversation>& conversations,
                                                      const std::function<quint64(const TMessageIndexRecord&)>& measure)
{
    QList<quint64> counts(conversations.size(), 0);
    // A store of its own reads each conversation as the on-demand read would and is then
    // measured: a row becomes no message (a reaction), one, or several (a subject of its
    // own, one per attachment, a caption after its pictures), as the read decides. A
    // conversation read after another one files no message the other filed.
    SMSMessageManager scratch;
    scratch.setFMessageDBPath(tables.path);
    scratch.setMessageReadModeVersion(1);
    scratch.handleIDToAddress_ = tables.handles;
    scratch.AttachmentDictionary() = tables.attachments;
    scratch.rowsReadOnDemand_ = tables.rowsRead;
    const SqliteDb db = scratch.openReported(tables.path, true);
    if (!db)
        return counts;
    for (qsizetype i = 0; i < conversations.size(); ++i) {
        if (jobStopRequested())
            break;
        auto conversation = std::make_shared<TMessageIndexRecord>();
        conversation->setKey(conversations[i].key);
        conversation->setMessageSource(MessageSourceiOSSMS);
        conversation->setDataString3(conversations[i].chats);
        scratch.GetMessageIndexList(MessageDBTypeNormal).insert(conversation->Key(), conversation);
        if (scratch.fileConversationRows(db, conversation, {}))
            counts[i] = measure(*conversation);
        // Only the count is kept: the records go before the next conversation is read.
        scratch.GetMessageIndexList(MessageDBTypeNormal).clear();
        scratch.GetMessageRecordList(MessageDBTypeNormal).clear();
        scratch.GetMessageRecordList(MessageDBTypeDeleted).clear();
        scratch.MessageGuidToKeys().clear();
    }
    return counts;
}

bool SMSMessageManager::fileConversationRows(const SqliteDb& db, const TMessageIndexRecordPtr& conversation,
                                             const std::function<void()>& onRow)
{
    const QString chats = chatIdList(conversation->DataString3());
    MessageRowContext context;
    context.readMode = 1;
    context.conversationKey = conversation->Key();
    std::optional<MessageColumns> columns;
    TableRowReader messages(db, &readReport(), QStringLiteral("message"),
                            {QStringLiteral("message"), QStringLiteral("chat_message_join"),
                             QStringLiteral("message_attachment_join")});
    return messages.run(
        [&](const RowFilter& f) {
            return QStringLiteral("SELECT c.*,case when c.cache_has_attachments > 0 then (select "
                                  "group_concat(e.attachment_id) from message_attachment_join e where "
                                  "e.message_id=c.ROWID and %1) end as eattachment_ids from message c%2 where "
                                  "c.ROWID in (select %3 from chat_message_join b where b.chat_id in "
                                  "(%4) and %5) order by c.date, c.ROWID")
                .arg(f.rows(QStringLiteral("message_attachment_join"), QStringLiteral("e.ROWID")),
                     f.salvaging() ? QStringLiteral(" NOT INDEXED") : QString(),
                     f.key(QStringLiteral("message"), QStringLiteral("b.message_id")), chats,
                     f.rows(QStringLiteral("chat_message_join"), QStringLiteral("b.ROWID")));
        },
        [&](const SqliteStatement& st) {
            if (!columns)
                columns.emplace(st);
            if (onRow)
                onRow();
            // A message joined to a chat of a conversation read before is already filed
            // there; filing it again would put one key into two lists of links.
            if (columns->ROWID >= 0) {
                const qsizetype before = rowsReadOnDemand_.size();
                rowsReadOnDemand_.insert(st.textAt(columns->ROWID));
                if (rowsReadOnDemand_.size() == before)
                    return true;
            }
            ReadMessageRow(st, *columns, context);
            return true;
        });
}

bool SMSMessageManager::readSMSDB_mrmv2_Message(const TMessageIndexRecordPtr& conversation, unsigned sectionIndex,
                                               unsigned sectionPercent, unsigned notifyType)
{
    if (!conversation)
        return false;
    const SqliteDb db = openReported(FMessageDBPath(), true);
    if (!db)
        return false;

    // Each message once, also when it is joined to two chats of one merged conversation.
    const QString chats = chatIdList(conversation->DataString3());
    const qint64 count = db.scalar(QStringLiteral("SELECT count(c.ROWID) ") + messagesOfChats(chats)).value_or(0);
    const double sectionMax = double(count + 6);
    progressSetup(sectionIndex, sectionPercent, sectionMax, notifyType);

    bool prepared = false;
    {
        ProgressBatch progress(sectionIndex, notifyType, sectionMax);
        prepared = fileConversationRows(db, conversation, [&progress] { progress.inc(); });
    }
    if (!prepared)
        return false;
    conversation->setReadMessageStatus(0);
    return true;
}

} // namespace velmor
