/*
 * Checks how the archive history is kept on disk and how a device's version text is split into
 * numbers. The history is a property list that maps each archive's path to an entry with its
 * alias, path and dates. The fixture gives each history test its own temporary folders, one for
 * the current history and one for an older one. Tests either change the history through its
 * methods and read the file back, or write a file first and look at what a read makes of it.
 */
#include "app/archive_history.h"

#include "platform/plist.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace velmor;

namespace {

struct ArchiveHistoryTest : ::testing::Test {
    ArchiveHistoryTest()
    {
        QDir().mkpath(data());
        QDir().mkpath(older());
    }
    // The closing slash matters, as the tests append the file name directly.
    QString data() const { return dir.path() + "/data/"; }
    QString older() const { return dir.path() + "/older/"; }
    // An archive file that exists.
    QString archive(const QString& name) const
    {
        // Archives lie beside the data folder, not in it, so a listing of that folder shows only
        // what the history wrote.
        const QString path = dir.path() + '/' + name;
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write("PK\x03\x04");
        return path;
    }
    static QVariantMap entry(const QString& path, const QString& alias, const QDateTime& when)
    {
        return {{"filepath", path}, {"alias", alias}, {"createdate", when}, {"modifydate", when}};
    }
    QTemporaryDir dir;
    // Whole seconds in UTC, because a date in an XML property list carries no fraction and must
    // compare equal after being read back.
    const QDateTime t1 = QDateTime(QDate(2024, 3, 1), QTime(10, 0), QTimeZone::utc());
    const QDateTime t2 = QDateTime(QDate(2024, 3, 2), QTime(11, 30), QTimeZone::utc());
};

} // namespace

TEST_F(ArchiveHistoryTest, AddWritesTheFileAndKeepsAListedEntry)
{
    ArchiveHistory h(data(), older());
    const QString a = archive("one.vmsb");
    EXPECT_TRUE(h.addToHistory(a, "one.vmsb", t1));
    EXPECT_FALSE(h.addToHistory(a, "renamed", t2)) << "a listed path keeps its entry";
    const auto onDisk = plist::readFile(h.historyFilePath());
    ASSERT_TRUE(onDisk.has_value());
    const QVariantMap e = onDisk->toMap().value(a).toMap();
    EXPECT_EQ(e.value("alias").toString(), "one.vmsb");
    EXPECT_EQ(e.value("filepath").toString(), a);
    EXPECT_EQ(e.value("createdate").toDateTime(), t1);
    EXPECT_EQ(e.value("modifydate").toDateTime(), t1);

    h.delFromHistory(a);
    // Removing the last entry leaves a file with an empty map; the unchecked dereference relies on
    // that file still being there.
    EXPECT_TRUE(plist::readFile(h.historyFilePath())->toMap().isEmpty());
    // No temporary file is left beside the history after the atomic writes.
    EXPECT_EQ(QDir(data()).entryList(QDir::Files), QStringList{"history.bwsh"});
}

TEST_F(ArchiveHistoryTest, ReadTakesOverTheOlderFileAndDropsVanishedArchives)
{
    const QString kept = archive("kept.vmsb");
    const QString shared = archive("shared.vmsb");
    // Only a path: no file is made, so the read must drop its entry.
    const QString gone = dir.path() + "/gone.vmsb";
    const QString olderOnly = archive("older.vmsb");
    ASSERT_TRUE(plist::writeFile(data() + "history.bwsh",
                                 QVariantMap{{kept, entry(kept, "kept", t1)},
                                             {shared, entry(shared, "ours", t1)},
                                             {gone, entry(gone, "gone", t1)}},
                                 plist::Format::Xml));
    ASSERT_TRUE(plist::writeFile(older() + "history.bwsh",
                                 QVariantMap{{shared, entry(shared, "theirs", t2)},
                                             {olderOnly, entry(olderOnly, "older", t2)}},
                                 plist::Format::Xml));
    ArchiveHistory h(data(), older());
    EXPECT_TRUE(h.readHistory());
    // A QVariantMap sorts its keys, and the paths share one folder, so the order follows the file
    // names.
    EXPECT_EQ(QStringList(h.history().keys()), (QStringList{kept, olderOnly, shared}));
    EXPECT_EQ(h.history().value(shared).toMap().value("alias").toString(), "theirs")
        << "the older product's entry wins";
    EXPECT_FALSE(QFileInfo::exists(older() + "history.bwsh")) << "the older file is taken over once";
    // The merged and pruned result is also written back, not just held in memory.
    EXPECT_EQ(plist::readFile(h.historyFilePath())->toMap().keys(), h.history().keys());

    // A folder counts as existing too; a missing history file reads as empty.
    ArchiveHistory fresh(dir.path() + "/nowhere/", older());
    // The first read removed the older file, so neither folder has a history now, and the result
    // is still true.
    EXPECT_TRUE(fresh.readHistory());
    EXPECT_TRUE(fresh.history().isEmpty());
}

TEST_F(ArchiveHistoryTest, UnreadableFileReadsAsEmpty)
{
    QFile f(data() + "history.bwsh");
    f.open(QIODevice::WriteOnly);
    f.write("not a property list");
    // Closing flushes the buffered bytes; otherwise the read could meet an empty file instead of a
    // malformed one.
    f.close();
    ArchiveHistory h(data(), older());
    EXPECT_TRUE(h.readHistory());
    EXPECT_TRUE(h.history().isEmpty());
}

TEST(ArchiveHistoryVersion, ProductVersionParts)
{
    const struct {
        const char* version;
        bool ok;
        int major, minor;
    } cases[] = {{"16.5.1", true, 16, 5}, {"16", true, 16, 0}, {"", false, 0, 0}, {nullptr, false, 0, 0}};
    for (const auto& c : cases) {
        ArchiveHistory h("/nonexistent/", "/nonexistent/");
        // A null version leaves the device info unset, while "" sets an empty one; both must fail.
        if (c.version)
            h.setCurrentDeviceInfo({{"ProductVersion", QString(c.version)}});
        // Starting at -1 proves that a failed call still writes 0 to both numbers.
        int major = -1, minor = -1;
        EXPECT_EQ(h.GetiOSVersion(&major, &minor), c.ok) << (c.version ? c.version : "none");
        EXPECT_EQ(major, c.major);
        EXPECT_EQ(minor, c.minor);
    }
}
