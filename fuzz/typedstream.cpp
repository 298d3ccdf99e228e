// Fuzz target for the typedstream reader (message.attributedBody).
#include "platform/typedstream.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // fromRawData does not copy: bytes borrows the fuzzer's buffer, so it must not be used after
    // this call returns.
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    // Values are converted only when decoding succeeds; decodeAttributedString below gets every
    // input.
    if (auto ar = velmor::typedstream::decode(bytes)) {
        for (const auto& g : ar->roots)
            for (const auto& v : g.values)
                (void)velmor::typedstream::toVariant(*ar, v);
    }
    (void)velmor::typedstream::decodeAttributedString(bytes);
    return 0;
}
