// The full backup road: the helper pipe protocol's request and reply framing, the
// spawned helper with stand-in tools (scripted replies, coalesced and split, an error,
// death without a final reply), and our own helper against the simulated phone.
#include "backup/full_backup.h"
#include "kit/qt_printers.h"
#include "kit/sim_device.h"
#include "kit/sim_services.h"
#include "platform/files.h"
#include "platform/plist.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace velmor::fullbackup {
namespace {

// The request is a 4-byte little-endian length followed by a property list, and the length counts
// the property list alone. A udid of 25 characters gives 536 + 25 = 561 = 0x231, sent as 31 02 00
// 00; one of 40 characters gives 576 = 0x240.
TEST(HelperRequest, LengthAndContent)
{
    for (auto [udid, lengthByte] : {std::pair{QStringLiteral("00008110-001A2B3C4D5E6F70"), 0x31},
                                    std::pair{QString(40, QLatin1Char('a')), 0x40}}) {
        const QByteArray req = backupRequest(udid);
        // The size 4 has to be given because the literal holds zero bytes, at which a plain C
        // string would end.
        EXPECT_EQ(req.left(4), QByteArray("\x00\x02\x00\x00", 4).replace(0, 1, QByteArray(1, char(lengthByte))));
        // The 536 bytes are everything but the udid, so a changed key, fixed value or layout shows
        // up here even if the property list still parses.
        EXPECT_EQ(req.size() - 4, 536 + udid.size());
        const QVariantMap m = plist::parse(req.mid(4)).value_or(QVariant()).toMap();
        EXPECT_EQ(m.value(QStringLiteral("AMSTargetIdentifierKey")).toString(), udid);
        EXPECT_EQ(m.value(QStringLiteral("AMSRequestKey")).toString(), QStringLiteral("AMSBackupRequest"));
        EXPECT_EQ(m.value(QStringLiteral("AMSDeviceIdentifierKey")).toString(), QStringLiteral("-1"));
    }
}

// Each of these builders frames a dictionary with a single key, and from that key the reader tells
// which kind of Reply to make.
QByteArray progress(int p) { return frameReply({{QStringLiteral("AMSBackupPercentageKey"), p}}); }
QByteArray failure(int code) { return frameReply({{QStringLiteral("errorCode"), code}}); }
QByteArray success() { return frameReply({{QStringLiteral("AMSBackupResultKey"), QStringLiteral("success")}}); }

// Flattens the replies to text such as "p:3 f:208 s:0", so that one comparison checks kind, value,
// order and count.
QString describe(const std::vector<Reply>& replies)
{
    QStringList out;
    for (const Reply& r : replies)
        out.append(QStringLiteral("%1:%2").arg(r.kind == Reply::Progress ? "p" : r.kind == Reply::Failure ? "f" : "s")
                       .arg(r.value));
    return out.join(' ');
}

TEST(HelperReplies, CoalescedSplitAndBrokenStreams)
{
    // The framed text in the middle is no property list. The reader has to skip it and go on with
    // the failure behind it, so it adds nothing to the expected replies.
    const QByteArray stream = progress(3) + progress(50) + frame("not a plist") + failure(208) + success();
    struct Case {
        const char* name;
        std::vector<int> cuts; // feed sizes; the rest in one piece
    } cases[] = {{"all at once", {}}, {"byte by byte", std::vector<int>(stream.size(), 1)}, {"head alone", {4, 3, 300}}};
    for (const Case& c : cases) {
        ReplyReader reader;
        std::vector<Reply> replies;
        qsizetype pos = 0;
        // For "head alone" the cuts deliver the 4-byte length, then 3 bytes of the body, then up
        // to 300 bytes that may span several replies.
        for (int n : c.cuts) {
            for (const Reply& r : reader.feed(stream.constData() + pos, size_t(std::min<qsizetype>(n, stream.size() - pos))))
                replies.push_back(r);
            pos = std::min<qsizetype>(pos + n, stream.size());
        }
        for (const Reply& r : reader.feed(stream.constData() + pos, size_t(stream.size() - pos)))
            replies.push_back(r);
        EXPECT_EQ(describe(replies), QStringLiteral("p:3 p:50 f:208 s:0")) << c.name;
        EXPECT_EQ(reader.pending(), 0u) << c.name;
    }
    // Read as little-endian, these bytes announce a body of 0x7FFFFFFF = 2147483647 bytes. The
    // reader must give up on the length alone instead of waiting for that much.
    ReplyReader reader;
    const QByteArray huge("\xff\xff\xff\x7f", 4);
    EXPECT_TRUE(reader.feed(huge.constData(), 4).empty());
    EXPECT_TRUE(reader.broken());
}

class FakeToolTest : public ::testing::Test {
protected:
    // A stand-in tool that reads the request's length, then writes the given pieces to
    // its reply descriptor, one command each.
    QString tool(const std::vector<QByteArray>& pieces, const QString& after = QString())
    {
        // The tool finds the request on descriptor 3 and answers on descriptor 4. Its first four
        // bytes are saved so that the test can compare them with what backupRequest() builds.
        QString script = QStringLiteral("#!/bin/sh\nhead -c 4 <&3 > '%1/request-head'\n").arg(dir.path());
        int n = 0;
        for (const QByteArray& piece : pieces) {
            // The piece files have the same names in each call, so a tool must be run before the
            // next one is made.
            const QString file = dir.filePath(QStringLiteral("piece%1").arg(++n));
            QFile f(file);
            EXPECT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(piece);
            f.close();
            script += QStringLiteral("cat '%1' >&4\n").arg(file);
        }
        script += after + '\n';
        const QString path = dir.filePath(QStringLiteral("tool%1.sh").arg(++tools));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(script.toUtf8());
        // Closing writes out the buffered text and must come before the run: Linux does not
        // execute a file that is still open for writing.
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }
    QTemporaryDir dir;
    int tools = 0;
};

TEST_F(FakeToolTest, RepliesEndTheBackup)
{
    const QString udid = QStringLiteral("00008110-001A2B3C4D5E6F70");
    const QByteArray all = progress(10) + progress(20) + success();
    struct Case {
        const char* name;
        std::vector<QByteArray> pieces;
        bool success;
        int code;
        bool ourError;
        std::vector<int> percents;
    } cases[] = {
        {"coalesced", {all}, true, 0, false, {10, 20}},
        {"split inside a reply", {all.left(7), all.mid(7, 30), all.mid(37)}, true, 0, false, {10, 20}},
        {"device locked", {progress(5), failure(208)}, false, 208, false, {5}},
        {"death without a final reply", {progress(5)}, false, 0, true, {5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> percents;
        const Outcome o = runHelper(tool(c.pieces), udid, [&](int p) { percents.push_back(p); });
        EXPECT_EQ(o.success, c.success);
        EXPECT_EQ(o.code, c.code);
        // The two failures differ in code and error: 208 is the helper's own reply and leaves
        // error empty, while a helper that ends without a final reply leaves code 0 and a text in
        // error.
        EXPECT_EQ(!o.error.isEmpty(), c.ourError) << o.error.toStdString();
        EXPECT_EQ(percents, c.percents);
        QFile head(dir.filePath(QStringLiteral("request-head")));
        ASSERT_TRUE(head.open(QIODevice::ReadOnly));
        EXPECT_EQ(head.readAll(), backupRequest(udid).left(4));
    }
    const Outcome missing = runHelper(dir.filePath(QStringLiteral("no-such-helper")), udid, {});
    EXPECT_FALSE(missing.success);
    EXPECT_EQ(missing.error, QStringLiteral("Backup could not be started"));
}

TEST_F(FakeToolTest, AHelperThatStaysAfterItsAnswerIsEndedByItsOwnId)
{
    // The tool answers, then would go on for a long time: the runner ends it (and only it).
    const QString t = tool({success()}, QStringLiteral("exec sleep 600"));
    // With exec the sleep takes over the shell's process id, so ending the one process the runner
    // started leaves no sleeping child behind. Ending it must not turn the success already
    // reported into a failure.
    const Outcome o = runHelper(t, QStringLiteral("U"), {});
    EXPECT_TRUE(o.success);
}

TEST(BackupHelper, FullBackupOfTheSimulatedPhoneKeepsTheMediaFiles)
{
    sim::SimDevice device;
    ASSERT_TRUE(device.started());
    device.exportAddress();
    QTemporaryDir prepared;
    plist::writeFile(prepared.filePath(QStringLiteral("Status.plist")),
                     QVariantMap{{QStringLiteral("SnapshotState"), QStringLiteral("finished")}}, plist::Format::Xml);
    sim::BackupScript script;
    script.sourceFolder = prepared.path();
    script.askFreeSpaceAndListing = false;
    script.mediaFiles = {{QStringLiteral("Snapshot/ab/ab01"), 1000}};
    auto log = std::make_shared<sim::ServiceLog>();
    sim::installBackupServices(device, script, log);
    sim::SimPhone p;
    p.udid = QStringLiteral("00008110-001A2B3C4D5E6F70");
    p.values = {{QStringLiteral("ProductVersion"), QStringLiteral("17.2")},
                {QStringLiteral("DeviceName"), QStringLiteral("Anna's iPhone")}};
    device.attach(p);

    std::vector<int> percents;
    const Outcome o = runHelper(QStringLiteral(VELMOR_BACKUP_HELPER), p.udid, [&](int v) { percents.push_back(v); });
    EXPECT_TRUE(o.success) << o.code << " " << o.error.toStdString();
    EXPECT_FALSE(percents.empty());
    // Into the system backup folder, the media file kept.
    const QString folder = files::systemBackupFolder() + '/' + p.udid + '/';
    // size() is 0 for a file that is not there, so this one check covers both existence and full
    // length.
    EXPECT_EQ(QFileInfo(folder + QStringLiteral("Snapshot/ab/ab01")).size(), 1000);
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("Info.plist")));
}

} // namespace
} // namespace velmor::fullbackup
