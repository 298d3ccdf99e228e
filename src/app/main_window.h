#pragma once
#include <QMainWindow>

namespace velmor {

class MainWindowView;

// The application's single window; its content is the root view.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    MainWindowView* rootView() const { return root_; }

private:
    MainWindowView* root_;
};

} // namespace velmor
