#include "platform/files.h"

#include "kit/failing_sync.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace velmor;

TEST(Files, SafeJoinRefusesEscapes)
{
    QTemporaryDir tmp;
    const QString base = tmp.path() + "/base";
    QDir().mkpath(base + "/inner");
    QDir().mkpath(tmp.path() + "/outside");
    // A link inside the base that points out of it must not be followed.
    QFile::link(tmp.path() + "/outside", base + "/escape");
    QFile::link(tmp.path() + "/outside", base + "/inner/deeper");
    QFile::link(base + "/inner", base + "/alias");
    QFile::link(base + "/inner/b", base + "/dangling");
    // The base itself reached through a link.
    QFile::link(base, tmp.path() + "/base-link");

    struct Case {
        QString rel;
        bool ok;
        QString expect; // relative to base when ok
    } cases[] = {
        {"a.txt", true, "a.txt"},
        {"inner/b/c.jpg", true, "inner/b/c.jpg"},
        {"./inner//x", true, "inner/x"},
        {"Library/SMS/Attachments/0a/10/IMG 1.HEIC", true, "Library/SMS/Attachments/0a/10/IMG 1.HEIC"},
        {"", false, {}},
        {".", false, {}},
        {"/etc/passwd", false, {}},
        {"../x", false, {}},
        {"inner/../../x", false, {}},
        {"inner/..", false, {}},
        {"escape/file", false, {}},
        {"escape", false, {}},
        {"inner/deeper/x/y", false, {}},
        {"alias/x", true, "alias/x"},
        {"dangling/x", true, "dangling/x"},
        {QStringLiteral("a") + QChar(0) + "b", false, {}},
    };
    for (const auto& c : cases) {
        const auto joined = files::safeJoin(base, c.rel);
        EXPECT_EQ(joined.has_value(), c.ok) << c.rel.toStdString();
        if (c.ok && joined) {
            EXPECT_EQ(*joined, base + "/" + c.expect);
        }
    }
    EXPECT_EQ(files::safeJoin(tmp.path() + "/base-link", "inner/x"), tmp.path() + "/base-link/inner/x");
    EXPECT_FALSE(files::safeJoin(tmp.path() + "/base-link", "escape/x").has_value());
}

TEST(Files, AtomicWriteReplacesWholeFileOrNothing)
{
    QTemporaryDir tmp;
    const QString path = tmp.path() + "/f.plist";
    ASSERT_TRUE(files::atomicWrite(path, "first"));
    ASSERT_TRUE(files::atomicWrite(path, "second"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "second");
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::Files).size(), 1) << "no temporary file is left behind";

    QString error;
    EXPECT_FALSE(files::atomicWrite(tmp.path() + "/missing/dir/x", "y", &error));
    EXPECT_FALSE(error.isEmpty());
}

