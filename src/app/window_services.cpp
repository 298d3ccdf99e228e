/*
 * Answers what the lower layers ask of the window and carries out their view changes. install()
 * publishes this object under several roles, and the destructor withdraws them. Attachment
 * requests find a record in a message store, turn its path into a backup name and a local
 * destination, and then use the stored file, a decrypted copy or an already unpacked one. The
 * selection comes from the shown window state or from a state the caller supplies. Most view calls
 * block until the main thread has run them.
 */
#include "app/window_services.h"

#include "app/attachment_loading.h"
#include "app/main_window_controller.h"
#include "platform/dispatch.h"
#include "readers/chat/messenger_message_manager.h"
#include "readers/chat/whatsapp_message_manager.h"
#include "readers/sms/sms_message_manager.h"
#include "ui/shell/shown_state.h"
#include "ui/shell/history_index_cell.h"

#include <QFileInfo>
#include <QLoggingCategory>

#include <functional>

namespace velmor {

Q_LOGGING_CATEGORY(lcAttachmentFetch, "velmor.app.attachments")

WindowServices::WindowServices(MainWindowController* controller) : c_(controller) {}

void WindowServices::install()
{
    // The view must already exist here, because the address of its progress model is handed out.
    // That address has to be withdrawn before the view goes away.
    installProgress(&c_->view()->progress());
    installSelectedSource(this);
    installAttachmentLoaders(this);
    installStoreAccess(this);
    installWindowHooks(this);
    installed_ = true;
}

WindowServices::~WindowServices()
{
    // An object that was never installed must not clear the roles, since another instance may be
    // holding them.
    if (!installed_)
        return;
    installProgress(nullptr);
    installSelectedSource(nullptr);
    installAttachmentLoaders(nullptr);
    installStoreAccess(nullptr);
    installWindowHooks(nullptr);
}

QString WindowServices::dataFolder() const { return c_->dataStorePath(); }

// Any thread: the window's state as last handed to the views, never the controller's own.
HistoryIndexCellType WindowServices::getCurrentSource() const { return shownWindowState().historyType; }

QVariantMap WindowServices::currentDeviceInfo() const { return shownWindowState().deviceInfo; }

namespace {

// The selected history row as the loaders need it: its type and folder from the window's
// state, and for the connected iPhone's row and a backup row the catalogue's record the
// controller keeps for it.
struct SelectedItem {
    HistoryIndexCellType type = HistoryIndexCellNone;
    QString typeFolder;
    BackupRecordPtr backup;
};

SelectedItem selectedItem(const MainWindowController* c, const WindowState& window)
{
    SelectedItem item{window.historyType, window.typeFolder, {}};
    // For other row types, such as an archive, backup stays null, and fetchFromBackup() then falls
    // back to the local path.
    if (item.type == HistoryIndexCelliDevice || item.type == HistoryIndexCellBackup)
        item.backup = c->selectedBackup(window.historyPath);
    return item;
}

// Callers test this only after filling in the destination, so a refused type still tells them
// where the local copy would lie.
bool fetchable(int type)
{
    return type == HistoryIndexCelliDevice || type == HistoryIndexCellBackup || type == HistoryIndexCellArchive;
}

} // namespace

// Where the file lies: a plain backup's own stored file (nothing copied), else the local
// copy, decrypted out of an encrypted backup when the record's mark still asks for it.
// markPending answers whether the copy is still to be made and sets the mark.
static QString fetchFromBackup(MainWindowController* c, const SelectedItem& item, const QString& atomPath,
                               const QString& destPath, const std::function<bool()>& markPending)
{
    // Without a backup record there is nothing to extract from. The local path is returned
    // unchecked, and the callers test whether the file exists.
    if (!item.backup)
        return destPath;
    BackupRecord& record = *item.backup;
    if (record.encryptionState() == BackupNotEncrypted) {
        // The manifest is read first because the name lookup that follows depends on the record's
        // file index.
        historyModeliTunes::readiTunesBackupManifestFile(record);
        return historyModeliTunes::GetAtomFileName(record, atomPath);
    }
    QString why;
    // The order of the conditions matters: markPending() claims the work before extractFile()
    // runs, and a false answer skips the extraction. A failure is logged only when a reason was
    // given, and destPath is returned either way, so the caller's existence test decides the
    // result.
    if (markPending() && !c->backupCatalogue().extractFile(record, atomPath, destPath, &why) && !why.isEmpty())
        qCWarning(lcAttachmentFetch).noquote() << "an attachment was not decrypted:" << why;
    return destPath;
}

bool WindowServices::loadAttachmentiOSSMS(const QString& domain, const QString& key, QVariantMap* record,
                                          QString* path, QString* destPath)
{
    // The shown state is fetched once and passed down, so the row type, folder and history path
    // used by one load come from the same argument.
    return loadSMSAttachment(shownWindowState(), domain, key, record, path, destPath);
}

bool WindowServices::loadSMSAttachment(const WindowState& window, const QString& domain, const QString& key,
                                       QVariantMap* record, QString* path, QString* destPath)
{
    // The outputs are optional and are cleared before the first early return, so a failed call
    // leaves no values from an earlier one.
    if (record)
        record->clear();
    if (path)
        path->clear();
    if (destPath)
        destPath->clear();
    // The cast gives null both for a missing store and for one of another type, so the single test
    // below covers both cases.
    auto* sms = dynamic_cast<SMSMessageManager*>(c_->store(MessageSourceiOSSMS));
    if (key.isEmpty() || !sms)
        return false;
    QVariantMap entry;
    if (!sms->GetAttachmentRecord(key, &entry))
        return false;
    // Filled in before the path is examined, so a caller has the record even when its file is
    // missing or its path is refused.
    if (record)
        *record = entry;
    const QString attachmentPath = entry.value(QStringLiteral("attachmentpath")).toString();
    if (attachmentPath.isEmpty())
        return false;
    const SelectedItem item = selectedItem(c_, window);
    // The result carries two paths: atomPath names the file inside the backup, and destPath is the
    // local copy below the row's folder.
    const auto paths = historyModeliTunes::attachmentPaths(domain, attachmentPath, item.typeFolder);
    if (!paths)
        return false; // a path that would leave the data folder is a missing attachment
    if (destPath)
        *destPath = paths->destPath;
    if (!fetchable(item.type))
        return false;
    // Claimed under the store's lock, copied outside it (the copy may hop to the main thread).
    const QString found = fetchFromBackup(c_, item, paths->atomPath, paths->destPath,
                                          [&] { return sms->claimBackupExtraction(key, record); });
    // For a plain backup the two outputs differ: path is the backup's stored file, while destPath
    // names a local copy that this call does not make.
    if (path)
        *path = found;
    return !found.isEmpty() && QFileInfo::exists(found);
}

// Only checks for presence. It decrypts nothing and claims no extraction mark, so a later load can
// still do that work.
bool WindowServices::hasAttachmentiOSSMS(const QString& domain, const QString& key, QString* destPath)
{
    if (destPath)
        destPath->clear();
    auto* sms = dynamic_cast<SMSMessageManager*>(c_->store(MessageSourceiOSSMS));
    QVariantMap entry;
    if (key.isEmpty() || !sms || !sms->GetAttachmentRecord(key, &entry))
        return false;
    const QString attachmentPath = entry.value(QStringLiteral("attachmentpath")).toString();
    if (attachmentPath.isEmpty())
        return false;
    const SelectedItem item = selectedItem(c_, shownWindowState());
    const auto paths = historyModeliTunes::attachmentPaths(domain, attachmentPath, item.typeFolder);
    if (!paths)
        return false;
    if (destPath)
        *destPath = paths->destPath;
    if (!fetchable(item.type))
        return false;
    // An existing local copy settles the question without reading the manifest. Without a backup
    // record, as for an archive, it is the only place to look.
    if (!item.backup || QFileInfo(paths->destPath).isFile())
        return QFileInfo(paths->destPath).isFile();
    // The backup's own stored file, found through its file index (plain and encrypted alike).
    BackupRecord& record = *item.backup;
    historyModeliTunes::readiTunesBackupManifestFile(record);
    const QString stored = historyModeliTunes::GetAtomFileName(record, paths->atomPath);
    // For an encrypted backup this can be true while destPath does not exist yet; the file is
    // there but still has to be decrypted by a load.
    return !stored.isEmpty() && QFileInfo(stored).isFile();
}

bool WindowServices::loadAttachmentiOSWhatsApp(MessageSourceType source, const QString& key, bool fullOrThumb,
                                               QString* path, QString* destPath)
{
    return loadWhatsAppAttachment(shownWindowState(), source, key, fullOrThumb, path, destPath);
}

bool WindowServices::loadWhatsAppAttachment(const WindowState& window, MessageSourceType source, const QString& key,
                                            bool fullOrThumb, QString* path, QString* destPath)
{
    if (path)
        path->clear();
    if (destPath)
        destPath->clear();
    // Every source other than MessageSourceiOSWhatsApp is treated as MessageSourceiOSWABusiness,
    // so callers must not pass an unrelated source and expect a refusal.
    const MessageSourceType storeSource =
        source == MessageSourceiOSWhatsApp ? MessageSourceiOSWhatsApp : MessageSourceiOSWABusiness;
    auto* store = dynamic_cast<WhatsappMessageManager*>(c_->store(int(storeSource)));
    if (key.isEmpty() || !store)
        return false;
    TWhatsappMediaItemRecordPtr media;
    // The pointer is tested as well as the result, because media is dereferenced from here on.
    if (!store->GetAttachmentRecord_iOS(key, &media) || !media)
        return false;
    const QString relative = fullOrThumb ? media->ZMEDIALOCALPATH() : media->ZXMPPTHUMBPATH();
    const SelectedItem item = selectedItem(c_, window);
    // Uses storeSource, not source, so the paths match the store that the record and client
    // version came from.
    const auto paths = whatsAppMediaPaths(storeSource, store->SPClientVersion(), relative, item.typeFolder);
    if (!paths)
        return false;
    if (destPath)
        *destPath = paths->destPath;
    if (!fetchable(item.type))
        return false;
    // The callback is reached only for an encrypted backup. With a plain backup or no backup
    // record, the status stays unchanged.
    const QString found = fetchFromBackup(c_, item, paths->atomPath, paths->destPath, [&] {
        // Test and set share one lock, so of two threads asking for the same item just one gets
        // true. The lock ends with the callback, before the slow extraction starts.
        std::lock_guard lock(attachments_);
        // "2" marks an item already claimed. The first call finds another value, sets "2" and
        // extracts; a second call finds "2" and goes straight to the existence test on the local
        // copy.
        if (media->BackupExtractStatus() == QLatin1String("2"))
            return false;
        media->setBackupExtractStatus(QStringLiteral("2"));
        return true;
    });
    if (path)
        *path = found;
    return !found.isEmpty() && QFileInfo::exists(found);
}

// No backup or selected row is involved here: the record itself names the file. destPath is set
// before the existence test, so a caller still learns the expected path when the file is missing.
bool WindowServices::loadAttachmentMessenger(const QString& key, QVariantMap* record, QString* destPath)
{
    if (record)
        record->clear();
    if (destPath)
        *destPath = QString();
    MessengerMessageManager* store = c_->messengerStore();
    QVariantMap entry;
    if (key.isEmpty() || !store || !store->GetAttachmentRecord(key, &entry))
        return false;
    if (record)
        *record = entry;
    // The reader joined the download's path below the download's folder by the safe join.
    const QString named = entry.value(QStringLiteral("attachmentpath")).toString();
    if (destPath)
        *destPath = named;
    return !named.isEmpty() && QFileInfo::exists(named);
}

QString WindowServices::leftOutAttachmentMessenger(const QString& key)
{
    MessengerMessageManager* store = c_->messengerStore();
    // An empty string covers three cases: no Messenger store, an empty key, or nothing reported by
    // the store.
    return store && !key.isEmpty() ? store->leftOutAttachmentPath(key) : QString();
}

bool WindowServices::loadAttachmentPreview(const QString& path, const QString& destPath, const QString& destMime,
                                           QString* previewSmallPath, QSizeF resolution)
{
    return makeAttachmentPreview(path, destPath, destMime, previewSmallPath, resolution);
}

QSize WindowServices::attachmentPreviewSize(const QString& path, const QString& destPath, const QString& destMime,
                                            QSizeF resolution)
{
    // The velmor:: qualifier selects the free function. Without it the name would find this
    // member, which takes the same arguments, and the call would recurse without end.
    return velmor::attachmentPreviewSize(path, destPath, destMime, resolution);
}

// Qualified for the same reason as attachmentPreviewSize(): the unqualified name would call this
// member again.
QStringList WindowServices::takeUnwrittenPreviews() { return velmor::takeUnwrittenPreviews(); }

MessageManager* WindowServices::messageManager(MessageSourceType source) { return c_->store(int(source)); }

// The pointer leads into the grid model, which keeps ownership. Callers must not delete it or use
// it after the view is gone.
SearchResultDictionary* WindowServices::searchResults()
{
    // The search panel's grids show the hits the searches fill.
    return &c_->view()->myRightView()->mySearchListView()->gridModel().searchResultDictionary();
}

QString WindowServices::GetContactNames(MessageSourceType source, const TMessageRecord& message, int formats,
                                        qsizetype lengthLimit)
{
    // The SMS, Messenger and the two WhatsApp stores keep participants by conversation
    // (getCurrentWhatsAppManager: only sources 1 and 2 have a WhatsApp store).
    MessageManager* store = c_->store(int(source));
    // The store's actual type picks the implementation. A null store fails each cast and ends in
    // an empty string.
    if (auto* sms = dynamic_cast<SMSMessageManager*>(store))
        return sms->GetContactNames(message, formats, lengthLimit);
    if (auto* messenger = dynamic_cast<MessengerMessageManager*>(store))
        return messenger->GetContactNames(message, formats, lengthLimit);
    if (source != MessageSourceiOSWhatsApp && source != MessageSourceiOSWABusiness)
        return QString();
    auto* whatsapp = dynamic_cast<WhatsappMessageManager*>(store);
    return whatsapp ? whatsapp->GetContactNames(message, formats, lengthLimit) : QString();
}

void WindowServices::setDontClick(bool locked) { c_->setDontClick(locked); }

void WindowServices::showLoaderView(bool showProgress, const QString& text, const QString& note, bool inSearchMode,
                                    const QString& imageSVG)
{
    c_->view()->showLoaderView(showProgress, text, note, inSearchMode, imageSVG); // hops by itself
}

void WindowServices::showLoaderViewAndSpinner(bool showProgress, bool showSpinner, const QString& text,
                                              const QString& note, bool inSearchMode, const QString& imageSVG)
{
    // Capturing by reference works because the call waits for the lambda to finish. For the same
    // reason, a worker must not call this while holding a lock the main thread may be waiting for,
    // or both would stop.
    dispatchMainSync([&] { c_->view()->showLoaderView(showProgress, showSpinner, text, note, inSearchMode, imageSVG); });
}

void WindowServices::showLoaderViewNote(const QString& note, QSizeF size)
{
    dispatchMainSync([&] { c_->view()->myLoaderView()->showLoaderViewNote(note, size); });
}

RightViewType WindowServices::currentRightViewType() const
{
    // The lambda fills this local before the blocking call returns, so the caller gets the value
    // read on the main thread.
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
    // The button is looked up inside the lambda as well, so a worker thread never touches the view
    // itself.
    dispatchMainSync([&] { c_->view()->reloadiDeviceButton()->setHidden(hidden); });
}

void WindowServices::setBackupProgressIndicatorRunning(bool running)
{
    // Visibility and animation change in one hop, so no other main-thread work can run between
    // them and see a visible spinner standing still.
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
    // The call returns only after the view has handled the request, so a worker's next step runs
    // with the change already made.
    dispatchMainSync([&] { c_->view()->myRegView()->showCustomizeFullBackup(reset); });
}

void WindowServices::showCustomizeFastBackup(bool reset)
{
    dispatchMainSync([&] { c_->view()->myRegView()->showCustomizeFastBackup(reset); });
}

} // namespace velmor
