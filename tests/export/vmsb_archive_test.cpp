// VMSB archives: writing a source whole, reading it back in both forms, ZIP files with
// and without a passphrase, hostile archives, and the archive description file.
#include "archive/archive_description.h"
#include "app/archive_opening.h"
#include "export/vmsb_reader.h"
#include "export/vmsb_writer.h"
#include "archive/zip_reader.h"

#include "../backup/backup_test_support.h"
#include "kit/address_book.h"
#include "kit/fake_app_services.h"
#include "kit/full_disk.h"
#include "kit/keyed_archive_builder.h"
#include "kit/message_dump.h"
#include "kit/sms_db.h"
#include "kit/test_files.h"
#include "kit/typedstream_builder.h"
#include "kit/zip_builder.h"
#include "model/common_controller.h"
#include "platform/plist.h"
#include "readers/chat/messenger_message_manager.h"
#include "readers/sms/sms_message_manager.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <archive.h>
#include <archive_entry.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>

namespace velmor {
namespace {

using kit::readAll;
using kit::writeFile;

QByteArray noise(int size, quint32 seed)
{
    QRandomGenerator g(seed);
    QByteArray b(size, Qt::Uninitialized);
    for (char& c : b)
        c = char(g.bounded(256));
    return b;
}

// Entry names of a ZIP file, in order.
QStringList zipEntryNames(const QString& path)
{
    QStringList names;
    archive* a = archive_read_new();
    archive_read_support_format_zip(a);
    if (archive_read_open_filename(a, QFile::encodeName(path).constData(), 10240) == ARCHIVE_OK) {
        archive_entry* e = nullptr;
        while (archive_read_next_header(a, &e) == ARCHIVE_OK)
            names << QString::fromUtf8(archive_entry_pathname_utf8(e));
    }
    archive_read_free(a);
    return names;
}

// Every regular file under folder, relative path -> bytes.
QMap<QString, QByteArray> treeOf(const QString& folder)
{
    QMap<QString, QByteArray> out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        out.insert(QDir(folder).relativeFilePath(path), readAll(path));
    }
    return out;
}

QStringList readMessages(const QString& messageDb, const QString& addressBook)
{
    SMSMessageManager store;
    store.setFMessageDBPath(messageDb);
    store.setFAddressBookDBPath(addressBook);
    store.setMessageReadModeVersion(0);
    EXPECT_TRUE(store.readAddressBook(2, 10, ProgressNotifyMain));
    EXPECT_TRUE(store.readSMSDB_mrmv1(3, 40, ProgressNotifyMain));
    store.setDataLoadedNormalMessage(true);
    return kit::messageDumpLines(store, MessageDBTypeNormal);
}

void makePhoneDatabases(const QString& smsPath, const QString& addressBookPath)
{
    {
        kit::SmsDb db(smsPath);
        const qint64 anna = db.addHandle("+15550102000");
        const qint64 chat = db.addChat({.identifier = "+15550102000", .handles = {anna}});
        db.addMessage({.text = "Kommst du heute? 🎉", .handle = anna, .chat = chat, .time = 1650000000});
        db.addMessage({.text = "Ja, um acht", .chat = chat, .time = 1650000060, .fromMe = true});
        const qint64 photo =
            db.addMessage({.text = QString(QChar(0xFFFC)), .handle = anna, .chat = chat, .time = 1650000120});
        db.addAttachment({.filename = "~/Library/SMS/Attachments/4f/15/IMG_0001.jpeg", .mimeType = "image/jpeg",
                          .transferName = "IMG_0001.jpeg", .message = photo});
        db.close();
    }
    kit::AddressBook ab(addressBookPath);
    const qint64 anna = ab.addPerson({.first = "Anna", .last = "Berg"});
    ab.addPhone(anna, "+1 (555) 010-2000");
}

TEST(VmsbArchive, BackupSourceRoundTripsByteForByteAndReadsTheSameConversations)
{
    commonController::sharedInstance().setVar("CONST_CURRENTTHREADUNDER", QVariant());
    kit::FakeAppServices services;
    const QString data = services.dataFolder();
    makePhoneDatabases(data + "su.bws", data + "au.bws"); // no pictures database
    const QString source = data + "backup/";
    writeFile(source + "var/mobile/Library/SMS/Attachments/4f/15/IMG_0001.jpeg", noise(300000, 1));
    writeFile(source + "WhatsApp/ChatStorage.sqlite", noise(5000, 2));
    writeFile(source + QString::fromUtf8("Fotos/Überraschung 写真 😀.jpg"), noise(7000, 3));
    writeFile(source + ".hidden", "kept");
    writeFile(source + "empty.txt", "");
    ASSERT_TRUE(writeiDeviceInfo(source, {{"ProductVersion", "16.4"}, {"UniqueDeviceID", "abc"}}, false));

    QTemporaryDir out;
    const QString archive = out.filePath("saved.vmsb");
    const VmsbWriteResult written = compressiDeviceVMSB(archive, data, HistoryIndexCellBackup, false, false, 1, 100);
    ASSERT_TRUE(written.ok) << written.error.toStdString();
    // The databases first (no pictures database), then the source folder in its deep
    // order; the empty file is no entry.
    EXPECT_EQ(zipEntryNames(archive),
              QStringList({"sh.bws", "ah.bws", "attachment/.hidden", "attachment/Fotos/Überraschung 写真 😀.jpg",
                           "attachment/WhatsApp/ChatStorage.sqlite", "attachment/device.vmsb.info",
                           "attachment/var/mobile/Library/SMS/Attachments/4f/15/IMG_0001.jpeg"}));
    // 15 items (folders too) + 3: the first position counts three database steps, the last is 100.
    ASSERT_FALSE(services.bar.shown.empty());
    EXPECT_EQ(services.bar.shown.front(), 6); // ceil(100 / 18)
    EXPECT_EQ(services.bar.shown.back(), 100);

    QTemporaryDir opened;
    const QString dest = opened.path() + '/';
    const UnpackResult unpacked = unpackVmsb(archive, dest, 1, 50);
    ASSERT_TRUE(unpacked.ok) << unpacked.error.toStdString();
    EXPECT_TRUE(unpacked.refused.isEmpty());
    EXPECT_EQ(readAll(dest + "sh.bws"), readAll(data + "su.bws"));
    EXPECT_EQ(readAll(dest + "ah.bws"), readAll(data + "au.bws"));
    EXPECT_FALSE(QFileInfo::exists(dest + "ih.bws"));
    QMap<QString, QByteArray> expected = treeOf(source);
    expected.remove("empty.txt");
    EXPECT_EQ(treeOf(dest + "attachment/"), expected);

    const QStringList before = readMessages(data + "su.bws", data + "au.bws");
    EXPECT_EQ(before.size(), 3);
    EXPECT_EQ(readMessages(dest + "sh.bws", dest + "ah.bws"), before);

    const std::optional<QVariantMap> info = readDeviceInfo(dest + "attachment/");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->value("ProductVersion"), "16.4");
    EXPECT_EQ(info->value("mms"), "MMS");

