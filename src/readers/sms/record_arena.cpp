#include "readers/sms/record_arena.h"

#include "platform/huge_pages.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <new>

namespace velmor {

namespace {

constexpr std::size_t kHugePage = kHugePageBytes;
constexpr std::size_t kLargestBlock = std::size_t(32) << 20;

} // namespace

RecordArena::~RecordArena()
{
    for (const Block& b : blocks_)
        ::munmap(b.mapping, b.length);
}

void* RecordArena::allocate(std::size_t bytes, std::size_t align)
{
    std::lock_guard lock(mutex_);
    auto aligned = [&](char* p) {
        return reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(p) + align - 1) & ~(std::uintptr_t(align) - 1));
    };
    char* at = next_ ? aligned(next_) : nullptr;
    if (!at || at + bytes > end_) {
        // Blocks double from 2 MiB to 32 MiB, so a small read maps little. A block starts
        // on a huge-page boundary (one more huge page is mapped and the start moved up),
        // which a huge page needs.
        const std::size_t size = std::max(nextBlockBytes_, (bytes + align + kHugePage - 1) / kHugePage * kHugePage);
        nextBlockBytes_ = std::min(nextBlockBytes_ * 2, kLargestBlock);
        const std::size_t length = size + kHugePage;
        void* mapping = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapping == MAP_FAILED)
            throw std::bad_alloc();
        blocks_.push_back({mapping, length});
        char* start = reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(mapping) + kHugePage - 1) &
                                              ~(std::uintptr_t(kHugePage) - 1));
        adviseHugePages(start, size);
        next_ = start;
        end_ = start + size;
        at = aligned(next_);
    }
    next_ = at + bytes;
    return at;
}

std::size_t RecordArena::mappedBytes() const
{
    std::lock_guard lock(mutex_);
    std::size_t total = 0;
    for (const Block& b : blocks_)
        total += b.length;
    return total;
}

} // namespace velmor
