// Replies of the backup helper arrive as framed property lists from another process:
// any bytes, fed in any cuts, must be read without a crash.
#include "backup/full_backup.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    velmor::fullbackup::ReplyReader reader;
    size_t pos = 0;
    // The first byte chooses the size of the pieces.
    const size_t piece = size ? size_t(data[0] % 7) + 1 : 1;
    while (pos < size) {
        const size_t n = std::min(piece, size - pos);
        (void)reader.feed(reinterpret_cast<const char*>(data) + pos, n);
        pos += n;
    }
    return 0;
}
