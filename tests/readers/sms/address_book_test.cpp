// Reading the phone's address book and its pictures, and matching addresses to contacts.
#include "kit/address_book.h"
#include "kit/fake_app_services.h"
#include "model/common_controller.h"
#include "readers/sms/sms_message_manager.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velmor;

namespace {

class AddressBookTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        commonController::sharedInstance().setVar("DisplayNameOrderReverseIniDeviceSettings", QVariant());
        commonController::sharedInstance().setVar("CONST_CURRENTTHREADUNDER", QVariant());
        store.setFAddressBookDBPath(dir.filePath("au.bws"));
        store.setFAddressBookImagesDBPath(dir.filePath("iu.bws"));
    }
    void TearDown() override
    {
        commonController::sharedInstance().setVar("CONST_CURRENTTHREADUNDER", QVariant());
    }

    // Matches an address and answers the contact's first name (or "-" for none) and the key.
    std::pair<QString, QString> match(const QString& address, const QString& handle = "1")
    {
        QString key;
        const TMessagePersonRecordPtr person = store.GetABPersonObjectFromAddress(address, handle, true, &key);
        return {person ? person->FirstName() : QStringLiteral("-"), key};
    }

    QTemporaryDir dir;
    kit::FakeAppServices services;
    SMSMessageManager store;
};

} // namespace

TEST_F(AddressBookTest, ReadsContactsWithTheirAddressesAndProgress)
{
    {
        kit::AddressBook ab(dir.filePath("au.bws"));
        const qint64 anna = ab.addPerson({.first = "Anna", .last = "Berg", .middle = "M", .organization = "Acme",
                                          .nickname = "Annie", .jobTitle = "Pilot", .previousFamilyName = "Ek"});
        ab.addPhone(anna, "+1 (555) 010-2000");
        ab.addEmail(anna, "anna@example.com");
        ab.addPerson({.organization = "Only Org"});
    }
    ASSERT_TRUE(store.readAddressBook(2, 6, ProgressNotifyMain));

    ASSERT_EQ(store.ABPersonDictionary().size(), 2);
    const TMessagePersonRecordPtr anna = store.ABPersonDictionary().value("1");
    ASSERT_TRUE(anna);
    EXPECT_EQ(anna->Key(), "1");
    EXPECT_EQ(anna->FirstName(), "Anna");
    EXPECT_EQ(anna->LastName(), "Berg");
    EXPECT_EQ(anna->Middle(), "M");
    EXPECT_EQ(anna->NickName(), "Annie");
    EXPECT_EQ(anna->JobTitle(), "Pilot");
    EXPECT_EQ(anna->PreviousFamilyName(), "Ek");
    EXPECT_EQ(anna->DataKeys(), "1,2");
    // NULL text columns read as the empty text.
    EXPECT_EQ(store.ABPersonDictionary().value("2")->FirstName(), "");
    EXPECT_FALSE(store.ABPersonDictionary().value("2")->FirstName().isNull());

    const TABMultiValueRecordPtr phone = store.ABMultiValueDictionary().value("1");
    ASSERT_TRUE(phone);
    EXPECT_EQ(phone->value(), "15550102000");
    EXPECT_EQ(phone->record_id(), "1");
    EXPECT_EQ(phone->SourceType(), 1u);
    EXPECT_EQ(store.AddressToMultiValueID().value("anna@example.com"), "2");
    EXPECT_EQ(store.ABPhoneLastFourDictionary().value("2000"), QStringList{"1"});

    // One section of 6 %, walked to its end in three steps.
    EXPECT_EQ(services.bar.value, 6);
    EXPECT_EQ(services.sections().mainProgressDictionary().value(2).max, 3);
}

TEST_F(AddressBookTest, MissingFileAnswersNoAndCreatesNothing)
{
    EXPECT_FALSE(store.readAddressBook(1, 6, ProgressNotifyMain));
    EXPECT_FALSE(store.readAddressBookImages(2, 2, ProgressNotifyMain));
    EXPECT_FALSE(QFile::exists(dir.filePath("au.bws")));
    EXPECT_FALSE(QFile::exists(dir.filePath("iu.bws")));
    // Matching then makes up a contact for every address.
    EXPECT_EQ(match("+1 555 010 2000"), std::make_pair(QString(""), QString("NONECONTACT-1-15550102000")));
}

