// The phone's settings files: name order and the owner's numbers.
#include "kit/fake_app_services.h"
#include "kit/phone_settings.h"
#include "model/common_controller.h"
#include "readers/sms/phone_settings.h"
#include "readers/sms/sms_message_manager.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace velmor;

namespace {

// The setting lives in a process-wide controller and not in the store, so a value left by one test
// would be seen by the next. The fixture resets it both before and after each test.
const QString kFamilyFirst = QStringLiteral("DisplayNameOrderReverseIniDeviceSettings");

class PhoneSettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        commonController::sharedInstance().setVar(kFamilyFirst, QVariant());
        // The current source is set before the folder is asked for, and the store reads its
        // settings files from the folder that the tests write to.
        services.currentSource = HistoryIndexCellBackup;
        folder = services.typeDataDir(HistoryIndexCellBackup);
        store.setSourceFolder(folder);
    }
    void TearDown() override { commonController::sharedInstance().setVar(kFamilyFirst, QVariant()); }

    bool familyFirst() { return commonController::sharedInstance().getVar(kFamilyFirst, QVariant()).toBool(); }
    // Collects the owner's numbers in index order. The order matters because messages refer to an
    // own number by its index.
    QStringList myIDs()
    {
        QStringList out;
        for (qint64 i = 0; i < store.myIDCount(); ++i)
            out << store.GetMyID(i);
        return out;
    }

    kit::FakeAppServices services;
    QString folder;
    SMSMessageManager store;
};

} // namespace

// Missing settings files are a normal case: the read reports success and leaves the defaults.
TEST_F(PhoneSettingsTest, WithoutFilesNothingIsSet)
{
    EXPECT_TRUE(store.readSettingsiDevice());
    EXPECT_FALSE(familyFirst());
    EXPECT_EQ(store.myIDCount(), 0);
}

TEST_F(PhoneSettingsTest, NameOrderBelongsToThePhoneBeingRead)
{
    // Value 1 stands for given name first and 2 for family name first. The false result is checked
    // before the true one, so a reader that sets the flag whenever the key exists would fail.
    kit::writeGlobalPreferences(folder, {{"NSPersonNameDefaultDisplayNameOrder", 1}});
    store.readSettingsiDevice();
    EXPECT_FALSE(familyFirst());

    kit::writeGlobalPreferences(folder, {{"NSPersonNameDefaultDisplayNameOrder", 2}});
    store.readSettingsiDevice();
    EXPECT_TRUE(familyFirst());

    // The next phone shows given names first (no key): the setting does not carry over.
    QFile::remove(folder + ".GlobalPreferences.plist");
    store.readSettingsiDevice();
    EXPECT_FALSE(familyFirst());
}

TEST_F(PhoneSettingsTest, OwnNumbersOfTheCellularProvider)
{
    // Of the four blobs, just the second adds numbers. The first belongs to another provider, the
    // third is cut short, and the last is a string and not bytes. The empty number is dropped, and
    // the others are reduced to digits, so "+44 20-7946-0000" becomes 442079460000.
    kit::writeTelephonyUtilities(
        folder, {kit::telephonyProviderBlob({.providerName = "com.example.voip", .phoneNumbers = {"+1 555 000 0001"}}),
                 kit::telephonyProviderBlob({.phoneNumbers = {"+1 (555) 010-2000", "", "+44 20-7946-0000"},
                                             .unknownField12 = true, .packedU13 = true}),
                 QByteArray("\x0a\xff\x01", 3), // truncated: skipped
                 QStringLiteral("not a blob")});
    store.readSettingsiDevice();
    // The numbers keep the order of the file. Adding the first one again returns its existing
    // index 0, so a number met in a message does not create a second entry.
    EXPECT_EQ(myIDs(), QStringList({"15550102000", "442079460000"}));
    // Numbers met later in the messages come after them.
    EXPECT_EQ(store.AddMyID("15550102000"), 0);
}

TEST(TelephonyProviders, BlobsThatAreNotProvidersAreSkipped)
{
    const QByteArray good = kit::telephonyProviderBlob({.phoneNumbers = {"+15550100"}});
    // A bad blob costs only itself and a bad number only that number. In the UTF-8 case two
    // letters are replaced by two invalid bytes, so the lengths inside the blob stay right and "+1
    // 555" after it is still read as 1555.
    struct Case {
        const char* name;
        QVariant value;
        QStringList numbers;
    } cases[] = {
        {"not an array", QVariant(good), {}},
        {"array of one blob", QVariantList{good}, {"15550100"}},
        {"no provider name", QVariantList{kit::telephonyProviderBlob({.providerName = QString(), .phoneNumbers = {"1"}})}, {}},
        {"empty provider name", QVariantList{kit::telephonyProviderBlob({.providerName = "", .phoneNumbers = {"1"}})}, {}},
        {"number that is no UTF-8",
         QVariantList{kit::telephonyProviderBlob({.phoneNumbers = {"QQ", "+1 555"}}).replace("QQ", "\xff\xfe")},
         {"1555"}},
        {"garbage", QVariantList{QByteArray("\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff", 11)}, {}},
        {"empty", QVariantList{QByteArray()}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ownNumbersFromRegisteredProviders(c.value), c.numbers) << c.name;
}
