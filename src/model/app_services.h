#pragma once
// What the layers below the window need of the window controller and its views, cut into
// five roles. app/ installs an implementation of each at start-up; a test installs fakes
// (tests/kit/fake_app_services.h) for the roles it drives. Asking for a role nobody
// installed is a programming error: the accessor throws std::logic_error naming the role,
// so a test that forgot one fails at the call instead of passing on a silent default.
//
//   role               interface           accessor              installed by
//   progress           ProgressSink        progressModel()       installProgress()
//   selected source    SelectedSource      selectedSource()      installSelectedSource()
//   attachment loaders AttachmentLoaders   attachmentLoaders()   installAttachmentLoaders()
//   stores             StoreAccess         storeAccess()         installStoreAccess()
//   window hooks       WindowHooks         windowHooks()         installWindowHooks()
//
// - progress: the bar model (ui/shell/progress_sections.h in the window). It lives on the
//   main thread; workers report through mainThreadProgress(), which hops there. A program
//   with nothing to show progress on (the bench tools, the fuzz drivers) installs a
//   NullProgress, which drops every report and answers the stop flag 0.
// - selected source: the data folder, the selected history row's type and its folder, and
//   the description of the archive being read.
// - attachment loaders: fetch an attachment into the data folder on demand.
// - stores: the message store of each source, the data access by source built on it, the
//   search panel's hits and the participants' names as a store formats them.
// - window hooks: the interface lock and the views the reading, device, backup and unlock
//   steps drive (the busy overlay, the guides, the password prompt, the device row).
//
// Every role but progress is used on the main thread only: a worker hops there with
// dispatchMainSync (platform/dispatch.h). One object may implement several roles.
#include "model/enums.h"
#include "model/job_context.h"
#include "model/message_manager.h"
#include "model/progress_sink.h"
#include "model/search_result.h"

#include <QSizeF>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace velmor {

// ---- progress ---------------------------------------------------------------------------

// The progress of a program that shows none: every report is dropped, the stop flag reads 0.
class NullProgress final : public ProgressSink {
public:
    void setupProgressSection(unsigned, unsigned, double, unsigned, unsigned) override {}
    void setupFinishedProgressSection(unsigned, unsigned, unsigned) override {}
    void setProgressPos(unsigned, double, unsigned) override {}
    void setProgressInc(unsigned, double, unsigned) override {}
    int setProgressPosAndGetFlag(unsigned, double, unsigned) override { return 0; }
    void setProgressPosVariable(unsigned, unsigned) override {}
};

// The installed progress model (main thread). Throws std::logic_error when none is.
ProgressSink& progressModel();
// True when a progress model is installed and it is not a NullProgress: a job may skip the
// cost of preparing reports nobody sees. Throws std::logic_error when none is installed.
bool progressShown();
// The installed progress model reached from any thread: every call hops to the main
// thread synchronously (runs at once there) and goes to progressModel(); a NullProgress
// is not hopped to. Reporting with no model installed throws std::logic_error on the
// caller's thread. Like every synchronous hop it must not be used from a thread the main
// thread is waiting for.
ProgressSink& mainThreadProgress();

// ---- selected source --------------------------------------------------------------------

// The name of a history type's folder in the data folder, ending in "/" ("device/" for the
// connected iPhone and the Android device, "backup/", "attachment/" for an archive,
// "facebook/"); empty for a type without one (no selection, a group header).
QString deviceTypeFolderName(HistoryIndexCellType type);

class SelectedSource {
public:
    virtual ~SelectedSource() = default;

    // The data folder "<data home>/Velmor Handset Message Keeper/" (ends in "/").
    virtual QString dataFolder() const = 0;
    // getCurrentSource: the type of the selected history row (HistoryIndexCellNone when no
    // row is selected).
    virtual HistoryIndexCellType getCurrentSource() const = 0;
    // currentDeviceInfo: the archive description of the current source's data folder, as
    // readDeviceInfo last loaded it (empty when there is none).
    virtual QVariantMap currentDeviceInfo() const = 0;

