// A simulated phone for the device tools and for looking at the window: starts the
// stand-in multiplexer daemon with one phone, prints "USBMUXD_SOCKET_ADDRESS=UNIX:<path>"
// and serves until stdin closes or the time runs out. With --backup the phone also
// answers a backup: it uploads the test kit's sample phone (encrypted with --password),
// followed by --megabytes of generated files so that the progress can be watched.
//
//   sim_phone [--udid U] [--version V] [--name N] [--pair pending,denied,locked,...]
//             [--backup 1] [--password PW] [--megabytes N] [--delay S] [--seconds N]
//             [--passcode S] [--tls off|session|services|on]
//
// --delay plugs the phone in S seconds after the start (the window is up by then).
// --passcode makes the backup wait for the passcode, entered S seconds after the phone
// asks for it (as a phone of iOS 16 or later does).
// --tls wraps the lockdown session, the services or both in TLS (default: VELMOR_SIM_TLS).
#include "kit/sample_phone.h"
#include "kit/sim_device.h"
#include "kit/sim_services.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <poll.h>
#include <thread>
#include <unistd.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    velmor::sim::SimPhone phone;
    phone.udid = QStringLiteral("00008110-001A2B3C4D5E6F70");
    QString version = QStringLiteral("17.2"), name = QStringLiteral("Simulated iPhone"), password;
    int seconds = 60, delay = 0, passcodeAfter = -1;
    qint64 megabytes = 0;
    bool backup = false;
    std::optional<velmor::sim::TlsMode> tls;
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
        else if (!std::strcmp(argv[i], "--delay"))
            delay = value.toInt();
        else if (!std::strcmp(argv[i], "--backup"))
            backup = value == QLatin1String("1");
        else if (!std::strcmp(argv[i], "--password"))
            password = value;
        else if (!std::strcmp(argv[i], "--passcode"))
            passcodeAfter = value.toInt();
        else if (!std::strcmp(argv[i], "--tls")) {
            tls = velmor::sim::TlsMode::parse(value.toLatin1());
        } else if (!std::strcmp(argv[i], "--megabytes"))
            megabytes = value.toLongLong();
        else if (!std::strcmp(argv[i], "--pair")) {
            for (const QString& a : value.split(',', Qt::SkipEmptyParts))
                phone.pairAnswers.push_back(a == QLatin1String("pending") ? velmor::sim::PairAnswer::Pending
                                            : a == QLatin1String("denied") ? velmor::sim::PairAnswer::Denied
                                            : a == QLatin1String("locked") ? velmor::sim::PairAnswer::Locked
                                                                           : velmor::sim::PairAnswer::Success);
        }
    }
    phone.values = {{QStringLiteral("ProductVersion"), version}, {QStringLiteral("DeviceName"), name},
                    {QStringLiteral("ProductType"), QStringLiteral("iPhone14,2")}};
    velmor::sim::SimDevice device;
    if (!device.started())
        return 1;
    if (tls)
        device.setTls(*tls);
    QTemporaryDir work;
    std::shared_ptr<velmor::sim::PasscodePrompt> passcode;
    if (backup) {
        const QString prepared = work.filePath(QStringLiteral("prepared/"));
        QString error;
        velmor::kit::SamplePhoneOptions options;
        options.password = password;
        options.deviceName = name;
        if (!velmor::kit::writeSamplePhoneBackup(prepared, options, &error)) {
            std::fprintf(stderr, "sim_phone: %s\n", qPrintable(error));
            return 1;
        }
        velmor::sim::BackupScript script;
        script.sourceFolder = prepared;
        for (qint64 i = 0; i < megabytes; ++i) {
            const QString id = QStringLiteral("%1").arg(i + 1, 40, 16, QLatin1Char('0'));
            script.generatedFiles.append({QStringLiteral("%1/%2").arg(id.left(2), id), qint64(1) << 20});
        }
        if (passcodeAfter >= 0)
            script.passcode = passcode = std::make_shared<velmor::sim::PasscodePrompt>();
        velmor::sim::installBackupServices(device, script, std::make_shared<velmor::sim::ServiceLog>());
    }
    std::printf("USBMUXD_SOCKET_ADDRESS=%s\n", qPrintable(device.socketAddress()));
    std::fflush(stdout);
    pollfd in{0, POLLIN, 0};
    if (delay > 0 && ::poll(&in, 1, delay * 1000) != 0)
        return 0;
    device.attach(phone);
    if (passcode) {
        // The user looks at the phone only once it asks.
        std::thread([passcode, passcodeAfter] {
            while (!passcode->asking())
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            std::this_thread::sleep_for(std::chrono::seconds(passcodeAfter));
            passcode->enter();
        }).detach();
    }
    ::poll(&in, 1, seconds * 1000);
    return 0;
}
