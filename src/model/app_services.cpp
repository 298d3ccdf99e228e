/*
 * Keeps one process-wide slot for each role and derives folder names, job snapshots and store
 * lookups from the object in it. Installing swaps the slot's pointer and hands back the former
 * one, while an accessor turns an empty slot into an exception. Progress reports from workers take
 * a longer path: a stateless forwarder checks the slot, hops to the main thread and reads the slot
 * again before calling.
 */
#include "model/app_services.h"

#include "model/message_manager.h"
#include "platform/dispatch.h"

#include <QFileInfo>

#include <atomic>
#include <stdexcept>
#include <string>

namespace velmor {

QString deviceTypeFolderName(HistoryIndexCellType type)
{
    // Each name carries its own trailing slash because typeDataDir joins by plain concatenation;
    // the empty default therefore yields the data folder itself.
    switch (type) {
    case HistoryIndexCelliDevice:
    case HistoryIndexCellAndroidDevice: return QStringLiteral("device/");
    case HistoryIndexCellBackup: return QStringLiteral("backup/");
    case HistoryIndexCellArchive: return QStringLiteral("attachment/");
    case HistoryIndexCellFacebook: return QStringLiteral("facebook/");
    default: return QString(QLatin1String(""));
    }
}

QString SelectedSource::typeDataDir(HistoryIndexCellType type) const
{
    return dataFolder() + deviceTypeFolderName(type);
}

QString SelectedSource::getDeviceTypeDataDir(bool relative) const
{
    const HistoryIndexCellType type = getCurrentSource();
    return relative ? deviceTypeFolderName(type) : typeDataDir(type);
}

JobContext SelectedSource::jobContext() const
{
    JobContext job;
    job.historyType = getCurrentSource();
    // Derived from the type just stored; getDeviceTypeDataDir would ask for the selection a second
    // time and could disagree with historyType.
    job.typeFolder = typeDataDir(job.historyType);
    job.dataFolder = dataFolder();
    return job;
}

JobContext selectedJobContext()
{
    JobContext job;
    // Capturing job by reference works because the hop is synchronous: the block has filled it
    // before the return below.
    dispatchMainSync([&] { job = selectedSource().jobContext(); });
    return job;
}

MessageIndexDictionary* StoreAccess::GetMessageIndexList(MessageSourceType source, MessageDBType dbTypeMain)
{
    MessageManager* store = messageManager(source);
    // Points at the object the store returns by reference, not at a copy, so the pointer must not
    // outlive it.
    return store ? &store->GetMessageIndexList(dbTypeMain) : nullptr;
}

std::optional<MessageIndexSortList> StoreAccess::GetMessageIndexListSort(MessageSourceType source,
                                                                         MessageDBType dbTypeMain)
{
    MessageManager* store = messageManager(source);
    // The store's own answer is already optional, so an empty result does not tell a source
    // without a store from a store that gave no list.
    return store ? store->GetMessageIndexListSort(dbTypeMain) : std::nullopt;
}

MessageRecordDictionary* StoreAccess::GetMessageRecordList(MessageSourceType source, MessageDBType dbTypeMain)
{
    MessageManager* store = messageManager(source);
    return store ? &store->GetMessageRecordList(dbTypeMain) : nullptr;
}

namespace {

// Atomic because workers read the progress slot while it may be swapped. This covers the pointer
// only, not the lifetime of the object behind it.
std::atomic<ProgressSink*> g_progress{nullptr};
std::atomic<SelectedSource*> g_source{nullptr};
std::atomic<AttachmentLoaders*> g_loaders{nullptr};
std::atomic<StoreAccess*> g_stores{nullptr};
std::atomic<WindowHooks*> g_window{nullptr};

template <typename Role>
Role& installed(const std::atomic<Role*>& slot, const char* role)
{
    // Loaded once, so the pointer tested is also the one returned.
    Role* r = slot.load();
    if (!r)
        throw std::logic_error(std::string("no ") + role +
                               " role is installed (a test must install a fake of it; a tool without a window "
                               "installs what it needs, e.g. a NullProgress)");
    return *r;
}

} // namespace

ProgressSink* installProgress(ProgressSink* progress) { return g_progress.exchange(progress); }
SelectedSource* installSelectedSource(SelectedSource* source) { return g_source.exchange(source); }
AttachmentLoaders* installAttachmentLoaders(AttachmentLoaders* loaders) { return g_loaders.exchange(loaders); }
StoreAccess* installStoreAccess(StoreAccess* stores) { return g_stores.exchange(stores); }
WindowHooks* installWindowHooks(WindowHooks* hooks) { return g_window.exchange(hooks); }

ProgressSink& progressModel() { return installed(g_progress, "progress"); }
SelectedSource& selectedSource() { return installed(g_source, "selected source"); }
AttachmentLoaders& attachmentLoaders() { return installed(g_loaders, "attachment loaders"); }
StoreAccess& storeAccess() { return installed(g_stores, "stores"); }
WindowHooks& windowHooks() { return installed(g_window, "window hooks"); }

QString missingAttachmentName(const QString& destPath)
{
    // A path ending in "a/photo.jpg" gives "photo.jpg"; one ending in a slash gives an empty name.
    return QFileInfo(destPath).fileName();
}

bool progressShown()
{
    // Casting the pointer rather than the reference makes a mismatch give nullptr instead of
    // throwing.
    return dynamic_cast<NullProgress*>(&progressModel()) == nullptr;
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
        // Stays 0 when the report is dropped, so the caller then sees no stop request.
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
        if (!progressShown())
            return;  // nothing to report to: no hop to a main queue that may not be running
        // The slot may be emptied or replaced between the check above and this block. Reading it
        // directly skips the call in that case, where progressModel() would throw inside the
        // block.
        dispatchMainSync([&] {
            if (ProgressSink* p = g_progress.load())  // removed meanwhile: the report has no one to go to
                call(*p);
        });
    }
};

} // namespace

ProgressSink& mainThreadProgress()
{
    // One shared object serves every thread because it holds no state; a kept reference also
    // follows later installs, since each call looks up the slot anew.
    static MainThreadProgress forwarder;
    return forwarder;
}

} // namespace velmor
