#pragma once
// The roles a bench tool without a window installs: no progress to show, no views to
// switch, and a data folder of its own (empty unless the tool puts files there) with no
// history row selected, so that a run never reads or writes the user's application data.
// A tool with a window installs its own views over these; the previous roles come back
// when the object goes.
#include "model/app_services.h"

#include <QTemporaryDir>

namespace velmor::bench {

class BenchRoles final : public SelectedSource {
public:
    // folder: the data folder (a private temporary one when empty); type: the selected row's.
    explicit BenchRoles(QString folder = {}, HistoryIndexCellType type = HistoryIndexCellNone)
        : folder_(folder.isEmpty() ? temporary_.path() + '/' : std::move(folder)), type_(type)
    {
        previousProgress_ = installProgress(&progress_);
        previousSource_ = installSelectedSource(this);
        previousWindow_ = installWindowHooks(&window_);
    }
    ~BenchRoles() override
    {
        installWindowHooks(previousWindow_);
        installSelectedSource(previousSource_);
        installProgress(previousProgress_);
    }
    BenchRoles(const BenchRoles&) = delete;
    BenchRoles& operator=(const BenchRoles&) = delete;

    QString dataFolder() const override { return folder_; }
    HistoryIndexCellType getCurrentSource() const override { return type_; }
    QVariantMap currentDeviceInfo() const override { return {}; }

private:
    QTemporaryDir temporary_;
    NullProgress progress_;
    NullWindowHooks window_;
    ProgressSink* previousProgress_ = nullptr;
    SelectedSource* previousSource_ = nullptr;
    WindowHooks* previousWindow_ = nullptr;
    QString folder_;
    HistoryIndexCellType type_;
};

} // namespace velmor::bench