    // The archive-opening job: what an earlier archive left is gone, the source is read
    // end to end and the description says what it is.
    writeFile(dest + "attachment/stale-from-another-archive.txt", "old");
    writeFile(dest + "fbmt.db", "old");
    SMSMessageManager sms;
    MessengerMessageManager messenger;
    const OpenedArchive reopened = openVmsbArchive(archive, dest, sms, messenger);
    ASSERT_TRUE(reopened.ok) << reopened.error.toStdString();
    EXPECT_EQ(reopened.messageSource, MessageSourceiOSSMS);
    EXPECT_EQ(reopened.deviceInfo.value("ProductVersion"), "16.4");
    EXPECT_EQ(kit::messageDumpLines(sms, MessageDBTypeNormal), before);
    EXPECT_FALSE(QFileInfo::exists(dest + "attachment/stale-from-another-archive.txt"));
    EXPECT_FALSE(QFileInfo::exists(dest + "fbmt.db"));

    // Saving the opened archive again (type 8) writes the same entries under the same names.
    const QString again = out.filePath("again.vmsb");
    ASSERT_TRUE(compressiDeviceVMSB(again, dest, HistoryIndexCellArchive, false, false, 1, 100).ok);
    QStringList firstNames = zipEntryNames(archive);
    QStringList secondNames = zipEntryNames(again);
    firstNames.sort();
    secondNames.sort();
    EXPECT_EQ(secondNames, firstNames);

    // A damaged archive opened next reads nothing and leaves none of the earlier files.
    writeFile(out.filePath("damaged.vmsb"), "neither form");
    EXPECT_FALSE(openVmsbArchive(out.filePath("damaged.vmsb"), dest, sms, messenger).ok);
    EXPECT_FALSE(QFileInfo::exists(dest + "sh.bws"));
}

TEST(VmsbArchive, LeaveOutRuleDropsOnlyMediaFoldersAtTheStartOfThePath)
{
    const struct {
        const char* path;
        bool leftOut;
    } cases[] = {
        {"var/mobile/Library/SMS/Attachments/0a/10/IMG_1.jpeg", true},
        {"WhatsApp/Message/Media/x.jpg", true},
        {"whatsapp/Library/Media/y.mp4", true},
        {"WABusiness/Message/Media/z.jpg", true},
        {"wabusiness/library/media/", true},
        {"device.vmsb.info", false},
        {"whatsapp/ChatStorage.sqlite", false},
        {"backupdata/var/mobile/library/x", false},
        {"WhatsApp/Message/MediaX", true}, // a prefix of the text, as the rule reads
    };
    for (const auto& c : cases)
        EXPECT_EQ(isLeftOutAttachment(c.path), c.leftOut) << c.path;

    kit::FakeAppServices services;
    const QString data = services.dataFolder();
    writeFile(data + "sms.db", "");
    writeFile(data + "device/var/mobile/Library/SMS/Attachments/0a/10/IMG_1.jpeg", "img");
    writeFile(data + "device/WhatsApp/Message/Media/x.jpg", "img");
    writeFile(data + "device/whatsapp/ChatStorage.sqlite", "db");
    writeFile(data + "device/backupdata/var/mobile/library/x", "x");
    QTemporaryDir out;
    const VmsbWriteResult left =
        compressiDeviceVMSB(out.filePath("a.vmsb"), data, HistoryIndexCelliDevice, true, false, 1, 100);
    ASSERT_TRUE(left.ok);
    // An empty message database is still written.
    EXPECT_EQ(left.entries, QStringList({"sh.bws", "attachment/backupdata/var/mobile/library/x",
                                         "attachment/whatsapp/ChatStorage.sqlite"}));
    const VmsbWriteResult kept =
        compressiDeviceVMSB(out.filePath("b.vmsb"), data, HistoryIndexCelliDevice, true, true, 1, 100);
    EXPECT_EQ(kept.entries.size(), 5);
}

