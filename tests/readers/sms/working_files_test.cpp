// Deleting a source's working files before it is read again.
#include "kit/fake_app_services.h"
#include "model/read_report.h"
#include "readers/sms/working_files.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <gtest/gtest.h>

#include <functional>

using namespace velmor;

namespace {

// Creates the missing parent folders first, because opening a file for writing does not create
// them. The ASSERT needs a void function, and when it fails it leaves only touch, not the test
// that called it.
void touch(const QString& path)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
}

// The cases of CleanupRemovesOnlyTheGivenTypesFiles divide these nine names into three sets of
// three. A name absent here is never created by populate, so its wrongful deletion would go
// unnoticed.
const QStringList kAllDatabases = {"sms.db", "AddressBook.sqlitedb", "AddressBookImages.sqlitedb",
                                   "su.bws", "au.bws", "iu.bws", "sh.bws", "ah.bws", "ih.bws"};

// Fills the data folder with every source's files and one file in each type folder.
void populate(const QString& data)
{
    for (const QString& name : kAllDatabases) {
        // The empty suffix is the database itself; the other two are the side files SQLite keeps
        // next to a database in WAL mode. Nine names with three suffixes give 27 files.
        for (const char* suffix : {"", "-shm", "-wal"})
            touch(data + name + suffix);
    }
    // One file lies directly in the folder and one a level deeper, so emptying a folder has to
    // reach its subfolders too.
    for (const char* folder : {"device", "backup", "attachment", "facebook"}) {
        touch(data + folder + "/settings.plist");
        touch(data + folder + "/whatsapp/ChatStorage.sqlite");
    }
    // Belongs to no case's expected deletions, so it has to survive every cleanup.
    touch(data + "history.bwsh");
}

// Paths relative to data, which must end in a slash for the cut to leave "sms.db" and not
// "/sms.db". Only files are listed, so a folder that is emptied or removed has to be checked
// separately.
QStringList remaining(const QString& data)
{
    QStringList out;
    QDirIterator it(data, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << it.next().mid(data.size());
    // QDirIterator promises no order, and the tests compare whole lists.
    out.sort();
    return out;
}

} // namespace

TEST(WorkingFiles, CleanupRemovesOnlyTheGivenTypesFiles)
{
    struct Case {
        int type;
        QStringList databases;
        const char* folder;
    } cases[] = {
        {HistoryIndexCelliDevice, {"sms.db", "AddressBook.sqlitedb", "AddressBookImages.sqlitedb"}, "device"},
        {HistoryIndexCellBackup, {"su.bws", "au.bws", "iu.bws"}, "backup"},
        {HistoryIndexCellArchive, {"sh.bws", "ah.bws", "ih.bws"}, "attachment"},
    };
    for (const Case& c : cases) {
        // The cleanup must follow its argument and not the selected row, so each type runs with no
        // match, with other rows and with its own row selected.
        for (int selected : {0, int(HistoryIndexCellGroupBackup), int(HistoryIndexCelliDevice), c.type}) {
            kit::FakeAppServices services;
            services.currentSource = HistoryIndexCellType(selected); // whatever row is selected
            const QString data = services.dataFolder();
            populate(data);
            const QStringList before = remaining(data);
            CleanupBeforeReadiOSSMSDB(c.type);

            QStringList expected;
            for (const QString& path : before) {
                // An exact match on the name or its two side files: for the backup type
                // "su.bws-wal" is to go, while "sms.db-wal" stays.
                const bool database = std::any_of(c.databases.begin(), c.databases.end(), [&](const QString& n) {
                    return path == n || path == n + "-shm" || path == n + "-wal";
                });
                // The added slash limits the match to the folder's contents. For the backup type,
                // 9 database files and 2 folder files go, leaving 25 of the 36 that populate
                // makes.
                if (!database && !path.startsWith(QString(c.folder) + '/'))
                    expected << path;
            }
            EXPECT_EQ(remaining(data), expected) << "type " << c.type << ", selected " << selected;
            EXPECT_TRUE(QDir(data + c.folder).exists()) << "the type folder itself stays";
        }
    }
}

TEST(WorkingFiles, OtherTypesCleanNothing)
{
    // The Facebook type has a folder that populate fills, yet this cleanup must leave it alone as
    // well.
    for (int type : {0, int(HistoryIndexCellGroupiDevice), int(HistoryIndexCellFacebook), 42}) {
        kit::FakeAppServices services;
        const QString data = services.dataFolder();
        populate(data);
        const QStringList before = remaining(data);
        CleanupBeforeReadiOSSMSDB(type);
        EXPECT_EQ(remaining(data), before) << type;
        EXPECT_FALSE(iOSSMSWorkingFiles(type).isValid());
    }
}

TEST(WorkingFiles, LinksInTheTypeFolderAreRemovedNotFollowed)
{
    kit::FakeAppServices services;
    const QString data = services.dataFolder();
    // The links' target lies outside the folder being cleaned, so it disappears only if the
    // removal follows a link.
    touch(data + "keep/precious.txt");
    QDir().mkpath(data + "backup");
    // Asserted because without the links the checks below would pass and prove nothing.
    ASSERT_TRUE(QFile::link(data + "keep", data + "backup/link-to-folder"));
    ASSERT_TRUE(QFile::link(data + "keep/precious.txt", data + "backup/link-to-file"));
    CleanupBeforeReadiOSSMSDB(HistoryIndexCellBackup);
    // The Hidden and System filters matter here: System also lists broken links, which would
    // otherwise leave the folder looking empty.
    EXPECT_TRUE(QDir(data + "backup").isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System));
    EXPECT_TRUE(QFile::exists(data + "keep/precious.txt"));
}

