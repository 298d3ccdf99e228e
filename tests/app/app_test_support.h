#pragma once
// A window controller on a private data home, with recording reading jobs and device
// listening, for tests of start-up, the history list and what clicks start.
#include "app/application.h"
#include "app/main_window.h"
#include "app/main_window_controller.h"
#include "model/common_controller.h"
#include "kit/main_queue.h"
#include "ui/shell/loader_view.h"
#include "ui/shell/main_window_view.h"
#include "ui/shell/shell_artwork.h"

#include <QDir>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdlib>
#include <memory>

namespace velmor::kit {

// Points XDG_DATA_HOME at a fresh folder for the test's lifetime.
struct ScopedDataHome {
    ScopedDataHome() : old_(qEnvironmentVariable("XDG_DATA_HOME"))
    {
        setenv("XDG_DATA_HOME", dir.path().toUtf8().constData(), 1);
    }
    ~ScopedDataHome() { setenv("XDG_DATA_HOME", old_.toUtf8().constData(), 1); }
    QString path() const { return dir.path(); }
    QString dataFolder() const { return dir.path() + "/Velmor Handset Message Keeper/"; }
    // Inside the test program's home: a death test's child, which ends by _Exit, leaves its
    // folder there, and the test that started it removes that home.
    QTemporaryDir dir{QDir::homePath() + QStringLiteral("/data-XXXXXX")};
    QString old_;
};

struct RecordingJobs : ReadingJobs {
    QStringList calls;
    QList<JobContext> jobs;
    bool imported = false;
    void startBackupRead(const BackupRecordPtr& r, const JobContext& j) override
    {
        calls << "backup " + r->filepath();
        jobs << j;
    }
    void startDeviceBackupRead(const BackupRecordPtr& r, const JobContext& j) override
    {
        calls << "device backup " + r->filepath();
        jobs << j;
    }
    void startFileRelayRead(const JobContext& j) override
    {
        calls << "filerelay";
        jobs << j;
    }
    void startArchiveRead(const QString& path, const JobContext& j) override
    {
        calls << "archive " + path;
        jobs << j;
    }
    void startMessengerRead(const JobContext& j) override
    {
        calls << "messenger";
        jobs << j;
    }
    bool messengerDownloadImported() const override { return imported; }
    void reportDamage(int source) override { calls << QStringLiteral("damage %1").arg(source); }
    void showListAgain(int source) override { calls << QStringLiteral("show list %1").arg(source); }
};

struct RecordingDevice : DeviceListening {
    int starts = 0;
    void startListenDevice() override { ++starts; }
};

// The window and its controller on a private data home; the backup listing answers
// what the test says.
struct ControllerFixture {
    // With ownHome NO it uses the data home the test set up (several starts in one home).
    explicit ControllerFixture(bool backupFolderReadable = true, bool ownHome = true)
    {
        if (ownHome)
            home = std::make_unique<ScopedDataHome>();
        homePath = qEnvironmentVariable("XDG_DATA_HOME");
        ensureShellArtwork();
        commonController::sharedInstance().setVar("CONST_inSearchMode", false);
        window = std::make_unique<MainWindow>();
        controller = std::make_unique<MainWindowController>(window.get(), window->rootView());
        controller->setReadingJobs(&jobs);
        controller->setDeviceListening(&device);
        controller->readBackups = [this, backupFolderReadable](bool* allowed) {
            *allowed = backupFolderReadable;
            controller->backupCatalogue().setBackups(backups);
        };
        controller->chooseArchives = [this] { return chosen; };
    }
    // A backup record of the catalogue.
    void addBackup(const QString& path, const QString& alias, const QDateTime& created, int encryption = 1,
                   const QString& mode = "0")
    {
        auto r = std::make_shared<BackupRecord>();
        r->values = {{"filepath", path}, {"alias", alias}, {"createdate", created}, {"backupmode", mode}};
        r->setEncryptionState(encryption);
        backups.insert(path, r);
    }
    // An archive file that exists.
    QString archiveFile(const QString& name)
    {
        const QString path = homePath + "/" + name;
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write("PK\x03\x04");
        return path;
    }
    MainWindowView* view() const { return window->rootView(); }
    HistoryIndexController& history() { return controller->historyIndexController(); }
    qint64 rowOf(const QString& key) { return history().historyCellsSort().indexOf(key); }

    std::unique_ptr<ScopedDataHome> home;
    QString homePath;
    RecordingJobs jobs;
    RecordingDevice device;
    QMap<QString, BackupRecordPtr> backups;
    QStringList chosen;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<MainWindowController> controller;
};

// The whole application on a private data home, started by the test: the window's views
// and a wait for the interface lock. The application goes before the home it writes into.
struct RunningApplication {
    ScopedDataHome home;
    std::unique_ptr<Application> app;

    void start()
    {
        commonController::sharedInstance().setVar("CONST_inSearchMode", false);
        app = std::make_unique<Application>();
        app->start();
    }
    MainWindowController& c() { return app->controller(); }
    MainWindowView* view() { return c().view(); }
    RightView* right() { return view()->myRightView(); }
    LoaderView* loader() { return right()->myLoaderView(); }
    bool waitUntilFree() { return pumpMainQueueUntil([this] { return !c().dontClick(); }, std::chrono::seconds(60)); }
};

} // namespace velmor::kit