TEST(VmsbArchive, WriterFailuresLeaveNoArchive)
{
    kit::FakeAppServices services;
    const QString data = services.dataFolder();
    QTemporaryDir out;
    // No message database.
    VmsbWriteResult r = compressiDeviceVMSB(out.filePath("a.vmsb"), data, HistoryIndexCellBackup, false, false, 1, 100);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(QFileInfo::exists(out.filePath("a.vmsb")));
    // A source type without a writer, and an output folder that does not exist.
    writeFile(data + "su.bws", "db");
    EXPECT_FALSE(compressiDeviceVMSB(out.filePath("b.vmsb"), data, HistoryIndexCellFacebook, false, false, 1, 100).ok);
    r = compressiDeviceVMSB(out.filePath("missing/c.vmsb"), data, HistoryIndexCellBackup, false, false, 1, 100);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.error.isEmpty());
    // Nothing but the archives asked for is left in the output folder (no temporary files).
    EXPECT_TRUE(QDir(out.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
}

// A disk that fills up while the archive is written, or a close that fails: the archive
// fails with the disk full as its cause, its temporary file is gone, and an archive
// already at the chosen path is left as it was.
TEST(VmsbArchive, FullDiskLeavesNoArchiveNorItsTemporaryFile)
{
    kit::FakeAppServices services;
    const QString data = services.dataFolder();
    // Bytes that do not compress, so that the archive is as large as its files.
    const auto noise = [](qsizetype size) {
        QByteArray bytes(size, Qt::Uninitialized);
        QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
        return bytes;
    };
    writeFile(data + "su.bws", noise(300000));
    QTemporaryDir roomy;
    const VmsbWriteResult whole =
        compressiDeviceVMSB(roomy.filePath("a.vmsb"), data, HistoryIndexCellBackup, false, false, 1, 100);
    ASSERT_TRUE(whole.ok) << whole.error.toStdString();
    const qint64 size = QFileInfo(roomy.filePath("a.vmsb")).size();
    ASSERT_GT(size, 300000);
    const struct {
        const char* disk;
        kit::FullDisk::Fails fails;
        qint64 room;
    } disks[] = {
        {"full from the start", kit::FullDisk::Fails::onWrite, 0},
        {"full within the database", kit::FullDisk::Fails::onWrite, 100000},
        {"full at the central directory", kit::FullDisk::Fails::onWrite, size - 10},
        {"close fails", kit::FullDisk::Fails::atClose, 0},
    };
    for (const auto& d : disks) {
        SCOPED_TRACE(d.disk);
        QTemporaryDir out;
        writeFile(out.filePath("old.vmsb"), "an earlier archive");
        kit::FullDisk disk(d.room, d.fails);
        const VmsbWriteResult r = compressiDeviceVMSB(out.filePath("old.vmsb"), data, HistoryIndexCellBackup, false,
                                                      false, 1, 100, &disk);
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.diskFull) << r.error.toStdString();
        EXPECT_EQ(QDir(out.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList({"old.vmsb"}));
        EXPECT_EQ(readAll(out.filePath("old.vmsb")), "an earlier archive");
    }
}

// A backup's attachment that the data folder cannot take while the archive's files are
// gathered (here the process may write no file that large, refused as a full disk refuses
// it) would be missing from an archive that passed for whole: the save fails, names the
// file and writes nothing, whether the attachment is copied (a plain backup) or decrypted
// (an encrypted one, where the disk still shows room: the refused write itself tells).
// With attachments left out it would not be in the archive anyway, and the archive is
// saved.
TEST(VmsbArchive, AttachmentTheDataFolderCannotTakeFailsTheArchive)
{
    for (const bool encrypted : {false, true}) {
        SCOPED_TRACE(encrypted ? "encrypted backup" : "plain backup");
        kit::FakeAppServices services;
        services.currentSource = HistoryIndexCellBackup;
        const QString data = services.dataFolder();
        makePhoneDatabases(data + "su.bws", data + "au.bws");
        kit::BackupBuilder builder;
        builder.file("HomeDomain", "Library/SMS/sms.db", readAll(data + "su.bws"));
        builder.file("MediaDomain", "Library/SMS/Attachments/4f/15/IMG_0001.jpeg", noise(300000, 1));
        if (encrypted)
            builder.encrypted("pw");
        test::BuiltBackup backup(builder);
        ASSERT_TRUE(backup.record);
        QString error;
        if (encrypted) {
            ASSERT_TRUE(test::unlock(*backup.record, "pw", &error)) << error.toStdString();
        }

        for (const bool leaveOut : {false, true}) {
            SCOPED_TRACE(leaveOut ? "attachments left out" : "attachments kept");
            QDir(data + "backup").removeRecursively(); // what the save before extracted
            QTemporaryDir out;
            const QString archive = out.filePath("saved.vmsb");
            const VmsbWriteResult r = [&] {
                const kit::FileSizeLimit limit(200000);
                return saveVmsbArchive({.archivePath = archive,
                                        .dataFolder = data,
                                        .historyType = HistoryIndexCellBackup,
                                        .catalogue = &backup.catalogue,
                                        .backupRecord = backup.record.get(),
                                        .leaveOutAttachments = leaveOut});
            }();
            const QString attachments = data + "backup/var/mobile/Library/SMS/Attachments/4f/15/";
            EXPECT_FALSE(QFileInfo::exists(attachments + "IMG_0001.jpeg"));
            // Nor a cut temporary file beside it.
            EXPECT_EQ(QDir(attachments).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                      QStringList());
            if (leaveOut) {
                ASSERT_TRUE(r.ok) << r.error.toStdString();
                EXPECT_EQ(zipEntryNames(archive), QStringList({"sh.bws", "ah.bws", "attachment/device.vmsb.info"}));
                continue;
            }
            EXPECT_FALSE(r.ok);
            EXPECT_TRUE(r.error.contains("IMG_0001.jpeg")) << r.error.toStdString();
            // The disk had room: the cause is the refused write's, not a full disk.
            EXPECT_FALSE(r.diskFull);
            EXPECT_TRUE(r.error.contains("larger than the system lets this program write into the data folder"))
                << r.error.toStdString();
            EXPECT_TRUE(QDir(out.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
        }
    }
}

TEST(VmsbArchive, MessengerSourceKeepsEveryFileAndItsDescription)
{
    kit::FakeAppServices services;
    const QString data = services.dataFolder();
    writeFile(data + "fbm.db", "messenger database");
    writeFile(data + "facebook/your_facebook_activity/messages/inbox/ann_1/photos/p.jpg", "photo");
    writeFile(data + "facebook/var/mobile/Library/x", "not left out for Messenger");
    QTemporaryDir out;
    const QString archive = out.filePath("fb.vmsb");
    const VmsbWriteResult r = saveVmsbArchive({.archivePath = archive,
                                               .dataFolder = data,
                                               .historyType = HistoryIndexCellFacebook,
                                               .leaveOutAttachments = true});
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(zipEntryNames(archive),
              QStringList({"fbmt.db", "attachment/device.vmsb.info", "attachment/var/mobile/Library/x",
                           "attachment/your_facebook_activity/messages/inbox/ann_1/photos/p.jpg"}));
    QTemporaryDir opened;
    ASSERT_TRUE(unpackVmsb(archive, opened.path() + '/', 1, 50).ok);
    EXPECT_EQ(readAll(opened.filePath("fbmt.db")), "messenger database");
    const std::optional<QVariantMap> info = readDeviceInfo(opened.path() + "/attachment/");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->keys(), QStringList({"appversion", "messagesource", "plistversion", "velmorproduct"}));
    EXPECT_EQ(info->value("messagesource"), "3");
    EXPECT_EQ(saveVmsbArchive({.archivePath = archive, .dataFolder = data, .historyType = 0}).ok, false);
}

// An opened Messenger archive saved again keeps the Messenger form: "fbmt.db" as the
// archive's database and the unpacked folder with its description, never an iPhone
// archive (which needs "sh.bws" and so could never be written).
TEST(VmsbArchive, OpenedMessengerArchiveIsSavedAgainInItsOwnForm)
{
    kit::FakeAppServices services;
    const QString data = services.dataFolder();
    writeFile(data + "fbm.db", "messenger database");
    writeFile(data + "facebook/messages/inbox/ann_1/photos/p.jpg", "photo");
    QTemporaryDir out;
    const QString first = out.filePath("fb.vmsb");
    ASSERT_TRUE(saveVmsbArchive({.archivePath = first, .dataFolder = data, .historyType = HistoryIndexCellFacebook}).ok);

    QTemporaryDir opened;
    const QString openedData = opened.path() + '/';
    ASSERT_TRUE(unpackVmsb(first, openedData, 1, 50).ok);
    const QVariantMap info = readDeviceInfo(openedData + "attachment/").value_or(QVariantMap());
    ASSERT_EQ(info.value("messagesource"), "3");
    const QString again = out.filePath("again.vmsb");
    const VmsbWriteResult r = saveVmsbArchive(
        {.archivePath = again, .dataFolder = openedData, .historyType = HistoryIndexCellArchive, .deviceInfo = info});
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(zipEntryNames(again), zipEntryNames(first));
    QTemporaryDir reopened;
    ASSERT_TRUE(unpackVmsb(again, reopened.path() + '/', 1, 50).ok);
    EXPECT_EQ(treeOf(reopened.path()), treeOf(opened.path()));

    // An opened iPhone archive without "sh.bws" still fails as before.
    EXPECT_FALSE(saveVmsbArchive({.archivePath = out.filePath("sms.vmsb"),
                                  .dataFolder = openedData,
                                  .historyType = HistoryIndexCellArchive})
                     .ok);
}

TEST(ZipReader, HostileEntriesAreRefusedAndNothingLeavesTheDestination)
{
    kit::FakeAppServices services; // the unpacking reports progress
    QTemporaryDir work;
    const QString outside = work.filePath("outside");
    const QString dest = work.filePath("dest");
    QDir().mkpath(outside);
    QDir().mkpath(dest);
    // A link already in the destination that points outside it.
    ASSERT_TRUE(QFile::link(outside, dest + "/pre"));
    const QString zip = work.filePath("hostile.zip");
    ASSERT_TRUE(kit::writeZip(zip, {{"../escape1.txt", "x"},
                                    {(outside + "/absolute.txt").toUtf8(), "x"},
                                    {"a/../../escape2.txt", "x"},
                                    {"lnk", outside.toUtf8(), kit::ZipEntry::Kind::Symlink},
                                    {"lnk/through.txt", "x"},
                                    {"pre/through.txt", "x"},
                                    {"good/ok.txt", "fine"}}));
    UnpackOptions o;
    const UnpackResult r = unpackZip(zip, dest, o);
    EXPECT_TRUE(r.ok) << r.error.toStdString(); // refusals are logged, never fatal
    EXPECT_EQ(r.refused.size(), 5) << r.refused.join(", ").toStdString();
    EXPECT_EQ(readAll(dest + "/good/ok.txt"), "fine");
    EXPECT_TRUE(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(work.filePath("escape1.txt")));
    EXPECT_FALSE(QFileInfo::exists(work.filePath("escape2.txt")));
    EXPECT_FALSE(QFileInfo(dest + "/lnk").isSymLink());
}

TEST(ZipReader, ExpansionBeyondTheFreeSpaceStopsBeforeFillingTheDisk)
{
    kit::FakeAppServices services; // the unpacking reports progress
    QTemporaryDir work;
    const QString zip = work.filePath("bomb.zip");
    ASSERT_TRUE(kit::writeZip(zip, {{"small.txt", "first"}, {"big.bin", QByteArray(8 << 20, '\0')}}));
    ASSERT_LT(QFileInfo(zip).size(), 100000);
    UnpackOptions o;
    o.spaceLimit = 1 << 20;
    const UnpackResult r = unpackZip(zip, work.filePath("dest"), o);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.error.contains("free space")) << r.error.toStdString();
    EXPECT_LE(r.bytesWritten, o.spaceLimit);
    EXPECT_FALSE(QFileInfo::exists(work.filePath("dest/big.bin")));

    // The same archive as a VMSB: the opening job removes what it wrote.
    const UnpackResult v = unpackVmsb(zip, work.filePath("data") + '/', 1, 50, 1 << 20);
    EXPECT_FALSE(v.ok);
    EXPECT_FALSE(QFileInfo::exists(work.filePath("data/small.txt")));
}

TEST(ZipReader, FilesTakeTheirNamesTogetherOrNotAtAll)
{
    kit::FakeAppServices services; // the unpacking reports progress
    QTemporaryDir work;
    // More files than any group the writes might be made in, over two folders.
    QList<kit::ZipEntry> entries;
    for (int i = 0; i < 100; ++i)
        entries.append({QStringLiteral("d%1/f%2.txt").arg(i % 2).arg(i).toUtf8(), QByteArray(1000, char('a' + i % 26))});
    const QString zip = work.filePath("many.zip");
    ASSERT_TRUE(kit::writeZip(zip, entries));
    const auto leftovers = [](const QString& dest) {
        QStringList found;
        QDirIterator it(dest, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext())
            found << it.next().mid(dest.size() + 1);
        found.sort();
        return found;
    };
    for (const bool fails : {true, false}) {
        SCOPED_TRACE(fails ? "stopped at the 70th file" : "whole");
        const QString dest = work.filePath(fails ? "stopped" : "whole");
        QDir().mkpath(dest + "/d0");
        writeFile(dest + "/d0/f0.txt", "what was there");
        UnpackOptions o;
        if (fails)
            o.spaceLimit = 69 * 1000 + 500;
        const UnpackResult r = unpackZip(zip, dest, o);
        EXPECT_EQ(r.ok, !fails) << r.error.toStdString();
        if (fails) {
            // Nothing of it took a name, the file at one kept what it had, no temporary stays,
            // and the folder it made for the others is gone.
            EXPECT_TRUE(r.written.isEmpty()) << r.written.join(", ").toStdString();
            EXPECT_EQ(leftovers(dest), QStringList{"d0/f0.txt"});
            EXPECT_EQ(readAll(dest + "/d0/f0.txt"), "what was there");
            EXPECT_FALSE(QFileInfo::exists(dest + "/d1"));
        } else {
            EXPECT_EQ(r.written.size(), 100);
            EXPECT_EQ(leftovers(dest).size(), 100);
            for (int i : {0, 69, 99})
                EXPECT_EQ(readAll(dest + QStringLiteral("/d%1/f%2.txt").arg(i % 2).arg(i)),
                          QByteArray(1000, char('a' + i % 26)));
        }
    }
}

// The files of an unpacking take their names one by one; when a name cannot be given
// midway (here a folder stands where a file goes; a full disk whose folder must grow
// answers alike), the files already named go off their names again and the files they
// replaced come back: the data folder is as it was before the opening. The files it
// replaced were removed with the files placed.
TEST(ZipReader, ANamingThatFailsMidwayLeavesTheDataFolderAsItWas)
{
    kit::FakeAppServices services; // the unpacking reports progress
    QTemporaryDir work;
    const QString zip = work.filePath("midway.vmsb");
    ASSERT_TRUE(kit::writeZip(zip, {{"sh.bws", "the new messages"},
                                    {"attachment/new/IMG_2.jpeg", "a new photo"},
                                    {"blocked", "cannot take its name"}}));
    const QString data = work.filePath("data");
    writeFile(data + "/sh.bws", "the messages before");
    writeFile(data + "/blocked/inside.txt", "a folder's file");
    const UnpackResult r = unpackVmsb(zip, data + '/', 1, 50);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.failure, UnpackFailure::Write);
    EXPECT_EQ(r.failedEntry, "blocked");
    EXPECT_EQ(treeOf(data), (QMap<QString, QByteArray>{{"sh.bws", "the messages before"},
                                                       {"blocked/inside.txt", "a folder's file"}}));
    EXPECT_FALSE(QFileInfo::exists(data + "/attachment"));
}

