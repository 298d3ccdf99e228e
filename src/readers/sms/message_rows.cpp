// One row of sms.db's table "message" becomes a message record (and its copies): the
// procedure shared by the one-pass reader and the on-demand reader of one conversation.
#include "readers/sms/message_rows.h"

#include "model/app_services.h"
#include "readers/sms/sms_message_manager.h"
#include "platform/apple_time.h"

#include <sqlite3.h>

#include <algorithm>

namespace velmor {

// Looks up each column's position once, so that reading a row needs no search by name. A negative
// position stands for a column the query does not return, and the Row readers turn it into a
// default.
MessageColumns::MessageColumns(const SqliteStatement& st)
{
    auto at = [&](const char* name) { return st.indexOf(QString::fromLatin1(name)); };
    ROWID = at("ROWID");
    guid = at("guid");
    service = at("service");
    handle_id = at("handle_id");
    date = at("date");
    text = at("text");
    subject = at("subject");
    is_from_me = at("is_from_me");
    cache_has_attachments = at("cache_has_attachments");
    cache_roomnames = at("cache_roomnames");
    associated_message_guid = at("associated_message_guid");
    associated_message_type = at("associated_message_type");
    associated_message_range_location = at("associated_message_range_location");
    associated_message_range_length = at("associated_message_range_length");
    associated_message_emoji = at("associated_message_emoji");
    attributedBody = at("attributedBody");
    is_audio_message = at("is_audio_message");
    balloon_bundle_id = at("balloon_bundle_id");
    payload_data = at("payload_data");
    item_type = at("item_type");
    group_action_type = at("group_action_type");
    message_action_type = at("message_action_type");
    share_direction = at("share_direction");
    share_status = at("share_status");
    group_title = at("group_title");
    other_handle = at("other_handle");
    destination_caller_id = at("destination_caller_id");
    account = at("account");
    error = at("error");
    eattachment_ids = at("eattachment_ids");
    is_madrid = at("is_madrid");
    madrid_flags = at("madrid_flags");
    flags = at("flags");
    madrid_handle = at("madrid_handle");
    address = at("address");
    recipients = at("recipients");
    madrid_attributedBody = at("madrid_attributedBody");

    // The schema flags derive from the positions just found. The mere presence of is_madrid marks
    // the older schema, whatever its values are.
    schema.olderSchema = is_madrid >= 0;
    schema.attributedBody = attributedBody >= 0;
    // A feature counts as present only if all the columns it cannot do without are there. The
    // reaction emoji has a flag of its own, so a database without that column still has its other
    // reactions read.
    schema.balloons = balloon_bundle_id >= 0 && payload_data >= 0;
    schema.associatedMessages = associated_message_guid >= 0 && associated_message_type >= 0
        && associated_message_range_location >= 0 && associated_message_range_length >= 0;
    schema.associatedMessageEmoji = associated_message_emoji >= 0;
    schema.destinationCallerId = destination_caller_id >= 0;
    schema.itemTypes = item_type >= 0;
}

bool messageIsNoTable(const SqliteDb& db, ReadReport* report)
{
    return reportMissingTable(db, QStringLiteral("message"), report);
}

// Returns true when the table cannot be read for want of a column, and adds one entry to the
// report if there is one. Either handle_id or address is enough to name the party; when both are
// absent the entry names handle_id.
bool messageLacksColumns(const SqliteDb& db, ReadReport* report)
{
    const QStringList present = db.columnNames(QStringLiteral("message"));
    // SQLite treats column names without regard to case, so the comparison does too.
    const auto has = [&](const char* column) { return present.contains(QLatin1String(column), Qt::CaseInsensitive); };
    QStringList missing;
    for (const char* column : {"text", "date"})
        if (!has(column))
            missing << QLatin1String(column);
    if (!has("handle_id") && !has("address"))
        missing << QStringLiteral("handle_id");
    if (missing.isEmpty())
        return false;
    // Taking the last name off first serves both the wording and the plural. Three missing columns
    // give "text, date and handle_id" with "columns"; a single one leaves the list empty and gives
    // "column".
    const QString last = missing.takeLast();
    const QString names = missing.isEmpty() ? last : missing.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
    if (report)
        report->add(db.path(), QStringLiteral("message"),
                    QStringLiteral("the table lacks its column%1 %2").arg(missing.isEmpty() ? QString() : QStringLiteral("s"), names));
    return true;
}

// The batch is a two-hundredth of the section, but at least 1: a section of 50000 gives 250, and
// one of 100 gives 0.5, which is cut to 0 and raised to 1.
ProgressBatch::ProgressBatch(unsigned sectionIndex, unsigned notifyType, double sectionMax)
    : sectionIndex_(sectionIndex), notifyType_(notifyType), batch_(qMax<qint64>(1, qint64(sectionMax / 200)))
{
}

// Reports the remainder that did not fill a batch, so the section's total is not left short.
ProgressBatch::~ProgressBatch()
{
    flush();
}

void ProgressBatch::flush()
{
    // With nothing pending no call is made, so flushing again, as the destructor may do, adds no
    // progress twice.
    if (pending_ == 0)
        return;
    const double inc = double(pending_);
    pending_ = 0;
    mainThreadProgress().setProgressInc(sectionIndex_, inc, notifyType_);
}

// Runs the contact lookup once for each handle that has an address, in ascending order of handle
// id. The results are not used here; the calls are made for their effect on the contact lists.
void SMSMessageManager::MatchHandleAddresses()
{
    QList<std::pair<qint64, THandleRecordPtr>> handles;
    handles.reserve(HandleIDToAddressDictionary().size());
    for (const THandleRecordPtr& handle : std::as_const(HandleIDToAddressDictionary())) {
        if (handle && !handle->value().isEmpty())
            handles.append({handle->Key().toLongLong(), handle});
    }
    // Ids are compared as numbers, so 2 comes before 10, which a comparison of the text keys would
    // reverse. The fixed order keeps the sequence of lookups independent of the dictionary's own
    // order.
    std::sort(handles.begin(), handles.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // Each handle may make up a contact of its own.
    abMultiValue_.reserve(abMultiValue_.size() + handles.size());
    abPerson_.reserve(abPerson_.size() + handles.size());
    for (const auto& entry : std::as_const(handles))
        GetABPersonObjectFromAddress(entry.second->value(), entry.second->Key(), true, nullptr);
}

namespace {

// Column readers by position; an absent column gives the stated default.
struct Row {
    // Only a reference, so a Row must not outlive the statement, and its readers refer to
    // whichever row the statement stands on.
    const SqliteStatement& st;
    QString text(int i, const QString& def = QString("")) const { return i < 0 ? def : st.textAt(i); }
    // A stored NULL gives the default as well, unlike in text(), where the default stands for an
    // absent column only.
    qint64 integer(int i, qint64 def = 0) const { return i < 0 || st.isNullAt(i) ? def : st.integerAt(i); }
    QByteArray blob(int i) const { return i < 0 ? QByteArray() : st.blobAt(i); }
    // The stored text without a copy, until the next row.
    QByteArrayView utf8(int i) const
    {
        // The text call has to come before the byte count: sqlite3_column_text may convert the
        // value to UTF-8, and sqlite3_column_bytes then gives the length of that form. A NULL
        // value gives an empty view.
        const auto* p = i < 0 ? nullptr : reinterpret_cast<const char*>(sqlite3_column_text(st.handle(), i));
        return p ? QByteArrayView(p, sqlite3_column_bytes(st.handle(), i)) : QByteArrayView();
    }
};

// "P:+15550100" or "e:me@example.com" -> the address after the first ":".
QString afterFirstColon(const QString& s)
{
    // Only the first colon separates the prefix; later ones stay in the address, and a text
    // without a colon is returned whole.
    const qsizetype colon = s.indexOf(QLatin1Char(':'));
    return colon < 0 ? s : s.mid(colon + 1);
}

// The part index of an association: "p:2/<GUID>" gives 2; anything else 0.
qint64 associationPartOffset(const QString& guid)
{
    // In "p:2/<GUID>" the colon is at 1 and the slash at 3, which leaves one character, "2".
    // "p:/<GUID>" leaves none and gives 0, as does text that is no number. "p:-1/<GUID>" gives -1,
    // which ParseMessageRecord_AssociatedMessage takes as the subject copy.
    const qsizetype colon = guid.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return 0;
    const qsizetype slash = guid.indexOf(QLatin1Char('/'), colon + 1);
    if (slash < 0 || slash - colon - 1 < 1)
        return 0;
    return guid.mid(colon + 1, slash - colon - 1).toLongLong();
}

// A row's date: nanoseconds above 10^16, else seconds; counted from 2001 when fromApple.
double rowDate(qint64 raw, bool fromApple)
{
    // The epoch is a count of seconds, so it is added after the raw value has been brought to
    // seconds.
    return double(apple_time::liveDateSeconds(raw)) + (fromApple ? double(apple_time::kEpoch2001) : 0.0);
}

} // namespace

// Returns true when the row refers to another message, and the caller must then file nothing for
// it. The message's direction and time must be set beforehand, because the reaction takes both
// from it.
bool SMSMessageManager::ReadAssociationRow(const SqliteStatement& st, const MessageColumns& c,
                                           const TMessageRecordPtr& message, const QString& handleText,
                                           const QStringList& attachmentList)
{
    const Row row{st};
    if (c.schema.associatedMessages) {
        const QString associated = row.text(c.associated_message_guid);
        // A GUID in text form has 36 characters, hyphens included. Taking them from the right
        // drops a prefix such as "p:0/" of whatever length, and a shorter value cannot name a
        // message.
        if (associated.size() >= 36) {
            const QString target = associated.right(36);
            const auto keys = MessageGuidToKeys().constFind(target);
            if (keys != MessageGuidToKeys().constEnd()) {
                // The result is ignored on purpose of the return below: a reference that could not
                // be attached is still no message of its own.
                ParseMessageRecord_AssociatedMessage(
                    target, *keys, row.integer(c.associated_message_type), associationPartOffset(associated),
                    row.integer(c.associated_message_range_location), row.integer(c.associated_message_range_length),
                    qint64(message->UnixTime()), row.text(c.text), handleText, message->Direction(), attachmentList,
                    row.text(c.associated_message_emoji, QString()));
            }
            return true; // a reaction to a row not read yet is dropped
        }
    }
    return false;
}

// Works out who the row was exchanged with. Besides returning the account it may change the
// message: its group identifier, its own-number index and, for a row without a handle, its
// direction. It therefore has to run after those were first set and before a record is filed.
TMessageAccountRecordPtr SMSMessageManager::ReadRowParty(const SqliteStatement& st, const MessageColumns& c,
                                                        const MessageRowContext& context,
                                                        const TMessageRecordPtr& message, const QString& handleText,
                                                        const QString& roomNames)
{
    const Row row{st};
    const bool modeOne = context.readMode == 1;
    const bool currentSchema = modeOne || context.currentSchema;
    const bool iMessage = message->DataBool1();
    auto account = std::make_shared<TMessageAccountRecord>();
    // The column may list several rooms separated by commas; the first one identifies the group.
    const QString groupIdentifier = roomNames.section(QLatin1Char(','), 0, 0);
    if (modeOne) {
        if (!roomNames.isEmpty())
            message->setDataString1(groupIdentifier);
        // Leaves the account untouched if the id is empty, "0" or unknown. The empty HandleID
        // afterwards is the sign to try other_handle instead.
        auto addHandle = [&](const QString& handle) {
            if (handle.isEmpty() || handle == QLatin1String("0"))
                return;
            const THandleRecordPtr record = HandleIDToAddressDictionary().value(handle);
            if (!record)
                return;
            account->addAddress(addressClean(record->value()));
            account->setHandleID(handle);
        };
        addHandle(handleText);
        if (account->HandleID().isEmpty())
            addHandle(row.text(c.other_handle));
    } else {
        if (!roomNames.isEmpty()) {
            const QString chatID = ChatIdentifierToChatIDDictionary_mrmv1().value(groupIdentifier);
            // In this mode the group identifier is set only when it leads to a known chat, through
            // two lookups: identifier to chat id, then chat id to record.
            if (const TChatRecordPtr chat = chatID.isEmpty() ? nullptr : ChatDictionary_mrmv1().value(chatID)) {
                message->setDataString1(groupIdentifier);
                // The chat's last addressed handle is a fallback for sent rows; an index found in
                // the row's own columns is kept.
                if (message->Direction() == MessageDirectionSent && message->MyIDIndex() == -1)
                    message->setMyIDIndex(AddMyID(addressClean(chat->LastAddressedHandle())));
            }
        }
        QString address("");
        QString handle = handleText;
        if (currentSchema) {
            if (!handle.isEmpty() && handle != QLatin1String("0")) {
                if (const THandleRecordPtr record = HandleIDToAddressDictionary().value(handle))
                    address = addressClean(record->value());
            }
        } else {
            // The older schema keeps the party in one of two columns depending on the service, so
            // DataBool1 must already be set.
            address = addressClean(iMessage ? row.text(c.madrid_handle) : row.text(c.address));
        }
        // The fallbacks below are for rows outside a group; a group row keeps an empty address if
        // none was found.
        if (roomNames.isEmpty()) {
            // An SMS of the older schema may name its party only in the recipients list.
            if (address.isEmpty()) {
                const QString recipients = QString::fromUtf8(row.blob(c.recipients));
                const qsizetype open = recipients.indexOf(QLatin1String("<string>"));
                // "<string>" is 8 characters long, hence open + 8. For
                // "<string>+15550100</string>" open is 0 and close is 17, so 9 characters are
                // taken from position 8. Without a closing tag the address stays empty.
                const qsizetype close = open < 0 ? -1 : recipients.indexOf(QLatin1String("</string>"), open + 8);
                if (close >= 0)
                    address = recipients.mid(open + 8, close - open - 8);
            }
            // A row without a handle takes its chat's party; the owner sent it. Only the
            // participant takes the chat's handle: an event notice of this row still names
            // the row's own handle ("0", the owner), not the other party.
            if (!message->ROWID().isEmpty() && address.isEmpty()
                && (handle.isEmpty() || handle == QLatin1String("0")) && context.chatMessageJoins) {
                // The joins lead from the row's number to its chat's number, which is made text
                // because the chat dictionary is keyed by strings.
                const auto join = context.chatMessageJoins->constFind(message->ROWID().toLongLong());
                const TChatRecordPtr chat = join == context.chatMessageJoins->constEnd()
                    ? nullptr
                    : ChatDictionary_mrmv1().value(QString::number(*join));
                if (chat) {
                    address = chat->ChatIdentifier();
                    message->setDirection(MessageDirectionSent);
                    message->setMyIDIndex(AddMyID(addressClean(chat->LastAddressedHandle())));
                    // Only a chat with a single handle tells which one is meant; with several, the
                    // row's own value stays.
                    const QStringList chatHandles = chat->HandleIDs().split(QLatin1Char(','), Qt::SkipEmptyParts);
                    if (chatHandles.size() == 1)
                        handle = chatHandles.first();
                }
            }
        }
        // Added even when empty, so that the account has an address entry in this mode whether or
        // not a party was found.
        account->addAddress(address);
        account->setHandleID(handle);
    }
    return account;
}

// Turns the current row into records. One row may yield several: a balloon, a copy for the
// subject, attachments and the text itself. The order matters, since each step reads what earlier
// ones stored in the message, and a copy carries only what was set before it was made.
void SMSMessageManager::ReadMessageRow(const SqliteStatement& st, const MessageColumns& c,
                                       const MessageRowContext& context)
{
    const Row row{st};
    const bool modeOne = context.readMode == 1;
    const bool currentSchema = modeOne || context.currentSchema;

    const TMessageRecordPtr message = makeRecord<TMessageRecord>(context.records);
    if (modeOne)
        message->setMessageIndexRecordKey(context.conversationKey);
    if (c.ROWID >= 0)
        message->setROWID(row.text(c.ROWID));
    if (c.text >= 0)
        message->setMSG(row.text(c.text));
    if (c.guid >= 0)
        message->setGUID(row.text(c.guid));

    // Runs after the text column is stored, because the body's text is used only where that column
    // left the message empty.
    const QByteArray body = row.blob(c.attributedBody);
    if (!body.isEmpty())
        ParseMessageRecord_attributedBody(message, body, row.integer(c.is_audio_message));

    // iMessage or SMS. The older schema has no "service" column; its rows say it by is_madrid.
    bool iMessage = false;
    if (currentSchema) {
        if (c.service >= 0)
            iMessage = row.utf8(c.service) == QByteArrayView("iMessage");
    } else {
        iMessage = c.is_madrid >= 0 && row.integer(c.is_madrid) == 1;
    }
    // Stored before the party is read, since ReadRowParty takes the service from this field.
    message->setDataBool1(iMessage);

    // Attachment ids of the row.
    bool hasAttachments = false;
    QStringList attachmentList;
    if (currentSchema && c.cache_has_attachments >= 0 && row.integer(c.cache_has_attachments) == 1) {
        hasAttachments = true;
        QString ids;
        // In mode one the query itself delivers the ids as a column; otherwise they come from a
        // map keyed by ROWID, and without that map the list stays empty.
        if (modeOne)
            ids = row.text(c.eattachment_ids);
        else if (context.messageAttachments)
            ids = context.messageAttachments->value(message->ROWID());
        if (!ids.isEmpty())
            attachmentList = ids.split(QLatin1Char(','));
    }

    if (c.subject >= 0)
        message->setSubject(row.text(c.subject));

    // In the older schema the service decides which flags column holds the direction, so this
    // cannot move ahead of the iMessage test.
    if (currentSchema)
        message->setDirection(CheckMessageDirection(true, iMessage, qint32(row.integer(c.is_from_me))));
    else
        message->setDirection(
            CheckMessageDirection(false, iMessage, qint32(row.integer(iMessage ? c.madrid_flags : c.flags))));

    // The owner's number or account the row was sent from or to.
    if (!modeOne || message->Direction() == MessageDirectionSent) {
        // destination_caller_id comes first and account serves only when it is absent or empty. In
        // mode one received rows skip this step.
        QByteArrayView own = row.utf8(c.destination_caller_id);
        if (own.isEmpty() && c.account >= 0)
            own = row.utf8(c.account);
        if (!own.isEmpty()) {
            // Rows in a run often share the same own address, so the last one is remembered in the
            // context. While the raw bytes match, the conversion and the AddMyID call are skipped;
            // a negative index means nothing is remembered yet.
            if (context.lastOwnIndex < 0 || own != context.lastOwnText) {
                context.lastOwnIndex = AddMyID(addressClean(afterFirstColon(QString::fromUtf8(own))));
                // A real copy is needed, because the view points into the statement's memory and
                // ends with the row.
                context.lastOwnText = own.toByteArray();
            }
            message->setMyIDIndex(context.lastOwnIndex);
        }
    }

    // SMS rows of the older schema count seconds from 1970, everything else from 2001.
    message->setUnixTime(rowDate(row.integer(c.date), currentSchema || iMessage));

    const QString handleText = row.text(c.handle_id);

    // Has to follow the direction and the date, and precede every filing step, so that a reaction
    // does not also appear as a message.
    if (ReadAssociationRow(st, c, message, handleText, attachmentList))
        return;

    const QString roomNames = row.text(c.cache_roomnames);
    TMessageAccountRecordPtr account = ReadRowParty(st, c, context, message, handleText, roomNames);

    const qint64 error = row.integer(c.error);
    if (error == 3 || error == 4)
        message->setDataInteger1(error);

    bool olderBody = false;
    if (!modeOne) {
        const QByteArray madridBody = row.blob(c.madrid_attributedBody);
        if (!madridBody.isEmpty())
            olderBody = ParseMessageRecord_madrid_attributedBody(message, madridBody);
    }

    // A row the phone lists as recently deleted goes to the deleted lists with every
    // record made from it, its balloon and subject copies included, so the detail is set
    // before the first copy is filed.
    if (!modeOne && RecoverableMessageDictionary_mrmv1() && RecoverableMessageDictionary_mrmv1()->contains(message->ROWID()))
        message->setDBTypeDetail(MessageDBTypeDetailRecentlyDeleted);

    // A true result means the balloon stands for the whole row: the attachment step and the final
    // filing are both skipped, and the attachment list is handed to the balloon parser instead.
    bool balloon = false;
    if (c.schema.balloons) {
        const QByteArray payload = row.blob(c.payload_data);
        if (!payload.isEmpty())
            balloon = ParseMessageRecord_balloon(message, row.text(c.balloon_bundle_id), payload, attachmentList, account);
    }

    // The two reading modes file through different methods; steps below that file a record go
    // through this one choice.
    auto file = [&](const TMessageRecordPtr& record) {
        return modeOne ? AddMessageRecord_mrmv2(record, account) : AddMessageRecord_mrmv1(record, account);
    };

    // The attachments' marks are no text: a subject sent with pictures and nothing else
    // (the text one U+FFFC per picture) is the subject's message, as it is without
    // pictures. The attachment copies carry neither subject nor text, so with the marks
    // counted as text the subject was written and listed nowhere.
    const bool noText = message->MSG().isEmpty();
    // noText was taken before the marks are removed. For a subject "Trip" with one picture mark as
    // text, noText is false while the text is now empty: the subject copy is made, but the row is
    // not tested as an event.
    if (hasAttachments && !balloon && !attachmentList.isEmpty())
        message->setMSG(withoutAttachmentMarks(message->MSG()));
    bool item = false;
    if (noText && c.schema.itemTypes)
        item = ParseMessageRecord_item_type(message, row.integer(c.item_type), row.integer(c.group_action_type));
    // An event is left out, as its empty text will be replaced by a sentence. The copy is filed
    // ahead of the attachments and the text, and the reaction lookup counts on a subject copy
    // being the first key.
    if (message->MSG().isEmpty() && !message->Subject().isEmpty() && !item) {
        // A subject without text still shows as a text message of its own.
        const TMessageRecordPtr subjectCopy = message->copy();
        subjectCopy->SetAdditionalInfo(QStringLiteral("Clone"), QStringLiteral("1"));
        subjectCopy->setMessageType(MessageTypeText);
        file(subjectCopy);
    }
    // Follows the subject copy, so an MMS with a subject and its text in parts gives both the copy
    // and the message.
    if (noText && !modeOne && !messagePieces().isEmpty())
        ParseMessageRecord_MSG_Pieces(message, messagePieces().value(message->ROWID()), account);

    if (hasAttachments && !balloon)
        ParseMessageRecord_cache_has_attachment(message, attachmentList, account);

    // An event counts here although its sentence is written only in the next step. Without that
    // term its still empty text would keep the row from being filed.
    const bool yields = item || !message->MSG().isEmpty() || (!modeOne && olderBody);
    if (item) {
        // Takes the row's own handle rather than the account's, which ReadRowParty may have
        // replaced with the chat's.
        ParseMessageRecord_item_type_content(message, row.integer(c.item_type), row.integer(c.group_action_type),
                                             row.integer(c.message_action_type), row.integer(c.share_status),
                                             row.integer(c.share_direction), handleText, row.text(c.other_handle),
                                             row.text(c.group_title));
    }
    // Comes last so that the message has its final text. A row that yields nothing ends here
    // without a text record, though copies filed earlier remain.
    if (!balloon && yields) {
        message->setMessageType(MessageTypeText);
        file(message);
    }
}

} // namespace velmor
