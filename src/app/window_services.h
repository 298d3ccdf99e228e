#pragma once
// What the layers below the window reach of it (model/app_services.h), answered by the
// window controller and its views. Calls that touch views hop to the main thread.
#include "model/app_services.h"

namespace velmor {

class MainWindowController;

class WindowServices : public AppServices {
public:
    explicit WindowServices(MainWindowController* controller);

    QString dataFolder() const override;
    int getCurrentSource() const override;
    ProgressSink* progress() override;
    int stopReadDeletedMessageFlag() const override;
    void setDontClick(bool locked) override;
    MessageManager* messageManager(int messageSource) override;
    QVariantMap currentDeviceInfo() override;

    void showLoaderView(bool showProgress, const QString& text, const QString& note, bool inSearchMode,
                        const QString& imageSVG) override;
    void showLoaderViewAndSpinner(bool showProgress, bool showSpinner, const QString& text, const QString& note,
                                  bool inSearchMode, const QString& imageSVG) override;
    void showLoaderViewNote(const QString& note, QSizeF size) override;
    int currentRightViewType() const override;
    void showStartBackup(bool fast) override;
    void showTrustIDeviceView(int mode) override;
    void showFullDiskAccessView() override;
    void showNeedBackupPasswordView() override;
    void setReloadiDeviceButtonHidden(bool hidden) override;
    void setBackupProgressIndicatorRunning(bool running) override;

private:
    MainWindowController* c_;
};

} // namespace velmor
