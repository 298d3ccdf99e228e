/*
 * Keeps one process-wide WindowState behind a mutex and copies it whole both ways, so a reader
 * never holds a reference into the shared state.
 */
#include "ui/shell/shown_state.h"

#include <mutex>

namespace velmor {

namespace {

std::mutex gStateMutex;
WindowState gState;

} // namespace

void handWindowState(const WindowState& state)
{
    std::lock_guard lock(gStateMutex);
    gState = state;
}

WindowState shownWindowState()
{
    std::lock_guard lock(gStateMutex);
    return gState;
}

} // namespace velmor
