#include "app/app_info.h"
#include "app/main_window.h"
#include "app/main_window_controller.h"
#include "app/single_instance.h"
#include "app/window_services.h"

#include <QApplication>
#include <QFileInfo>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(velmor::productName());
    QApplication::setApplicationVersion(velmor::shortVersion());
    QApplication::setQuitOnLastWindowClosed(true);

    // Archives handed over on the command line (the file manager passes them so).
    QStringList paths;
    for (const QString& arg : QApplication::arguments().mid(1))
        if (!arg.startsWith(QLatin1Char('-')))
            paths << QFileInfo(arg).absoluteFilePath();

    velmor::SingleInstance instance(QStringLiteral("velmor-phone-message-keeper-") + qEnvironmentVariable("USER"));
    if (instance.handOver(paths))
        return 0; // the running application opens them

    velmor::MainWindow window;
    velmor::MainWindowController controller(&window, window.rootView());
    // The layers below the window reach it through these services.
    velmor::WindowServices services(&controller);
    velmor::installAppServices(&services);
    instance.listen();
    QObject::connect(&instance, &velmor::SingleInstance::pathsReceived, &controller, [&](const QStringList& p) {
        controller.openArchives(p);
        window.raise();
        window.activateWindow();
    });
    window.show();
    controller.initAfterLaunching();
    controller.openArchives(paths);
    const int status = app.exec();
    velmor::installAppServices(nullptr);
    return status;
}
