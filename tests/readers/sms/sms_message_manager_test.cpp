// The SMS store's own state and how it opens the phone's databases.
#include "kit/address_book.h"
#include "kit/fake_app_services.h"
#include "kit/phone_settings.h"
#include "kit/sms_db.h"
#include "model/common_controller.h"
#include "readers/sms/sms_message_manager.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velmor;

// Puts an entry into the tables first and then clears, since a table that was empty from the start
// would prove nothing. A new table in the store needs a line in both halves of this test.
TEST(SMSMessageManager, ClearEmptiesEveryTableButKeepsSourceAndReadMode)
{
    SMSMessageManager store;
    EXPECT_EQ(store.MessageSource(), 0u);
    // The set is optional: no value means that it was not made yet, which differs from a set that
    // is present but empty.
    EXPECT_FALSE(store.RecoverableMessageDictionary_mrmv1().has_value());

    store.setMessageReadModeVersion(1);
    store.GetABPersonObjectFromAddress("+15550100", "3", true, nullptr);
    store.HandleIDToAddressDictionary().insert("3", std::make_shared<THandleRecord>());
    store.ChatDictionary_mrmv1().insert("1", std::make_shared<TChatRecord>());
    store.ChatIdentifierToChatIDDictionary_mrmv1().insert("15550100", "1");
    store.addToMSGPieces("7", "0", "1", "text/plain", "hi", "", "", "");
    store.addToMadridAttachment("T", "1", "~/a", "image/jpeg");
    store.MessageGuidToKeys().insert("G", {"1-1-0"});
    store.RecoverableMessageDictionary_mrmv1() = QSet<QString>{"5"};
    store.ChatIDToMessageIndexRecordKeyDictionary().insert("1", "k");
    store.AttachmentDictionary().insert("1", QVariantMap{});
    store.setFMessageDBPath("/x/sms.db");
    store.setDataLoadedNormalMessage(true);

    store.clear();
    EXPECT_TRUE(store.ABPersonDictionary().isEmpty());
    EXPECT_TRUE(store.ABMultiValueDictionary().isEmpty());
    EXPECT_TRUE(store.ABPhoneLastFourDictionary().isEmpty());
    EXPECT_TRUE(store.AddressToMultiValueID().isEmpty());
    EXPECT_TRUE(store.HandleIDToAddressDictionary().isEmpty());
    EXPECT_TRUE(store.ChatDictionary_mrmv1().isEmpty());
    EXPECT_TRUE(store.ChatIdentifierToChatIDDictionary_mrmv1().isEmpty());
    EXPECT_TRUE(store.messagePieces().isEmpty());
    EXPECT_TRUE(store.madrid_attachment().isEmpty());
    EXPECT_TRUE(store.MessageGuidToKeys().isEmpty());
    EXPECT_TRUE(store.ChatIDToMessageIndexRecordKeyDictionary().isEmpty());
    EXPECT_TRUE(store.AttachmentDictionary().isEmpty());
    // Once made, the recently-deleted set stays, empty.
    ASSERT_TRUE(store.RecoverableMessageDictionary_mrmv1().has_value());
    // Reading through an optional without a value is undefined behaviour, so the line before stops
    // the test if the set is gone.
    EXPECT_TRUE(store.RecoverableMessageDictionary_mrmv1()->isEmpty());
    EXPECT_EQ(store.FMessageDBPath(), "");
    EXPECT_FALSE(store.DataLoadedNormalMessage());
    // The read mode was set to 1 above, so its survival is visible here and not just a default.
    EXPECT_EQ(store.MessageReadModeVersion(), 1u);
    EXPECT_EQ(store.MessageSource(), 0u);
}

TEST(SMSMessageManager, OpenExpandsHomeAndNeverCreatesAFile)
{
    const QString home = QDir::homePath();
    {
        // The file goes into the home directory itself, since the tilde form can be tested nowhere
        // else. The temporary object closes the database at the end of the block, and the test
        // removes its files at the end.
        kit::SmsDb db(home + "/sms-home.db");
    }
    EXPECT_TRUE(SMSMessageManager::sqliteOpen("~/sms-home.db"));
    EXPECT_FALSE(SMSMessageManager::sqliteOpen("~/missing.db"));
    // The failed open alone is not enough: SQLite can create an empty file when it opens a missing
    // path for writing, so the directory is checked too.
    EXPECT_FALSE(QFile::exists(home + "/missing.db"));
    EXPECT_FALSE(SMSMessageManager::sqliteOpen(""));
    // A file that is no database does not open.
    QFile junk(home + "/junk.db");
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    // SQLite checks the header on first access and not when the file is opened. The open below can
    // therefore fail only if sqliteOpen also reads from the file.
    junk.write(QByteArray(4096, 'x'));
    junk.close();
    EXPECT_FALSE(SMSMessageManager::sqliteOpen("~/junk.db"));
    QFile::remove(home + "/sms-home.db");
    QFile::remove(home + "/junk.db");
}

