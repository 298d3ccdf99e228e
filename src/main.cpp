#include "app/app_info.h"
#include "app/application.h"
#include "app/end_signals.h"
#include "app/single_instance.h"
#include "platform/files.h"

#include <QApplication>
#include <QFileInfo>

#include <csignal>

int main(int argc, char* argv[])
{
    // A phone or daemon that hangs up while the device library or OpenSSL writes to it must
    // end that connection with an error, not the whole application by SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    // A write past a file-size limit fails (EFBIG) and is told, instead of ending the process.
    velmor::files::failWritesPastFileSizeLimit();
    QApplication app(argc, argv);
    QApplication::setApplicationName(velmor::productName());
    QApplication::setApplicationVersion(velmor::shortVersion());

    // Archives handed over on the command line (the file manager passes them so).
    QStringList paths;
    for (const QString& arg : QApplication::arguments().mid(1))
        if (!arg.startsWith(QLatin1Char('-')))
            paths << QFileInfo(arg).absoluteFilePath();

    velmor::SingleInstance instance(QStringLiteral("velmor-phone-message-keeper-") + qEnvironmentVariable("USER"));
    if (instance.handOver(paths))
        return 0; // the running application opens them

    // This is the only instance: what a write cut short by a crash or a power cut left in
    // the data folder (its settings, history and working files) is no one's.
    velmor::files::removeStaleTemporaries(velmor::files::applicationDataFolder());
    velmor::Application application;
    instance.listen();
    QObject::connect(&instance, &velmor::SingleInstance::pathsReceived, &application.controller(),
                     [&](const QStringList& p) {
                         application.controller().openArchives(p);
                         application.window().raise();
                         application.window().activateWindow();
                     });
    // A second launch while this one quits starts afresh instead of handing its paths over.
    application.quitStarted = [&] { instance.close(); };
    // The session ending (SIGTERM), the terminal gone (SIGHUP) or Ctrl+C quit as closing the
    // window does: a save under way stops and leaves no unfinished file.
    const velmor::EndSignals endSignals([&](int) { application.quit(); });
    application.start(paths);
    const int status = app.exec();
    application.endProcessIfJobsRun(status);
    return status;
}
