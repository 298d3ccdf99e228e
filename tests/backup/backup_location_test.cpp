// Moving the system backup folder behind a link and back, and choosing the fast-backup
// folder, in a private home.
#include "backup/backup_location.h"
#include "kit/qt_printers.h"
#include "model/enums.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace velmor::backuplocation {
namespace {

// Checks moving the system backup folder behind a link, undoing that, and choosing a fast-backup
// folder, on real folders under a temporary home. Each test starts with an empty MobileSync/Backup
// made in SetUp, and put() adds a file where a test needs a folder that counts as holding a
// backup. A relocation leaves a link at the system path and renames a non-empty folder to a
// numbered name beside it; turning off removes the link and reports such a folder, which
// restoreSetAside then moves back. The tests compare both the returned Result and what is left on
// disk.
class LocationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        system = home.filePath(QStringLiteral("MobileSync/Backup"));
        QDir().mkpath(system);
    }
    // Makes the parent folders first, because QFile does not create them when it opens a file. A
    // failed open ends only this helper, not the test that called it.
    void put(const QString& path, const QByteArray& bytes = "x")
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QTemporaryDir home;
    QString system;
};

TEST_F(LocationTest, RelocationSetsTheOldFolderAsideOrRemovesItWhenEmpty)
{
    struct Case {
        const char* name;
        bool full;
        // Occupies the name Backup.1, so the old folder has to become Backup.2. The expected text
        // and the check of the moved manifest both spell out number 2, so a full case needs this
        // set.
        bool firstSetAsideTaken;
        const char* chosen;
        // Where the link must point. "Documents" gets a Backup folder added below it, while
        // "disk/BACKUP" already ends in that name in another case and is used as it is.
        const char* target;
        const char* text;
    } cases[] = {
        {"full folder, Backup.1 taken", true, true, "Documents", "Documents/Backup",
         "Successfully customized iTunes backup location, the original location renamed as 'Backup.2'"},
        {"empty folder", false, false, "disk/BACKUP", "disk/BACKUP", "Successfully customized iTunes backup location"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the link and the set-aside folders of the previous case. This deletes the home
        // folder too, and the mkpath calls below make it again.
        QDir(home.path()).removeRecursively();
        QDir().mkpath(system);
        QDir().mkpath(home.filePath(QStringLiteral("disk")));
        QDir().mkpath(home.filePath(QStringLiteral("Documents")));
        if (c.full)
            put(system + QStringLiteral("/UDID/Manifest.db"));
        if (c.firstSetAsideTaken)
            QDir().mkpath(system + QStringLiteral(".1"));
        const Result r = relocateSystemBackupFolder(system, home.filePath(QString::fromLatin1(c.chosen)),
                                                    BackupFolderRealFolder);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.text, QString::fromLatin1(c.text));
        EXPECT_TRUE(QFileInfo(system).isSymLink());
        EXPECT_EQ(QFileInfo(system).symLinkTarget(), home.filePath(QString::fromLatin1(c.target)));
        if (c.full) {
            EXPECT_TRUE(QFileInfo::exists(system + QStringLiteral(".2/UDID/Manifest.db")));
        }
    }
}

TEST_F(LocationTest, FailuresLeaveTheBackupsWhereTheyWere)
{
    put(system + QStringLiteral("/UDID/Manifest.db"));
    // A target whose parent is missing cannot be made: nothing is moved.
    Result r = relocateSystemBackupFolder(system, home.filePath(QStringLiteral("no/such/place")), BackupFolderRealFolder);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, QStringLiteral("Can not access customized iTunes backup location, please choose another location"));
    EXPECT_TRUE(QFileInfo::exists(system + QStringLiteral("/UDID/Manifest.db")));
    // A target inside the folder that would move is refused.
    r = relocateSystemBackupFolder(system, system + QStringLiteral("/UDID"), BackupFolderRealFolder);
    // Moving the folder would carry the target along with it, and the link would then point at a
    // path that no longer exists.
    EXPECT_FALSE(r.ok);
    // The link cannot be made: the folder comes back.
    QDir().mkpath(home.filePath(QStringLiteral("disk")));
    // The last argument stands in for the step that makes the link and reports failure without
    // touching the disk. The checks below expect the real folder with its manifest back at the
    // system path and no Backup.1 left over.
    r = relocateSystemBackupFolder(system, home.filePath(QStringLiteral("disk")), BackupFolderRealFolder,
                                   [](const QString&, const QString&) { return false; });
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, QStringLiteral("Failed set customized iTunes backup location"));
    EXPECT_FALSE(QFileInfo(system).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(system + QStringLiteral("/UDID/Manifest.db")));
    EXPECT_FALSE(QFileInfo::exists(system + QStringLiteral(".1")));
    EXPECT_EQ(sipStatus(), SipStatus::NotApplicable);
}

TEST_F(LocationTest, TurningOffOffersTheNewestSetAsideFolder)
{
    QDir().mkpath(home.filePath(QStringLiteral("disk")));
    // QFile::link does not replace an existing name, so the folder from SetUp has to go before the
    // link can take its place.
    QDir(system).removeRecursively();
    ASSERT_TRUE(QFile::link(home.filePath(QStringLiteral("disk")), system));
    // The numbers have a gap on purpose: of 3 and 7 the highest must be offered, not the first one
    // found by counting up.
    QDir().mkpath(system + QStringLiteral(".3"));
    QDir().mkpath(system + QStringLiteral(".7"));
    const Result r = turnOffRelocation(system, BackupFolderLinkTargetExists);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.setAside, system + QStringLiteral(".7"));
    EXPECT_EQ(r.text, QStringLiteral("Turned off customized iTunes backup location. Original backup 'Backup.7' found, "
                                     "please 'Restore' or 'Open' it"));
    EXPECT_FALSE(QFileInfo(system).isSymLink());
    EXPECT_TRUE(restoreSetAside(system, r.setAside));
    EXPECT_TRUE(QFileInfo(system).isDir());
}

TEST_F(LocationTest, FastBackupFolderChoice)
{
    QString folder;
    QDir().mkpath(home.filePath(QStringLiteral("X")));
    Result r = chooseFastBackupFolder(home.filePath(QStringLiteral("X")), &folder);
    EXPECT_TRUE(r.ok);
    // The chosen folder gets "Backup/" added, and that folder is created. The closing slash is
    // part of the result.
    EXPECT_EQ(folder, home.filePath(QStringLiteral("X/Backup/")));
    EXPECT_TRUE(QFileInfo(folder).isDir());
    // The parent "missing" does not exist, so the choice is refused rather than the whole path
    // being made.
    r = chooseFastBackupFolder(home.filePath(QStringLiteral("missing/parent")), &folder);
    EXPECT_FALSE(r.ok);
}

} // namespace
} // namespace velmor::backuplocation
