// Media items of the chat database (ZWAMEDIAITEM) attached to their messages: captions,
// contact cards, map links, document names and sizes, and the ZMETADATA blob (a keyed
// archive of class WAMediaItemMetadata, or a Protocol Buffers ZMETADATA message) with the
// quoted message of a reply, its sender, link previews and call details.
#include "model/keyed_archive.h"
#include "model/mime_checker.h"
#include "platform/plist.h"
#include "platform/text.h"
#include "readers/chat/whatsapp_message_manager.h"
#include "src/schemas/whatsapp_media_metadata.pb.h"

namespace velmor {

// Copies what a media item row holds onto the message it belongs to, mostly as named additional
// infos. ParseMessageMediaItem_iOS drives the work: it first uses the plain columns according to
// the message's type, so that type and the message's own text must be set before the call. It then
// hands a non-empty ZMETADATA blob to the property list path or the Protocol Buffers path. The two
// paths meet again in the quoted message parser, and each settles who the sender is, falling back
// to the account's own id.
const QString WhatsappMessageManager::kMapURLPrefix = QStringLiteral("https://maps.google.com/maps?z=12&t=m&q=loc:");

namespace {

// Written by the property list path and the Protocol Buffers path alike, so code that reads it
// need not know which format the row had.
const QString kJid = QStringLiteral("ZWAMEDIAITEM_ZMETADATA_Jid");
// Holds a short code such as "<0a>" that tells what kind of message was quoted; the caption and
// thumbnail below are stored only for some of the codes.
const QString kReplyType = QStringLiteral("Reply_Type");
const QString kReplyCaption = QStringLiteral("Reply_Content_Caption");
const QString kReplyThumb = QStringLiteral("Reply_Content_ThumbData");

// The UTF-8 text of bytes; nullopt for bytes that are not UTF-8.
std::optional<QString> utf8(const std::string& bytes)
{
    // Checked beforehand because QString::fromUtf8 does not fail on bad bytes: it puts replacement
    // characters in their place, and damaged text would pass for a real caption.
    if (!text::isValidUtf8(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()))
        return std::nullopt;
    return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
}

// Bytes that are not UTF-8 leave the caption unset. The callers store the reply code first, so a
// reply can have a kind and no caption.
void setCaption(TMessageRecord& m, const std::string& bytes)
{
    if (const std::optional<QString> caption = utf8(bytes))
        m.SetAdditionalInfo(kReplyCaption, *caption);
}

void setThumb(TMessageRecord& m, const std::string& bytes)
{
    // The bytes are copied, so the record does not depend on the parsed protobuf message, which
    // may be a local of the caller.
    m.SetAdditionalInfo(kReplyThumb, QByteArray::fromStdString(bytes));
}

} // namespace

// Looks a media item up by its key. An entry that holds some other type counts as not found, and
// on failure the caller's pointer is reset, so no item from an earlier call lingers. Passing null
// for result just asks whether the item exists.
bool WhatsappMessageManager::GetAttachmentRecord_iOS(const QString& key, TWhatsappMediaItemRecordPtr* result) const
{
    const auto found = AttachmentDictionary().constFind(key);
    if (found == AttachmentDictionary().constEnd() || !found->canConvert<TWhatsappMediaItemRecordPtr>()) {
        if (result)
            result->reset();
        return false;
    }
    if (result)
        *result = found->value<TWhatsappMediaItemRecordPtr>();
    return true;
}

QString WhatsappMessageManager::fileSizeText(qint64 size)
{
    // Integer division drops the remainder, and the first unit below with a whole count of at
    // least 1 is not yet the answer: the tests move up until the next larger unit is 0. For
    // 1048575, kb is 1023 and mb is 0, which gives "1023 KB"; one byte more gives "1 MB".
    const qint64 kb = size / 1024;
    const qint64 mb = size / 1048576;
    const qint64 gb = size / 1073741824;
    if (kb < 1)
        return QStringLiteral("%1 Bytes").arg(size);
    if (mb < 1)
        return QStringLiteral("%1 KB").arg(kb);
    if (gb < 1)
        return QStringLiteral("%1 MB").arg(mb);
    return QStringLiteral("%1 GB").arg(gb);
}

void WhatsappMessageManager::ParseMessageMediaItem_iOS(TMessageRecord& m, const TWhatsappMediaItemRecord& item)
{
    switch (m.MessageType()) {
    case MessageTypeImage:
    case MessageTypeAudio:
    case MessageTypeVideo:
        // The title serves as the caption only where the message has no text of its own; existing
        // text is never replaced here.
        if (!item.ZTITLE().isEmpty() && m.MSG().isEmpty())
            m.setMSG(item.ZTITLE());
        break;
    case MessageTypeContact: {
        QString name = item.ZVCARDNAME();
        // Several contacts in one message arrive as one string with this separator between the
        // names; "Ann_$!<Name-Separator>!$_Bob" becomes two lines. Unlike a caption, the result
        // replaces whatever text the message had.
        name.replace(QStringLiteral("_$!<Name-Separator>!$_"), QStringLiteral("\r\n"));
        m.setMSG(name);
        m.SetAdditionalInfo(QStringLiteral("ZVCARDSTRING"), item.ZVCARDSTRING());
        break;
    }
    case MessageTypeLocation:
        // Both coordinates must be non-zero for a link. The "%f" format writes six decimals, so
        // 48.5 and 2.25 end the link with "48.500000+2.250000".
        if (item.ZLATITUDE() != 0 && item.ZLONGITUDE() != 0)
            m.setURL(kMapURLPrefix + QString::asprintf("%f", item.ZLATITUDE()) + QLatin1Char('+')
                     + QString::asprintf("%f", item.ZLONGITUDE()));
        break;
    case MessageTypeFile:
        // The document name goes to its own info and not into the text, and is left out when the
        // message already has text.
        if (!item.ZTITLE().isEmpty() && m.MSG().isEmpty())
            m.SetAdditionalInfo(QStringLiteral("MEDIANAME"), item.ZTITLE());
        if (!item.ZVCARDSTRING().isEmpty()) {
            MessageTypeFlag kind = MessageTypeUndetermined;
            QString ext1, ext2;
            TMimeChecker::sharedInstance()->GetMimeTypeDetails(QString(), item.ZVCARDSTRING(), kind, ext1, ext2);
            // The first character is cut off, so ".pdf" is stored as "pdf"; the size test skips an
            // empty result or a lone dot. For a file this info therefore holds an extension, while
            // for a contact the same key holds the column's full string, so a reader of it must
            // look at the message type.
            if (ext1.size() >= 2)
                m.SetAdditionalInfo(QStringLiteral("ZVCARDSTRING"), ext1.mid(1));
        }
        if (item.ZFILESIZE() > 0)
            m.SetAdditionalInfo(QStringLiteral("ZFILESIZE"), fileSizeText(item.ZFILESIZE()));
        break;
    default:
        break;
    }

    // Reached for each message type, including those the switch passes over, because replies and
    // calls keep their details in the blob whatever the row's kind.
    const QByteArray& blob = item.ZMETADATA();
    if (blob.isEmpty())
        return;
    // Binary property lists begin with these six letters; any other blob is tried as protobuf. An
    // archive that cannot be decoded still goes to the property list path, as nullopt, and gets
    // the account's own id as sender, whereas a protobuf blob that does not parse leaves the
    // message as it is.
    if (blob.size() >= 6 && blob.startsWith("bplist"))
        parseMessageMediaItem_iOS_ZMETADATAPlist(m, decodeMediaItemMetadata(blob));
    else
        parseMessageMediaItem_iOS_ZMETADATAProtobuffer(m, blob);
}

// A keyed archive is a flat list, "$objects", whose entries refer to one another by UID. The root
// is found through "$top", its class name is checked, and then each field's UID is resolved
// against the same list.
std::optional<WAMediaItemMetadata> WhatsappMessageManager::decodeMediaItemMetadata(const QByteArray& archive)
{
    const std::optional<QVariant> parsed = plist::parse(archive);
    if (!parsed || parsed->typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap top = parsed->toMap();
    const QVariantList objects = top.value(QStringLiteral("$objects")).toList();
    const QVariant rootUid = top.value(QStringLiteral("$top")).toMap().value(QStringLiteral("root"));
    const QVariant root = ka::kaGetObjectFromUID(rootUid, objects);
    if (root.typeId() != QMetaType::QVariantMap || ka::kaGetClassName(root, objects) != QLatin1String("WAMediaItemMetadata"))
        return std::nullopt;
    const QVariantMap fields = root.toMap();
    WAMediaItemMetadata metadata;
    const auto textOf = [&](const char* key) {
        QString value;
        ka::kaGetValueFromUID_NSString(fields.value(QLatin1String(key)), objects, &value);
        return value;
    };
    // The flag reports whether the data could be read, which the bytes alone cannot tell, since a
    // missing value and an empty one both come back empty.
    const auto dataOf = [&](const char* key, bool* present) {
        QByteArray value;
        const bool ok = ka::kaGetValueFromObject_NSData(ka::kaGetObjectFromUID(fields.value(QLatin1String(key)), objects),
                                                       objects, &value);
        if (present)
            *present = ok;
        return value;
    };
    metadata.quotedMessageData = dataOf("quotedMessageData", &metadata.hasQuotedMessageData);
    metadata.senderJID = textOf("senderJID");
    metadata.stanzaID = textOf("stanzaID");
    metadata.snippet = textOf("snippet");
    metadata.matchedText = textOf("matchedText");
    metadata.canonicalURL = textOf("canonicalURL");
    metadata.remoteJID = textOf("remoteJID");
    metadata.directPath = textOf("directPath");
    metadata.rawMessageData = dataOf("rawMessageData", nullptr);
    return metadata;
}

bool WhatsappMessageManager::parseMessageMediaItem_iOS_ZMETADATAPlist(TMessageRecord& m,
                                                                     const std::optional<WAMediaItemMetadata>& metadata)
{
    if (metadata) {
        // Presence decides here, not content: once the quoted data exists, the group branch is not
        // tried, even if the data then fails to parse.
        if (metadata->hasQuotedMessageData) {
            ZQuotedMessageData quoted;
            if (quoted.ParseFromArray(metadata->quotedMessageData.constData(), int(metadata->quotedMessageData.size())))
                parseMessageMediaItem_iOS_ZMETADATAQuotedMessageData(m, quoted);
        } else if (isGroupJid(metadata->remoteJID)) {
            // With a group name of "Family" the caption reads "Group·Family".
            m.SetAdditionalInfo(kReplyCaption,
                                QStringLiteral("Group\u00B7%1").arg(GetContactNamesFrom(normalJid(metadata->remoteJID), 0, 20)));
            m.SetAdditionalInfo(kReplyType, QStringLiteral("<01>"));
        }
    }
    // A missing archive and an empty sender end alike, with the id of the account the message
    // belongs to.
    const QString sender = metadata ? normalJid(metadata->senderJID) : QString();
    m.SetAdditionalInfo(kJid, !sender.isEmpty() ? sender : GetMyID(m.MyIDIndex()));
    // Only link messages take the address and snippet; in other kinds they would overwrite the URL
    // or subject with details of a preview.
    if (metadata && m.MessageType() == MessageTypeLinkText) {
        if (!metadata->matchedText.isEmpty())
            m.setURL(metadata->matchedText);
        if (!metadata->snippet.isEmpty())
            m.setSubject(metadata->snippet);
    }
    return true;
}

bool WhatsappMessageManager::parseMessageMediaItem_iOS_ZMETADATAProtobuffer(TMessageRecord& m, const QByteArray& blob)
{
    ZMETADATA metadata;
    // Parsing comes before the first write, so a false result means the message was not touched.
    if (!metadata.ParseFromArray(blob.constData(), int(blob.size())))
        return false;
    if (metadata.has_quotedmessagedata())
        parseMessageMediaItem_iOS_ZMETADATAQuotedMessageData(m, metadata.quotedmessagedata());
    std::optional<QString> sender;
    if (metadata.has_senderjidmaybe())
        sender = utf8(metadata.senderjidmaybe());
    // A sender that is absent, empty or not UTF-8 is replaced by the account's own id.
    m.SetAdditionalInfo(kJid, sender && !sender->isEmpty() ? normalJid(*sender) : GetMyID(m.MyIDIndex()));
    if (metadata.has_u87()) {
        const ZMETADATAu87& call = metadata.u87();
        const ZMETADATAu87u1& details = call.u1(); // all zeros when absent
        // The number of u5 entries is stored even when it is 0, so the presence of this info marks
        // a group call.
        if (call.groupcall() == 1)
            m.SetAdditionalInfo(QStringLiteral("ZWAMEDIAITEM_ZMETADATA_CALL_GROUPCALL"), qint64(details.u5_size()));
        // Stored only for the value 1; a reader must take a missing info as any other call type.
        if (details.calltype() == 1)
            m.SetAdditionalInfo(QStringLiteral("ZWAMEDIAITEM_ZMETADATA_CALL_CALLTYPE"), qint64(1));
        if (details.duration() >= 1)
            m.SetAdditionalInfo(QStringLiteral("ZWAMEDIAITEM_ZMETADATA_CALL_DURATION"), qint64(details.duration()));
    }
    return true;
}

// Both metadata paths end here, and the result is true even when nothing was stored. If u1 and u3
// are both set, only u1 counts and the code is "<0a>".
bool WhatsappMessageManager::parseMessageMediaItem_iOS_ZMETADATAQuotedMessageData(TMessageRecord& m,
                                                                                 const ZQuotedMessageData& q)
{
    // The first present field tells the quoted message's kind; when its condition fails
    // no code is stored and the later fields are not looked at.
    const auto code = [&](const char* c) { m.SetAdditionalInfo(kReplyType, QString::fromLatin1(c)); };
    if (q.has_u1()) {
        code("<0a>");
        setCaption(m, q.u1());
    } else if (q.has_u3()) {
        const ZMETADATAu19u3& picture = q.u3();
        // A picture with neither field stores nothing at all, not even its code; the link,
        // document and video branches follow the same pattern.
        if (picture.has_notsure() || picture.has_thumb()) {
            code("<1a>");
            if (picture.has_notsure())
                setCaption(m, picture.notsure());
            if (picture.has_thumb())
                setThumb(m, picture.thumb());
        }
    } else if (q.has_u4()) {
        const ZMETADATAu19u4& link = q.u4();
        if (link.has_u1() || link.has_thumb()) {
            code("<22>");
            if (link.has_u1())
                setCaption(m, link.u1());
            if (link.has_thumb())
                setThumb(m, link.thumb());
        }
    } else if (q.has_u5()) {
        const ZMETADATAu19u5& place = q.u5();
        // One of the four fields is enough for the code, but none of their values is kept.
        if (place.has_latitude() || place.has_longitude() || place.has_name() || place.has_address())
            code("<2a>");
    } else if (q.has_u7()) {
        const ZMETADATAu19u7& document = q.u7();
        if (document.has_filename() || document.has_thumb()) {
            code("<3a>");
            if (document.has_filename())
                setCaption(m, document.filename());
            if (document.has_thumb())
                setThumb(m, document.thumb());
        }
    } else if (q.has_u8()) {
        const ZMETADATAu19u8& voice = q.u8();
        // The test is for presence, so a duration of 0 is stored too.
        if (voice.has_movieduration()) {
            code("<42>");
            m.SetAdditionalInfo(QStringLiteral("Reply_Content_MOVIEDURATION"), qint64(voice.movieduration()));
        }
    } else if (q.has_u9()) {
        const ZMETADATAu19u9& video = q.u9();
        if (video.has_u7() || video.has_thumb()) {
            code("<4a>");
            if (video.has_u7())
                setCaption(m, video.u7());
            if (video.has_thumb())
                setThumb(m, video.thumb());
        }
    } else if (q.has_u18()) {
        code("<4c>");
    } else if (q.has_u26()) {
        // Shares its code with u3 but brings no caption or thumbnail, so code that handles "<1a>"
        // must cope without them.
        if (q.u26().has_mime())
            code("<1a>");
    } else if (q.has_u66()) {
        if (q.u66().has_thumb()) {
            code("<4b>");
            setThumb(m, q.u66().thumb());
        }
    }
    return true;
}

} // namespace velmor
