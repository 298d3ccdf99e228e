// Rows of the message table that are not ordinary messages: group events (message.item_type
// non-zero) become notice messages written in English, and reactions
// (message.associated_message_guid pointing at an earlier row) are attached to the message
// they point at, one per participant, in its "associated_message" bag entry.
#include "model/app_services.h"
#include "readers/sms/sms_message_manager.h"

namespace velmor {

namespace {

// message.item_type values.
constexpr qint64 kItemMembership = 1;   // group_action_type 1: removed, otherwise added
constexpr qint64 kItemRename = 2;       // group_title: the new name (empty: name removed)
constexpr qint64 kItemLeft = 3;
constexpr qint64 kItemLocation = 4;     // share_status 1: stopped, otherwise started
constexpr qint64 kItemKeptMessage = 5;  // message_action_type 0 or 2

constexpr qint64 kAssociatedMessageNone = 1000;

} // namespace

// Decides whether a row without text is an event notice. ReadMessageRow asks this before filing
// the row, and a true result keeps the row although its text is empty;
// ParseMessageRecord_item_type_content writes the sentence later. Both must accept the same
// membership rows: item type 1 with action 1 passes, with action 0 it does not.
bool SMSMessageManager::ParseMessageRecord_item_type(const TMessageRecordPtr& message, qint64 itemType,
                                                     qint64 groupActionType)
{
    // The range test relies on the constants 2 to 5 having no gap. A kind numbered outside them
    // needs a term here and a case in the switch that writes the sentence.
    const bool event = (itemType == kItemMembership && groupActionType == 1)
                       || (itemType >= kItemRename && itemType <= kItemKeptMessage);
    if (!event)
        return false;
    // Reached by events alone, so an ordinary message keeps its display flag and gets no
    // "ItemType" entry.
    message->setDisplayInIndex(false);
    message->SetAdditionalInfo(QStringLiteral("ItemType"), itemType);
    return true;
}

// Gives the name used in a notice. An empty id, "0" and an id that the handle dictionary does not
// hold all give "You".
QString SMSMessageManager::GetContactNameFromHandleID(const TMessageRecordPtr& message, const QString& handleID)
{
    Q_UNUSED(message);
    const QString you = QStringLiteral("You");
    if (handleID.isEmpty() || handleID == QLatin1String("0"))
        return you;
    const THandleRecordPtr handle = HandleIDToAddressDictionary().value(handleID);
    if (!handle)
        return you;
    // This record is local and is filed nowhere. It brings address, handle and contact together so
    // that getContactName can work out the name from them.
    TMessageAccountRecord participant;
    participant.addAddress(handle->value());
    participant.setHandleID(handleID);
    participant.setABPersonRecord(GetABPersonObjectFromAddress(handle->value(), handleID, true, nullptr));
    return participant.getContactName(0);
}

// Replaces the message text with the sentence for the event. When it returns false the text is
// left as it was.
bool SMSMessageManager::ParseMessageRecord_item_type_content(const TMessageRecordPtr& message, qint64 itemType,
                                                             qint64 groupActionType, qint64 messageActionType,
                                                             qint64 shareStatus, qint64 shareDirection,
                                                             const QString& handleID, const QString& otherHandleID,
                                                             const QString& groupTitle)
{
    Q_UNUSED(shareDirection);
    auto name = [&](const QString& h) { return GetContactNameFromHandleID(message, h); };
    QString text;
    switch (itemType) {
    case kItemMembership:
        if (groupActionType != 1)
            return false;
        text = QStringLiteral("%1 removed %2 from the conversation.").arg(name(handleID), name(otherHandleID));
        break;
    case kItemRename: {
        // Credited to whoever renamed the group: the owner's own row is "You", anyone
        // else's row names its handle (message.handle_id is the renamer).
        const QString renamer =
            message->Direction() == MessageDirectionSent ? QStringLiteral("You") : name(handleID);
        // Both values go into one arg call, which Qt substitutes in a single pass. With two
        // chained calls, a renamer whose name contains "%2" would have the title put into it.
        text = groupTitle.isEmpty() ? QStringLiteral("%1 removed the name from the conversation.").arg(renamer)
                                    : QStringLiteral("%1  named the conversation  %2").arg(renamer, groupTitle);
        break;
    }
    case kItemLeft:
        text = QStringLiteral("%1 left the conversation.").arg(name(handleID));
        break;
    case kItemLocation:
        // The condition picks only the template; the names are filled in afterwards, so both
        // templates must keep %1 as the sharer and %2 as the other party.
        text = (shareStatus == 1 ? QStringLiteral("%1 stopped sharing location with %2")
                                 : QStringLiteral("%1 started sharing location with %2"))
                   .arg(name(handleID), name(otherHandleID));
        break;
    case kItemKeptMessage:
        if (messageActionType != 0 && messageActionType != 2)
            return false;
        text = QStringLiteral("%1 kept a message from you").arg(name(handleID));
        break;
    default:
        return false;
    }
    message->setMSG(text);
    return true;
}

// Applies one reaction row in three steps: the type says whether to add or remove, the position
// picks the target record, and then the participant's entry in the target's map changes. True
// means the map was stored back, even if nothing in it differed; false means the target was not
// touched.
bool SMSMessageManager::ParseMessageRecord_AssociatedMessage(
    const QString& associatedMessageGuid, const QStringList& associatedMessageKeys, qint64 associated_message_type,
    qint64 pOffset, qint64 associatedMessageRangeLocation, qint64 associatedMessageRangeLength,
    qint64 messageUnixTime, const QString& messageMSG, const QString& handleID, quint64 messageDirection,
    const QStringList& attachmentIDList, const QString& emoji)
{
    Q_UNUSED(associatedMessageGuid);
    Q_UNUSED(associatedMessageRangeLength);
    Q_UNUSED(messageMSG);
    const qint64 type = associated_message_type;
    if (associatedMessageKeys.isEmpty() || type == kAssociatedMessageNone)
        return false;
    // The tests run in order. A sticker without an attachment fails both adding tests and is then
    // refused unless its type lies in the removal range.
    bool adds = false;
    if (type >= AssociatedMessageLoved && type <= AssociatedMessageEmoji)
        adds = true;
    else if (type == AssociatedMessageSticker && !attachmentIDList.isEmpty())
        adds = true;
    else if (!(type >= AssociatedMessageRemoveFirst && type <= AssociatedMessageRemoveLast))
        return false;

    // The target among the records filed for the row. A first key ending in "-1" is the
    // row's subject copy, which shifts the row's own records by one.
    const QString first = associatedMessageKeys.first();
    const bool subjectFirst = first.size() >= 4 && first.right(2) == QLatin1String("-1");
    qint64 index = 0;
    // Only the sign of the part offset matters here. A negative one means the subject copy at
    // index 0, so without such a copy there is no target.
    if (pOffset < 0) {
        if (!subjectFirst)
            return false;
    } else {
        // With range location 1 the target is index 1, or index 2 when a subject copy stands
        // first.
        index = associatedMessageRangeLocation + (subjectFirst ? 1 : 0);
    }
    // The position comes from the database, while QList::at requires a valid index, so this check
    // has to come before the lookup.
    if (index < 0 || index >= associatedMessageKeys.size())
        return false;
    const TMessageRecordPtr target =
        GetMessageRecordList(MessageDBTypeNormal).value(associatedMessageKeys.at(qsizetype(index)));
    if (!target)
        return false;

    // toMap returns a copy, empty if there is no entry yet. The changes below reach the target
    // only through the SetAdditionalInfo call at the end.
    QVariantMap reactions = target->GetAdditionalInfo(QStringLiteral("associated_message")).toMap();
    // The owner's reactions are keyed "0" whatever handle the row carries, so they do not land on
    // the entry of the person that handle names.
    const QString participant = messageDirection == MessageDirectionSent ? QStringLiteral("0") : handleID;
    if (adds) {
        // A participant's first reaction stays until it is removed.
        if (!reactions.contains(participant)) {
            auto reaction = std::make_shared<TAssociateMessageRecord>();
            reaction->setUnixTime(messageUnixTime);
            reaction->setMessageType(type);
            reaction->setMessageDirection(messageDirection);
            reaction->setMessageHandleID(participant);
            if (type == AssociatedMessageSticker) {
                QVariantMap record;
                QString path;
                QString destPath;
                // A sticker that cannot be loaded, or that yields no preview, is still recorded as
                // a reaction, just without content.
                if (attachmentLoaders().loadAttachmentiOSSMS(QStringLiteral("MediaDomain"), attachmentIDList.first(),
                                                       &record, &path, &destPath)) {
                    QString preview;
                    attachmentLoaders().loadAttachmentPreview(path, destPath,
                                                              record.value(QStringLiteral("mimetype")).toString(),
                                                              &preview, QSizeF(72, 72));
                    if (!preview.isEmpty())
                        reaction->setContent(preview);
                }
            } else if (type == AssociatedMessageEmoji) {
                reaction->setContent(emoji);
            }
            reactions.insert(participant, QVariant::fromValue(reaction));
        }
    } else {
        // The removal's type is not compared with the stored one: whatever entry the participant
        // has goes. After that a new reaction can take its place; removing an absent entry does
        // nothing.
        reactions.remove(participant);
    }
    target->SetAdditionalInfo(QStringLiteral("associated_message"), reactions);
    return true;
}

} // namespace velmor