namespace {

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

mode_t modeOf(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Every entry below folder, hidden ones included, relative to it.
QStringList entriesBelow(const QString& folder)
{
    QStringList found;
    for (QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
         it.hasNext();)
        found << QDir(folder).relativeFilePath(it.next());
    found.sort();
    return found;
}

// The umask for a scope.
class Umask {
public:
    explicit Umask(mode_t mask) : saved_(::umask(mask)) {}
    ~Umask() { ::umask(saved_); }

private:
    mode_t saved_;
};

} // namespace

// The program's files are made as any new file of the user's is: 0666 less the umask,
// copies included (not the mode of the file copied), while a file replaced keeps the mode
// it had. A symbolic link at the name is written through: its target gets the bytes and
// the link stays. (A write through the program's own temporary file gave every new file
// 0644, whatever the umask, and replaced a link by a regular file.)
TEST(Files, ModesAndLinksOfWholeFileWrites)
{
    for (const mode_t mask : {mode_t(077), mode_t(022)}) {
        SCOPED_TRACE(mask);
        QTemporaryDir tmp;
        const QString source = tmp.filePath("backup-file");
        {
            QFile f(source);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("the phone's messages");
        }
        ASSERT_EQ(::chmod(QFile::encodeName(source).constData(), 0644), 0);
        const QString replaced = tmp.filePath("kept-mode.plist");
        ASSERT_TRUE(files::atomicWrite(replaced, "old"));
        ASSERT_EQ(::chmod(QFile::encodeName(replaced).constData(), 0640), 0);

        const Umask umask(mask);
        ASSERT_TRUE(files::atomicWrite(tmp.filePath("userdefaults.plist"), "settings"));
        ASSERT_TRUE(files::copyFile(source, tmp.filePath("su.bws")));
        ASSERT_TRUE(files::atomicWrite(replaced, "new"));
        EXPECT_EQ(modeOf(tmp.filePath("userdefaults.plist")), 0666 & ~mask);
        EXPECT_EQ(modeOf(tmp.filePath("su.bws")), 0666 & ~mask);
        EXPECT_EQ(readAll(tmp.filePath("su.bws")), "the phone's messages");
        EXPECT_EQ(modeOf(replaced), mode_t(0640));
        EXPECT_EQ(readAll(replaced), "new");

        // A link to a file elsewhere, and a link whose file is not made yet.
        QDir().mkpath(tmp.filePath("real"));
        ASSERT_TRUE(files::atomicWrite(tmp.filePath("real/history.plist"), "old history"));
        ASSERT_EQ(::symlink("real/history.plist", QFile::encodeName(tmp.filePath("history.plist")).constData()), 0);
        ASSERT_EQ(::symlink("real/later.plist", QFile::encodeName(tmp.filePath("later.plist")).constData()), 0);
        ASSERT_TRUE(files::atomicWrite(tmp.filePath("history.plist"), "new history"));
        ASSERT_TRUE(files::copyFile(source, tmp.filePath("later.plist")));
        for (const char* link : {"history.plist", "later.plist"})
            EXPECT_TRUE(QFileInfo(tmp.filePath(link)).isSymLink()) << link;
        EXPECT_EQ(readAll(tmp.filePath("real/history.plist")), "new history");
        EXPECT_EQ(readAll(tmp.filePath("real/later.plist")), "the phone's messages");
        EXPECT_EQ(modeOf(tmp.filePath("real/later.plist")), 0666 & ~mask);

        // Nothing else was made beside them.
        EXPECT_EQ(entriesBelow(tmp.path()).join(' ').toStdString(),
                  "backup-file history.plist kept-mode.plist later.plist real real/history.plist real/later.plist "
                  "su.bws userdefaults.plist");
    }
}

// A write the disk refuses partway (here past the process's file-size limit, whose signal
// is ignored as the executables ignore it) fails with EFBIG, leaves the file there as it
// was and no temporary file; a process that dies in the middle of a write (its signal's
// default: the process ends on the spot) leaves nothing beside the file either. Each in a
// child process: the limit and the signal's handling are the process's own.
TEST(Files, AWriteCutShortLeavesTheOldFileAndNothingElse)
{
    QTemporaryDir tmp;
    const QString path = tmp.filePath("userdefaults.plist");
    ASSERT_TRUE(files::atomicWrite(path, "the settings before"));
    const QByteArray large(64 * 1024, 'x');
    for (const bool dies : {false, true}) {
        SCOPED_TRACE(dies ? "the process dies" : "the write fails");
        std::fflush(nullptr);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            struct rlimit small {};
            ::getrlimit(RLIMIT_FSIZE, &small);
            small.rlim_cur = 4096;
            ::setrlimit(RLIMIT_FSIZE, &small);
            ::signal(SIGXFSZ, dies ? SIG_DFL : SIG_IGN);
            const struct rlimit noCore {};
            ::setrlimit(RLIMIT_CORE, &noCore);
            QString error;
            const bool written = files::atomicWrite(path, large, &error);
            std::_Exit(!written && error == QString::fromLocal8Bit(std::strerror(EFBIG)) ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        if (dies)
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
        else
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(readAll(path), "the settings before");
        EXPECT_EQ(entriesBelow(tmp.path()).join(' ').toStdString(), "userdefaults.plist");
    }
}

// When a write reaches the disk, shown with a disk whose every sync fails (EIO). A file
// synced by itself fails at its commit and leaves the old file. One of a work synced once
// at its end takes its name unsynced, and the end's sync reports the failure to the
// writer; but one that replaces a file is synced before it takes the name, so that a power
// cut never takes the old file and the new one both: its commit fails, the old file stays.
// A working copy made again at every reading is never synced. Neither leaves a temporary
// file. The same for a batch of files.
TEST(Files, WhenAWriteReachesTheDisk)
{
    struct Case {
        const char* name;
        files::Sync sync;
        bool replacing;
        bool committed;
    };
    const Case cases[] = {
        {"synced by itself, new", files::Sync::EachFile, false, false},
        {"synced by itself, replacing", files::Sync::EachFile, true, false},
        {"synced at the end, new", files::Sync::AtEnd, false, true},
        {"synced at the end, replacing", files::Sync::AtEnd, true, false},
        {"never synced, replacing", files::Sync::Never, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir tmp;
        const QString path = tmp.filePath("saved.txt");
        if (c.replacing) {
            ASSERT_TRUE(files::atomicWrite(path, "the old file"));
        }
        {
            const kit::FailingSync failing(EIO);
            files::WholeFile file(path, files::WholeFile::AtName::Replace, c.sync);
            ASSERT_TRUE(file.open() && file.write("the new file"));
            EXPECT_EQ(file.commit(), c.committed);
            if (!c.committed) {
                EXPECT_EQ(file.errorNumber(), EIO);
            }
            EXPECT_EQ(files::syncFileSystemOf(tmp.path()), EIO) << "the end's sync tells the writer";
        }
        EXPECT_EQ(readAll(path), c.committed ? "the new file" : c.replacing ? "the old file" : "<missing>");
        EXPECT_EQ(entriesBelow(tmp.path()).join(' ').toStdString(), c.committed || c.replacing ? "saved.txt" : "");

        // A batch: a file replacing one holds every name back until the data are synced.
        QDir().mkpath(tmp.filePath("batch"));
        const QString kept = tmp.filePath("batch/kept.txt");
        if (c.replacing) {
            ASSERT_TRUE(files::atomicWrite(kept, "the old file"));
        }
        {
            const kit::FailingSync failing(EIO);
            files::WholeFileBatch batch(c.sync);
            for (const char* name : {"batch/kept.txt", "batch/new.txt"}) {
                files::WholeFile file(tmp.filePath(name), files::WholeFile::AtName::Replace, c.sync);
                ASSERT_TRUE(file.open() && file.write("the new file") && batch.add(file));
            }
            EXPECT_EQ(batch.commit(), c.committed);
        }
        const QString batchFiles = c.committed ? "batch/kept.txt batch/new.txt"
                                   : c.replacing ? "batch/kept.txt"
                                                 : "";
        EXPECT_EQ(entriesBelow(tmp.filePath("batch")).join(' ').toStdString(),
                  QString(batchFiles).remove("batch/").toStdString());
        EXPECT_EQ(readAll(kept), c.committed ? "the new file" : c.replacing ? "the old file" : "<missing>");
    }
}

// A batch whose naming fails on a later file (here a folder stands at its name; a full
// disk whose folder must grow for a new name answers alike) takes the files it placed off
// their names again and puts back the files they replaced: the folder is as before the
// commit, with no hidden file left. The files placed stayed, the replaced ones lost.
TEST(Files, ABatchFailingMidwayLeavesTheFolderAsItWas)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(files::atomicWrite(tmp.filePath("sh.bws"), "the messages before"));
    QDir().mkpath(tmp.filePath("blocked"));
    ASSERT_TRUE(files::atomicWrite(tmp.filePath("blocked/inside.txt"), "a folder's file"));
    const QStringList before = entriesBelow(tmp.path());
    {
        files::WholeFileBatch batch;
        for (const char* name : {"sh.bws", "new.txt", "blocked", "never.txt"}) {
            files::WholeFile file(tmp.filePath(name), files::WholeFile::AtName::Replace);
            ASSERT_TRUE(file.open() && file.write(QByteArray("new bytes of ") + name) && batch.add(file)) << name;
        }
        EXPECT_FALSE(batch.commit());
        EXPECT_EQ(batch.placed(), 0);
        EXPECT_EQ(batch.failedFile(), 2);
        EXPECT_NE(batch.errorNumber(), 0);
    }
    EXPECT_EQ(entriesBelow(tmp.path()), before);
    EXPECT_EQ(readAll(tmp.filePath("sh.bws")), "the messages before");
    EXPECT_EQ(readAll(tmp.filePath("blocked/inside.txt")), "a folder's file");

    // A whole commit replaces the file and keeps nothing of the old one aside.
    files::WholeFileBatch batch;
    files::WholeFile file(tmp.filePath("sh.bws"), files::WholeFile::AtName::Replace);
    ASSERT_TRUE(file.open() && file.write("the new messages") && batch.add(file));
    EXPECT_TRUE(batch.commit());
    EXPECT_EQ(readAll(tmp.filePath("sh.bws")), "the new messages");
    EXPECT_EQ(entriesBelow(tmp.path()), before);
}

// The named temporary files a write leaves where the file system makes no unnamed ones
// (a crash during it) are removed at the next start, in every folder below the data
// folder; files of other names, hidden ones too, stay.
TEST(Files, StaleTemporariesAreRemovedAtStart)
{
    QTemporaryDir tmp;
    const QString data = tmp.filePath("data");
    const QStringList stale = {"data/.velmor-part-a1B2c3D4e5", "data/backup/var/mobile/.velmor-part-Zz09xxYYzz"};
    const QStringList kept = {"data/userdefaults.plist", "data/backup/.GlobalPreferences.plist",
                              "data/backup/var/mobile/IMG_1.JPG", "data/velmor-part-x"};
    for (const QString& name : stale + kept) {
        QDir().mkpath(QFileInfo(tmp.filePath(name)).path());
        ASSERT_TRUE(files::atomicWrite(tmp.filePath(name), "bytes"));
    }
    // A link of that name is no file of ours to remove, nor what it points at.
    ASSERT_EQ(::symlink("../userdefaults.plist", QFile::encodeName(data + "/backup/.velmor-part-link").constData()), 0);
    EXPECT_EQ(files::removeStaleTemporaries(data), 2);
    for (const QString& name : stale)
        EXPECT_FALSE(QFileInfo::exists(tmp.filePath(name))) << name.toStdString();
    for (const QString& name : kept)
        EXPECT_EQ(readAll(tmp.filePath(name)), "bytes") << name.toStdString();
    EXPECT_TRUE(QFileInfo(data + "/backup/.velmor-part-link").isSymLink());
    EXPECT_TRUE(files::isWholeFileTemporary(".velmor-part-a1B2c3D4e5"));
    EXPECT_FALSE(files::isWholeFileTemporary("IMG_1.JPG"));
}

TEST(Files, DataFoldersFollowXdg)
{
    const QByteArray old = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", "/tmp/xdg-here");
    EXPECT_EQ(files::applicationDataFolder(), QStringLiteral("/tmp/xdg-here/Velmor Handset Message Keeper/"));
    EXPECT_EQ(files::systemBackupFolder(), QStringLiteral("/tmp/xdg-here/MobileSync/Backup"));
    qunsetenv("XDG_DATA_HOME");
    EXPECT_EQ(files::userDataHome(), QDir::homePath() + "/.local/share");
    qputenv("XDG_DATA_HOME", old);
}
