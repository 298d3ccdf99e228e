/*
 * Joins the history list, the backup catalogue, the archive history and the message stores to the
 * window, and turns row clicks into reading jobs. A click goes through historyIndexClickByCell,
 * which gets a JobContext from startJob and hands it to jobs_. That context carries a lock hold;
 * releasing it enables the controls again and lets a waiting archive be read. What the window
 * shows is kept in state_, which changeState replaces as a whole, hands on and signals.
 * initAfterLaunching must run after construction to load the settings and fill the list.
 */
#include "app/main_window_controller.h"
#include "readers/sms/working_files.h"

#include "app/app_info.h"
#include "app/archive_opening.h"
#include "model/app_services.h"
#include "model/common_controller.h"
#include "model/enums.h"
#include "platform/dispatch.h"
#include "platform/files.h"
#include "platform/workspace.h"
#include "readers/chat/messenger_message_manager.h"
#include "readers/chat/whatsapp_message_manager.h"
#include "readers/sms/sms_message_manager.h"
#include "ui/shell/shown_state.h"
#include "ui/shell/shell_fonts.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMainWindow>
#include <QMenuBar>
#include <QVBoxLayout>

namespace velmor {

Q_LOGGING_CATEGORY(lcController, "velmor.app.controller")

namespace {

commonController& settings() { return commonController::sharedInstance(); }

// Until the reading jobs are connected: the overlay shows the read starting, then the
// notice that nothing was read, and the job's hold is released.
class PlaceholderReadingJobs : public ReadingJobs {
public:
    explicit PlaceholderReadingJobs(MainWindowController* c) : c_(c) {}
    void startBackupRead(const BackupRecordPtr&, const JobContext& job) override { run(job); }
    void startFileRelayRead(const JobContext& job) override { run(job); }
    void startArchiveRead(const QString&, const JobContext& job) override { run(job); }
    void startMessengerRead(const JobContext& job) override { run(job); }
    // Nothing is read without the jobs, but a store may still be filled (by a tool, or the
    // wizard while the application is taken down): its damage is logged, not lost.
    void reportDamage(int source) override
    {
        if (const MessageManager* store = c_->store(source); store && !store->readReport().complete())
            qCWarning(lcController).noquote() << "damage not told to the user:" << store->readReport().text();
    }
    // Without the jobs the window shows no list to show again.
    void showListAgain(int) override {}

private:
    void run(const JobContext& job)
    {
        c_->view()->showLoaderView(false, QStringLiteral("Reading Messages..."), QString(), false, QString());
        MainWindowController* c = c_;
        // The hold is copied out of the job because the lambda runs after this call, when the
        // caller's JobContext may be gone. The lock therefore stays held until the notice has
        // replaced the loading text.
        const InterfaceLock::Hold hold = job.hold;
        dispatchMainAsync([c, hold] {
            c->view()->showLoaderView(false, false, QStringLiteral("No Message"), QString(), false,
                                      QStringLiteral("exclamation-triangle-fill-yellow"));
            c->releaseLock(hold);
        });
    }
    MainWindowController* c_;
};

} // namespace

// jobs_ points at the placeholder from the start, so a row click has a job object to call;
// defaultJobs_ owns it.
MainWindowController::MainWindowController(QMainWindow* window, MainWindowView* view, QObject* parent)
    : QObject(parent), window_(window), view_(view), dataStorePath_(files::applicationDataFolder()),
      defaultJobs_(std::make_unique<PlaceholderReadingJobs>(this)), jobs_(defaultJobs_.get())
{
    // Phase 1: the data folder and its source folders (failures surface where they are used).
    QDir().mkpath(dataStorePath_);
    for (const char* sub : {"device/", "attachment/", "backup/", "facebook/"})
        QDir().mkpath(dataStorePath_ + QLatin1String(sub));
    archives_ = std::make_unique<ArchiveHistory>(dataStorePath_, ArchiveHistory::defaultOlderProductFolder());
    defaults_ = std::make_unique<UserDefaults>(dataStorePath_);
    smsStore_ = std::make_unique<SMSMessageManager>();
    whatsAppStore_ = std::make_unique<WhatsappMessageManager>(MessageSourceiOSWhatsApp);
    businessStore_ = std::make_unique<WhatsappMessageManager>(MessageSourceiOSWABusiness);
    messengerStore_ = std::make_unique<MessengerMessageManager>();
    readBackups = [this](bool* allowed) { catalogue_.readiTunesBackups(allowed); };
    // Cancelling the dialog gives an empty list, which openArchives takes as nothing to do.
    chooseArchives = [this] {
        return QFileDialog::getOpenFileNames(window_, QString(), QString(),
                                             QStringLiteral("VMSB archives (*.vmsb)"));
    };

    // The history list fills the left column.
    historyView_ = new HistoryIndexView(view_->historyColumn());
    auto* layout = new QVBoxLayout(view_->historyColumn());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(historyView_);
    history_.setMyTableView(historyView_);
    history_.setLockQuery([this] { return dontClick(); });
    historyView_->setDeleteHandler([this](const QString& path) { deleteHistoryByFilePath(path); });
    connect(historyView_, &SelectTableView::rowClicked, this,
            [this](int row) { historyIndexClickByCell(history_.getCellByRowID(row)); });
    connect(historyView_->editVMSBButton(), &QPushButton::clicked, this,
            &MainWindowController::historyIndexEditDoneClick);
    connect(historyView_->openVMSBButton(), &QPushButton::clicked, this, &MainWindowController::openDocument);
    connect(historyView_->openHistoryButton(), &QPushButton::clicked, this,
            &MainWindowController::openHistoryButtonClick);
    connect(view_->bubbleEditCancelButton(), &EditToggleButton::clicked, this,
            &MainWindowController::bubbleEditCancelClick);
    // Queued, so the waiting archive starts from the event loop and not inside the finish of the
    // job that released the lock. Another job may take the lock in between, which is why
    // readPendingArchive tests it again.
    connect(this, &MainWindowController::lockReleased, this, &MainWindowController::readPendingArchive,
            Qt::QueuedConnection);
    view_->setHost(this);
    history_.onSelectionChanged = [this] { selectedRowChanged(); };
    state_.dataFolder = dataStorePath_;
    state_.typeFolder = deviceTypeDataDir(HistoryIndexCellNone, false);
    // Handed over directly: changeState compares its argument with state_, which has just been
    // edited in place, so it would find no difference and return without passing the state on.
    handWindowState(state_);
    wireFacebookGuide();
}

void MainWindowController::wireFacebookGuide()
{
    FacebookView* guide = view_->myFacebookView();
    guide->setStore(messengerStore());
    guide->lockState = [this] { return dontClick(); };
    // The guide locks through setDontClick and so uses the anonymous hold. The job started by
    // readingStarter takes a newer hold, after which an unlock from the guide no longer frees the
    // window.
    guide->lockSetter = [this](bool locked) { setDontClick(locked); };
    guide->historyRowText = [this](const QString& text) { history_.updateHistoryIndexFacebook(text, true); };
    guide->readingStarter = [this] {
        // Go: the imported copies are converted and their conversations listed.
        view_->setMessageIndexYPos(true);
        // The source has to be set before startJob, which copies the window state into the job.
        setShownSource(MessageSourceMessenger);
        jobs_->startMessengerRead(startJob());
    };
}

// The view was passed in and is not deleted here, so its host pointer back to this object is
// cleared. An empty state replaces the last one handed out.
MainWindowController::~MainWindowController()
{
    handWindowState({});
    view_->setHost(nullptr);
}

// The pointer is borrowed: the controller owns the stores. A source without a store gives null, so
// callers that take the source as a parameter test the answer.
MessageManager* MainWindowController::store(int source) const
{
    switch (source) {
    case MessageSourceiOSSMS: return smsStore_.get();
    case MessageSourceiOSWhatsApp: return whatsAppStore_.get();
    case MessageSourceiOSWABusiness: return businessStore_.get();
    case MessageSourceMessenger: return messengerStore_.get();
    default: return nullptr;
    }
}

void MainWindowController::buildMenus()
{
    // appMenu_ also marks that the menus exist, so a second call adds nothing. Without a window no
    // menu is made, and historyIndexEditDoneClick tests menuOpen_ for that case.
    if (!window_ || appMenu_)
        return;
    const QString name = productName();
    appMenu_ = window_->menuBar()->addMenu(name);
    menuAbout_ = appMenu_->addAction(QStringLiteral("About %1").arg(name));
    menuHide_ = appMenu_->addAction(QStringLiteral("Hide %1").arg(name));
    appMenu_->addSeparator();
    menuQuit_ = appMenu_->addAction(QStringLiteral("Quit %1").arg(name));
    connect(menuHide_, &QAction::triggered, window_, &QWidget::showMinimized);
    // Quit closes the window: the one road that stops the running job first.
    connect(menuQuit_, &QAction::triggered, window_, &QWidget::close);
    menuQuit_->setShortcut(QKeySequence::Quit);
    QMenu* file = window_->menuBar()->addMenu(QStringLiteral("File"));
    menuOpen_ = file->addAction(QStringLiteral("Open..."));
    menuOpen_->setShortcut(QKeySequence::Open);
    connect(menuOpen_, &QAction::triggered, this, &MainWindowController::openDocument);
}

// The order matters: settings are loaded before the views are initialised, archives and backups
// are read before their rows are built, and listening for devices starts last, when the list is
// ready to show one.
void MainWindowController::initAfterLaunching()
{
    if (window_)
        window_->setWindowTitle(QStringLiteral("%1 %2").arg(productName(), shortVersion()));

    // User defaults into the settings, each only when present.
    if (defaults_->contains(QStringLiteral("SHOWINFO_SENDER")))
        settings().setVar(QStringLiteral("NSNumber_SHOWINFO_SENDER"), defaults_->value(QStringLiteral("SHOWINFO_SENDER")));
    if (defaults_->contains(QStringLiteral("SHOWINFO_DATE")))
        settings().setVar(QStringLiteral("NSNumber_SHOWINFO_DATE"), defaults_->value(QStringLiteral("SHOWINFO_DATE")));
    // Every run starts with deleted-record reading off and the automatic looks.
    settings().setVar(QStringLiteral("NSNumber_READ_DELETEDMESSAGE"), false);
    for (const char* key : {"CONST_DEFAULTTHEME_IOSSMS", "CONST_DEFAULTTHEME_IOSWHATSAPP",
                            "CONST_DEFAULTTHEME_ANDROIDWHATSAPP"})
        settings().setVar(QString::fromLatin1(key), QStringLiteral("0"));
    const QVariant privacy = defaults_->value(QStringLiteral("CONST_PrivacyNoteVersion"));
    if (privacy.isValid())
        settings().setVar(QStringLiteral("CONST_PrivacyNoteVersion"), privacy);
    if (defaults_->contains(QStringLiteral("CONST_BACKUPMODE")))
        settings().setVar(QStringLiteral("CONST_BACKUPMODE"), defaults_->value(QStringLiteral("CONST_BACKUPMODE")));

    // The fast-backup folder: the stored one when it is a folder, else the default.
    QString fast = defaults_->value(QStringLiteral("CONST_FastBackupDir")).toString();
    if (fast.isEmpty() || !QFileInfo(fast).isDir())
        fast = dataStorePath_ + QStringLiteral("fastbackup/");
    if (!QFileInfo(fast).isDir())
        QDir().mkpath(fast);
    // File names can then be appended directly, as with the default folder: a stored "/data/fast"
    // becomes "/data/fast/".
    if (!fast.endsWith(QLatin1Char('/')))
        fast += QLatin1Char('/');
    settings().setVar(QStringLiteral("CONST_FastBackupDir"), fast);

    buildMenus();
    view_->segmentControlBackPanel()->setPanelType(1);
    view_->initViews();
    updateThemes_iOSSMS(QStringLiteral("2"));
    updateThemes_iOSWhatsAppWABusiness(QStringLiteral("2"));

    catalogue_.checkiTunesBackupPathSymLinkStatus();
    archives_->readHistory();
    // Stays true unless the reader clears it. When access is refused the list is still built, but
    // the disk access view is shown and listening for devices does not start.
    bool allowed = true;
    readBackups(&allowed);

    showHistoryIndexiDevice(true);
    showHistoryIndexFacebook(true);
    showHistoryIndexiTunes(true);
    showHistoryIndexVelmor(true);
    showHistoryIndex();

    if (allowed) {
        view_->showTrustIDeviceView(1);
        // True when no version was stored or the stored one is below 1. The variable holds what
        // was read before 1 is written below, so the panel shows in this run and a later run that
        // reads 1 skips it.
        if (!privacy.isValid() || privacy.toInt() < 1) {
            view_->showRegView(5);
            defaults_->setValue(QStringLiteral("CONST_PrivacyNoteVersion"), 1);
        }
        device_->startListenDevice();
    } else {
        view_->showFullDiskAccessView();
    }
}

QString MainWindowController::deviceTypeDataDir(int historyType, bool relative) const
{
    const QString folder = deviceTypeFolderName(HistoryIndexCellType(historyType));
    // The two parts are joined without a separator, so dataStorePath_ has to end with a slash; the
    // constructor relies on the same when it makes the source folders.
    return relative ? folder : dataStorePath_ + folder;
}

QString MainWindowController::getDeviceTypeDataDir(bool relative) const
{
    return deviceTypeDataDir(state_.historyType, relative);
}

// Derives the row-dependent fields of the state from the selected cell and leaves the shown
// source, the shown list and the printing flag alone. With nothing selected the type is None, and
// the path and version are empty.
void MainWindowController::selectedRowChanged()
{
    WindowState next = state_;
    const HistoryIndexCell* cell = history_.getCellSelected();
    next.historyType = cell ? HistoryIndexCellType(cell->indexCellType()) : HistoryIndexCellNone;
    next.typeFolder = deviceTypeDataDir(next.historyType, false);
    next.historyPath = cell ? cell->indexPath() : QString();
    next.deviceInfo = archives_->currentDeviceInfo();
    next.productVersion.clear();
    // The version has two origins: for an archive it comes from the current device info, for a
    // backup or the connected iPhone from the backup record. For other rows, or when the record is
    // not found, it stays empty.
    if (next.historyType == HistoryIndexCellArchive) {
        next.productVersion = next.deviceInfo.value(QStringLiteral("ProductVersion")).toString();
    }
    BackupRecordPtr record;
    if (next.historyType == HistoryIndexCellBackup || next.historyType == HistoryIndexCelliDevice) {
        // The connected iPhone's row points at the backup made of it.
        record = catalogue_.backup(next.historyPath);
        if (record)
            next.productVersion = record->values.value(QStringLiteral("ProductVersion")).toString();
    }
    {
        // Kept before the state is handed over: a reader of the new state finds its record.
        std::lock_guard lock(selectedBackupMutex_);
        selectedBackup_ = {next.historyPath, record};
    }
    changeState(next);
}

// The mutex lets a reading thread ask while the main thread changes the selection. The path is
// compared because the selection may have moved on: a caller with an older path gets null, not the
// record of another row.
BackupRecordPtr MainWindowController::selectedBackup(const QString& historyPath) const
{
    std::lock_guard lock(selectedBackupMutex_);
    return selectedBackup_.first == historyPath ? selectedBackup_.second : nullptr;
}

void MainWindowController::setCurrentDeviceInfo(const QVariantMap& info)
{
    archives_->setCurrentDeviceInfo(info);
    // The device info is part of the window state, so the state has to be derived again; otherwise
    // state_ would keep the old info and, for an archive row, the old version.
    selectedRowChanged();
}

// Keeps the order in which the store lists the conversations. An unknown source, or a store that
// answers with no list, gives an empty result.
QStringList MainWindowController::sortedConversationKeys(int source, int dbType)
{
    QStringList keys;
    if (MessageManager* s = store(source))
        if (const auto list = s->GetMessageIndexListSort(quint64(dbType)))
            for (const MessageIndexSortEntry& e : *list)
                keys << e.MessageIndexRecordKey;
    return keys;
}

std::optional<qint64> MainWindowController::messageCellKey(int source, const QString& messageKey)
{
    MessageManager* s = store(source);
    const TMessageRecordPtr record = s ? s->GetMessageRecordList(MessageDBTypeNormal).value(messageKey) : nullptr;
    // A missing record gives no value rather than 0, so it cannot be mistaken for a cell key of 0.
    // The lookup covers the normal messages of the store.
    if (!record)
        return std::nullopt;
    return qint64(record->CellKey());
}

// ---- lock

void MainWindowController::applyLockToControls(bool locked)
{
    // This changes what the controls accept; the lock itself is in lock_. takeLock and releaseLock
    // call this beside their change of lock_ to keep the two in step.
    RightView* r = view_->myRightView();
    r->segmentControlDBTypeMain()->setEnabled(!locked);
    r->buttonSearch()->setEnabled(!locked);
    for (int source = 0; source < 4; ++source)
        r->sourceButton(source)->setEnabled(!locked);
}

// The work runs on the main thread because it touches widgets, and synchronously, so hold is
// filled before it is returned. Taking the lock while it is held replaces the holder: if hold 4 is
// current, this gives 5, and a later release of 4 changes nothing.
InterfaceLock::Hold MainWindowController::takeLock()
{
    InterfaceLock::Hold hold = 0;
    dispatchMainSync([&] {
        applyLockToControls(true);
        hold = lock_.take();
    });
    return hold;
}

void MainWindowController::releaseLock(InterfaceLock::Hold hold)
{
    dispatchMainSync([&] {
        if (!lock_.release(hold))
            return; // a late finish: the lock belongs to a newer job
        applyLockToControls(false);
        // Reached when this hold really was the current one, with the controls enabled again; a
        // stale hold or 0 has returned above. The signal leads to readPendingArchive.
        Q_EMIT lockReleased();
    });
}

// For callers that keep no hold of their own: it is remembered in anonymousHold_. Unlocking
// releases that hold alone, so a job that has taken the lock since then keeps it.
void MainWindowController::setDontClick(bool locked)
{
    if (locked) {
        anonymousHold_ = takeLock();
    } else {
        releaseLock(anonymousHold_);
    }
}

// ---- history groups

void MainWindowController::showHistoryIndexiDevice(bool addParent)
{
    if (addParent)
        history_.addHistoryIndexParent(HistoryIndexCellGroupiDevice);
    // The empty path marks a row with nothing behind it: no backup is named, and the button that
    // opens a row's folder is not offered.
    history_.updateHistoryIndexiDevice(QStringLiteral("No iDevice"), QString(), false);
}

void MainWindowController::showHistoryIndexFacebook(bool addParent)
{
    if (addParent)
        history_.addHistoryIndexParent(HistoryIndexCellGroupMessenger);
    history_.updateHistoryIndexFacebook(QStringLiteral("Read Messenger Messages"), false);
}

void MainWindowController::showHistoryIndexiTunes(bool addParent)
{
    if (addParent)
        history_.addHistoryIndexParent(HistoryIndexCellGroupBackup);
    history_.delHistoryIndexParent(HistoryIndexCellGroupBackup);
    QMap<QString, QVariantMap> entries;
    // Held in a local so that both iterators belong to the same map, even if backups() returns a
    // copy.
    const auto backups = catalogue_.backups();
    for (auto it = backups.cbegin(); it != backups.cend(); ++it)
        if (it.value())
            entries.insert(it.key(), it.value()->values);
    history_.addHistoryIndexiTunes(entries);
}

void MainWindowController::showHistoryIndexVelmor(bool addParent)
{
    if (addParent)
        history_.addHistoryIndexParent(HistoryIndexCellGroupArchive);
    history_.delHistoryIndexParent(HistoryIndexCellGroupArchive);
    history_.addHistoryIndexVelmor(archives_->history());
}

void MainWindowController::showHistoryIndex()
{
    // The rows are reloaded first because the button positions below come from the archive
    // header's rectangle. Call this again after the groups change, since more or fewer rows above
    // move that header.
    historyView_->reloadData();
    historyView_->setMouseEnterRowCallback([this](int row) { HistoryIndexViewRowEntered(row); });
    const QRect header = historyView_->rectOfRow(int(history_.historyCellsSort().indexOf(
        HistoryIndexController::headerKey(HistoryIndexCellGroupArchive))));
    // Both buttons sit at the right end of the header. With a header at x 0, y 300 and width 220,
    // Open is placed at (117, 306) and Edit at (161, 306). Open is hidden in delete mode.
    historyView_->showOpenVMSBButton(!history_.showdeletebubble(),
                                     QPointF(header.x() + header.width() - 103, header.y() + 6));
    historyView_->showEditVMSBButton(true, QPointF(header.x() + header.width() - 59, header.y() + 6));
}

// ---- clicks

void MainWindowController::commonStart()
{
    // Empties the window of the previous item before a new read. It also sets the shown list back
    // to normal, so a caller that wants the earlier state must copy it first, as startJob and
    // continueJob do.
    ResetDataLoaded();
    // The view returns to normal messages with the source controls hidden.
    setShownList(MessageDBTypeNormal);
    RightView* r = view_->myRightView();
    r->segmentControlDBTypeMain()->setSelectedSegment(0);
    r->myLoaderView()->showStartStopButton(0); // a Start left on the overlay belongs to the item left
    // A source read afresh opens its list at the top, not where the last one was left.
    view_->setMessageIndexYPos(true);
    view_->hideSearchListView();
    r->contactName()->setText(QString());
    r->hideMessageSourceButtons();
    r->segmentControlDBTypeMain()->hide();
    r->buttonSearch()->hide();
}

JobContext MainWindowController::snapshot() const
{
    JobContext job;
    // JobContext derives from WindowState, and the cast assigns that part alone. The hold is not
    // set here; startJob and continueJob fill it in.
    static_cast<WindowState&>(job) = state_;
    return job;
}

JobContext MainWindowController::startJob()
{
    // The job keeps the row, its folder and the window's state as they are now (the
    // selected record read afresh: an unlock or a backup may have filled it since).
    selectedRowChanged();
    JobContext job = snapshot();
    // Comes after the snapshot because it changes the state: a job started while another list was
    // shown still carries that list in its context, although the window has gone back to the
    // normal one.
    commonStart();
    job.hold = takeLock();
    return job;
}

// For the next stage of work that already has the lock. The same hold is passed on; taking a new
// one would make the old hold stale, and a finish that still carries it could not unlock the
// window.
JobContext MainWindowController::continueJob(InterfaceLock::Hold hold)
{
    selectedRowChanged();
    JobContext job = snapshot();
    commonStart();
    job.hold = hold;
    return job;
}

void MainWindowController::setShownSource(MessageSourceType source)
{
    WindowState next = state_;
    // Shown and saved source move together in one changeState, so listeners hear of one change and
    // do not see the two apart.
    next.shownSource = next.savedSource = source;
    changeState(next);
}

void MainWindowController::setShownList(MessageDBType list)
{
    WindowState next = state_;
    next.shownList = next.savedList = list;
    changeState(next);
}

void MainWindowController::setCurrentMessageSourceCopy(MessageSourceType source)
{
    WindowState next = state_;
    // Moves the saved source alone, so it can differ from the shown one until setShownSource sets
    // both again.
    next.savedSource = source;
    changeState(next);
}

void MainWindowController::setCurrentDBTypeMainCopy(MessageDBType list)
{
    WindowState next = state_;
    next.savedList = list;
    changeState(next);
}

void MainWindowController::setPrinting(bool printing)
{
    WindowState next = state_;
    next.printing = printing;
    changeState(next);
}

// An equal state returns early, so repeated settings cause no signal. state_ is assigned before
// the hand-over and the signal, so a receiver that reads the controller's state finds the new one.
void MainWindowController::changeState(const WindowState& next)
{
    if (next == state_)
        return;
    state_ = next;
    handWindowState(state_);
    Q_EMIT windowStateChanged(state_);
}

// Starts the read that belongs to the row's type. A null cell, a held lock or the delete mode
// makes the click do nothing.
void MainWindowController::historyIndexClickByCell(HistoryIndexCell* cell)
{
    if (!cell || dontClick() || history_.showdeletebubble())
        return;
    const int type = cell->indexCellType();
    // Answers true when the backup still needs its password, after showing the password view in
    // place of a read. The record must not be null, so callers test that first. It runs before
    // setShownSource and startJob, so a locked backup changes neither the state nor the lock.
    auto lockedBackup = [&](const BackupRecordPtr& record) {
        if (record->encryptionState() != BackupEncryptedLocked)
            return false;
        view_->backupProgressIndicator()->stopAnimation();
        view_->backupProgressIndicator()->hide();
        view_->reloadiDeviceButton()->hide();
        view_->showNeedBackupPasswordView();
        return true;
    };
    switch (type) {
    case HistoryIndexCelliDevice: {
        // The checks go from the outside in: with the disk access view up the click is ignored,
        // and with no device attached the trust view is shown. Then the path decides: a known
        // backup is read, "filerelay" starts the relay read, and another path does nothing.
        if (MainWindowView::isShown(view_->myFullDiskAccessView()))
            return;
        if (!attached_) {
            view_->showTrustIDeviceView(1);
            return;
        }
        const BackupRecordPtr record = catalogue_.backup(cell->indexPath());
        if (record) {
            if (lockedBackup(record))
                return;
            setShownSource(MessageSourceiOSSMS);
            jobs_->startBackupRead(record, startJob());
        } else if (cell->indexPath() == QLatin1String("filerelay")) {
            setShownSource(MessageSourceiOSSMS);
            jobs_->startFileRelayRead(startJob());
        }
        return;
    }
    case HistoryIndexCellBackup: {
        const BackupRecordPtr record = catalogue_.backup(cell->indexPath());
        if (!record || lockedBackup(record))
            return;
        setShownSource(MessageSourceiOSSMS);
        jobs_->startBackupRead(record, startJob());
        return;
    }
    case HistoryIndexCellArchive:
        // No shown source is set for an archive, so the job context carries the source that was
        // current before the click.
        jobs_->startArchiveRead(cell->indexPath(), startJob());
        return;
    case HistoryIndexCellFacebook:
        // Until the download is imported the guide is shown instead; its readingStarter later
        // starts this same read.
        if (!jobs_->messengerDownloadImported()) {
            view_->showFacebookView();
            return;
        }
        setShownSource(MessageSourceMessenger);
        jobs_->startMessengerRead(startJob());
        return;
    default:
        return; // headers, and Android rows that never occur
    }
}

void MainWindowController::historyIndexClickByPath(const QString& path, bool)
{
    // Archive rows are keyed by their path with "3-" in front: "/a/b.vmsb" is found as
    // "3-/a/b.vmsb". A path that is not listed ends the call below.
    const QString key = QStringLiteral("3-") + path;
    HistoryIndexCell* cell = history_.getCellByKey(key);
    if (!cell)
        return;
    const qsizetype row = history_.historyCellsSort().indexOf(key);
    historyView_->scrollPoint(QPoint(0, historyView_->rectOfRow(int(row)).top()));
    // Selected before the click, because startJob takes the type, path and folder from the
    // selected row and not from the cell. Without this the job would describe the row selected
    // earlier.
    history_.selectRow(row);
    historyIndexClickByCell(cell);
}

// Adds the readable files to the history, rebuilds the rows once after the loop and reads the last
// file accepted. An unreadable file is reported and skipped without stopping the rest; if none is
// accepted, the list is left as it was.
void MainWindowController::openArchives(const QStringList& paths)
{
    QString last;
    bool added = false;
    for (const QString& p : paths) {
        // The path is kept in the history and forms the row's key, so it must not depend on the
        // working folder as a relative "a.vmsb" would.
        const QString path = QFileInfo(p).absoluteFilePath();
        // A file that cannot be read never enters the history: it would read as "No
        // Message" and come back at every start.
        if (const std::optional<ArchiveFileProblem> problem = archiveFileProblem(path)) {
            if (alert)
                alert(QStringLiteral("\"%1\" could not be opened").arg(QFileInfo(path).fileName()),
                      problem->cause + QStringLiteral("\n\n") + path);
            continue;
        }
        added = archives_->addToHistory(path, QFileInfo(path).fileName(), QDateTime::currentDateTime());
        last = path;
    }
    if (last.isEmpty())
        return;
    showHistoryIndexVelmor(false);
    showHistoryIndex();
    // One archive can wait: a further call made under the lock replaces the path, so the file
    // opened last is the one read.
    if (dontClick()) {
        // A job holds the lock: the archive is read when it is released.
        pendingArchive_ = last;
        return;
    }
    historyIndexClickByPath(last, !added);
}

void MainWindowController::readPendingArchive()
{
    // While the lock is held the path is kept, and the next lockReleased tries again.
    if (pendingArchive_.isEmpty() || dontClick())
        return;
    // Emptied before the click: the job started below will also end in lockReleased, which would
    // otherwise read the same archive again and again.
    const QString path = std::exchange(pendingArchive_, QString());
    historyIndexClickByPath(path, true);
}

void MainWindowController::openDocument()
{
    historyView_->openVMSBButton()->setDown(false);
    if (dontClick())
        return;
    // A missing chooser counts as nothing chosen, and openArchives returns on an empty list
    // without rebuilding the rows.
    const QStringList chosen = chooseArchives ? chooseArchives() : QStringList();
    openArchives(chosen);
}

void MainWindowController::historyIndexEditDoneClick()
{
    if (dontClick())
        return;
    // Switches the delete mode first; the label, the Open button and the Open menu entry then
    // follow the new value. While it is on, row clicks are ignored.
    history_.setShowdeletebubble(!history_.showdeletebubble());
    const bool on = history_.showdeletebubble();
    historyView_->editVMSBButton()->setText(on ? QStringLiteral(" Done  ") : QStringLiteral(" Edit  "));
    // Forgets the row whose delete button was open, so that entering or leaving the mode does not
    // keep a button on it.
    history_.setDeleteButtonRowID(-1);
    historyView_->showOpenVMSBButton(!on, QPointF(0, 0));
    historyView_->viewport()->update();
    if (menuOpen_)
        menuOpen_->setVisible(!on);
}

void MainWindowController::bubbleEditCancelClick()
{
    view_->hideCopyView();
    view_->toggleSMSBubbleEditCancel();
}

void MainWindowController::deleteHistoryByFilePath(const QString& path)
{
    // Row and key are read before the rebuild, which renumbers the rows. The key finds the same
    // item afterwards: a selected row 7 becomes row 6 when an archive above it is removed.
    const int selectedRow = historyView_->selectedRow();
    const QString selectedKey = history_.selectedKey();
    archives_->delFromHistory(path);
    showHistoryIndexVelmor(false);
    showHistoryIndex();
    // The row with the delete button was the selected one, so there is no item left to select
    // again. The overlay replaces its messages with a notice and the selection is cleared.
    if (selectedRow >= 0 && selectedRow == history_.deleteButtonRowID()) {
        view_->showLoaderView(false, false, QStringLiteral("VMSB File Removed"), QString(), false, QString());
        history_.selectRow(-1);
        return;
    }
    // A null key means nothing was selected. If the key is no longer listed, indexOf gives -1 as
    // well, and selectRow then clears the selection.
    const qsizetype at = selectedKey.isNull() ? -1 : history_.historyCellsSort().indexOf(selectedKey);
    history_.selectRow(at);
}

void MainWindowController::HistoryIndexViewRowEntered(int row)
{
    // A negative row, as well as the delete mode, leaves the cell null, and the button is hidden.
    HistoryIndexCell* cell = row >= 0 && !history_.showdeletebubble() ? history_.getCellByRowID(row) : nullptr;
    if (!cell) {
        historyView_->showOpenHistoryButton(false, QPointF(0, 0), -1);
        return;
    }
    const QRect r = historyView_->rectOfRow(row);
    // The button is placed relative to its row: a row at (0, 90) puts it at (168, 115). It stays
    // hidden for a row without a path.
    historyView_->showOpenHistoryButton(!cell->indexPath().isEmpty(), QPointF(r.x() + 168, r.y() + 25), row);
}

void MainWindowController::openHistoryButtonClick()
{
    // The cell is looked up again by row, since the list may have been rebuilt after the button
    // was shown; a row that is gone, or has no path now, ends the click.
    const qint64 row = historyView_->openHistoryButton()->property("tag").toLongLong();
    const HistoryIndexCell* cell = history_.getCellByRowID(row);
    if (!cell || cell->indexPath().isEmpty())
        return;
    const QString path = cell->indexPath();
    // A folder is opened itself, while a file is revealed. A path that no longer exists is not a
    // folder either and takes the second branch.
    if (QFileInfo(path).isDir())
        workspace().openFolder(path);
    else
        workspace().revealFile(path);
}

// ---- cleanup and stores

void MainWindowController::CleanupBeforeReadiOSSMSDB(const JobContext& job)
{
    // The namespace is needed to reach the free function, because the plain name would find this
    // method. Type and folder come from the job and not from state_, so selecting another row
    // after the start does not redirect the cleanup.
    velmor::CleanupBeforeReadiOSSMSDB(job.historyType, dataStorePath_, job.typeFolder);
}

void MainWindowController::ResetDataLoaded()
{
    for (int source = 0; source <= 2; ++source) {
        if (MessageManager* s = store(source)) {
            s->setDataLoadedNormalMessage(false);
            s->clear();
            s->setDataLoadedDeletedMessage(false);
            s->clear();
        }
    }
}

// ---- looks

void MainWindowController::updateThemes_iOSSMS(const QString&)
{
    // Light applies when the setting is "2", also its default when unset, or when the shown source
    // is not iOS SMS. The dark look thus needs both another setting and SMS on screen.
    const bool light =
        settings().getVar(QStringLiteral("CONST_CURRENTTHEME_IOSSMS"), QStringLiteral("2")).toString() ==
            QLatin1String("2") ||
        state_.shownSource != MessageSourceiOSSMS;
    RightView* r = view_->myRightView();
    const TextAttributes normal = light ? TextAttributes{systemFont(12), QColor::fromRgbF(0, 0, 0, 0.8f)}
                                        : TextAttributes{systemFont(12), QColor(Qt::white)};
    // In the dark look both texts are white, so size tells the selected segment apart, 14 against
    // 12. In the light look the size is equal and full black stands against 80 percent black.
    const TextAttributes selected = light ? TextAttributes{systemFont(12), QColor(Qt::black)}
                                          : TextAttributes{systemFont(14), QColor(Qt::white)};
    for (SegmentedControl* c : {r->segmentControlDBTypeMain(), r->buttonSearch()}) {
        c->setAttributesNormal(normal);
        c->setAttributesSelected(selected);
    }
    history_.updateTheme();
    view_->bubbleEditCancelButton()->updateTheme(false);
    view_->bubbleClearAllButton()->updateTheme(false);
    view_->indexEditDoneButton()->updateTheme(false);
    view_->smsPrintButton()->updateTheme(false);
    view_->bubbleMessagesButton()->updateTheme();
    view_->bubbleDeleteButton()->updateTheme();
    r->bubbleTopPanel()->updateTheme();
    r->bubbleBottomPanel()->updateTheme();
}

void MainWindowController::updateThemes_iOSWhatsAppWABusiness(const QString&)
{
    RightView* r = view_->myRightView();
    for (SegmentedControl* c : {r->segmentControlDBTypeMain(), r->buttonSearch()}) {
        // These texts are set without asking for the theme. At launch this method runs after
        // updateThemes_iOSSMS on the same two controls, so the light texts set here are the ones
        // that remain.
        c->setAttributesNormal({systemFont(12), QColor::fromRgbF(0, 0, 0, 0.8f)});
        c->setAttributesSelected({systemFont(12), QColor(Qt::black)});
    }
    history_.updateTheme();
    view_->bubbleEditCancelButton()->updateTheme(false);
    view_->bubbleClearAllButton()->updateTheme(false);
    view_->indexEditDoneButton()->updateTheme(false);
    view_->smsPrintButton()->updateTheme(false);
    view_->bubbleMessagesButton()->updateTheme();
    view_->bubbleDeleteButton()->updateTheme();
    r->bubbleTopPanel()->updateTheme();
    r->bubbleBottomPanel()->updateTheme();
}

} // namespace velmor
