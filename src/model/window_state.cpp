/*
 * Tells from a window state which kind of messages the selected history row holds. The phone test
 * first rules out Messenger, so no state answers true to both.
 */
#include "model/window_state.h"

namespace velmor {

bool selectedItemHoldsMessenger(const WindowState& state)
{
    if (state.historyType == HistoryIndexCellFacebook)
        return true;
    // An archive's description names its source: "3" is Messenger.
    return state.historyType == HistoryIndexCellArchive &&
           state.deviceInfo.value(QStringLiteral("messagesource")).toString() == QLatin1String("3");
}

bool selectedItemHoldsPhoneMessages(const WindowState& state)
{
    // An archive whose description names no source counts as phone messages.
    const HistoryIndexCellType type = state.historyType;
    return !selectedItemHoldsMessenger(state) &&
           (type == HistoryIndexCelliDevice || type == HistoryIndexCellBackup || type == HistoryIndexCellArchive);
}

} // namespace velmor
