// The device watcher and trust handshake against the simulated phone: the real device
// library talks to the stand-in daemon on a private socket; the 4-second wait between
// handshakes is replaced so that nothing waits.
#include "backup/device_watcher.h"
#include "kit/qt_printers.h"
#include "kit/sim_device.h"
#include "kit/main_queue.h"
#include "platform/dispatch.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <atomic>

namespace velmor {
namespace {

using sim::PairAnswer;

struct RecordingClient : DeviceWatcherClient {
    void deviceConnected(const QString& title, const QString& message) override
    {
        EXPECT_TRUE(isMainThread());
        reports.append(title.isEmpty() ? QStringLiteral("<trusted>") : title + QStringLiteral(" | ") + message);
    }
    void deviceDisconnected() override
    {
        EXPECT_TRUE(isMainThread());
        reports.append(QStringLiteral("<removed>"));
        if (watcher)
            heldAtRemoval.append(watcher->getDeviceInfo(QStringLiteral("UDID")) + '|' +
                                 watcher->getDeviceInfo(QStringLiteral("ProductVersion")));
    }
    QStringList reports;
    // What the main thread is told of the phone when it hears of the removal.
    QStringList heldAtRemoval;
    const method1Controller* watcher = nullptr;
};

class DeviceWatcherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(device.started());
        device.exportAddress();
        watcher = std::make_unique<method1Controller>(&client);
        client.watcher = watcher.get();
        watcher->setSleeper([this](std::chrono::milliseconds interval) {
            EXPECT_EQ(interval.count(), 4000);
            ++waits;
            return true;
        });
        ASSERT_TRUE(watcher->startMethod1());
        ASSERT_TRUE(device.waitForListeners(1));
    }
    void TearDown() override { watcher.reset(); }

    sim::SimPhone phone(const QString& udid, const QString& version, std::deque<PairAnswer> answers = {})
    {
        sim::SimPhone p;
        p.udid = udid;
        p.values = {{QStringLiteral("ProductVersion"), version},
                    {QStringLiteral("DeviceName"), QStringLiteral("Test Phone")},
                    {QStringLiteral("ProductType"), QStringLiteral("iPhone14,2")}};
        p.pairAnswers = std::move(answers);
        return p;
    }
    bool waitForReports(int n)
    {
        return pumpMainQueueUntil([&] { return client.reports.size() >= n; }, std::chrono::seconds(20));
    }

    sim::SimDevice device;
    RecordingClient client;
    std::unique_ptr<method1Controller> watcher;
    std::atomic<int> waits{0};
};

const QString kPending = QStringLiteral(
    "Please respond on your iPhone | Please click Trust on your iPhone (you may need to enter your passcode)");
const QString kLocked = QStringLiteral("Please respond on your iPhone | Please unlock your iPhone.");

