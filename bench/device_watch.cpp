// Runs the device watcher and trust handshake against the multiplexer daemon that
// USBMUXD_SOCKET_ADDRESS names (or the system's) and prints one JSON line per event on
// standard output, keys in this order:
// {"event": "attached" | "trusted" | "trust-pending" | "denied" | "locked" | "failed" | "removed",
//  "udid": ..., "version": <ProductVersion> or null, "road": "relay" | "backup" | "guide" | null}
// The road is named for a trusted phone only. The wait between handshakes is skipped, so
// a phone that never answers ends at once. The watcher's own diagnostics go to standard
// error.
//
//   device_watch [--seconds N]     (default 10)
#include "backup/device_watcher.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>

#include <cstdio>
#include <cstring>

namespace {

struct Quiet : velmor::DeviceWatcherClient {
    void deviceConnected(const QString&, const QString&) override {}
    void deviceDisconnected() override {}
};

const char* eventName(velmor::method1Controller::Event e)
{
    using E = velmor::method1Controller::Event;
    switch (e) {
    case E::Attached: return "attached";
    case E::Trusted: return "trusted";
    case E::TrustPending: return "trust-pending";
    case E::Denied: return "denied";
    case E::Locked: return "locked";
    case E::Failed: return "failed";
    case E::Removed: return "removed";
    }
    return "failed";
}

// A JSON value as text: a quoted, escaped string, or null for an empty one.
QByteArray jsonText(const QString& value)
{
    if (value.isEmpty())
        return "null";
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

} // namespace

int main(int argc, char** argv)
{
    int seconds = 10;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc)
            seconds = std::atoi(argv[++i]);
        else {
            std::fprintf(stderr, "usage: device_watch [--seconds N]\n");
            return 2;
        }
    }
    QCoreApplication app(argc, argv);
    Quiet client;
    velmor::method1Controller watcher(&client);
    watcher.setSleeper([](std::chrono::milliseconds) { return true; });
    watcher.setEventObserver([](velmor::method1Controller::Event e, const QString& udid, const QVariantMap& info) {
        const QString version = info.value(QStringLiteral("ProductVersion")).toString();
        QString road;
        if (e == velmor::method1Controller::Event::Trusted) {
            velmor::VersionNumbers v;
            velmor::parseVersionString(version, &v);
            road = v.major <= 7 ? QStringLiteral("relay") : v.major >= 16 ? QStringLiteral("guide") : QStringLiteral("backup");
        }
        std::printf("{\"event\": \"%s\", \"udid\": %s, \"version\": %s, \"road\": %s}\n", eventName(e),
                    jsonText(udid).constData(), jsonText(version).constData(), jsonText(road).constData());
        std::fflush(stdout);
    });
    if (!watcher.startMethod1()) {
        std::fprintf(stderr, "cannot subscribe to device events\n");
        return 1;
    }
    QTimer::singleShot(seconds * 1000, &app, &QCoreApplication::quit);
    app.exec();
    return 0;
}
