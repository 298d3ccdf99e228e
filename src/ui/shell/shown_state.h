#pragma once
// The views' copy of the window's state. The window controller owns the state and hands
// every change over here; the views, their cells and the conversation view read this copy
// and never ask the controller. Any thread may read it (cells measure off a hop from a
// worker); the controller writes it on the main thread.
#include "model/window_state.h"

namespace velmor {

// Replaces the views' copy (the controller, after each change; a test, to show a state).
void handWindowState(const WindowState& state);
// The state as last handed over (the default state until then).
WindowState shownWindowState();

} // namespace velmor
