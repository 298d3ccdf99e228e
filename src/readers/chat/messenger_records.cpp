// The record builders of the Messenger store: conversation, text message, attachment
// message and attachment entry, from values of a download or of the database.
#include "readers/chat/messenger_message_manager.h"

#include "model/mime_checker.h"
#include "platform/files.h"
#include "readers/chat/messenger_json.h"

#include <QFileInfo>

namespace velmor {

namespace {

// The account and its person share one key, the participant's number as text. buildMessage writes
// the same number into a message as its account key, which is how a sender is found again.
TMessageAccountRecordPtr participant(const QString& key, const QString& fullName)
{
    auto person = std::make_shared<TMessagePersonRecord>();
    person->setKey(key);
    person->setFullName(fullName);
    auto account = std::make_shared<TMessageAccountRecord>();
    account->setKey(key);
    account->setABPersonRecord(person);
    return account;
}

} // namespace

// Registers the conversation under its id as decimal text, the key both AddToApp_Message forms
// look up, so it has to run before the messages of that thread are built. A thread id of 0 is
// refused, and an existing record with the same id is replaced.
bool MessengerMessageManager::AddToApp_Thread(quint64 threadID, const QString& threadPath,
                                              const Json::Value& participants,
                                              const QMap<QString, QString>* participantsText, const QString& title,
                                              qint64 /*isStillParticipant*/, const Json::Value& /*image*/,
                                              const Json::Value& joinableMode, TMessageIndexRecordPtr* record,
                                              quint64 backupType)
{
    if (threadID == 0)
        return false;
    auto c = std::make_shared<TMessageIndexRecord>();
    c->setKey(QString::number(threadID));
    c->setMessageSource(MessageSourceMessenger);
    c->setDisplayName(title);

    qsizetype count = 0;
    // The map runs from name to number, so the key is the name and the value is the account key.
    // When it holds anything, the JSON list is not looked at.
    if (participantsText && !participantsText->isEmpty()) {
        for (auto it = participantsText->cbegin(); it != participantsText->cend(); ++it)
            c->AddAccountRecord(participant(it.value(), it.key()));
        count = participantsText->size();
    } else if (const Json::Value* list = messenger::member(participants, "participants")) {
        if (list->isArray()) {
            for (const Json::Value& p : *list) {
                QString name = QStringLiteral("");
                if (p.isObject() && !messenger::textMember(p, "name").isEmpty())
                    name = messenger::textMember(p, "name");
                else if (p.isString())
                    name = messenger::toQString(p);
                // Entries without a name are counted and added too, so the numbers keep to the
                // positions in the list: with a nameless second entry, the third is still "3".
                ++count;
                c->AddAccountRecord(participant(QString::number(count), name));
            }
        }
    }
    // The owner is counted among the participants, so two names are a one-to-one chat and three a
    // group. A non-empty joinable mode makes a group whatever the count.
    c->setIndexType(count > 2 || (joinableMode.isObject() && !joinableMode.empty()) ? ConversationIndexGroup
                                                                                     : ConversationIndexOneToOne);
    // An inbox thread without participants takes its name from the last part of its path. Trailing
    // slashes go first, because the last section of "inbox/garden_42/" would be empty.
    if (backupType == MessengerBackupEncryptedInbox && count == 0) {
        QString path = threadPath;
        while (path.endsWith('/'))
            path.chop(1);
        const QString component = path.section('/', -1);
        const qsizetype at = component.indexOf(QLatin1String("@msgr_"));
        // The 5 keeps "@msgr" and drops the underscore and what follows: in "abc@msgr_xyz" the
        // match is at 3, so the first 8 characters, "abc@msgr", name participant 1. Without the
        // mark, the part before the first underscore becomes the title: "garden_42" gives
        // "garden".
        if (at >= 0)
            c->AddAccountRecord(participant(QStringLiteral("1"), component.left(at + 5)));
        else
            c->setDisplayName(component.section('_', 0, 0));
    }
    // Has to follow the fallback above, since it wraps the display name as it stands by then.
    if (backupType == MessengerBackupEncryptedInbox || backupType == MessengerBackupEncryptedFiles)
        c->setDisplayName(QStringLiteral("🔒 End-to-end encrypted %1").arg(c->GetDisplayName(0)));
    GetMessageIndexList(MessageDBTypeNormal).insert(c->Key(), c);
    if (record)
        *record = c;
    return true;
}

QString MessengerMessageManager::buildMessage(const TMessageIndexRecordPtr& conversation, const QString& rowID,
                                             qint64 timestampMs, qint64 participantIndex, qint64 direction,
                                             quint64 messageType, const QString& content, bool attachment,
                                             qint64 copy)
{
    // The key of a live row: "1-" + row id + "-" + the Clone info ("0" for a text, "3:<copy>"
    // for an attachment). A key that is taken already names another record: a second record
    // under it would take that record's place in the list of every conversation it is in.
    const QString clone = attachment ? QStringLiteral("3:%1").arg(copy) : QStringLiteral("0");
    // For row 12 a text gets "1-12-0" and an attachment "1-12-3:0", then "1-12-3:1" for its next
    // copy. Texts count message rows and attachments count attachment rows, so the same number can
    // occur in both; the last part keeps them apart.
    const QString key = QLatin1String("1-") + rowID + QLatin1Char('-') + clone;
    if (GetMessageRecordList(MessageDBTypeNormal).contains(key))
        return {};
    auto m = std::make_shared<TMessageRecord>();
    m->setROWID(rowID);
    m->setMessageAccountRecordKey(QString::number(participantIndex));
    m->setMessageIndexRecordKey(conversation->Key());
    // The integer division drops the milliseconds before the conversion: 1700000000999 becomes
    // 1700000000.
    m->setUnixTime(double(timestampMs / 1000));
    // Only 1 means sent; any other value counts as received.
    m->setDirection(direction == 1 ? MessageDirectionSent : MessageDirectionReceived);
    if (direction == 1)
        m->setMyIDIndex(0);
    m->setMSG(content);
    m->setMessageType(messageType);
    if (attachment) {
        m->SetAdditionalInfo(QStringLiteral("Clone"), clone);
        // The row id here is the attachment id under which AddToApp_MMS files its entry, so all
        // copies of an attachment message lead to the same entry.
        m->setAttachmentFullKey(rowID);
    }
    // Must come before storeMessage, which files the record by this key.
    m->setKey(key);
    storeMessage(m, conversation);
    return key;
}

std::optional<QString> MessengerMessageManager::AddToApp_Message(qint64 rowID, quint64 threadID, qint64 timestampMs,
                                                                 qint64 participantIndex, qint64 direction,
                                                                 const QString& content)
{
    const TMessageIndexRecordPtr c = GetMessageIndexList(MessageDBTypeNormal).value(QString::number(threadID));
    if (!c)
        return std::nullopt;
    const QString key = buildMessage(c, QString::number(rowID), timestampMs, participantIndex, direction,
                                     MessageTypeText, content, false);
    if (key.isEmpty())
        return std::nullopt;
    return key;
}

// The kind and content are taken as given; AddToApp_MMS is what resolves them from the
// attachment's JSON.
std::optional<QString> MessengerMessageManager::AddToApp_Message(const QString& mmsID, quint64 threadID,
                                                                 qint64 timestampMs, qint64 participantIndex,
                                                                 qint64 direction, quint64 messageType,
                                                                 const QString& content, qint64 copy)
{
    const TMessageIndexRecordPtr c = GetMessageIndexList(MessageDBTypeNormal).value(QString::number(threadID));
    if (!c)
        return std::nullopt;
    const QString key =
        buildMessage(c, mmsID, timestampMs, participantIndex, direction, messageType, content, true, copy);
    if (key.isEmpty())
        return std::nullopt;
    return key;
}

// Builds no message record: the kind and text go out through the two pointers, either of which may
// be null. A value that is no object, or a type not handled below, leaves the kind undetermined
// and the text empty.
QString MessengerMessageManager::AddToApp_MMS(const QString& mmsID, const QString& mmsType, const Json::Value& value,
                                              quint64* messageType, QString* returnString, quint64 backupType)
{
    quint64 kind = MessageTypeUndetermined;
    QString text = QStringLiteral("");
    const QString base = attachmentBaseFolder(backupType);
    auto addEntry = [&](const QString& relative, quint64 foundKind) {
        // Without a base folder or a path there is nothing to look for, so the attachment is not
        // noted as left out either.
        if (base.isEmpty() || relative.isEmpty())
            return;
        // The "uri" comes from the download: joined under its folder by the safe join,
        // so an absolute path or ".." names no file (a missing attachment).
        const std::optional<QString> full = files::safeJoin(base, relative);
        if (!full || !QFileInfo::exists(*full)) {
            // The kind stays undetermined; only the download's path is kept, for
            // leftOutAttachmentPath.
            leftOutAttachments_.insert(mmsID, relative);
            return;
        }
        // The file is there now, so a note from an earlier try under the same id no longer holds.
        leftOutAttachments_.remove(mmsID);
        kind = foundKind;
        // The MIME type rests on the file name's extension alone; the content is not read.
        // "photos/a.jpg" is looked up as "jpg" and keeps "a.jpg" as its original name.
        const QString ext = QFileInfo(relative).suffix();
        AttachmentDictionary().insert(mmsID, QVariantMap{{QStringLiteral("mimetype"), TMimeChecker::sharedInstance()->GetMIMEFromExt(ext)},
                                                         {QStringLiteral("attachmentpath"), *full},
                                                         {QStringLiteral("orifilename"), relative.section('/', -1)}});
    };
    if (value.isObject()) {
        if (mmsType == QLatin1String("photo") || mmsType == QLatin1String("video")
            || mmsType == QLatin1String("audio_file")) {
            QString uri = messenger::pathMember(value, "uri");
            // One leading "./" is cut, so "./photos/1.jpg" is joined, and noted when not found, as
            // "photos/1.jpg".
            if (uri.startsWith(QLatin1String("./")))
                uri = uri.mid(2);
            // The condition above admits just three types, so what is neither photo nor video is
            // audio.
            const quint64 k = mmsType == QLatin1String("photo") ? MessageTypeImage
                : mmsType == QLatin1String("video")             ? MessageTypeVideo
                                                                : MessageTypeAudio;
            addEntry(uri, k);
        } else if (mmsType == QLatin1String("gif") || mmsType == QLatin1String("sticker")) {
            addEntry(messenger::pathMember(value, "uri"), MessageTypeImage);
        } else if (mmsType == QLatin1String("share")) {
            if (messenger::isText(value, "link")) {
                kind = MessageTypeLinkText;
                text = messenger::textMember(value, "link");
            }
            // Comes after the link on purpose of order: when a share has both, its text replaces
            // the link and the kind becomes plain text.
            if (messenger::isText(value, "share_text")) {
                kind = MessageTypeText;
                text = messenger::textMember(value, "share_text");
            }
        } else if (mmsType == QLatin1String("bumped_message_metadata")) {
            if (messenger::isText(value, "bumped_message")) {
                kind = MessageTypeText;
                text = messenger::textMember(value, "bumped_message");
            }
        }
    }
    // Written on every path, so a caller's variable never keeps the kind of an attachment resolved
    // before.
    if (messageType)
        *messageType = kind;
    if (returnString)
        *returnString = text;
    return QStringLiteral("");
}

} // namespace velmor
