#pragma once
// What the conversation view asks of the main window controller and its panels beyond the
// stores (which it reaches through storeAccess(), model/app_services.h) and the window's
// state (its copy handed to the views, ui/shell/shown_state.h): the
// save options' font-size slider and attachment check box, where the
// phone's iOS version is read, the window's re-theming and the message table's reload.
// app/ installs the real one; tests and tools install their own. The defaults answer as a
// window that shows the screen and prints nothing.
#include <QString>

namespace velmor {

class SSMessageViewController;

class ConversationHost {
public:
    virtual ~ConversationHost() = default;

    // The position (0 to 3) of the save options' PDF font-size slider. Main thread.
    virtual int pdfFontSizeSliderPosition() const { return 2; }
    // The save options' "leave attachments out" check box is on. Main thread.
    virtual bool ignoreMMSChecked() const { return false; }
    // The save options' logo check box is on (the printed pages' header shows the logo).
    // Main thread.
    virtual bool velmorLogoChecked() const { return false; }
    // "ProductVersion" of the backup record of the selected backup row (empty when none).
    virtual QString selectedBackupProductVersion() const { return {}; }
    // "ProductVersion" of the connected iPhone (empty when none).
    virtual QString connectedDeviceProductVersion() const { return {}; }
    // Re-themes the window for the iPhone SMS look; ends with updateiOSSMSTheme of the view.
    // Main thread.
    virtual void updateThemesIOSSMS(SSMessageViewController& view, const QString& theme);
    // The same for WhatsApp; ends with updateiOSSMSTheme and updateiOSWhatsAppTheme.
    virtual void updateThemesIOSWhatsApp(SSMessageViewController& view, const QString& theme);
    // Has the message table re-read its rows. Main thread.
    virtual void reloadMessageTable() {}
    // isPrinting: a print or PDF job makes rows for its output from now on (YES) or has
    // ended (NO); the window's state says so to everything that asks. Main thread.
    virtual void setPrinting(bool) {}
};

// The installed host (a default one when none is installed).
ConversationHost& conversationHost();
// Installs a host (not owned; nullptr restores the default); answers the previous one.
ConversationHost* installConversationHost(ConversationHost* host);

} // namespace velmor
