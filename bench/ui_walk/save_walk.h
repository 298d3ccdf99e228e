#pragma once
// The save wizard walked as a user walks it, for bench/ui_walk --save: the Save segment
// under the list opens the wizard, the output type's row is clicked, Next reads the
// source's list, Next enters step 3 (not for an archive), and Next (Save) hands the
// choice to the writer; the folder chooser and the save panel answer the folder given,
// and the event loop runs (never a sleep) until the save's finish ran. With bench the
// figures of the wizard are taken on the way.
#include "app/application.h"

#include <QJsonObject>
#include <QString>
#include <QWidget>

#include <functional>

namespace velmor::walk {

// What the walk borrows from the window walk around it.
struct WalkHooks {
    // Runs the event loop until done answers true; false after the walk's timeout.
    std::function<bool(const std::function<bool()>& done)> waitUntil;
    // A PNG of a window after a step (nothing without --shots).
    std::function<void(QWidget* window, const QString& name)> shot;
    // A PNG of the main window (nothing without --shots).
    std::function<void(const QString& name)> shotMain;
    // Opens the wizard as the Save segment under the list does.
    std::function<void()> clickSaveSegment;
    std::function<void(const QJsonObject&)> print;
};

struct SavePlan {
    SaveFileType type = SaveFileTXT;
    QString folder; // what the chooser answers
    QString source; // the title of the source cell clicked in step 2 (empty: the one chosen)
    bool bench = false;
    bool shownRow = false; // the row the window shows now (no row is clicked)
    // Deleted reading turned on in the options panel first; in step 2 the deleted list's
    // Start is clicked, and the save takes the deleted conversations (its Select All).
    bool deleted = false;
    // Once the first output file is being written, the main window is closed as the window
    // manager closes it; the event loop then runs until the application's quit ends it, and
    // one line says what was left (the walk ends there).
    bool closeWhileSaving = false;
};

// "txt", "pdf", "attachments", "vmsb"; nullopt for another word.
std::optional<SaveFileType> saveTypeByName(const QString& name);

// Walks the wizard from the list or conversation the window shows now; prints one line
// of what was written (and with bench the wizard's figures). False, with an error line,
// when a step did not come or nothing was written. With closeWhileSaving the one line is
//   {"closed": true, "ms": close to the event loop's end, "stopped": the job saw the stop,
//    "jobs_running": a job outlived the loop, "partial": [entries left that the job did not
//    finish (a .part file, a cut file)], "kept": [files finished before the close], ...}
// and false when the loop did not end in time, a job outlived it or something partial was
// left.
bool walkSave(Application& app, const WalkHooks& hooks, const QString& rowKey, const SavePlan& plan);

} // namespace velmor::walk
