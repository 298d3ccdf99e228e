/*
 * Turns the rows of a message table into records in the store that the caller passes in, which
 * holds all the state that outlives the call. Handles, chats and attachments go in first, because
 * the message steps look them up by row number. The messages then run in date order: a reaction
 * changes a record filed earlier and ends there, while any other row may file a subject copy,
 * attachment or balloon copies and its own record. The order of these steps decides the order of
 * the keys kept per message, which reactions use to find their target.
 */
#pragma once
// Feeds the message rows of a test-kit database (current schema) through the store's body,
// event, reaction and assembly steps in the order the one-pass reader calls them, so tests
// of those steps can start from a database instead of hand-made records. It reads the
// handle, chat and attachment tables the steps need into the store first.
#include "platform/sqlite.h"
#include "readers/sms/sms_message_manager.h"

#include <QStringList>

namespace velmor::test {

// Adds to what the store already holds and clears nothing, so start with a fresh or cleared store.
// If the database does not open, it returns without a message and the store stays as it was; a
// test then notices it by the missing records.
inline void feedRows(SMSMessageManager& store, const QString& path)
{
    SqliteDb db = SqliteDb::openReadOnly(path);
    if (!db)
        return;
    {
        SqliteStatement st(db, QStringLiteral("SELECT ROWID, id FROM handle"));
        while (st.step()) {
            auto h = std::make_shared<THandleRecord>();
            h->setKey(st.text(QStringLiteral("ROWID")));
            // The address is cleaned here, so later lookups by handle give the form used in
            // conversations, for example 15550100001 for "+15550100001".
            h->setvalue(MessageManager::addressClean(st.text(QStringLiteral("id"))));
            store.HandleIDToAddressDictionary().insert(h->Key(), h);
        }
    }
    {
        // The subquery joins the handle numbers of a chat into one comma-separated text, such as
        // "1,2", so a group still comes back as one row.
        SqliteStatement st(db, QStringLiteral("SELECT c.ROWID, c.chat_identifier, c.display_name, "
                                              "(SELECT group_concat(handle_id) FROM chat_handle_join j "
                                              " WHERE j.chat_id = c.ROWID) AS handles FROM chat c"));
        while (st.step()) {
            auto c = std::make_shared<TChatRecord>();
            c->setChatIdentifier(MessageManager::addressClean(st.text(QStringLiteral("chat_identifier"))));
            c->setDisplayName(st.text(QStringLiteral("display_name")));
            c->setHandleIDs(st.text(QStringLiteral("handles")));
            store.ChatDictionary_mrmv1().insert(st.text(QStringLiteral("ROWID")), c);
            // The second map leads from the identifier back to the chat's row number. Message rows
            // name their room by identifier, so the room check below needs this direction.
            store.ChatIdentifierToChatIDDictionary_mrmv1().insert(c->ChatIdentifier(), st.text(QStringLiteral("ROWID")));
        }
    }
    QHash<QString, QString> messageAttachments;
    store.ReadDBMessage_message_attachment_join_mrmv1(db, messageAttachments);
    store.ReadDBMessage_attachment(db, 0, 5);

    // Date order puts a target before its reactions, and the row number settles equal dates, so
    // the result is the same on each run.
    SqliteStatement st(db, QStringLiteral("SELECT * FROM message ORDER BY date, ROWID"));
    while (st.step()) {
        auto m = std::make_shared<TMessageRecord>();
        m->setROWID(st.text(QStringLiteral("ROWID")));
        m->setMSG(st.text(QStringLiteral("text")));
        m->setGUID(st.text(QStringLiteral("guid")));
        const QByteArray body = st.blob(QStringLiteral("attributedBody"));
        if (!body.isEmpty())
            store.ParseMessageRecord_attributedBody(m, body, st.integer(QStringLiteral("is_audio_message")));
        // Has to come before the direction is worked out, since the service flag is one of its
        // inputs.
        m->setDataBool1(st.text(QStringLiteral("service")) == QLatin1String("iMessage"));
        QStringList attachments;
        const bool hasAttachments = st.integer(QStringLiteral("cache_has_attachments")) == 1;
        if (hasAttachments)
            attachments = messageAttachments.value(m->ROWID()).split(QLatin1Char(','), Qt::SkipEmptyParts);
        m->setSubject(st.text(QStringLiteral("subject")));
        m->setDirection(SMSMessageManager::CheckMessageDirection(true, m->DataBool1(),
                                                                 qint32(st.integer(QStringLiteral("is_from_me")))));
        // Newer databases store nanoseconds, older ones seconds, and the size of the number tells
        // them apart. For example, 621692800000000000 is above the limit and becomes 621692800;
        // adding the 978307200 seconds between 1970 and 2001 gives 1600000000. A smaller value is
        // taken as seconds already.
        qint64 date = st.integer(QStringLiteral("date"));
        if (date > 10000000000000000LL)
            date /= 1000000000;
        m->setUnixTime(double(date) + 978307200.0);
        const QString handle = st.text(QStringLiteral("handle_id"));

        const QString assoc = st.text(QStringLiteral("associated_message_guid"));
        // A GUID has 36 characters, so anything shorter cannot name a target and the row is
        // treated as a normal message.
        if (assoc.size() >= 36) {
            qint64 offset = 0;
            // Reads the part number between colon and slash. In "p:1/" plus GUID the colon is at 1
            // and the slash at 3, which gives "1". Without a slash or without digits between them,
            // the part stays 0.
            const qsizetype colon = assoc.indexOf(QLatin1Char(':'));
            const qsizetype slash = colon < 0 ? -1 : assoc.indexOf(QLatin1Char('/'), colon);
            if (colon >= 0 && slash > colon + 1)
                offset = assoc.mid(colon + 1, slash - colon - 1).toLongLong();
            const QString target = assoc.right(36);
            // A reaction whose target has not been filed is dropped. In either case the row ends
            // here, so a reaction does not become a message of its own.
            if (store.MessageGuidToKeys().contains(target))
                store.ParseMessageRecord_AssociatedMessage(
                    target, store.MessageGuidToKeys().value(target), st.integer(QStringLiteral("associated_message_type")),
                    offset, st.integer(QStringLiteral("associated_message_range_location")),
                    st.integer(QStringLiteral("associated_message_range_length")), qint64(m->UnixTime()), m->MSG(),
                    handle, m->Direction(), attachments, st.text(QStringLiteral("associated_message_emoji")));
            continue;
        }

        auto account = std::make_shared<TMessageAccountRecord>();
        // Takes the first name if the column lists several. The room is set on the record only
        // when a chat with that identifier was read above; otherwise the message counts as one
        // without a room.
        const QString room = st.text(QStringLiteral("cache_roomnames")).split(QLatin1Char(',')).value(0);
        if (!room.isEmpty()) {
            const QString chatID = store.ChatIdentifierToChatIDDictionary_mrmv1().value(room);
            if (!chatID.isEmpty() && store.ChatDictionary_mrmv1().contains(chatID))
                m->setDataString1(room);
        }
        QString address;
        // Handle 0 means that no sender is given, as in the owner's group messages. The address
        // then stays empty, but it is still added to the account.
        if (!handle.isEmpty() && handle != QLatin1String("0"))
            if (const auto h = store.HandleIDToAddressDictionary().value(handle))
                address = h->value();
        account->addAddress(address);
        account->setHandleID(handle);

        bool balloon = false;
        const QByteArray payload = st.blob(QStringLiteral("payload_data"));
        // The balloon step also receives the attachments. If it reports success, neither the
        // attachment step nor the filing at the end runs, so the row exists as its balloon copy
        // alone.
        if (!payload.isEmpty())
            balloon = store.ParseMessageRecord_balloon(m, st.text(QStringLiteral("balloon_bundle_id")), payload,
                                                       attachments, account);
        bool item = false;
        if (m->MSG().isEmpty()) {
            item = SMSMessageManager::ParseMessageRecord_item_type(m, st.integer(QStringLiteral("item_type")),
                                                                   st.integer(QStringLiteral("group_action_type")));
            // A row with just a subject gets a copy marked as clone 1. It works on a copy because
            // the original goes on through the later steps; with its text empty and no event, the
            // original is not filed at the end.
            if (!m->Subject().isEmpty() && !item) {
                auto copy = m->copy();
                copy->SetAdditionalInfo(QStringLiteral("Clone"), QStringLiteral("1"));
                copy->setMessageType(MessageTypeText);
                store.AddMessageRecord_mrmv1(copy, account);
            }
        }
        // Runs before the row's own record is filed, which is why a text with a picture has the
        // picture's key first in its list.
        if (hasAttachments && !balloon)
            store.ParseMessageRecord_cache_has_attachment(m, attachments, account);
        if (item)
            store.ParseMessageRecord_item_type_content(
                m, st.integer(QStringLiteral("item_type")), st.integer(QStringLiteral("group_action_type")),
                st.integer(QStringLiteral("message_action_type")), st.integer(QStringLiteral("share_status")),
                st.integer(QStringLiteral("share_direction")), handle, st.text(QStringLiteral("other_handle")),
                st.text(QStringLiteral("group_title")));
        // An event is filed even if its text is still empty, any other row only with text. The
        // message type is set here, after the steps that may have worked on the record.
        if (!balloon && (item || !m->MSG().isEmpty())) {
            m->setMessageType(MessageTypeText);
            store.AddMessageRecord_mrmv1(m, account);
        }
    }
}

} // namespace velmor::test