    // getDeviceTypeDataDir: the folder of the selected row's type, absolute (the data folder
    // itself when the type has no folder of its own), or with relative its name alone
    // ("attachment/"; empty when the type has no folder).
    QString getDeviceTypeDataDir(bool relative) const;
    // A type is not a flag: typeDataDir gives a named type's folder.
    QString getDeviceTypeDataDir(int) const = delete;
    // The folder of a given history type (the data folder itself for a type without one).
    QString typeDataDir(HistoryIndexCellType type) const;
    // The selected row, its folder and the data folder as a job's snapshot (no window
    // state, no hold).
    JobContext jobContext() const;
};

// The snapshot of the selected row for a caller that runs no job of the window's (a test,
// a tool, an entry point under a fixed signature): asked of the installed role on the main
// thread, once. The window's own jobs take theirs in their start step instead.
JobContext selectedJobContext();

// ---- attachment loaders -----------------------------------------------------------------

// Each fetches a file into the data folder on demand (copying or decrypting it out of a
// backup at most once per record) and answers whether it exists.
class AttachmentLoaders {
public:
    virtual ~AttachmentLoaders() = default;

    // loadAttachmentiOSSMS: domain ("MediaDomain"), attachment key; out: record, path, destPath.
    virtual bool loadAttachmentiOSSMS(const QString& domain, const QString& key, QVariantMap* record, QString* path,
                                      QString* destPath) = 0;
    // Whether the iPhone attachment is there to be had, asked without fetching it: a copy
    // already made, or the backup's file index listing it with its stored file present (an
    // encrypted backup's file is not decrypted for the question). destPath as
    // loadAttachmentiOSSMS gives it. By default the fetch itself answers.
    virtual bool hasAttachmentiOSSMS(const QString& domain, const QString& key, QString* destPath)
    {
        QVariantMap record;
        QString path;
        return loadAttachmentiOSSMS(domain, key, &record, &path, destPath);
    }
    // loadAttachmentiOSWhatsApp: the WhatsApp or WhatsApp Business source, media key, the
    // media file (true) or its thumbnail; out: path, destPath.
    virtual bool loadAttachmentiOSWhatsApp(MessageSourceType source, const QString& key, bool fullOrThumb,
                                           QString* path, QString* destPath) = 0;
    // loadAttachmentMessenger: attachment key; out: record, destPath.
    virtual bool loadAttachmentMessenger(const QString& key, QVariantMap* record, QString* destPath) = 0;
    // The path a Messenger attachment's row gives when its file was not had (a path the
    // safe join refused, a file not there), for the saves to name it; empty otherwise.
    virtual QString leftOutAttachmentMessenger(const QString& /*key*/) { return {}; }
    // loadAttachmentPreview: source file, destination base path, MIME type; out: small
    // preview path; resolution in dots per inch (horizontal used).
    virtual bool loadAttachmentPreview(const QString& path, const QString& destPath, const QString& destMime,
                                       QString* previewSmallPath, QSizeF resolution) = 0;
    // The pixel size of the preview loadAttachmentPreview gives for the same arguments, read
    // from the files' headers without making the preview (a video's still is made when
    // missing: the preview's size is its frame's); an invalid size when none can be had. A
    // view measures its rows with it and makes the previews of the rows it draws.
    virtual QSize attachmentPreviewSize(const QString& path, const QString& destPath, const QString& destMime,
                                        QSizeF resolution) = 0;
    // The pictures of which nothing could be drawn since the last call because the data
    // folder refused the preview they needed (a video's still), each "<file name> (<cause>)";
    // a save that drew them as files names them.
    virtual QStringList takeUnwrittenPreviews() { return {}; }
};

// The name an iPhone attachment the backup lacks goes by: the last part of the path the
// loader gives for it in the data folder (destPath), empty when it gives none. Its "Tap to
// Download" bubble and the text save both name it so.
QString missingAttachmentName(const QString& destPath);

// ---- stores and data access -------------------------------------------------------------

class StoreAccess {
public:
    virtual ~StoreAccess() = default;

    // The store of a source (nullptr when the source has none).
    virtual MessageManager* messageManager(MessageSourceType source) = 0;
    // The search panel's hits.
    virtual SearchResultDictionary* searchResults() = 0;
    // GetContactNames:MessageRecord:formats:LengthLimit: the participants' names of the
    // message's conversation as the source's store formats them (ContactNameFlags); empty
    // for a source whose store has no conversations.
    virtual QString GetContactNames(MessageSourceType source, const TMessageRecord& message, int formats,
                                    qsizetype lengthLimit) = 0;

