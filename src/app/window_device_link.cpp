/*
 * Joins the device link to the main window. The link's requests arrive through the host overrides
 * and go on to the controller, its views and its reading jobs, while the controller's lock
 * releases and progress starts go back to the link. hold_ records which interface lock belongs to
 * the link; it is taken in setDontClick() and either released there or passed to the job that
 * reads the finished backup.
 */
#include "app/window_device_link.h"

#include "app/main_window_controller.h"
#include "backup/history_model_itunes.h"
#include "model/enums.h"
#include "ui/shell/history_index_view.h"
#include "ui/shell/loader_view.h"
#include "ui/shell/main_window_view.h"
#include "ui/shell/reg_view.h"

#include <QScrollBar>
#include <QToolButton>

#include <utility>

namespace velmor {

WindowDeviceLink::WindowDeviceLink(MainWindowController& controller, QObject* parent)
    : QObject(parent), c_(controller), link_(std::make_unique<DeviceLinkController>(this))
{
    link_->setSystemBackupFolder(c_.backupCatalogue().systemBackupFolder);
    // Any holder letting go may start a road that waits for the window.
    connect(&c_, &MainWindowController::lockReleased, this, [this] { link_->interfaceUnlocked(); });
    // The fast backup's start screen starts the progress creep, on every road to it.
    c_.backupProgressTimerStarter = [this](double seconds) { link_->startiDeviceBackupProgressTimer(seconds); };
    // The row controls are positioned outside the scrolled table, so they have to be moved
    // whenever it scrolls.
    if (HistoryIndexView* table = c_.historyIndexView())
        connect(table->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { placeRowControls(); });
}

WindowDeviceLink::~WindowDeviceLink()
{
    // The starter captures this and uses link_, so it is cleared before link_ goes. The link is
    // then destroyed in the destructor body, while the members and host overrides it may still
    // call exist.
    c_.backupProgressTimerStarter = nullptr;
    link_.reset();
}

void WindowDeviceLink::startListenDevice()
{
    if (!link_->startListenDevice())
        qWarning("device listening could not start");
}

bool WindowDeviceLink::interfaceLocked() const { return c_.dontClick(); }

void WindowDeviceLink::setDontClick(bool locked)
{
    if (locked) {
        // A repeated lock request keeps a hold that is still current. If hold_ is 5 but the holder
        // is now 7, a new lock is taken.
        if (hold_ == 0 || c_.lockHolder() != hold_)
            hold_ = c_.takeLock();
        return;
    }
    // Only the link's own hold: a job the user started since is left locked.
    if (hold_ != 0)
        c_.releaseLock(std::exchange(hold_, 0));
}

InterfaceLock::Hold WindowDeviceLink::handOverHold()
{
    // Once hold_ is 0, a later setDontClick(false) releases nothing and the reading job keeps the
    // lock. A missing or superseded hold is replaced by a new one.
    InterfaceLock::Hold hold = std::exchange(hold_, 0);
    if (hold == 0 || c_.lockHolder() != hold)
        hold = c_.takeLock();
    return hold;
}

void WindowDeviceLink::CleanupBeforeReadiOSSMSDB(int historyType)
{
    // Only this local job gets the requested type and folder; the window's own selection is not
    // changed.
    JobContext job = c_.snapshot();
    job.historyType = HistoryIndexCellType(historyType);
    job.typeFolder = c_.deviceTypeDataDir(historyType, false);
    c_.CleanupBeforeReadiOSSMSDB(job);
}

void WindowDeviceLink::updateHistoryIndexiDevice(const QString& text, const QString& key, bool selected)
{
    // A click on the row reads what the phone gave only while it is attached.
    c_.setIDeviceAttached(link_->isIDeviceAttached());
    c_.historyIndexController().updateHistoryIndexiDevice(text, key, selected);
    placeRowControls();
}

void WindowDeviceLink::placeRowControls()
{
    // The spinner and the reload button sit at the right end of the connected-iPhone row.
    HistoryIndexView* table = c_.historyIndexView();
    const qsizetype row = c_.historyIndexController().historyCellsSort().indexOf(QStringLiteral("1-idevice"));
    if (!table || row < 0)
        return;
    // The scroll offset turns the row's content position into a viewport position: a row at 120
    // with the table scrolled by 50 is placed at 70.
    const QRect r = table->rectOfRow(int(row)).translated(0, -table->verticalScrollBar()->value());
    QWidget* column = c_.view()->historyColumn();
    const QPoint right = table->viewport()->mapTo(column, QPoint(r.right(), r.top()));
    Spinner* spinner = c_.view()->backupProgressIndicator();
    // Spinner and button share a centre 21 pixels left of the row's right edge. In a row 40 high
    // they start 11 and 9 pixels below its top.
    spinner->setGeometry(right.x() - 30, right.y() + (r.height() - 18) / 2, 18, 18);
    spinner->raise();
    QToolButton* reload = c_.view()->reloadiDeviceButton();
    reload->setGeometry(right.x() - 32, right.y() + (r.height() - 22) / 2, 22, 22);
    reload->raise();
}

void WindowDeviceLink::selectHistoryRow(const QString& key)
{
    HistoryIndexController& history = c_.historyIndexController();
    const qsizetype row = history.historyCellsSort().indexOf(key);
    if (row >= 0)
        history.selectRow(row);
}

void WindowDeviceLink::setBackupOptionsEnabled(bool enabled)
{
    optionsEnabled_ = enabled;
    if (MainWindowView* view = c_.view())
        view->myRegView()->setBackupChoicesEnabled(enabled);
}

historyModeliTunes* WindowDeviceLink::catalogue() { return &c_.backupCatalogue(); }

void WindowDeviceLink::reloadBackupHistory()
{
    c_.showHistoryIndexiTunes(false);
    c_.showHistoryIndex();
}

void WindowDeviceLink::setShownSource(MessageSourceType source) { c_.setShownSource(source); }

void WindowDeviceLink::readBackupAfterDeviceBackup(const std::shared_ptr<BackupRecord>& record)
{
    // The lock passes to the job before the source changes, so the interface stays locked until
    // the read has started.
    const JobContext job = c_.continueJob(handOverHold());
    c_.setShownSource(MessageSourceiOSSMS);
    c_.readingJobs().startDeviceBackupRead(record, job);
}

void WindowDeviceLink::readFileRelayCopy()
{
    const JobContext job = c_.continueJob(handOverHold());
    c_.setShownSource(MessageSourceiOSSMS);
    c_.readingJobs().startFileRelayRead(job);
}

} // namespace velmor
