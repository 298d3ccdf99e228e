#pragma once
// The desktop's file manager and browser: open a folder, reveal a file, open a web page. The application goes
// through QDesktopServices; tests install a recording stand-in.
#include <QString>

namespace velmor {

class Workspace {
public:
    virtual ~Workspace() = default;
    virtual bool openFolder(const QString& path);
    // Shows the folder that holds the file (file managers that can select it do so).
    virtual bool revealFile(const QString& path);
    // Opens a web address in the user's default browser.
    virtual bool openURL(const QString& url);
};

// The installed workspace (the desktop one when none is installed).
Workspace& workspace();
// Installs a workspace (not owned; nullptr restores the desktop one). Answers the previous one.
Workspace* installWorkspace(Workspace* w);

// "Open in Finder" of a history row: a folder is opened, a file is revealed, and
// nothing happens when nothing exists at the path. Answers whether something was shown.
bool openInFileManager(const QString& path);

} // namespace velmor
