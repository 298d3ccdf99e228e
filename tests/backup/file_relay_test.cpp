// The file relay copy: gzip(cpio) dumps written here with libarchive and zlib, unpacked
// by the keep rules, and the copy through the simulated phone's file relay service.
#include "backup/file_relay.h"
#include "kit/full_disk.h"
#include "kit/qt_printers.h"
#include "kit/sim_device.h"
#include "kit/sim_services.h"
#include "kit/sms_db.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <archive.h>
#include <archive_entry.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <sys/resource.h>

namespace velmor::filerelay {
namespace {

struct Entry {
    const char* name;
    QByteArray data; // a null array makes a folder
};

// A cpio archive of the entries, gzip-compressed unless plain.
QByteArray dumpOf(const std::vector<Entry>& entries, bool gzip = true)
{
    archive* a = archive_write_new();
    archive_write_set_format_cpio_odc(a);
    if (gzip)
        archive_write_add_filter_gzip(a);
    std::vector<char> buf(1 << 20);
    size_t used = 0;
    archive_write_open_memory(a, buf.data(), buf.size(), &used);
    for (const Entry& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name);
        archive_entry_set_filetype(entry, e.data.isNull() ? AE_IFDIR : AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        archive_entry_set_size(entry, e.data.size());
        archive_write_header(a, entry);
        if (!e.data.isEmpty())
            archive_write_data(a, e.data.constData(), size_t(e.data.size()));
        archive_entry_free(entry);
    }
    archive_write_close(a);
    archive_write_free(a);
    return QByteArray(buf.data(), qsizetype(used));
}

// A small message database as the phone keeps it, with one message of this text.
QByteArray messageDatabase(const char* text)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sms.db"));
    {
        kit::SmsDb db(path);
        const qint64 handle = db.addHandle("+15550102000");
        const qint64 chat = db.addChat({.identifier = "+15550102000", .handles = {handle}});
        db.addMessage({.text = text, .handle = handle, .chat = chat, .time = 1650000000});
        db.close();
    }
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The same database with its first page overwritten: SQLite no longer opens it.
QByteArray damaged(QByteArray database)
{
    database.replace(0, 200, QByteArray(200, 'x'));
    return database;
}

const QByteArray kMessages = messageDatabase("first copy");

const std::vector<Entry> kPhoneEntries = {
    {"./var/mobile/Library/SMS/sms.db", kMessages},
    {"./var/mobile/Library/SMS/sms.db-wal", "wal"},
    {"./var/mobile/Library/AddressBook/AddressBook.sqlitedb-shm", "shm"},
    {"./var/mobile/Library/AddressBook/AddressBookImages.sqlitedb", "images"},
    {"./var/mobile/Library/SMS/Parts/", QByteArray()},
    {"./var/mobile/Library/SMS/Parts/12/3-1.jpg", "part"},
    {"./var/mobile/Library/SMS/Attachments/0a/10/IMG_1.JPG", "jpeg"},
    {"./var/mobile/Library/SMS/Attachments/../../../../../../../escaped", "evil"},
    {"./var/mobile/Library/Notes/notes.sqlite", "notes"},
};

class FileRelayTest : public ::testing::Test {
protected:
    QString writeDump(const QByteArray& bytes)
    {
        const QString path = dir.filePath(QStringLiteral("data/AppleMobileBackup.dump"));
        QDir().mkpath(dir.filePath(QStringLiteral("data")));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }
    QByteArray read(const QString& rel)
    {
        QFile f(dir.filePath(rel));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    QTemporaryDir dir;
};

TEST_F(FileRelayTest, KeepRulesAndRefusedNames)
{
    for (bool gzip : {true, false}) {
        SCOPED_TRACE(gzip ? "gzip" : "plain cpio");
        QDir(dir.filePath(QStringLiteral("data"))).removeRecursively();
        const QString dump = writeDump(dumpOf(kPhoneEntries, gzip));
        const UnpackResult r = unpackFileRelay(dump, dir.filePath(QStringLiteral("data/")),
                                               dir.filePath(QStringLiteral("data/device/")));
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(read(QStringLiteral("data/sms.db")), kMessages);
        EXPECT_EQ(read(QStringLiteral("data/sms.db-wal")), QByteArray("wal"));
        EXPECT_EQ(read(QStringLiteral("data/AddressBook.sqlitedb-shm")), QByteArray("shm"));
        EXPECT_EQ(read(QStringLiteral("data/AddressBookImages.sqlitedb")), QByteArray("<missing>"));
        EXPECT_EQ(read(QStringLiteral("data/device/3-1.jpg")), QByteArray("part"));
        EXPECT_EQ(read(QStringLiteral("data/device/var/mobile/Library/SMS/Attachments/0a/10/IMG_1.JPG")),
                  QByteArray("jpeg"));
        EXPECT_EQ(read(QStringLiteral("data/notes.sqlite")), QByteArray("<missing>"));
        EXPECT_EQ(r.kept.size(), 5);
        EXPECT_EQ(r.refused.size(), 1);
        EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("escaped"))));
        EXPECT_FALSE(QFileInfo::exists(dump));
        EXPECT_FALSE(QFileInfo::exists(dump + QStringLiteral("file")));
    }
}

