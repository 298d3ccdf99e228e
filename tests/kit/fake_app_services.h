#pragma once
// The application's roles for tests: a private data folder, a real progress model whose
// bar values are recorded, a settable stop flag, the loader texts and view switches shown.
#include "model/app_services.h"
#include "platform/dispatch.h"
#include "platform/image_decode.h"
#include "kit/main_queue.h"
#include "ui/shell/progress_sections.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <stdexcept>
#include <vector>

namespace velmor::kit {

class RecordingBar : public ProgressBarTarget {
public:
    void initProgress() override
    {
        offMainThreadCalls += !isMainThread();
        value = 0;
        ++resets;
    }
    bool setProgress(int v) override
    {
        offMainThreadCalls += !isMainThread();
        if (v <= value)
            return false;
        value = v;
        shown.push_back(v);
        return true;
    }
    int value = 0;
    int resets = 0;
    std::vector<int> shown;
    // Calls that reached the bar from another thread than the main one (a view must not).
    int offMainThreadCalls = 0;
};

// Fakes of every role, installed together for the object's lifetime (the previous ones
// come back after it). A test that must show a role missing removes it with the install
// functions of model/app_services.h.
class FakeAppServices : public SelectedSource, public AttachmentLoaders, public StoreAccess, public WindowHooks {
public:
    FakeAppServices() : progress_(&bar, nullptr, nullptr, [this] { return stopFlag; })
    {
        previousProgress_ = installProgress(&progress_);
        previousSource_ = installSelectedSource(this);
        previousLoaders_ = installAttachmentLoaders(this);
        previousStores_ = installStoreAccess(this);
        previousWindow_ = installWindowHooks(this);
    }
    ~FakeAppServices() override
    {
        installProgress(previousProgress_);
        installSelectedSource(previousSource_);
        installAttachmentLoaders(previousLoaders_);
        installStoreAccess(previousStores_);
        installWindowHooks(previousWindow_);
    }

    // ---- selected source
    QString dataFolder() const override { return folder_.path() + '/'; }
    HistoryIndexCellType getCurrentSource() const override { return currentSource; }
    QVariantMap currentDeviceInfo() const override { return deviceInfo; }

    // ---- stores
    MessageManager* messageManager(MessageSourceType source) override
    {
        return source >= 0 && source < 7 ? managers[source] : nullptr;
    }
    SearchResultDictionary* searchResults() override { return &search; }
    // The names a test set, whatever the message (the stores' own formatting has its tests).
    QString GetContactNames(MessageSourceType, const TMessageRecord&, int, qsizetype) override
    {
        return contactNames;
    }

    // ---- window hooks
    void setDontClick(bool locked) override { dontClick = locked; }
    void showLoaderView(bool, const QString& text, const QString&, bool, const QString&) override
    {
        loaderTexts.append(text);
    }
    void showLoaderViewAndSpinner(bool, bool, const QString& text, const QString& note, bool, const QString&) override
    {
        loaderTexts.append(text);
        noticeNotes.append(note);
    }
    void showLoaderViewNote(const QString& note, QSizeF) override { loaderNotes.append(note); }
    RightViewType currentRightViewType() const override { return rightViewType; }
    // The window's view switches, in order, as "name argument".
    void showStartBackup(bool fast) override
    {
        viewCalls.append(QStringLiteral("showStartBackup %1").arg(fast));
        // As the window's start screen does: the fast one starts the progress creep.
        if (fast && startBackupProgressTimer)
            startBackupProgressTimer(8);
    }
    void showTrustIDeviceView(TrustGuideMode mode) override
    {
        viewCalls.append(QStringLiteral("showTrustIDeviceView %1").arg(int(mode)));
    }
    void showFullDiskAccessView() override { viewCalls.append(QStringLiteral("showFullDiskAccessView")); }
    void showNeedBackupPasswordView() override { viewCalls.append(QStringLiteral("showNeedBackupPasswordView")); }
    void setReloadiDeviceButtonHidden(bool hidden) override
    {
        viewCalls.append(QStringLiteral("setReloadiDeviceButtonHidden %1").arg(hidden));
    }
    void setBackupProgressIndicatorRunning(bool running) override
    {
        viewCalls.append(QStringLiteral("setBackupProgressIndicatorRunning %1").arg(running));
    }
    void showCustomizeFullBackup(bool reset) override
    {
        viewCalls.append(QStringLiteral("showCustomizeFullBackup %1").arg(reset));
    }
    void showCustomizeFastBackup(bool reset) override
    {
        viewCalls.append(QStringLiteral("showCustomizeFastBackup %1").arg(reset));
    }