TEST(WorkingFiles, WhatsAppAndMessengerCleanupsWorkInTheSelectedRowsFolder)
{
    struct Case {
        const char* what;
        int selected;   // HistoryIndexCellType of the selected row
        // Run only after the data folder is filled and the row selected, so a lambda that asks for
        // the selected source gets the current run's state.
        std::function<void()> clean;
        QStringList gone;
    } cases[] = {
        {"WhatsApp of a backup", HistoryIndexCellBackup,
         [] { CleanupBeforeReadiOSWhatsappWABusinessDB(MessageSourceiOSWhatsApp, HistoryIndexCellBackup); },
         {"backup/whatsapp/ChatStorage.sqlite"}},
        {"Business of an archive", HistoryIndexCellArchive,
         [] { CleanupBeforeReadiOSWhatsappWABusinessDB(MessageSourceiOSWABusiness, HistoryIndexCellArchive); },
         {"attachment/wabusiness/ChatStorage.sqlite"}},
        {"Messenger download", HistoryIndexCellFacebook, [] { CleanupBeforeReadMessengerDB(HistoryIndexCellFacebook); },
         {"facebook/facebook/x.json", "facebook/encrypted/y.bin", "fbm.db"}},
        {"Messenger archive", HistoryIndexCellArchive, [] { CleanupBeforeReadMessengerDB(HistoryIndexCellArchive); },
         {"attachment/facebook/x.json", "attachment/encrypted/y.bin", "fbmt.db"}},
        // A job cleans in the folders of its snapshot, whatever row is selected by then.
        {"Messenger archive, a job's folders", HistoryIndexCellNone,
         [] {
             // No row is selected in this case, so only the passed folder can lead the cleanup to
             // "attachment/"; the expected deletions equal those of the case with the archive row
             // selected.
             const QString data = selectedSource().dataFolder();
             CleanupBeforeReadMessengerDB(HistoryIndexCellArchive, data, data + "attachment/");
         },
         {"attachment/facebook/x.json", "attachment/encrypted/y.bin", "fbmt.db"}},
        // With no row selected the type folder is the data folder: the Facebook download's
        // own "facebook/" folder is not taken for a copy.
        {"Messenger download, no row selected", HistoryIndexCellNone,
         [] { CleanupBeforeReadMessengerDB(HistoryIndexCellFacebook); }, {"fbm.db"}},
    };
    for (const auto& c : cases) {
        kit::FakeAppServices services;
        const QString data = services.dataFolder();
        populate(data);
        // The same names go into all four folders, so a cleanup in the wrong one shows: the
        // Messenger download must take "facebook/facebook/x.json" and leave
        // "attachment/facebook/x.json".
        for (const char* folder : {"device", "backup", "attachment", "facebook"}) {
            touch(data + folder + "/wabusiness/ChatStorage.sqlite");
            touch(data + folder + "/facebook/x.json");
            touch(data + folder + "/encrypted/y.bin");
        }
        // Both files exist in every run, so a download that also deleted "fbmt.db", or an archive
        // that deleted "fbm.db", fails the comparison.
        touch(data + "fbm.db");
        touch(data + "fbmt.db");
        const QStringList before = remaining(data);
        services.currentSource = HistoryIndexCellType(c.selected);
        c.clean();
        QStringList expected = before;
        for (const QString& g : c.gone)
            expected.removeAll(g);
        EXPECT_EQ(remaining(data), expected) << c.what;
    }
}

// The damage told to the user names the phone's file, never the working copy it was read
// from: a backup's or an archive's "su.bws" is the phone's "sms.db".
TEST(WorkingFiles, DamageIsToldByThePhonesFileName)
{
    const struct {
        const char* file;
        const char* told;
    } cases[] = {
        {"su.bws", "sms.db"},
        {"sh.bws", "sms.db"},
        {"sms.db", "sms.db"},
        {"au.bws", "AddressBook.sqlitedb"},
        {"ah.bws", "AddressBook.sqlitedb"},
        {"iu.bws", "AddressBookImages.sqlitedb"},
        {"ih.bws", "AddressBookImages.sqlitedb"},
        {"whatsapp/ChatStorage.sqlite", "ChatStorage.sqlite"},
        {"fbmt.db", "fbmt.db"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const QString path = QStringLiteral("/data/Velmor Handset Message Keeper/") + c.file;
        ReadReport report;
        // Two kinds of damage go into one report: a file that could not be read at all, with no
        // table, and a table cut short. The text must name the phone's file in both sentences.
        report.add(path, QString(), QStringLiteral("file is not a database"));
        ReadReport::Damage cut;
        cut.file = path;
        cut.table = QStringLiteral("message");
        cut.rowsBefore = 57;
        cut.reason = QStringLiteral("database disk image is malformed");
        report.add(cut);
        const QString told = report.userText();
        EXPECT_TRUE(told.contains(QStringLiteral("Could not read %1: file is not a database.").arg(c.told)))
            << told.toStdString();
        EXPECT_TRUE(told.contains(QStringLiteral("The database %1 is damaged").arg(c.told))) << told.toStdString();
        // Skipped where the working name is already the phone's, as with
        // "whatsapp/ChatStorage.sqlite", since the text then rightly contains it.
        if (QFileInfo(c.file).fileName() != c.told) {
            EXPECT_FALSE(told.contains(QFileInfo(c.file).fileName())) << told.toStdString();
        }
        // The renaming applies to the user's text alone; the stored entry keeps the full path it
        // was given.
        EXPECT_EQ(report.damages().first().file, path) << "the log keeps the file read";
    }
}
