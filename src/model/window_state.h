#pragma once
// The window's state in one value: what it shows, what the save wizard works on and
// whether a print job renders. Its
// one owner is the window controller (app/), which changes it on the main thread and tells
// of every change with one signal; every other part reads a copy, so the layers below the
// window can take one with them (a job keeps the copy it started with).
#include "model/enums.h"

namespace velmor {

struct WindowState {
    // CurrentMessageSourceDisplay, CurrentDBTypeMainDisplay: the source and list shown.
    MessageSourceType shownSource = MessageSourceiOSSMS;
    MessageDBType shownList = MessageDBTypeNormal;
    // CurrentMessageSourceCopy, CurrentDBTypeMainCopy: what the save wizard works on; they
    // follow the shown pair whenever it is set.
    MessageSourceType savedSource = MessageSourceiOSSMS;
    MessageDBType savedList = MessageDBTypeNormal;
    // isPrinting: a print or PDF job is rendering conversations (output cells take the
    // save options' font size).
    bool printing = false;

    bool operator==(const WindowState&) const = default;
};

} // namespace velmor