// An unpacking the data folder cannot take says which entry and why: the free space it
// would take (ENOSPC, before the disk is full) or the file-size limit the write met
// (EFBIG, the signal ignored as the executables ignore it); it leaves no file and no
// folder of its own behind.
TEST(ZipReader, AnUnpackingTheDataFolderCannotTakeNamesTheEntryAndLeavesNothing)
{
    kit::FakeAppServices services; // the unpacking reports progress
    QTemporaryDir work;
    const QString zip = work.filePath("big.vmsb");
    ASSERT_TRUE(kit::writeZip(zip, {{"attachment/device.vmsb.info", "small"},
                                    {"attachment/var/mobile/big.bin", noise(100000, 3)}}));
    const struct {
        const char* what;
        qint64 spaceLimit;
        rlim_t fileSize;
        UnpackFailure failure;
        int error;
    } cases[] = {
        {"no room", 50000, RLIM_INFINITY, UnpackFailure::Space, ENOSPC},
        {"file-size limit", -1, 50000, UnpackFailure::Write, EFBIG},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        const QString data = work.filePath(k.what);
        UnpackResult r;
        {
            std::optional<kit::FileSizeLimit> limit;
            if (k.fileSize != RLIM_INFINITY)
                limit.emplace(k.fileSize);
            r = unpackVmsb(zip, data + '/', 1, 50, k.spaceLimit);
        }
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.failure, k.failure);
        EXPECT_EQ(r.failedEntry, "attachment/var/mobile/big.bin");
        EXPECT_EQ(r.writeError, k.error);
        EXPECT_FALSE(QFileInfo::exists(data)) << "the unpacking made the folder and leaves it";
    }
}

