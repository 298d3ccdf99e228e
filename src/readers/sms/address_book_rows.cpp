// The phone's address book: "AddressBook.sqlitedb" (ABPhoneLastFour, ABMultiValue,
// ABPerson) and "AddressBookImages.sqlitedb" (ABFullSizeImage), read into the store's
// four contact tables.
#include "model/common_controller.h"
#include "readers/sms/sms_message_manager.h"

#include <algorithm>

namespace velmor {

namespace {

// ABPerson columns and the contact field each fills. FirstName, LastName, Organization,
// Key and DataKeys are always set; the others only when their column exists.
struct PersonColumn {
    const char* column;
    // The setter takes text, so every column, Birthday included, is handed over as a string.
    void (TMessagePersonRecord::*set)(const QString&);
    // When the column is absent, true still calls the setter with an empty string, while false
    // leaves the record's field untouched.
    bool always;
};

// The names must match ABPerson's columns, except MultiValueIDList, which is the alias that the
// contact query in readAddressBook() gives to its joined address ids.
const PersonColumn kPersonColumns[] = {
    {"First", &TMessagePersonRecord::setFirstName, true},
    {"Last", &TMessagePersonRecord::setLastName, true},
    {"Organization", &TMessagePersonRecord::setOrganization, true},
    {"MultiValueIDList", &TMessagePersonRecord::setDataKeys, true},
    {"Department", &TMessagePersonRecord::setDepartment, false},
    {"JobTitle", &TMessagePersonRecord::setJobTitle, false},
    {"Nickname", &TMessagePersonRecord::setNickName, false},
    {"Prefix", &TMessagePersonRecord::setPrefix, false},
    {"Suffix", &TMessagePersonRecord::setSuffix, false},
    {"Middle", &TMessagePersonRecord::setMiddle, false},
    {"Note", &TMessagePersonRecord::setNote, false},
    {"Birthday", &TMessagePersonRecord::setBirthday, false},
    {"FirstPhonetic", &TMessagePersonRecord::setPhoneticFirstName, false},
    {"MiddlePhonetic", &TMessagePersonRecord::setPhoneticMiddleName, false},
    {"LastPhonetic", &TMessagePersonRecord::setPhoneticLastName, false},
    {"PreviousFamilyName", &TMessagePersonRecord::setPreviousFamilyName, false},
};

} // namespace

// Fills the tables in three independent passes. A pass that fails only leaves its progress step
// out; the result is false solely when the database cannot be opened, so true does not mean that
// each table was read.
bool SMSMessageManager::readAddressBook(unsigned sectionIndex, unsigned sectionPercent, unsigned notifyType)
{
    const SqliteDb db = openReported(FAddressBookDBPath());
    if (!db)
        return false;
    progressSetup(sectionIndex, sectionPercent, 3, notifyType);

    // The phone's own index of phone numbers by their last four digits.
    {
        const bool read = TableRowReader(db, &readReport(), QStringLiteral("ABPhoneLastFour"),
                                         {QStringLiteral("ABPhoneLastFour")})
                              .run(
                                  [](const RowFilter& f) {
                                      // The ROWID order matters: AddToABPhoneLastFour() numbers
                                      // the entries as they arrive, and that number later decides
                                      // the order of the ids.
                                      return QStringLiteral("SELECT multivalue_id, value FROM ABPhoneLastFour "
                                                            "WHERE %1 ORDER BY ROWID")
                                          .arg(f.rows(QStringLiteral("ABPhoneLastFour"), QStringLiteral("ROWID")));
                                  },
                                  [&](const SqliteStatement& st) {
                                      // The arguments are swapped against the SELECT: column 1 is
                                      // the four digits, which become the key, and column 0 the id
                                      // of the address.
                                      AddToABPhoneLastFour(st.textAt(1), st.textAt(0));
                                      return true;
                                  });
        if (read)
            progressPos(sectionIndex, 1, notifyType);
    }

    // Phone numbers and e-mail addresses.
    {
        const bool read =
            TableRowReader(db, &readReport(), QStringLiteral("ABMultiValue"), {QStringLiteral("ABMultiValue")})
                .run(
                    [](const RowFilter& f) {
                        return QStringLiteral("SELECT UID,record_id,value FROM ABMultiValue WHERE %1 ORDER BY ROWID")
                            .arg(f.rows(QStringLiteral("ABMultiValue"), QStringLiteral("ROWID")));
                    },
                    [&](const SqliteStatement& st) {
                        const QString uid = st.textAt(0);
                        // The cleaned form is both stored and used as the key of
                        // addressToMultiValueID_, so a lookup there has to clean its address the
                        // same way.
                        const QString value = addressClean(st.textAt(2));
                        AddToABMultiValue(uid, st.textAt(1), value, ABMultiValueFromAddressBook);
                        addressToMultiValueID_.insert(value, uid);
                        return true;
                    });
        if (read)
            progressPos(sectionIndex, 2, notifyType);
    }

    // Contacts with the ids of their addresses.
    {
        // An unset setting gives an invalid QVariant, which toBool() turns into false, so the
        // contacts then come in LastSort order.
        const bool familyFirst =
            commonController::sharedInstance()
                .getVar(QStringLiteral("DisplayNameOrderReverseIniDeviceSettings"), QVariant())
                .toBool();
        const QString sortColumn = familyFirst ? QStringLiteral("FirstSort") : QStringLiteral("LastSort");
        bool first = true;
        bool hasRowID = false;
        const bool read =
            TableRowReader(db, &readReport(), QStringLiteral("ABPerson"),
                           {QStringLiteral("ABPerson"), QStringLiteral("ABMultiValue")})
                .run(
                    [&](const RowFilter& f) {
                        // The left join keeps contacts without an address. The ABMultiValue filter
                        // belongs in the ON part: in WHERE it would drop each contact whose joined
                        // row is NULL. group_concat() puts the ids into one text, for example
                        // "12,15" for a contact with the addresses 12 and 15.
                        return QStringLiteral("SELECT A.*,group_concat(B.UID) as MultiValueIDList FROM ABPerson A "
                                              "left join ABMultiValue B on B.record_id=A.ROWID and %1 WHERE %2 "
                                              "GROUP BY A.ROWID order by A.%3, A.ROWID")
                            .arg(f.rows(QStringLiteral("ABMultiValue"), QStringLiteral("B.ROWID")),
                                 f.rows(QStringLiteral("ABPerson"), QStringLiteral("A.ROWID")), sortColumn);
                    },
                    [&](const SqliteStatement& st) {
                        // The columns are the same for all rows of the query, so the check by name
                        // runs on the first row only.
                        if (first) {
                            hasRowID = st.has(QStringLiteral("ROWID"));
                            first = false;
                        }
                        // A.* contains ROWID only if the table declares it as a column; without it
                        // there is no key to file a contact under.
                        if (!hasRowID)
                            return false;
                        auto person = std::make_shared<TMessagePersonRecord>();
                        for (const PersonColumn& c : kPersonColumns) {
                            const QString name = QString::fromLatin1(c.column);
                            if (c.always || st.has(name))
                                (person.get()->*c.set)(st.text(name, QString("")));
                        }
                        // The key is read by position, which relies on ROWID being the first
                        // column of ABPerson. The same text is later looked up as record_id by
                        // readAddressBookImages().
                        AddToABPerson(st.textAt(0), person);
                        return true;
                    });
        if (read)
            progressPos(sectionIndex, 3, notifyType);
    }
    return true;
}

// Needs readAddressBook() to have run: pictures are attached to the records already in abPerson_,
// and a picture whose record_id is not found there is skipped.
bool SMSMessageManager::readAddressBookImages(unsigned sectionIndex, unsigned sectionPercent, unsigned notifyType)
{
    const SqliteDb db = openReported(FAddressBookImagesDBPath());
    if (!db)
        return false;
    progressSetup(sectionIndex, sectionPercent, 1, notifyType);
    TableRowReader(db, &readReport(), QStringLiteral("ABFullSizeImage"), {QStringLiteral("ABFullSizeImage")})
        .run(
            [](const RowFilter& f) {
                return QStringLiteral("SELECT * FROM ABFullSizeImage WHERE %1 ORDER BY ROWID")
                    .arg(f.rows(QStringLiteral("ABFullSizeImage"), QStringLiteral("ROWID")));
            },
            [&](const SqliteStatement& st) {
                // SELECT * accepts any table layout, so the two columns needed are checked by name
                // before they are read.
                if (!st.has(QStringLiteral("record_id")) || !st.has(QStringLiteral("data")))
                    return false;
                const TMessagePersonRecordPtr person = abPerson_.value(st.text(QStringLiteral("record_id")));
                if (!person || !person->icon().isEmpty())
                    return true; // the first picture of a contact wins
                // An empty picture is not set, which leaves the icon empty and lets a later row of
                // the same contact supply one.
                const QByteArray data = st.blob(QStringLiteral("data"));
                if (!data.isEmpty())
                    person->seticon(data);
                return true;
            });
    progressPos(sectionIndex, 1, notifyType);
    return true;
}

void SMSMessageManager::AddToABPhoneLastFour(const QString& lastFour, const QString& multiValueID)
{
    if (lastFour.isEmpty())
        return;
    // The counter is raised before use, so the first entry gets 1. It runs across all endings, not
    // per ending, which gives the entries one common order.
    abPhoneLastFour_[lastFour].append({multiValueID, ++lastFourOrder_});
}

// Merges the phone's own index with the entries in madeUpByEnding_ and returns only the ids. It
// works on a copy, so repeated calls do not add the made-up entries twice.
QHash<QString, QStringList> SMSMessageManager::ABPhoneLastFourDictionary() const
{
    QHash<QString, QList<LastFourEntry>> all = abPhoneLastFour_;
    for (const auto& [backwards, entry] : madeUpByEnding_) {
        // The keys of madeUpByEnding_ are written backwards; "4321" has to be turned into "1234"
        // before address4Digits() can pick the group.
        QString value = backwards;
        std::reverse(value.begin(), value.end());
        all[address4Digits(value)].append(entry);
    }
    QHash<QString, QStringList> ids;
    for (auto it = all.begin(); it != all.end(); ++it) {
        // The made-up entries were appended at the end of their groups; sorting by order puts them
        // where they belong among the phone's own.
        std::sort(it->begin(), it->end(), [](const auto& a, const auto& b) { return a.order < b.order; });
        for (const LastFourEntry& entry : std::as_const(*it))
            ids[it.key()].append(entry.id);
    }
    return ids;
}

// Stores the value exactly as given; cleaning it is up to the caller, as readAddressBook() does.
void SMSMessageManager::AddToABMultiValue(const QString& multiValueID, const QString& recordID,
                                          const QString& value, quint64 sourceType)
{
    auto record = std::make_shared<TABMultiValueRecord>();
    record->setrecord_id(recordID);
    record->setvalue(value);
    record->setSourceType(sourceType);
    abMultiValue_.insert(multiValueID, record);
}

void SMSMessageManager::AddToABPerson(const QString& key, const TMessagePersonRecordPtr& person)
{
    if (!person)
        return;
    // The record carries its own key too, so code that holds only the record can still tell which
    // contact it is.
    person->setKey(key);
    abPerson_.insert(key, person);
}

} // namespace velmor
