// The backup catalogue: records built from a backup folder's property lists, the scan of
// the system and fast-backup folders, and the system folder's link status.
#include "backup_test_support.h"

#include "platform/plist.h"

#include <QDateTime>
#include <QFileInfo>

namespace velmor {
namespace {

using kit::BackupBuilder;

// Used as a file name in two places: directly in a backup folder for the flat layout, or under
// "3d/", its own first two characters, for the two-level one.
const QString kSmsId = QStringLiteral("3d0d7e5fb2ce288813306e4d4636395e047a3d28");

// The parent folders are made first because QFile::open does not create them. An ASSERT in a
// helper returns from the helper only, so a failed open is reported but the calling test runs on.
void touch(const QString& path, const QByteArray& bytes = "x")
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

void writePlist(const QString& path, const QVariantMap& map)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    ASSERT_TRUE(plist::writeFile(path, map, plist::Format::Xml));
}

TEST(BackupCatalogue, RecordTakesThePropertyListsInOrder)
{
    BackupBuilder b;
    // Info.plist and Lockdown below carry different identifiers, so the UniqueDeviceID check shows
    // which source won.
    b.file("HomeDomain", "Library/SMS/sms.db", "sms");
    b.info.insert("Target Identifier", "target-id");
    b.lockdown = {{"DeviceName", "Lockdown Name"}, {"ProductVersion", "17.2.1"}, {"UniqueDeviceID", "lockdown-id"}};
    test::BuiltBackup backup(b);
    const QVariantMap& v = backup.record->values;

    EXPECT_EQ(v.value("filepath").toString(), backup.folder);
    EXPECT_EQ(v.value("alias").toString(), "Lockdown Name");
    EXPECT_EQ(v.value("alias2").toString(), "Test iPhone");
    EXPECT_EQ(v.value("ProductType").toString(), "iPhone12,1");
    EXPECT_EQ(v.value("ProductVersion").toString(), "17.2.1");
    EXPECT_EQ(v.value("iTunesVersion").toString(), "12.12");
    EXPECT_EQ(v.value("UniqueDeviceID").toString(), "lockdown-id");
    // The two dates are 60 seconds apart, so swapping the sources of lastbackupdate and createdate
    // would fail here.
    EXPECT_EQ(v.value("lastbackupdate").toDateTime(), QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC));
    // Status.plist's date wins over Manifest.plist's.
    EXPECT_EQ(v.value("createdate").toDateTime(), QDateTime::fromSecsSinceEpoch(1700000060, Qt::UTC));
    EXPECT_EQ(v.value("statusversion").toString(), "3.3");
    EXPECT_EQ(v.value("backupmode").toString(), "0");
    EXPECT_TRUE(v.value("isiOS10").toBool());

    const QVariantMap plist = v.value("plist").toMap();
    // IsEncrypted is 1 although encryptionState() below reports an unencrypted backup, so the
    // state cannot be read from this value alone.
    EXPECT_EQ(plist.value("IsEncrypted").toInt(), 1);
    EXPECT_FALSE(plist.contains("Applications"));
    EXPECT_TRUE(plist.contains("Lockdown"));
    EXPECT_TRUE(plist.contains("SystemDomainsVersion"));
    EXPECT_EQ(backup.record->encryptionState(), BackupNotEncrypted);

    // This backup has a password, but the record is never given it, so the expected state is
    // locked. The key bag must come through the nested plist map byte for byte.
    BackupBuilder enc;
    enc.file("HomeDomain", "Library/SMS/sms.db", "sms");
    enc.encrypted("pw");
    test::BuiltBackup encrypted(enc);
    EXPECT_EQ(encrypted.record->encryptionState(), BackupEncryptedLocked);
    EXPECT_EQ(encrypted.record->values.value("plist").toMap().value("BackupKeyBag").toByteArray(), enc.keybagBytes());
}

// Lockdown's UniqueDeviceID beats Target Identifier, which beats Unique Identifier. An empty
// string counts as absent: with Target Identifier "" and Unique Identifier "u" the result is "u",
// and with nothing but an empty Unique Identifier the key is left out rather than stored empty.
TEST(BackupCatalogue, DeviceIdentifierPrecedence)
{
    struct Case {
        QVariantMap info;
        QVariantMap lockdown;
        const char* expected; // nullptr: not set
    };
    const Case cases[] = {
        {{{"Unique Identifier", "u"}, {"Target Identifier", "t"}}, {}, "t"},
        {{{"Unique Identifier", "u"}, {"Target Identifier", ""}}, {}, "u"},
        {{{"Unique Identifier", ""}}, {}, nullptr},
        {{{"Unique Identifier", "u"}, {"Target Identifier", "t"}}, {{"UniqueDeviceID", "l"}}, "l"},
    };
    for (const Case& c : cases) {
        // A new folder per row keeps one row's property lists from leaking into the next.
        QTemporaryDir dir;
        const QString folder = dir.path() + "/b/";
        // Without one of the fixed files the folder would give no record, whatever its property
        // lists say.
        touch(folder + kSmsId);
        writePlist(folder + "Info.plist", c.info);
        // Rows without Lockdown values get no Manifest.plist, so they also cover a folder where
        // that file is missing.
        if (!c.lockdown.isEmpty())
            writePlist(folder + "Manifest.plist", {{"Lockdown", c.lockdown}});
        historyModeliTunes cat;
        cat.readiTunesBackup(folder, "1");
        // The lookup uses the same string that was passed in, trailing slash included.
        const BackupRecordPtr r = cat.backup(folder);
        ASSERT_TRUE(r);
        if (c.expected)
            EXPECT_EQ(r->values.value("UniqueDeviceID").toString(), c.expected);
        else
            EXPECT_FALSE(r->values.contains("UniqueDeviceID"));
    }
}