TEST(ZipReader, PassphraseProtectedZip)
{
    kit::FakeAppServices services; // the unpacking reports progress
    QTemporaryDir work;
    const QString zip = work.filePath("locked.zip");
    ASSERT_TRUE(kit::writeZip(zip, {{"fbm.db", "template bytes"}}, "Q7wE2rT9yU4iO1pA6sD3"));
    const struct {
        const char* password;
        bool ok;
    } cases[] = {{"Q7wE2rT9yU4iO1pA6sD3", true}, {"Q7wE2rT9yU4iO1pA6sD4", false}, {nullptr, false}};
    for (const auto& c : cases) {
        const QString dest = work.filePath(QStringLiteral("dest%1").arg(c.ok ? "ok" : c.password ? "wrong" : "none"));
        EXPECT_EQ(decompressZIP(zip, dest + '/', 0, 50, c.password, 0), c.ok) << (c.password ? c.password : "none");
        if (c.ok)
            EXPECT_EQ(readAll(dest + "/fbm.db"), "template bytes");
        else // the entry that could not be read leaves no empty file behind
            EXPECT_FALSE(QFileInfo::exists(dest + "/fbm.db")) << (c.password ? c.password : "none");
    }
}

TEST(ZipReader, EmptyArchiveFoldersAndEmptyFilesCreateNothing)
{
    kit::FakeAppServices services; // the unpacking reports progress
    QTemporaryDir work;
    const QString empty = work.filePath("empty.zip");
    ASSERT_TRUE(kit::writeZip(empty, {}));
    EXPECT_TRUE(decompressZIP(empty, work.filePath("a") + '/', 1, 100, nullptr, 1));
    EXPECT_FALSE(QFileInfo::exists(work.filePath("a")));

    const QString zip = work.filePath("folders.zip");
    ASSERT_TRUE(kit::writeZip(zip, {{"dir/", {}, kit::ZipEntry::Kind::Folder},
                                    {"other/empty.txt", ""},
                                    {"deep/er/file.txt", "content"}}));
    const QString dest = work.filePath("b");
    EXPECT_TRUE(decompressZIP(zip, dest + '/', 1, 100, nullptr, 1));
    EXPECT_FALSE(QFileInfo::exists(dest + "/dir"));
    EXPECT_FALSE(QFileInfo::exists(dest + "/other"));
    EXPECT_EQ(readAll(dest + "/deep/er/file.txt"), "content");

    // A truncated ZIP fails and the opening job leaves nothing half-read, whether the cut
    // takes its directory or the middle of an entry.
    const QString big = work.filePath("big.zip");
    ASSERT_TRUE(kit::writeZip(big, {{"first.txt", "complete"}, {"second.bin", noise(200000, 9)}}));
    const QByteArray bytes = readAll(big);
    for (const qsizetype keep : {bytes.size() - 30, bytes.size() / 2}) {
        const QString cut = work.filePath("cut.vmsb");
        writeFile(cut, bytes.left(keep));
        const QString dest = work.filePath(QStringLiteral("c%1").arg(keep));
        const UnpackResult r = unpackVmsb(cut, dest + '/', 1, 50);
        EXPECT_FALSE(r.ok) << keep;
        EXPECT_FALSE(r.error.isEmpty());
        EXPECT_TRUE(treeOf(dest).isEmpty()) << keep;
    }
}

