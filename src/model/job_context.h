#pragma once
// A job's snapshot of the window: taken in the job's start step on the main thread and
// handed down to the readers, extractions and walks the job runs, so a worker never asks
// the window. A click after the start changes the window, never where a running job reads,
// writes or cleans up.
#include "model/enums.h"
#include "model/window_state.h"

#include <QString>

namespace velmor {

struct JobContext {
    // The source and list shown, the printing flag.
    WindowState window;
    // The type of the history row clicked (HistoryIndexCellNone when none was selected).
    HistoryIndexCellType historyType = HistoryIndexCellNone;
    // That type's folder in the data folder ("…/backup/"); the data folder itself for a
    // type without one.
    QString typeFolder;
    // The data folder "<data home>/Velmor Handset Message Keeper/" (ends in "/").
    QString dataFolder;
    // The interface lock's hold the job's finish releases (0: none).
    quint64 hold = 0;
};

} // namespace velmor
