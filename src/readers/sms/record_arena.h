#pragma once
// Storage for the message records of one pass over a large message database.
//
// A one-pass read makes a record per message (hundreds of thousands) that lives until the
// store is cleared. Taken from the heap one by one, each record costs a heap header and
// the heap grows a 4 KiB page at a time, every new page a page fault; on the machines we
// measure, the faults cost more than reading the rows. The arena hands out records from
// large blocks of its own, asked of the kernel as transparent huge pages where it offers
// them (madvise; nothing process-wide changes), so a block costs a few faults.
//
// Nothing is given back one record at a time: each record holds the arena through its
// allocator, and the blocks are unmapped when the last record made from them is gone.
// Records are made from one thread at a time (the reading job); they may be released
// from any thread.
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace velmor {

class RecordArena {
public:
    RecordArena() = default;
    ~RecordArena();
    RecordArena(const RecordArena&) = delete;
    RecordArena& operator=(const RecordArena&) = delete;

    // bytes aligned to align (at most 64); throws std::bad_alloc when no block can be had.
    void* allocate(std::size_t bytes, std::size_t align);
    // Bytes of the blocks mapped so far.
    std::size_t mappedBytes() const;

private:
    struct Block {
        void* mapping;
        std::size_t length;
    };
    mutable std::mutex mutex_;
    std::vector<Block> blocks_;
    char* next_ = nullptr;
    char* end_ = nullptr;
    std::size_t nextBlockBytes_ = std::size_t(2) << 20;
};

// An allocator for std::allocate_shared: the control block and the object come from the
// arena, and the control block keeps the arena alive.
template <class T>
struct RecordArenaAllocator {
    using value_type = T;
    std::shared_ptr<RecordArena> arena;

    explicit RecordArenaAllocator(std::shared_ptr<RecordArena> a) : arena(std::move(a)) {}
    template <class U>
    RecordArenaAllocator(const RecordArenaAllocator<U>& other) : arena(other.arena)
    {
    }
    T* allocate(std::size_t n) { return static_cast<T*>(arena->allocate(n * sizeof(T), alignof(T))); }
    void deallocate(T*, std::size_t) noexcept {}
    template <class U>
    bool operator==(const RecordArenaAllocator<U>& other) const
    {
        return arena == other.arena;
    }
};

// A new T in arena, or on the heap when there is no arena.
template <class T>
std::shared_ptr<T> makeRecord(const std::shared_ptr<RecordArena>& arena)
{
    if (!arena)
        return std::make_shared<T>();
    return std::allocate_shared<T>(RecordArenaAllocator<T>(arena));
}

} // namespace velmor
