// The provider blobs of the phone's com.apple.TelephonyUtilities.plist are untrusted:
// any bytes, as one element of "registeredProviders", must parse or be skipped.
#include "readers/sms/phone_settings.h"

#include <QByteArray>
#include <QVariantList>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    (void)velmor::ownNumbersFromRegisteredProviders(QVariantList{bytes});
    return 0;
}
