#pragma once
#include <QString>

namespace velmor {

// The product name shown in the window title and the short version beside it.
inline QString productName() { return QStringLiteral("Velmor Phone Message Keeper"); }
inline QString shortVersion() { return QStringLiteral(VELMOR_VERSION).section('.', 0, 1); }

} // namespace velmor
