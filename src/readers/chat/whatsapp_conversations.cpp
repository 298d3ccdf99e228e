// Messages tied to their conversations and senders; group members as participants; the
// store's contact dictionary; conversation pictures; the names and colours of senders.
#include "model/app_services.h"
#include "platform/files.h"
#include "readers/chat/whatsapp_message_manager.h"

#include <QFileInfo>

#include <iterator>

namespace velmor {

// Files a message under its key in the list of its DBTypeMain. The key has to be set beforehand,
// which ParseMessageIndexRecord_iOS does; a null message or an empty key is refused with false and
// leaves the lists unchanged.
bool WhatsappMessageManager::AddMessageRecord(const TMessageRecordPtr& message)
{
    if (!message || message->Key().isEmpty())
        return false;
    GetMessageRecordList(message->DBTypeMain()).insert(message->Key(), message);
    message->setAddedToList(true);
    return true;
}

// Gives the message its key, links it to the conversation and settles whose account it belongs to.
// Direction, DBTypeMain and the JID or group member details must already be on the message, since
// each of them steers a branch here. The conversation is used without a null check, so the caller
// must have found one; the result is true on every path.
bool WhatsappMessageManager::ParseMessageIndexRecord_iOS(const TMessageRecordPtr& message,
                                                         const TMessageIndexRecordPtr& conversation)
{
    // Comes before the linking, and AddMessageRecord later refuses a message whose key is still
    // empty.
    message->setKey(GetMessageRecordKey(*message, false));
    // Rows arrive in the app's own order (ZCHATSESSION, ZSORT): each joins at the end.
    conversation->LinkMessageRecord(GetMessageRecordList(message->DBTypeMain()), message, false);

    if (conversation->IndexType() == ConversationIndexGroup) {
        // A sent group message is linked, but gets no account key here.
        if (message->Direction() == MessageDirectionSent)
            return true;
        // A missing member number reads as 0 and goes to the else branch. A number such as 17 is
        // looked up as the text "17"; if the table has no such member, the account key is left as
        // it was.
        const qint64 member = message->GetAdditionalInfo(QStringLiteral("GroupMember"), 0).toLongLong();
        if (member > 0) {
            const auto found = GroupMemberDictionary().constFind(QString::number(member));
            if (found != GroupMemberDictionary().constEnd() && !found->isEmpty()) {
                // The member table already registered every member's contact, so the sender
                // is found by the member's JID alone.
                const QString jid = found->value(QStringLiteral("ZMEMBERJID")).toString();
                if (!AddressBookContactTDictionary().contains(jid))
                    GroupMemberRecordToAddressRecord(*found);
                message->setMessageAccountRecordKey(jid);
            }
        } else {
            // Without a member number, a received group message is put down to the account's own
            // id.
            message->setMessageAccountRecordKey(GetMyID(message->MyIDIndex()));
        }
        return true;
    }

    // Outside groups the account is the other party for both directions: the recipient of a sent
    // message, the sender of a received one.
    const QString jid = message->GetAdditionalInfo(message->Direction() == MessageDirectionSent
                                                       ? QStringLiteral("ToJid")
                                                       : QStringLiteral("FromJid"),
                                                   QString())
                            .toString();
    // An empty JID counts as not found without a lookup.
    const auto found = jid.isEmpty() ? AddressBookContactTDictionary().constEnd()
                                     : AddressBookContactTDictionary().constFind(jid);
    if (found != AddressBookContactTDictionary().constEnd() && !found->isEmpty()) {
        // The first account of the list stands for the JID. The dictionary's own record is passed
        // on, not a copy, so the key set here is set in the dictionary's record too.
        const TMessageAccountRecordPtr& contact = found->first();
        contact->setKey(jid);
        conversation->AddAccountRecord(contact);
        message->setMessageAccountRecordKey(jid);
        return true;
    }
    // A broadcast JID that is not among the contacts gets no account, and the message keeps no key
    // from here.
    if (isBroadcastJid(jid))
        return true;
    // An unknown JID becomes a contact whose address is the conversation's display name.
    // Registering it lets the next message with the same JID take the branch above instead of
    // building another account.
    auto account = std::make_shared<TMessageAccountRecord>();
    account->addAddress(conversation->DisplayName());
    account->setKey(jid);
    conversation->AddAccountRecord(account);
    message->setMessageAccountRecordKey(jid);
    AddToAddressBookContactDictionary(nullptr, account);
    return true;
}

// Builds a participant from a group member row, preferring what the contact dictionary knows about
// the JID over the row's own columns. The returned record is never null and is separate from the
// dictionary's contact.
TMessageAccountRecordPtr WhatsappMessageManager::GroupMemberRecordToAddressRecord(const QVariantMap& member)
{
    const QString jid = member.value(QStringLiteral("ZMEMBERJID")).toString();
    const QString contactName = member.value(QStringLiteral("ZCONTACTNAME")).toString();
    const QString firstName = member.value(QStringLiteral("ZFIRSTNAME")).toString();

    auto participant = std::make_shared<TMessageAccountRecord>();
    TMessagePersonRecordPtr source;
    bool isNew = true;
    const auto found = jid.isEmpty() ? AddressBookContactTDictionary().constEnd()
                                     : AddressBookContactTDictionary().constFind(jid);
    if (found != AddressBookContactTDictionary().constEnd() && !found->isEmpty()) {
        const TMessageAccountRecordPtr& contact = found->first();
        participant->addAddress(contact->getAddresses(0));
        // The contact may have no person record, hence the null checks on source below.
        source = contact->ABPersonRecord();
        isNew = false;
    } else {
        // For an unknown member the address is the contact name, or the JID without its suffix
        // when that name is empty.
        participant->addAddress(!contactName.isEmpty() ? contactName : jidWithoutUserSuffix(jid));
    }
    // A fresh person record keeps the contact's own from being changed. Full name and first name
    // are chosen separately: a contact with a first name but no full name gives its first name,
    // while the full name comes from the row's ZCONTACTNAME.
    auto person = std::make_shared<TMessagePersonRecord>();
    if (source && !source->FullName().isEmpty())
        person->setFullName(source->FullName());
    else if (!contactName.isEmpty())
        person->setFullName(contactName);
    if (source && !source->FirstName().isEmpty())
        person->setFirstName(source->FirstName());
    else if (!firstName.isEmpty())
        person->setFirstName(firstName);
    participant->setABPersonRecord(person);
    participant->setKey(jid);
    // A known JID is not added again; otherwise its list would grow with every group the member
    // belongs to.
    if (isNew)
        AddToAddressBookContactDictionary(nullptr, participant);
    return participant;
}

// Replaces the entry of the account's key with the given list plus the account. A null list
// therefore drops whatever the key held, so callers pass it when they found no account there;
// appendContact passes a copy of the existing list. An account without a key is ignored.
void WhatsappMessageManager::AddToAddressBookContactDictionary(const QList<TMessageAccountRecordPtr>* list,
                                                               const TMessageAccountRecordPtr& account)
{
    if (!account || account->Key().isEmpty())
        return;
    QList<TMessageAccountRecordPtr> entry = list ? *list : QList<TMessageAccountRecordPtr>();
    entry.append(account);
    AddressBookContactTDictionary().insert(account->Key(), entry);
}

// Looks for a picture among the JID's statuses, then in its profile picture record, and falls back
// to a built-in icon by conversation type. The first file found ends the search. An empty JID sets
// nothing, not even the built-in icon.
void WhatsappMessageManager::GetMessageIndexIcon_iOS(const QString& jid, const TMessageIndexRecordPtr& conversation,
                                                     const QString& base)
{
    if (jid.isEmpty())
        return;
    // The picture files the app keeps for a path and picture id; a path that would leave
    // the base folder counts as a missing file.
    const auto firstExisting = [&](const QString& path, const QString& pictureID) -> QString {
        // Names with the picture id come before those without, and a thumbnail before the full
        // picture: path "a/b" with id "7" gives a/b-7.thumb, a/b-7.jpg, a/b.thumb, a/b.jpg.
        const QString names[] = {QStringLiteral("%1-%2.thumb").arg(path, pictureID),
                                 QStringLiteral("%1-%2.jpg").arg(path, pictureID), path + QStringLiteral(".thumb"),
                                 path + QStringLiteral(".jpg")};
        for (const QString& name : names) {
            const std::optional<QString> full = files::safeJoin(base, name);
            if (full && QFileInfo(*full).isFile())
                return *full;
        }
        return {};
    };
    // Reading with value() gives an empty list for an unknown JID and, unlike operator[], adds no
    // entry to the dictionary.
    for (const TWhatsappPhoneStatusPtr& status : PhoneStatusDictionary().value(jid)) {
        if (status->ZPICTUREPATH().isEmpty())
            continue;
        const QString file = firstExisting(status->ZPICTUREPATH(), status->ZPICTUREID());
        if (!file.isEmpty()) {
            conversation->setIconFileName(file);
            return;
        }
    }
    if (const TWhatsappProfilePictureItemRecordPtr picture = WhatsappProfilePictureItemDictionary().value(jid);
        picture && !picture->ZPATH().isEmpty()) {
        const QString file = firstExisting(picture->ZPATH(), picture->ZPICTUREID());
        if (!file.isEmpty()) {
            conversation->setIconFileName(file);
            return;
        }
    }
    // Reached when no picture file was found. A type outside 1 to 3 leaves the icon as it was.
    switch (conversation->IndexType()) {
    case 1: conversation->setIconResourceKey(QStringLiteral("png-whatsappcontact2x")); break;
    case 2: conversation->setIconResourceKey(QStringLiteral("png-whatsappgroup2x")); break;
    case 3: conversation->setIconResourceKey(QString("")); break;
    default: break;
    }
}

// Picks a colour by the participant's position in the conversation, so the same JID gets the same
// colour as long as the participants stay unchanged. Whatever cannot be resolved falls back to
// colour 0 for a sent message and 1 otherwise, so contactColors_ needs at least two entries.
QColor WhatsappMessageManager::GetContactColor(bool inReply, const TMessageRecord& message)
{
    const QColor fallback = contactColors_.at(message.Direction() == MessageDirectionSent ? 0 : 1);
    // For a reply the JID of the quoted message's metadata is used, yet the fallback still follows
    // the direction of the message itself.
    const QString jid = inReply
        ? message.GetAdditionalInfo(QStringLiteral("ZWAMEDIAITEM_ZMETADATA_Jid"), QString()).toString()
        : message.MessageAccountRecordKey();
    if (jid.isEmpty())
        return fallback;
    const quint64 list = message.DBTypeMain();
    if (list > 1)
        return fallback;
    const TMessageIndexRecordPtr conversation = GetMessageIndexList(list).value(message.MessageIndexRecordKey());
    if (!conversation)
        return fallback;
    const auto& participants = conversation->MessageAccountRecordDictionary();
    const auto found = participants.constFind(jid);
    if (found == participants.constEnd())
        return fallback;
    // Positions past the last colour start over: with 5 colours, the participant at position 6
    // gets colour 1.
    return contactColors_.at(int(std::distance(participants.constBegin(), found) % contactColors_.size()));
}

// For a sent message the names are those of the conversation, otherwise those of the message's own
// account. A sent message whose conversation is not found gives an empty name.
QString WhatsappMessageManager::GetContactNames(const TMessageRecord& message, int formats, qsizetype lengthLimit)
{
    const TMessageIndexRecordPtr conversation =
        GetMessageIndexList(message.DBTypeMain()).value(message.MessageIndexRecordKey());
    if (message.Direction() == MessageDirectionSent)
        return conversation ? conversation->GetContactNames(formats, lengthLimit) : QString("");
    // The account key "0" is not looked up as a JID: a one-to-one conversation answers with its
    // own names, any other gives an empty name.
    if (message.MessageAccountRecordKey() == QLatin1String("0")) {
        if (conversation && conversation->IndexType() == ConversationIndexOneToOne)
            return conversation->GetContactNames(formats, lengthLimit);
        return QString("");
    }
    return GetContactNamesFrom(message.MessageAccountRecordKey(), formats, lengthLimit);
}

// Answers from the first account filed under the JID. An unknown JID gives an empty string rather
// than the JID itself, so a caller wanting something to show must supply it.
QString WhatsappMessageManager::GetContactNamesFrom(const QString& jid, int formats, qsizetype lengthLimit) const
{
    if (jid.isEmpty())
        return QString("");
    const auto found = AddressBookContactTDictionary().constFind(jid);
    if (found == AddressBookContactTDictionary().constEnd() || found->isEmpty())
        return QString("");
    return found->first()->getContactName(formats, lengthLimit);
}

// The own id is tested first, so "You" is returned even when the conversation cannot be found.
// Other JIDs are resolved by the conversation, not by the contact dictionary that
// GetContactNamesFrom uses.
QString WhatsappMessageManager::GetContactNameFromJID(const TMessageRecord& message, const QString& jid, int formats,
                                                      qsizetype lengthLimit)
{
    if (jid == GetMyID(message.MyIDIndex()))
        return QStringLiteral("You");
    const TMessageIndexRecordPtr conversation =
        GetMessageIndexList(message.DBTypeMain()).value(message.MessageIndexRecordKey());
    return conversation ? conversation->GetContactName(jid, formats, lengthLimit) : QString("");
}

} // namespace velmor
