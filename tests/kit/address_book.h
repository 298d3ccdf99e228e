#pragma once
// Builders of the phone's address book ("AddressBook.sqlitedb": ABPerson, ABMultiValue,
// ABPhoneLastFour) and of its pictures database ("AddressBookImages.sqlitedb":
// ABFullSizeImage), with the phone's column names and order:
//
//   kit::AddressBook ab(path);
//   const qint64 anna = ab.addPerson({.first = "Anna", .last = "Berg"});
//   ab.addPhone(anna, "+1 (555) 010-2000");   // also its ABPhoneLastFour row
//   ab.addEmail(anna, "anna@example.com");
#include "kit/fixture_db.h"

#include <QByteArray>
#include <QString>
#include <QVariantMap>

namespace velmor::kit {

struct AddressBookOptions {
    bool lastFourTable = true;      // ABPhoneLastFour (some copies lack it)
    bool previousFamilyName = true; // ABPerson.PreviousFamilyName (newer phones)
    bool wal = false;
};

struct AbPerson {
    QString first;
    QString last;
    QString middle;
    QString organization;
    QString nickname;
    QString department;
    QString jobTitle;
    QString prefix;
    QString suffix;
    QString note;
    QString birthday;
    QString firstPhonetic;
    QString middlePhonetic;
    QString lastPhonetic;
    QString previousFamilyName;
    QVariantMap extra;              // any other ABPerson column by name
};

// ABMultiValue.property of phone numbers and e-mail addresses.
constexpr int kAbPropertyPhone = 3;
constexpr int kAbPropertyEmail = 4;

class AddressBook {
public:
    explicit AddressBook(const QString& path, const AddressBookOptions& options = {});

    FixtureDb& db() { return db_; }
    qint64 addPerson(const AbPerson& person);
    // A phone number as the user typed it; its ABPhoneLastFour row holds its last four digits.
    qint64 addPhone(qint64 person, const QString& number);
    qint64 addEmail(qint64 person, const QString& address);
    // Any multi-value row (UID answered).
    qint64 addMultiValue(qint64 person, int property, const QString& value);
    void addLastFour(qint64 multiValueId, const QString& lastFour);
    void close(bool keepWal = false) { db_.close(keepWal); }

private:
    AddressBookOptions options_;
    FixtureDb db_;
};

class AddressBookImages {
public:
    explicit AddressBookImages(const QString& path, bool wal = false);
    FixtureDb& db() { return db_; }
    qint64 addImage(qint64 person, const QByteArray& data);
    void close(bool keepWal = false) { db_.close(keepWal); }

private:
    FixtureDb db_;
};

// A small PNG picture (a filled square) for contact pictures.
QByteArray tinyPng(int size = 4, unsigned rgb = 0x3366cc);

} // namespace velmor::kit
