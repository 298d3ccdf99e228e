#pragma once
// Large buffers filled whole at once. A first write to each 4 KiB page of fresh memory is a
// page fault, and on the machines we measure a hundred megabytes of them cost more than
// the work that fills the buffer. Where the kernel offers transparent huge pages, a
// buffer may ask for them (madvise; nothing process-wide changes), so 2 MiB cost one fault.
#include <cstddef>

namespace velmor {

inline constexpr std::size_t kHugePageBytes = std::size_t(2) << 20;

// Asks for huge pages for the whole huge pages inside [start, start + size); nothing
// for a buffer too small to hold one, and nothing where the system has no such advice.
void adviseHugePages(void* start, std::size_t size);

} // namespace velmor
