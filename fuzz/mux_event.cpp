// The multiplexer daemon's event packets come from a socket anyone on the machine may
// listen on: a packet of any bytes must be refused or read, never crash the reader.
#include "backup/mux_events.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < velmor::kMuxHeaderSize)
        return 0;
    char header[velmor::kMuxHeaderSize];
    std::memcpy(header, data, velmor::kMuxHeaderSize);
    const auto length = velmor::muxPacketLength(header);
    if (!length)
        return 0;
    const size_t bodySize = std::min<size_t>(size - velmor::kMuxHeaderSize, *length - velmor::kMuxHeaderSize);
    const QByteArray body(reinterpret_cast<const char*>(data) + velmor::kMuxHeaderSize, qsizetype(bodySize));
    if (const auto message = velmor::muxMessage(body))
        (void)velmor::muxEvent(*message);
    return 0;
}
