// "Show in File Manager": folders are opened, files revealed, missing paths ignored.
#include "platform/workspace.h"

#include "kit/main_queue.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace velmor {
namespace {

struct RecordingWorkspace : Workspace {
    RecordingWorkspace() { previous = installWorkspace(this); }
    ~RecordingWorkspace() override { installWorkspace(previous); }
    bool openFolder(const QString& path) override
    {
        calls << "open " + path;
        return true;
    }
    bool revealFile(const QString& path) override
    {
        calls << "reveal " + path;
        return true;
    }
    QStringList calls;
    Workspace* previous = nullptr;
};

TEST(Workspace, OpenInFileManagerChoosesByWhatIsThere)
{
    RecordingWorkspace ws;
    QTemporaryDir dir;
    const QString folder = dir.path() + "/Backup/UDID";
    const QString file = dir.path() + "/archive.vmsb";
    QDir().mkpath(folder);
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();

    EXPECT_TRUE(openInFileManager(folder + "/"));
    EXPECT_TRUE(openInFileManager(file));
    EXPECT_FALSE(openInFileManager(dir.path() + "/gone"));
    EXPECT_FALSE(openInFileManager(QString()));
    EXPECT_EQ(ws.calls, (QStringList{"open " + folder, "reveal " + file}));
}

// A file manager on a private bus, answering ShowItems.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public Q_SLOTS:
    void ShowItems(const QStringList& uris, const QString& startupId)
    {
        shown << uris;
        Q_UNUSED(startupId);
    }

public:
    QStringList shown;
};

// A bus of the test's own (dbus-daemon), so that nothing reaches the desktop's.
struct PrivateBus {
    PrivateBus()
    {
        daemon.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
        if (daemon.waitForStarted(5000) && daemon.waitForReadyRead(5000))
            address = QString::fromUtf8(daemon.readLine()).trimmed();
    }
    ~PrivateBus()
    {
        QDBusConnection::disconnectFromBus("client");
        QDBusConnection::disconnectFromBus("fm");
        daemon.kill();
        daemon.waitForFinished();
    }
    QProcess daemon;
    QString address;
};

TEST(Workspace, RevealAsksTheFileManagerAndFallsBackToTheFolder)
{
    int failures = 0;
    // No bus at all: the fallback at once.
    showItemsInFileManager(QDBusConnection(QStringLiteral("not connected")), {"/a/b.txt"}, [&] { ++failures; });
    EXPECT_EQ(failures, 1);

    PrivateBus bus;
    if (bus.address.isEmpty())
        GTEST_SKIP() << "dbus-daemon could not be started";
    QDBusConnection client = QDBusConnection::connectToBus(bus.address, "client");
    ASSERT_TRUE(client.isConnected());
    // A bus without a file manager: the call fails and the folder is opened instead.
    showItemsInFileManager(client, {"/a/b.txt"}, [&] { ++failures; });
    EXPECT_TRUE(pumpMainQueueUntil([&] { return failures == 2; }));

    FakeFileManager fm;
    QDBusConnection service = QDBusConnection::connectToBus(bus.address, "fm");
    ASSERT_TRUE(service.registerService("org.freedesktop.FileManager1"));
    ASSERT_TRUE(service.registerObject("/org/freedesktop/FileManager1", &fm, QDBusConnection::ExportAllSlots));
    showItemsInFileManager(client, {"/out/Anna Berg.txt", "/out/Team.txt"}, [&] { ++failures; });
    EXPECT_TRUE(pumpMainQueueUntil([&] { return !fm.shown.isEmpty(); }));
    EXPECT_EQ(fm.shown, QStringList({"file:///out/Anna%20Berg.txt", "file:///out/Team.txt"}));
    // The file manager has answered, but the answer may not have reached the caller yet: a
    // blocking call on the same connection returns only after it, and then the call's
    // watcher finishes and is deleted by the next turns of the loop.
    client.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.FileManager1"));
    for (int turn = 0; turn < 3; ++turn) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    EXPECT_EQ(failures, 2);
}

} // namespace
} // namespace velmor

#include "workspace_test.moc"
