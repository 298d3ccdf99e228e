// A simulated phone for the device tools: starts the stand-in multiplexer daemon with
// one phone, prints "USBMUXD_SOCKET_ADDRESS=UNIX:<path>" and serves until stdin closes
// or the time runs out.
//
//   sim_phone [--udid U] [--version V] [--name N] [--pair pending,denied,locked,...]
//             [--seconds N]
#include "kit/sim_device.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>
#include <cstring>
#include <poll.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    velmor::sim::SimPhone phone;
    phone.udid = QStringLiteral("00008110-001A2B3C4D5E6F70");
    QString version = QStringLiteral("17.2"), name = QStringLiteral("Simulated iPhone");
    int seconds = 60;
    for (int i = 1; i + 1 < argc; i += 2) {
        const QString value = QString::fromLocal8Bit(argv[i + 1]);
        if (!std::strcmp(argv[i], "--udid"))
            phone.udid = value;
        else if (!std::strcmp(argv[i], "--version"))
            version = value;
        else if (!std::strcmp(argv[i], "--name"))
            name = value;
        else if (!std::strcmp(argv[i], "--seconds"))
            seconds = value.toInt();
        else if (!std::strcmp(argv[i], "--pair")) {
            for (const QString& a : value.split(',', Qt::SkipEmptyParts))
                phone.pairAnswers.push_back(a == QLatin1String("pending") ? velmor::sim::PairAnswer::Pending
                                            : a == QLatin1String("denied") ? velmor::sim::PairAnswer::Denied
                                            : a == QLatin1String("locked") ? velmor::sim::PairAnswer::Locked
                                                                           : velmor::sim::PairAnswer::Success);
        }
    }
    phone.values = {{QStringLiteral("ProductVersion"), version}, {QStringLiteral("DeviceName"), name}};
    velmor::sim::SimDevice device;
    if (!device.started())
        return 1;
    device.attach(phone);
    std::printf("USBMUXD_SOCKET_ADDRESS=%s\n", qPrintable(device.socketAddress()));
    std::fflush(stdout);
    pollfd in{0, POLLIN, 0};
    ::poll(&in, 1, seconds * 1000);
    return 0;
}