TEST(SMSMessageManager, ReadingLeavesPhoneDatabasesAndTheirLogsUntouched)
{
    // The phone's copies often come with a "-wal" holding the newest rows; a read-write
    // connection would checkpoint it into the main file on close.
    QTemporaryDir dir;
    kit::FakeAppServices services;
    {
        // All three databases are written in log mode and closed with the log kept, so their
        // newest rows are outside the main file when the store starts to read.
        kit::SmsDb sms(dir.filePath("su.bws"), {.wal = true});
        const qint64 h = sms.addHandle("+15550100");
        const qint64 c = sms.addChat({.identifier = "+15550100", .handles = {h}});
        const qint64 m = sms.addMessage({.text = "hi", .handle = h, .chat = c, .time = 1600000000});
        sms.addAttachment({.filename = "~/a.jpg", .message = m});
        sms.close(true);
        kit::AddressBook ab(dir.filePath("au.bws"), {.wal = true});
        ab.addPhone(ab.addPerson({.first = "Anna"}), "+15550100");
        ab.close(true);
        kit::AddressBookImages images(dir.filePath("iu.bws"), true);
        images.addImage(1, kit::tinyPng());
        images.close(true);
    }
    // Keeps the bytes of each main file and its log from before the read. An empty file stops the
    // test, because without rows in the log a checkpoint would have nothing to change.
    QHash<QString, QByteArray> before;
    for (const char* name : {"su.bws", "au.bws", "iu.bws"}) {
        for (const char* suffix : {"", "-wal"}) {
            const QString path = dir.filePath(QString(name) + suffix);
            before.insert(path, kit::fileBytes(path));
            ASSERT_FALSE(before.value(path).isEmpty()) << path.toStdString();
        }
    }

    SMSMessageManager store;
    store.setFMessageDBPath(dir.filePath("su.bws"));
    store.setFAddressBookDBPath(dir.filePath("au.bws"));
    store.setFAddressBookImagesDBPath(dir.filePath("iu.bws"));
    ASSERT_TRUE(store.readAddressBook(1, 6, ProgressNotifyMain));
    ASSERT_TRUE(store.readAddressBookImages(2, 2, ProgressNotifyMain));
    {
        // The connection lives in its own block. A checkpoint would happen when it closes, so it
        // has to be closed before the files are compared.
        const SqliteDb db = SMSMessageManager::sqliteOpen(store.FMessageDBPath());
        ASSERT_TRUE(db);
        store.ReadDBMessage_attachment(db, 0, ProgressNotifyMain);
    }
    // The rows that live only in the logs were read ...
    EXPECT_EQ(store.ABPersonDictionary().value("1")->FirstName(), "Anna");
    // The picture comes from the images database and the name from the address book, so these
    // checks show that both logs were read.
    EXPECT_FALSE(store.ABPersonDictionary().value("1")->icon().isEmpty());
    EXPECT_EQ(store.AttachmentDictionary().size(), 1);
    // ... and nothing was written.
    for (auto it = before.begin(); it != before.end(); ++it)
        EXPECT_EQ(kit::fileBytes(it.key()), it.value()) << it.key().toStdString();
}

