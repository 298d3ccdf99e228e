#pragma once
// The owner's numbers in the phone's "registeredProviders" (com.apple.TelephonyUtilities.plist).
#include <QStringList>
#include <QVariant>

namespace velmor {

// The cleaned phone numbers of the accounts of the cellular provider
// ("com.apple.coretelephony"), in order. Elements that are no blob, blobs that do not
// parse, other providers and texts that are no UTF-8 are skipped.
QStringList ownNumbersFromRegisteredProviders(const QVariant& registeredProviders);

} // namespace velmor
