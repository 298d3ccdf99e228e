#pragma once
// PROCESS-WIDE REPLACEMENT OF LIBAVUTIL'S ALLOCATORS. ffmpeg_allocators.cpp defines
// av_buffer_allocz, av_malloc, av_mallocz, av_malloc_array and av_calloc: a symbol the
// executable defines comes before the shared library's, so every caller in the process
// takes these in place of libavutil's, whoever it is (the HEVC decoder of a HEIF photo, the
// demuxers and decoders of a video's still, libswscale, any other library linked to FFmpeg);
// libavutil's own calls to them stay its own. The platform layer links the file into every
// program built on it (CMakeLists.txt), whether the program decodes pictures or not.
//
// What changes: an allocation of a huge page (2 MiB) or more is aligned to a huge page with
// huge pages advised, so that a decoder's large tables are faulted in 2 MiB at a time (a
// 48-megapixel HEIC's decode touches about 140 MB of fresh memory: in 4 KiB pages, 4,600 to
// 7,400 more faults, a seventh to a fifth of its decode on the machines we measure); a zeroed
// buffer of that size is fresh anonymous memory, cleared by the system rather than by a pass
// of memset. Smaller ones, and those libavutil refuses (over its INT_MAX limit, a count and
// size whose product overflows), are libavutil's own. av_free, av_freep and av_realloc stay
// libavutil's and take what these return (memory of the C allocator, as libavutil's is).
#include <cstddef>

extern "C" {
struct AVBufferRef;
}

namespace velmor {

// A reference-counted buffer of `size` bytes of fresh anonymous memory (cleared by the
// system, huge pages advised), unmapped when its last reference goes; null for 0 or more
// than INT_MAX bytes, or when the system has no memory to give.
AVBufferRef* freshAvBuffer(std::size_t size);

} // namespace velmor
