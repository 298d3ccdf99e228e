#include "app/main_window.h"

#include "app/app_info.h"

namespace velmor {

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("%1 %2").arg(productName(), shortVersion()));
    resize(1100, 720);
    setMinimumSize(900, 600);
}

} // namespace velmor