TEST_F(AddressBookTest, PicturesFirstNonEmptyRowWins)
{
    {
        kit::AddressBook ab(dir.filePath("au.bws"));
        ab.addPerson({.first = "Anna"});
        ab.addPerson({.first = "Bo"});
        kit::AddressBookImages images(dir.filePath("iu.bws"));
        images.addImage(1, QByteArray());          // empty: skipped
        images.addImage(1, kit::tinyPng(4, 0xff0000));
        images.addImage(1, kit::tinyPng(8, 0x00ff00));
        images.addImage(7, kit::tinyPng());        // no such contact
    }
    ASSERT_TRUE(store.readAddressBook(1, 6, ProgressNotifyMain));
    ASSERT_TRUE(store.readAddressBookImages(2, 2, ProgressNotifyMain));
    EXPECT_EQ(store.ABPersonDictionary().value("1")->icon(), kit::tinyPng(4, 0xff0000));
    EXPECT_TRUE(store.ABPersonDictionary().value("2")->icon().isEmpty());
    EXPECT_EQ(services.bar.value, 8);
}

TEST_F(AddressBookTest, WithoutLastFourTableNumbersMatchOnlyExactly)
{
    {
        kit::AddressBook ab(dir.filePath("au.bws"), {.lastFourTable = false});
        const qint64 anna = ab.addPerson({.first = "Anna"});
        ab.addPhone(anna, "+1 (555) 010-2000");
    }
    ASSERT_TRUE(store.readAddressBook(1, 6, ProgressNotifyMain));
    EXPECT_EQ(match("+15550102000"), std::make_pair(QString("Anna"), QString("1")));
    EXPECT_EQ(match("5550102000"), std::make_pair(QString(""), QString("NONECONTACT-1-5550102000")));
}

