#include "app/app_info.h"
#include "app/main_window.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(velmor::productName());
    QApplication::setApplicationVersion(velmor::shortVersion());
    QApplication::setQuitOnLastWindowClosed(true);

    velmor::MainWindow window;
    window.show();
    return app.exec();
}
