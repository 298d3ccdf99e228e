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

} // namespace velmor