TEST_F(DeviceWatcherTest, HandshakeOutcomesAsTheUserAnswersOnThePhone)
{
    struct Case {
        const char* name;
        std::deque<PairAnswer> answers;
        int lockedSessions;
        bool unlisted;
        QStringList reports;
        int waits;
    };
    QStringList lockedAll;
    for (int i = 0; i < method1Controller::kMaxHandshakes; ++i)
        lockedAll.append(kLocked);
    lockedAll.append(QStringLiteral("Please respond on your iPhone | Please unlock your iPhone, then unplug and "
                                     "reconnect iPhone again."));
    const std::vector<Case> cases = {
        {"trust pending twice, then tapped", {PairAnswer::Pending, PairAnswer::Pending}, 0, false,
         {kPending, kPending, QStringLiteral("<trusted>")}, 2},
        {"trust denied", {PairAnswer::Denied}, 0, false,
         {QStringLiteral("Connection is not Trusted | Please unplug and reconnect your iPhone, then click 'Trust' on "
                         "your iPhone.")},
         0},
        {"locked before pairing", {PairAnswer::Locked, PairAnswer::Success}, 0, false,
         {kLocked, QStringLiteral("<trusted>")}, 1},
        // A phone that trusts this host already refuses the session while it is locked.
        {"locked until the tries run out", {}, 100, false, lockedAll, method1Controller::kMaxHandshakes},
        {"device cannot be opened", {}, 0, true,
         {QStringLiteral("iDevice Connect Error 1 | Please unplug your iPhone and reconnect it again.")}, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        client.reports.clear();
        waits = 0;
        const QString udid = QStringLiteral("00008101-%1").arg(++n, 16, 10, QLatin1Char('0'));
        auto p = phone(udid, QStringLiteral("17.2"), c.answers);
        p.unlisted = c.unlisted;
        p.lockedSessions = c.lockedSessions;
        if (c.lockedSessions) {
            // Trusted once before: the host keeps the pair record, the phone its trust.
            int first = device.attach(phone(udid, QStringLiteral("17.2")));
            ASSERT_TRUE(waitForReports(1));
            device.detach(first);
            ASSERT_TRUE(waitForReports(2));
            ASSERT_TRUE(pumpMainQueueUntil([&] { return watcher->heldUdid().isEmpty(); }, std::chrono::seconds(5)));
            client.reports.clear();
        }
        int id = device.attach(p);
        ASSERT_TRUE(waitForReports(int(c.reports.size())));
        EXPECT_EQ(client.reports, c.reports);
        EXPECT_EQ(waits, c.waits);
        // The held id stays set after a failure: only a removal frees the watcher.
        EXPECT_EQ(watcher->getDeviceInfo(QStringLiteral("UDID")), udid);
        device.detach(id);
        ASSERT_TRUE(waitForReports(int(c.reports.size()) + 1));
        EXPECT_EQ(client.reports.last(), QStringLiteral("<removed>"));
        // The held id is dropped once the removal was reported.
        EXPECT_TRUE(pumpMainQueueUntil([&] { return watcher->heldUdid().isEmpty(); }, std::chrono::seconds(5)));
    }
}

TEST_F(DeviceWatcherTest, TrustedPhoneGivesItsValuesAndOnlyTheHeldPhoneCounts)
{
    const QString held = QStringLiteral("00008101-AAAA");
    int heldId = device.attach(phone(held, QStringLiteral("16.0")));
    ASSERT_TRUE(waitForReports(1));
    EXPECT_EQ(client.reports, QStringList{QStringLiteral("<trusted>")});
    EXPECT_EQ(watcher->getDeviceInfo(QStringLiteral("ProductVersion")), QStringLiteral("16.0"));
    EXPECT_EQ(watcher->getDeviceInfo(QStringLiteral("DeviceName")), QStringLiteral("Test Phone"));
    EXPECT_EQ(watcher->getDeviceInfo(QStringLiteral("UDID")), held);
    // A value that is no text answers empty.
    EXPECT_EQ(watcher->getDeviceInfo(QStringLiteral("DevicePublicKey")), QString());

    // A second phone and the removal of that other phone change nothing, nor does the
    // Paired event of the held phone. Events arrive in order, so once the held phone's
    // removal is reported, anything they had started would have been reported first.
    int other = device.attach(phone(QStringLiteral("00008101-BBBB"), QStringLiteral("17.0")));
    device.detach(other);
    device.sendPaired(heldId);
    device.detach(heldId);
    ASSERT_TRUE(waitForReports(2));
    EXPECT_EQ(client.reports, (QStringList{QStringLiteral("<trusted>"), QStringLiteral("<removed>")}));
    EXPECT_EQ(device.pairRequests(), 1);
    // By the time the removal is heard the phone is forgotten: a backup finishing right
    // then sees no phone.
    EXPECT_EQ(client.heldAtRemoval, QStringList{QStringLiteral("|")});
    for (const char* key : {"UDID", "ProductVersion", "DeviceName"})
        EXPECT_EQ(watcher->getDeviceInfo(QString::fromLatin1(key)), QString()) << key;

    // Plugged in again: a new attempt, now without pairing (the host kept the record).
    device.attach(phone(held, QStringLiteral("16.0")));
    ASSERT_TRUE(waitForReports(3));
    EXPECT_EQ(client.reports.last(), QStringLiteral("<trusted>"));
    EXPECT_EQ(device.pairRequests(), 1);
}

// Sessions in TLS on the certificates of a pairing made before: a phone that remembers
// this host's certificates is trusted without pairing again; one that remembers other
// certificates under the same HostID refuses the host in the TLS handshake, which ends at
// once as a failed handshake with its text, in either TLS version (under 1.3 the refusal
// comes only after the host's side of the handshake is done).
TEST_F(DeviceWatcherTest, TlsSessionOnThePairRecordsCertificates)
{
    const QString refused = QStringLiteral(
        "Please respond on your iPhone | Please unlock your iPhone, then click 'Trust' on your iPhone.");
    struct Case {
        const char* name;
        bool matching;
        int maxVersion;
        QString report;
    } cases[] = {
        {"paired before, TLS 1.2", true, 12, QStringLiteral("<trusted>")},
        {"paired before, TLS 1.3", true, 13, QStringLiteral("<trusted>")},
        {"other certificates, TLS 1.2", false, 12, refused},
        {"other certificates, TLS 1.3", false, 13, refused},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        client.reports.clear();
        device.setTls({true, true, c.maxVersion});
        const int refusedBefore = device.refusedHandshakes();
        const QString udid = QStringLiteral("00008101-%1").arg(++n + 100, 16, 10, QLatin1Char('0'));
        device.pairInAdvance(udid, c.matching);
        const int id = device.attach(phone(udid, QStringLiteral("17.2")));
        ASSERT_TRUE(waitForReports(1));
        EXPECT_EQ(client.reports, QStringList{c.report});
        EXPECT_EQ(device.pairRequests(), 0);
        EXPECT_EQ(device.refusedHandshakes() > refusedBefore, !c.matching);
        if (c.matching) {
            EXPECT_EQ(watcher->getDeviceInfo(QStringLiteral("ProductVersion")), QStringLiteral("17.2"));
        }
        device.detach(id);
        ASSERT_TRUE(waitForReports(2));
        ASSERT_TRUE(pumpMainQueueUntil([&] { return watcher->heldUdid().isEmpty(); }, std::chrono::seconds(5)));
    }
}

TEST(VersionString, PartsAndDefaults)
{
    struct Case {
        const char* text;
        bool ok;
        int major, minor, patch;
    } cases[] = {
        {"", false, 0, 0, 0}, {"7.1.2", true, 7, 1, 2}, {"8.0", true, 8, 0, 0},
        {"16", true, 16, 0, 0}, {".3", true, 0, 3, 0},   {"17.2b", true, 17, 2, 0},
    };
    for (const auto& c : cases) {
        VersionNumbers v{9, 9, 9};
        EXPECT_EQ(parseVersionString(QString::fromLatin1(c.text), &v), c.ok) << c.text;
        EXPECT_EQ(v.major, c.major) << c.text;
        EXPECT_EQ(v.minor, c.minor) << c.text;
        EXPECT_EQ(v.patch, c.patch) << c.text;
    }
}

} // namespace
} // namespace velmor
