// The fast backup's file messages against an in-process stand-in of the backup service
// connection: the raw upload stream with its filter and index, downloads, folder
// operations and listings, and the refusal of every path that would leave the folder.
#include "backup/fast_backup_transfer.h"
#include "kit/full_disk.h"
#include "kit/qt_printers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <sys/stat.h>

namespace velmor::fastbackup {
namespace {

// A connection held in memory: a test fills `in` with the bytes the phone would send, runs one
// message function, then checks `out` and `statuses`. Assigning a new FakeLink clears all four
// fields between passes of a loop.
struct FakeLink : Link {
    int64_t receiveRaw(char* buf, uint32_t len) override
    {
        // An exhausted stream answers -1, so code that reads past the scripted bytes meets a
        // failed connection and doesn't wait for more.
        if (pos >= in.size())
            return -1;
        // The last read may be short: with 7 bytes left, a request for 100 gets 7, and the caller
        // has to go by the returned count.
        const int64_t n = std::min<int64_t>(len, in.size() - pos);
        std::memcpy(buf, in.constData() + pos, size_t(n));
        pos += n;
        return n;
    }
    int64_t sendRaw(const char* buf, uint32_t len) override
    {
        out.append(buf, len);
        return len;
    }
    void sendStatus(int code, const QString& text, const QVariant& payload) override
    {
        statuses.push_back({code, text, payload});
    }
    struct Status {
        int code;
        QString text;
        QVariant payload;
    };
    QByteArray in;
    // Offset of the next unread byte of `in`. Once it equals in.size(), the receiver has taken the
    // whole stream.
    qsizetype pos = 0;
    QByteArray out;
    std::vector<Status> statuses;
};

QByteArray be32(uint32_t v)
{
    // Lengths travel in network byte order. The QByteArray constructor copies the four bytes, so
    // the result outlives this local.
    uint32_t b = htonl(v);
    return QByteArray(reinterpret_cast<const char*>(&b), 4);
}
QByteArray name(const QString& s)
{
    QByteArray u = s.toUtf8();
    // The prefix counts UTF-8 bytes, not QString characters, so the two differ for a name outside
    // ASCII.
    return be32(uint32_t(u.size())) + u;
}
// One file of an upload stream: names, data blocks, the success block.
QByteArray upload(const QString& devicePath, const QString& backupPath, const std::vector<QByteArray>& blocks)
{
    QByteArray s = name(devicePath) + name(backupPath);
    for (const QByteArray& b : blocks)
        s += be32(uint32_t(b.size() + 1)) + '\x0c' + b;
    // The success block is a length of 1 and the single code byte 0. The zero length that ends the
    // whole message is left to the caller, so several uploads can be joined into one stream.
    return s + be32(1) + QByteArray(1, '\0');
}

const QString kUdid = QStringLiteral("00008110-001A2B3C4D5E6F70");

class TransferTest : public ::testing::Test {
protected:
    // The backup folder lies one level below the temporary directory, so a path such as
    // "../outside" lands where a test can look for it and is still cleaned up with `dir`. The
    // trailing slash lets tests append relative paths directly.
    void SetUp() override { folder = dir.path() + QStringLiteral("/backups/"); QDir().mkpath(folder + kUdid + "/Snapshot"); }
    QByteArray readLocal(const QString& rel)
    {
        QFile f(folder + rel);
        // The marker tells a file that can't be opened from an empty one, which would give an
        // empty array.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    QVariantMap indexEntry(const QString& sub, const QString& file)
    {
        // An unknown sub-folder or file gives an empty map, whose values convert to 0 or an empty
        // string, so a missing entry shows up as a failed comparison.
        return state.index.entries().value(sub).toMap().value(file).toMap();
    }
    QTemporaryDir dir;
    QString folder;
    FakeLink link;
    State state;
};

TEST_F(TransferTest, UploadsAreFilteredStoredAndIndexed)
{
    // The Media folder is dropped whatever the flag says, attachments only when ignoreAttachments
    // is set, and the message database is kept even then. The last case is kept because its path
    // starts with /private, so "/var/mobile/Media" occurring further inside a path is not enough
    // to drop it.
    struct Case {
        const char* devicePath;
        bool ignoreAttachments;
        bool stored;
    } cases[] = {
        {"/var/mobile/Media/DCIM/100APPLE/IMG_0001.JPG", false, false},
        {"/var/mobile/Library/SMS/Attachments/0a/10/IMG_1.HEIC", false, true},
        {"/var/mobile/Library/SMS/Attachments/0a/10/IMG_1.HEIC", true, false},
        {"/var/mobile/Library/SMS/sms.db", true, true},
        {"/private/var/mobile/Media/x", false, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.devicePath);
        // Each case gets its own name, the first being 3f0a0000000001, so an index entry left in
        // `state` by an earlier case can't satisfy a later check.
        const QString id = QStringLiteral("3f0a%1").arg(++n, 36, 10, QLatin1Char('0'));
        const QString backupPath = kUdid + QStringLiteral("/Snapshot/3f/") + id;
        QDir().mkpath(folder + kUdid + QStringLiteral("/Snapshot/3f"));
        // An older file of that name is replaced, or removed when the new one is dropped.
        QFile old(folder + backupPath);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old");
        old.close();
        link = FakeLink();
        link.in = upload(QString::fromLatin1(c.devicePath), backupPath, {QByteArray(5000, 'a'), QByteArray(7, 'b')}) +
                  be32(0);
        state.ignoreAttachments = c.ignoreAttachments;
        // The fourth element is the total size, 5000 + 7 bytes. Other tests leave it out, so the
        // receiver has to work without it too.
        receiveFiles(link, state, {QStringLiteral("DLMessageUploadFiles"), QVariantMap(), 0.0, 5007ull}, folder);
        EXPECT_EQ(readLocal(backupPath), c.stored ? QByteArray(5000, 'a') + QByteArray(7, 'b') : QByteArray("<missing>"));
        // The size is recorded for dropped files as well: the index lists them as received
        // although nothing is on disk.
        EXPECT_EQ(indexEntry(QStringLiteral("3f"), id).value(QStringLiteral("DLFileSize")).toULongLong(), 5007u);
        EXPECT_EQ(indexEntry(QStringLiteral("3f"), id).value(QStringLiteral("DLFileType")).toString(),
                  QStringLiteral("DLFileTypeRegular"));
        ASSERT_EQ(link.statuses.size(), 1u);
        EXPECT_EQ(link.statuses[0].code, 0);
        EXPECT_EQ(link.pos, link.in.size()) << "the whole stream was read";
    }
    // `state` lives through all the passes, and the count includes the two uploads that were
    // dropped.
    EXPECT_EQ(state.filesReceived, 5);
}

TEST_F(TransferTest, FileInThreeBlocksAndSeveralFilesInOneMessage)
{
    const QString a = kUdid + QStringLiteral("/Snapshot/ab/ab01"), b = kUdid + QStringLiteral("/Snapshot/cd/cd01");
    QDir().mkpath(folder + kUdid + QStringLiteral("/Snapshot/ab"));
    QDir().mkpath(folder + kUdid + QStringLiteral("/Snapshot/cd"));
    link.in = upload(QStringLiteral("/var/mobile/Library/SMS/sms.db"), a,
                     {QByteArray(32768, 'x'), QByteArray(32768, 'y'), QByteArray(100, 'z')}) +
              upload(QStringLiteral("/var/mobile/Library/Notes/notes.sqlite"), b, {QByteArray("note")}) + be32(0);
    receiveFiles(link, state, {QStringLiteral("DLMessageUploadFiles"), QVariantMap(), 0.0}, folder);
    // 32768 + 32768 + 100 = 65636, so the blocks are appended to one file and the index holds
    // their sum.
    EXPECT_EQ(readLocal(a).size(), 65636);
    EXPECT_EQ(indexEntry(QStringLiteral("ab"), QStringLiteral("ab01")).value(QStringLiteral("DLFileSize")).toULongLong(),
              65636u);
    EXPECT_EQ(readLocal(b), QByteArray("note"));
    EXPECT_EQ(state.filesReceived, 2);
}

TEST_F(TransferTest, PathsOutsideTheFolderAreRefusedAndTheStreamStaysInStep)
{
    const QString outside = dir.path() + QStringLiteral("/outside");
    // A climb from the folder, an absolute path and a climb behind a valid first component.
    // Resolved as written, all three name the same file, so one existence check covers them.
    for (const QString& evil : {QStringLiteral("../outside"), outside, kUdid + QStringLiteral("/../../outside")}) {
        SCOPED_TRACE(evil.toStdString());
        link = FakeLink();
        // The good file behind the refused one shows that the refused data is read to its end.
        // Were it left in the stream, its bytes would be taken for the next name's length.
        link.in = upload(QStringLiteral("/var/mobile/Library/SMS/sms.db"), evil, {QByteArray("owned")}) +
                  upload(QStringLiteral("/var/mobile/Library/SMS/sms.db"), kUdid + QStringLiteral("/Snapshot/ok"),
                         {QByteArray("fine")}) +
                  be32(0);
        receiveFiles(link, state, {QStringLiteral("DLMessageUploadFiles"), QVariantMap(), 0.0}, folder);
        EXPECT_FALSE(QFileInfo::exists(outside));
        EXPECT_EQ(readLocal(kUdid + QStringLiteral("/Snapshot/ok")), QByteArray("fine"));
        ASSERT_EQ(link.statuses.size(), 1u);
        // One refused path makes the answer for the whole message an error, even though the other
        // file was stored.
        EXPECT_EQ(link.statuses[0].code, -1);
    }

    // Folder operations and downloads refuse them too.
    QFile secret(dir.path() + QStringLiteral("/secret"));
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write("do not send");
    secret.close();
    // The lambdas hold `link` by reference, so each one works on the fresh FakeLink assigned just
    // before it runs.
    struct Op {
        const char* name;
        std::function<void()> run;
    } ops[] = {
        {"create", [&] { createDirectory(link, {QString(), QStringLiteral("../made")}, folder); }},
        {"remove", [&] { removeItems(link, {QString(), QVariantList{QStringLiteral("../secret")}}, folder); }},
        {"move", [&] { moveItems(link, {QString(), QVariantMap{{QStringLiteral("../secret"), QStringLiteral("x")}}}, folder); }},
        {"copy", [&] { copyItem(link, {QString(), QStringLiteral("../secret"), QStringLiteral("copy")}, folder); }},
        {"download", [&] { sendFiles(link, state, {QString(), QVariantList{QStringLiteral("../secret")}}, folder); }},
    };
    for (const Op& op : ops) {
        SCOPED_TRACE(op.name);
        link = FakeLink();
        op.run();
        ASSERT_EQ(link.statuses.size(), 1u);
        EXPECT_NE(link.statuses[0].code, 0);
        EXPECT_FALSE(link.out.contains("do not send"));
    }
    // The file still being there shows that neither the remove nor the move touched it.
    EXPECT_TRUE(QFileInfo::exists(dir.path() + QStringLiteral("/secret")));
    EXPECT_FALSE(QFileInfo::exists(dir.path() + QStringLiteral("/made")));
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("copy")));
}

TEST_F(TransferTest, CancelInTheMiddleOfAFileLeavesNoPartialFile)
{
    const QString path = kUdid + QStringLiteral("/Snapshot/big");
    // The length 5 is the type byte plus "abcd". The block is complete, but no success block or
    // closing zero follows, so the file is still open when the stream ends.
    link.in = name(QStringLiteral("/var/mobile/Library/SMS/sms.db")) + name(path) + be32(5) + '\x0c' + "abcd";
    // The cancel arrives while the first block is written; more would follow.
    struct CancelAfterData : FakeLink {
        State* state = nullptr;
        int64_t receiveRaw(char* buf, uint32_t len) override
        {
            int64_t n = FakeLink::receiveRaw(buf, len);
            // The cancel is set as the last scripted byte is handed over, so the receiver already
            // holds the block's data when it can first notice it.
            if (pos == in.size())
                state->cancelCount = 1;
            return n;
        }
    } cancelling;
    cancelling.in = link.in;
    cancelling.state = &state;
    receiveFiles(cancelling, state, {QStringLiteral("DLMessageUploadFiles"), QVariantMap(), 0.0}, folder);
    EXPECT_FALSE(QFileInfo::exists(folder + path));
    EXPECT_EQ(cancelling.statuses.size(), 1u);
}

// A file the backup folder takes only in part (here past the process's file-size limit,
// its signal ignored as the executables ignore it) is reported to the phone with the cause
// of the write that failed, "File too large": the short write before it sets no error
// number, and what the status named was another call's. The cut file is not kept. A file
// kept is made as any new file of the user's is: 0666 less the umask.
TEST_F(TransferTest, AWriteTheDiskRefusesIsReportedByItsCause)
{
    // The small file comes first and stays under the limit, which shows that a later failure does
    // not undo a file already finished.
    const QString whole = kUdid + QStringLiteral("/Snapshot/ab01"), cut = kUdid + QStringLiteral("/Snapshot/cd01");
    link.in = upload(QStringLiteral("/var/mobile/Library/Notes/notes.sqlite"), whole, {QByteArray("note")}) +
              upload(QStringLiteral("/var/mobile/Library/SMS/sms.db"), cut,
                     {QByteArray(32768, 'x'), QByteArray(32768, 'y'), QByteArray(100, 'z')}) +
              be32(0);
    // The umask belongs to the whole process, so it is put back below. An ASSERT between the two
    // calls could return early and leave it changed for later tests.
    const mode_t saved = ::umask(077);
    {
        // The first block of 32768 bytes fits. Of the second only 40000 - 32768 = 7232 bytes do,
        // which is the short write, and the attempt to write the rest fails with EFBIG.
        const kit::FileSizeLimit limit(40000);
        errno = 0;
        receiveFiles(link, state, {QStringLiteral("DLMessageUploadFiles"), QVariantMap(), 0.0}, folder);
    }
    ::umask(saved);
    ASSERT_EQ(link.statuses.size(), 1u);
    EXPECT_EQ(link.statuses[0].text, QString::fromLocal8Bit(std::strerror(EFBIG)));
    EXPECT_NE(link.statuses[0].code, 0);
    EXPECT_FALSE(QFileInfo::exists(folder + cut));
    EXPECT_EQ(readLocal(whole), QByteArray("note"));
    // 0666 less 077 is 0600. Qt reports the owner's rights and the current user's separately, and
    // here they are the same person, so both pairs are expected.
    EXPECT_EQ(QFileInfo(folder + whole).permissions(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                           QFileDevice::ReadUser | QFileDevice::WriteUser);
}

// A copy the phone asks for that the disk takes only in part (past the file-size limit)
// leaves the destination as it was, a new name absent and an older file there whole, with
// no temporary file beside it, and the answer names the cause. A copy made is 0666 less
// the umask, and replaces a file there keeping that file's mode.
TEST_F(TransferTest, ACopyIsMadeWholeOrNotAtAll)
{
    const QString device = folder + kUdid + QStringLiteral("/");
    // ASSERT macros return from the enclosing function, so this lambda has to return void, and a
    // failure in it ends only the lambda, not the test.
    const auto write = [](const QString& path, const QByteArray& bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(bytes), bytes.size());
    };
    write(device + "big", QByteArray(65636, 'b'));
    write(device + "small", "small");
    QDir().mkpath(device + "tree/inner");
    write(device + "tree/inner/big", QByteArray(65636, 'b'));
    write(device + "older", "the older file");
    // 0640 keeps a group bit that the umask of 077 used below would strip, so a preserved mode can
    // be told from a newly made one.
    ASSERT_EQ(::chmod(QFile::encodeName(device + "older").constData(), 0640), 0);
    // Hidden entries are included so that a leftover temporary file with a leading dot would show
    // in the later comparison.
    const QStringList before = QDir(device).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

    // Statuses pile up in this test, so the latest one is returned, by value, and stays valid when
    // the vector grows.
    const auto copy = [&](const QString& from, const QString& to) {
        copyItem(link, {QString(), kUdid + '/' + from, kUdid + '/' + to}, folder);
        return link.statuses.back();
    };
    {
        const kit::FileSizeLimit limit(40000);
        for (const auto& [from, to] : {std::pair{"big", "new"}, std::pair{"big", "older"}}) {
            SCOPED_TRACE(to);
            const auto status = copy(from, to);
            EXPECT_EQ(status.code, -1);
            EXPECT_EQ(status.text, QString::fromLocal8Bit(std::strerror(EFBIG)));
        }
        // The failure happens two levels down in the tree and still has to reach the answer with
        // its cause.
        const auto tree = copy("tree", "tree-copy");
        EXPECT_EQ(tree.text, QString::fromLocal8Bit(std::strerror(EFBIG)));
    }
    EXPECT_FALSE(QFileInfo::exists(device + "new"));
    EXPECT_EQ(readLocal(kUdid + "/older"), QByteArray("the older file"));
    EXPECT_FALSE(QFileInfo::exists(device + "tree-copy/inner/big"));
    // A failed tree copy leaves the folder it had begun but not the cut file. Appending the name
    // is enough because listings are sorted and "tree", the last entry before, sorts ahead of
    // "tree-copy".
    EXPECT_EQ(QDir(device).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before + QStringList{"tree-copy"});

    const mode_t saved = ::umask(077);
    const auto made = copy("big", "new");
    const auto replaced = copy("small", "older");
    ::umask(saved);
    EXPECT_EQ(made.code, 0);
    EXPECT_EQ(replaced.code, 0);
    EXPECT_EQ(readLocal(kUdid + "/new"), QByteArray(65636, 'b'));
    EXPECT_EQ(readLocal(kUdid + "/older"), QByteArray("small"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(device + "new").constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(device + "older").constData(), &st), 0);
    // A file made anew under this umask would be 0600, so 0640 can only come from the file that
    // was replaced.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(TransferTest, DownloadStopsAtTheFirstMissingFile)
{
    QFile f(folder + QStringLiteral("one"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(40000, 'q'));
    f.close();
    // "three" exists, so its absence from the output shows that sending stopped at "two".
    QFile(folder + QStringLiteral("one")).copy(folder + QStringLiteral("three"));
    sendFiles(link, state,
              {QStringLiteral("DLMessageDownloadFiles"),
               QVariantList{QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")}, 0.0},
              folder);
    // A sent file carries one name, not the two of an upload. 40000 bytes go out as 32768 and
    // 7232, each length one higher for the type byte.
    QByteArray expected = name(QStringLiteral("one")) + be32(32769) + '\x0c' + QByteArray(32768, 'q') + be32(7233) +
                          '\x0c' + QByteArray(7232, 'q') + be32(1) + QByteArray(1, '\0');
    const QByteArray noEntry = QByteArray(std::strerror(ENOENT));
    // The missing file is still named, followed by a block of type 0x06 holding the system's error
    // text, and the zero length then closes the stream.
    expected += name(QStringLiteral("two")) + be32(uint32_t(noEntry.size() + 1)) + '\x06' + noEntry + be32(0);
    EXPECT_EQ(link.out, expected);
    ASSERT_EQ(link.statuses.size(), 1u);
    // The status reports the message as a whole. The reason for a single file sits in the payload
    // under its name, here -6, the code a copy with a missing source also answers.
    EXPECT_EQ(link.statuses[0].code, -13);
    EXPECT_EQ(link.statuses[0].text, QStringLiteral("Multi status"));
    EXPECT_EQ(link.statuses[0].payload.toMap().value(QStringLiteral("two")).toMap().value(QStringLiteral("DLFileErrorCode")).toInt(),
              -6);
}

TEST_F(TransferTest, FolderOperations)
{
    // None of a, b and c exists yet, so the missing parents have to be made too.
    createDirectory(link, {QString(), kUdid + QStringLiteral("/a/b/c")}, folder);
    EXPECT_TRUE(QFileInfo(folder + kUdid + QStringLiteral("/a/b/c")).isDir());
    QFile f(folder + kUdid + QStringLiteral("/a/b/c/file"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("deep");
    f.close();

    // Copying a folder copies its whole tree.
    copyItem(link, {QString(), kUdid + QStringLiteral("/a"), kUdid + QStringLiteral("/copy")}, folder);
    EXPECT_EQ(readLocal(kUdid + QStringLiteral("/copy/b/c/file")), QByteArray("deep"));
    // A missing source answers an error.
    copyItem(link, {QString(), kUdid + QStringLiteral("/none"), kUdid + QStringLiteral("/x")}, folder);
    EXPECT_EQ(link.statuses.back().code, -6);

    // A rename onto an existing folder replaces it.
    moveItems(link, {QString(), QVariantMap{{kUdid + QStringLiteral("/a"), kUdid + QStringLiteral("/copy")}}}, folder);
    EXPECT_EQ(link.statuses.back().code, 0);
    EXPECT_FALSE(QFileInfo::exists(folder + kUdid + QStringLiteral("/a")));
    EXPECT_EQ(readLocal(kUdid + QStringLiteral("/copy/b/c/file")), QByteArray("deep"));

    // Removing a missing path is no error; a folder goes with its tree.
    removeItems(link, {QString(), QVariantList{kUdid + QStringLiteral("/missing"), kUdid + QStringLiteral("/copy")}},
                folder);
    EXPECT_EQ(link.statuses.back().code, 0);
    EXPECT_FALSE(QFileInfo::exists(folder + kUdid + QStringLiteral("/copy")));
}

TEST_F(TransferTest, ListingsComeFromTheIndexOrTheDisk)
{
    const QString device = folder + kUdid;
    // Of these four files only Info.plist may appear in the listing. The other three are on disk
    // but left out of the answer.
    for (const char* n : {"Info.plist", "BackupFilesInfo.plist", "BackupModeInfo.dat", "Manifest.Decrypted.db"}) {
        QFile f(device + '/' + QString::fromLatin1(n));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    contentsOfDirectory(link, state, {QStringLiteral("DLContentsOfDirectory"), kUdid}, folder);
    QStringList names = link.statuses.back().payload.toMap().keys();
    // A QVariantMap keeps its keys sorted, so the order doesn't depend on the disk.
    EXPECT_EQ(names, (QStringList{QStringLiteral("Info.plist"), QStringLiteral("Snapshot")}));

    // A sub-folder the index knows lists the recorded files, also those not on disk.
    state.index.record(QStringLiteral("3f"), QStringLiteral("3f0a"), 1234, 1700000000);
    contentsOfDirectory(link, state, {QStringLiteral("DLContentsOfDirectory"), kUdid + QStringLiteral("/3f")}, folder);
    const QVariantMap entry = link.statuses.back().payload.toMap().value(QStringLiteral("3f0a")).toMap();
    EXPECT_EQ(entry.value(QStringLiteral("DLFileSize")).toULongLong(), 1234u);

    // The index survives a save and a load.
    ASSERT_TRUE(state.index.save(device));
    // A second, empty index is loaded, so what it holds must have come from the saved file.
    FileIndex again;
    again.load(device);
    EXPECT_EQ(again.entries().value(QStringLiteral("3f")).toMap().keys(), QStringList{QStringLiteral("3f0a")});

    const size_t before = link.statuses.size();
    // The message has no path element, so there is no folder to list.
    contentsOfDirectory(link, state, {QStringLiteral("DLContentsOfDirectory")}, folder);
    EXPECT_EQ(link.statuses.size(), before) << "a malformed listing gets no answer";
}

TEST(ProgressReports, OnlyNewWholeNumbers)
{
    State s;
    std::vector<int> seen;
    s.reportPercent = [&](int p) { seen.push_back(p); };
    s.reportProgress(0); // not started: a 0 is not reported
    s.progressStarted = true;
    // 12.2 reports 12, and 12.9 and 13.0 together add a single 13, since a whole number already
    // reported is not repeated.
    for (double v : {12.2, 12.9, 13.0, 100.0})
        s.reportProgress(v);
    EXPECT_EQ(seen, (std::vector<int>{12, 13, 100}));
}

} // namespace
} // namespace velmor::fastbackup
