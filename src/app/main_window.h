#pragma once
#include <QList>
#include <QMainWindow>

#include <functional>

namespace velmor {

class MainWindowView;

// The application's single window; its content is the root view.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    MainWindowView* rootView() const { return root_; }

    // The places Tab moves the keyboard focus between, in order (the history, the list or
    // the conversation shown, the open panel); only those shown count. Unset: Qt's chain.
    std::function<QList<QWidget*>()> focusChain;
    // Closing the window (the window manager's close, or Quit) quits the application: this
    // is told once the window has closed. Unset: the window only closes.
    std::function<void()> closed;

protected:
    bool focusNextPrevChild(bool next) override;
    void closeEvent(QCloseEvent* event) override;

private:
    MainWindowView* root_;
};

} // namespace velmor
