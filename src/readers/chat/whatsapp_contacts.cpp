// WhatsApp's contacts databases: the older "Contacts.sqlite" (statuses, favourites with
// their phone numbers and names) and the newer "ContactsV2.sqlite" (the address book the
// app matched), read into AddressBookContactTDictionary by JID.
#include "model/app_services.h"
#include "readers/chat/whatsapp_message_manager.h"
#include "readers/chat/whatsapp_rows.h"

namespace velmor {

namespace {

void appendContact(WhatsappMessageManager& store, const QString& jid, const QString& phone,
                   const TMessagePersonRecordPtr& person)
{
    auto account = std::make_shared<TMessageAccountRecord>();
    account->setKey(jid);
    account->addAddress(phone);
    account->setABPersonRecord(person);
    const auto found = store.AddressBookContactTDictionary().constFind(jid);
    const QList<TMessageAccountRecordPtr> existing =
        found == store.AddressBookContactTDictionary().constEnd() ? QList<TMessageAccountRecordPtr>() : *found;
    store.AddToAddressBookContactDictionary(found == store.AddressBookContactTDictionary().constEnd() ? nullptr
                                                                                                      : &existing,
                                            account);
}

} // namespace

bool WhatsappMessageManager::readAddressBook(unsigned sectionIndex, unsigned sectionPercent, unsigned notifyType)
{
    if (!OpenDBAddressBook())
        return false;
    const ScopedClose closer([this] { CloseDBAddressBook(); });
    auto& progress = mainThreadProgress();
    progress.setupProgressSection(sectionIndex, sectionPercent, 3, notifyType);
    progress.setProgressInc(sectionIndex, 1, notifyType);

    {
        SqliteStatement st(databaseAddressBook(), QStringLiteral("SELECT * FROM ZWASTATUS"));
        if (!st.isValid())
            return false;
        RowColumns c;
        while (st.step()) {
            if (!c.found && !c.find(st, {"ZPHONE", "ZWHATSAPPID"}, {"ZPICTUREID", "ZPICTUREPATH", "ZTEXT"}))
                break;
            const QString id = c.text(st, "ZWHATSAPPID");
            if (id.isEmpty())
                continue;
            const QString jid = contactJid(id);
            auto status = std::make_shared<TWhatsappPhoneStatus>();
            status->setZPHONE(quint64(c.integer64(st, "ZPHONE")));
            status->setZPICTUREID(c.text(st, "ZPICTUREID"));
            status->setZPICTUREPATH(c.text(st, "ZPICTUREPATH"));
            status->setZTEXT(c.text(st, "ZTEXT"));
            status->setZWHATSAPPID(jid);
            PhoneStatusDictionary()[jid].append(status);
        }
    }
    progress.setProgressInc(sectionIndex, 1, notifyType);

    {
        SqliteStatement st(databaseAddressBook(),
                           QStringLiteral("select a.ZPHONE, b.ZLABEL, b.ZPHONE as PHONENUMBER, b.ZWHATSAPPID, "
                                          "c.ZFIRSTNAME, c.ZFULLNAME, c.ZNICKNAME from ZWAFAVORITE a left join "
                                          "ZWAPHONE b left join ZWACONTACT c where a.ZPHONE=b.Z_PK and "
                                          "b.ZCONTACT=c.Z_PK"));
        if (!st.isValid())
            return false;
        RowColumns c;
        while (st.step()) {
            if (!c.found
                && !c.find(st, {"ZWHATSAPPID", "ZPHONE"}, {"PHONENUMBER", "ZFIRSTNAME", "ZFULLNAME", "ZNICKNAME"}))
                break;
            const QString id = c.text(st, "ZWHATSAPPID");
            if (id.isEmpty())
                continue;
            auto person = std::make_shared<TMessagePersonRecord>();
            person->setFirstName(c.text(st, "ZFIRSTNAME"));
            person->setFullName(c.text(st, "ZFULLNAME"));
            person->setNickName(c.text(st, "ZNICKNAME"));
            appendContact(*this, contactJid(id), c.text(st, "PHONENUMBER"), person);
        }
    }
    progress.setProgressInc(sectionIndex, 1, notifyType);
    return true;
}

bool WhatsappMessageManager::readAddressBookV2(unsigned sectionIndex, unsigned sectionPercent, unsigned notifyType)
{
    if (!OpenDBAddressBook())
        return false;
    const ScopedClose closer([this] { CloseDBAddressBook(); });
    auto& progress = mainThreadProgress();
    progress.setupProgressSection(sectionIndex, sectionPercent, 1, notifyType);

    SqliteStatement st(databaseAddressBook(), QStringLiteral("select * from ZWAADDRESSBOOKCONTACT"));
    if (!st.isValid())
        return false;
    RowColumns c;
    while (st.step()) {
        if (!c.found
            && !c.find(st, {"ZPHONESTATUS", "ZWHATSAPPID"},
                       {"ZFULLNAME", "ZGIVENNAME", "ZHIGHLIGHTEDNAME", "ZPHONENUMBER"}))
            break;
        if (c.integer32(st, "ZPHONESTATUS") != 1)
            continue;
        const QString id = c.text(st, "ZWHATSAPPID");
        if (id.isEmpty())
            continue;
        auto person = std::make_shared<TMessagePersonRecord>();
        person->setFirstName(c.text(st, "ZGIVENNAME"));
        person->setFullName(c.text(st, "ZFULLNAME"));
        person->setLastName(c.text(st, "ZHIGHLIGHTEDNAME"));
        appendContact(*this, contactJid(id), c.text(st, "ZPHONENUMBER"), person);
    }
    progress.setProgressInc(sectionIndex, 1, notifyType);
    return true;
}

} // namespace velmor