    // Data access by source, through messageManager(): the conversations by key, their keys
    // newest first, and the messages by key of a normal or deleted read; nullptr / nullopt
    // when the source has no store.
    MessageIndexDictionary* GetMessageIndexList(MessageSourceType source, MessageDBType dbTypeMain);
    std::optional<MessageIndexSortList> GetMessageIndexListSort(MessageSourceType source, MessageDBType dbTypeMain);
    MessageRecordDictionary* GetMessageRecordList(MessageSourceType source, MessageDBType dbTypeMain);
};

// ---- window hooks -----------------------------------------------------------------------

// The views of the main window that the reading, device, backup and unlock steps drive.
class WindowHooks {
public:
    virtual ~WindowHooks() = default;

    // setDontClick: the interface lock.
    virtual void setDontClick(bool locked) = 0;

    // showLoaderView: the busy overlay with a text (and a note and a bundle SVG picture
    // name); the bar when showProgress, and the spinner with it.
    virtual void showLoaderView(bool showProgress, const QString& text, const QString& note, bool inSearchMode,
                                const QString& imageSVG) = 0;
    // The same with the spinner chosen (a notice: no bar, no spinner, a warning picture).
    virtual void showLoaderViewAndSpinner(bool showProgress, bool showSpinner, const QString& text,
                                          const QString& note, bool inSearchMode, const QString& imageSVG) = 0;
    // The overlay's note in a box of that size; an empty note hides it.
    virtual void showLoaderViewNote(const QString& note, QSizeF size) = 0;
    // currentRightViewType: the view shown now (RightViewNone before the first).
    virtual RightViewType currentRightViewType() const = 0;
    // showStartBackup: the backup start screen (bar, "Loading Messages ...", section 1 of
    // share 0 and whole-share type); fast also starts the backup progress creep.
    virtual void showStartBackup(bool fast) = 0;
    // The device-connection guide in a mode.
    virtual void showTrustIDeviceView(TrustGuideMode mode) = 0;
    virtual void showFullDiskAccessView() = 0;
    // The backup password prompt, its field emptied and focused.
    virtual void showNeedBackupPasswordView() = 0;
    // reloadiDeviceButton: the reload button of the connected-iPhone row.
    virtual void setReloadiDeviceButtonHidden(bool hidden) = 0;
    // backupProgressIndicator: the spinner beside that row, shown and animated or stopped
    // and hidden.
    virtual void setBackupProgressIndicatorRunning(bool running) = 0;
    // The options panel's system and fast backup location boxes, redrawn from the settings.
    virtual void showCustomizeFullBackup(bool reset) = 0;
    virtual void showCustomizeFastBackup(bool reset) = 0;
};

// The views of a program that has no window (the bench tools): every view switch is
// dropped, and the right-hand area is never the busy overlay.
class NullWindowHooks final : public WindowHooks {
public:
    void setDontClick(bool) override {}
    void showLoaderView(bool, const QString&, const QString&, bool, const QString&) override {}
    void showLoaderViewAndSpinner(bool, bool, const QString&, const QString&, bool, const QString&) override {}
    void showLoaderViewNote(const QString&, QSizeF) override {}
    RightViewType currentRightViewType() const override { return RightViewNone; }
    void showStartBackup(bool) override {}
    void showTrustIDeviceView(TrustGuideMode) override {}
    void showFullDiskAccessView() override {}
    void showNeedBackupPasswordView() override {}
    void setReloadiDeviceButtonHidden(bool) override {}
    void setBackupProgressIndicatorRunning(bool) override {}
    void showCustomizeFullBackup(bool) override {}
    void showCustomizeFastBackup(bool) override {}
};

// ---- installing and reaching the roles --------------------------------------------------

// Each install takes an object that outlives its installation (not owned; nullptr removes
// the role) and answers the one it replaces.
ProgressSink* installProgress(ProgressSink* progress);
SelectedSource* installSelectedSource(SelectedSource* source);
AttachmentLoaders* installAttachmentLoaders(AttachmentLoaders* loaders);
StoreAccess* installStoreAccess(StoreAccess* stores);
WindowHooks* installWindowHooks(WindowHooks* hooks);

// The installed roles; each throws std::logic_error naming the role when none is installed.
SelectedSource& selectedSource();
AttachmentLoaders& attachmentLoaders();
StoreAccess& storeAccess();
WindowHooks& windowHooks();

} // namespace velmor
