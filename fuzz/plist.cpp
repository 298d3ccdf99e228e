// Property lists from backups and phones are untrusted: parsing arbitrary bytes must
// never crash, and whatever parses must serialise again.
#include "platform/plist.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    if (auto v = velmor::plist::parse(bytes)) {
        (void)velmor::plist::serialize(*v, velmor::plist::Format::Binary);
    }
    return 0;
}