TEST_F(FileRelayTest, DumpsThatAreNoUsableCopy)
{
    struct Case {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"no sms.db", dumpOf({{"./var/mobile/Library/AddressBook/AddressBook.sqlitedb", "ab"}})},
        {"not an archive", QByteArray("hello, this is no cpio archive at all")},
        {"cut short", dumpOf(kPhoneEntries, false).left(300)},
        {"a message database that does not open", dumpOf({{"./var/mobile/Library/SMS/sms.db", damaged(kMessages)}})},
    };
    for (const Case& c : cases) {
        const QString dump = writeDump(c.bytes);
        const UnpackResult r = unpackFileRelay(dump, dir.filePath(QStringLiteral("data/")),
                                               dir.filePath(QStringLiteral("data/device/")));
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_FALSE(QFileInfo::exists(dump + QStringLiteral("file"))) << c.name;
    }
}

// A dump may hold the message database more than once: the copy that opens is kept.
TEST_F(FileRelayTest, AMessageDatabaseThatComesTwiceKeepsTheCopyThatOpens)
{
    const QByteArray later = messageDatabase("later copy");
    const struct {
        const char* name;
        QByteArray first, second, kept;
    } cases[] = {
        {"later copy damaged", kMessages, damaged(later), kMessages},
        {"earlier copy damaged", damaged(kMessages), later, later},
        {"both open: the later one", kMessages, later, later},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(dir.filePath(QStringLiteral("data"))).removeRecursively();
        const QString dump = writeDump(dumpOf({{"./var/mobile/Library/SMS/sms.db", c.first},
                                               {"./private/var/mobile/Library/SMS/sms.db", c.second}}));
        const UnpackResult r = unpackFileRelay(dump, dir.filePath(QStringLiteral("data/")),
                                               dir.filePath(QStringLiteral("data/device/")));
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(read(QStringLiteral("data/sms.db")), c.kept);
        EXPECT_EQ(r.kept, QStringList{dir.filePath(QStringLiteral("data/sms.db"))});
        EXPECT_EQ(QDir(dir.filePath(QStringLiteral("data"))).entryList(QDir::Files),
                  (QStringList{QStringLiteral("sms.db")}));
    }
}

// The dump is the phone's word: what it inflates to is bound by the size its gzip trailer
// declares and by the space left, and a dump beyond either is refused.
TEST_F(FileRelayTest, ADumpInflatesNoFurtherThanDeclaredAndTheFreeSpace)
{
    // Four megabytes of zeros compress to a few kilobytes.
    const QByteArray bomb = dumpOf({{"./var/mobile/Library/SMS/sms.db", kMessages},
                                    {"./var/mobile/Library/SMS/Parts/zeros", QByteArray(4 << 20, '\0')}});
    ASSERT_LT(bomb.size(), 64 * 1024);
    QByteArray understated = bomb;
    understated.replace(understated.size() - 4, 4, QByteArray("\x00\x10\x00\x00", 4)); // ISIZE 4096
    QByteArray impossible = bomb;
    impossible.replace(impossible.size() - 4, 4, QByteArray("\xff\xff\xff\x7f", 4)); // 2 GiB from 64 KB

    const struct {
        const char* name;
        QByteArray dump;
        qint64 spaceLimit;
        bool ok;
    } cases[] = {
        {"room for it", bomb, 16 << 20, true},
        {"more than the space left", bomb, 2 << 20, false},
        {"the inflated archive fits, its files do not", bomb, 6 << 20, false},
        {"trailer declares less", understated, 16 << 20, false},
        {"trailer declares more than deflate can make", impossible, -1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(dir.filePath(QStringLiteral("data"))).removeRecursively();
        const QString dump = writeDump(c.dump);
        const UnpackResult r = unpackFileRelay(dump, dir.filePath(QStringLiteral("data/")),
                                               dir.filePath(QStringLiteral("data/device/")), c.spaceLimit);
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_FALSE(QFileInfo::exists(dump + QStringLiteral("file")));
        if (!c.ok) {
            EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("data/device/zeros"))));
        }
    }
}