TEST(SMSMessageManager, TwoPhonesReadInTurnShareNothingButTheReadMode)
{
    // A reading job drives the store: clear, the phone's settings, the three working
    // copies, the address book and its pictures, then the messages. Reading a second
    // phone the same way must not see anything of the first.
    const QString familyFirst = QStringLiteral("DisplayNameOrderReverseIniDeviceSettings");
    // This controller is shared by the whole process and is not part of the store. It is the
    // likeliest place for a setting of the first phone to survive, so the name order is checked
    // there after each read.
    commonController& settings = commonController::sharedInstance();
    settings.setVar(QStringLiteral("CONST_CURRENTTHREADUNDER"), QVariant());
    kit::FakeAppServices services;
    services.currentSource = HistoryIndexCellBackup;
    const QString data = services.dataFolder();
    const QString typeFolder = services.typeDataDir(HistoryIndexCellBackup);
    SMSMessageManager store;
    store.setSourceFolder(typeFolder);
    services.managers[MessageSourceiOSSMS] = &store;

    // Writes both phones under the same paths, so the store cannot tell them apart by file name.
    // The settings files are removed first; otherwise the second phone would inherit those of the
    // first. The databases are closed when the lambda ends, before readPhone opens them.
    auto writePhone = [&](bool withAnna, bool withSettings) {
        QFile::remove(typeFolder + ".GlobalPreferences.plist");
        QFile::remove(typeFolder + "com.apple.TelephonyUtilities.plist");
        if (withSettings) {
            kit::writeGlobalPreferences(typeFolder, {{"NSPersonNameDefaultDisplayNameOrder", 2}});
            kit::writeTelephonyUtilities(typeFolder,
                                         {kit::telephonyProviderBlob({.phoneNumbers = {"+1 555 010-9999"}})});
        }
        // The address book and the images file are made even for a phone without contacts, because
        // readPhone expects both reads to succeed.
        kit::AddressBook ab(data + "au.bws");
        kit::AddressBookImages images(data + "iu.bws");
        if (withAnna) {
            const qint64 anna = ab.addPerson({.first = "Anna", .last = "Berg"});
            ab.addPhone(anna, "+1 (555) 010-2000");
            images.addImage(anna, kit::tinyPng());
        }
        kit::SmsDb sms(data + "su.bws");
        const qint64 h = sms.addHandle("+15550102000");
        const qint64 c = sms.addChat({.identifier = "+15550102000", .handles = {h}});
        sms.addMessage({.text = "from Anna", .handle = h, .chat = c, .time = 1600000000});
        // The destination number of a sent message is a number of the owner. It differs from the
        // one in the settings, so the test can see where each entry of the list came from.
        sms.addMessage({.text = "to Anna", .handle = h, .chat = c, .time = 1600000001, .fromMe = true,
                        .destinationCallerId = "+15550108888"});
    };
    // Clearing comes first because it also empties the database paths, which are set again right
    // after. Settings are read before messages, so their numbers take the lower indexes. A failed
    // assertion leaves just this lambda, not the test, so the checks after the call still run.
    auto readPhone = [&] {
        store.clear();
        ASSERT_TRUE(store.readSettingsiDevice());
        store.setFMessageDBPath(data + "su.bws");
        store.setFAddressBookDBPath(data + "au.bws");
        store.setFAddressBookImagesDBPath(data + "iu.bws");
        ASSERT_TRUE(store.readAddressBook(1, 6, ProgressNotifyMain));
        ASSERT_TRUE(store.readAddressBookImages(2, 2, ProgressNotifyMain));
        store.setMessageReadModeVersion(0);
        // The caller sets the loaded flag from the result of the read; clear has reset it before,
        // so a failed second read cannot pass for the first one.
        store.setDataLoadedNormalMessage(store.readSMSDB_mrmv1(3, 92, ProgressNotifyMain));
        ASSERT_TRUE(store.DataLoadedNormalMessage());
    };

    writePhone(true, true);
    readPhone();
    EXPECT_TRUE(settings.getVar(familyFirst, QVariant()).toBool());
    // The settings' number comes first, the one met in the messages after it.
    ASSERT_EQ(store.myIDCount(), 2);
    EXPECT_EQ(store.GetMyID(0), "15550109999");
    EXPECT_EQ(store.GetMyID(1), "15550108888");
    // Row 2 is the message sent to Anna. Its index 1 points to 15550108888, the number that the
    // message itself named, and not to the first entry from the settings.
    EXPECT_EQ(store.MessageRecordListNormal().value("1-2-0")->MyIDIndex(), 1);
    // Anna's conversation is keyed by her contact, whose picture came from the images file.
    ASSERT_EQ(store.MessageIndexListNormal().keys(), QStringList{"1"});
    // The key "1" is Anna's person number in the address book. This works because the address book
    // was read before the messages.
    const TMessageIndexRecordPtr anna = store.MessageIndexListNormal().value("1");
    const TMessageAccountRecordPtr participant = anna->MessageAccountRecordDictionary().value("0");
    ASSERT_TRUE(participant && participant->ABPersonRecord());
    EXPECT_EQ(participant->ABPersonRecord()->FirstName(), "Anna");
    EXPECT_FALSE(participant->ABPersonRecord()->icon().isEmpty());

    // The second phone has no settings files and does not know Anna.
    writePhone(false, false);
    readPhone();
    // The file with the name order is gone, so the flag must be back to false although the first
    // phone set it to true.
    EXPECT_FALSE(settings.getVar(familyFirst, QVariant()).toBool());
    ASSERT_EQ(store.myIDCount(), 1);
    // The number from the first phone's settings has disappeared, and the one from the message
    // moves up to index 0.
    EXPECT_EQ(store.GetMyID(0), "15550108888");
    // Without a contact the conversation is keyed by the cleaned address. The key "1" would still
    // be here if a person of the first phone had survived the clear.
    EXPECT_EQ(store.MessageIndexListNormal().keys(), QStringList{"NONECONTACT-1-15550102000"});
    EXPECT_EQ(store.MessageReadModeVersion(), 0u);
    // Removes the shared setting again, so later tests in the same process start without it.
    settings.setVar(familyFirst, QVariant());
}
