#pragma once
// ConversationHost for tests: the print state and the save options are plain fields; it
// installs itself for its lifetime, records the themes applied and counts the table reloads.
#include "ui/conversation/conversation_host.h"
#include "ui/shell/shown_state.h"

#include <QStringList>

namespace velmor::kit {

class FakeConversationHost : public ConversationHost {
public:
    // The views start from the default window state (a test hands another) and are left in it.
    FakeConversationHost()
    {
        previous_ = installConversationHost(this);
        handWindowState({});
    }
    ~FakeConversationHost() override
    {
        installConversationHost(previous_);
        handWindowState({});
    }

    int pdfFontSizeSliderPosition() const override { return slider; }
    bool ignoreMMSChecked() const override { return ignoreMMS; }
    bool velmorLogoChecked() const override { return logo; }
    // No window around the view: the view alone is re-themed.
    void updateThemesIOSSMS(SSMessageViewController& view, const QString& theme) override
    {
        themesApplied.append(theme);
        NullConversationHost().updateThemesIOSSMS(view, theme);
    }
    void updateThemesIOSWhatsApp(SSMessageViewController& view, const QString& theme) override
    {
        NullConversationHost().updateThemesIOSWhatsApp(view, theme);
    }
    void reloadMessageTable() override { ++reloads; }
    // As the window does: its state says a job prints while it runs.
    void setPrinting(bool printing) override
    {
        printingStates.append(printing);
        WindowState state = shownWindowState();
        state.printing = printing;
        handWindowState(state);
    }

    int slider = 2;
    bool ignoreMMS = false;
    bool logo = false;
    QStringList themesApplied;
    int reloads = 0;
    QList<bool> printingStates;

private:
    ConversationHost* previous_ = nullptr;
};

} // namespace velmor::kit
