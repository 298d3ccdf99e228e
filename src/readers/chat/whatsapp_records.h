#pragma once
// Row records of the WhatsApp chat and contacts databases that the WhatsApp store keeps,
// named after the databases' own columns, and the JID helpers every WhatsApp reader uses.
//
// A JID names a user ("<number>@s.whatsapp.net", or "<id>@lid" as current databases store
// group members), a group chat ("<id>@g.us") or a broadcast list ("<id>@broadcast"). The
// domain part is compared without regard to letter case: readers store every JID with
// its domain in lower case (normalJid), so that a contact stored as "...@S.WHATSAPP.NET"
// names the same user as the chat's "...@s.whatsapp.net".
#include "model/record_field.h"

#include <QByteArray>
#include <QMetaType>
#include <QString>

#include <memory>

namespace velmor {

inline const QString kWhatsAppUserSuffix = QStringLiteral("@s.whatsapp.net");
inline const QString kWhatsAppLidSuffix = QStringLiteral("@lid");
inline const QString kWhatsAppGroupSuffix = QStringLiteral("@g.us");
inline const QString kWhatsAppBroadcastSuffix = QStringLiteral("@broadcast");

// The JID with the text after its last "@" in lower case; a text without "@" unchanged.
QString normalJid(const QString& jid);
// A contact's JID from its WhatsApp id: the id (domain lower-cased) when it already holds
// the user suffix, or ends in "@lid", in any letter case; else the id followed by the user
// suffix.
QString contactJid(const QString& whatsappID);
// The JID without every user suffix ("@s.whatsapp.net" and "@lid", any letter case): the
// bare phone number or member id.
QString jidWithoutUserSuffix(const QString& jid);
bool isGroupJid(const QString& jid);
bool isBroadcastJid(const QString& jid);

// One row of ZWAMEDIAITEM.
class TWhatsappMediaItemRecord {
public:
    VELMOR_FIELD(double, ZLATITUDE, 0)
    VELMOR_FIELD(double, ZLONGITUDE, 0)
    VELMOR_FIELD(QString, ZMEDIALOCALPATH, QString())
    VELMOR_FIELD(QString, ZMEDIAURL, QString())
    VELMOR_FIELD(QString, ZTITLE, QString())
    VELMOR_FIELD(QString, ZVCARDNAME, QString())
    VELMOR_FIELD(QString, ZVCARDSTRING, QString())
    VELMOR_FIELD(QString, ZXMPPTHUMBPATH, QString())
    VELMOR_FIELD(QByteArray, ZMETADATA, QByteArray())
    VELMOR_FIELD(qint64, ZFILESIZE, 0)
    // "0" the file lies in the data folder; "1" it still has to be extracted from the
    // backup; "2" an extraction was attempted.
    VELMOR_FIELD(QString, BackupExtractStatus, QStringLiteral("0"))
};
using TWhatsappMediaItemRecordPtr = std::shared_ptr<TWhatsappMediaItemRecord>;

// One row of ZWASTATUS of the older contacts database.
class TWhatsappPhoneStatus {
public:
    VELMOR_FIELD(quint64, ZPHONE, 0)
    VELMOR_FIELD(QString, ZPICTUREID, {})
    VELMOR_FIELD(QString, ZPICTUREPATH, {})
    VELMOR_FIELD(QString, ZTEXT, {})
    VELMOR_FIELD(QString, ZWHATSAPPID, {})
};
using TWhatsappPhoneStatusPtr = std::shared_ptr<TWhatsappPhoneStatus>;

// One row of ZWAPROFILEPICTUREITEM.
class TWhatsappProfilePictureItemRecord {
public:
    VELMOR_FIELD(QString, ZPATH, {})
    VELMOR_FIELD(QString, ZPICTUREID, {})
};
using TWhatsappProfilePictureItemRecordPtr = std::shared_ptr<TWhatsappProfilePictureItemRecord>;

} // namespace velmor

Q_DECLARE_METATYPE(velmor::TWhatsappMediaItemRecordPtr)
