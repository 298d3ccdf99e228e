// The kind of a WhatsApp message row (ZMESSAGETYPE), the sentences of group events, call
// notices and system rows, and the reactions gathered for the row.
#include "readers/chat/whatsapp_message_manager.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace velmor {

// Turns the raw type and event numbers of a message row into the message's kind, its readable
// sentence and its reactions. ParseMessageType_iOS sets the kind from the raw number, and
// ParseMessageTypeContent_iOS reads the same number again to word group events, notices and
// pending messages. The second must run after the first, because it replaces the kind of pending
// messages. ParseMessageAddon_iOS attaches reactions and needs the receipts to have been read. The
// methods change the message they are given and leave the raw numbers in place.
const QString WhatsappMessageManager::kSecurityPageURL = QStringLiteral("https://www.whatsapp.com/security/");

namespace {

const QString kMessageType = QStringLiteral("MessageType");
const QString kGroupEventType = QStringLiteral("GroupEventType");

// A value that is no number reads as 0, which as a message type means plain text.
qint64 rawNumber(const TMessageRecord& m, const QString& key)
{
    return m.GetAdditionalInfo(key, 0).toLongLong();
}

QString quoted(const QString& s) { return QLatin1Char('"') + s + QLatin1Char('"'); }

} // namespace

// Several raw numbers fall together into one kind, and 6, 10 and 12 all become MessageTypeOther.
// They can still be told apart later because the raw number stays in the additional info.
void WhatsappMessageManager::ParseMessageType_iOS(TMessageRecord& m) const
{
    const qint64 raw = rawNumber(m, kMessageType);
    quint64 kind = MessageTypeOther;
    switch (raw) {
    case 0: kind = MessageTypeText; break;
    case 1: case 15: case 23: kind = MessageTypeImage; break;
    case 2: case 11: case 54: kind = MessageTypeVideo; break;
    case 3: kind = MessageTypeAudio; break;
    case 4: kind = MessageTypeContact; break;
    case 5: kind = MessageTypeLocation; break;
    case 7: kind = MessageTypeLinkText; break;
    case 8: kind = MessageTypeFile; break;
    // The row's own text is replaced, since such a message is shown only as having been opened.
    case 38:
        kind = MessageTypeText;
        m.setMSG(QStringLiteral("Opened"));
        break;
    default: kind = MessageTypeOther; break; // group events, calls, system rows and kinds not known
    }
    m.setMessageType(kind);
}

// Reads one string out of a text that may be JSON. With the key "subject", {"subject":"Trip"}
// gives Trip, and the bare text Trip, which does not parse, is returned whole. A missing key or a
// value that is not a string gives an empty text.
QString WhatsappMessageManager::ParseMessageTypeContent_iOS_GetValueFromMSG(const QString& text, const QString& key)
{
    if (text.isEmpty())
        return QString("");
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        return text; // a plain group name stored without JSON
    // JSON that is no object (an array, a number) holds no value under a key.
    if (!doc.isObject())
        return QString("");
    const QJsonValue value = doc.object().value(key);
    return value.isString() ? value.toString() : QString("");
}