// The older form's dictionary in each of its encodings.
QByteArray legacyTypedStream(const QList<QPair<QString, QVariant>>& pairs)
{
    kit::TypedStreamWriter w;
    w.types("@").beginObject({{"NSMutableDictionary", 0}, {"NSDictionary", 0}, {"NSObject", 0}});
    w.types("i").integer(pairs.size());
    for (const auto& [key, value] : pairs) {
        w.nsString(key);
        if (value.typeId() == QMetaType::QByteArray) {
            const QByteArray b = value.toByteArray();
            w.types("@").beginObject({{"NSMutableData", 0}, {"NSData", 0}, {"NSObject", 0}});
            w.types("i").integer(b.size());
            w.types("[" + QByteArray::number(b.size()) + "c]").raw(b);
            w.endObject();
        } else {
            w.nsString(value.toString());
        }
    }
    w.endObject();
    return w.bytes();
}

QByteArray legacyKeyedArchive(const QList<QPair<QString, QVariant>>& pairs)
{
    kit::KeyedArchiveBuilder b;
    QList<std::pair<QVariant, QVariant>> uids;
    for (const auto& [key, value] : pairs)
        uids.append({b.addString(key), value.typeId() == QMetaType::QByteArray ? b.addData(value.toByteArray())
                                                                                : b.addString(value.toString())});
    b.setRoot(b.addDictionary(uids, "NSMutableDictionary"));
    return b.binary();
}

