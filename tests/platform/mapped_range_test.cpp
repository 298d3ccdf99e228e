#include "platform/mapped_range.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace velmor;

namespace {

constexpr qint64 kPage = 4096;

// Bytes that differ at every place, none zero.
QByteArray numbered(qint64 size)
{
    QByteArray out(size, '\0');
    for (qint64 i = 0; i < size; ++i)
        out[i] = char(1 + (i * 7 + i / 251) % 255);
    return out;
}

struct OpenFile {
    QString path;
    int fd = -1;
    ~OpenFile()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

void write(OpenFile& file, const QTemporaryDir& tmp, const QByteArray& bytes)
{
    file.path = tmp.filePath(QStringLiteral("data"));
    QFile f(file.path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size());
    f.close();
    file.fd = ::open(QFile::encodeName(file.path).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(file.fd, 0);
}

QByteArray mappedBytes(const MappedRange& range, qint64 padding)
{
    return QByteArray(reinterpret_cast<const char*>(range.data()), range.length() + padding);
}

} // namespace

// A range reads as the file's bytes, followed by zeros where the caller asked for padding
// (the file's next bytes are not zeros), wherever it starts and ends against the pages; its
// pages given back, it reads the same again.
TEST(MappedRange, ReadsTheFilesBytesThenZerosBeforeAndAfterItsPagesAreGivenBack)
{
    QTemporaryDir tmp;
    OpenFile file;
    // The file ends 6 bytes before a page's end: padding past it reaches the page after.
    const QByteArray bytes = numbered(6 * kPage - 6);
    write(file, tmp, bytes);
    constexpr qint64 kPadding = 64;
    const struct {
        const char* name;
        qint64 offset, length;
    } cases[] = {
        {"the whole file", 0, bytes.size()},
        {"within a page", 100, 200},
        {"across pages, the file going on after it", 100, 3 * kPage},
        {"ending at a page's end, the file going on", kPage, 2 * kPage},
        {"ending where the file ends, its padding past the file's last page", 3 * kPage + 5, bytes.size() - 3 * kPage - 5},
        {"ending a few bytes before the file's end", 2 * kPage, bytes.size() - 2 * kPage - 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<MappedRange> range = MappedRange::map(file.fd, c.offset, c.length, kPadding);
        ASSERT_TRUE(range);
        const QByteArray expected = bytes.mid(c.offset, c.length) + QByteArray(kPadding, '\0');
        EXPECT_EQ(mappedBytes(*range, kPadding), expected);
        range->dropResident();
        EXPECT_EQ(mappedBytes(*range, kPadding), expected);
        EXPECT_FALSE(range->changed());
    }
    // A range that does not lie within the file is not mapped.
    EXPECT_FALSE(MappedRange::map(file.fd, bytes.size() - 10, 11, kPadding));
    EXPECT_FALSE(MappedRange::map(file.fd, -1, 10, kPadding));
    EXPECT_FALSE(MappedRange::map(-1, 0, 10, kPadding));
}

// Another process may cut a file short, or write it over, while it is mapped: the bytes past
// its new end read as zeros, where the process would otherwise stop at the first of them,
// and the range tells that it changed. A file written over in place tells so by its time.
TEST(MappedRange, AFileCutShortOrWrittenOverWhileMappedIsReadSafelyAndToldChanged)
{
    QTemporaryDir tmp;
    OpenFile file;
    const QByteArray bytes = numbered(6 * kPage);
    write(file, tmp, bytes);
    {
        const std::unique_ptr<MappedRange> range = MappedRange::map(file.fd, 100, 5 * kPage, 64);
        ASSERT_TRUE(range);
        EXPECT_EQ(range->data()[0], uchar(bytes[100])); // a page read before the cut
        const qint64 cut = 2 * kPage + 500;
        ASSERT_EQ(::truncate(QFile::encodeName(file.path).constData(), cut), 0);
        const QByteArray read = mappedBytes(*range, 0);
        EXPECT_EQ(read.left(cut - 100), bytes.mid(100, cut - 100));
        EXPECT_EQ(read.mid(cut - 100), QByteArray(5 * kPage - (cut - 100), '\0'));
        EXPECT_TRUE(range->changed());
        range->dropResident();
        EXPECT_EQ(mappedBytes(*range, 0).left(cut - 100), bytes.mid(100, cut - 100));
    }
    write(file, tmp, bytes);
    {
        const std::unique_ptr<MappedRange> range = MappedRange::map(file.fd, 0, bytes.size(), 0);
        ASSERT_TRUE(range);
        EXPECT_FALSE(range->changed());
        const int writer = ::open(QFile::encodeName(file.path).constData(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(writer, 0);
        ASSERT_EQ(::pwrite(writer, "changed", 7, kPage), 7);
        struct stat now {};
        ASSERT_EQ(::fstat(writer, &now), 0);
        const timespec later[2] = {now.st_atim, {now.st_mtim.tv_sec + 5, now.st_mtim.tv_nsec}};
        ASSERT_EQ(::futimens(writer, later), 0);
        ::close(writer);
        EXPECT_TRUE(range->changed());
    }
}

// Bus errors outside the ranges mapped here (a mapping of the process's own, its file cut
// short) still end the process as they did.
TEST(MappedRangeDeathTest, ABusErrorElsewhereStillEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QTemporaryDir tmp;
    OpenFile file;
    write(file, tmp, numbered(4 * kPage));
    ASSERT_TRUE(MappedRange::map(file.fd, 0, kPage, 0)); // the handler is in place
    const auto touchPastTheEnd = [&] {
        void* mapping = ::mmap(nullptr, 4 * kPage, PROT_READ, MAP_SHARED, file.fd, 0);
        if (mapping == MAP_FAILED || ::truncate(QFile::encodeName(file.path).constData(), kPage) != 0)
            std::_Exit(0);
        std::printf("%d\n", int(static_cast<volatile const char*>(mapping)[3 * kPage]));
        std::_Exit(0);
    };
    EXPECT_DEATH(touchPastTheEnd(), "");
}
