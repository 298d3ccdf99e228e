#pragma once
// What the layers below the window reach of it (model/app_services.h), answered by the
// window controller and its views. Questions are answered from the window's state as last
// handed to the views (any thread); calls that touch views hop to the main thread.
#include "model/app_services.h"

#include <mutex>

namespace velmor {

class MainWindowController;

class WindowServices : public SelectedSource, public AttachmentLoaders, public StoreAccess, public WindowHooks {
public:
    explicit WindowServices(MainWindowController* controller);
    // Installs every role (and the view's progress model); the destructor takes them back.
    void install();
    ~WindowServices() override;

    // selected source
    QString dataFolder() const override;
    HistoryIndexCellType getCurrentSource() const override;
    QVariantMap currentDeviceInfo() const override;

    // attachment loaders: the file is looked up in the selected item's backup (a plain
    // backup's stored file is used where it lies; an encrypted one is decrypted into the
    // data folder once per record), in an archive's unpacked folder, or in the Messenger
    // folder. Paths from a database are joined below their folder by the safe join; a
    // refused path is a missing attachment.
    bool loadAttachmentiOSSMS(const QString& domain, const QString& key, QVariantMap* record, QString* path,
                              QString* destPath) override;
    bool hasAttachmentiOSSMS(const QString& domain, const QString& key, QString* destPath) override;
    bool loadAttachmentiOSWhatsApp(MessageSourceType source, const QString& key, bool fullOrThumb, QString* path,
                                   QString* destPath) override;
    bool loadAttachmentMessenger(const QString& key, QVariantMap* record, QString* destPath) override;
    QString leftOutAttachmentMessenger(const QString& key) override;
    bool loadAttachmentPreview(const QString& path, const QString& destPath, const QString& destMime,
                               QString* previewSmallPath, QSizeF resolution) override;
    QSize attachmentPreviewSize(const QString& path, const QString& destPath, const QString& destMime,
                                QSizeF resolution) override;
    QStringList takeUnwrittenPreviews() override;
    // The same with the window's state given (a job's snapshot); the fixed names above
    // hand over the state shown now.
    bool loadSMSAttachment(const WindowState& window, const QString& domain, const QString& key,
                           QVariantMap* record, QString* path, QString* destPath);
    bool loadWhatsAppAttachment(const WindowState& window, MessageSourceType source, const QString& key,
                                bool fullOrThumb, QString* path, QString* destPath);

    // stores
    MessageManager* messageManager(MessageSourceType source) override;
    SearchResultDictionary* searchResults() override;
    QString GetContactNames(MessageSourceType source, const TMessageRecord& message, int formats,
                            qsizetype lengthLimit) override;

    // window hooks
    void setDontClick(bool locked) override;
    void showLoaderView(bool showProgress, const QString& text, const QString& note, bool inSearchMode,
                        const QString& imageSVG) override;
    void showLoaderViewAndSpinner(bool showProgress, bool showSpinner, const QString& text, const QString& note,
                                  bool inSearchMode, const QString& imageSVG) override;
    void showLoaderViewNote(const QString& note, QSizeF size) override;
    RightViewType currentRightViewType() const override;
    void showStartBackup(bool fast) override;
    void showTrustIDeviceView(TrustGuideMode mode) override;
    void showFullDiskAccessView() override;
    void showNeedBackupPasswordView() override;
    void setReloadiDeviceButtonHidden(bool hidden) override;
    void setBackupProgressIndicatorRunning(bool running) override;
    void showCustomizeFullBackup(bool reset) override;
    void showCustomizeFastBackup(bool reset) override;

private:
    MainWindowController* c_;
    // The extraction marks: loaders run on the main thread and on the global queue, and a
    // record is copied at most once (the mark is claimed under the lock, the copy made after).
    std::mutex attachments_;
    bool installed_ = false;
};

} // namespace velmor
