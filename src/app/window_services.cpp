#include "app/window_services.h"

#include "app/main_window_controller.h"
#include "platform/dispatch.h"
#include "readers/sms/sms_message_manager.h"

namespace velmor {

WindowServices::WindowServices(MainWindowController* controller) : c_(controller) {}

void WindowServices::install()
{
    installProgress(&c_->view()->progress());
    installSelectedSource(this);
    installAttachmentLoaders(this);
    installStoreAccess(this);
    installWindowHooks(this);
    installed_ = true;
}

WindowServices::~WindowServices()
{
    if (!installed_)
        return;
    installProgress(nullptr);
    installSelectedSource(nullptr);
    installAttachmentLoaders(nullptr);
    installStoreAccess(nullptr);
    installWindowHooks(nullptr);
}

QString WindowServices::dataFolder() const { return c_->dataStorePath(); }

HistoryIndexCellType WindowServices::getCurrentSource() const
{
    return HistoryIndexCellType(c_->getCurrentSource());
}

bool WindowServices::loadAttachmentiOSSMS(const QString&, const QString&, QVariantMap*, QString*, QString*)
{
    return false;
}

bool WindowServices::loadAttachmentiOSWhatsApp(MessageSourceType, const QString&, bool, QString*, QString*)
{
    return false;
}

bool WindowServices::loadAttachmentMessenger(const QString&, QVariantMap*, QString*) { return false; }

bool WindowServices::loadAttachmentPreview(const QString&, const QString&, const QString&, QString*, QSizeF)
{
    return false;
}

MessageManager* WindowServices::messageManager(MessageSourceType source) { return c_->store(int(source)); }

SearchResultDictionary* WindowServices::searchResults()
{
    // The search panel's grids show the hits the searches fill.
    return &c_->view()->myRightView()->mySearchListView()->gridModel().searchResultDictionary();
}

QString WindowServices::GetContactNames(MessageSourceType source, const TMessageRecord& message, int formats,
                                        qsizetype lengthLimit)
{
    // Only the SMS store keeps participants by conversation.
    auto* sms = dynamic_cast<SMSMessageManager*>(c_->store(int(source)));
    return sms ? sms->GetContactNames(message, formats, lengthLimit) : QString();
}

void WindowServices::setDontClick(bool locked) { c_->setDontClick(locked); }

QVariantMap WindowServices::currentDeviceInfo() const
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

RightViewType WindowServices::currentRightViewType() const
{
    RightViewType type = RightViewNone;
    dispatchMainSync([&] { type = RightViewType(c_->view()->currentRightViewType()); });
    return type;
}

void WindowServices::showStartBackup(bool fast)
{
    dispatchMainSync([&] { c_->view()->showStartBackup(fast); });
}

void WindowServices::showTrustIDeviceView(TrustGuideMode mode)
{
    dispatchMainSync([&] { c_->view()->showTrustIDeviceView(int(mode)); });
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

void WindowServices::showCustomizeFullBackup(bool reset)
{
    dispatchMainSync([&] { c_->view()->myRegView()->showCustomizeFullBackup(reset); });
}

void WindowServices::showCustomizeFastBackup(bool reset)
{
    dispatchMainSync([&] { c_->view()->myRegView()->showCustomizeFastBackup(reset); });
}

} // namespace velmor
