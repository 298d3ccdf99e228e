/*
 * Builds WhatsApp's chat and contact stores as SQLite files with Core Data style tables, and the
 * blobs that go into their rows. The constructors create the tables; after that each add call
 * inserts rows. The key an add call of ChatStorageDb returns is what later rows use to point at
 * that row, so a session comes before its members and messages, a media item before its message,
 * and a message before its receipt. No add call goes back to fill in a link on an earlier row.
 */
#include "kit/whatsapp_db.h"

#include "kit/keyed_archive_builder.h"
#include "src/schemas/whatsapp_receipt_info.pb.h"

namespace velmor::kit {

namespace {

constexpr qint64 kEpoch2001 = 978307200;

// NULL stands for an absent value. The row keys SQLite assigns in these tables start at 1, which
// leaves 0 free to mean "no link".
QVariant orNull(const QString& s) { return s.isEmpty() ? QVariant() : QVariant(s); }
QVariant orNull(qint64 n) { return n == 0 ? QVariant() : QVariant(n); }

} // namespace

// Z_PK is an alias of SQLite's rowid, so inserts can leave it out and have a key assigned. The
// order of this list is also the order of the values inside each stored record; changing it
// changes the raw bytes of the rows, not just the schema.
QStringList whatsappMessageColumns()
{
    return {"Z_PK INTEGER PRIMARY KEY", "Z_ENT INTEGER", "Z_OPT INTEGER", "ZCHILDMESSAGESDELIVEREDCOUNT INTEGER",
            "ZCHILDMESSAGESPLAYEDCOUNT INTEGER", "ZCHILDMESSAGESREADCOUNT INTEGER", "ZDATAITEMVERSION INTEGER",
            "ZDOCID INTEGER", "ZENCRETRYCOUNT INTEGER", "ZFILTEREDRECIPIENTCOUNT INTEGER", "ZFLAGS INTEGER",
            "ZGROUPEVENTTYPE INTEGER", "ZISFROMME INTEGER", "ZMESSAGEERRORSTATUS INTEGER", "ZMESSAGESTATUS INTEGER",
            "ZMESSAGETYPE INTEGER", "ZSENDCOUNT INTEGER", "ZSORT INTEGER", "ZSTARRED INTEGER",
            "ZCHATSESSION INTEGER", "ZGROUPMEMBER INTEGER", "ZLASTSESSION INTEGER", "ZMEDIAITEM INTEGER",
            "ZMESSAGEINFO INTEGER", "ZPARENTMESSAGE INTEGER", "ZMESSAGEDATE TIMESTAMP", "ZSENTDATE TIMESTAMP",
            "ZFROMJID VARCHAR", "ZMEDIASECTIONID VARCHAR", "ZPHASH VARCHAR", "ZPUSHNAME VARCHAR",
            "ZSTANZAID VARCHAR", "ZTEXT VARCHAR", "ZTOJID VARCHAR"};
}

// The older layout has no ZWAMESSAGEINFO, no ZWAPROFILEPICTUREITEM and no ZMETADATA column, so
// addReceipt and addProfilePicture need options.older to be false.
ChatStorageDb::ChatStorageDb(const QString& path, const ChatStorageOptions& options) : options_(options), db_(path)
{
    // SQLite cannot switch to or from the write-ahead log inside a transaction, so this comes
    // before the first table is made.
    if (options_.wal)
        db_.useWal();
    // Set either way, because SQLite's default depends on how the library was built. With OFF the
    // content of a deleted row can stay in the file's free space; with ON it is overwritten with
    // zeros.
    db_.exec(options_.secureDelete ? "PRAGMA secure_delete=ON" : "PRAGMA secure_delete=OFF");
    db_.createTable("ZWACHATSESSION",
                    {"Z_PK INTEGER PRIMARY KEY", "Z_ENT INTEGER", "Z_OPT INTEGER", "ZARCHIVED INTEGER",
                     "ZCONTACTABID INTEGER", "ZFLAGS INTEGER", "ZHIDDEN INTEGER", "ZMESSAGECOUNTER INTEGER",
                     "ZREMOVED INTEGER", "ZSESSIONTYPE INTEGER", "ZSPOTLIGHTSTATUS INTEGER", "ZUNREADCOUNT INTEGER",
                     "ZGROUPINFO INTEGER", "ZLASTMESSAGE INTEGER", "ZPROPERTIES INTEGER", "ZLASTMESSAGEDATE TIMESTAMP",
                     "ZCONTACTIDENTIFIER VARCHAR", "ZCONTACTJID VARCHAR", "ZETAG VARCHAR",
                     "ZLASTMESSAGETEXT VARCHAR", "ZPARTNERNAME VARCHAR", "ZSAVEDINPUT VARCHAR"});
    db_.createTable("ZWAGROUPMEMBER",
                    {"Z_PK INTEGER PRIMARY KEY", "Z_ENT INTEGER", "Z_OPT INTEGER", "ZCONTACTABID INTEGER",
                     "ZISACTIVE INTEGER", "ZISADMIN INTEGER", "ZSENDERKEYSENT INTEGER", "ZCHATSESSION INTEGER",
                     "ZRECENTGROUPCHAT INTEGER", "ZCONTACTIDENTIFIER VARCHAR", "ZCONTACTNAME VARCHAR",
                     "ZFIRSTNAME VARCHAR", "ZMEMBERJID VARCHAR"});
    QStringList media = {"Z_PK INTEGER PRIMARY KEY", "Z_ENT INTEGER", "Z_OPT INTEGER", "ZCLOUDSTATUS INTEGER",
                         "ZFILESIZE INTEGER", "ZMEDIAORIGIN INTEGER", "ZMOVIEDURATION INTEGER", "ZMESSAGE INTEGER",
                         "ZASPECTRATIO FLOAT", "ZHACCURACY FLOAT", "ZLATITUDE FLOAT", "ZLONGITUDE FLOAT",
                         "ZMEDIAURLDATE TIMESTAMP", "ZAUTHORNAME VARCHAR", "ZCOLLECTIONNAME VARCHAR",
                         "ZMEDIALOCALPATH VARCHAR", "ZMEDIAURL VARCHAR", "ZTHUMBNAILLOCALPATH VARCHAR",
                         "ZTITLE VARCHAR", "ZVCARDNAME VARCHAR", "ZVCARDSTRING VARCHAR", "ZXMPPTHUMBPATH VARCHAR",
                         "ZMEDIAKEY BLOB"};
    if (!options_.older)
        media << "ZMETADATA BLOB";
    db_.createTable("ZWAMEDIAITEM", media);
    db_.createTable("ZWAMESSAGE", whatsappMessageColumns());
    db_.exec("CREATE INDEX ZWAMESSAGE_ZCHATSESSION_INDEX ON ZWAMESSAGE (ZCHATSESSION)");
    if (!options_.older) {
        db_.createTable("ZWAMESSAGEINFO", {"Z_PK INTEGER PRIMARY KEY", "Z_ENT INTEGER", "Z_OPT INTEGER",
                                           "ZMESSAGE INTEGER", "ZRECEIPTINFO BLOB"});
        db_.exec("CREATE INDEX ZWAMESSAGEINFO_ZMESSAGE_INDEX ON ZWAMESSAGEINFO (ZMESSAGE)");
        db_.createTable("ZWAPROFILEPICTUREITEM", {"Z_PK INTEGER PRIMARY KEY", "Z_ENT INTEGER", "Z_OPT INTEGER",
                                                  "ZREQUESTDATE TIMESTAMP", "ZJID VARCHAR", "ZPATH VARCHAR",
                                                  "ZPICTUREID VARCHAR"});
    }
}

qint64 ChatStorageDb::addSession(const WaSession& s)
{
    QVariantMap row{{"Z_ENT", 4}, {"Z_OPT", 1}, {"ZCONTACTJID", orNull(s.jid)}, {"ZPARTNERNAME", orNull(s.name)},
                    {"ZSESSIONTYPE", s.type}};
    // Merged last, and insert() replaces an existing key, so "ZSESSIONTYPE" in s.extra wins over
    // s.type. Each name must be a column of the table. Columns named nowhere, such as
    // ZLASTMESSAGE, stay NULL.
    for (auto it = s.extra.begin(); it != s.extra.end(); ++it)
        row.insert(it.key(), it.value());
    return db_.insert("ZWACHATSESSION", row);
}

// A session of 0 leaves ZCHATSESSION NULL, which makes a member that belongs to no chat.
qint64 ChatStorageDb::addMember(const WaMember& m)
{
    return db_.insert("ZWAGROUPMEMBER", {{"Z_ENT", 3}, {"Z_OPT", 1}, {"ZCHATSESSION", orNull(m.session)},
                                         {"ZMEMBERJID", orNull(m.jid)}, {"ZCONTACTNAME", orNull(m.contactName)},
                                         {"ZFIRSTNAME", orNull(m.firstName)}, {"ZISACTIVE", m.active},
                                         {"ZISADMIN", m.admin}});
}

// The tables declare no foreign keys, so a session, member or media key that matches no row is
// stored as it is and gives a dangling link, not an error.
qint64 ChatStorageDb::addMessage(const WaMessage& m)
{
    // Counts each message, even one that brings its own stanza and sort, so the defaults differ
    // across all sessions of the store. At count 7 the defaults are ZSORT 7 and a ZSTANZAID of
    // "3EB0" followed by 0000000000000007.
    ++sort_;
    // m.time counts from 1970 and ZMESSAGEDATE from 2001: 1600000000 with a fraction of 0.5 is
    // stored as 621692800.5. SQLite gives TIMESTAMP columns numeric affinity, so a date without a
    // fraction is kept as an integer. ZTEXT takes the text without orNull, unlike the JIDs.
    QVariantMap row{{"Z_ENT", 9},
                    {"Z_OPT", 2},
                    {"ZCHATSESSION", orNull(m.session)},
                    {"ZTEXT", m.text},
                    {"ZMESSAGEDATE", double(m.time - kEpoch2001) + m.timeFraction},
                    {"ZISFROMME", m.fromMe ? 1 : 0},
                    {"ZMESSAGETYPE", m.type},
                    {"ZGROUPEVENTTYPE", m.groupEvent},
                    {"ZMESSAGESTATUS", m.status},
                    {"ZSTARRED", m.starred},
                    {"ZGROUPMEMBER", orNull(m.member)},
                    {"ZMEDIAITEM", orNull(m.media)},
                    {"ZFROMJID", orNull(m.fromJid)},
                    {"ZTOJID", orNull(m.toJid)},
                    {"ZSTANZAID", m.stanza.isEmpty() ? QStringLiteral("3EB0%1").arg(sort_, 16, 10, QLatin1Char('0')) : m.stanza},
                    {"ZSORT", m.sort ? m.sort : sort_}};
    for (auto it = m.extra.begin(); it != m.extra.end(); ++it)
        row.insert(it.key(), it.value());
    return db_.insert("ZWAMESSAGE", row);
}

// ZMESSAGE stays NULL; only ZMEDIAITEM in the message row joins the two. Coordinates and file size
// do not pass through orNull, so a 0 is written as 0.
qint64 ChatStorageDb::addMedia(const WaMedia& m)
{
    QVariantMap row{{"Z_ENT", 7},
                    {"Z_OPT", 1},
                    {"ZTITLE", orNull(m.title)},
                    {"ZVCARDNAME", orNull(m.vcardName)},
                    {"ZVCARDSTRING", orNull(m.vcardString)},
                    {"ZLATITUDE", m.latitude},
                    {"ZLONGITUDE", m.longitude},
                    {"ZFILESIZE", m.fileSize},
                    {"ZMEDIALOCALPATH", orNull(m.localPath)},
                    {"ZXMPPTHUMBPATH", orNull(m.thumbPath)},
                    {"ZMEDIAURL", orNull(m.url)}};
    // Naming a column the older table lacks would make the insert fail, so there m.metadata is
    // left out.
    if (!options_.older)
        row.insert("ZMETADATA", m.metadata.isEmpty() ? QVariant() : QVariant(m.metadata));
    return db_.insert("ZWAMEDIAITEM", row);
}

// The message row's own ZMESSAGEINFO is not updated, so the receipt can be found only through
// ZMESSAGE, the indexed column.
qint64 ChatStorageDb::addReceipt(qint64 message, const QByteArray& receiptInfo)
{
    return db_.insert("ZWAMESSAGEINFO",
                      {{"Z_ENT", 10}, {"Z_OPT", 1}, {"ZMESSAGE", orNull(message)}, {"ZRECEIPTINFO", receiptInfo}});
}

qint64 ChatStorageDb::addProfilePicture(const QString& jid, const QString& path, const QString& pictureID)
{
    return db_.insert("ZWAPROFILEPICTUREITEM", {{"Z_ENT", 12}, {"Z_OPT", 1}, {"ZJID", orNull(jid)},
                                                {"ZPATH", orNull(path)}, {"ZPICTUREID", orNull(pictureID)}});
}

// ContactsV2 keeps a contact in a single row and returns before statusTable is looked at, so it
// never has ZWASTATUS. The other layout spreads a contact over three tables, where the favorite
// points at the phone and the phone at the contact.
WhatsAppContactsDb::WhatsAppContactsDb(const QString& path, WhatsAppContactsGeneration generation, bool statusTable)
    : generation_(generation), db_(path)
{
    if (generation_ == WhatsAppContactsGeneration::ContactsV2) {
        db_.createTable("ZWAADDRESSBOOKCONTACT",
                        {"Z_PK INTEGER PRIMARY KEY", "Z_ENT INTEGER", "Z_OPT INTEGER", "ZABUSERRECORDID INTEGER",
                         "ZPHONESTATUS INTEGER", "ZBUSINESSNAME VARCHAR", "ZFULLNAME VARCHAR", "ZGIVENNAME VARCHAR",
                         "ZHIGHLIGHTEDNAME VARCHAR", "ZIDENTIFIER VARCHAR", "ZLID VARCHAR", "ZPHONENUMBER VARCHAR",
                         "ZPHONENUMBERLABEL VARCHAR", "ZUSERNAME VARCHAR", "ZWHATSAPPID VARCHAR"});
        return;
    }
    db_.createTable("ZWACONTACT", {"Z_PK INTEGER PRIMARY KEY", "Z_ENT INTEGER", "Z_OPT INTEGER",
                                   "ZABRECORDID INTEGER", "ZFIRSTNAME VARCHAR", "ZFULLNAME VARCHAR",
                                   "ZHIGHLIGHTEDNAME VARCHAR", "ZNICKNAME VARCHAR"});
    db_.createTable("ZWAPHONE", {"Z_PK INTEGER PRIMARY KEY", "Z_ENT INTEGER", "Z_OPT INTEGER", "ZCONTACT INTEGER",
                                 "ZLABEL VARCHAR", "ZPHONE VARCHAR", "ZWHATSAPPID VARCHAR"});
    db_.createTable("ZWAFAVORITE", {"Z_PK INTEGER PRIMARY KEY", "Z_ENT INTEGER", "Z_OPT INTEGER", "ZPHONE INTEGER"});
    if (statusTable)
        db_.createTable("ZWASTATUS", {"Z_PK INTEGER PRIMARY KEY", "Z_ENT INTEGER", "Z_OPT INTEGER",
                                      "ZPHONE INTEGER", "ZPICTUREID VARCHAR", "ZPICTUREPATH VARCHAR",
                                      "ZTEXT VARCHAR", "ZWHATSAPPID VARCHAR"});
}

void WhatsAppContactsDb::addContact(const WaContact& c)
{
    // Names bypass orNull so that a test can tell an empty name from a missing one: nullNames
    // turns all of them into NULL together, otherwise each is passed on as given.
    const auto name = [&](const QString& s) { return c.nullNames ? QVariant() : QVariant(s); };
    if (generation_ == WhatsAppContactsGeneration::ContactsV2) {
        // This table has no nickname column, so c.nickName is not written here; c.phoneStatus is
        // written only here.
        db_.insert("ZWAADDRESSBOOKCONTACT",
                   {{"Z_ENT", 1}, {"Z_OPT", 1}, {"ZPHONESTATUS", c.phoneStatus}, {"ZFULLNAME", name(c.fullName)},
                    {"ZGIVENNAME", name(c.firstName)}, {"ZHIGHLIGHTEDNAME", name(c.highlightedName)},
                    {"ZPHONENUMBER", orNull(c.phone)}, {"ZWHATSAPPID", orNull(c.whatsappID)}});
        return;
    }
    // Inserted from the contact outwards, since each row needs the key of the one before it. Every
    // contact therefore gets exactly one phone and one favorite.
    const qint64 contact = db_.insert("ZWACONTACT", {{"Z_ENT", 1}, {"Z_OPT", 1}, {"ZFIRSTNAME", name(c.firstName)},
                                                     {"ZFULLNAME", name(c.fullName)}, {"ZNICKNAME", name(c.nickName)}});
    const qint64 phone = db_.insert("ZWAPHONE", {{"Z_ENT", 2}, {"Z_OPT", 1}, {"ZCONTACT", contact},
                                                 {"ZLABEL", "mobile"}, {"ZPHONE", orNull(c.phone)},
                                                 {"ZWHATSAPPID", orNull(c.whatsappID)}});
    db_.insert("ZWAFAVORITE", {{"Z_ENT", 3}, {"Z_OPT", 1}, {"ZPHONE", phone}});
}

// Needs the layout with ZWAPHONE and statusTable set, or the table does not exist. addContact
// returns no key, but SQLite numbers the phone rows from 1, so the phone of the third contact
// added has key 3.
void WhatsAppContactsDb::addStatus(const WaStatus& s)
{
    db_.insert("ZWASTATUS", {{"Z_ENT", 4}, {"Z_OPT", 1}, {"ZPHONE", s.phone}, {"ZPICTUREID", orNull(s.pictureID)},
                             {"ZPICTUREPATH", orNull(s.picturePath)}, {"ZTEXT", orNull(s.text)},
                             {"ZWHATSAPPID", orNull(s.whatsappID)}});
}

QByteArray receiptWithReactions(const QList<QByteArray>& listed, const std::optional<QByteArray>& single, int minSize)
{
    ZWAMESSAGEINFOZRECEIPTINFO info;
    // mutable_u7() marks the field as present, so even with no values at all the result holds an
    // empty u7 and is not zero bytes long.
    ZWAMESSAGEINFOZRECEIPTINFOU7* reactions = info.mutable_u7();
    for (const QByteArray& value : listed) {
        ZWAMESSAGEINFOZRECEIPTINFOU7U1* entry = reactions->add_u1();
        entry->set_u3(value.toStdString());
    }
    // Presence is decided by the optional, not by the content: an empty array still creates u2,
    // and only nullopt leaves it out.
    if (single)
        reactions->mutable_u2()->set_u2(single->toStdString());
    std::string bytes = info.SerializeAsString();
    // Padded with field 10 (after the reactions) to exactly minSize bytes where it fits.
    if (int(bytes.size()) + 2 <= minSize) {
        // The 2 covers one tag byte and one length byte, which is enough for up to 127 bytes of
        // padding. A 20-byte record with minSize 64 gets 42 bytes: 20 + 2 + 42 = 64. With fewer
        // than two bytes to spare the record stays as it is.
        info.set_u10(std::string(size_t(minSize - int(bytes.size()) - 2), 'x'));
        bytes = info.SerializeAsString();
    }
    return QByteArray::fromStdString(bytes);
}

// Byte arrays become data objects and all other values go through toString(), so the number 5 is
// archived as the string "5". Fields are added in key order, because QVariantMap is sorted.
QByteArray mediaMetadataArchive(const QVariantMap& fields, const QString& className)
{
    KeyedArchiveBuilder archive;
    QVariantMap object;
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        if (it.value().typeId() == QMetaType::QByteArray)
            object.insert(it.key(), archive.addData(it.value().toByteArray()));
        else
            object.insert(it.key(), archive.addString(it.value().toString()));
    }
    // The object holds what addData and addString returned for its fields, so it can be added only
    // after them, and the root must be set before binary() is called.
    archive.setRoot(archive.addObject(className, object));
    return archive.binary();
}

} // namespace velmor::kit