TEST_F(AddressBookTest, PhoneNumbersMatchByCommonEnding)
{
    {
        kit::AddressBook ab(dir.filePath("au.bws"));
        const qint64 anna = ab.addPerson({.first = "Anna"});
        ab.addPhone(anna, "+1 (555) 010-2000");  // 15550102000
        const qint64 bo = ab.addPerson({.first = "Bo"});
        ab.addPhone(bo, "+44 555 010 2000");     // 445550102000: same last 10 digits
        const qint64 cy = ab.addPerson({.first = "Cy"});
        ab.addPhone(cy, "+1 (666) 010-2000");    // 16660102000: same last 7 digits
        const qint64 di = ab.addPerson({.first = "Di"});
        ab.addEmail(di, "di@example.com");
    }
    ASSERT_TRUE(store.readAddressBook(1, 6, ProgressNotifyMain));

    struct Case {
        const char* address;
        const char* name;
        const char* key;
    } cases[] = {
        {"+1 (555) 010-2000", "Anna", "1"},    // exact cleaned value
        {"5550102000", "Anna", "1"},           // no country code: ending of 10, the earlier id wins the tie
        {"445550102000", "Bo", "2"},           // exact
        {"0445550102000", "Bo", "2"},          // ending of 12 beats Anna's 10
        {"0102000", "Anna", "1"},              // 7 digits: the whole short number must match (M = 7)
        {"9990102000", "", "NONECONTACT-1-9990102000"}, // ending of 7 < 9: nobody
        {"di@example.com", "Di", "4"},
        {"xdi@example.com", "", "NONECONTACT-1-xdi@example.com"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(match(c.address), std::make_pair(QString(c.name), QString(c.key))) << c.address;
    // A number matched by its ending is cached under its cleaned form.
    EXPECT_EQ(store.AddressToMultiValueID().value("5550102000"), "1");
}

TEST_F(AddressBookTest, MinimumEndingOfEmailAddresses)
{
    // An address with "@" at 4 and 16 characters needs an ending of all 16; one with "@" at
    // 12 and 18 characters needs 15.
    struct Case {
        const char* address;
        const char* known;
        bool matched;
    } cases[] = {
        {"anna@example.com", "xanna@example.com", true},      // ending 16
        {"anna@example.com", "xnna@example.com", false},      // ending 15
        {"abcdefghijkl@x.com", "zzzdefghijkl@x.com", true},   // ending 15
        {"abcdefghijkl@x.com", "zzzzefghijkl@x.com", false},  // ending 14
    };
    for (const Case& c : cases) {
        store.clear();
        auto person = std::make_shared<TMessagePersonRecord>();
        person->setFirstName("Mail");
        store.AddToABPerson("1", person);
        store.AddToABMultiValue("1", "1", c.known, 1);
        store.AddToABPhoneLastFour(".com", "1");
        EXPECT_EQ(match(c.address).first, c.matched ? "Mail" : "") << c.address << " / " << c.known;
    }
}

TEST_F(AddressBookTest, MadeUpContactsAreFoundAgain)
{
    // No address book: the first message from an address makes up a nameless contact.
    QString key1;
    const TMessagePersonRecordPtr first = store.GetABPersonObjectFromAddress("+1 555 010 2000", "12", true, &key1);
    ASSERT_TRUE(first);
    EXPECT_EQ(key1, "NONECONTACT-12-15550102000");
    EXPECT_EQ(first->Key(), key1);
    EXPECT_EQ(first->FullName(), "");
    EXPECT_EQ(store.ABMultiValueDictionary().value(key1)->SourceType(), 2u);

    // The same handle and address: the same contact, SMS or iMessage alike.
    QString key2;
    EXPECT_EQ(store.GetABPersonObjectFromAddress("15550102000", "12", false, &key2), first);
    EXPECT_EQ(key2, key1);

    // Another handle with the same address finds it through the last-four index and caches it.
    QString key3;
    EXPECT_EQ(store.GetABPersonObjectFromAddress("15550102000", "13", true, &key3), first);
    EXPECT_EQ(key3, key1);
    EXPECT_EQ(store.AddressToMultiValueID().value("15550102000"), key1);
}

// Made-up contacts are candidates like the address book's numbers: found by the ending
// that counts, among those filed under the same last four, the longest ending first and of
// equal endings the one added first, whichever kind it is.
TEST_F(AddressBookTest, MadeUpContactsMatchLikeBookNumbers)
{
    const auto key = [this](const QString& address, const QString& handle) { return match(address, handle).second; };
    // Many e-mail addresses share ".com": each makes its own contact, and another handle of
    // any of them finds that one.
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(key(QString("person%1@example.com").arg(i), QString::number(100 + i)),
                  QString("NONECONTACT-%1-person%2@example.com").arg(100 + i).arg(i));
    EXPECT_EQ(key("person7@example.com", "900"), "NONECONTACT-107-person7@example.com");
    EXPECT_EQ(key("xperson7@example.com", "901"), "NONECONTACT-901-xperson7@example.com") << "an ending of 19 < 20";
    EXPECT_EQ(key("longname12345@example.com", "902"), "NONECONTACT-902-longname12345@example.com");
    EXPECT_EQ(key("zzzzname12345@example.com", "903"), "NONECONTACT-902-longname12345@example.com") << "21 of 21";
    EXPECT_EQ(key("zzzzzame12345@example.com", "904"), "NONECONTACT-904-zzzzzame12345@example.com") << "20 < 21";

    // A number with its country code is found without it, and the other way round.
    EXPECT_EQ(key("+1 555 010 2000", "1"), "NONECONTACT-1-15550102000");
    EXPECT_EQ(key("5550102000", "2"), "NONECONTACT-1-15550102000");
    EXPECT_EQ(key("445550102000", "3"), "NONECONTACT-1-15550102000") << "ending 10 of at least 9";

    // Short codes: the whole code must match, only among the same last four.
    EXPECT_EQ(key("51234", "10"), "NONECONTACT-10-51234");
    EXPECT_EQ(key("234", "11"), "NONECONTACT-11-234") << "51234 is filed under 1234, not 234";
    EXPECT_EQ(key("234", "12"), "NONECONTACT-11-234");
    EXPECT_EQ(key("1234", "13"), "NONECONTACT-10-51234");

    // Equal endings: the candidate added first wins, a book number or a made-up contact.
    auto person = std::make_shared<TMessagePersonRecord>();
    person->setFirstName("Book");
    store.AddToABPerson("p", person);
    store.AddToABMultiValue("b1", "p", "9912345", 1);
    store.AddToABPhoneLastFour("2345", "b1");
    EXPECT_EQ(key("8812345", "20"), "NONECONTACT-20-8812345") << "an ending of 5 < 7";
    EXPECT_EQ(match("12345", "21"), std::make_pair(QString("Book"), QString("b1"))) << "5 and 5: the book came first";
    store.AddToABMultiValue("b2", "p", "7767890", 1);
    EXPECT_EQ(key("6667890", "22"), "NONECONTACT-22-6667890");
    store.AddToABPhoneLastFour("7890", "b2"); // the book's number filed after the made-up one
    EXPECT_EQ(key("67890", "23"), "NONECONTACT-22-6667890") << "5 and 5: the made-up contact came first";
    EXPECT_EQ(store.ABPhoneLastFourDictionary().value("7890"), (QStringList{"NONECONTACT-22-6667890", "b2"}));
}

TEST_F(AddressBookTest, HandleWithoutAddressIsUnknown)
{
    QString key;
    const TMessagePersonRecordPtr unknown = store.GetABPersonObjectFromAddress("", "7", true, &key);
    ASSERT_TRUE(unknown);
    EXPECT_EQ(key, "NONECONTACT-7-");
    EXPECT_EQ(unknown->FullName(), "Unknown");
    EXPECT_EQ(store.ABMultiValueDictionary().value(key)->SourceType(), 3u);
    EXPECT_EQ(store.ABMultiValueDictionary().value(key)->value(), "7");
    EXPECT_TRUE(store.ABPhoneLastFourDictionary().isEmpty());
    // Made afresh, under the same key, on every lookup.
    QString again;
    EXPECT_NE(store.GetABPersonObjectFromAddress("", "7", true, &again), unknown);
    EXPECT_EQ(again, key);
    // Neither address nor handle: nothing.
    EXPECT_EQ(store.GetABPersonObjectFromAddress("", "", true, &again), nullptr);
    EXPECT_EQ(again, "");
}

TEST_F(AddressBookTest, ConversationKeys)
{
    {
        kit::AddressBook ab(dir.filePath("au.bws"));
        const qint64 anna = ab.addPerson({.first = "Anna"});
        ab.addPhone(anna, "+1 (555) 010-2000");
        ab.addEmail(anna, "anna@example.com");
    }
    ASSERT_TRUE(store.readAddressBook(1, 6, ProgressNotifyMain));
    auto keyOf = [&](const QString& address) {
        QString addressKey;
        const TMessagePersonRecordPtr person = store.GetABPersonObjectFromAddress(address, "1", true, &addressKey);
        return SMSMessageManager::GenerateMessageIndexRecordKey(person, addressKey);
    };

    // One conversation per contact by default ("1" or absent) ...
    EXPECT_EQ(keyOf("+15550102000"), "1");
    EXPECT_EQ(keyOf("anna@example.com"), "1");
    // ... one per address with "2".
    commonController::sharedInstance().setVar("CONST_CURRENTTHREADUNDER", "2");
    EXPECT_EQ(keyOf("+15550102000"), "1");
    EXPECT_EQ(keyOf("anna@example.com"), "2");
    // An address nobody owns is filed under its made-up key whatever the setting.
    EXPECT_EQ(keyOf("+15559999999"), "NONECONTACT-1-15559999999");
    commonController::sharedInstance().setVar("CONST_CURRENTTHREADUNDER", "1");
    EXPECT_EQ(keyOf("+15559999999"), "NONECONTACT-1-15559999999");

    EXPECT_EQ(SMSMessageManager::GenerateMessageIndexRecordKey(QString("chat1234")), "NONECONTACTG" "chat1234");
    EXPECT_EQ(SMSMessageManager::GenerateMessageIndexRecordKey(QString()), "NONECONTACTG");
}

TEST(ContactMatchingHelpers, SuffixAndLastFour)
{
    EXPECT_EQ(SMSMessageManager::sameSuffixCount("15550102000", "5550102000"), 10);
    EXPECT_EQ(SMSMessageManager::sameSuffixCount("abc", "xbd"), 0);
    EXPECT_EQ(SMSMessageManager::sameSuffixCount("", "123"), 0);
    EXPECT_EQ(SMSMessageManager::address4Digits("15550102000"), "2000");
    EXPECT_EQ(SMSMessageManager::address4Digits("911"), "911");
}