TEST(BackupCatalogue, LayoutAndValidityComeFromTheFixedFiles)
{
    QTemporaryDir dir;
    historyModeliTunes cat;

    // Only the two-level message database: filepath, backupmode and isiOS10 alone.
    const QString onlyDb = dir.path() + "/only/";
    touch(onlyDb + "3d/" + kSmsId);
    cat.readiTunesBackup(onlyDb, "0");
    ASSERT_TRUE(cat.backup(onlyDb));
    // QMap returns its keys sorted, hence the alphabetical list. Comparing the whole list also
    // catches a key stored with an empty value for a missing property list.
    EXPECT_EQ(cat.backup(onlyDb)->values.keys(), (QStringList{"backupmode", "filepath", "isiOS10"}));
    EXPECT_TRUE(cat.backup(onlyDb)->isiOS10());

    // Both copies: two-level. A flat copy of another fixed file: flat.
    const QString both = dir.path() + "/both/";
    touch(both + kSmsId);
    // The two-level file is a different one from the flat file above, so the layout does not
    // depend on both copies having the same name.
    touch(both + "be/be7e71b773c6d7d4114a8acf0529f623f3884bfb");
    cat.readiTunesBackup(both, "0");
    EXPECT_TRUE(cat.backup(both)->isiOS10());
    const QString flat = dir.path() + "/flat/";
    touch(flat + "681840b90e793135c38aafed9c9694011cfe95e0");
    cat.readiTunesBackup(flat, "1");
    EXPECT_FALSE(cat.backup(flat)->isiOS10());
    EXPECT_EQ(cat.backup(flat)->values.value("backupmode").toString(), "1");

    // No fixed file: no record, and an earlier record of the path stays.
    const QString none = dir.path() + "/none/";
    // Info.plist alone does not make a folder a backup.
    touch(none + "Info.plist");
    cat.readiTunesBackup(none, "0");
    EXPECT_FALSE(cat.backup(none));
    // Keep the pointer so the last check can compare identity: the same object must remain, not an
    // equal one built again.
    const BackupRecordPtr before = cat.backup(onlyDb);
    QFile::remove(onlyDb + "3d/" + kSmsId);
    // The call returns true although the folder no longer holds a fixed file, so the result does
    // not say that a record was added or refreshed.
    EXPECT_TRUE(cat.readiTunesBackup(onlyDb, "0"));
    EXPECT_EQ(cat.backup(onlyDb), before);
}

TEST(BackupCatalogue, ScanReadsBothFolders)
{
    QTemporaryDir dir;
    const QString system = dir.path() + "/MobileSync/Backup";
    const QString fast = dir.path() + "/fast";
    touch(system + "/A/3d/" + kSmsId);
    touch(system + "/B/" + kSmsId);
    touch(system + "/C/readme.txt");       // a folder that is no backup
    touch(system + "/D");                  // a plain file
    touch(fast + "/F/3d/" + kSmsId);

    // The lambda below holds settings by reference, so settings is declared before the catalogue
    // and outlives it. This path ends in a slash while systemBackupFolder does not, yet the
    // expected keys of both have exactly one slash before the subfolder name.
    QMap<QString, QVariant> settings{{"CONST_FastBackupDir", fast + "/"}};
    historyModeliTunes cat;
    cat.systemBackupFolder = system;
    cat.getVar = [&](const QString& k, const QVariant& d) { return settings.value(k, d); };

    bool flag = false;
    EXPECT_TRUE(cat.readiTunesBackups(&flag));
    EXPECT_TRUE(flag);
    // Keys sort by code point, so "MobileSync" comes before "fast". C and D are missing because
    // neither holds a fixed file.
    EXPECT_EQ(cat.backups().keys(), (QStringList{system + "/A/", system + "/B/", fast + "/F/"}));
    // The scan gives "1" to backups from the fast-backup folder and "0" to those from the system
    // folder.
    EXPECT_EQ(cat.backup(fast + "/F/")->values.value("backupmode").toString(), "1");
    EXPECT_EQ(cat.backup(system + "/A/")->values.value("backupmode").toString(), "0");

    // A rebuild forgets what was added to the records.
    cat.backup(system + "/A/")->db = std::make_shared<BackupFileIndex>();
    cat.readiTunesBackups(&flag);
    // Code that attaches an index to a record has to attach it again after a rescan.
    EXPECT_FALSE(cat.backup(system + "/A/")->db);

    // A missing system folder is created; an empty fast-backup setting scans nothing.
    QTemporaryDir other;
    historyModeliTunes fresh;
    fresh.systemBackupFolder = other.path() + "/Backup";
    // True comes back even with no backups found, so it does not mean that the catalogue has
    // entries.
    EXPECT_TRUE(fresh.readiTunesBackups(&flag));
    EXPECT_TRUE(flag);
    EXPECT_TRUE(QFileInfo(other.path() + "/Backup").isDir());
    EXPECT_TRUE(fresh.backups().isEmpty());
}

