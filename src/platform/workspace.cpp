#include "platform/workspace.h"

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
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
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
    const QString clean = QDir::cleanPath(info.absoluteFilePath());
    return info.isDir() ? workspace().openFolder(clean) : workspace().revealFile(clean);
}

} // namespace velmor
