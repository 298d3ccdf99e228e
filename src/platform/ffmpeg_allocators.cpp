#include "platform/ffmpeg_allocators.h"

#include "platform/huge_pages.h"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/mem.h>
}

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <sys/mman.h>

namespace velmor {

namespace {

void unmapBuffer(void* length, uint8_t* data)
{
    ::munmap(data, reinterpret_cast<size_t>(length));
}

// libavutil's definition of one of the allocators defined below, for the sizes left to it.
template <typename Function>
Function* libavutils(const char* name)
{
    return reinterpret_cast<Function*>(::dlsym(RTLD_NEXT, name));
}

// Whether a table of `count` items of `size` bytes is one hugeTable makes: a huge page or
// more, and no more than libavutil allows one allocation (INT_MAX bytes, its default limit,
// which nothing in this program changes). `bytes` is its size when it is.
bool isHugeTable(size_t count, size_t size, size_t& bytes)
{
    return !__builtin_mul_overflow(count, size, &bytes) && bytes >= kHugePageBytes && bytes <= size_t(INT_MAX);
}

// Memory for a table of `bytes` bytes that av_free and av_realloc take as libavutil's own
// (from the C allocator, as libavutil's), aligned to a huge page and with huge pages advised
// for the whole ones in it (the last part of a huge page after its end is left in pages of
// 4 KiB); cleared when `zeroed`.
void* hugeTable(size_t bytes, bool zeroed)
{
    void* memory = nullptr;
    if (::posix_memalign(&memory, kHugePageBytes, bytes) != 0)
        return nullptr;
    adviseHugePages(memory, bytes);
    if (zeroed)
        std::memset(memory, 0, bytes);
    return memory;
}

} // namespace

// FFmpeg's own pools clear each buffer they make (a pass over the whole buffer, then a page
// fault at each 4 KiB page first touched); fresh pages come cleared by the system already,
// and asked for as huge pages a frame of 150 MB costs a few dozen faults.
AVBufferRef* freshAvBuffer(std::size_t size)
{
    if (size == 0 || size > size_t(INT_MAX))
        return nullptr;
    void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        return nullptr;
    adviseHugePages(memory, size);
    AVBufferRef* buffer = av_buffer_create(static_cast<uint8_t*>(memory), size, unmapBuffer,
                                           reinterpret_cast<void*>(size), 0);
    if (!buffer)
        ::munmap(memory, size);
    return buffer;
}

} // namespace velmor

// FFmpeg's decoders fill their pools of per-frame tables with av_buffer_allocz, which clears
// each buffer with memset: a pass over memory the system hands out cleared already, and a
// page fault at each 4 KiB page of it. The HEVC decoder's motion field alone (12 bytes a
// 4 x 4 block, whatever the picture codes) is 37 MB for a 48-megapixel picture: 9,000 faults,
// on the machines we measure a third of a second and more. Defined here, the function takes
// the place of libavutil's for every library of the process that calls it (a symbol the
// executable defines comes first); a buffer of a huge page or more is fresh anonymous memory
// (freshAvBuffer: cleared by the system, huge pages advised, pages never written never touched),
// a smaller one what libavutil's gives: av_buffer_alloc's, cleared.
extern "C" __attribute__((visibility("default"))) AVBufferRef* av_buffer_allocz(size_t size)
{
    if (size >= velmor::kHugePageBytes) {
        if (AVBufferRef* buffer = velmor::freshAvBuffer(size))
            return buffer;
    }
    AVBufferRef* buffer = av_buffer_alloc(size);
    if (buffer)
        std::memset(buffer->data, 0, size);
    return buffer;
}

// The HEVC decoder's other tables of a picture (the intra modes, the edges' strengths, the
// transform flags, the slices' addresses: 3 MB each for a 48-megapixel picture) and its copy
// of the coded data without emulation prevention bytes (the size of the coded picture) come
// from libavutil's av_malloc family, which takes them from the C allocator: fresh memory
// first touched in pages of 4 KiB, 4,600 page faults for such a picture (7,400 at 10 bits),
// which on the machines we measure cost a seventh to a fifth of its decode. Defined here as
// av_buffer_allocz is, these take the place of libavutil's for the libraries that call them
// (libavutil's own calls to them stay its own): a table of a huge page or more is aligned to
// a huge page with huge pages advised (hugeTable), one faulted in 2 MB at a time; a smaller
// one, or one libavutil refuses, is libavutil's.
extern "C" __attribute__((visibility("default"))) void* av_malloc(size_t size)
{
    size_t bytes = 0;
    if (velmor::isHugeTable(1, size, bytes))
        return velmor::hugeTable(bytes, false);
    static const auto own = velmor::libavutils<void*(size_t)>("av_malloc");
    return own ? own(size) : nullptr;
}

extern "C" __attribute__((visibility("default"))) void* av_mallocz(size_t size)
{
    size_t bytes = 0;
    if (velmor::isHugeTable(1, size, bytes))
        return velmor::hugeTable(bytes, true);
    static const auto own = velmor::libavutils<void*(size_t)>("av_mallocz");
    return own ? own(size) : nullptr;
}

extern "C" __attribute__((visibility("default"))) void* av_malloc_array(size_t count, size_t size)
{
    size_t bytes = 0;
    if (velmor::isHugeTable(count, size, bytes))
        return velmor::hugeTable(bytes, false);
    static const auto own = velmor::libavutils<void*(size_t, size_t)>("av_malloc_array");
    return own ? own(count, size) : nullptr;
}

extern "C" __attribute__((visibility("default"))) void* av_calloc(size_t count, size_t size)
{
    size_t bytes = 0;
    if (velmor::isHugeTable(count, size, bytes))
        return velmor::hugeTable(bytes, true);
    static const auto own = velmor::libavutils<void*(size_t, size_t)>("av_calloc");
    return own ? own(count, size) : nullptr;
}
