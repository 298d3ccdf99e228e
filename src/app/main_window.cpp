#include "app/main_window.h"

#include "app/app_info.h"
#include "ui/shell/main_window_view.h"

namespace velmor {

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent), root_(new MainWindowView(this))
{
    setWindowTitle(QStringLiteral("%1 %2").arg(productName(), shortVersion()));
    setCentralWidget(root_);
    resize(1100, 720);
    setMinimumSize(900, 600);
}

} // namespace velmor
