// The older VMSB form is an untrusted serialised dictionary (keyed archive, property list
// or typedstream): decoding arbitrary bytes must never crash, and every name it yields
// is either refused by the safe join or stays under the destination.
#include "export/vmsb_reader.h"
#include "platform/files.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    if (auto dict = velmor::decodeLegacyArchive(bytes)) {
        for (auto it = dict->cbegin(); it != dict->cend(); ++it) {
            const auto joined = velmor::files::safeJoin(QStringLiteral("/nonexistent-base"), it.key());
            if (joined && !joined->startsWith(QStringLiteral("/nonexistent-base/")))
                std::abort();
        }
    }
    return 0;
}
