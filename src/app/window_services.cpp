#include "app/window_services.h"

#include "app/main_window_controller.h"
#include "platform/dispatch.h"

namespace velmor {

WindowServices::WindowServices(MainWindowController* controller) : c_(controller) {}

QString WindowServices::dataFolder() const { return c_->dataStorePath(); }

int WindowServices::getCurrentSource() const { return c_->getCurrentSource(); }

ProgressSink* WindowServices::progress() { return &c_->view()->progress(); }

int WindowServices::stopReadDeletedMessageFlag() const { return c_->stopReadDeletedMessageFlag(); }

void WindowServices::setDontClick(bool locked) { c_->setDontClick(locked); }

MessageManager* WindowServices::messageManager(int messageSource) { return c_->store(messageSource); }

QVariantMap WindowServices::currentDeviceInfo()
{
    QVariantMap info;
    dispatchMainSync([&] { info = c_->archiveHistory().currentDeviceInfo(); });
    return info;
}

void WindowServices::showLoaderView(bool showProgress, const QString& text, const QString& note, bool inSearchMode,
                                    const QString& imageSVG)
{
    c_->view()->showLoaderView(showProgress, text, note, inSearchMode, imageSVG); // hops by itself
}

void WindowServices::showLoaderViewAndSpinner(bool showProgress, bool showSpinner, const QString& text,
                                              const QString& note, bool inSearchMode, const QString& imageSVG)
{
    dispatchMainSync([&] { c_->view()->showLoaderView(showProgress, showSpinner, text, note, inSearchMode, imageSVG); });
}

void WindowServices::showLoaderViewNote(const QString& note, QSizeF size)
{
    dispatchMainSync([&] { c_->view()->myLoaderView()->showLoaderViewNote(note, size); });
}

int WindowServices::currentRightViewType() const
{
    int type = RightViewNone;
    dispatchMainSync([&] { type = int(c_->view()->currentRightViewType()); });
    return type;
}

void WindowServices::showStartBackup(bool fast)
{
    dispatchMainSync([&] { c_->view()->showStartBackup(fast); });
}

void WindowServices::showTrustIDeviceView(int mode)
{
    dispatchMainSync([&] { c_->view()->showTrustIDeviceView(mode); });
}

void WindowServices::showFullDiskAccessView()
{
    dispatchMainSync([&] { c_->view()->showFullDiskAccessView(); });
}

void WindowServices::showNeedBackupPasswordView()
{
    dispatchMainSync([&] { c_->view()->showNeedBackupPasswordView(); });
}

void WindowServices::setReloadiDeviceButtonHidden(bool hidden)
{
    dispatchMainSync([&] { c_->view()->reloadiDeviceButton()->setHidden(hidden); });
}

void WindowServices::setBackupProgressIndicatorRunning(bool running)
{
    dispatchMainSync([&] {
        Spinner* s = c_->view()->backupProgressIndicator();
        s->setVisible(running);
        if (running)
            s->startAnimation();
        else
            s->stopAnimation();
    });
}

} // namespace velmor