// A dump the data folder cannot inflate (here past the file-size limit) is refused with the
// file and the cause named, and nothing cut stays: neither the inflated archive nor a
// database. The limit holds in a child process.
TEST_F(FileRelayTest, AnUnpackingTheDataFolderRefusesKeepsNothingAndSaysWhy)
{
    const QString dump = writeDump(dumpOf(kPhoneEntries));
    const QString data = dir.filePath(QStringLiteral("data/"));
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "fast"); // the child goes on from the parent's state
    EXPECT_EXIT(
        {
            struct rlimit small {};
            ::getrlimit(RLIMIT_FSIZE, &small);
            small.rlim_cur = 4096; // the message database alone is larger
            ::setrlimit(RLIMIT_FSIZE, &small);
            ::signal(SIGXFSZ, SIG_IGN);
            const UnpackResult r = unpackFileRelay(dump, data, data + QStringLiteral("device/"), 16 << 20);
            std::fprintf(stderr, "ok %d: %s\n", r.ok, qPrintable(r.unwritten));
            std::_Exit(r.ok || !r.kept.isEmpty() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "ok 0: cannot write '.*AppleMobileBackup.dumpfile': File too large");
    GTEST_FLAG_SET(death_test_style, style);
    QStringList left;
    for (QDirIterator it(data, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories); it.hasNext();)
        left << QDir(data).relativeFilePath(it.next());
    EXPECT_EQ(left, QStringList{QStringLiteral("AppleMobileBackup.dump")}); // the phone's dump, as it came
}

TEST_F(FileRelayTest, CopyThroughTheSimulatedPhone)
{
    sim::SimDevice device;
    ASSERT_TRUE(device.started());
    device.exportAddress();
    auto log = std::make_shared<sim::ServiceLog>();
    const QByteArray dumpBytes = dumpOf(kPhoneEntries);
    sim::installFileRelay(device, dumpBytes, log);
    sim::SimPhone p;
    p.udid = QStringLiteral("3b1f8a2c4d5e6f708192a3b4c5d6e7f801234567");
    p.values = {{QStringLiteral("ProductVersion"), QStringLiteral("7.1.2")}};
    device.attach(p);
    const QString dump = dir.filePath(QStringLiteral("AppleMobileBackup.dump"));
    EXPECT_EQ(fetchFileRelayArchive(p.udid, dump), 1);
    EXPECT_EQ(log->posted, QStringList{QStringLiteral("source UserDatabases")});
    QFile f(dump);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), dumpBytes);

    // A dump the data folder cannot take whole (here past the file-size limit, as a full
    // disk refuses it) is no copy: the fetch fails, and no cut dump stays to be unpacked
    // as the phone's databases. The old dump is gone before the fetch, as the road does.
    QFile::remove(dump);
    {
        const kit::FileSizeLimit limit(qMin<qint64>(1000, dumpBytes.size() / 2));
        EXPECT_EQ(fetchFileRelayArchive(p.udid, dump), -6);
    }
    EXPECT_FALSE(QFileInfo::exists(dump));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());

    // A phone without the service: the request fails and the road falls back.
    sim::SimDevice bare;
    bare.exportAddress();
    bare.attach(p);
    EXPECT_EQ(fetchFileRelayArchive(p.udid, dump), -3);
    EXPECT_EQ(fetchFileRelayArchive(QStringLiteral("no-such-phone"), dump), -1);
}

} // namespace
} // namespace velmor::filerelay
