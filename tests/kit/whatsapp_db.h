#pragma once
// Builders of WhatsApp's databases with the app's own table and column names, in the
// app's column order (the deleted-row reader relies on ZWAMESSAGE's order):
//
//   kit::ChatStorageDb chats(path);                               // the current generation
//   const qint64 s = chats.addSession({.jid = "4915550001@s.whatsapp.net", .name = "Anna"});
//   chats.addMessage({.session = s, .text = "hi", .time = 1600000000,
//                     .fromJid = "4915550001@s.whatsapp.net", .toJid = "4915559999@s.whatsapp.net"});
//
//   kit::WhatsAppContactsDb v2(path);                              // ContactsV2.sqlite
//   v2.addContact({.whatsappID = "4915550001", .fullName = "Anna Berg"});
//   kit::WhatsAppContactsDb v1(path, kit::WhatsAppContactsGeneration::Contacts);  // Contacts.sqlite
//
// Times are seconds since 1970; the builder stores them as seconds since 2001. Blobs of
// ZRECEIPTINFO and ZMETADATA are made with the application's generated message classes.
#include "kit/fixture_db.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>

namespace velmor::kit {

// Column order of ZWAMESSAGE (position n of a carved row is the n-th column).
QStringList whatsappMessageColumns();

struct ChatStorageOptions {
    bool older = false;  // an older app: no ZWAMESSAGEINFO, no ZWAPROFILEPICTUREITEM, no ZWAMEDIAITEM.ZMETADATA
    bool wal = false;
    bool secureDelete = false; // PRAGMA secure_delete (off keeps deleted rows in free space)
};

struct WaSession {
    QString jid;                 // ZCONTACTJID
    QString name;                // ZPARTNERNAME
    int type = 0;                // ZSESSIONTYPE: 0 one-to-one, 1 group, 2 broadcast list, 3 hidden
    QVariantMap extra;
};

struct WaMember {
    qint64 session = 0;
    QString jid;                 // ZMEMBERJID
    QString contactName;         // ZCONTACTNAME
    QString firstName;           // ZFIRSTNAME
    int active = 1;
    int admin = 0;
};

struct WaMessage {
    qint64 session = 0;          // ZCHATSESSION (0: NULL)
    QVariant text;               // ZTEXT (null: NULL)
    qint64 time = 0;             // seconds since 1970
    double timeFraction = 0;     // added to the stored date (a fractional date)
    bool fromMe = false;
    int type = 0;                // ZMESSAGETYPE
    int groupEvent = 0;          // ZGROUPEVENTTYPE
    int status = 0;              // ZMESSAGESTATUS
    int starred = 0;
    qint64 member = 0;           // ZGROUPMEMBER (0: NULL)
    qint64 media = 0;            // ZMEDIAITEM (0: NULL)
    QString fromJid;
    QString toJid;
    QString stanza;              // ZSTANZAID (made from the row when empty)
    qint64 sort = 0;             // ZSORT (the row's number when 0)
    QVariantMap extra;
};

struct WaMedia {
    QString title;
    QString vcardName;
    QString vcardString;
    double latitude = 0;
    double longitude = 0;
    qint64 fileSize = 0;
    QString localPath;
    QString thumbPath;
    QString url;
    QByteArray metadata;         // ZMETADATA
};

class ChatStorageDb {
public:
    explicit ChatStorageDb(const QString& path, const ChatStorageOptions& options = {});

    qint64 addSession(const WaSession& session);
    qint64 addMember(const WaMember& member);
    qint64 addMessage(const WaMessage& message);
    qint64 addMedia(const WaMedia& media);
    // A ZWAMESSAGEINFO row of a message.
    qint64 addReceipt(qint64 message, const QByteArray& receiptInfo);
    qint64 addProfilePicture(const QString& jid, const QString& path, const QString& pictureID);

    FixtureDb& db() { return db_; }
    const QString& path() const { return db_.path(); }
    void close(bool keepWal = false) { db_.close(keepWal); }

private:
    ChatStorageOptions options_;
    FixtureDb db_;
    qint64 sort_ = 0;
};

enum class WhatsAppContactsGeneration {
    ContactsV2, // ContactsV2.sqlite: ZWAADDRESSBOOKCONTACT
    Contacts,   // the older Contacts.sqlite: ZWACONTACT, ZWAPHONE, ZWAFAVORITE, ZWASTATUS
};

struct WaContact {
    QString whatsappID;          // ZWHATSAPPID (a number, or a whole JID)
    QString phone;               // the phone number column
    QString fullName;
    QString firstName;           // ZGIVENNAME (ContactsV2) or ZFIRSTNAME
    QString highlightedName;     // ZHIGHLIGHTEDNAME (ContactsV2)
    QString nickName;            // ZNICKNAME (Contacts)
    int phoneStatus = 1;         // ZPHONESTATUS (ContactsV2)
    bool nullNames = false;      // name columns NULL
};

struct WaStatus {
    QString whatsappID;
    qint64 phone = 0;
    QString picturePath;
    QString pictureID;
    QString text;
};

class WhatsAppContactsDb {
public:
    explicit WhatsAppContactsDb(const QString& path,
                                WhatsAppContactsGeneration generation = WhatsAppContactsGeneration::ContactsV2,
                                bool statusTable = true);
    void addContact(const WaContact& contact);
    void addStatus(const WaStatus& status);
    void close() { db_.close(); }

private:
    WhatsAppContactsGeneration generation_;
    FixtureDb db_;
};

// ---- blobs

// A ZRECEIPTINFO blob with reactions: the list form (one entry per value), or the single
// form; padded (field 10) to exactly minSize bytes when it is shorter by 2 bytes or more
// (minSize below 130).
QByteArray receiptWithReactions(const QList<QByteArray>& listed, const std::optional<QByteArray>& single = {},
                                int minSize = 40);

// A keyed archive of class WAMediaItemMetadata with the given keys (texts, or data for
// "quotedMessageData").
QByteArray mediaMetadataArchive(const QVariantMap& fields, const QString& className = QStringLiteral("WAMediaItemMetadata"));

} // namespace velmor::kit