// Replaces the text of a system row with a sentence. It must run once per message: the old text is
// an input to some sentences, so a second run would wrap the first sentence in another.
void WhatsappMessageManager::ParseMessageTypeContent_iOS(TMessageRecord& m) const
{
    const qint64 type = rawNumber(m, kMessageType);
    if (type == 0)
        return;
    const qint64 event = rawNumber(m, kGroupEventType);
    // GetContactNameFromJID is not declared const, so calling it from this const method takes a
    // cast.
    auto* self = const_cast<WhatsappMessageManager*>(this);
    const auto nameOf = [&](const QString& jid) { return self->GetContactNameFromJID(m, jid, 0, 20); };
    // A lambda, so the name is looked up only for the events whose sentence mentions the sender.
    const auto sender = [&] { return nameOf(m.MessageAccountRecordKey()); };
    // What the old text means depends on the event: a group name for 1, a JID for 2, a count for
    // 8, and JSON or a plain name for 12.
    const QString old = m.MSG();

    if (type == 6) {
        QString text;
        switch (event) {
        // The group name is appended after arg() has run, so a name that itself contains "%1" is
        // kept as written.
        case 1: text = QStringLiteral("%1 changed the group name to ").arg(sender()) + quoted(old); break;
        case 2: {
            const QString added = nameOf(old);
            text = !added.isEmpty() ? QStringLiteral("%1 added %2 to this list").arg(added, sender())
                                    : QStringLiteral("%1 was added").arg(sender());
            break;
        }
        case 3: text = QStringLiteral("%1 Left").arg(sender()); break;
        case 4: text = QStringLiteral("%1 changed this group's icon").arg(sender()); break;
        case 5: text = QStringLiteral("%1 deleted this group's icon").arg(sender()); break;
        case 6:
            text = QStringLiteral("You can't send message to this group because you're no longer a participant.");
            break;
        case 7: text = QStringLiteral("You removed from this list"); break;
        case 8: text = QStringLiteral("You Created a broadcast list with %1 receipients").arg(old); break;
        case 10: text = QStringLiteral("You are now an admin"); break;
        case 11: text = QStringLiteral("You're nolonger an admin"); break;
        case 12:
            // Without any text the sentence names no group. JSON that lacks a subject still takes
            // the first form and ends in a pair of empty quotes.
            text = !old.isEmpty()
                ? QStringLiteral("%1 created group ").arg(sender())
                    + quoted(ParseMessageTypeContent_iOS_GetValueFromMSG(old, QStringLiteral("subject")))
                : QStringLiteral("%1 created this group").arg(sender());
            break;
        case 13: text = QStringLiteral("This group has ended"); break;
        case 15: text = QStringLiteral("%1 use invite link").arg(sender()); break;
        case 16: text = QStringLiteral("%1 revoked this group's invite link").arg(sender()); break;
        case 17: text = QStringLiteral("%1 changed the group's description").arg(sender()); break;
        case 18:
            text = QStringLiteral("%1 changed this group's settings to allow only admins to edit this group's info")
                       .arg(sender());
            break;
        case 19:
            text = QStringLiteral("%1 changed this group's settings to allow all participants to edit this group's "
                                  "info")
                       .arg(sender());
            break;
        case 20:
            text = QStringLiteral("\U0001F509 %1 changed this group's settings to allow only admins to send messages "
                                  "to this group")
                       .arg(sender());
            break;
        case 21:
            text = QStringLiteral("%1 changed this group's settings to allow all participants to send messages to "
                                  "this group")
                       .arg(sender());
            break;
        // Leaves before setMSG, so an event not listed, such as 9 or 14, keeps the row's text
        // instead of being blanked.
        default: return;
        }
        m.setMSG(text);
        return;
    }
    if (type == 10) {
        switch (event) {
        // The time comes from the message itself in 24-hour form, as in "Missed voice call at
        // 18:05", so its date must be set by now.
        case 1: m.setMSG(QStringLiteral("  Missed voice call at %1").arg(m.GetDateTimeString(QStringLiteral("HH:mm")))); break;
        case 2:
            m.setMSG(QStringLiteral("\U0001F512 Messages and calls are end-to-end encrypted. No one outside of this "
                                    "chat, not even WhatsApp, can read or listen to them. Tap for more info."));
            m.setURL(kSecurityPageURL);
            break;
        case 3: m.setMSG(QStringLiteral("Your security code with %1 changed.\r\nTap to learn more.").arg(sender())); break;
        case 4: m.setMSG(QStringLiteral("  Missed video call at %1").arg(m.GetDateTimeString(QStringLiteral("HH:mm")))); break;
        case 26: m.setMSG(QStringLiteral("This chat is with a business account. Tap to learn more.")); break;
        case 56: m.setMSG(QStringLiteral("%1 is a contact.").arg(sender())); break;
        // Events not listed keep both their text and their kind.
        default: break;
        }
        return;
    }
    if (type == 12) {
        // Overrides the MessageTypeOther that ParseMessageType_iOS gave this row; run in the other
        // order, the mark would be lost.
        m.setMessageType(MessageTypeNeedDownload);
        m.setMSG(QStringLiteral("Waiting for this message. This may take a while."));
    }
}

// Looks the reactions up by the message's row id. Before the first receipts read there is no table
// at all, and the message is left alone.
void WhatsappMessageManager::ParseMessageAddon_iOS(TMessageRecord& m) const
{
    if (!reactions_)
        return;
    const auto found = reactions_->constFind(m.ROWID());
    // A message without reactions gets no info, so a reader must expect the key to be missing and
    // not an empty map.
    if (found != reactions_->constEnd())
        m.SetAdditionalInfo(QStringLiteral("MessageReaction"), *found);
}

} // namespace velmor
