// Extraction of settings, message, address book, attachment and WhatsApp files out of
// plain and unlocked backups, in both layouts, and the paths it refuses.
#include "backup_test_support.h"

#include "kit/fake_app_services.h"
#include "kit/main_queue.h"
#include "platform/dispatch.h"
#include "platform/files.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

#include <sys/resource.h>
#include <sys/stat.h>

namespace velmor {
namespace {

using kit::BackupBuilder;
using Layout = BackupBuilder::Layout;

// Each app has two containers in a backup, the shared group one and the app's own. Extraction
// merges both into one destination folder: the WhatsApp pair ends up below backup/whatsapp/, the
// Business pair below backup/wabusiness/.
const char* const kWaGroup = "AppDomainGroup-group.net.whatsapp.WhatsApp.shared";
const char* const kWaApp = "AppDomain-net.whatsapp.WhatsApp";
const char* const kWbGroup = "AppDomainGroup-group.net.whatsapp.WhatsAppSMB.shared";
const char* const kWbApp = "AppDomain-net.whatsapp.WhatsAppSMB";

// A phone's worth of the files the readers ask for.
void addPhoneFiles(BackupBuilder& b)
{
    // The databases are built with databaseBytes because decrypting one out of an encrypted backup
    // checks that the result is a SQLite database. The settings and media below can be short text,
    // since they are compared byte for byte and nothing more is asked of them.
    b.file("HomeDomain", "Library/SMS/sms.db", BackupBuilder::databaseBytes(QByteArray(5000, 's')));
    b.file("HomeDomain", "Library/AddressBook/AddressBook.sqlitedb", BackupBuilder::databaseBytes("address book"));
    b.file("HomeDomain", "Library/AddressBook/AddressBookImages.sqlitedb",
           BackupBuilder::databaseBytes(QByteArray(32, 'i')), 4);
    b.file("HomeDomain", "Library/Preferences/.GlobalPreferences.plist", "global");
    b.file("HomeDomain", "Library/Preferences/com.apple.UIKit.plist", "uikit");
    b.file("HomeDomain", "Library/Preferences/com.apple.TelephonyUtilities.plist", "telephony");
    b.file("MediaDomain", "Library/SMS/Attachments/ab/12/x.jpg", "jpeg bytes");
    b.file("MediaDomain", "Library/SMS/Attachments/cd/34/y.heic", QByteArray(100000, 'h'));
    b.file(kWaGroup, "ChatStorage.sqlite", "chats");
    b.file(kWaGroup, "Message/Media/a/b.jpg", "wa media");
    b.file(kWaApp, "Library/Media/c.jpg", "wa app media");
    b.file(kWbGroup, "ChatStorage.sqlite", "business chats");
    b.file(kWbApp, "Documents/d.txt", "business app");
}

// The phone's files in a two-level backup whose manifest is read: plain, plain without an
// index (its files taken by their fixed ids), or encrypted and unlocked.
struct StoredPhone {
    const char* name;
    // Also decides whether readManifestOf encrypts and unlocks: 0 skips both, another value is
    // handed to the builder as the generation of the encryption.
    int generation; // 0 plain
    bool noIndex;
};
constexpr StoredPhone kStoredPhones[] = {{"plain", 0, false}, {"plain, no index", 0, true}, {"encrypted", 2, false}};

// Builds the phone's backup and brings it to the state in which extraction can start. Answers null
// when the unlock fails, so callers have to check the pointer before they use the record.
std::unique_ptr<test::BuiltBackup> readManifestOf(const StoredPhone& phone)
{
    BackupBuilder b(Layout::TwoLevel);
    addPhoneFiles(b);
    // All settings of the builder have to be made before BuiltBackup is constructed from it below,
    // because that is where the folder and its record come from.
    b.noIndex = phone.noIndex;
    if (phone.generation)
        b.encrypted(QStringLiteral("pw"), phone.generation);
    auto backup = std::make_unique<test::BuiltBackup>(b);
    if (phone.generation && !test::unlock(*backup->record, QStringLiteral("pw")))
        return nullptr;
    // Comes after the unlock, since an encrypted backup's manifest can be read only once it is
    // decrypted.
    historyModeliTunes::readiTunesBackupManifestFile(*backup->record);
    return backup;
}

struct Variant {
    // Shown in failure messages and also turned into the test's name, so it has to stay unique
    // after the replacement of characters done at the instantiation.
    const char* name;
    Layout layout;
    int generation; // 0 plain
    bool flatManifestDb = false; // the flat layout indexed by a Manifest.db
};

// googletest finds this through argument-dependent lookup, so it has to stay in Variant's
// namespace. Without it a failing parameter would be printed as the raw bytes of the struct.
void PrintTo(const Variant& v, std::ostream* os)
{
    *os << v.name;
}

// The plain TESTs below share this suite name but not the fixture: parameterised tests are
// registered under the instantiation's prefix, as Backups/Extraction, so the two kinds do not
// collide.
class Extraction : public ::testing::TestWithParam<Variant> {};

// Takes one backup through the whole sequence of unlock, manifest and the five extractions, then
// checks three things: the contents of each file, that no further file appeared, and the progress
// that was reported.
TEST_P(Extraction, WritesEveryFileTheReadersNeed)
{
    const Variant v = GetParam();
    kit::FakeAppServices services;
    // The selected history row decides where files go and how they are named. With a backup row
    // the message database becomes su.bws, with the connected device's row it becomes sms.db, and
    // with no row the extraction fails.
    services.currentSource = HistoryIndexCellBackup;
    BackupBuilder b(v.layout);
    b.manifestDbInFlatFolder = v.flatManifestDb;
    addPhoneFiles(b);
    // The password holds a non-ASCII letter, so encrypting and unlocking must agree on the bytes
    // it is turned into, not just on its characters.
    if (v.generation)
        b.encrypted(QStringLiteral("pässword"), v.generation);
    test::BuiltBackup backup(b);
    BackupRecord& r = *backup.record;
    if (v.generation) {
        historyModeliTunes& cat = backup.catalogue;
        // Uses the same section number, 1, as the successful call further down. The position
        // expected there is 3, one step for each database, so this refused attempt must not add to
        // it.
        EXPECT_FALSE(cat.extractFileSMS(r, 1, 30, ProgressNotifyMain)); // still locked
        QString error;
        ASSERT_TRUE(test::unlock(r, QStringLiteral("pässword"), &error)) << error.toStdString();
    }
    historyModeliTunes& cat = backup.catalogue;
    historyModeliTunes::readiTunesBackupManifestFile(r);

    EXPECT_TRUE(cat.extractFileSetting(r));
    // The number after the record is the progress section, and the next one is the share of the
    // main bar that the step may fill. The four shares 30, 10, 10 and 10 add up to the 60 checked
    // at the end.
    EXPECT_TRUE(cat.extractFileSMS(r, 1, 30, ProgressNotifyMain));
    EXPECT_TRUE(cat.extractFileMMS(r, 2, 10, ProgressNotifyMain));
    EXPECT_TRUE(cat.extractFileWhatsapp(r, 3, 10, ProgressNotifyMain, false));
    EXPECT_TRUE(cat.extractFileWABusiness(r, 4, 10, ProgressNotifyMain, false));

    const QString data = services.dataFolder();
    const QString type = data + "backup/";
    struct Expect {
        QString path;
        QByteArray contents;
    };
    // The three databases lie directly in the data folder under short names, everything else below
    // backup/. Attachments gain the prefix var/mobile/, the place they have on the phone, although
    // the backup lists them under MediaDomain without it.
    const Expect expected[] = {
        {data + "su.bws", BackupBuilder::databaseBytes(QByteArray(5000, 's'))},
        {data + "au.bws", BackupBuilder::databaseBytes("address book")},
        {data + "iu.bws", BackupBuilder::databaseBytes(QByteArray(32, 'i'))},
        {type + ".GlobalPreferences.plist", "global"},
        {type + "com.apple.UIKit.plist", "uikit"},
        {type + "com.apple.TelephonyUtilities.plist", "telephony"},
        {type + "var/mobile/Library/SMS/Attachments/ab/12/x.jpg", "jpeg bytes"},
        {type + "var/mobile/Library/SMS/Attachments/cd/34/y.heic", QByteArray(100000, 'h')},
        {type + "whatsapp/ChatStorage.sqlite", "chats"},
        {type + "whatsapp/Message/Media/a/b.jpg", "wa media"},
        {type + "whatsapp/Library/Media/c.jpg", "wa app media"},
        {type + "wabusiness/ChatStorage.sqlite", "business chats"},
        {type + "wabusiness/Documents/d.txt", "business app"},
    };
    // Compares inside EXPECT_TRUE so that a mismatch prints the variant and the path, not the
    // contents, which run to 100000 bytes for one attachment.
    for (const Expect& e : expected)
        EXPECT_TRUE(test::readAll(e.path) == e.contents) << v.name << ": " << e.path.toStdString();
    // The loop above proves that the 13 expected files are there. The equal count proves that
    // nothing else is, such as a temporary file left behind.
    EXPECT_EQ(test::filesBelow(data).size(), qsizetype(std::size(expected))) << test::filesBelow(data).join(' ').toStdString();

    // Sections: the SMS one has maximum 2 and advanced once per database; the
    // attachments one counts the files under Library/SMS plus 2.
    const auto& sections = services.sections().mainProgressDictionary();
    // The position may pass the maximum: three databases (messages, address book, its images)
    // advance a section whose maximum is 2.
    EXPECT_EQ(sections.value(1).max, 2);
    EXPECT_EQ(sections.value(1).pos, 3);
    // Two attachments plus 2 gives 4, while the position reaches 2.
    EXPECT_EQ(sections.value(2).max, 4);
    EXPECT_EQ(sections.value(2).pos, 2);
    // Three WhatsApp files count here: two from the group container and one from the app's own.
    EXPECT_EQ(sections.value(3).max, 3);
    EXPECT_EQ(sections.value(3).pos, 3);
    EXPECT_EQ(services.bar.value, 60);
}

// Pairs both layouts with plain and encrypted contents. The flat layout also runs with a
// Manifest.db as its index, which is the default false of flatManifestDb turned on in the last two
// rows.
INSTANTIATE_TEST_SUITE_P(Backups, Extraction,
                         ::testing::Values(Variant{"two-level plain", Layout::TwoLevel, 0},
                                           Variant{"flat plain", Layout::Flat, 0},
                                           Variant{"two-level encrypted", Layout::TwoLevel, 2},
                                           Variant{"flat encrypted, first generation", Layout::Flat, 1},
                                           Variant{"flat plain with a Manifest.db", Layout::Flat, 0, true},
                                           Variant{"flat encrypted with a Manifest.db", Layout::Flat, 2, true}),
                         [](const auto& info) {
                             QString n = QString::fromLatin1(info.param.name);
                             // googletest accepts only letters, digits and underscores in these
                             // names. "flat encrypted, first generation" becomes
                             // flat_encrypted__first_generation. Digits are replaced as well, so
                             // two variants that differ only in a digit would end up with the same
                             // name.
                             n.replace(QRegularExpression("[^A-Za-z]"), "_");
                             return n.toStdString();
                         });

// The backup is encrypted and no unlock is tried, so each of the entry points has to refuse by
// itself, including the copy of a single file to a destination given by the caller.
TEST(Extraction, LockedBackupAnswersNoAndWritesNothing)
{
    kit::FakeAppServices services;
    services.currentSource = HistoryIndexCellBackup;
    BackupBuilder b;
    addPhoneFiles(b);
    b.encrypted(QStringLiteral("pw"));
    test::BuiltBackup backup(b);
    BackupRecord& r = *backup.record;
    historyModeliTunes& cat = backup.catalogue;
    EXPECT_FALSE(cat.extractFileSetting(r));
    EXPECT_FALSE(cat.extractFileSMS(r, 1, 30, ProgressNotifyMain));
    EXPECT_FALSE(cat.extractFileMMS(r, 2, 10, ProgressNotifyMain));
    EXPECT_FALSE(cat.extractFileWhatsapp(r, 3, 10, ProgressNotifyMain, false));
    EXPECT_FALSE(cat.extractFileWABusiness(r, 4, 10, ProgressNotifyMain, false));
    EXPECT_FALSE(cat.extractFile(r, "HomeDomain/Library/SMS/sms.db", services.dataFolder() + "x"));
    EXPECT_TRUE(test::filesBelow(services.dataFolder()).isEmpty());
}

TEST(Extraction, UntrustedPathsStayInsideTheDestination)
{
    // Generation 0 goes through the plain copy and 2 through decryption. The two write their
    // destinations differently, so each has to keep to the data folder on its own.
    for (int generation : {0, 2}) {
        kit::FakeAppServices services;
        services.currentSource = HistoryIndexCellBackup;
        QTemporaryDir outside;
        const QString type = services.dataFolder() + "backup/";
        // A link planted inside the destination that leads out of it.
        QDir().mkpath(type + "var/mobile/Library/SMS");
        // QFile::link takes the target first and the link's own name second. The folder for the
        // link has to exist already, hence the mkpath before it.
        ASSERT_TRUE(QFile::link(outside.path(), type + "var/mobile/Library/SMS/Planted"));

        BackupBuilder b;
        b.file("HomeDomain", "Library/SMS/sms.db", "sms");
        b.file("MediaDomain", "Library/SMS/Attachments/good.jpg", "good");
        // From backup/var/mobile/Library/SMS four steps up reach backup/ and the fifth reaches the
        // data folder. A file written there would show up in the list of files checked below.
        b.entry({"MediaDomain", "Library/SMS/../../../../../escaped.txt", 1, "dots"});
        b.entry({"MediaDomain", "Library/SMS/Planted/through-link.txt", 1, "link"});
        BackupBuilder::Entry badId{"MediaDomain", "Library/SMS/Attachments/bad-id.jpg", 1, "bad id"};
        // A file id becomes part of a path inside the backup folder, so an id with steps up in it
        // would name another file there. The builder is told to store no file for it.
        badId.fileId = "../../../Info.plist";
        badId.noStoredFile = true;
        // This id is the right digest for its path except that it is written in capitals. The list
        // expected below has no upper.jpg, so an id in that form is refused too.
        BackupBuilder::Entry upperId{"MediaDomain", "Library/SMS/Attachments/upper.jpg", 1, "upper"};
        upperId.fileId = BackupBuilder::fileIdOf("MediaDomain", "Library/SMS/Attachments/upper.jpg").toUpper();
        b.entry(badId).entry(upperId);
        if (generation)
            b.encrypted("pw", generation);
        test::BuiltBackup backup(b);
        if (generation) {
            ASSERT_TRUE(test::unlock(*backup.record, "pw"));
        }
        // The folder rows the builder did not add: link the hostile entries under "SMS".
        historyModeliTunes::readiTunesBackupManifestFile(*backup.record);
        // The attachments are found by walking childatoms from the folder's row. Entries that are
        // not linked there would not be visited, and the check below would then pass without
        // having tried them.
        BackupFileIndex& index = *backup.record->db;
        for (const char* path : {"MediaDomain/Library/SMS/../../../../../escaped.txt",
                                 "MediaDomain/Library/SMS/Planted/through-link.txt"})
            index["MediaDomain/Library/SMS"]->childatoms.push_back(index[path]);

        // The answer is yes although four of the five attachments are refused: a bad entry is left
        // out by itself and does not fail the whole step.
        EXPECT_TRUE(backup.catalogue.extractFileMMS(*backup.record, 1, 10, ProgressNotifyMain));
        EXPECT_EQ(test::filesBelow(services.dataFolder()),
                  QStringList{"backup/var/mobile/Library/SMS/Attachments/good.jpg"})
            << generation;
        // Looks at the folder itself and so also notices a sub-folder created through the link,
        // even one with no file in it.
        EXPECT_TRUE(QDir(outside.path()).isEmpty());
        EXPECT_TRUE(test::filesBelow(outside.path()).isEmpty());
    }
}

// Covers two kinds of link at a destination. Writing through the one to an existing file would
// change that file, and writing through a dangling one would create a new file outside the data
// folder.
TEST(Extraction, LinksAtTheDestinationAreNeverWrittenThrough)
{
    for (int generation : {0, 2}) {
        kit::FakeAppServices services;
        services.currentSource = HistoryIndexCellBackup;
        QTemporaryDir outside;
        const QString victim = outside.filePath("victim.txt");
        QFile v(victim);
        ASSERT_TRUE(v.open(QIODevice::WriteOnly));
        v.write("keep");
        v.close();
        const QString data = services.dataFolder();
        const QString attachment = data + "backup/var/mobile/Library/SMS/Attachments/good.jpg";
        QDir().mkpath(QFileInfo(attachment).path());
        // Links where extracted files belong: one to a file outside, two to nothing yet.
        ASSERT_TRUE(QFile::link(victim, data + "au.bws"));
        // The target does not exist. An existence check that follows links reports nothing here,
        // while opening the path for writing would create the target.
        ASSERT_TRUE(QFile::link(outside.filePath("created.txt"), data + "iu.bws"));
        ASSERT_TRUE(QFile::link(outside.filePath("through.jpg"), attachment));

        BackupBuilder b;
        b.file("HomeDomain", "Library/SMS/sms.db", BackupBuilder::databaseBytes("sms"));
        b.file("HomeDomain", "Library/AddressBook/AddressBook.sqlitedb", BackupBuilder::databaseBytes("address book"));
        b.file("HomeDomain", "Library/AddressBook/AddressBookImages.sqlitedb", BackupBuilder::databaseBytes("images"));
        b.file("MediaDomain", "Library/SMS/Attachments/good.jpg", "good");
        if (generation)
            b.encrypted("pw", generation);
        test::BuiltBackup backup(b);
        if (generation) {
            ASSERT_TRUE(test::unlock(*backup.record, "pw"));
        }
        EXPECT_TRUE(backup.catalogue.extractFileSMS(*backup.record, 1, 30, ProgressNotifyMain)) << generation;
        // The answer is left unchecked on purpose of the comparison below, which concerns only
        // where bytes landed.
        backup.catalogue.extractFileMMS(*backup.record, 2, 10, ProgressNotifyMain);

        // No link stands at this destination, so the message database arrives in both kinds of
        // backup. The links at its neighbours do not stop it.
        EXPECT_EQ(test::readAll(data + "su.bws"), BackupBuilder::databaseBytes("sms"));
        EXPECT_EQ(test::readAll(victim), "keep") << generation;
        // Were a dangling link followed, created.txt or through.jpg would be listed here beside
        // the untouched file.
        EXPECT_EQ(test::filesBelow(outside.path()), QStringList{"victim.txt"}) << generation;
        // Nothing is asserted about au.bws for a plain backup beyond the outside folder, because
        // the plain copy does not replace what already stands at its destination.
        if (generation) {
            // The decryption replaces what stands at its destination, links included.
            EXPECT_FALSE(QFileInfo(data + "au.bws").isSymLink());
            EXPECT_EQ(test::readAll(data + "au.bws"), BackupBuilder::databaseBytes("address book"));
            EXPECT_EQ(test::readAll(data + "iu.bws"), BackupBuilder::databaseBytes("images"));
        }
    }
}

// Failures whose cause is not a plain absence each answer NO with their own cause, and
// nothing lands outside the data folder.
TEST(Extraction, DamageAndPlantedLinksFailWithTheirOwnCause)
{
    // One row of the table: build fills the builder, spoil changes the finished backup or the data
    // folder, extract runs one extraction, and cause is a part of the reason it has to give.
    struct Case {
        const char* name;
        // Tells the loop whether to unlock. It does not encrypt anything: a row with an encrypted
        // backup calls encrypted itself inside build.
        int generation;
        std::function<void(BackupBuilder&)> build;
        // Runs after the backup is written and read (and unlocked): damage or plant.
        std::function<void(test::BuiltBackup&, const QString& data, const QString& outside)> spoil;
        std::function<bool(historyModeliTunes&, BackupRecord&, QString*)> extract;
        const char* cause;
        // Stands last with a default so that rows can leave it out. Only the row with the older
        // encrypted backup sets it.
        Layout layout = Layout::TwoLevel;
    };
    const auto sms = [](historyModeliTunes& cat, BackupRecord& r, QString* why) {
        return cat.extractFileSMS(r, 1, 30, ProgressNotifyMain, why);
    };
    const auto whatsapp = [](historyModeliTunes& cat, BackupRecord& r, QString* why) {
        return cat.extractFileWhatsapp(r, 3, 10, ProgressNotifyMain, false, why);
    };
    const auto nothing = [](test::BuiltBackup&, const QString&, const QString&) {};
    // The message database as a folder, and another file that makes the folder a backup.
    const auto databaseFolder = [](BackupBuilder& b) {
        // An entry below sms.db makes sms.db itself a folder in the manifest, which contradicts
        // its use as a database file.
        b.file("HomeDomain", "Library/SMS/sms.db/inner", "not a database");
        BackupBuilder::Entry marker{"HomeDomain", "Library/CallHistoryDB/CallHistory.storedata", 1, "calls"};
        marker.fileId = "be7e71b773c6d7d4114a8acf0529f623f3884bfb";
        b.entry(marker);
    };
    // Puts the link exactly where the WhatsApp files' own folder would be made, so every file
    // copied below it would land outside.
    const auto plantWhatsAppLink = [](test::BuiltBackup&, const QString& data, const QString& outside) {
        QDir().mkpath(data + "backup");
        ASSERT_TRUE(QFile::link(outside, data + "backup/whatsapp"));
    };
    const Case cases[] = {
        {"plain backup whose Manifest.plist is damaged", 0, addPhoneFiles,
         [](test::BuiltBackup& backup, const QString&, const QString&) {
             QFile plist(backup.folder + "Manifest.plist");
             ASSERT_TRUE(plist.open(QIODevice::WriteOnly | QIODevice::Truncate));
             // Starts with the signature of a binary property list, so the file is recognised as
             // one and then fails to parse. The space after \x02 matters: without it the following
             // c would be read as part of the hexadecimal escape.
             plist.write("bplist00\x01\x02 cut short");
             plist.close();
             // The record was made from the undamaged file, so the folder is read again and the
             // record fetched anew. The loop checks that the pointer is not null before it is
             // used.
             backup.catalogue.readiTunesBackup(backup.folder, QStringLiteral("0"));
             backup.record = backup.catalogue.backup(backup.folder);
         },
         sms, "Manifest.plist is damaged"},
        {"manifest making the message database a folder", 0, databaseFolder, nothing, sms,
         "lists Library/SMS/sms.db as a folder"},
        {"encrypted manifest making the message database a folder", 2,
         [&](BackupBuilder& b) {
             databaseFolder(b);
             b.encrypted("pw", 2);
         },
         nothing, sms, "lists Library/SMS/sms.db as a folder"},
        {"plain WhatsApp folder that is a planted link", 0, addPhoneFiles, plantWhatsAppLink, whatsapp,
         "is a symbolic link"},
        {"decrypted WhatsApp folder that is a planted link", 2,
         [](BackupBuilder& b) {
             addPhoneFiles(b);
             b.encrypted("pw", 2);
         },
         plantWhatsAppLink, whatsapp, "is a symbolic link"},
        // Damage passed off as a decrypted database before: what was written is checked.
        {"encrypted message database that decrypts to no SQLite database", 2,
         [](BackupBuilder& b) {
             // The text is encrypted properly, so decryption itself succeeds. Only the check of
             // what came out can tell that this is no database.
             b.file("HomeDomain", "Library/SMS/sms.db", "random bytes, no database");
             b.encrypted("pw", 2);
         },
         nothing, sms, "Library/SMS/sms.db: the decrypted file is no SQLite database"},
        {"encrypted message database whose stored file is cut to nothing", 2,
         [](BackupBuilder& b) {
             b.file("HomeDomain", "Library/SMS/sms.db", BackupBuilder::databaseBytes("sms"));
             b.encrypted("pw", 2);
         },
         [](test::BuiltBackup& backup, const QString&, const QString&) {
             // Runs after the unlock, so the keys and the manifest are in order and just this
             // stored file is spoiled. The two-level layout keeps it in a sub-folder named after
             // the first two digits of its id.
             ASSERT_TRUE(QFile::resize(backup.folder + "3d/3d0d7e5fb2ce288813306e4d4636395e047a3d28", 0));
         },
         sms, "the decrypted file is empty"},
        // Cut inside a block: the cipher gives whole blocks only, and the part that decrypts
        // (the header's first 16 bytes) passed for a database before.
        {"encrypted message database whose stored file is cut to 17 bytes", 2,
         [](BackupBuilder& b) {
             b.file("HomeDomain", "Library/SMS/sms.db", BackupBuilder::databaseBytes("sms"));
             b.encrypted("pw", 2);
         },
         [](test::BuiltBackup& backup, const QString&, const QString&) {
             // 17 bytes are one whole 16-byte block and one stray byte.
             ASSERT_TRUE(QFile::resize(backup.folder + "3d/3d0d7e5fb2ce288813306e4d4636395e047a3d28", 17));
         },
         sms, "Library/SMS/sms.db: the stored file is cut short"},
        {"encrypted message database whose stored file is cut to one page less a byte", 2,
         [](BackupBuilder& b) {
             b.file("HomeDomain", "Library/SMS/sms.db", BackupBuilder::databaseBytes("sms"));
             b.encrypted("pw", 2);
         },
         [](test::BuiltBackup& backup, const QString&, const QString&) {
             // 511 bytes are 31 whole blocks and 15 stray bytes, so this cut also falls inside a
             // block, now near the end of the first 512-byte page.
             ASSERT_TRUE(QFile::resize(backup.folder + "3d/3d0d7e5fb2ce288813306e4d4636395e047a3d28", 511));
         },
         sms, "Library/SMS/sms.db: the stored file is cut short"},
        {"older encrypted backup whose Manifest.plist says it is not encrypted", 0,
         [](BackupBuilder& b) {
             addPhoneFiles(b);
             // The files really are encrypted, yet the row's generation is 0: the loop does not
             // unlock, just as for a backup that claims to be plain. The extraction has to notice
             // the contradiction itself.
             b.encrypted("pw", 1);
             b.claimNotEncrypted = true;
         },
         nothing, sms, "Library/SMS/sms.db is encrypted, though the backup's Manifest.plist says", Layout::Flat},
        // A damaged manifest entry is damage, not an absence.
        {"encrypted message database whose manifest entry holds no file key", 2,
         [](BackupBuilder& b) {
             BackupBuilder::Entry e{"HomeDomain", "Library/SMS/sms.db", 1, BackupBuilder::databaseBytes("sms")};
             // Replaces the entry's own blob, the place the file's key would be read from. The
             // entry is still listed, so the reason has to name damage and not a missing file.
             e.customBlob = true;
             e.fileBlob = "not a keyed archive";
             b.entry(e);
             b.encrypted("pw", 2);
         },
         nothing, sms, "manifest entry of Library/SMS/sms.db is damaged: it holds no file key"},
        {"message database whose manifest entry has a malformed file id", 0,
         [](BackupBuilder& b) {
             BackupBuilder::Entry e{"HomeDomain", "Library/SMS/sms.db", 1, BackupBuilder::databaseBytes("sms")};
             // Has the usual 40 characters, but the last one is Z, which is no hexadecimal digit.
             // A check of the length alone would let it through.
             e.fileId = "3d0d7e5fb2ce288813306e4d4636395e047a3d2Z";
             b.entry(e);
             BackupBuilder::Entry marker{"HomeDomain", "Library/CallHistoryDB/CallHistory.storedata", 1, "calls"};
             marker.fileId = "be7e71b773c6d7d4114a8acf0529f623f3884bfb";
             b.entry(marker); // makes the folder a backup without the message database's id
         },
         nothing, sms, "manifest entry of Library/SMS/sms.db is damaged: its file id is malformed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kit::FakeAppServices services;
        services.currentSource = HistoryIndexCellBackup;
        QTemporaryDir outside;
        BackupBuilder b(c.layout);
        c.build(b);
        test::BuiltBackup backup(b);
        if (c.generation) {
            ASSERT_TRUE(test::unlock(*backup.record, "pw"));
        }
        // A failed ASSERT inside spoil returns from that lambda only, and the test goes on from
        // here.
        c.spoil(backup, services.dataFolder(), outside.path());
        ASSERT_TRUE(backup.record);
        QString why;
        EXPECT_FALSE(c.extract(backup.catalogue, *backup.record, &why));
        // Looks for a part of the reason, since the full text may carry more around it, such as
        // the path of the file.
        EXPECT_TRUE(why.contains(QLatin1String(c.cause))) << why.toStdString();
        EXPECT_TRUE(test::filesBelow(outside.path()).isEmpty());
        EXPECT_FALSE(QFileInfo::exists(services.dataFolder() + "su.bws"));
    }
}

// A plain backup whose index cannot be read (none in the folder) still gives the files
// the readers need most by their fixed ids: the settings, the message database and the
// address books.
// Under a file-size limit (ulimit -f) smaller than the message database, with SIGXFSZ as
// the executables leave it, a read of a plain or an encrypted backup goes on to report the
// file the limit refused, and no copy or temporary file is left in the data folder. The
// signal's default ended the process in the middle of the copy, leaving its temporary file
// where no later run removes it. In a child process: the limit and the signal's handling
// are the process's own.
TEST(Extraction, FileSizeLimitRefusesTheCopyAndLeavesNothing)
{
    // The style is a process-wide googletest flag, so the old value is kept and put back after the
    // loop for the tests that follow.
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "fast"); // the child goes on from the parent's state
    for (const StoredPhone& phone : kStoredPhones) {
        SCOPED_TRACE(phone.name);
        kit::FakeAppServices services;
        services.currentSource = HistoryIndexCellBackup;
        const auto stored = readManifestOf(phone);
        ASSERT_TRUE(stored);
        test::BuiltBackup& backup = *stored;
        BackupRecord& r = *backup.record;
        const QString data = services.dataFolder();
        // The block runs in a forked child. Only the soft limit is lowered, to 4096 bytes, which
        // is below the 5000 and more of the message database. Exit code 0 means that the read was
        // refused, and the reason printed to stderr is matched against the pattern. _Exit runs no
        // destructors, so the child does not remove the temporary folders that the parent still
        // needs.
        EXPECT_EXIT(
            {
                struct rlimit small {};
                ::getrlimit(RLIMIT_FSIZE, &small);
                small.rlim_cur = 4096; // the message database is 5000 bytes and more
                ::setrlimit(RLIMIT_FSIZE, &small);
                files::failWritesPastFileSizeLimit();
                QString why;
                const bool read = backup.catalogue.extractFileSMS(r, 1, 30, ProgressNotifyMain, &why);
                std::fprintf(stderr, "%s\n", qPrintable(why));
                std::_Exit(read ? 1 : 0);
            },
            ::testing::ExitedWithCode(0), "larger than the system lets this program write into the data folder");
        // The child wrote to the same folder on disk, so the parent can see here what it left.
        // Joining the names makes a failure print them.
        EXPECT_EQ(test::filesBelow(data).join(' ').toStdString(), "");
    }
    GTEST_FLAG_SET(death_test_style, style);
}

// The data folder's copies of the phone's databases (messages, address book) and settings
// are the program's files: made as any new file of the user's is, 0666 less the umask, not
// with the mode of the backup's stored file (0644 here), so that a user who keeps their
// files private has their messages private too. Copied out of a plain backup and decrypted
// out of an encrypted one alike.
TEST(Extraction, CopiesAreMadeWithTheUsersMode)
{
    for (const StoredPhone& phone : kStoredPhones) {
        // Mask 077 gives 0666 & ~077 = 0600, and mask 022 gives 0644. The second equals the stored
        // files' mode and could not reveal a copied mode by itself. The first does.
        for (const mode_t mask : {mode_t(077), mode_t(022)}) {
            SCOPED_TRACE(testing::Message() << phone.name << " umask 0" << std::oct << mask);
            kit::FakeAppServices services;
            services.currentSource = HistoryIndexCellBackup;
            const auto stored = readManifestOf(phone);
            ASSERT_TRUE(stored);
            test::BuiltBackup& backup = *stored;
            BackupRecord& r = *backup.record;
            // The mask belongs to the whole process. It is set after the backup is built and
            // restored before the first assertion that can return, so neither the fixture's files
            // nor later tests are made under it.
            const mode_t saved = ::umask(mask);
            QString why;
            const bool settings = backup.catalogue.extractFileSetting(r, &why);
            const bool messages = backup.catalogue.extractFileSMS(r, 1, 30, ProgressNotifyMain, &why);
            ::umask(saved);
            ASSERT_TRUE(settings && messages) << why.toStdString();
            const QString data = services.dataFolder();
            const QStringList made = test::filesBelow(data);
            // Makes sure that the loop over the modes has the important files to look at. With an
            // empty list it would pass without checking anything.
            for (const char* name : {"su.bws", "au.bws", "iu.bws", "backup/.GlobalPreferences.plist"})
                EXPECT_TRUE(made.contains(QLatin1String(name))) << name;
            for (const QString& name : made) {
                struct stat st {};
                ASSERT_EQ(::stat(QFile::encodeName(data + name).constData(), &st), 0) << name.toStdString();
                // 07777 keeps the permission bits together with set-user-id, set-group-id and
                // sticky, so an extra bit of that kind fails the comparison as well.
                EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask) << name.toStdString();
            }
        }
    }
}

TEST(Extraction, WithoutAnIndexAPlainBackupGivesItsFixedFiles)
{
    for (Layout layout : {Layout::TwoLevel, Layout::Flat}) {
        kit::FakeAppServices services;
        services.currentSource = HistoryIndexCellBackup;
        BackupBuilder b(layout);
        addPhoneFiles(b);
        // The stored files are still written under their ids. Just the index that maps paths to
        // ids is absent, so a file can be found only if its id is known beforehand.
        b.noIndex = true;
        test::BuiltBackup backup(b);
        historyModeliTunes& cat = backup.catalogue;
        QString why;
        EXPECT_TRUE(cat.extractFileSetting(*backup.record, &why)) << why.toStdString();
        EXPECT_TRUE(cat.extractFileSMS(*backup.record, 1, 30, ProgressNotifyMain, &why)) << why.toStdString();
        const QString data = services.dataFolder();
        EXPECT_EQ(test::readAll(data + "su.bws"), BackupBuilder::databaseBytes(QByteArray(5000, 's')));
        EXPECT_EQ(test::readAll(data + "au.bws"), BackupBuilder::databaseBytes("address book"));
        EXPECT_EQ(test::readAll(data + "iu.bws"), BackupBuilder::databaseBytes(QByteArray(32, 'i')));
        EXPECT_EQ(test::readAll(data + "backup/.GlobalPreferences.plist"), "global");
    }
}

// Tries a link at both levels of a stored file's path: the address book's file itself, and the
// sub-folder that holds the attachment.
TEST(Extraction, StoredFilesThatAreLinksAreNeverRead)
{
    // A backup folder whose stored files (or their two-digit sub-folder) are links to the
    // user's other files must not carry those files into the data folder.
    kit::FakeAppServices services;
    services.currentSource = HistoryIndexCellBackup;
    QTemporaryDir outside;
    const QString secret = outside.filePath("id_rsa");
    QFile f(secret);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("private key");
    f.close();

    BackupBuilder b;
    // Three letters are enough here: a plain copy is not checked for being a SQLite database,
    // unlike one that is decrypted.
    b.file("HomeDomain", "Library/SMS/sms.db", "sms");
    b.file("HomeDomain", "Library/AddressBook/AddressBook.sqlitedb", "address book");
    b.file("MediaDomain", "Library/SMS/Attachments/a.jpg", "a");
    test::BuiltBackup backup(b);
    const QString folder = backup.record->filepath();
    // Rebuilds the path of a stored file in the two-level layout: an id that begins with ab lies
    // in the sub-folder ab.
    const auto storedOf = [&](const char* domain, const char* path) {
        const QString id = BackupBuilder::fileIdOf(domain, path);
        return folder + id.left(2) + '/' + id;
    };
    // The address book's stored file becomes a link to the secret.
    const QString ab = storedOf("HomeDomain", "Library/AddressBook/AddressBook.sqlitedb");
    // The stored file has to go first, because QFile::link does not replace an existing name.
    ASSERT_TRUE(QFile::remove(ab));
    ASSERT_TRUE(QFile::link(secret, ab));
    // The attachment's sub-folder becomes a link to a folder holding a file of that id.
    const QString att = storedOf("MediaDomain", "Library/SMS/Attachments/a.jpg");
    const QString sub = QFileInfo(att).path();
    ASSERT_TRUE(QDir(sub).removeRecursively());
    QDir().mkpath(outside.filePath("elsewhere"));
    // The linked folder holds a file with exactly the expected id. If it were missing, the
    // attachment would fail as absent and the test would say nothing about links.
    QFile::copy(secret, outside.filePath("elsewhere/") + QFileInfo(att).fileName());
    ASSERT_TRUE(QFile::link(outside.filePath("elsewhere"), sub));

    historyModeliTunes::readiTunesBackupManifestFile(*backup.record);
    // Neither answer is checked, as the point is what reached the data folder. The message
    // database is no link and has to arrive all the same.
    backup.catalogue.extractFileSMS(*backup.record, 1, 30, ProgressNotifyMain);
    backup.catalogue.extractFileMMS(*backup.record, 2, 10, ProgressNotifyMain);
    const QString data = services.dataFolder();
    EXPECT_EQ(test::readAll(data + "su.bws"), "sms");
    for (const QString& path : test::filesBelow(data))
        EXPECT_NE(test::readAll(data + path), "private key") << path.toStdString();
}

// A stored file cut inside a block is no whole ciphertext: it is refused, not decrypted in
// part (what its whole blocks give would pass for the file). An empty one is whole blocks.
TEST(Extraction, TruncatedEncryptedFileIsRefused)
{
    kit::FakeAppServices services;
    BackupBuilder b;
    // 40 bytes are padded with 8 more, which gives 48 bytes or three blocks on disk. The cut to 37
    // leaves two whole blocks and 5 stray bytes.
    b.file("HomeDomain", "Library/SMS/sms.db", QByteArray(40, 's'));
    b.file("HomeDomain", "Library/SMS/empty.db", QByteArray(40, 'e'));
    b.encrypted("pw");
    test::BuiltBackup backup(b);
    ASSERT_TRUE(test::unlock(*backup.record, "pw"));
    historyModeliTunes::readiTunesBackupManifestFile(*backup.record);
    struct Case {
        const char* atomPath;
        qint64 cutTo;
        bool extracted;
    };
    const Case cases[] = {
        {"HomeDomain/Library/SMS/sms.db", 37, false}, // 48 bytes cut inside the last block
        {"HomeDomain/Library/SMS/empty.db", 0, true},
    };
    for (const Case& c : cases) {
        // Asks for the stored path by the same lookup that extraction uses, so the file that is
        // cut is the one read afterwards.
        const QString stored = historyModeliTunes::GetAtomFileName(*backup.record, c.atomPath);
        ASSERT_FALSE(stored.isEmpty()) << c.atomPath;
        ASSERT_TRUE(QFile::resize(stored, c.cutTo));
        const QString dest = services.dataFolder() + QFileInfo(c.atomPath).fileName();
        QString why;
        // A single-file extraction does not ask for a SQLite database. An emptied file therefore
        // passes here, while extractFileSMS refuses an emptied message database.
        EXPECT_EQ(backup.catalogue.extractFile(*backup.record, c.atomPath, dest, &why), c.extracted) << c.atomPath;
        EXPECT_EQ(why.contains("the stored file is cut short: its 37 bytes"), !c.extracted) << why.toStdString();
        // Has to be checked apart from the contents: the reading below gives no bytes both for the
        // refused file, which does not exist, and for the empty one, which does.
        EXPECT_EQ(QFileInfo(dest).isFile(), c.extracted) << c.atomPath;
        EXPECT_EQ(test::readAll(dest), QByteArray()) << c.atomPath;
    }
}

TEST(Extraction, FixedIdFallbackOnlyForPlainBackups)
{
    for (Layout layout : {Layout::TwoLevel, Layout::Flat}) {
        kit::FakeAppServices services;
        services.currentSource = HistoryIndexCellBackup;
        BackupBuilder b(layout);
        // The message database is stored but missing from the index.
        BackupBuilder::Entry sms{"HomeDomain", "Library/SMS/other-name.db", 1, "sms by id"};
        // The index lists the file under another name, so the lookup by path finds nothing and
        // only the fixed id leads to it.
        sms.fileId = "3d0d7e5fb2ce288813306e4d4636395e047a3d28";
        b.entry(sms);
        test::BuiltBackup backup(b);
        EXPECT_TRUE(backup.catalogue.extractFileSMS(*backup.record, 1, 30, ProgressNotifyMain));
        EXPECT_EQ(test::readAll(services.dataFolder() + "su.bws"), "sms by id");
    }

    kit::FakeAppServices services;
    services.currentSource = HistoryIndexCellBackup;
    BackupBuilder b;
    BackupBuilder::Entry sms{"HomeDomain", "Library/SMS/other-name.db", 1, "sms by id"};
    sms.fileId = "3d0d7e5fb2ce288813306e4d4636395e047a3d28";
    b.entry(sms);
    b.encrypted("pw");
    test::BuiltBackup backup(b);
    ASSERT_TRUE(test::unlock(*backup.record, "pw"));
    // The same entry that served the plain backup is not enough here. Decryption needs the file
    // key from the manifest entry of the path asked for, and a fixed id alone does not give one.
    EXPECT_FALSE(backup.catalogue.extractFileSMS(*backup.record, 1, 30, ProgressNotifyMain));
    EXPECT_FALSE(QFileInfo::exists(services.dataFolder() + "su.bws"));

    // No history row of a backup or device selected: no destination.
    services.currentSource = HistoryIndexCellNone;
    BackupBuilder plain;
    plain.file("HomeDomain", "Library/SMS/sms.db", "sms");
    test::BuiltBackup other(plain);
    EXPECT_FALSE(other.catalogue.extractFileSMS(*other.record, 1, 30, ProgressNotifyMain));
    // The connected iPhone's row names the files as the device copy does.
    services.currentSource = HistoryIndexCelliDevice;
    EXPECT_TRUE(other.catalogue.extractFileSMS(*other.record, 1, 30, ProgressNotifyMain));
    EXPECT_EQ(test::readAll(services.dataFolder() + "sms.db"), "sms");
}

// The two ways of writing differ: a plain copy answers no when its destination exists and leaves
// it alone, while decryption takes the place of the old file.
TEST(Extraction, SingleFileCopyKeepsAnExistingFileDecryptionReplacesIt)
{
    for (int generation : {0, 2}) {
        kit::FakeAppServices services;
        BackupBuilder b;
        b.file("HomeDomain", "Library/SMS/sms.db", "fresh");
        if (generation)
            b.encrypted("pw");
        test::BuiltBackup backup(b);
        if (generation) {
            ASSERT_TRUE(test::unlock(*backup.record, "pw"));
        }
        const QString dest = services.dataFolder() + "copy.db";
        QFile f(dest);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old");
        f.close();
        EXPECT_EQ(backup.catalogue.extractFile(*backup.record, "HomeDomain/Library/SMS/sms.db", dest), generation != 0);
        EXPECT_EQ(test::readAll(dest), generation ? "fresh" : "old");
        // The destination is a new name, so the existing file cannot be what makes this fail. The
        // path asked for is simply not in the backup.
        EXPECT_FALSE(backup.catalogue.extractFile(*backup.record, "HomeDomain/Library/SMS/none.db", dest + "2"));
    }
}

TEST(Extraction, WhatsAppWithMediaLeftOutCopiesOnlyTheGroupContainer)
{
    kit::FakeAppServices services;
    services.currentSource = HistoryIndexCellBackup;
    BackupBuilder b;
    b.file("HomeDomain", "Library/SMS/sms.db", "sms");
    b.file(kWaGroup, "ChatStorage.sqlite", "chats");
    b.file(kWaApp, "Library/Media/c.jpg", "media");
    test::BuiltBackup backup(b);
    // The last argument leaves the media out. The app's own container is then skipped, and the
    // section's maximum drops to the one file of the group container.
    EXPECT_TRUE(backup.catalogue.extractFileWhatsapp(*backup.record, 1, 10, ProgressNotifyMain, true));
    EXPECT_EQ(test::filesBelow(services.dataFolder()), QStringList{"backup/whatsapp/ChatStorage.sqlite"});
    EXPECT_EQ(services.sections().mainProgressDictionary().value(1).max, 1);
}

TEST(Extraction, WhatsAppFallsBackToFixedIdsAndFailsWithoutChatStorage)
{
    kit::FakeAppServices services;
    services.currentSource = HistoryIndexCellBackup;
    BackupBuilder b;
    b.file("HomeDomain", "Library/SMS/sms.db", "sms");
    // The names and domain say nothing of WhatsApp, so no container of it is in the index and the
    // files can be reached by their ids alone. They are saved under their usual names, whatever
    // the index calls them.
    BackupBuilder::Entry chats{"HomeDomain", "unindexed-a", 1, "chats"};
    chats.fileId = "7c7fba66680ef796b916b067077cc246adacf01d";
    BackupBuilder::Entry contacts{"HomeDomain", "unindexed-b", 1, "contacts v2"};
    contacts.fileId = "b8548dc30aa1030df0ce18ef08b882cf7ab5212f";
    b.entry(chats).entry(contacts);
    test::BuiltBackup backup(b);
    EXPECT_TRUE(backup.catalogue.extractFileWhatsapp(*backup.record, 1, 10, ProgressNotifyMain, false));
    // The list stands in parentheses because the preprocessor would otherwise split the macro's
    // arguments at the comma between the braces.
    EXPECT_EQ(test::filesBelow(services.dataFolder()),
              (QStringList{"backup/whatsapp/ChatStorage.sqlite", "backup/whatsapp/ContactsV2.sqlite"}));
    // WhatsApp Business has neither its container nor its stored chat database.
    EXPECT_FALSE(backup.catalogue.extractFileWABusiness(*backup.record, 2, 10, ProgressNotifyMain, false));
}

TEST(Extraction, SettingsNeedTheGlobalPreferences)
{
    kit::FakeAppServices services;
    services.currentSource = HistoryIndexCellBackup;
    BackupBuilder b;
    b.file("HomeDomain", "Library/SMS/sms.db", "sms");
    // Present in the backup, yet it must not be copied: without the global preferences the step
    // fails as a whole and writes nothing.
    b.file("HomeDomain", "Library/Preferences/com.apple.UIKit.plist", "uikit");
    test::BuiltBackup backup(b);
    EXPECT_FALSE(backup.catalogue.extractFileSetting(*backup.record));
    EXPECT_TRUE(test::filesBelow(services.dataFolder()).isEmpty());
}

TEST(Extraction, AttachmentPathsFromTheMessageDatabase)
{
    const QString type = QStringLiteral("/data/backup/");
    struct Case {
        const char* path;
        const char* atomPath; // nullptr: refused
        const char* dest;
    };
    // A leading "~" is replaced, by the domain for the path in the index and by var/mobile for the
    // destination. Any other accepted path is appended to both as it stands, which is why
    // "Library/SMS" follows MediaDomain without a slash. Paths with steps up that would leave the
    // folder and the empty path are refused.
    const Case cases[] = {
        {"~/Library/SMS/Attachments/ab/12/x.jpg", "MediaDomain/Library/SMS/Attachments/ab/12/x.jpg",
         "/data/backup/var/mobile/Library/SMS/Attachments/ab/12/x.jpg"},
        {"Library/SMS/Attachments/y.jpg", "MediaDomainLibrary/SMS/Attachments/y.jpg",
         "/data/backup/Library/SMS/Attachments/y.jpg"},
        {"~/Library/SMS/../../../../../etc/passwd", nullptr, nullptr},
        // An older database's absolute path: the same local copy as "~/" gives.
        {"/var/mobile/Library/SMS/x.jpg", "MediaDomain/var/mobile/Library/SMS/x.jpg",
         "/data/backup/var/mobile/Library/SMS/x.jpg"},
        {"/../../etc/passwd", nullptr, nullptr},
        {"", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        const auto got = historyModeliTunes::attachmentPaths("MediaDomain", QString::fromUtf8(c.path), type);
        ASSERT_EQ(bool(got), c.atomPath != nullptr) << c.path;
        // Refused rows have null pointers in both expected columns, so the comparisons run only
        // when there is a result.
        if (got) {
            EXPECT_EQ(got->atomPath, c.atomPath);
            EXPECT_EQ(got->destPath, c.dest);
        }
    }
}

} // namespace
} // namespace velmor

