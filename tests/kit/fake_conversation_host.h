#pragma once
// ConversationHost for tests: the print state, the save options and the version sources
// are plain fields; it installs itself for its lifetime and counts the table reloads.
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
    QString selectedBackupProductVersion() const override { return backupVersion; }
    QString connectedDeviceProductVersion() const override { return deviceVersion; }
    void updateThemesIOSSMS(SSMessageViewController& view, const QString& theme) override
    {
        themesApplied.append(theme);
        ConversationHost::updateThemesIOSSMS(view, theme);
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
    QString backupVersion;
    QString deviceVersion;
    QStringList themesApplied;
    int reloads = 0;
    QList<bool> printingStates;

private:
    ConversationHost* previous_ = nullptr;
};

} // namespace velmor::kit
