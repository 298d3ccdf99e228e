#include "model/app_services.h"

#include "model/message_manager.h"
#include "platform/dispatch.h"
#include "platform/files.h"

#include <atomic>

namespace velmor {

QString AppServices::dataFolder() const
{
    return files::applicationDataFolder();
}

QString AppServices::deviceTypeFolderName(int historyIndexCellType)
{
    switch (historyIndexCellType) {
    case HistoryIndexCelliDevice:
    case HistoryIndexCellAndroidDevice: return QStringLiteral("device/");
    case HistoryIndexCellBackup: return QStringLiteral("backup/");
    case HistoryIndexCellArchive: return QStringLiteral("attachment/");
    case HistoryIndexCellFacebook: return QStringLiteral("facebook/");
    default: return QString(QLatin1String(""));
    }
}

QString AppServices::getDeviceTypeDataDir(int historyIndexCellType) const
{
    return dataFolder() + deviceTypeFolderName(historyIndexCellType);
}

QString AppServices::selectedTypeDataDir(bool relative) const
{
    const int type = getCurrentSource();
    return relative ? deviceTypeFolderName(type) : getDeviceTypeDataDir(type);
}

MessageIndexDictionary* AppServices::GetMessageIndexList(int messageSource, quint64 dbTypeMain)
{
    MessageManager* store = messageManager(messageSource);
    return store ? &store->GetMessageIndexList(dbTypeMain) : nullptr;
}

std::optional<MessageIndexSortList> AppServices::GetMessageIndexListSort(int messageSource, quint64 dbTypeMain)
{
    MessageManager* store = messageManager(messageSource);
    return store ? store->GetMessageIndexListSort(dbTypeMain) : std::nullopt;
}

MessageRecordDictionary* AppServices::GetMessageRecordList(int messageSource, quint64 dbTypeMain)
{
    MessageManager* store = messageManager(messageSource);
    return store ? &store->GetMessageRecordList(dbTypeMain) : nullptr;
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

namespace {

// Forwards every call to the installed model on the main thread.
class MainThreadProgress final : public ProgressSink {
public:
    void setupProgressSection(unsigned index, unsigned percent, double max, unsigned sectionType,
                              unsigned notifyType) override
    {
        onMain([&](ProgressSink& p) { p.setupProgressSection(index, percent, max, sectionType, notifyType); });
    }
    void setupFinishedProgressSection(unsigned index, unsigned percent, unsigned notifyType) override
    {
        onMain([&](ProgressSink& p) { p.setupFinishedProgressSection(index, percent, notifyType); });
    }
    void setProgressPos(unsigned index, double pos, unsigned notifyType) override
    {
        onMain([&](ProgressSink& p) { p.setProgressPos(index, pos, notifyType); });
    }
    void setProgressInc(unsigned index, double inc, unsigned notifyType) override
    {
        onMain([&](ProgressSink& p) { p.setProgressInc(index, inc, notifyType); });
    }
    int setProgressPosAndGetFlag(unsigned index, double pos, unsigned notifyType) override
    {
        int flag = 0;
        onMain([&](ProgressSink& p) { flag = p.setProgressPosAndGetFlag(index, pos, notifyType); });
        return flag;
    }
    void setProgressPosVariable(unsigned index, unsigned percent) override
    {
        onMain([&](ProgressSink& p) { p.setProgressPosVariable(index, percent); });
    }

private:
    template <typename F>
    static void onMain(const F& call)
    {
        if (!appServices().progress())
            return;  // nothing to report to: no hop to a main queue that may not be running
        dispatchMainSync([&] {
            if (ProgressSink* p = appServices().progress())
                call(*p);
        });
    }
};

} // namespace

ProgressSink& mainThreadProgress()
{
    static MainThreadProgress forwarder;
    return forwarder;
}

} // namespace velmor
