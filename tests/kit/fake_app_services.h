#pragma once
// AppServices for tests: a private data folder, a real progress model whose bar values
// are recorded, a settable stop flag and the loader texts shown.
#include "model/app_services.h"
#include "platform/dispatch.h"
#include "ui/shell/progress_sections.h"

#include <QStringList>
#include <QTemporaryDir>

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

class FakeAppServices : public AppServices {
public:
    // Installs itself for its lifetime.
    FakeAppServices() : progress_(&bar, nullptr, nullptr, [this] { return stopFlag; })
    {
        previous_ = installAppServices(this);
    }
    ~FakeAppServices() override { installAppServices(previous_); }

    QString dataFolder() const override { return folder_.path() + '/'; }
    int getCurrentSource() const override { return currentSource; }
    ProgressSink* progress() override { return &progress_; }
    int stopReadDeletedMessageFlag() const override { return stopFlag; }
    void setDontClick(bool locked) override { dontClick = locked; }
    MessageManager* messageManager(int source) override
    {
        return source >= 0 && source < 7 ? managers[source] : nullptr;
    }
    SearchResultDictionary* searchResults() override { return &search; }
    QVariantMap currentDeviceInfo() override { return deviceInfo; }
    void showLoaderView(bool, const QString& text, const QString&, bool, const QString&) override
    {
        loaderTexts.append(text);
    }
    void showLoaderViewAndSpinner(bool, bool, const QString& text, const QString&, bool, const QString&) override
    {
        loaderTexts.append(text);
    }
    int currentRightViewType() const override { return rightViewType; }
    // The window's view switches, in order, as "name argument".
    void showStartBackup(bool fast) override { viewCalls.append(QStringLiteral("showStartBackup %1").arg(fast)); }
    void showTrustIDeviceView(int mode) override
    {
        viewCalls.append(QStringLiteral("showTrustIDeviceView %1").arg(mode));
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

    // Attachment loaders: a key of attachmentFiles answers its path and record; a preview is
    // the path followed by previewSuffix (none when the suffix is empty).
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
    bool loadAttachmentPreview(const QString& sourcePath, const QString& destPath, const QString& destMime,
                               QString* previewSmallPath, QSizeF resolution) override
    {
        if (previewSmallPath)
            *previewSmallPath = previewSuffix.isEmpty() ? QString() : destPath + previewSuffix;
        return !previewSuffix.isEmpty();
    }

    ProgressSections& sections() { return progress_; }

    RecordingBar bar;
    int currentSource = 0;
    int stopFlag = 0;
    bool dontClick = false;
    MessageManager* managers[7] = {};
    SearchResultDictionary search;
    QVariantMap deviceInfo;
    QStringList loaderTexts;
    QStringList viewCalls;
    int rightViewType = RightViewNone;
    QVariantMap attachmentFiles; // key -> {"path", "mimetype"}
    QString previewSuffix;
    QStringList loadedAttachmentKeys;

private:
    QTemporaryDir folder_;
    ProgressSections progress_;
    AppServices* previous_ = nullptr;
};

} // namespace velmor::kit
