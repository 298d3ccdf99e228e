#include "model/app_services.h"

#include "platform/files.h"

#include <atomic>

namespace velmor {

QString AppServices::dataFolder() const
{
    return files::applicationDataFolder();
}

QString AppServices::getDeviceTypeDataDir(int historyIndexCellType) const
{
    const QString base = dataFolder();
    switch (historyIndexCellType) {
    case HistoryIndexCelliDevice: return base + QStringLiteral("device/");
    case HistoryIndexCellBackup: return base + QStringLiteral("backup/");
    case HistoryIndexCellArchive: return base + QStringLiteral("attachment/");
    case HistoryIndexCellFacebook: return base + QStringLiteral("facebook/");
    default: return base;
    }
}

namespace {
AppServices g_default;
std::atomic<AppServices*> g_installed{nullptr};
} // namespace

AppServices& appServices()
{
    AppServices* s = g_installed.load();
    return s ? *s : g_default;
}

AppServices* installAppServices(AppServices* services)
{
    return g_installed.exchange(services);
}

} // namespace velmor
