// From an encrypted backup folder to conversations on screen: the catalogue reads the
// backup, the password unlocks it, extraction writes the working databases and the
// attachments into the data folder, and the SMS store reads them in both read modes.
#include "backup_test_support.h"

#include "kit/address_book.h"
#include "kit/fake_app_services.h"
#include "kit/sms_db.h"
#include "model/common_controller.h"
#include "readers/sms/sms_message_manager.h"

#include <QFileInfo>

namespace velmor {
namespace {

// Carries a small message database and address book through an encrypted backup until the message
// store lists them as a conversation. The two helpers return database files as bytes, and the test
// packs them with one attachment into a backup, unlocks it and extracts it into the data folder. A
// new store then reads the extracted su.bws and au.bws once per read mode, and both modes must
// give the same contact name and the same message order. Each step uses what the one before it
// left behind, so their order matters.
constexpr qint64 kT = 1650000000;

QByteArray phoneMessageDatabase(const QString& path)
{
    {
        kit::SmsDb db(path);
        const qint64 anna = db.addHandle("+15550102000");
        const qint64 chat = db.addChat({.identifier = "+15550102000", .handles = {anna}});
        db.addMessage({.text = "Are you coming tonight?", .handle = anna, .chat = chat, .time = kT});
        db.addMessage({.text = "Yes, at eight", .chat = chat, .time = kT + 60, .fromMe = true});
        // The text is only the object replacement character, which marks the place of an
        // attachment inside a message.
        const qint64 photo = db.addMessage({.text = QString(QChar(0xFFFC)), .handle = anna, .chat = chat,
                                            .time = kT + 120});
        // The part after "~/" is the same relative path under which the test stores the picture in
        // MediaDomain. The two must match for the message to lead to the extracted file.
        db.addAttachment({.filename = "~/Library/SMS/Attachments/4f/15/IMG_0001.jpeg", .mimeType = "image/jpeg",
                          .transferName = "IMG_0001.jpeg", .message = photo});
        // Closed, and the scope ended, before the file is read back, so that the returned bytes
        // hold the finished database.
        db.close();
    }
    return test::readAll(path);
}

QByteArray phoneAddressBook(const QString& path)
{
    {
        kit::AddressBook ab(path);
        const qint64 anna = ab.addPerson({.first = "Anna", .last = "Berg"});
        // Written with spaces, brackets and a dash, while the message handle is +15550102000. The
        // name "Anna Berg" appears only if the two forms are matched as one number.
        ab.addPhone(anna, "+1 (555) 010-2000");
    }
    return test::readAll(path);
}

TEST(BackupToMessages, EncryptedBackupReadsIntoConversations)
{
    // The controller is shared by the whole process, so a value left by another test would still
    // be set here.
    commonController::sharedInstance().setVar("CONST_CURRENTTHREADUNDER", QVariant());
    kit::FakeAppServices services;
    services.currentSource = HistoryIndexCellBackup;
    QTemporaryDir phone;

    kit::BackupBuilder builder;
    builder.file("HomeDomain", "Library/SMS/sms.db", phoneMessageDatabase(phone.filePath("sms.db")));
    builder.file("HomeDomain", "Library/AddressBook/AddressBook.sqlitedb",
                 phoneAddressBook(phone.filePath("AddressBook.sqlitedb")));
    builder.file("MediaDomain", "Library/SMS/Attachments/4f/15/IMG_0001.jpeg", "jpeg bytes");
    builder.encrypted(QStringLiteral("correct horse"));
    test::BuiltBackup backup(builder);
    ASSERT_TRUE(backup.record);
    BackupRecord& record = *backup.record;

    QString error;
    // The wrong password comes first, on the same record: it must fail with a text and leave the
    // record in a state the right password can still unlock.
    EXPECT_FALSE(test::unlock(record, QStringLiteral("wrong horse"), &error));
    EXPECT_FALSE(error.isEmpty());
    ASSERT_TRUE(test::unlock(record, QStringLiteral("correct horse"), &error)) << error.toStdString();
    // Runs after the unlock, which writes Manifest.Decrypted.db for a backup that is indexed by
    // Manifest.db.
    historyModeliTunes::readiTunesBackupManifestFile(record);
    ASSERT_TRUE(backup.catalogue.extractFileSMS(record, 1, 30, ProgressNotifyMain));
    ASSERT_TRUE(backup.catalogue.extractFileMMS(record, 2, 10, ProgressNotifyMain));

    const QString data = services.dataFolder();
    EXPECT_EQ(test::readAll(services.typeDataDir(HistoryIndexCellBackup)
                            + "var/mobile/Library/SMS/Attachments/4f/15/IMG_0001.jpeg"),
              "jpeg bytes");

    // Each mode gets its own store, so the second pass cannot succeed on records the first one
    // loaded.
    for (int mode : {0, 1}) {
        SMSMessageManager store;
        services.managers[MessageSourceiOSSMS] = &store;
        store.setFMessageDBPath(data + "su.bws");
        store.setFAddressBookDBPath(data + "au.bws");
        store.setMessageReadModeVersion(quint64(mode));
        ASSERT_TRUE(store.readAddressBook(3, 6, ProgressNotifyMain));
        if (mode == 0) {
            ASSERT_TRUE(store.readSMSDB_mrmv1(4, 54, ProgressNotifyMain));
        } else {
            // This mode reads in two steps: first the list of conversations, then the messages of
            // each one. Mode 0 does both in a single call.
            ASSERT_TRUE(store.readSMSDB_mrmv2_Index(4, 54, ProgressNotifyMain));
            for (const auto& conversation : store.GetMessageIndexList(MessageDBTypeNormal))
                ASSERT_TRUE(store.readSMSDB_mrmv2_Message(conversation, 5, 50, ProgressNotifyMain));
        }
        const MessageIndexDictionary& conversations = store.GetMessageIndexList(MessageDBTypeNormal);
        ASSERT_EQ(conversations.size(), 1) << "mode " << mode;
        const TMessageIndexRecordPtr conversation = *conversations.begin();
        EXPECT_EQ(conversation->GetDisplayName(), QStringLiteral("Anna Berg")) << "mode " << mode;

        QStringList texts;
        const MessageRecordDictionary& messages = store.GetMessageRecordList(MessageDBTypeNormal);
        // Follows the chain of keys from message to message. The limit of 10 ends the walk if the
        // chain loops, and a key without a record ends it early; either way the comparison below
        // fails instead of the test hanging.
        for (QString key = conversation->FirstMessageRecordKey(); !key.isEmpty() && texts.size() < 10;) {
            const TMessageRecordPtr m = messages.value(key);
            if (!m)
                break;
            // The picture's own text would be the bare placeholder character, so a readable marker
            // takes its place in the comparison.
            texts << (m->AttachmentFullKey().isEmpty() ? m->MSG() : QStringLiteral("<attachment>"));
            key = m->NextMessageRecordKey();
        }
        EXPECT_EQ(texts, QStringList({"Are you coming tonight?", "Yes, at eight", "<attachment>"})) << "mode " << mode;
        // The store dies at the end of this pass, and the services would otherwise keep a pointer
        // to it.
        services.managers[MessageSourceiOSSMS] = nullptr;
    }
    // SQLite leaves such a file beside a database opened in write-ahead mode, so its absence shows
    // that reading left no trace of that kind in the backup folder.
    EXPECT_FALSE(QFileInfo::exists(record.filepath() + "Manifest.db-wal"));
}

} // namespace
} // namespace velmor
