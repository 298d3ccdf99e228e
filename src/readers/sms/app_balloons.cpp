// Messages made by an app inside Messages: message.balloon_bundle_id names the app and
// message.payload_data holds its archived payload (a keyed archive: "$top" {"root": UID},
// "$objects"). Link previews (LPLinkMetadata and its specialisations), Digital Touch,
// handwriting and iMessage apps become a "balloon" dictionary on one copy of the row; the
// pictures of a link preview travel as the row's attachments, which the archive names by
// position (RichLinkImageAttachmentSubstitute).
#include "model/keyed_archive.h"
#include "platform/plist.h"
#include "readers/sms/sms_message_manager.h"

#include <QUrl>

namespace velmor {

namespace {

using namespace ka;

// A value that is not a dictionary converts to an empty map, so a broken object yields an invalid
// QVariant here instead of an error. The result is the raw entry, often a UID that still has to be
// resolved.
QVariant field(const QVariant& object, const char* name)
{
    return object.toMap().value(QLatin1String(name));
}

// The archived object a field's UID names, or an invalid QVariant.
QVariant objectAt(const QVariant& object, const char* name, const QVariantList& root)
{
    return kaGetObjectFromUID(field(object, name), root);
}

// Reads a field into balloon[key] with one of the typed keyed-archive functions; only a
// successful read (and, when nonEmpty, a non-empty text) is stored.
bool readText(const QVariant& object, const char* name, const QVariantList& root, QVariantMap& balloon,
              const char* key = nullptr)
{
    // An empty text counts as read and is stored; on failure the balloon keeps whatever it already
    // held under that key.
    QString v;
    if (!kaGetValueFromUID_NSString(field(object, name), root, &v))
        return false;
    balloon.insert(QLatin1String(key ? key : name), v);
    return true;
}
// Differs from readText() in leaving an empty text out, so it cannot overwrite a value that the
// enclosing link metadata stored under the same name.
bool readNonEmptyText(const QVariant& object, const char* name, const QVariantList& root, QVariantMap& balloon)
{
    QString v;
    if (!kaGetValueFromUID_NSString(field(object, name), root, &v) || v.isEmpty())
        return false;
    balloon.insert(QLatin1String(name), v);
    return true;
}
// The key is given separately because the balloon spells it differently: the field "URL" is stored
// as "url".
bool readURL(const QVariant& object, const char* name, const QVariantList& root, QVariantMap& balloon,
             const char* key)
{
    QString v;
    if (!kaGetValueFromUID_NSURL(field(object, name), root, &v))
        return false;
    balloon.insert(QLatin1String(key), v);
    return true;
}

// A picture reference {"mime", "index"}: the MIME type and the position of the picture in
// the row's attachment list.
std::optional<QVariantMap> pictureAt(const QVariant& uid, const QVariantList& root)
{
    // The index comes straight from the archive and is not checked here; keyAt() in
    // ParseMessageRecord_balloon() does that against the real attachment list.
    QString mime;
    qint64 index = 0;
    if (!kaGetValueFromUID_RichLinkImageAttachmentSubstitute(uid, root, &mime, &index))
        return std::nullopt;
    return QVariantMap{{QStringLiteral("mime"), mime}, {QStringLiteral("index"), index}};
}
// Replaces an entry of the same name only when the new reference could be read, so a
// specialisation without its own icon keeps the link's.
bool readPicture(const QVariant& object, const char* name, const QVariantList& root, QVariantMap& balloon)
{
    const auto p = pictureAt(field(object, name), root);
    if (!p)
        return false;
    balloon.insert(QLatin1String(name), *p);
    return true;
}

// The host of a URL as the link writes it. QUrl lower-cases the host; the preview shows
// it (and strips its "www.") as written.
QString hostAsWritten(const QString& text)
{
    const QUrl url(text);
    const QString normalised = url.host(QUrl::FullyEncoded);
    if (normalised.isEmpty())
        return {};
    const qsizetype authority = text.indexOf(QLatin1String("//"));
    const qsizetype at = authority < 0 ? -1 : text.indexOf(normalised, authority + 2, Qt::CaseInsensitive);
    // An international host has an encoded form that does not occur in the text; then QUrl's own
    // spelling is used.
    return at >= 0 ? text.mid(at, normalised.size()) : url.host();
}

// The payload as a keyed archive: its "$objects" and the UID of its root object.
bool openArchive(const QByteArray& payload, QVariantList* objects, QVariant* rootUID)
{
    // The outputs are written only on success. A "$top" without "root" still succeeds and hands
    // out an invalid UID, which the callers notice when they resolve it.
    const auto parsed = plist::parse(payload);
    if (!parsed)
        return false;
    const QVariantMap archive = parsed->toMap();
    if (!archive.contains(QStringLiteral("$top")) || !archive.contains(QStringLiteral("$objects")))
        return false;
    *objects = archive.value(QStringLiteral("$objects")).toList();
    *rootUID = archive.value(QStringLiteral("$top")).toMap().value(QStringLiteral("root"));
    return true;
}

// Which entries of a link preview name its icon and its main picture, by "type2".
struct PictureSources {
    // Both members name keys of the balloon dictionary, not of the archive; null means that this
    // kind of preview names no such picture.
    const char* icon = nullptr;
    const char* image = nullptr;
};
// The strings must be the same "type2" values that the LPLinkMetadata parsers store. A type not
// listed here gets neither picture, and the caller then falls back to the row's first attachment.
PictureSources pictureSources(const QString& type2)
{
    if (type2 == QLatin1String("LPiTunesMediaSoftwareMetadata"))
        return {"icon", "screenshots"};
    if (type2 == QLatin1String("LPiTunesMediaSongMetadata"))
        return {"artwork", nullptr};
    if (type2 == QLatin1String("LPiTunesMediaAlbumMetadata") || type2 == QLatin1String("LPiTunesMediaPlaylistMetadata"))
        return {nullptr, "artwork"};
    if (type2 == QLatin1String("LPiCloudSharingMetadata") || type2 == QLatin1String("onlyurl1"))
        return {"icon", nullptr};
    if (type2 == QLatin1String("LPApplePhotosMomentMetadata") || type2 == QLatin1String("LPMapMetadata")
        || type2 == QLatin1String("onlyurl3"))
        return {nullptr, "image"};
    return {};
}

} // namespace

// Works in two steps: the bundle ID selects a parser that fills the balloon dictionary, then a
// copy of the message gets the balloon and its pictures and is added to the store. False means
// that no copy was added, though the message itself may already have received additional info.
bool SMSMessageManager::ParseMessageRecord_balloon(const TMessageRecordPtr& message, const QString& balloonBundleID,
                                                   const QByteArray& data, const QStringList& attachmentList,
                                                   const TMessageAccountRecordPtr& account)
{
    // Lower-cased because the comparisons below are case-sensitive and use lower-case names.
    const QString bundleID = balloonBundleID.toLower();
    QVariantMap balloon;
    QVariantList objects;
    QVariant rootUID;
    // Besides returning the root object, this fills objects and rootUID. The parsers need objects
    // to resolve UIDs, so it has to run before objects is passed on.
    auto rootObject = [&]() -> QVariant {
        if (data.isEmpty() || !openArchive(data, &objects, &rootUID))
            return {};
        return kaGetObjectFromUID(rootUID, objects);
    };

    // Without a bundle ID the payload alone decides, and only a RichLink at its root is accepted.
    if (bundleID.isEmpty()) {
        const QVariant root = rootObject();
        if (!root.isValid() || kaGetClassName(root, objects) != QLatin1String("RichLink")
            || !ParseMessageRecord_balloon_RichLink(message, root, objects, balloon))
            return false;
        balloon.insert(QStringLiteral("type"), QStringLiteral("l"));
    } else if (bundleID == QLatin1String("com.apple.digitaltouchballoonprovider")) {
        // The payload is passed on as it is, without being opened as an archive, so even an empty
        // one gives a balloon.
        message->SetAdditionalInfo(QStringLiteral("digitaltouchballoonprovider"), true);
        message->SetAdditionalInfo(QStringLiteral("digitaltouchballoonproviderdata"), data);
        balloon.insert(QStringLiteral("type"), QStringLiteral("d"));
        balloon.insert(QStringLiteral("payloaddata"), data);
    } else if (bundleID == QLatin1String("com.apple.messages.urlballoonprovider") && !data.isEmpty()) {
        balloon.insert(QStringLiteral("type"), QStringLiteral("l"));
        const QVariant root = rootObject();
        if (!root.isValid())
            return false;
        // The root's class decides how deep the LPLinkMetadata lies: it is the root itself or sits
        // one level down in a wrapper. Any other class leaves ok false and the row is refused.
        const QString cls = kaGetClassName(root, objects);
        bool ok = false;
        if (cls == QLatin1String("RichLink"))
            ok = ParseMessageRecord_balloon_RichLink(message, root, objects, balloon);
        else if (cls == QLatin1String("LPSharingMetadataWrapper"))
            ok = ParseMessageRecord_balloon_LPSharingMetadataWrapper(message, root, objects, balloon);
        else if (cls == QLatin1String("LPLinkMetadata"))
            ok = ParseMessageRecord_balloon_LPLinkMetadata(message, root, objects, balloon);
        if (!ok)
            return false;
    } else if (bundleID == QLatin1String("com.apple.handwriting.handwritingprovider")) {
        // Only the type is recorded; neither the payload nor its presence is looked at.
        balloon.insert(QStringLiteral("type"), QStringLiteral("h"));
    } else if (bundleID.contains(QLatin1String("com.apple.messages.msmessageextensionballoonplugin")) && !data.isEmpty()) {
        balloon.insert(QStringLiteral("type"), QStringLiteral("m"));
        // This parser gets the UID of the root and not the resolved object, because it reads the
        // dictionary through the UID itself.
        if (!openArchive(data, &objects, &rootUID)
            || !ParseMessageRecord_balloon_msmessageextensionballoonplugin(message, rootUID, objects, balloon))
            return false;
    } else {
        // Also reached by a link or an extension balloon whose payload is empty, since those
        // branches require data.
        return false;
    }

    // The copy that stands for the row: the link preview's icon and picture point at the
    // row's attachments; without a named picture the first attachment serves.
    std::optional<qint64> iconIndex;
    QString iconMime;
    std::optional<qint64> imageIndex;
    // Only link previews name their pictures. For the other types both indices stay unset, so the
    // fallback to the first attachment applies to them.
    if (balloon.value(QStringLiteral("type")) == QLatin1String("l")) {
        const PictureSources sources = pictureSources(balloon.value(QStringLiteral("type2")).toString());
        if (sources.icon && balloon.contains(QLatin1String(sources.icon))) {
            const QVariantMap icon = balloon.value(QLatin1String(sources.icon)).toMap();
            iconIndex = icon.value(QStringLiteral("index")).toLongLong();
            iconMime = icon.value(QStringLiteral("mime")).toString();
        }
        if (sources.image && balloon.contains(QLatin1String(sources.image))) {
            // The "screenshots" entry is a list of references and the others are a single one; of
            // a list the first is taken. An empty list gives an invalid value, which has no
            // "index" and so leaves imageIndex unset.
            QVariant image = balloon.value(QLatin1String(sources.image));
            if (image.typeId() == QMetaType::QVariantList)
                image = image.toList().value(0);
            if (image.toMap().contains(QStringLiteral("index")))
                imageIndex = image.toMap().value(QStringLiteral("index")).toLongLong();
        }
    }
    // Turns an archive index into an attachment key. An unset, negative or too large index gives
    // an empty key: with two attachments, 0 and 1 are valid and 2 is not.
    const auto keyAt = [&](std::optional<qint64> i) {
        return i && *i >= 0 && *i < attachmentList.size() ? attachmentList.at(qsizetype(*i)) : QString();
    };

    TMessageRecordPtr copy;
    // The icon is used only with a known MIME type and an attachment at its index; otherwise no
    // copy is made yet and the fallback below stays open.
    if (!iconMime.isEmpty() && !keyAt(iconIndex).isEmpty()) {
        copy = message->copy();
        copy->SetAdditionalInfo(QStringLiteral("BalloonIconAttachmentKey"), keyAt(iconIndex));
    }
    // The missing copy shows that no icon was attached. A preview with just an icon therefore does
    // not get that same attachment as its main picture as well.
    if (!attachmentList.isEmpty() && !imageIndex && !copy)
        imageIndex = 0;
    const QString imageKey = keyAt(imageIndex);
    // A key can be in the row's list without a record in the attachment dictionary; such a picture
    // is not set on the copy.
    if (!imageKey.isEmpty() && AttachmentDictionary().contains(imageKey)) {
        if (!copy)
            copy = message->copy();
        copy->setAttachmentFullKey(imageKey);
    }
    // Keeps the position of the main picture for the "Clone" mark: the third attachment gives
    // "3:2", and a preview with only an icon gives "3:0".
    qint64 cloneIndex = imageIndex.value_or(0);
    // Neither icon nor picture could be used, so the balloon goes on a plain copy and the index
    // returns to 0, whatever the archive named.
    if (!copy) {
        copy = message->copy();
        cloneIndex = 0;
    }
    copy->SetAdditionalInfo(QStringLiteral("Clone"), QStringLiteral("3:%1").arg(cloneIndex));
    // Set after the parsers have finished, so the copy carries the complete dictionary, "type" and
    // "type2" included.
    copy->SetAdditionalInfo(QStringLiteral("balloon"), balloon);
    copy->setMessageType(MessageTypeOther);
    // The copy goes in through the add function of the current read mode. The original message is
    // not added here.
    if (MessageReadModeVersion() != 0)
        AddMessageRecord_mrmv2(copy, account);
    else
        AddMessageRecord_mrmv1(copy, account);
    return true;
}

// Unwraps the link metadata and passes it on. The class is checked first because the
// LPLinkMetadata parser reads fields by name and does not test what kind of object it was given.
bool SMSMessageManager::ParseMessageRecord_balloon_RichLink(const TMessageRecordPtr& message, const QVariant& object,
                                                            const QVariantList& root, QVariantMap& balloon)
{
    const QVariant metadata = objectAt(object, "richLinkMetadata", root);
    if (kaGetClassName(metadata, root) != QLatin1String("LPLinkMetadata"))
        return false;
    return ParseMessageRecord_balloon_LPLinkMetadata(message, metadata, root, balloon);
}

// Same unwrapping as for RichLink, but the wrapper keeps the link under "metadata".
bool SMSMessageManager::ParseMessageRecord_balloon_LPSharingMetadataWrapper(const TMessageRecordPtr& message,
                                                                            const QVariant& object,
                                                                            const QVariantList& root,
                                                                            QVariantMap& balloon)
{
    const QVariant metadata = objectAt(object, "metadata", root);
    if (kaGetClassName(metadata, root) != QLatin1String("LPLinkMetadata"))
        return false;
    return ParseMessageRecord_balloon_LPLinkMetadata(message, metadata, root, balloon);
}

// Reads the fields common to all links first, then lets a specialisation add to or replace them.
// "specialization" is tried before "specialization2", and only a link with neither is treated as a
// plain URL and given a host.
bool SMSMessageManager::ParseMessageRecord_balloon_LPLinkMetadata(const TMessageRecordPtr& message,
                                                                  const QVariant& object, const QVariantList& root,
                                                                  QVariantMap& balloon)
{
    // The two flags matter only for a plain link further down; a specialised preview is accepted
    // without any URL.
    const bool hasURL = readURL(object, "URL", root, balloon, "url");
    const bool hasOriginalURL = readURL(object, "originalURL", root, balloon, "originalURL");
    readText(object, "title", root, balloon);
    readText(object, "summary", root, balloon);
    const bool hasIcon = readPicture(object, "icon", root, balloon);
    const bool hasImage = readPicture(object, "image", root, balloon);

    QVariantList iconElements;
    // True as soon as the array can be read, even if none of its elements yields a URL; that alone
    // makes a plain link "onlyurl1" below.
    const bool hasIconArray = kaGetValueFromUID_NSArray(field(object, "icons"), root, &iconElements);
    QVariantList iconURLs;
    // Elements of other classes are passed over, and LPIconMetadata without a readable URL adds
    // nothing, so iconURLs can be shorter than the array.
    for (const QVariant& uid : iconElements) {
        const QVariant icon = kaGetObjectFromUID(uid, root);
        if (kaGetClassName(icon, root) == QLatin1String("LPIconMetadata"))
            ParseMessageRecord_balloon_LPIconMetadata(message, icon, root, iconURLs);
    }
    if (!iconURLs.isEmpty())
        balloon.insert(QStringLiteral("icons"), iconURLs);

    const QVariant specialization = objectAt(object, "specialization", root);
    // The result is final: if the specialisation is refused, neither "specialization2" nor the
    // plain link is tried.
    if (specialization.isValid())
        return ParseMessageRecord_balloon_LPLinkMetadata_specialization(message, specialization, root, balloon);
    const QVariant specialization2 = objectAt(object, "specialization2", root);
    if (specialization2.isValid()) {
        // Filled only for LPSharedObjectMetadata, which wraps another specialisation. That inner
        // object then goes through the ordinary specialisation parser, whose result replaces ok.
        QVariant handedBack;
        const bool ok =
            ParseMessageRecord_balloon_LPLinkMetadata_specialization2(message, specialization2, root, balloon, &handedBack);
        const QVariant inner = kaGetObjectFromUID(handedBack, root);
        if (inner.isValid())
            return ParseMessageRecord_balloon_LPLinkMetadata_specialization(message, inner, root, balloon);
        return ok;
    }
    if (!hasURL && !hasOriginalURL)
        return false;
    // "originalURL" serves only when "url" is missing or has no host.
    QString host = hostAsWritten(balloon.value(QStringLiteral("url")).toString());
    if (host.isEmpty())
        host = hostAsWritten(balloon.value(QStringLiteral("originalURL")).toString());
    const qsizetype www = host.indexOf(QLatin1String("www."));
    if (www >= 0)
        host = host.mid(www + 4);
    balloon.insert(QStringLiteral("host"), host);
    // An icon takes precedence over an image: a link with both becomes "onlyurl1", for which
    // pictureSources() names the icon only. With neither it is "onlyurl2" and names no picture.
    balloon.insert(QStringLiteral("type2"), hasIcon || hasIconArray ? QStringLiteral("onlyurl1")
                                            : hasImage              ? QStringLiteral("onlyurl3")
                                                                    : QStringLiteral("onlyurl2"));
    return true;
}

// The class name selects the fields to copy. Fields that cannot be read are left out without
// failing the preview; only an object without a class name is refused.
bool SMSMessageManager::ParseMessageRecord_balloon_LPLinkMetadata_specialization(const TMessageRecordPtr& message,
                                                                                 const QVariant& object,
                                                                                 const QVariantList& root,
                                                                                 QVariantMap& balloon)
{
    const QString cls = kaGetClassName(object, root);
    if (cls.isEmpty())
        return false;
    // Each text is stored under its archive name. A "title" read here replaces the one from the
    // enclosing link metadata.
    auto texts = [&](std::initializer_list<const char*> names) {
        for (const char* n : names)
            readText(object, n, root, balloon);
    };
    if (cls == QLatin1String("LPiTunesMediaSoftwareMetadata")) {
        texts({"name", "subtitle", "genre"});
        readPicture(object, "icon", root, balloon);
        readPicture(object, "messagesAppIcon", root, balloon);
        QVariantList uids;
        QVariantList screenshots;
        // Unreadable screenshots are dropped, so a position in this list is not an attachment
        // position; the "index" inside each entry is.
        if (kaGetValueFromUID_NSArray(field(object, "screenshots"), root, &uids))
            for (const QVariant& uid : uids)
                if (const auto p = pictureAt(uid, root))
                    screenshots.append(*p);
        // The key is left out when there are none, so testing for the key is enough to know that a
        // first screenshot exists.
        if (!screenshots.isEmpty())
            balloon.insert(QStringLiteral("screenshots"), screenshots);
    } else if (cls == QLatin1String("LPiTunesMediaSongMetadata")) {
        texts({"name", "artist", "album"});
        readPicture(object, "artwork", root, balloon);
    } else if (cls == QLatin1String("LPiTunesMediaAlbumMetadata")) {
        texts({"name", "artist"});
        readPicture(object, "artwork", root, balloon);
    } else if (cls == QLatin1String("LPiTunesMediaPlaylistMetadata")) {
        texts({"name", "curator"});
        readPicture(object, "artwork", root, balloon);
    } else if (cls == QLatin1String("LPiCloudSharingMetadata")) {
        texts({"title", "application"});
        readPicture(object, "icon", root, balloon);
    } else if (cls == QLatin1String("LPiTunesMediaBookMetadata") || cls == QLatin1String("LPiTunesMediaAudioBookMetadata")) {
        texts({"name", "author"});
        readPicture(object, "artwork", root, balloon);
    } else if (cls == QLatin1String("LPiTunesMediaRadioMetadata")) {
        texts({"name"});
        readPicture(object, "artwork", root, balloon);
    } else {
        // An unknown class is still shown, as a link with the icon that the caller has already
        // read. The early return keeps the class name from replacing this "type2".
        balloon.insert(QStringLiteral("type2"), QStringLiteral("onlyurl1"));
        message->SetAdditionalInfo(QStringLiteral("balloon"), balloon);
        return true;
    }
    // Has to precede SetAdditionalInfo(): the map is copied into the QVariant, so later inserts
    // would not reach the message.
    balloon.insert(QStringLiteral("type2"), cls);
    message->SetAdditionalInfo(QStringLiteral("balloon"), balloon);
    return true;
}

// Handles the classes found under "specialization2". Unlike the ordinary specialisation parser it
// refuses a class it does not know instead of falling back to a plain link.
bool SMSMessageManager::ParseMessageRecord_balloon_LPLinkMetadata_specialization2(const TMessageRecordPtr& message,
                                                                                  const QVariant& object,
                                                                                  const QVariantList& root,
                                                                                  QVariantMap& balloon,
                                                                                  QVariant* specializationUID)
{
    const QString cls = kaGetClassName(object, root);
    if (cls == QLatin1String("LPApplePhotosMomentMetadata")) {
        balloon.insert(QStringLiteral("type2"), cls);
        readNonEmptyText(object, "title", root, balloon);
        // The counts are taken directly from the object, without resolving a UID. Zero is left
        // out, so a missing key and a count of 0 mean the same to a reader of the balloon.
        for (const char* n : {"photoCount", "videoCount", "otherItemCount"}) {
            const QVariant v = field(object, n);
            if (v.isValid() && v.toLongLong() != 0)
                balloon.insert(QLatin1String(n), v);
        }
        QDateTime expiration;
        if (kaGetValueFromUID_NSDate(field(object, "expirationDate"), root, &expiration))
            balloon.insert(QStringLiteral("expirationDate"), expiration);
        readPicture(object, "keyPhoto", root, balloon);
    } else if (cls == QLatin1String("LPMapMetadata")) {
        balloon.insert(QStringLiteral("type2"), cls);
        // Empty texts are skipped here, and the map's own image replaces the link's only if it can
        // be read.
        readNonEmptyText(object, "name", root, balloon);
        readNonEmptyText(object, "address", root, balloon);
        readPicture(object, "image", root, balloon);
    } else if (cls == QLatin1String("LPSharedObjectMetadata")) {
        // Only the unresolved UID is handed back; the caller resolves and parses it. No "type2" is
        // set here because the inner specialisation brings its own. The pointer may be null.
        if (specializationUID)
            *specializationUID = field(object, "specialization");
    } else if (cls == QLatin1String("LPStocksMetadata")) {
        // Shown as a compact link of its site; its own fields are not read.
        balloon.insert(QStringLiteral("type2"), cls);
    } else {
        return false;
    }
    // For a shared object this is an interim state; the parser of the inner specialisation sets
    // the key again with the fuller dictionary.
    message->SetAdditionalInfo(QStringLiteral("balloon"), balloon);
    return true;
}

// Appends the icon's address to the caller's list and leaves the list unchanged if there is none.
// The balloon is not touched; the caller stores the list once all icons are through.
bool SMSMessageManager::ParseMessageRecord_balloon_LPIconMetadata(const TMessageRecordPtr& message,
                                                                  const QVariant& object, const QVariantList& root,
                                                                  QVariantList& iconArray)
{
    Q_UNUSED(message);
    QString url;
    if (!kaGetValueFromUID_NSURL(field(object, "URL"), root, &url))
        return false;
    iconArray.append(url);
    return true;
}

bool SMSMessageManager::ParseMessageRecord_balloon_msmessageextensionballoonplugin(const TMessageRecordPtr& message,
                                                                                   const QVariant& dictionaryUID,
                                                                                   const QVariantList& root,
                                                                                   QVariantMap& balloon)
{
    // An unreadable dictionary is the only reason for refusal. All entries below are optional, so
    // a balloon can end up with nothing but its type.
    QVariantMap dict;
    if (!kaGetValueFromUID_NSDictionary(dictionaryUID, root, &dict))
        return false;
    QByteArray icon;
    // The entries of dict are treated as objects and not as UIDs, hence the FromObject functions
    // here and the direct string test for "an".
    if (kaGetValueFromObject_NSData(dict.value(QStringLiteral("ai")), root, &icon) && !icon.isEmpty())
        balloon.insert(QStringLiteral("ai"), icon);
    const QVariant name = dict.value(QStringLiteral("an"));
    if (name.typeId() == QMetaType::QString && !name.toString().isEmpty())
        balloon.insert(QStringLiteral("an"), name);
    QVariantMap userInfo;
    if (kaGetValueFromObject_NSDictionary(dict.value(QStringLiteral("userInfo")), root, &userInfo)) {
        // The texts are lifted out of "userInfo" and stored under the same names at the top level
        // of the balloon, next to "ai" and "an". Empty or non-text values are left out.
        for (const char* key : {"caption", "image-subtitle", "image-title", "secondary-subcaption", "subcaption",
                                "tertiary-subcaption"}) {
            const QVariant v = userInfo.value(QLatin1String(key));
            if (v.typeId() == QMetaType::QString && !v.toString().isEmpty())
                balloon.insert(QLatin1String(key), v);
        }
    }
    // Comes last because the message receives a copy of the dictionary as it stands at this point.
    message->SetAdditionalInfo(QStringLiteral("balloon"), balloon);
    return true;
}

} // namespace velmor
