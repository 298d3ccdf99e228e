/*
 * Hands folders, files and web addresses to the desktop. openInFileManager checks that the path
 * exists, then goes through workspace(), which answers the installed Workspace or a built-in one,
 * so a replacement sees these calls too. Revealing files is one asynchronous D-Bus call, and its
 * failure falls back to opening the folder of the first path. A true answer from a reveal
 * therefore means the request was made, not that a window appeared.
 */
#include "platform/workspace.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include <atomic>

namespace velmor {

namespace {
std::atomic<Workspace*> installed{nullptr};
} // namespace

bool Workspace::openFolder(const QString& path)
{
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

bool Workspace::revealFile(const QString& path)
{
    return revealItems({path});
}

bool Workspace::revealItems(const QStringList& paths)
{
    if (paths.isEmpty())
        return false;
    const QString folder = QFileInfo(paths.first()).absolutePath();
    // The callback can run after this function has returned, up to about ten seconds later, so
    // this workspace must outlive the pending call.
    showItemsInFileManager(QDBusConnection::sessionBus(), paths, [this, folder] { openFolder(folder); });
    return true;
}

void showItemsInFileManager(const QDBusConnection& bus, const QStringList& paths, std::function<void()> onFailure)
{
    if (!bus.isConnected()) {
        onFailure();
        return;
    }
    QStringList uris;
    for (const QString& path : paths)
        uris << QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << uris << QString();
    // Asynchronous: a file manager that starts on demand may take a while to answer, and
    // the window must not wait for it.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 10000));
    // The watcher is also the context object and deletes itself after the one reply; onFailure
    // moves into the handler because this function has returned by then.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [onFailure = std::move(onFailure)](QDBusPendingCallWatcher* w) {
                         if (w->isError())
                             onFailure();
                         w->deleteLater();
                     });
}

bool Workspace::openURL(const QString& url)
{
    return QDesktopServices::openUrl(QUrl(url));
}

Workspace& workspace()
{
    static Workspace desktop;
    Workspace* w = installed.load();
    return w ? *w : desktop;
}

Workspace* installWorkspace(Workspace* w)
{
    return installed.exchange(w);
}

bool openInFileManager(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    if (!info.exists())
        return false;
    // For example, /home/u/docs/../pics/ becomes /home/u/pics.
    const QString clean = QDir::cleanPath(info.absoluteFilePath());
    return info.isDir() ? workspace().openFolder(clean) : workspace().revealFile(clean);
}

} // namespace velmor