QByteArray legacyPlist(const QList<QPair<QString, QVariant>>& pairs, plist::Format format)
{
    QVariantMap map;
    for (const auto& [key, value] : pairs)
        map.insert(key, value);
    return plist::serialize(map, format);
}

TEST(VmsbArchive, OlderFormInEachEncodingUnpacksItsFilesAndRefusesEscapingNames)
{
    kit::FakeAppServices services; // the unpacking reports progress
    const QList<QPair<QString, QVariant>> pairs = {
        {"sh.bws", QByteArray("message database")},
        {"attachment/Photos/a b.jpg", QByteArray("\x00\x01picture", 9)},
        {"attachment/onlyfolder/name.txt", QString("a text, not data")},
        {"../escaped.txt", QByteArray("evil")},
    };
    const struct {
        const char* name;
        QByteArray bytes;
    } forms[] = {
        {"keyed archive", legacyKeyedArchive(pairs)},
        {"XML property list", legacyPlist(pairs, plist::Format::Xml)},
        {"binary property list", legacyPlist(pairs, plist::Format::Binary)},
        {"typedstream", legacyTypedStream(pairs)},
    };
    for (const auto& form : forms) {
        SCOPED_TRACE(form.name);
        QTemporaryDir work;
        const QString archive = work.filePath("old.vmsb");
        writeFile(archive, form.bytes);
        const QString data = work.filePath("data") + '/';
        const UnpackResult r = unpackVmsb(archive, data, 1, 50);
        ASSERT_TRUE(r.ok) << r.error.toStdString();
        EXPECT_EQ(r.refused, QStringList({"../escaped.txt"}));
        EXPECT_FALSE(QFileInfo::exists(work.filePath("escaped.txt")));
        EXPECT_EQ(readAll(data + "sh.bws"), "message database");
        EXPECT_EQ(readAll(data + "attachment/Photos/a b.jpg"), QByteArray("\x00\x01picture", 9));
        EXPECT_TRUE(QFileInfo(data + "attachment/onlyfolder").isDir());
        EXPECT_FALSE(QFileInfo::exists(data + "attachment/onlyfolder/name.txt"));
    }
}

