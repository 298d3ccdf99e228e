// The backup file index from Manifest.db and Manifest.mbdb, its folder trees, and the
// manifests that SQLite cannot read in place.
#include "backup_test_support.h"

#include "kit/damage.h"
#include "kit/full_disk.h"
#include "platform/sqlite.h"

#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

namespace velmor {
namespace {

using kit::BackupBuilder;

QStringList childPaths(const FileAtomPtr& atom)
{
    QStringList out;
    for (const auto& c : atom->childatoms)
        out << c->path();
    out.sort();
    return out;
}

TEST(ManifestDbIndex, KeepsTheExtractedDomainsAndLinksFolders)
{
    BackupBuilder b;
    b.file("HomeDomain", "Library/SMS/sms.db", "sms");
    b.link("HomeDomain", "Library/SMS/link");
    b.file("MediaDomain", "Library/SMS/Attachments/ab/12/x.jpg", "jpg");
    b.file("AppDomain-com.example.other", "Documents/a", "a");
    b.entry({"HomeDomain", "Library/Orphan/file.txt", 1, "orphan"}); // no folder rows above it
    b.entry({"HomeDomain", "Library/Trailing/", 2});
    b.entry({"HomeDomain", "Library/Trailing/inner.txt", 1, "in"});
    b.entry({"HomeDomain", "Library/Weird", 8});
    test::BuiltBackup backup(b);

    historyModeliTunes::readiTunesBackupManifestFile(*backup.record);
    ASSERT_TRUE(backup.record->db);
    const BackupFileIndex& index = *backup.record->db;

    EXPECT_FALSE(index.contains("AppDomain-com.example.other/Documents/a"));
    EXPECT_FALSE(index.contains("HomeDomain/Library/Weird"));
    ASSERT_TRUE(index.contains("MediaDomain/"));
    EXPECT_EQ(childPaths(index["MediaDomain/"]), QStringList{"Library"});
    EXPECT_EQ(childPaths(index["HomeDomain/Library/SMS"]), QStringList{"Library/SMS/sms.db"});
    // A link is indexed but in no folder's list; so is a file whose folder has no row.
    ASSERT_TRUE(index.contains("HomeDomain/Library/SMS/link"));
    EXPECT_TRUE(index.contains("HomeDomain/Library/Orphan/file.txt"));
    // A trailing "/" stays in the AtomPath; its own parent is found without it, but
    // entries below it look for the folder without the "/" and find none.
    ASSERT_TRUE(index.contains("HomeDomain/Library/Trailing/"));
    EXPECT_TRUE(childPaths(index["HomeDomain/Library"]).contains("Library/Trailing/"));
    EXPECT_TRUE(index["HomeDomain/Library/Trailing/"]->childatoms.empty());

    const FileAtomPtr sms = index["HomeDomain/Library/SMS/sms.db"];
    EXPECT_EQ(sms->fileID, "3d0d7e5fb2ce288813306e4d4636395e047a3d28");
    EXPECT_EQ(sms->flags, 1);
    EXPECT_TRUE(sms->hasFile);

    EXPECT_EQ(historyModeliTunes::getFileAtomsCount(index["MediaDomain/"].get(), true), 1);
    EXPECT_EQ(historyModeliTunes::getFileAtomsCount(index["HomeDomain/Library/SMS/link"].get(), true), 0);
    EXPECT_EQ(historyModeliTunes::getFileAtomsCount(nullptr, true), 0);
    EXPECT_EQ(historyModeliTunes::GetAtomFileName(*backup.record, "HomeDomain/Library/SMS/sms.db"),
              backup.folder + "3d/3d0d7e5fb2ce288813306e4d4636395e047a3d28");
    EXPECT_EQ(historyModeliTunes::GetAtomFileName(*backup.record, "HomeDomain/nothing"), "");

    // Built once: a second call keeps the same index.
    const auto before = backup.record->db;
    historyModeliTunes::readiTunesBackupManifestFile(*backup.record);
    EXPECT_EQ(backup.record->db, before);
}

TEST(ManifestDbIndex, MalformedFileIdsNameNoStoredFile)
{
    BackupBuilder b;
    BackupBuilder::Entry up{"HomeDomain", "Library/SMS/sms.db", 1, "sms"};
    up.fileId = "../../../../etc/passwd";
    up.noStoredFile = true;
    BackupBuilder::Entry upper{"HomeDomain", "Library/AddressBook/AddressBook.sqlitedb", 1, "ab"};
    upper.fileId = "31BB7BA8914766D4BA40D6DFB6113C8B614BE442";
    upper.noStoredFile = true;
    BackupBuilder::Entry marker{"HomeDomain", "Library/Marker", 1, "m"};
    marker.fileId = "681840b90e793135c38aafed9c9694011cfe95e0";
    b.entry(up).entry(upper).entry(marker);
    b.file("HomeDomain", "Library/Preferences/.GlobalPreferences.plist", "prefs");
    test::BuiltBackup backup(b);
    historyModeliTunes::readiTunesBackupManifestFile(*backup.record);
    EXPECT_EQ(historyModeliTunes::GetAtomFileName(*backup.record, "HomeDomain/Library/SMS/sms.db"), "");
    EXPECT_EQ(historyModeliTunes::GetAtomFileName(*backup.record, "HomeDomain/Library/AddressBook/AddressBook.sqlitedb"),
              "");
}

TEST(ManifestDbIndex, OpensWalHeaderAndTrailingBlockWithoutTouchingTheBackup)
{
    for (bool encrypted : {false, true}) {
        for (auto [wal, trailing] : {std::pair{true, false}, std::pair{false, true}, std::pair{true, true}}) {
            BackupBuilder b;
            b.file("HomeDomain", "Library/SMS/sms.db", "sms");
            b.walHeader = wal;
            b.trailingBlock = trailing;
            if (encrypted)
                b.encrypted("pw");
            test::BuiltBackup backup(b);
            const QStringList before = test::filesBelow(backup.folder);
            if (encrypted) {
                ASSERT_TRUE(test::unlock(*backup.record, "pw"));
            }
            const QString manifest = backup.folder + (encrypted ? "Manifest.Decrypted.db" : "Manifest.db");
            const QByteArray bytes = test::readAll(manifest);

            QString error;
            const auto index = historyModeliTunes::readiTunesBackupManifestDB(manifest, &error);
            ASSERT_TRUE(index) << "wal " << wal << " trailing " << trailing << ": " << error.toStdString();
            EXPECT_TRUE(index->contains("HomeDomain/Library/SMS/sms.db"));

            // Nothing in the backup folder changed but the decrypted manifest.
            QStringList after = test::filesBelow(backup.folder);
            after.removeAll("Manifest.Decrypted.db");
            EXPECT_EQ(after, before);
            EXPECT_EQ(test::readAll(manifest), bytes);
        }
    }
}

// The private copy of a manifest that SQLite cannot read in place, made where the disk
// takes only part of it (here past the file-size limit): the read fails naming the cause
// ("File too large"; a short write sets no error number, and the copy said "Unknown
// error" or nothing) and is never made from a cut copy; with room it reads.
TEST(ManifestDbIndex, AManifestCopyTheDiskTakesInPartNamesItsCause)
{
    BackupBuilder b;
    b.file("HomeDomain", "Library/SMS/sms.db", "sms");
    for (int i = 0; i < 200; ++i)
        b.file("HomeDomain", QString("Library/SMS/Attachments/%1/IMG_%2.JPG").arg(i % 16).arg(i), "picture");
    b.walHeader = true;
    test::BuiltBackup backup(b);
    const QString manifest = backup.folder + "Manifest.db";
    ASSERT_GT(QFileInfo(manifest).size(), 16384);
    QString error;
    {
        const kit::FileSizeLimit limit(8192);
        EXPECT_FALSE(historyModeliTunes::readiTunesBackupManifestDB(manifest, &error));
    }
    EXPECT_EQ(error, QString("cannot copy the manifest: %1").arg(QString::fromLocal8Bit(std::strerror(EFBIG))));
    const auto index = historyModeliTunes::readiTunesBackupManifestDB(manifest, &error);
    ASSERT_TRUE(index) << error.toStdString();
    EXPECT_TRUE(index->contains("HomeDomain/Library/SMS/Attachments/7/IMG_199.JPG"));
}

// A page in the middle of the manifest's "Files" overwritten: the files listed before and
// after it are indexed, and the record's manifest report says which rows were lost.
TEST(ManifestDbIndex, DamagedFilesTableIsReadAroundAndReported)
{
    BackupBuilder b;
    b.file("HomeDomain", "Library/SMS/sms.db", "sms");
    for (int i = 0; i < 400; ++i)
        b.file("HomeDomain", QStringLiteral("Library/Many/file-%1-%2.txt").arg(i).arg(QString(60, 'p')), "x");
    test::BuiltBackup backup(b);
    kit::damageMiddleLeaf(backup.folder + "Manifest.db", "Files");

    historyModeliTunes::readiTunesBackupManifestFile(*backup.record);
    ASSERT_TRUE(backup.record->db);
    const ReadReport& report = backup.record->manifestReport;
    ASSERT_FALSE(report.complete());
    const ReadReport::Damage& d = report.damages().first();
    EXPECT_EQ(d.table, "Files");
    EXPECT_GT(d.rowsBefore, 0);
    EXPECT_GT(d.rowsAfter, 0);
    EXPECT_TRUE(d.skipped.startsWith("Files row ids ")) << d.skipped.toStdString();
    int listed = 0;
    for (int i = 0; i < 400; ++i)
        listed += backup.record->db->contains(
            QStringLiteral("HomeDomain/Library/Many/file-%1-%2.txt").arg(i).arg(QString(60, 'p')));
    EXPECT_GT(listed, 0);
    EXPECT_LT(listed, 400);
    EXPECT_TRUE(backup.record->db->contains(QStringLiteral("HomeDomain/Library/Many/file-399-%1.txt").arg(QString(60, 'p'))));
}

TEST(ManifestDbIndex, UnreadableManifestsGiveAnEmptyIndex)
{
    QTemporaryDir dir;
    const QString folder = dir.path() + "/b/";
    QDir().mkpath(folder + "3d");
    QFile f(folder + "3d/3d0d7e5fb2ce288813306e4d4636395e047a3d28");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    historyModeliTunes cat;
    cat.readiTunesBackup(folder, "0");
    BackupRecord& r = *cat.backup(folder);

    // Missing manifest, then a manifest that is still encrypted (no SQLite file).
    historyModeliTunes::readiTunesBackupManifestFile(r);
    ASSERT_TRUE(r.db);
    EXPECT_TRUE(r.db->isEmpty());
    QFile m(folder + "Manifest.db");
    ASSERT_TRUE(m.open(QIODevice::WriteOnly));
    m.write(QByteArray(4096, '\x9c'));
    m.close();
    EXPECT_FALSE(historyModeliTunes::readiTunesBackupManifestDB(folder + "Manifest.db"));
}

// A named pipe in a manifest's (or a property list's) place is never opened: the
// listing and the index go on without it instead of waiting for a writer for ever.
TEST(ManifestDbIndex, PipesInPlaceOfTheManifestsAreNeverOpened)
{
    QTemporaryDir dir;
    const struct {
        const char* name;
        BackupBuilder::Layout layout;
        const char* pipe;
    } cases[] = {{"Manifest.db", BackupBuilder::Layout::TwoLevel, "Manifest.db"},
                 {"Manifest.mbdb", BackupBuilder::Layout::Flat, "Manifest.mbdb"},
                 {"Info.plist", BackupBuilder::Layout::TwoLevel, "Info.plist"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BackupBuilder b(c.layout);
        b.file("HomeDomain", "Library/SMS/sms.db", "sms");
        const QString folder = dir.path() + "/" + c.name + "/";
        ASSERT_TRUE(b.writeTo(folder));
        ASSERT_TRUE(QFile::remove(folder + c.pipe));
        ASSERT_EQ(mkfifo(QFile::encodeName(folder + c.pipe).constData(), 0600), 0);
        historyModeliTunes cat;
        cat.readiTunesBackup(folder, "0");
        ASSERT_TRUE(cat.backup(folder));
        BackupRecord& r = *cat.backup(folder);
        historyModeliTunes::readiTunesBackupManifestFile(r);
        ASSERT_TRUE(r.index());
        EXPECT_EQ(r.index()->isEmpty(), QLatin1String(c.pipe) != QLatin1String("Info.plist"));
    }
    QString error;
    EXPECT_FALSE(historyModeliTunes::readiTunesBackupManifestDB(dir.path() + "/Manifest.db/Manifest.db", &error));
    EXPECT_TRUE(error.contains("not a regular file")) << error.toStdString();
    EXPECT_FALSE(historyModeliTunes::readiTunesBackupManifestMBDB(dir.path() + "/Manifest.mbdb/Manifest.mbdb", 100));
}

// Files lying flat in the folder with a Manifest.db and no Manifest.mbdb: the index is
// the Manifest.db, and its stored files are found flat.
TEST(ManifestDbIndex, FlatFolderWithAManifestDbIsIndexedByIt)
{
    BackupBuilder b(BackupBuilder::Layout::Flat);
    b.manifestDbInFlatFolder = true;
    b.file("HomeDomain", "Library/SMS/sms.db", "sms");
    b.file("MediaDomain", "Library/SMS/Attachments/ab/12/x.jpg", "jpg");
    test::BuiltBackup backup(b);
    ASSERT_FALSE(backup.record->isiOS10());
    EXPECT_TRUE(historyModeliTunes::indexedByManifestDB(*backup.record));
    historyModeliTunes::readiTunesBackupManifestFile(*backup.record);
    const BackupFileIndex* index = backup.record->index();
    ASSERT_TRUE(index);
    EXPECT_TRUE(index->contains("MediaDomain/Library/SMS/Attachments/ab/12/x.jpg"));
    EXPECT_EQ(historyModeliTunes::GetAtomFileName(*backup.record, "HomeDomain/Library/SMS/sms.db"),
              backup.folder + "3d0d7e5fb2ce288813306e4d4636395e047a3d28");
}

TEST(ManifestMbdbIndex, ReadsRecordsAndLinksTheFlatLayout)
{
    BackupBuilder b(BackupBuilder::Layout::Flat);
    b.file("HomeDomain", "Library/SMS/sms.db", "sms");
    b.folder("MediaDomain", "Library/SMS/Attachments");
    b.file("MediaDomain", "Library/SMS/Attachments/x.jpg", "jpg");
    b.file("MediaDomain", "Library/SMS/Attachments/y.jpg", "jpg");
    b.link("HomeDomain", "Library/link");
    b.file("AppDomain-com.example.other", "Documents/a", "a");
    test::BuiltBackup backup(b);
    ASSERT_FALSE(backup.record->isiOS10());
    historyModeliTunes::readiTunesBackupManifestFile(*backup.record);
    ASSERT_TRUE(backup.record->mbdb);
    const BackupFileIndex& index = *backup.record->mbdb;

    // Every domain enters the flat index.
    EXPECT_TRUE(index.contains("AppDomain-com.example.other/Documents/a"));
    const FileAtomPtr sms = index["HomeDomain/Library/SMS/sms.db"];
    ASSERT_TRUE(sms);
    EXPECT_EQ(sms->filenameinbackup, "3d0d7e5fb2ce288813306e4d4636395e047a3d28");
    EXPECT_EQ(sms->backupfiletype, 3);
    EXPECT_EQ(sms->filelen, 3u);
    EXPECT_EQ(sms->properties.size(), 1);
    EXPECT_EQ(index["HomeDomain/Library/SMS"]->filenameinbackup, "");
    EXPECT_EQ(index["HomeDomain/Library/SMS"]->backupfiletype, 2);
    EXPECT_EQ(index["HomeDomain/Library/link"]->backupfiletype, 4);
    EXPECT_EQ(historyModeliTunes::getFileAtomsCount(index["MediaDomain/Library/SMS"].get(), false), 2);
    EXPECT_EQ(historyModeliTunes::GetAtomFileName(*backup.record, "HomeDomain/Library/SMS/sms.db"),
              backup.folder + "3d0d7e5fb2ce288813306e4d4636395e047a3d28");
}

TEST(ManifestMbdbIndex, FieldsMagicAndTruncation)
{
    const auto field = [](const QByteArray& v) {
        return QByteArray(1, char(v.size() >> 8)) + char(v.size() & 0xff) + v;
    };
    const QByteArray ff("\xff\xff", 2);
    // A folder record with FF FF link target, hash and key, and no properties.
    const QByteArray record = field("HomeDomain") + field("Library") + ff + ff + ff + QByteArray("\x41\xed", 2) +
                              QByteArray(28, '\0') + QByteArray(8, '\0') + char(0) + char(0);
    const QByteArray file = field("HomeDomain") + field("Library/SMS/sms.db") + ff + field("hash") +
                            field(QByteArray(44, 'k')) + QByteArray("\x81\xa4", 2) + QByteArray(28, '\0') +
                            QByteArray("\0\0\0\0\0\0\x01\x00", 8) + char(3) + char(1) + field("name") + field("value");
    const QByteArray head = QByteArray("mbdb\x05\x00", 6);

    const auto whole = historyModeliTunes::parseManifestMBDB(head + record + file);
    ASSERT_TRUE(whole);
    ASSERT_TRUE(whole->contains("HomeDomain/Library/SMS/sms.db"));
    const FileAtomPtr sms = whole->value("HomeDomain/Library/SMS/sms.db");
    EXPECT_EQ(sms->unknown1, QByteArray(44, 'k'));
    EXPECT_EQ(sms->filelen, 256u);
    EXPECT_EQ(sms->flag, 3);
    EXPECT_EQ(sms->properties, (QList<QPair<QString, QString>>{{"name", "value"}}));
    EXPECT_EQ(whole->value("HomeDomain/Library")->filename, "Library");

    // A cut record is kept with what was read; the records before it stay.
    const auto cut = historyModeliTunes::parseManifestMBDB(head + record + file.left(40));
    ASSERT_TRUE(cut);
    EXPECT_TRUE(cut->contains("HomeDomain/Library"));
    ASSERT_TRUE(cut->contains("HomeDomain/Library/SMS/sms.db"));
    EXPECT_EQ(cut->value("HomeDomain/Library/SMS/sms.db")->filenameinbackup, "");
    // Cut after its mode: a regular file whose stored file can still be named.
    const auto cutAfterMode = historyModeliTunes::parseManifestMBDB(head + file.left(100));
    ASSERT_TRUE(cutAfterMode);
    const FileAtomPtr cutSms = cutAfterMode->value("HomeDomain/Library/SMS/sms.db");
    ASSERT_TRUE(cutSms);
    EXPECT_EQ(cutSms->backupfiletype, 3);
    EXPECT_EQ(cutSms->filenameinbackup, "3d0d7e5fb2ce288813306e4d4636395e047a3d28");

    EXPECT_FALSE(historyModeliTunes::parseManifestMBDB("mbdx" + record));
    EXPECT_FALSE(historyModeliTunes::parseManifestMBDB("mb"));
    const auto empty = historyModeliTunes::parseManifestMBDB(head);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->isEmpty());
}

} // namespace
} // namespace velmor