namespace velmor {
namespace {

// Calls the extraction from a background thread. Its progress goes to the main thread, so this
// thread has to keep serving the main queue. Blocking here without doing so would leave both
// waiting for each other.
TEST(Extraction, RunsOnTheGlobalQueueHoppingToTheMainThread)
{
    kit::FakeAppServices services;
    services.currentSource = HistoryIndexCellBackup;
    BackupBuilder b;
    addPhoneFiles(b);
    test::BuiltBackup backup(b);
    // Set last, after both results. Seeing it true therefore guarantees that the plain variables
    // sms and mms are written and can be read from this thread.
    std::atomic<bool> done{false};
    bool sms = false, mms = false;
    dispatchGlobalAsync([&] {
        sms = backup.catalogue.extractFileSMS(*backup.record, 1, 30, ProgressNotifyMain);
        mms = backup.catalogue.extractFileMMS(*backup.record, 2, 10, ProgressNotifyMain);
        done = true;
    });
    ASSERT_TRUE(pumpMainQueueUntil([&] { return done.load(); }));
    EXPECT_TRUE(sms);
    EXPECT_TRUE(mms);
    EXPECT_EQ(test::readAll(services.dataFolder() + "su.bws"), BackupBuilder::databaseBytes(QByteArray(5000, 's')));
    EXPECT_EQ(services.sections().mainProgressDictionary().value(2).pos, 2);
}

// Global because Qt's message handler is a plain function pointer and cannot carry captured state.
QStringList g_messages;
void collect(QtMsgType, const QMessageLogContext&, const QString& text)
{
    g_messages << text;
}

TEST(Extraction, NeitherPasswordNorKeysReachTheLog)
{
    kit::FakeAppServices services;
    services.currentSource = HistoryIndexCellBackup;
    const QString password = QStringLiteral("Sekr1t-pass");
    BackupBuilder b;
    addPhoneFiles(b);
    b.encrypted(password);
    test::BuiltBackup backup(b);
    // A folder where a decrypted file belongs makes its decryption fail (and be logged).
    QDir().mkpath(services.dataFolder() + "backup/var/mobile/Library/SMS/Attachments/ab/12/x.jpg");

    g_messages.clear();
    // From here until the old handler is back only EXPECT is used. An ASSERT that failed would
    // return early and leave collect installed for later tests.
    const QtMessageHandler previous = qInstallMessageHandler(collect);
    QStringList errors;
    QString error;
    // The wrong password contains the right one, so a message that repeats what was typed is
    // caught by the search for the right one.
    test::unlock(*backup.record, password + "wrong", &error);
    errors << error;
    EXPECT_TRUE(test::unlock(*backup.record, password, &error));
    backup.catalogue.extractFileSMS(*backup.record, 1, 30, ProgressNotifyMain);
    backup.catalogue.extractFileMMS(*backup.record, 2, 10, ProgressNotifyMain);
    // Changes a copy of the record. The empty keybag replaces the pointer in the copy alone, and
    // the unlocked record keeps its keys.
    BackupRecord noKey = *backup.record;
    noKey.keybag = std::make_shared<Keybag>();
    historyModeliTunes::decryptManifestDB(noKey.filepath() + "Manifest.db", noKey.filepath() + "x.db", noKey, &error);
    errors << error;
    qInstallMessageHandler(previous);

    // An empty log would pass the search below without proving anything.
    EXPECT_FALSE(g_messages.isEmpty()); // the failed attachment was reported
    QStringList secrets{password};
    // Looks for each class key in both of its usual text forms, hexadecimal and Base64.
    for (int cls : {1, 2, 3, 4})
        secrets << QString::fromLatin1(b.classKey(cls).toHex()) << QString::fromLatin1(b.classKey(cls).toBase64());
    // Covers the returned reasons as well as the log, since both can be shown or stored. Ignoring
    // case also catches hexadecimal written in capitals.
    for (const QString& text : g_messages + errors)
        for (const QString& secret : secrets)
            EXPECT_FALSE(text.contains(secret, Qt::CaseInsensitive)) << text.toStdString();
}

} // namespace
} // namespace velmor
