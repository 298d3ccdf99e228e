#pragma once
// What the lower layers need of the window controller and its views. app/ installs the
// real implementation; tests install a fake. Every method has a harmless default so that
// code below the window runs (and is tested) without one.
#include "model/enums.h"
#include "model/message_manager.h"
#include "model/progress_sink.h"
#include "model/search_result.h"

#include <QSizeF>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace velmor {

class AppServices {
public:
    virtual ~AppServices() = default;

    // The data folder "<data home>/Velmor Handset Message Keeper/" (ends in "/").
    virtual QString dataFolder() const;
    // getDeviceTypeDataDir: the data folder of a HistoryIndexCellType ("device/" for 6
    // and 9, "backup/" for 7, "attachment/" for 8, "facebook/" for 10; the data folder
    // itself otherwise). Ends in "/".
    virtual QString getDeviceTypeDataDir(int historyIndexCellType) const;
    // getCurrentSource: the HistoryIndexCellType of the selected history row (0 none).
    virtual int getCurrentSource() const { return 0; }
    // The folder of the selected row's type as getDeviceTypeDataDir gives it, or with
    // relative its name alone ("attachment/"; empty when the type has no folder of its own).
    QString selectedTypeDataDir(bool relative) const;
    // The name of a HistoryIndexCellType's folder in the data folder, ending in "/"; empty
    // for a type without one (no selection, a group header).
    static QString deviceTypeFolderName(int historyIndexCellType);

    // The progress model; nullptr when nothing shows progress.
    virtual ProgressSink* progress() { return nullptr; }
    // stopReadDeletedMessageFlag: 1 when the user asked the deleted-record recovery to stop.
    virtual int stopReadDeletedMessageFlag() const { return 0; }
    // setDontClick: the interface lock.
    virtual void setDontClick(bool locked) {}

    // The store of a MessageSourceType (nullptr when there is none).
    virtual MessageManager* messageManager(int messageSource) { return nullptr; }
    // Data access by source, as the window controller gives it: the conversations by key,
    // their keys newest first, and the messages by key of a MessageSourceType and
    // MessageDBType; nullptr / nullopt when the source has no store.
    MessageIndexDictionary* GetMessageIndexList(int messageSource, quint64 dbTypeMain);
    std::optional<MessageIndexSortList> GetMessageIndexListSort(int messageSource, quint64 dbTypeMain);
    MessageRecordDictionary* GetMessageRecordList(int messageSource, quint64 dbTypeMain);

    // Attachment loaders: fetch a file into the data folder on demand (copying or
    // decrypting it out of a backup at most once per record) and answer whether it exists.
    // loadAttachmentiOSSMS: domain ("MediaDomain"), attachment key; out: record, path, destPath.
    virtual bool loadAttachmentiOSSMS(const QString& domain, const QString& key, QVariantMap* record, QString* path,
                                      QString* destPath) { return false; }
    // loadAttachmentiOSWhatsApp: source (1 WhatsApp, else Business), media key, media file (true)
    // or its thumbnail; out: path, destPath.
    virtual bool loadAttachmentiOSWhatsApp(int messageSource, const QString& key, bool fullOrThumb, QString* path,
                                           QString* destPath) { return false; }
    // loadAttachmentMessenger: attachment key; out: record, destPath.
    virtual bool loadAttachmentMessenger(const QString& key, QVariantMap* record, QString* destPath) { return false; }
    // loadAttachmentPreview: source file, destination base path, MIME type; out: small
    // preview path; resolution in dots per inch (horizontal used).
    virtual bool loadAttachmentPreview(const QString& path, const QString& destPath, const QString& destMime,
                                       QString* previewSmallPath, QSizeF resolution) { return false; }

    // The search panel's hits.
    virtual SearchResultDictionary* searchResults() { return nullptr; }
    // readDeviceInfo: the archive description of the current source's data folder.
    virtual QVariantMap currentDeviceInfo() { return {}; }

    // GetContactNames:MessageRecord:formats:LengthLimit: the participants' names of the
    // message's conversation as the source's store formats them; empty for other sources.
    virtual QString GetContactNames(int messageSource, const TMessageRecord& message, int flags,
                                    qsizetype lengthLimit) { return {}; }

    // ---- views of the main window that the reading, device, backup and unlock steps
    // drive. Main thread only: a worker hops there with dispatchMainSync.

    // The busy overlay with a text (and a note and a bundle SVG picture name); the bar when
    // showProgress, and the spinner with it.
    virtual void showLoaderView(bool showProgress, const QString& text, const QString& note, bool inSearchMode,
                                const QString& imageSVG) {}
    // The same with the spinner chosen (a notice: no bar, no spinner, a warning picture).
    // A name of its own, so that overriding one form never hides the other.
    virtual void showLoaderViewAndSpinner(bool showProgress, bool showSpinner, const QString& text,
                                          const QString& note, bool inSearchMode, const QString& imageSVG) {}
    // The overlay's note in a box of that size; an empty note hides it.
    virtual void showLoaderViewNote(const QString& note, QSizeF size) {}
    // currentRightViewType: the RightViewType shown now (RightViewNone before the first).
    virtual int currentRightViewType() const { return RightViewNone; }
    // showStartBackup: the backup start screen (bar, "Loading Messages ...", section 1 of
    // share 0 and whole-share type); fast also starts the backup progress creep.
    virtual void showStartBackup(bool fast) {}
    // The device-connection guide in a TrustGuideMode.
    virtual void showTrustIDeviceView(int mode) {}
    virtual void showFullDiskAccessView() {}
    // The backup password prompt, its field emptied and focused.
    virtual void showNeedBackupPasswordView() {}
    // reloadiDeviceButton: the reload button of the connected-iPhone row.
    virtual void setReloadiDeviceButtonHidden(bool hidden) {}
    // backupProgressIndicator: the spinner beside that row, shown and animated or stopped
    // and hidden.
    virtual void setBackupProgressIndicatorRunning(bool running) {}
    // The options panel's system and fast backup location boxes, redrawn from the settings.
    virtual void showCustomizeFullBackup(bool reset) {}
    virtual void showCustomizeFastBackup(bool reset) {}
};

// The installed progress model reached from any thread: every call hops to the main
// thread synchronously (runs at once there) and goes to appServices().progress();
// without one it does nothing and the stop flag reads 0. Like every synchronous hop it
// must not be used from a thread the main thread is waiting for.
ProgressSink& mainThreadProgress();

// The installed implementation (a default one that does nothing when none is installed).
AppServices& appServices();
// Installs services (not owned; nullptr restores the default). Answers the previous one.
AppServices* installAppServices(AppServices* services);

} // namespace velmor
