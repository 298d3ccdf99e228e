#include "platform/files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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
