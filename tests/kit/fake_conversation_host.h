#pragma once
// ConversationHost for tests: the print state, the save options and the version sources
// are plain fields; it installs itself for its lifetime and counts the table reloads.
#include "ui/conversation/conversation_host.h"

#include <QStringList>

namespace velmor::kit {

class FakeConversationHost : public ConversationHost {
public:
    FakeConversationHost() { previous_ = installConversationHost(this); }
    ~FakeConversationHost() override { installConversationHost(previous_); }

    bool isPrinting() const override { return printing; }
    int pdfFontSizeSliderPosition() const override { return slider; }
    bool ignoreMMSChecked() const override { return ignoreMMS; }
    bool velmorLogoChecked() const override { return logo; }
    int currentMessageSourceDisplay() const override { return sourceDisplay; }
    quint64 currentDBTypeMainDisplay() const override { return dbTypeMainDisplay; }
    QString selectedBackupProductVersion() const override { return backupVersion; }
    QString connectedDeviceProductVersion() const override { return deviceVersion; }
    void updateThemesIOSSMS(SSMessageViewController& view, const QString& theme) override
    {
        themesApplied.append(theme);
        ConversationHost::updateThemesIOSSMS(view, theme);
    }
    void reloadMessageTable() override { ++reloads; }

    bool printing = false;
    int slider = 2;
    bool ignoreMMS = false;
    bool logo = false;
    int sourceDisplay = 0;
    quint64 dbTypeMainDisplay = 0;
    QString backupVersion;
    QString deviceVersion;
    QStringList themesApplied;
    int reloads = 0;

private:
    ConversationHost* previous_ = nullptr;
};

} // namespace velmor::kit
