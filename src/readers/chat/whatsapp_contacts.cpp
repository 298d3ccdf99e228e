// WhatsApp's contacts databases: the older "Contacts.sqlite" (statuses, favourites with
// their phone numbers and names) and the newer "ContactsV2.sqlite" (the address book the
// app matched), read into AddressBookContactTDictionary by JID.
#include "model/app_services.h"
#include "model/read_report.h"
#include "readers/chat/whatsapp_message_manager.h"
#include "readers/chat/whatsapp_rows.h"

namespace velmor {

namespace {

// Files one contact under its JID after any already there. Readers of the dictionary take the
// first account of a list, so a JID met twice keeps the earlier contact in front and the later one
// behind it.
void appendContact(WhatsappMessageManager& store, const QString& jid, const QString& phone,
                   const TMessagePersonRecordPtr& person)
{
    auto account = std::make_shared<TMessageAccountRecord>();
    account->setKey(jid);
    account->addAddress(phone);
    account->setABPersonRecord(person);
    const auto found = store.AddressBookContactTDictionary().constFind(jid);
    // The list is copied out because AddToAddressBookContactDictionary replaces the whole entry
    // under the key; without the accounts already held there, the insert would lose them.
    const QList<TMessageAccountRecordPtr> existing =
        found == store.AddressBookContactTDictionary().constEnd() ? QList<TMessageAccountRecordPtr>() : *found;
    // A null list starts a new entry with one account. With two accounts already filed, the copy
    // is passed and the entry becomes three.
    store.AddToAddressBookContactDictionary(found == store.AddressBookContactTDictionary().constEnd() ? nullptr
                                                                                                      : &existing,
                                            account);
}

} // namespace

// Makes two passes over one opened database: statuses go to PhoneStatusDictionary, favourites to
// the contact dictionary. False means the open or one of the passes failed; whatever was filed
// before the failure stays in the dictionaries.
bool WhatsappMessageManager::readAddressBook(unsigned sectionIndex, unsigned sectionPercent, unsigned notifyType)
{
    if (!OpenDBAddressBook())
        return false;
    // Set up after the open has succeeded, so the failed open above returns without asking for a
    // close.
    const ScopedClose closer([this] { CloseDBAddressBook(); });
    auto& progress = mainThreadProgress();
    // The 3 matches the three increments of 1 below: one after the open, one after the statuses,
    // one after the favourites. A pass added here needs both its own increment and a higher total.
    progress.setupProgressSection(sectionIndex, sectionPercent, 3, notifyType);
    progress.setProgressInc(sectionIndex, 1, notifyType);

    {
        // Lives outside the row callback so that the column positions found on the first row serve
        // the rows after it.
        RowColumns c;
        const bool read =
            TableRowReader(databaseAddressBook(), &readReport(), QStringLiteral("ZWASTATUS"), {QStringLiteral("ZWASTATUS")})
                .run(
                    [](const RowFilter& f) {
                        return QStringLiteral("SELECT * FROM ZWASTATUS WHERE %1 ORDER BY ROWID")
                            .arg(f.rows(QStringLiteral("ZWASTATUS"), QStringLiteral("ROWID")));
                    },
                    [&](const SqliteStatement& st) {
                        if (!c.found && !c.find(st, {"ZPHONE", "ZWHATSAPPID"}, {"ZPICTUREID", "ZPICTUREPATH", "ZTEXT"}))
                            return false;
                        const QString id = c.text(st, "ZWHATSAPPID");
                        // A row without an id has no key to be filed under. It is skipped with
                        // true, like a stored row; false is kept for columns that could not be
                        // found.
                        if (id.isEmpty())
                            return true;
                        const QString jid = contactJid(id);
                        auto status = std::make_shared<TWhatsappPhoneStatus>();
                        status->setZPHONE(quint64(c.integer64(st, "ZPHONE")));
                        status->setZPICTUREID(c.text(st, "ZPICTUREID"));
                        status->setZPICTUREPATH(c.text(st, "ZPICTUREPATH"));
                        status->setZTEXT(c.text(st, "ZTEXT"));
                        // The record gets the converted JID, not the raw column text, so it agrees
                        // with the key it is filed under.
                        status->setZWHATSAPPID(jid);
                        // A JID may have several statuses, kept in ROWID order.
                        // GetMessageIndexIcon_iOS tries them in that order and stops at the first
                        // whose picture file exists.
                        PhoneStatusDictionary()[jid].append(status);
                        return true;
                    });
        if (!read)
            return false;
    }
    progress.setProgressInc(sectionIndex, 1, notifyType);

    {
        RowColumns c;
        const bool read =
            TableRowReader(databaseAddressBook(), &readReport(), QStringLiteral("ZWAFAVORITE"),
                           {QStringLiteral("ZWAFAVORITE"), QStringLiteral("ZWAPHONE"), QStringLiteral("ZWACONTACT")})
                .run(
                    [](const RowFilter& f) {
                        // The join conditions stand in WHERE, so a favourite without a matching
                        // phone row or contact row yields no result, in spite of the left joins.
                        // The favourite's ZPHONE is compared with the phone row's Z_PK, while the
                        // phone row's own ZPHONE is the number; the alias PHONENUMBER keeps the
                        // two apart.
                        return QStringLiteral("select a.ZPHONE, b.ZLABEL, b.ZPHONE as PHONENUMBER, b.ZWHATSAPPID, "
                                              "c.ZFIRSTNAME, c.ZFULLNAME, c.ZNICKNAME from ZWAFAVORITE a left join "
                                              "ZWAPHONE b left join ZWACONTACT c where %1=b.Z_PK and %2=c.Z_PK and "
                                              "%3 ORDER BY a.ROWID")
                            .arg(f.key(QStringLiteral("ZWAPHONE"), QStringLiteral("a.ZPHONE")),
                                 f.key(QStringLiteral("ZWACONTACT"), QStringLiteral("b.ZCONTACT")),
                                 f.rows(QStringLiteral("ZWAFAVORITE"), QStringLiteral("a.ROWID")));
                    },
                    [&](const SqliteStatement& st) {
                        if (!c.found
                            && !c.find(st, {"ZWHATSAPPID", "ZPHONE"},
                                       {"PHONENUMBER", "ZFIRSTNAME", "ZFULLNAME", "ZNICKNAME"}))
                            return false;
                        const QString id = c.text(st, "ZWHATSAPPID");
                        if (id.isEmpty())
                            return true;
                        auto person = std::make_shared<TMessagePersonRecord>();
                        person->setFirstName(c.text(st, "ZFIRSTNAME"));
                        person->setFullName(c.text(st, "ZFULLNAME"));
                        person->setNickName(c.text(st, "ZNICKNAME"));
                        // The number comes from the alias, not from ZPHONE, which in this result
                        // is the favourite's link to its phone row.
                        appendContact(*this, contactJid(id), c.text(st, "PHONENUMBER"), person);
                        return true;
                    });
        if (!read)
            return false;
    }
    progress.setProgressInc(sectionIndex, 1, notifyType);
    return true;
}

// Reads a single table, with no joins, into the same contact dictionary as readAddressBook.
// Accounts are appended, so if both readers fill one store, the contacts of the one that ran first
// stay in front.
bool WhatsappMessageManager::readAddressBookV2(unsigned sectionIndex, unsigned sectionPercent, unsigned notifyType)
{
    if (!OpenDBAddressBook())
        return false;
    const ScopedClose closer([this] { CloseDBAddressBook(); });
    auto& progress = mainThreadProgress();
    progress.setupProgressSection(sectionIndex, sectionPercent, 1, notifyType);

    RowColumns c;
    const bool read =
        TableRowReader(databaseAddressBook(), &readReport(), QStringLiteral("ZWAADDRESSBOOKCONTACT"),
                       {QStringLiteral("ZWAADDRESSBOOKCONTACT")})
            .run(
                [](const RowFilter& f) {
                    return QStringLiteral("select * from ZWAADDRESSBOOKCONTACT WHERE %1 ORDER BY ROWID")
                        .arg(f.rows(QStringLiteral("ZWAADDRESSBOOKCONTACT"), QStringLiteral("ROWID")));
                },
                [&](const SqliteStatement& st) {
                    if (!c.found
                        && !c.find(st, {"ZPHONESTATUS", "ZWHATSAPPID"},
                                   {"ZFULLNAME", "ZGIVENNAME", "ZHIGHLIGHTEDNAME", "ZPHONENUMBER"}))
                        return false;
                    // Rows with a ZPHONESTATUS other than 1 are passed over before their id is
                    // read: 0 or 2 adds no contact, and the reading goes on.
                    if (c.integer32(st, "ZPHONESTATUS") != 1)
                        return true;
                    const QString id = c.text(st, "ZWHATSAPPID");
                    if (id.isEmpty())
                        return true;
                    auto person = std::make_shared<TMessagePersonRecord>();
                    person->setFirstName(c.text(st, "ZGIVENNAME"));
                    person->setFullName(c.text(st, "ZFULLNAME"));
                    // This table fills the last name from ZHIGHLIGHTEDNAME and sets no nickname;
                    // the favourites in readAddressBook do the reverse.
                    person->setLastName(c.text(st, "ZHIGHLIGHTEDNAME"));
                    appendContact(*this, contactJid(id), c.text(st, "ZPHONENUMBER"), person);
                    return true;
                });
    // Contacts appended before a failure remain, but the section's single progress step is not
    // taken.
    if (!read)
        return false;
    progress.setProgressInc(sectionIndex, 1, notifyType);
    return true;
}

} // namespace velmor
