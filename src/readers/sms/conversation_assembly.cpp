// Filing a decoded message row: its key, its conversation (found or made), the
// participant who sent or received it (found, or added with the contact matched from the
// address book), the link into the conversation's list and the GUID index reactions use.
//
// Read mode 0 makes conversations and participants as messages arrive; read mode 1 only
// places a message in the conversation the conversation-list reader made.
#include "model/common_controller.h"
#include "readers/sms/sms_message_manager.h"

#include <QSet>

namespace velmor {

namespace {

// One of the two is enough to go on, because a contact can be looked up or made up from either an
// address or a handle id.
bool hasNoAddressNorHandle(const TMessageAccountRecord& account)
{
    return account.getAddresses(0).isEmpty() && account.HandleID().isEmpty();
}

// The key of the participant of conversation who is account: the last one in key order
// with the same handle id, or with the same first address. Empty when none matches.
QString findParticipant(const TMessageIndexRecord& conversation, const TMessageAccountRecord& account)
{
    // The loop does not stop at a match, so a later participant overwrites an earlier one, even
    // when the earlier matched by handle and the later only by address.
    QString found;
    const QString address = account.getAddresses(0);
    for (auto it = conversation.MessageAccountRecordDictionary().cbegin();
         it != conversation.MessageAccountRecordDictionary().cend(); ++it) {
        const TMessageAccountRecord& p = **it;
        // Without the emptiness test, a participant with no handle id would match any account that
        // has none either.
        const bool sameHandle = !p.HandleID().isEmpty() && p.HandleID() == account.HandleID();
        const bool sameAddress = !p.Addresses().isEmpty() && p.getAddresses(0) == address;
        if (sameHandle || sameAddress)
            found = it.key();
    }
    return found;
}

// Callers skip the participant search for these ids, so no participant is added on their behalf.
bool isOwnerOrNoHandle(const QString& handleID)
{
    return handleID.isEmpty() || handleID == QLatin1String("0");
}

} // namespace

// Completes account with its contact and key, then adds it to the conversation and returns the
// key. Keys count up from the participants already there: the first gets "0", the next "1". The
// size must be read before the add, and removing a participant would let a later key collide with
// one in use.
QString SMSMessageManager::AddMessageAccountRecordToMessageIndexRecord(const TMessageIndexRecordPtr& conversation,
                                                                       const TMessageRecordPtr& message,
                                                                       bool isiMessage, const QString& address,
                                                                       const TMessageAccountRecordPtr& account)
{
    Q_UNUSED(message);
    QString addressKey;
    account->setABPersonRecord(GetABPersonObjectFromAddress(address, account->HandleID(), isiMessage, &addressKey));
    account->setKey(QString::number(conversation->MessageAccountRecordDictionary().size()));
    conversation->AddAccountRecord(account);
    return account->Key();
}

// Last step of both AddMessageRecord variants. The message must already have its key, since the
// GUID index and the message list both use it. A null conversation is allowed: the message then
// carries an empty conversation key and is linked nowhere, but is still filed in the list for its
// database type.
bool SMSMessageManager::AddTheObject(const TMessageIndexRecordPtr& conversation, const TMessageRecordPtr& message)
{
    MessageRecordDictionary& messages = GetMessageRecordList(message->DBTypeMain());
    message->setMessageIndexRecordKey(conversation ? conversation->Key() : QString());
    if (conversation)
        conversation->LinkMessageRecord(messages, message, true);
    // Reactions find their target through the GUID; carved rows never take part.
    if ((message->DBTypeDetail() == MessageDBTypeDetailLive
         || message->DBTypeDetail() == MessageDBTypeDetailRecentlyDeleted)
        && !message->GUID().isEmpty())
        MessageGuidToKeys()[message->GUID()].append(message->Key());
    message->setAddedToList(true);
    messages.insert(message->Key(), message);
    return true;
}

// Called once, when read mode 0 makes a group conversation. The participants come from the chat's
// handle list if there is one; otherwise the message's own account supplies the only participant
// and the group's identifier serves as its name.
void SMSMessageManager::AddGroupParticipants(const TMessageIndexRecordPtr& conversation,
                                             const TMessageRecordPtr& message,
                                             const TMessageAccountRecordPtr& account, const TChatRecordPtr& chat,
                                             const QString& groupID)
{
    const bool isiMessage = message->DataBool1();
    // Empty parts are dropped, so "3,,5" gives the two ids 3 and 5.
    const QStringList ids = chat ? chat->HandleIDs().split(QLatin1Char(','), Qt::SkipEmptyParts) : QStringList();
    if (ids.isEmpty()) {
        auto p = std::make_shared<TMessageAccountRecord>();
        p->addAddress(account->getAddresses(0));
        p->setHandleID(account->HandleID());
        AddMessageAccountRecordToMessageIndexRecord(conversation, message, isiMessage, account->getAddresses(0), p);
        conversation->setDisplayName(groupID);
        return;
    }
    // One participant per address: an SMS and an iMessage handle of one number are one person.
    QSet<QString> taken;
    for (const QString& id : ids) {
        // An id with no handle record is passed over here; if a message from it arrives later,
        // AddMessageRecord_mrmv1 adds the participant then.
        const THandleRecordPtr handle = HandleIDToAddressDictionary().value(id);
        if (!handle || taken.contains(handle->value()))
            continue;
        // If handles 3 and 8 have the same address, only 3 becomes a participant. A message from 8
        // still finds it through findParticipant when its account carries that address.
        taken.insert(handle->value());
        auto p = std::make_shared<TMessageAccountRecord>();
        p->addAddress(handle->value());
        p->setHandleID(id);
        AddMessageAccountRecordToMessageIndexRecord(conversation, message, isiMessage, handle->value(), p);
    }
    // chat cannot be null here: the id list is non-empty only when it came from a chat.
    conversation->setDisplayName(chat->DisplayName());
}

// Files a message in read mode 0, making its conversation on first sight. A non-empty DataString1
// selects the group path, keyed by that identifier; otherwise the conversation key comes from the
// contact. Returns false, with nothing filed, when the message cannot be tied to anyone under the
// rules of its path.
bool SMSMessageManager::AddMessageRecord_mrmv1(const TMessageRecordPtr& message,
                                               const TMessageAccountRecordPtr& account)
{
    MessageIndexDictionary& conversations = GetMessageIndexList(message->DBTypeMain());
    message->setKey(GetMessageRecordKey(*message, false));
    const QString groupID = message->DataString1();
    const bool isiMessage = message->DataBool1();

    // The conversation enters the dictionary before it has participants; the caller adds them
    // through the shared pointer.
    auto newConversation = [&](const QString& key, qint64 indexType) {
        auto c = std::make_shared<TMessageIndexRecord>();
        c->setKey(key);
        c->setMessageSource(MessageSourceiOSSMS);
        c->setDBTypeMain(message->DBTypeMain());
        c->setIndexType(indexType);
        conversations.insert(key, c);
        return c;
    };
    // An empty optional means the handle is unknown, which is different from a known handle with
    // an empty address. The group path treats both as an empty address, while the one-to-one path
    // adds nobody for an unknown handle.
    auto handleAddress = [&](const QString& handleID) -> std::optional<QString> {
        const THandleRecordPtr h = HandleIDToAddressDictionary().value(handleID);
        return h ? std::optional<QString>(h->value()) : std::nullopt;
    };

    if (!groupID.isEmpty()) {
        // Only received messages need a sender. A sent group message without address or handle is
        // filed with an empty participant key.
        if (message->Direction() == MessageDirectionReceived && hasNoAddressNorHandle(*account))
            return false;
        // The group identifier leads to a chat id, and that id to the chat record; a miss at
        // either step leaves chat null.
        const QString chatID = ChatIdentifierToChatIDDictionary_mrmv1().value(groupID);
        const TChatRecordPtr chat = chatID.isEmpty() ? nullptr : ChatDictionary_mrmv1().value(chatID);
        const bool chatHasHandles = chat && !chat->HandleIDs().isEmpty();
        const QString key = GenerateMessageIndexRecordKey(groupID);

        TMessageIndexRecordPtr conversation = conversations.value(key);
        if (!conversation) {
            conversation = newConversation(key, ConversationIndexGroup);
            AddGroupParticipants(conversation, message, account, chatHasHandles ? chat : nullptr, groupID);
        }

        QString participant;
        // The attachment copies of one row arrive with the same account, so the first copy may add
        // the participant and the following ones find it by handle id.
        if (!isOwnerOrNoHandle(account->HandleID())) {
            participant = findParticipant(*conversation, *account);
            if (participant.isEmpty()) {
                // Keeps the chat's list in step with the conversation: "3,5" and a new sender 8
                // become "3,5,8". The list is known to be non-empty here, so no leading comma can
                // arise.
                if (chatHasHandles)
                    chat->setHandleIDs(QStringLiteral("%1,%2").arg(chat->HandleIDs(), account->HandleID()));
                // Marks a participant added because a message named it after the conversation was
                // made; those created together with the conversation are not marked here.
                account->setAppAdd(true);
                participant = AddMessageAccountRecordToMessageIndexRecord(
                    conversation, message, isiMessage, handleAddress(account->HandleID()).value_or(QString()),
                    account);
            }
        }
        message->setMessageAccountRecordKey(participant);
        conversation->setKey(key);
        return AddTheObject(conversation, message);
    }

    // One-to-one.
    if (hasNoAddressNorHandle(*account))
        return false;
    QString addressKey;
    // addressKey receives the id the contact was matched or made up under, which the conversation
    // key below needs along with the contact.
    const TMessagePersonRecordPtr contact =
        GetABPersonObjectFromAddress(account->getAddresses(0), account->HandleID(), isiMessage, &addressKey);
    // The null tests must come before isSame, which dereferences both records.
    if (!account->ABPersonRecord() || !contact || !account->ABPersonRecord()->isSame(*contact))
        account->setABPersonRecord(contact);
    const QString key = GenerateMessageIndexRecordKey(contact, addressKey);

    TMessageIndexRecordPtr conversation = key.isEmpty() ? nullptr : conversations.value(key);
    QString participant;
    // The contact is already known, so the first participant is built directly instead of through
    // the helper, which would look it up again. Its fixed key "0" is what the helper would give in
    // an empty conversation, so later participants continue with "1".
    if (!conversation) {
        conversation = newConversation(key, ConversationIndexOneToOne);
        auto p = std::make_shared<TMessageAccountRecord>();
        p->addAddress(account->getAddresses(0));
        p->setHandleID(account->HandleID());
        p->setABPersonRecord(contact);
        p->setKey(QStringLiteral("0"));
        conversation->AddAccountRecord(p);
        participant = QStringLiteral("0");
    } else if (!isOwnerOrNoHandle(account->HandleID())) {
        participant = findParticipant(*conversation, *account);
        if (participant.isEmpty()) {
            account->setAppAdd(true);
            // With an unknown handle nobody is added, and the message keeps an empty participant
            // key.
            if (const auto address = handleAddress(account->HandleID()))
                participant =
                    AddMessageAccountRecordToMessageIndexRecord(conversation, message, isiMessage, *address, account);
        }
    }
    message->setMessageAccountRecordKey(participant);
    return AddTheObject(conversation, message);
}

// Files a message in read mode 1. The caller must have set the message's conversation key
// beforehand, as it is only looked up here and no conversation is made. When the lookup fails, the
// message is still filed, but AddTheObject empties that key.
bool SMSMessageManager::AddMessageRecord_mrmv2(const TMessageRecordPtr& message,
                                               const TMessageAccountRecordPtr& account)
{
    MessageIndexDictionary& conversations = GetMessageIndexList(message->DBTypeMain());
    message->setKey(GetMessageRecordKey(*message, false));
    const bool isGroup = !message->DataString1().isEmpty();
    const bool isiMessage = message->DataBool1();

    // Applies to groups and one-to-one messages alike, and only to received ones; read mode 0 also
    // refuses a sent one-to-one message that has neither.
    if (message->Direction() == MessageDirectionReceived && hasNoAddressNorHandle(*account))
        return false;
    // The contact is attached to the account alone. addressKey goes unused afterwards because the
    // conversation does not depend on it in this mode.
    if (!isGroup) {
        QString addressKey;
        const TMessagePersonRecordPtr contact =
            GetABPersonObjectFromAddress(account->getAddresses(0), account->HandleID(), isiMessage, &addressKey);
        if (!account->ABPersonRecord() || !contact || !account->ABPersonRecord()->isSame(*contact))
            account->setABPersonRecord(contact);
    }

    const TMessageIndexRecordPtr conversation = conversations.value(message->MessageIndexRecordKey());
    QString participant;
    if (conversation && !isOwnerOrNoHandle(account->HandleID())) {
        participant = findParticipant(*conversation, *account);
        if (participant.isEmpty()) {
            account->setAppAdd(true);
            const THandleRecordPtr handle = HandleIDToAddressDictionary().value(account->HandleID());
            // A group takes the participant even without a known address; a one-to-one
            // conversation only with one.
            if (handle || isGroup)
                participant = AddMessageAccountRecordToMessageIndexRecord(
                    conversation, message, isiMessage, handle ? handle->value() : QString(), account);
        }
    }
    message->setMessageAccountRecordKey(participant);
    return AddTheObject(conversation, message);
}

quint64 SMSMessageManager::CheckMessageDirection(bool currentSchema, bool isiMessage, qint32 data)
{
    // For iMessage rows in the older schema the sent flag is bit 0x4, otherwise 0x1. A value of 4
    // is thus sent for an old iMessage row but received under the current schema, and a value of 1
    // the reverse.
    const qint32 bit = currentSchema || !isiMessage ? 0x1 : 0x4;
    return (data & bit) ? MessageDirectionSent : MessageDirectionReceived;
}

QString SMSMessageManager::GetGroupMessageIdentifier(const QString& identifier)
{
    return identifier.isEmpty() ? QString(QLatin1String("")) : identifier;
}

// A sent group message is addressed to everyone, so it gets the names of the whole conversation;
// any other message gets the name of its own participant. The result is empty when the message's
// conversation is not found.
QString SMSMessageManager::GetContactNames(const TMessageRecord& message, int formats, qsizetype lengthLimit)
{
    const TMessageIndexRecordPtr conversation =
        GetMessageIndexList(message.DBTypeMain()).value(message.MessageIndexRecordKey());
    if (!conversation)
        return {};
    if (!message.DataString1().isEmpty() && message.Direction() == MessageDirectionSent)
        return conversation->GetContactNames(formats, lengthLimit);
    return conversation->GetContactName(message.MessageAccountRecordKey(), formats, lengthLimit);
}

// Copies the record out under the lock, so the caller can use it after the lock is released. A
// null result just tests for existence, and a failed lookup leaves a given map empty.
bool SMSMessageManager::GetAttachmentRecord(const QString& key, QVariantMap* result) const
{
    if (result)
        result->clear();
    std::lock_guard lock(attachmentRecordsLock());
    const auto it = AttachmentDictionary().constFind(key);
    if (key.isEmpty() || it == AttachmentDictionary().constEnd())
        return false;
    if (result)
        *result = it->toMap();
    return true;
}

// The status test and the change to "2" happen under one lock, so of several callers asking for
// the same record only one gets true. The record handed out already shows "2"; on failure the
// caller's map is left untouched, unlike in GetAttachmentRecord.
bool SMSMessageManager::claimBackupExtraction(const QString& key, QVariantMap* record)
{
    std::lock_guard lock(attachmentRecordsLock());
    const auto it = AttachmentDictionary().find(key);
    if (key.isEmpty() || it == AttachmentDictionary().end())
        return false;
    // toMap returns a copy, so the changed map has to be written back through the iterator for the
    // claim to take effect.
    QVariantMap current = it->toMap();
    if (current.value(QStringLiteral("backupextractstatus")).toString() != QLatin1String("1"))
        return false;
    current.insert(QStringLiteral("backupextractstatus"), QStringLiteral("2"));
    *it = current;
    if (record)
        *record = current;
    return true;
}

} // namespace velmor
