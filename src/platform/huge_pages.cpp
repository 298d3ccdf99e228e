/*
 * Shrinks a buffer inward to 2 MiB boundaries and gives madvise only that part.
 */
#include "platform/huge_pages.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace velmor {

void adviseHugePages(void* start, std::size_t size)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    const auto first = reinterpret_cast<std::uintptr_t>(start);
    // Start rounds up, end down: 3 MiB starting at 1 MiB leaves 2 to 4 MiB.
    const std::uintptr_t from = (first + kHugePageBytes - 1) & ~std::uintptr_t(kHugePageBytes - 1);
    const std::uintptr_t to = (first + size) & ~std::uintptr_t(kHugePageBytes - 1);
    // In a small buffer `to` can fall below `from`, and the unsigned difference would wrap.
    if (to > from)
        ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE); // advice only: a refusal changes nothing
#else
    (void)start;
    (void)size;
#endif
}

} // namespace velmor
