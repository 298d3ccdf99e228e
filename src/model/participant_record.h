#pragma once
// A participant of a conversation (TMessageAccountRecord) and a contact of the phone's
// address book or of a messaging app (TMessagePersonRecord).
#include "model/enums.h"
#include "model/record_field.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>

#include <memory>

namespace velmor {

class TMessagePersonRecord;
using TMessagePersonRecordPtr = std::shared_ptr<TMessagePersonRecord>;
class TMessageAccountRecord;
using TMessageAccountRecordPtr = std::shared_ptr<TMessageAccountRecord>;

class TMessagePersonRecord {
public:
    // Key, the name parts, organisation and icon; the rest keep their initial values.
    TMessagePersonRecordPtr copy() const;

    // True when the other contact's FirstName, LastName, FullName, Organization and
    // NickName are each the very same text as this one's (shared data, not equal text):
    // two records made from one address-book row share their texts.
    bool isSame(const TMessagePersonRecord& other) const;

    // The stored picture, or the default avatar; the initials to draw on the default
    // avatar are written to drawString only on that path.
    QImage getIcon(int unused, QString* drawString) const;
    // The default avatar ("smscontact2.2x" when a first or last name is known, else
    // "smscontact1.2x"), a private copy of the cached picture, and its initials.
    QImage getIconSMSDefault(QString* drawString) const;
    // The initials of the default avatar; nullopt when neither name is known.
    std::optional<QString> defaultInitials() const;

    VELMOR_FIELD(QString, Key, {})
    VELMOR_FIELD(QString, FirstName, {})
    VELMOR_FIELD(QString, LastName, {})
    VELMOR_FIELD(QString, FullName, {})
    VELMOR_FIELD(QString, NickName, {})
    VELMOR_FIELD(QString, Middle, QString()) // null at creation
    VELMOR_FIELD(QString, Organization, {})
    VELMOR_FIELD(QString, Note, {})
    VELMOR_FIELD(QString, Department, {})
    VELMOR_FIELD(QString, JobTitle, {})
    VELMOR_FIELD(QString, Prefix, {})
    VELMOR_FIELD(QString, Suffix, {})
    VELMOR_FIELD(QString, PhoneticFirstName, {})
    VELMOR_FIELD(QString, PhoneticMiddleName, {})
    VELMOR_FIELD(QString, PhoneticLastName, {})
    VELMOR_FIELD(QString, PreviousFamilyName, {})
    VELMOR_FIELD(bool, AppAdd, false)
    VELMOR_FIELD(qint64, SortIndex, 0)
    VELMOR_FIELD(QString, Birthday, {})
    // Comma-separated ids of the contact's phone and e-mail rows.
    VELMOR_FIELD(QString, DataKeys, {})
    VELMOR_FIELD(QString, Country, {})
    VELMOR_FIELD(QString, City, {})
    VELMOR_FIELD(QString, District, {})
    // The picture's bytes as stored (any format QImage reads); null when none.
    VELMOR_FIELD(QByteArray, icon, QByteArray())
};

class TMessageAccountRecord {
public:
    // Key, HandleID, the addresses, a copy of the matched contact, AppAdd, IsAdmin.
    TMessageAccountRecordPtr copy() const;

    // Appends an address (duplicates kept); a null text is ignored.
    void addAddress(const QString& address);
    // Index -1: every address run together without a separator; otherwise the address at
    // the index; empty when there is none.
    QString getAddresses(qsizetype index) const;

    // The participant's display name under ContactNameFlags (1 addresses in parentheses,
    // 4 addresses only, 0x10 nothing for a participant the application made up). The
    // limit is applied by the conversation-level name builders, not here.
    QString getContactName(int flags, qsizetype lengthLimit = 0) const;

    VELMOR_FIELD(QString, Key, {})
    VELMOR_FIELD(QStringList, Addresses, {})
    VELMOR_FIELD(TMessagePersonRecordPtr, ABPersonRecord, nullptr)
    // Made up by the application, not read from the source.
    VELMOR_FIELD(bool, AppAdd, false)
    VELMOR_FIELD(QString, HandleID, {})
    VELMOR_FIELD(bool, IsAdmin, false)
};

// The contact's name as the phone shows it: nickname, full name, "first last" (or
// "last first" when the phone's settings put family names first), first, last,
// organisation; empty when none is known.
QString personDisplayName(const TMessagePersonRecord& person);

} // namespace velmor