TEST(BackupCatalogue, LinkStatusOfTheSystemFolder)
{
    struct Case {
        const char* what;
        // Receives the temporary folder and the path where the system folder is expected, and puts
        // the row's situation on disk before the status is checked.
        std::function<void(const QString& base, const QString& path)> make;
        int status;
        bool storesTarget;
    };
    // A plain file at the path counts as missing. For a link only the target's existence matters,
    // so a link to a plain file gets the same status as one to a folder, and a dangling link still
    // has its target stored.
    const Case cases[] = {
        {"real folder", [](const QString&, const QString& p) { QDir().mkpath(p); }, BackupFolderRealFolder, false},
        {"nothing", [](const QString&, const QString&) {}, BackupFolderMissing, false},
        {"plain file", [](const QString&, const QString& p) { touch(p); }, BackupFolderMissing, false},
        {"link to a folder",
         [](const QString& base, const QString& p) {
             QDir().mkpath(base + "/elsewhere");
             QFile::link(base + "/elsewhere", p);
         },
         BackupFolderLinkTargetExists, true},
        {"link to a plain file",
         [](const QString& base, const QString& p) {
             touch(base + "/file");
             QFile::link(base + "/file", p);
         },
         BackupFolderLinkTargetExists, true},
        {"dangling link", [](const QString& base, const QString& p) { QFile::link(base + "/gone", p); },
         BackupFolderLinkTargetMissing, true},
    };
    for (const Case& c : cases) {
        QTemporaryDir dir;
        const QString path = dir.path() + "/Backup";
        c.make(dir.path(), path);
        // Declared before the catalogue because setVar writes into it by reference.
        QMap<QString, QVariant> settings;
        historyModeliTunes cat;
        cat.systemBackupFolder = path;
        cat.setVar = [&](const QString& k, const QVariant& v) { settings.insert(k, v); };
        cat.checkiTunesBackupPathSymLinkStatus();
        EXPECT_EQ(cat.iTunesBackupSymLinkStatus(), c.status) << c.what;
        // The status must reach the stored settings as well as the getter.
        EXPECT_EQ(settings.value("CONST_iTunesBackupSymLinkStatus").toInt(), c.status) << c.what;
        // Checked in both directions: the target key must be present for links and absent for the
        // other rows.
        EXPECT_EQ(settings.contains("CONST_iTunesBackupSymLinkTargetDir"), c.storesTarget) << c.what;
    }
}

// The first two dot-separated parts become major and minor, and a third is ignored: "17.2.1" gives
// 17 and 2. A part that is empty or not a number reads as 0, so "10." gives 10 and 0. Success
// means a non-empty string was present, not that it held numbers: "x.y" succeeds with 0 and 0,
// while the integer 12 is refused because it is not a string.
TEST(BackupCatalogue, iOSVersion)
{
    struct Case {
        QVariant version;
        bool ok;
        qint64 major, minor;
    };
    const Case cases[] = {
        {"9", true, 9, 0},       {"16.1", true, 16, 1}, {"17.2.1", true, 17, 2}, {"10.", true, 10, 0},
        {".3", true, 0, 3},      {"", false, 0, 0},     {QVariant(), false, 0, 0}, {qint64(12), false, 0, 0},
        {"x.y", true, 0, 0},
    };
    for (const Case& c : cases) {
        BackupRecord r;
        // An invalid variant stands for a record without the key, so nothing is inserted.
        if (c.version.isValid())
            r.values.insert("ProductVersion", c.version);
        // Starting at -1 shows that both outputs are set to 0 even when the call returns false.
        qint64 major = -1, minor = -1;
        EXPECT_EQ(historyModeliTunes::GetiOSVersion(r, &major, &minor), c.ok) << c.version.toString().toStdString();
        EXPECT_EQ(major, c.major) << c.version.toString().toStdString();
        EXPECT_EQ(minor, c.minor) << c.version.toString().toStdString();
    }
}

} // namespace
} // namespace velmor