TEST(VmsbArchive, OlderFormProgressAndDamagedFiles)
{
    kit::FakeAppServices services;
    QTemporaryDir work;
    const QString archive = work.filePath("three.vmsb");
    writeFile(archive, legacyPlist({{"a", QByteArray("1")}, {"b", QByteArray("2")}, {"c", QByteArray("3")}},
                                   plist::Format::Binary));
    ASSERT_TRUE(unpackVmsb(archive, work.filePath("data") + '/', 1, 100).ok);
    EXPECT_EQ(services.bar.shown, std::vector<int>({50, 67, 84, 100}));

    const QByteArray typed = legacyTypedStream({{"sh.bws", QByteArray(4000, 'x')}, {"ah.bws", QByteArray("y")}});
    const QByteArray keyed = legacyKeyedArchive({{"sh.bws", QByteArray(4000, 'x')}});
    kit::TypedStreamWriter rootArray;
    rootArray.types("@").beginObject({{"NSArray", 0}, {"NSObject", 0}}).types("i").integer(0).endObject();
    const struct {
        const char* name;
        QByteArray bytes;
    } damaged[] = {
        {"four ZIP bytes only", QByteArray::fromHex("504b0304")},
        {"truncated typedstream", typed.left(typed.size() / 2)},
        {"typedstream whose length runs past the end", typed.left(typed.size() - 1)},
        {"truncated keyed archive", keyed.left(keyed.size() - 20)},
        {"typedstream whose root is an array", rootArray.bytes()},
        {"empty file", QByteArray()},
        {"text", "hello"},
    };
    for (const auto& d : damaged) {
        SCOPED_TRACE(d.name);
        const QString path = work.filePath("damaged.vmsb");
        writeFile(path, d.bytes);
        const QString data = work.filePath(QStringLiteral("d-%1").arg(d.name)) + '/';
        const UnpackResult r = unpackVmsb(path, data, 1, 50);
        EXPECT_FALSE(r.ok);
        EXPECT_FALSE(r.error.isEmpty());
        EXPECT_TRUE(treeOf(data).isEmpty());
    }
    EXPECT_FALSE(unpackVmsb(work.filePath("missing.vmsb"), work.filePath("m") + '/', 1, 50).ok);
}

TEST(ArchiveDescription, FormsAndReadingBack)
{
    const QVariantMap record = {{"db", "x"},          {"mbdb", "x"},           {"isiOS10", true},
                                {"keybag", "x"},      {"plist", QVariantMap{}}, {"ProductType", "iPhone14,2"},
                                {"appversion", "0.1"}, {"mms", "junk"},          {"alias", "Anna's iPhone"}};
    const QVariantMap info = iDeviceInfo(record, true);
    EXPECT_EQ(info.keys(), QStringList({"ProductType", "alias", "appversion", "mms", "plistversion", "velmorproduct"}));
    EXPECT_EQ(info.value("mms"), "NOMMS");
    EXPECT_EQ(info.value("appversion"), applicationShortVersion());
    EXPECT_EQ(info.value("velmorproduct"), "16");
    EXPECT_EQ(iDeviceInfo({{"ProductVersion", "12.0"}}, false).value("mms"), "MMS");

    QTemporaryDir work;
    const QString folder = work.path() + "/src/";
    EXPECT_EQ(readDeviceInfo(folder), QVariantMap()); // no file: empty, not the previous one
    QDir().mkpath(folder);
    ASSERT_TRUE(writeiDeviceInfo(folder, record, false));
    EXPECT_TRUE(readAll(folder + "device.vmsb.info").startsWith("<?xml"));
    EXPECT_EQ(readDeviceInfo(folder)->value("alias"), "Anna's iPhone");
    ASSERT_TRUE(writeFacebookInfo(folder, 3));
    EXPECT_EQ(readDeviceInfo(folder)->size(), 4);
    writeFile(folder + "device.vmsb.info", "not a property list");
    EXPECT_FALSE(readDeviceInfo(folder).has_value());
}

} // namespace
} // namespace velmor
