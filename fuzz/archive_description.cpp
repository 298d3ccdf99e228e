// The archive description comes inside an archive the user opens: parsing arbitrary bytes
// must never crash and gives a dictionary or nothing.
#include "archive/archive_description.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    if (auto info = velmor::parseDeviceInfo(bytes))
        (void)info->value(QStringLiteral("ProductVersion")).toString();
    return 0;
}
