#pragma once
// The window controller's answers to the options panel, the participants panel and the
// window's options button and menu items: each option control writes its setting into the
// settings store (and the date, sender, backup-mode and fast-backup-folder choices into
// the user defaults), then the panel is refreshed; the backup location buttons move the
// system backup folder or choose the fast-backup folder and tell the user how it went.
// Closing the options panel returns to the view shown before it. Main thread only.
#include <QObject>
#include <QString>

#include <functional>

namespace velmor {

class MainWindowController;
class RegView;

class OptionsActions : public QObject {
    Q_OBJECT
public:
    explicit OptionsActions(MainWindowController& controller, QObject* parent = nullptr);

    // ---- opening and closing
    // The options button: nothing under the interface lock.
    void optionsClick();
    // The menu item: the options page whatever runs.
    void menuOptionsClick();
    // The privacy note: nothing under the interface lock.
    void privacyPolicyClick();
    void optionsCloseClick();
    // The About panel: the product name, its version and the one-line credits.
    void menuAboutClick();
    // The maker's home page in the default browser.
    void web();
    // "Intel Version" when the build number is "1", otherwise "Universal Version".
    static QString aboutCredits(const QString& bundleVersion);
    static QString homePageAddress();

    // ---- option controls (each reads its control from the panel)
    void iOSSMSThemeChangeClick();
    void iOSWhatsAppThemeChangeClick();
    void showDateInfoClick();
    void DateInfoTypeClick();
    void showSenderInfoClick();
    void SenderInfoTypeClick();
    void ThreadUnderTypeClick();
    void checkboxIgnoreAllMMSClick();
    void checkboxReadDeletedMessageClick();
    void backupModeSelectClick();
    void buttonCustomizeBackupDirFastBackupClick();
    void buttonCustomizeBackupDirFullBackupClick();
    void checkboxCustomizeBackupDirFullBackupClick();
    void textCustomizeFastBackup1ValueClick();
    void textCustomizeFullBackup1ValueClick();

    // ---- the participants panel
    // The conversation title: toggles the panel while the bubbles show.
    void ContactNameClick();
    void ContactListCloseClick();

    // Applies an iPhone SMS look to the window and the conversation views at once.
    std::function<void(const QString& look)> applySMSLook;
    // Asks for one folder (empty: cancelled); tests answer it.
    std::function<QString()> chooseFolder;
    // An alert with a title and a text; its buttons are named (none named: a lone "OK"),
    // and the answer is the index of the button pressed (0 the first).
    std::function<int(const QString& title, const QString& text, const QStringList& buttons)> alert;
    // Opens a web page (the privacy policy, the home page).
    std::function<void(const QString& url)> openURL;
    // Shows the About panel with the name, the version and the credits line.
    std::function<void(const QString& name, const QString& version, const QString& credits)> aboutPanel;

private:
    RegView& panel() const;
    // The date or sender value from a checkbox and its kind control: 2 for the first
    // segment, 1 for the other, 0 while the checkbox is off; stored and persisted.
    void storeShowInfo(bool date);
    void rereadBackups();

    MainWindowController& c_;
};

} // namespace velmor