    // ---- attachment loaders: a key of attachmentFiles answers its path and record; a
    // preview is the path followed by previewSuffix (none when the suffix is empty). The
    // WhatsApp and Messenger loaders have no fake yet and say so.
    bool loadAttachmentiOSSMS(const QString& domain, const QString& key, QVariantMap* record, QString* path,
                              QString* destPath) override
    {
        loadedAttachmentKeys.append(key);
        if (!attachmentFiles.contains(key))
            return false;
        if (record)
            *record = attachmentFiles.value(key).toMap();
        if (path)
            *path = attachmentFiles.value(key).toMap().value(QStringLiteral("path")).toString();
        if (destPath && path)
            *destPath = *path;
        return true;
    }
    // A key of whatsappMedia answers its "full" or "thumb" path (both paths alike); the
    // answer is whether that file exists.
    bool loadAttachmentiOSWhatsApp(MessageSourceType, const QString& key, bool fullOrThumb, QString* path,
                                   QString* destPath) override
    {
        loadedAttachmentKeys.append(key);
        if (key.isEmpty())
            return false;
        const QString file =
            whatsappMedia.value(key).toMap().value(fullOrThumb ? QStringLiteral("full") : QStringLiteral("thumb")).toString();
        if (path)
            *path = file;
        if (destPath)
            *destPath = file;
        return !file.isEmpty() && QFileInfo::exists(file);
    }
    bool loadAttachmentMessenger(const QString&, QVariantMap*, QString*) override
    {
        throw std::logic_error("FakeAppServices::loadAttachmentMessenger is not faked yet");
    }
    bool loadAttachmentPreview(const QString& sourcePath, const QString& destPath, const QString& destMime,
                               QString* previewSmallPath, QSizeF resolution) override
    {
        ++previewsAsked;
        if (previewSmallPath)
            *previewSmallPath = previewSuffix.isEmpty() ? QString() : destPath + previewSuffix;
        return !previewSuffix.isEmpty();
    }
    // The size of the picture the preview above names.
    QSize attachmentPreviewSize(const QString&, const QString& destPath, const QString&, QSizeF) override
    {
        return previewSuffix.isEmpty() ? QSize() : imagedecode::readHeader(destPath + previewSuffix).size;
    }

    ProgressSections& sections() { return progress_; }

    RecordingBar bar;
    HistoryIndexCellType currentSource = HistoryIndexCellNone;
    int stopFlag = 0;
    bool dontClick = false;
    MessageManager* managers[7] = {};
    SearchResultDictionary search;
    QVariantMap deviceInfo;
    QString contactNames;
    QStringList loaderTexts;
    QStringList loaderNotes;
    QStringList noticeNotes; // the notes of showLoaderViewAndSpinner
    QStringList viewCalls;
    // The window controller's startiDeviceBackupProgressTimer.
    std::function<void(double seconds)> startBackupProgressTimer;
    RightViewType rightViewType = RightViewNone;
    QVariantMap attachmentFiles; // key -> {"path", "mimetype"}
    QVariantMap whatsappMedia;   // media key -> {"full", "thumb"} paths
    QString previewSuffix;
    int previewsAsked = 0; // calls of loadAttachmentPreview
    QStringList loadedAttachmentKeys;

private:
    // Inside the test program's home, so that a death test's child, which ends by _Exit,
    // leaves nothing outside it.
    QTemporaryDir folder_{QDir::homePath() + QStringLiteral("/services-XXXXXX")};
    ProgressSections progress_;
    ProgressSink* previousProgress_ = nullptr;
    SelectedSource* previousSource_ = nullptr;
    AttachmentLoaders* previousLoaders_ = nullptr;
    StoreAccess* previousStores_ = nullptr;
    WindowHooks* previousWindow_ = nullptr;
};

} // namespace velmor::kit
