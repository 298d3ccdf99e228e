#pragma once
// The desktop's file manager and browser: open a folder, reveal files, open a web page. The
// application goes through QDesktopServices and the freedesktop file manager call; tests install a
// recording stand-in.
#include <QString>
#include <QStringList>

#include <functional>

class QDBusConnection;

namespace velmor {

class Workspace {
public:
    virtual ~Workspace() = default;
    virtual bool openFolder(const QString& path);
    // Shows the folder that holds the file with the file selected: revealItems of it.
    virtual bool revealFile(const QString& path);
    // Shows the items selected in the desktop's file manager: the freedesktop call
    // org.freedesktop.FileManager1.ShowItems on the session bus, sent without waiting; when
    // the bus or the service is missing, or the call fails, the folder holding the first
    // item is opened instead. False when there is nothing to show.
    virtual bool revealItems(const QStringList& paths);
    // Opens a web address in the user's default browser.
    virtual bool openURL(const QString& url);
};

// The file manager call on a bus: ShowItems with the items' file URLs. onFailure runs on
// the calling thread (through its event loop) when the call cannot be sent or answers an
// error; a missing bus fails at once.
void showItemsInFileManager(const QDBusConnection& bus, const QStringList& paths, std::function<void()> onFailure);

// The installed workspace (the desktop one when none is installed).
Workspace& workspace();
// Installs a workspace (not owned; nullptr restores the desktop one). Answers the previous one.
Workspace* installWorkspace(Workspace* w);

// "Open in Finder" of a history row: a folder is opened, a file is revealed, and
// nothing happens when nothing exists at the path. Answers whether something was shown.
bool openInFileManager(const QString& path);

} // namespace velmor
