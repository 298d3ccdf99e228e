// The device_watch tool against the simulated phone: the exact JSON lines of a phone that
// asks for trust twice and is then trusted, of phones of each road and of removals.
#include "kit/sim_device.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <gtest/gtest.h>

namespace velmor {
namespace {

#ifdef VELMOR_DEVICE_WATCH

// Standard output lines until one contains until (bounded); stderr is left apart.
QStringList readLinesUntil(QProcess& tool, const QString& until)
{
    QStringList lines;
    // Holds the unfinished end of the output between reads: one read may bring half a line or
    // several lines.
    QByteArray pending;
    // With a silent tool this comes to about 20 seconds: 200 waits of 100 ms.
    for (int i = 0; i < 200; ++i) {
        // A wait that times out while the tool still runs is no reason to stop; only a tool that
        // has ended leaves the loop here.
        if (!tool.waitForReadyRead(100) && tool.state() != QProcess::Running)
            break;
        pending += tool.readAllStandardOutput();
        qsizetype nl;
        while ((nl = pending.indexOf('\n')) >= 0) {
            lines << QString::fromUtf8(pending.left(nl));
            pending.remove(0, nl + 1);
        }
        // Looking at the last line is enough because the callers wait for an event after which the
        // tool has nothing to print until the test acts again.
        if (!lines.isEmpty() && lines.last().contains(until))
            break;
    }
    // After a timeout or an early exit the lines gathered so far are returned, so the caller's
    // comparison shows which are missing.
    return lines;
}

TEST(DeviceWatchTool, PrintsOneJsonLinePerEvent)
{
    sim::SimDevice device;
    ASSERT_TRUE(device.started());
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The tool is a process of its own, so its device library finds the simulated daemon through
    // this variable, which has to be set before the start.
    env.insert(QStringLiteral("USBMUXD_SOCKET_ADDRESS"), device.socketAddress());
    tool.setProcessEnvironment(env);
    tool.setProcessChannelMode(QProcess::SeparateChannels);
    tool.start(QStringLiteral(VELMOR_DEVICE_WATCH), {QStringLiteral("--seconds"), QStringLiteral("60")});
    ASSERT_TRUE(tool.waitForStarted());
    ASSERT_TRUE(device.waitForListeners(1, 20000));

    struct Case {
        const char* udid;
        const char* version;
        // One answer per pairing attempt; once they are used up the phone trusts. Two Pending give
        // two trust-pending lines and then trusted, an empty list gives trusted at once.
        std::deque<sim::PairAnswer> answers;
        QStringList lines;
    };
    // The version is null until the phone is trusted; the removed line repeats it but has no road.
    // A denied phone never gets a version.
    const Case cases[] = {
        {"00008101-0000000000000001", "16.0", {sim::PairAnswer::Pending, sim::PairAnswer::Pending},
         {R"({"event": "attached", "udid": "00008101-0000000000000001", "version": null, "road": null})",
          R"({"event": "trust-pending", "udid": "00008101-0000000000000001", "version": null, "road": null})",
          R"({"event": "trust-pending", "udid": "00008101-0000000000000001", "version": null, "road": null})",
          R"({"event": "trusted", "udid": "00008101-0000000000000001", "version": "16.0", "road": "guide"})",
          R"({"event": "removed", "udid": "00008101-0000000000000001", "version": "16.0", "road": null})"}},
        {"00008101-0000000000000002", "7.1.2", {},
         {R"({"event": "attached", "udid": "00008101-0000000000000002", "version": null, "road": null})",
          R"({"event": "trusted", "udid": "00008101-0000000000000002", "version": "7.1.2", "road": "relay"})",
          R"({"event": "removed", "udid": "00008101-0000000000000002", "version": "7.1.2", "road": null})"}},
        {"00008101-0000000000000003", "8.0", {sim::PairAnswer::Denied},
         {R"({"event": "attached", "udid": "00008101-0000000000000003", "version": null, "road": null})",
          R"({"event": "denied", "udid": "00008101-0000000000000003", "version": null, "road": null})",
          R"({"event": "removed", "udid": "00008101-0000000000000003", "version": null, "road": null})"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        sim::SimPhone phone;
        phone.udid = QString::fromLatin1(c.udid);
        phone.values = {{QStringLiteral("ProductVersion"), QString::fromLatin1(c.version)}};
        phone.pairAnswers = c.answers;
        const int id = device.attach(phone);
        // The empty check comes first because back() on an empty deque is undefined. A list ending
        // in Pending still waits for trusted.
        QStringList lines = readLinesUntil(tool, c.answers.empty() || c.answers.back() != sim::PairAnswer::Denied
                                                     ? QStringLiteral("\"trusted\"")
                                                     : QStringLiteral("\"denied\""));
        device.detach(id);
        // Reading up to the removal keeps this phone's lines out of the next case, as one tool
        // process serves them all.
        lines += readLinesUntil(tool, QStringLiteral("\"removed\""));
        EXPECT_EQ(lines, c.lines);
    }
    tool.terminate();
    tool.waitForFinished(10000);
}

#endif

} // namespace
} // namespace velmor
