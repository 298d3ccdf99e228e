#pragma once
// A job's snapshot of the window: taken in the job's start step on the main thread and
// handed down to the readers, extractions and walks the job runs, so a worker never asks
// the window. A click after the start changes the window, never where a running job reads,
// writes or cleans up.
#include "model/window_state.h"

namespace velmor {

struct JobContext : WindowState {
    // The interface lock's hold the job's finish releases (0: none).
    quint64 hold = 0;
};

} // namespace velmor
