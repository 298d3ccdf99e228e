// The multiplexer daemon's events as the device watcher reads them: which packets and
// messages are events, and a hostile daemon (random bytes, events of the wrong types) that
// costs one connection at a time, never a descriptor per packet, and leaves the watcher
// able to take the next phone.
#include "backup/device_watcher.h"
#include "backup/mux_events.h"
#include "kit/main_queue.h"
#include "kit/qt_printers.h"
#include "kit/sim_device.h"

#include <QDir>
#include <QRandomGenerator>
#include <QtEndian>

#include "platform/plist.h"

#include <gtest/gtest.h>

namespace velmor {
namespace {

QByteArray header(uint32_t length, uint32_t version, uint32_t message)
{
    QByteArray h(int(kMuxHeaderSize), '\0');
    qToLittleEndian<uint32_t>(length, h.data());
    qToLittleEndian<uint32_t>(version, h.data() + 4);
    qToLittleEndian<uint32_t>(message, h.data() + 8);
    return h;
}

TEST(MuxPackets, HeadersWithinTheBoundOnly)
{
    struct Case {
        const char* name;
        QByteArray header;
        std::optional<uint32_t> length;
    } cases[] = {
        {"an event's header", header(300, 1, 8), 300u},
        {"the header alone", header(16, 1, 8), 16u},
        {"shorter than its own header", header(15, 1, 8), std::nullopt},
        {"longer than the bound", header(kMaxMuxPacket + 1, 1, 8), std::nullopt},
        {"the binary protocol", header(300, 0, 8), std::nullopt},
        {"another message type", header(300, 1, 3), std::nullopt},
    };
    for (const Case& c : cases) {
        char h[kMuxHeaderSize];
        std::memcpy(h, c.header.constData(), kMuxHeaderSize);
        EXPECT_EQ(muxPacketLength(h), c.length) << c.name;
    }
}

TEST(MuxPackets, EventsAndMessagesOfTheWrongTypes)
{
    const QVariantMap usbProps{{"SerialNumber", "00008110001A2B3C4D5E6F70"}, {"ConnectionType", "USB"}};
    struct Case {
        const char* name;
        QVariantMap message;
        // "-" when no event comes of it; else "<type> <id> <udid> <usb|net>".
        const char* event;
    } cases[] = {
        {"attached over USB", {{"MessageType", "Attached"}, {"DeviceID", 7}, {"Properties", usbProps}},
         "attached 7 00008110-001A2B3C4D5E6F70 usb"},
        {"attached on the network",
         {{"MessageType", "Attached"},
          {"DeviceID", 8},
          {"Properties", QVariantMap{{"SerialNumber", "abc"}, {"ConnectionType", "Network"}}}},
         "attached 8 abc net"},
        {"detached", {{"MessageType", "Detached"}, {"DeviceID", 7}}, "detached 7  usb"},
        {"paired", {{"MessageType", "Paired"}, {"DeviceID", 7}}, "paired 7  usb"},
        {"the answer to Listen", {{"MessageType", "Result"}, {"Number", 0}}, "-"},
        {"a device id that is a text", {{"MessageType", "Attached"}, {"DeviceID", "7"}, {"Properties", usbProps}}, "-"},
        {"a negative device id", {{"MessageType", "Detached"}, {"DeviceID", -1}}, "-"},
        {"a device id that is a real", {{"MessageType", "Paired"}, {"DeviceID", 7.5}}, "-"},
        {"properties that are a text", {{"MessageType", "Attached"}, {"DeviceID", 7}, {"Properties", "USB"}}, "-"},
        {"a serial number that is a number",
         {{"MessageType", "Attached"},
          {"DeviceID", 7},
          {"Properties", QVariantMap{{"SerialNumber", 42}, {"ConnectionType", "USB"}}}},
         "-"},
        {"no device id", {{"MessageType", "Detached"}}, "-"},
    };
    for (const Case& c : cases) {
        const auto message = muxMessage(muxPacket(c.message, 0).mid(kMuxHeaderSize));
        ASSERT_TRUE(message) << c.name;
        const auto event = muxEvent(*message);
        QString got = QStringLiteral("-");
        if (event) {
            const char* type = event->type == MuxEvent::Type::Attached ? "attached"
                : event->type == MuxEvent::Type::Detached              ? "detached"
                                                                       : "paired";
            got = QStringLiteral("%1 %2 %3 %4")
                      .arg(QLatin1String(type))
                      .arg(event->deviceId)
                      .arg(event->udid, event->usb ? QStringLiteral("usb") : QStringLiteral("net"));
        }
        EXPECT_EQ(got, QString::fromLatin1(c.event)) << c.name;
    }
    // Bodies that are no message at all.
    for (const QByteArray& body : {QByteArray("\x01\x02garbage"), plist::serialize(QVariantList{1, 2}, plist::Format::Xml),
                                   plist::serialize(QVariantMap{{"MessageType", 5}}, plist::Format::Xml)})
        EXPECT_FALSE(muxMessage(body)) << body.left(40).toStdString();
}

struct Reports : DeviceWatcherClient {
    void deviceConnected(const QString& title, const QString&) override
    {
        reports.append(title.isEmpty() ? QStringLiteral("<trusted>") : title);
    }
    void deviceDisconnected() override { reports.append(QStringLiteral("<removed>")); }
    QStringList reports;
};

int openDescriptors() { return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size()); }

TEST(MuxEventReader, HostileDaemonCostsOneConnectionAtATime)
{
    sim::SimDevice device;
    ASSERT_TRUE(device.started());
    device.exportAddress();
    Reports client;
    method1Controller watcher(&client);
    watcher.setSleeper([](std::chrono::milliseconds) { return true; });
    watcher.setReconnectPause(std::chrono::milliseconds(5));
    ASSERT_TRUE(watcher.startMethod1());
    ASSERT_TRUE(device.waitForListeners(1));
    const int descriptors = openDescriptors();

    // Random bytes: each packet is refused, its connection closed and a new one made.
    QRandomGenerator random(40);
    constexpr int kPackets = 150;
    for (int i = 0; i < kPackets; ++i) {
        const int before = watcher.eventReader()->connections();
        // At least a whole header, so that the reader has something to refuse.
        QByteArray bytes(int(random.bounded(int(kMuxHeaderSize), 300)), '\0');
        for (char& b : bytes)
            b = char(random.bounded(256));
        // Half of them with a header that announces more than the bound.
        if (i % 2)
            bytes.prepend(header(0x7fffffff, 1, 8));
        device.sendRawToListeners(bytes);
        // The next packet goes to the next connection, once it listens and the last one is
        // gone.
        ASSERT_TRUE(pumpMainQueueUntil(
            [&] {
                const int made = watcher.eventReader()->connections();
                return made > before && device.listenRequests() == made && device.listeners() == 1;
            },
            std::chrono::seconds(10)))
            << "packet " << i;
    }
    EXPECT_EQ(watcher.eventReader()->rejectedPackets(), kPackets);

    // Events of the wrong types are skipped on the same connection.
    const int connections = watcher.eventReader()->connections();
    for (const QVariantMap& m : {QVariantMap{{"MessageType", "Attached"}, {"DeviceID", "1"}, {"Properties", "USB"}},
                                 QVariantMap{{"MessageType", "Attached"}, {"DeviceID", 1}, {"Properties", QVariantList{}}},
                                 QVariantMap{{"MessageType", "Detached"}, {"DeviceID", QVariantMap{}}},
                                 QVariantMap{{"MessageType", "Paired"}, {"DeviceID", 99}},
                                 QVariantMap{{"MessageType", "Unheard"}}})
        device.sendToListeners(m);

    // The watcher still takes the next phone, and nothing was reported before it.
    sim::SimPhone phone;
    phone.udid = QStringLiteral("00008101-0000000000000042");
    phone.values = {{QStringLiteral("ProductVersion"), QStringLiteral("17.2")}};
    device.attach(phone);
    ASSERT_TRUE(pumpMainQueueUntil([&] { return !client.reports.isEmpty(); }, std::chrono::seconds(20)));
    EXPECT_EQ(client.reports, QStringList{QStringLiteral("<trusted>")});
    EXPECT_EQ(watcher.eventReader()->connections(), connections);
    // One connection open at a time: the descriptors did not grow with the packets.
    EXPECT_LE(openDescriptors(), descriptors + 4);
}

TEST(MuxEventReader, LostDaemonTakesItsPhonesAlong)
{
    auto device = std::make_unique<sim::SimDevice>();
    device->exportAddress();
    std::mutex m;
    QStringList events;
    MuxEventReader reader([&](int type, const QString& udid, int connection) {
        std::lock_guard lock(m);
        events.append(QStringLiteral("%1 %2 %3").arg(type).arg(udid).arg(connection));
    });
    reader.setReconnectPause(std::chrono::milliseconds(20));
    auto seen = [&](int n) {
        return pumpMainQueueUntil(
            [&] {
                std::lock_guard lock(m);
                return events.size() >= n;
            },
            std::chrono::seconds(10));
    };
    reader.start();
    ASSERT_TRUE(device->waitForListeners(1));
    sim::SimPhone phone;
    phone.udid = QStringLiteral("00008101-0000000000000043");
    const int id = device->attach(phone);
    ASSERT_TRUE(seen(1));
    // A Paired event names the phone by its id only.
    device->sendPaired(id);
    ASSERT_TRUE(seen(2));
    // The daemon goes away: its phone goes with it.
    device.reset();
    ASSERT_TRUE(seen(3));
    reader.stop();
    EXPECT_EQ(events, (QStringList{QStringLiteral("1 00008101-0000000000000043 1"),
                                   QStringLiteral("3 00008101-0000000000000043 1"),
                                   QStringLiteral("2 00008101-0000000000000043 1")}));
}

} // namespace
} // namespace velmor
