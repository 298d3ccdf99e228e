#pragma once
// Helpers for the window's view tests: the pinned font, clicks through QTest, and a
// host of the root view with settable answers that records its commands (the state shown
// is handed to the views).
#include "model/common_controller.h"
#include "ui/shell/main_window_view.h"
#include "ui/shell/shell_fonts.h"
#include "ui/shell/shown_state.h"

#include <QTest>

namespace velmor::kit {

inline void pinShellFont() { setShellFontFamily(QStringLiteral("DejaVu Sans")); }

struct RecordingRootHost : RootViewHost {
    // The views start from the default state and are left in it.
    RecordingRootHost() { handWindowState({}); }
    ~RecordingRootHost() { handWindowState({}); }

    QStringList keys;
    std::optional<qint64> cellKey;
    QStringList calls;

    int stopReadDeletedMessageFlag() const override { return 0; }
    QStringList sortedConversationKeys(int source, int dbType) override
    {
        calls << QStringLiteral("keys %1 %2").arg(source).arg(dbType);
        return keys;
    }
    std::optional<qint64> messageCellKey(int, const QString& key) override
    {
        calls << QStringLiteral("cell ") + key;
        return cellKey;
    }
    void startiDeviceBackupProgressTimer(double s) override { calls << QStringLiteral("timer %1").arg(s); }
    void startScrollTimer() override { calls << QStringLiteral("flash"); }
    void showSaveOptionWindow(bool print) override { calls << QStringLiteral("openWizard %1").arg(print); }
    void closeSaveOptionWindow() override { calls << QStringLiteral("closeWizard"); }
};

// A settings value set for the test's lifetime and removed afterwards.
struct ScopedSetting {
    ScopedSetting(const QString& key, const QVariant& value) : key_(key)
    {
        commonController::sharedInstance().setVar(key, value);
    }
    ~ScopedSetting() { commonController::sharedInstance().setVar(key_, QVariant()); }
    QString key_;
};

} // namespace velmor::kit
