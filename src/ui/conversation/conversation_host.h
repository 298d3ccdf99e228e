#pragma once
// What the conversation view asks of the window around it beyond the stores (reached
// through storeAccess(), model/app_services.h) and the window's state (its copy handed to
// the views, ui/shell/shown_state.h): the save options' font-size slider and check boxes,
// and the commands that re-theme the window, reload the message table and set the printing
// flag. app/ installs the real one; a tool or test with no window installs a
// NullConversationHost, and asking with none installed is a programming error.
#include <QString>

namespace velmor {

class SSMessageViewController;

class ConversationHost {
public:
    virtual ~ConversationHost() = default;

    // The position (0 to 3) of the save options' PDF font-size slider. Main thread.
    virtual int pdfFontSizeSliderPosition() const = 0;
    // The save options' "leave attachments out" check box is on. Main thread.
    virtual bool ignoreMMSChecked() const = 0;
    // The save options' logo check box is on (the printed pages' header shows the logo).
    // Main thread.
    virtual bool velmorLogoChecked() const = 0;
    // Re-themes the window for the iPhone SMS look; ends with updateiOSSMSTheme of the view.
    // Main thread.
    virtual void updateThemesIOSSMS(SSMessageViewController& view, const QString& theme) = 0;
    // The same for WhatsApp; ends with updateiOSSMSTheme and updateiOSWhatsAppTheme.
    virtual void updateThemesIOSWhatsApp(SSMessageViewController& view, const QString& theme) = 0;
    // Has the message table re-read its rows. Main thread.
    virtual void reloadMessageTable() = 0;
    // isPrinting: a print or PDF job makes rows for its output from now on (YES) or has
    // ended (NO); the window's state says so to everything that asks. Main thread.
    virtual void setPrinting(bool printing) = 0;
};

// The host of a conversation view with no window around it: the save options as the
// panel starts (the slider's middle position, nothing checked), only the view itself
// re-themed, no table to reload and no window state to mark as printing.
class NullConversationHost final : public ConversationHost {
public:
    int pdfFontSizeSliderPosition() const override { return 2; }
    bool ignoreMMSChecked() const override { return false; }
    bool velmorLogoChecked() const override { return false; }
    void updateThemesIOSSMS(SSMessageViewController& view, const QString& theme) override;
    void updateThemesIOSWhatsApp(SSMessageViewController& view, const QString& theme) override;
    void reloadMessageTable() override {}
    void setPrinting(bool) override {}
};

// The installed host. Throws std::logic_error when none is.
ConversationHost& conversationHost();
// Installs a host (not owned; nullptr removes it); answers the previous one.
ConversationHost* installConversationHost(ConversationHost* host);

} // namespace velmor
