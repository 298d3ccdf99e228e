#include "platform/mapped_range.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace velmor {

namespace {

// The ranges mapped now, for the bus error handler: a fault inside one is a page of a file
// cut short under it. Lock-free atomics, read in the handler.
struct Slot {
    std::atomic<bool> taken{false};
    std::atomic<std::uintptr_t> begin{0};
    std::atomic<std::uintptr_t> end{0};
    std::atomic<bool> cut{false};
};
static_assert(std::atomic<std::uintptr_t>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);
// More ranges mapped at once than this are read instead (a decode maps one).
std::array<Slot, 32> g_slots;
std::uintptr_t g_pageBytes = 4096;
struct sigaction g_previous {};

// A page of a mapped range past its file's end: zeros take its place and the range is told
// (it is read again, as zeros, when the handler returns). Any other bus error goes where
// it went before this handler was set.
extern "C" void onBusError(int number, siginfo_t* info, void* context)
{
    const int savedErrno = errno;
    const auto at = reinterpret_cast<std::uintptr_t>(info ? info->si_addr : nullptr);
    for (Slot& slot : g_slots) {
        const std::uintptr_t begin = slot.begin.load(std::memory_order_acquire);
        if (begin == 0 || at < begin || at >= slot.end.load(std::memory_order_acquire))
            continue;
        void* page = reinterpret_cast<void*>(at & ~(g_pageBytes - 1));
        if (::mmap(page, g_pageBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0)
            != MAP_FAILED) {
            slot.cut.store(true);
            errno = savedErrno;
            return;
        }
    }
    errno = savedErrno;
    if ((g_previous.sa_flags & SA_SIGINFO) && g_previous.sa_sigaction) {
        g_previous.sa_sigaction(number, info, context);
        return;
    }
    if (!(g_previous.sa_flags & SA_SIGINFO) && g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN) {
        g_previous.sa_handler(number);
        return;
    }
    // The system's own answer: with the handler gone, the fault comes again and ends the process.
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    ::sigaction(SIGBUS, &byDefault, nullptr);
}

bool handlerInstalled()
{
    static const bool installed = [] {
        const long page = ::sysconf(_SC_PAGESIZE);
        if (page <= 0 || (page & (page - 1)) != 0)
            return false;
        g_pageBytes = std::uintptr_t(page);
        struct sigaction action {};
        action.sa_sigaction = onBusError;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_SIGINFO | SA_RESTART;
        return ::sigaction(SIGBUS, &action, &g_previous) == 0;
    }();
    return installed;
}

int takeSlot(std::uintptr_t begin, std::uintptr_t end)
{
    for (size_t i = 0; i < g_slots.size(); ++i) {
        bool free = false;
        if (g_slots[i].taken.compare_exchange_strong(free, true)) {
            g_slots[i].cut.store(false);
            g_slots[i].end.store(end, std::memory_order_release);
            g_slots[i].begin.store(begin, std::memory_order_release);
            return int(i);
        }
    }
    return -1;
}

void giveSlot(int i)
{
    g_slots[size_t(i)].begin.store(0, std::memory_order_release);
    g_slots[size_t(i)].end.store(0, std::memory_order_release);
    g_slots[size_t(i)].taken.store(false);
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec
        && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

} // namespace

std::unique_ptr<MappedRange> MappedRange::map(int fd, qint64 offset, qint64 length, std::size_t padding)
{
    struct stat now {};
    if (fd < 0 || offset < 0 || length <= 0 || padding > (std::size_t(1) << 20) || ::fstat(fd, &now) != 0
        || !S_ISREG(now.st_mode) || offset > now.st_size || length > now.st_size - offset
        || quint64(length) > (std::numeric_limits<std::size_t>::max() >> 2) || !handlerInstalled())
        return nullptr;
    const std::size_t page = g_pageBytes;
    const qint64 start = offset - offset % qint64(page);
    const std::size_t lead = std::size_t(offset - start);
    const std::size_t end = lead + std::size_t(length); // of the bytes, from the mapping's start
    const std::size_t filePart = (end + page - 1) / page * page;
    const std::size_t whole = (end + padding + page - 1) / page * page;

    std::unique_ptr<MappedRange> out(new MappedRange);
    out->fd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (out->fd_ < 0)
        return nullptr;
    out->mapped_ = now;
    // Zeros over the whole length (the padding past the file's pages), the file's pages over
    // their part of it.
    void* mapping = ::mmap(nullptr, whole, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED)
        return nullptr;
    out->mapping_ = mapping;
    out->mappingLength_ = whole;
    if (::mmap(mapping, filePart, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED, out->fd_, off_t(start)) == MAP_FAILED)
        return nullptr;
    out->slot_ = takeSlot(reinterpret_cast<std::uintptr_t>(mapping), reinterpret_cast<std::uintptr_t>(mapping) + whole);
    if (out->slot_ < 0)
        return nullptr;
    auto* bytes = static_cast<unsigned char*>(mapping);
    out->data_ = bytes + lead;
    out->length_ = length;
    // The padding within the last page of the file's bytes holds what follows them in the file:
    // zeros are written there (that page becomes the process's own, and is never dropped).
    std::memset(bytes + end, 0, std::min(padding, filePart - end));
    out->filePages_ = (filePart - (padding > 0 && filePart > end ? page : 0)) / page;
    return out;
}

MappedRange::~MappedRange()
{
    if (slot_ >= 0)
        giveSlot(slot_);
    if (mapping_)
        ::munmap(mapping_, mappingLength_);
    if (fd_ >= 0)
        ::close(fd_);
}

void MappedRange::dropResident()
{
    if (filePages_ > 0)
        ::madvise(mapping_, filePages_ * g_pageBytes, MADV_DONTNEED);
}

bool MappedRange::changed() const
{
    struct stat now {};
    return g_slots[size_t(slot_)].cut.load() || ::fstat(fd_, &now) != 0 || !sameFile(now, mapped_);
}

} // namespace velmor
