/*
 * Creates the two SQLite databases of a phone's address book and fills them row by row. Each
 * constructor settles the journal mode and then creates its tables, so rows can be added as soon
 * as the object exists. The id returned by addPerson is what the phone, e-mail and image calls
 * take as their record_id, and that number alone ties the pictures database to the people. No call
 * here checks the id against ABPerson.
 */
#include "kit/address_book.h"

#include <QBuffer>
#include <QImage>

namespace velmor::kit {

AddressBook::AddressBook(const QString& path, const AddressBookOptions& options) : options_(options), db_(path)
{
    if (options_.wal)
        db_.useWal();
    QStringList person{
        "ROWID INTEGER PRIMARY KEY AUTOINCREMENT", "First TEXT", "Last TEXT", "Middle TEXT", "FirstPhonetic TEXT",
        "MiddlePhonetic TEXT", "LastPhonetic TEXT", "Organization TEXT", "Department TEXT", "Note TEXT",
        "Kind INTEGER", "Birthday TEXT", "JobTitle TEXT", "Nickname TEXT", "Prefix TEXT", "Suffix TEXT",
        "FirstSort TEXT", "LastSort TEXT", "CreationDate INTEGER", "ModificationDate INTEGER",
        "CompositeNameFallback TEXT", "ExternalIdentifier TEXT", "ExternalModificationTag TEXT",
        "ExternalUUID TEXT", "StoreID INTEGER", "DisplayName TEXT", "ExternalRepresentation BLOB",
        "FirstSortSection TEXT", "LastSortSection TEXT", "FirstSortLanguageIndex INTEGER DEFAULT 2147483647",
        "LastSortLanguageIndex INTEGER DEFAULT 2147483647", "PersonLink INTEGER DEFAULT -1", "ImageURI TEXT",
        "IsPreferredName INTEGER DEFAULT 1", "guid TEXT", "PhonemeData TEXT", "AlternateBirthday TEXT",
        "MapsData TEXT", "FirstPronunciation TEXT", "MiddlePronunciation TEXT", "LastPronunciation TEXT",
        "OrganizationPhonetic TEXT", "OrganizationPronunciation TEXT", "PreviousFamilyName TEXT",
        "PreferredLikenessSource TEXT", "PreferredPersonaIdentifier TEXT"};
    // removeAll compares whole strings, so this text must stay identical to the list entry above,
    // type included, or the column would remain.
    if (!options_.previousFamilyName)
        person.removeAll("PreviousFamilyName TEXT");
    db_.createTable("ABPerson", person);
    db_.createTable("ABMultiValue", {"UID INTEGER PRIMARY KEY", "record_id INTEGER", "property INTEGER",
                                     "identifier INTEGER", "label INTEGER", "value TEXT", "guid TEXT"});
    db_.createTable("ABMultiValueLabel", {"value TEXT"}, {"UNIQUE(value)"});
    if (options_.lastFourTable)
        db_.createTable("ABPhoneLastFour", {"multivalue_id INTEGER PRIMARY KEY", "value TEXT"});
}

qint64 AddressBook::addPerson(const AbPerson& p)
{
    // An empty string becomes SQL NULL, so a field left unset in AbPerson reads back as missing
    // rather than as empty text.
    auto opt = [](const QString& s) { return s.isEmpty() ? QVariant() : QVariant(s); };
    QVariantMap row{
        {"First", opt(p.first)},
        {"Last", opt(p.last)},
        {"Middle", opt(p.middle)},
        {"FirstPhonetic", opt(p.firstPhonetic)},
        {"MiddlePhonetic", opt(p.middlePhonetic)},
        {"LastPhonetic", opt(p.lastPhonetic)},
        {"Organization", opt(p.organization)},
        {"Department", opt(p.department)},
        {"Note", opt(p.note)},
        {"Kind", 0},
        {"Birthday", opt(p.birthday)},
        {"JobTitle", opt(p.jobTitle)},
        {"Nickname", opt(p.nickname)},
        {"Prefix", opt(p.prefix)},
        {"Suffix", opt(p.suffix)},
        // The phone's sort keys are collation strings; plain text sorts the same way here.
        {"FirstSort", (p.first + ' ' + p.last + ' ' + p.organization).trimmed()},
        {"LastSort", (p.last + ' ' + p.first + ' ' + p.organization).trimmed()},
        {"StoreID", 0},
        {"PreviousFamilyName", opt(p.previousFamilyName)},
    };
    // Extra columns go in last, so they replace a value set above: extra {"Kind", 1} overrides the
    // 0. A misspelt column name throws here instead of being lost.
    for (auto it = p.extra.begin(); it != p.extra.end(); ++it) {
        if (!db_.hasColumn("ABPerson", it.key()))
            throw FixtureError(("table ABPerson has no column " + it.key()).toStdString());
        row.insert(it.key(), it.value());
    }
    // The row names PreviousFamilyName even when the option dropped that column, so this call has
    // to accept a key the table doesn't have.
    return db_.insertKnown("ABPerson", row);
}

qint64 AddressBook::addMultiValue(qint64 person, int property, const QString& value)
{
    return db_.insert("ABMultiValue", {{"record_id", person}, {"property", property}, {"identifier", 0},
                                       {"label", 1}, {"value", value}});
}

qint64 AddressBook::addPhone(qint64 person, const QString& number)
{
    const qint64 uid = addMultiValue(person, kAbPropertyPhone, number);
    if (options_.lastFourTable) {
        QString digits;
        // Keeps digits only, dropping the plus sign, spaces and brackets: "+1 (555) 010-2000"
        // gives "15550102000", and then "2000". A shorter number such as "911" is kept whole, and
        // one without digits stores an empty text.
        for (QChar c : number) {
            if (c.isDigit())
                digits.append(c);
        }
        addLastFour(uid, digits.right(4));
    }
    return uid;
}

qint64 AddressBook::addEmail(qint64 person, const QString& address)
{
    return addMultiValue(person, kAbPropertyEmail, address);
}

// Needs the ABPhoneLastFour table, so options.lastFourTable must be on; addPhone tests that
// itself. The id is the primary key, which allows one row per multi-value.
void AddressBook::addLastFour(qint64 multiValueId, const QString& lastFour)
{
    db_.insert("ABPhoneLastFour", {{"multivalue_id", multiValueId}, {"value", lastFour}});
}

AddressBookImages::AddressBookImages(const QString& path, bool wal) : db_(path)
{
    if (wal)
        db_.useWal();
    db_.createTable("ABFullSizeImage",
                    {"ROWID INTEGER PRIMARY KEY AUTOINCREMENT", "record_id INTEGER", "crop_x INTEGER",
                     "crop_y INTEGER", "crop_width INTEGER", "crop_height INTEGER", "data BLOB"});
    db_.createTable("ABThumbnailImage", {"ROWID INTEGER PRIMARY KEY AUTOINCREMENT", "record_id INTEGER",
                                         "format INTEGER", "derived_from_format INTEGER", "data BLOB"},
                    {"UNIQUE(record_id, format)"});
}

// A null array is stored as SQL NULL, while an array that is empty but not null is passed on as a
// value.
qint64 AddressBookImages::addImage(qint64 person, const QByteArray& data)
{
    return db_.insert("ABFullSizeImage", {{"record_id", person}, {"crop_x", 0}, {"crop_y", 0},
                                          {"crop_width", 0}, {"crop_height", 0},
                                          {"data", data.isNull() ? QVariant() : QVariant(data)}});
}

QByteArray tinyPng(int size, unsigned rgb)
{
    QImage image(size, size, QImage::Format_RGB32);
    image.fill(QColor::fromRgb(rgb));
    QByteArray out;
    // The buffer writes straight into out, so it must be open before save() runs.
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}

} // namespace velmor::kit
