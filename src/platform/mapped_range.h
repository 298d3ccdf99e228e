#pragma once
// A range of a file mapped read-only into memory, for large data a library reads in place:
// its pages are the page cache's, so that they can be given back to the system while the
// mapping stays (dropResident) and are read again from the file if touched afterwards,
// where a copy in fresh memory would be lost or would stay resident. Another process may
// cut the file short while it is mapped: a page past the file's new end then reads as zeros
// instead of stopping the process (SIGBUS), and the range tells that its bytes are not the
// file's (changed). A file written over in place while mapped is told by its time of change.
#include <QtGlobal>

#include <sys/stat.h>

#include <cstddef>
#include <memory>

namespace velmor {

class MappedRange {
public:
    // Maps `length` bytes at `offset` of the file open as `fd`, followed by `padding` bytes
    // of zeros. Null when the range does not lie within the file as it is now, or when the
    // system refuses the mapping (the caller then reads the bytes).
    static std::unique_ptr<MappedRange> map(int fd, qint64 offset, qint64 length, std::size_t padding);
    ~MappedRange();
    MappedRange(const MappedRange&) = delete;
    MappedRange& operator=(const MappedRange&) = delete;

    const unsigned char* data() const { return data_; }
    qint64 length() const { return length_; }

    // Gives the pages of the bytes back to the system (MADV_DONTNEED): those touched again
    // are read again from the file.
    void dropResident();
    // Whether what was read through the mapping may not be the file's bytes as mapped: the
    // file was cut short under a page that was then read (it read as zeros), or its size or
    // time of change is not what it was when mapped.
    bool changed() const;

private:
    MappedRange() = default;

    int fd_ = -1;
    void* mapping_ = nullptr;
    std::size_t mappingLength_ = 0;
    const unsigned char* data_ = nullptr;
    qint64 length_ = 0;
    // Whole pages of the file's bytes from the mapping's start (the page holding the
    // padding, written, is not the file's).
    std::size_t filePages_ = 0;
    struct stat mapped_ {};
    int slot_ = -1;
};

} // namespace velmor
