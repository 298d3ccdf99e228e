/*
 * Builds the window around its root view, moves Tab focus along a supplied chain of places and
 * reports an accepted close through a callback.
 */
#include "app/main_window.h"

#include "app/app_info.h"
#include "ui/shell/main_window_view.h"

#include <QCloseEvent>

namespace velmor {

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent), root_(new MainWindowView(this))
{
    setWindowTitle(QStringLiteral("%1 %2").arg(productName(), shortVersion()));
    setCentralWidget(root_);
    resize(1100, 720);
    setMinimumSize(900, 600);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    QMainWindow::closeEvent(event);
    if (event->isAccepted() && closed)
        closed();
}

bool MainWindow::focusNextPrevChild(bool next)
{
    if (!focusChain)
        return QMainWindow::focusNextPrevChild(next);
    QList<QWidget*> chain;
    for (QWidget* w : focusChain())
        if (w && w->isVisible() && w->isEnabled())
            chain << w;
    if (chain.isEmpty())
        return QMainWindow::focusNextPrevChild(next);
    // Where the focus is now: the place that holds the focused widget.
    qsizetype at = -1;
    for (QWidget* f = focusWidget(); f && at < 0; f = f->parentWidget())
        at = chain.indexOf(f);
    const qsizetype n = chain.size();
    // Adding n - 1 steps back without a negative remainder: with n = 3, backward from 0 gives 2
    // and forward from 2 gives 0. Focus outside the chain enters at its first or last place.
    const qsizetype to = at < 0 ? (next ? 0 : n - 1) : (at + (next ? 1 : n - 1)) % n;
    chain[to]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

} // namespace velmor
