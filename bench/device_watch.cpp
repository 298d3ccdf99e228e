// Runs the device watcher and trust handshake against the multiplexer daemon that
// USBMUXD_SOCKET_ADDRESS names (or the system's) and prints one JSON line per event:
// {"event": ..., "udid": ..., "version": ..., "road": "relay" | "backup" | "guide" | null}.
// The wait between handshakes is skipped, so a phone that never answers ends at once.
// Lines that do not start with "{" are the watcher's own diagnostics.
//
//   device_watch [--seconds N]     (default 10)
#include "backup/device_watcher.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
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
        QJsonObject line{{QStringLiteral("event"), QString::fromLatin1(eventName(e))}, {QStringLiteral("udid"), udid}};
        const QString version = info.value(QStringLiteral("ProductVersion")).toString();
        line.insert(QStringLiteral("version"), version.isEmpty() ? QJsonValue() : QJsonValue(version));
        QJsonValue road;
        if (e == velmor::method1Controller::Event::Trusted) {
            velmor::VersionNumbers v;
            velmor::parseVersionString(version, &v);
            road = v.major <= 7 ? QStringLiteral("relay") : v.major >= 16 ? QStringLiteral("guide") : QStringLiteral("backup");
        }
        line.insert(QStringLiteral("road"), road);
        std::printf("%s\n", QJsonDocument(line).toJson(QJsonDocument::Compact).constData());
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
