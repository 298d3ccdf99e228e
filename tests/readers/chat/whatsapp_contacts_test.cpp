// WhatsApp's contacts databases, both generations, as named participants.
#include "whatsapp_fixture.h"

using namespace velmor;
using namespace velmor::test;

namespace {

using ContactsTest = WhatsappTest;
using Gen = kit::WhatsAppContactsGeneration;

// Flat copy of one account and its person record, so the tests can compare plain strings.
// contactsOf fills it by position and all six fields are QString, so a changed field order would
// still compile and put names in the wrong places.
struct Contact {
    QString jid;
    QString address;
    QString first, last, full, nick;
};

// Looks the JID up exactly as given, without normalising it, and keeps the order of the store's
// list, which lets a test check which of two accounts came first. A JID without contacts gives an
// empty list.
QList<Contact> contactsOf(WhatsappMessageManager& store, const QString& jid)
{
    QList<Contact> out;
    for (const TMessageAccountRecordPtr& a : store.AddressBookContactTDictionary().value(jid)) {
        const TMessagePersonRecordPtr p = a->ABPersonRecord();
        out.append({a->Key(), a->getAddresses(0), p->FirstName(), p->LastName(), p->FullName(), p->NickName()});
    }
    return out;
}

// Five rows go in and two are expected back: the first and the last. The others each break one
// condition: status 0, status 2, or an empty id.
TEST_F(ContactsTest, NewerDatabaseTakesOnlyPhoneStatusOneAndMapsItsNames)
{
    kit::WhatsAppContactsDb db(path("ContactsV2.sqlite"));
    // The newer database gets its last name from highlightedName: "Berg" here is what LastName()
    // must return below.
    db.addContact({.whatsappID = "4915550001", .phone = "+49 1555 0001", .fullName = "Anna Berg",
                   .firstName = "Anna", .highlightedName = "Berg"});
    db.addContact({.whatsappID = "4915550002", .fullName = "Not on WhatsApp", .phoneStatus = 0});
    db.addContact({.whatsappID = "4915550003", .fullName = "Unknown state", .phoneStatus = 2});
    db.addContact({.whatsappID = "", .fullName = "No id"});
    db.addContact({.whatsappID = "4915550004", .phone = "+49 1555 0004", .nullNames = true});
    db.close();
    store.setFAddressBookDBPath(path("ContactsV2.sqlite"));
    ASSERT_TRUE(store.readAddressBookV2(2, 20, ProgressNotifyMain));

    EXPECT_EQ(store.AddressBookContactTDictionary().size(), 2);
    const QList<Contact> anna = contactsOf(store, kAnna);
    ASSERT_EQ(anna.size(), 1);
    EXPECT_EQ(anna[0].jid, kAnna);
    EXPECT_EQ(anna[0].address, "+49 1555 0001");
    EXPECT_EQ(anna[0].first, "Anna");
    EXPECT_EQ(anna[0].last, "Berg");
    EXPECT_EQ(anna[0].full, "Anna Berg");
    // NULL names still give a contact, with empty names.
    const QList<Contact> nameless = contactsOf(store, "4915550004@s.whatsapp.net");
    ASSERT_EQ(nameless.size(), 1);
    EXPECT_EQ(nameless[0].full, "");
    EXPECT_EQ(nameless[0].address, "+49 1555 0004");
    // The bar has to end on 20, the second argument of the read, even though three of the five
    // rows were passed over.
    EXPECT_EQ(services.bar.value, 20);
}

// One readAddressBook call fills two dictionaries, contacts and phone statuses, both keyed by the
// full JID and both holding a list per key.
TEST_F(ContactsTest, OlderDatabaseReadsFavouritesAndStatusesInRowOrder)
{
    kit::WhatsAppContactsDb db(path("Contacts.sqlite"), Gen::Contacts);
    db.addContact({.whatsappID = "4915550001", .phone = "+49 1555 0001", .fullName = "Anna Berg",
                   .firstName = "Anna", .nickName = "Annie"});
    // The first row has the bare number and this one the full JID. Both must end up under kAnna,
    // or the list checked below would hold one account instead of two.
    db.addContact({.whatsappID = "4915550001@s.whatsapp.net", .phone = "+49 1555 0009", .fullName = "Anna (work)"});
    db.addStatus({.whatsappID = "4915550001", .phone = 4915550001, .picturePath = "Media/Profile/4915550001",
                  .pictureID = "p1", .text = "Hey there"});
    // Same id as the status before it, so it must be appended to that list and not replace it:
    // "p1" stays at index 0 and "p0" follows at index 1.
    db.addStatus({.whatsappID = "4915550001", .picturePath = "Media/Profile/older", .pictureID = "p0"});
    db.addStatus({.whatsappID = "", .text = "skipped"});
    db.close();
    store.setFAddressBookDBPath(path("Contacts.sqlite"));
    ASSERT_TRUE(store.readAddressBook(2, 20, ProgressNotifyMain));

    // Two favourites of one JID: two accounts, the first row's first.
    const QList<Contact> anna = contactsOf(store, kAnna);
    ASSERT_EQ(anna.size(), 2);
    EXPECT_EQ(anna[0].full, "Anna Berg");
    EXPECT_EQ(anna[0].first, "Anna");
    EXPECT_EQ(anna[0].nick, "Annie");
    EXPECT_EQ(anna[0].address, "+49 1555 0001");
    EXPECT_EQ(anna[1].full, "Anna (work)");
    const QList<TWhatsappPhoneStatusPtr> statuses = store.PhoneStatusDictionary().value(kAnna);
    ASSERT_EQ(statuses.size(), 2);
    EXPECT_EQ(statuses[0]->ZPICTUREID(), "p1");
    // 4915550001 is above 4294967295, the largest unsigned 32-bit value, so the number survives
    // only if it is read and kept in 64 bits.
    EXPECT_EQ(statuses[0]->ZPHONE(), 4915550001ULL);
    EXPECT_EQ(statuses[0]->ZTEXT(), "Hey there");
    EXPECT_EQ(statuses[0]->ZWHATSAPPID(), kAnna);
    EXPECT_EQ(statuses[1]->ZPICTUREID(), "p0");
    // Three status rows make one key: two share Anna's JID and the one with an empty id is
    // dropped.
    EXPECT_EQ(store.PhoneStatusDictionary().size(), 1);
    EXPECT_EQ(services.bar.value, 20);
}

// A bare number gains "@s.whatsapp.net"; an id that already has a domain keeps it, in lower case.
// So "81234567890123@LID" is found under "81234567890123@lid" and gets no second suffix.
TEST_F(ContactsTest, JidsKeepTheirUserSuffixInAnyCaseAndCompareByLowerCaseDomain)
{
    const struct {
        QString id;
        QString jid;
    } cases[] = {
        {"4915550001", "4915550001@s.whatsapp.net"},
        {"4915550002@s.whatsapp.net", "4915550002@s.whatsapp.net"},
        {"4915550003@S.WHATSAPP.NET", "4915550003@s.whatsapp.net"},
        {"81234567890123@LID", "81234567890123@lid"},
    };
    kit::WhatsAppContactsDb db(path("ContactsV2.sqlite"));
    // The id doubles as the full name, so the name that comes back shows which stored row a
    // normalised JID led to.
    for (const auto& c : cases)
        db.addContact({.whatsappID = c.id, .fullName = c.id});
    db.close();
    store.setFAddressBookDBPath(path("ContactsV2.sqlite"));
    ASSERT_TRUE(store.readAddressBookV2(2, 20, ProgressNotifyMain));
    for (const auto& c : cases)
        EXPECT_EQ(contactsOf(store, c.jid).value(0).full, c.id) << c.id.toStdString();

    // The contact stored in capitals names the chat's lower-case JID.
    kit::ChatStorageDb chats(path("ChatStorage.sqlite"));
    // Three spellings of one domain meet here: lower case in the session, mixed case in the
    // message and capitals in the contacts database.
    const qint64 s = chats.addSession({.jid = "4915550003@s.whatsapp.net"});
    chats.addMessage({.session = s, .text = "hi", .time = 1600000000, .fromJid = "4915550003@S.WhatsApp.Net",
                      .toJid = kOwner});
    chats.close();
    ASSERT_TRUE(readChats());
    // The capitals are expected, because they are the contact's full name as stored above; only
    // the key was put in lower case.
    EXPECT_EQ(store.GetContactNames(*live(1), 0, 0), "4915550003@S.WHATSAPP.NET");
}

// A missing status table fails the whole read: the valid favourite added here must not reach the
// address book either.
TEST_F(ContactsTest, OlderDatabaseWithoutStatusTableReadsNothing)
{
    kit::WhatsAppContactsDb db(path("Contacts.sqlite"), Gen::Contacts, false);
    db.addContact({.whatsappID = "4915550001", .fullName = "Anna"});
    db.close();
    store.setFAddressBookDBPath(path("Contacts.sqlite"));
    EXPECT_FALSE(store.readAddressBook(2, 20, ProgressNotifyMain));
    EXPECT_TRUE(store.AddressBookContactTDictionary().isEmpty());

    store.setFAddressBookDBPath(path("absent.sqlite"));
    EXPECT_FALSE(store.readAddressBookV2(2, 20, ProgressNotifyMain));
    // SQLite creates a missing file when it is opened with the create flag, so this checks that a
    // failed read leaves no empty database behind.
    EXPECT_FALSE(QFileInfo::exists(path("absent.sqlite")));
}

} // namespace
