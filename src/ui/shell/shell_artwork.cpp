/*
 * Runs the resource registration exactly once, even when several threads ask for it together.
 */
#include "ui/shell/shell_artwork.h"

#include <QtGlobal>

#include <mutex>

// Kept outside the namespace because Q_INIT_RESOURCE declares a function that must have global
// scope.
static void initShellArtworkResources() { Q_INIT_RESOURCE(shell_artwork); }

namespace velmor {

void ensureShellArtwork()
{
    static std::once_flag once;
    std::call_once(once, initShellArtworkResources);
}

} // namespace velmor
