#include "platform/heif_layout.h"
#include "platform/hevc_tiles.h"

#include "kit/hostile_pictures.h"
#include "kit/jpeg_shapes.h"
#include "kit/media_fixtures.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

using namespace velmor;

namespace {

heif::ReadAt readerOf(const QByteArray& bytes)
{
    return [bytes](qint64 offset, qint64 length) { return bytes.mid(offset, length); };
}

// The bytes of the whole pages inside [data, data + size) the process holds in memory.
qint64 residentBytes(const uint8_t* data, size_t size)
{
    const size_t page = size_t(::sysconf(_SC_PAGESIZE));
    const uintptr_t from = (reinterpret_cast<uintptr_t>(data) + page - 1) & ~uintptr_t(page - 1);
    const uintptr_t to = (reinterpret_cast<uintptr_t>(data) + size) & ~uintptr_t(page - 1);
    if (to <= from)
        return 0;
    std::vector<unsigned char> pages((to - from) / page);
    if (::mincore(reinterpret_cast<void*>(from), to - from, pages.data()) != 0)
        return -1;
    return qint64(std::count_if(pages.begin(), pages.end(), [](unsigned char p) { return p & 1; })) * qint64(page);
}

// The flags /proc/self/smaps gives the mapping holding `address` ("" when none holds it).
QByteArray mappingFlags(const void* address)
{
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly))
        return {};
    const auto at = reinterpret_cast<quintptr>(address);
    bool inside = false;
    for (const QByteArray& line : smaps.readAll().split('\n')) {
        // A mapping's first line starts with its range ("from-to perms ..."), its others with a name and a colon.
        const int dash = line.indexOf('-');
        const int space = line.indexOf(' ');
        if (dash > 0 && space > dash && !line.left(space).contains(':')) {
            bool ok1 = false, ok2 = false;
            const quintptr from = line.left(dash).toULongLong(&ok1, 16);
            const quintptr to = line.mid(dash + 1, space - dash - 1).toULongLong(&ok2, 16);
            inside = ok1 && ok2 && from <= at && at < to;
        } else if (inside && line.startsWith("VmFlags:")) {
            return line.mid(8).trimmed();
        }
    }
    return {};
}

} // namespace

// The HEVC decoder's other tables of a picture (3 MB each for a 48-megapixel one) and its
// copy of the coded data come from libavutil's av_malloc family: one of 2 MB or more is
// aligned to a huge page, with huge pages advised where the system offers them, so that it
// is faulted in 2 MB at a time; what each allocator gives is otherwise libavutil's: cleared
// by the ones that clear, freed by av_free, grown by av_realloc with its bytes kept, a size
// that overflows or passes libavutil's limit (INT_MAX) refused.
TEST(HevcTiles, ALargeDecoderTableIsFaultedInHugePages)
{
    constexpr size_t kMB = size_t(1) << 20;
    constexpr size_t kHuge = 2 * kMB;
    const bool offered = QFile::exists(QStringLiteral("/sys/kernel/mm/transparent_hugepage/enabled"));
    const struct {
        const char* name;
        void* (*allocate)(size_t);
        bool zeroed;
    } allocators[] = {
        {"av_malloc", [](size_t n) { return av_malloc(n); }, false},
        {"av_mallocz", [](size_t n) { return av_mallocz(n); }, true},
        {"av_malloc_array", [](size_t n) { return av_malloc_array(n / 4, 4); }, false},
        {"av_calloc", [](size_t n) { return av_calloc(n / 4, 4); }, true},
    };
    for (const auto& a : allocators) {
        for (const size_t size : {size_t(100), kMB, kHuge, 3 * kMB + 4, 9 * kMB}) {
            SCOPED_TRACE(std::string(a.name) + " " + std::to_string(size));
            auto* table = static_cast<uint8_t*>(a.allocate(size));
            ASSERT_NE(table, nullptr);
            if (a.zeroed) {
                EXPECT_TRUE(std::all_of(table, table + size, [](uint8_t b) { return b == 0; }));
            }
            std::memset(table, 0x5a, size);
            if (size >= kHuge) {
                EXPECT_EQ(reinterpret_cast<quintptr>(table) % kHuge, 0u);
                if (offered) {
                    EXPECT_TRUE(mappingFlags(table).split(' ').contains("hg")) << mappingFlags(table).constData();
                }
            }
            table = static_cast<uint8_t*>(av_realloc(table, size + kMB));
            ASSERT_NE(table, nullptr);
            EXPECT_TRUE(std::all_of(table, table + size, [](uint8_t b) { return b == 0x5a; }));
            av_free(table);
        }
    }
    EXPECT_EQ(av_malloc(size_t(INT_MAX) + 1), nullptr);
    EXPECT_EQ(av_mallocz(size_t(INT_MAX) + 1), nullptr);
    volatile size_t many = SIZE_MAX / 2; // a count whose product overflows (volatile: not a constant the compiler warns of)
    EXPECT_EQ(av_malloc_array(many, 4), nullptr);
    EXPECT_EQ(av_calloc(many, 4), nullptr);
    EXPECT_EQ(av_calloc(size_t(INT_MAX) / 2 + 1, 2), nullptr);
}

// A grid's tiles are decoded side by side, each thread with a decoder of its own, each tile
// written into its own part of the picture: whatever the number of threads, the picture is
// the one a single thread draws, tile for tile, pixel for pixel (the last row and column
// cut, tiles sharing their coded data, 10 bits, turned a quarter, one column).
TEST(HevcTiles, AGridDrawnOnSeveralThreadsEqualsTheGridDrawnOnOne)
{
    if (!kit::canWriteHeic())
        GTEST_SKIP() << "libheif here has no HEVC encoder to make the fixture";
    const QImage picture = kit::photoLikePicture({1500, 700});
    const struct {
        const char* name;
        QByteArray bytes;
        QSize reduced; // as stored
    } cases[] = {
        {"7 x 3 tiles of 256, the last row and column cut, reduced to a third", kit::heicGridOf(picture, 256), {500, 234}},
        {"the same whole", kit::heicGridOf(picture, 256), {1500, 700}},
        {"10 bits, halved", kit::heicGridOf(picture, 256, 10), {750, 350}},
        {"turned a quarter", kit::heicGridOf(picture, 256, 8, 1), {750, 350}},
        {"12 x 10 items sharing one coded tile", kit::heicGrid({1536, 1280}, 128, 10, 12, true), {768, 640}},
        // Each tile spans the picture's width: a tile's last line ends where the next tile's
        // first begins, drawn by another thread.
        {"one column of 10 tiles, reduced to a third", kit::heicGridOf(kit::photoLikePicture({256, 2560}), 256), {85, 853}},
        {"one column of 10 tiles whole", kit::heicGridOf(kit::photoLikePicture({256, 2560}), 256), {256, 2560}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.isEmpty());
        const heif::Layout layout = heif::readLayout(c.bytes);
        ASSERT_TRUE(layout.hevc) << qPrintable(layout.why);
        ASSERT_GT(layout.hevc->tiles.size(), 8u);
        heif::HevcSource one;
        one.tileThreads = 1;
        const QImage single = heif::decodeHevcTiles(*layout.hevc, readerOf(c.bytes), c.reduced, one);
        ASSERT_FALSE(single.isNull());
        for (const int threads : {2, 3, 8}) {
            SCOPED_TRACE(threads);
            heif::HevcSource several;
            several.tileThreads = threads;
            EXPECT_TRUE(heif::decodeHevcTiles(*layout.hevc, readerOf(c.bytes), c.reduced, several) == single);
        }
    }
}

// A large coded picture's data is mapped from its file rather than read (the reads given
// here answer nothing, so the picture comes from the mapping alone) and decodes to the
// picture its data read decodes to, at 8 and 10 bits, its data at the file's end or followed
// by more of the file. A file cut short after its boxes were read gives no picture, and
// neither does its data read.
TEST(HevcTiles, ACodedPictureMappedFromItsFileDecodesAsItsDataRead)
{
    if (!kit::canWriteHeic())
        GTEST_SKIP() << "libheif here has no HEVC encoder to make the fixture";
    const QImage picture = kit::photoLikePicture({640, 480});
    // A box of 0xFF bytes after the coded data: what follows it in the file is not zeros.
    const QByteArray trailing = QByteArray::fromHex("00001008") + "free" + QByteArray(0x1000, '\xff');
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"8 bits, its data at the file's end", kit::heicOf(picture, 8)},
        {"10 bits, its data at the file's end", kit::heicOf(picture, 10)},
        {"8 bits, the file going on after its data", kit::heicOf(picture, 8) + trailing},
    };
    QTemporaryDir tmp;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.isEmpty());
        const heif::Layout layout = heif::readLayout(c.bytes);
        ASSERT_TRUE(layout.hevc) << qPrintable(layout.why);
        ASSERT_EQ(layout.hevc->tiles.size(), 1u);
        const QString path = tmp.filePath(QStringLiteral("picture.heic"));
        {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(c.bytes) == c.bytes.size());
        }
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const heif::ReadAt nothing = [](qint64, qint64) { return QByteArray(); };
        for (const QSize reduced : {QSize(640, 480), QSize(160, 120)}) {
            const QImage read = heif::decodeHevcTiles(*layout.hevc, readerOf(c.bytes), reduced);
            ASSERT_EQ(read.size(), reduced);
            heif::HevcSource mapped;
            mapped.fd = fd;
            mapped.mapFrom = 0;
            EXPECT_TRUE(heif::decodeHevcTiles(*layout.hevc, nothing, reduced, mapped) == read);
        }
        ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), c.bytes.size() / 2), 0);
        heif::HevcSource cut;
        cut.fd = fd;
        cut.mapFrom = 0;
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const heif::ReadAt readFile = [&file](qint64 offset, qint64 length) {
            return file.seek(offset) ? file.read(length) : QByteArray();
        };
        EXPECT_TRUE(heif::decodeHevcTiles(*layout.hevc, readFile, {160, 120}, cut).isNull());
        ::close(fd);
    }
}

// FFmpeg's decoders take their zeroed tables from av_buffer_allocz (the HEVC decoder's
// motion field is 37 MB for a 48-megapixel picture, written a byte in twelve for a picture
// coded without motion): a buffer of 2 MB or more is held in memory only where it is
// written, and reads as zeros; a smaller one reads as zeros.
TEST(HevcTiles, AZeroedDecoderTableIsHeldOnlyWhereWritten)
{
    constexpr size_t kMB = size_t(1) << 20;
    for (const size_t size : {size_t(100), kMB, 2 * kMB, 9 * kMB}) {
        SCOPED_TRACE(size);
        AVBufferRef* buffer = av_buffer_allocz(size);
        ASSERT_NE(buffer, nullptr);
        ASSERT_EQ(size_t(buffer->size), size);
        if (size >= 2 * kMB) {
            EXPECT_EQ(residentBytes(buffer->data, size), 0);
            buffer->data[size / 2] = 1;
            const qint64 held = residentBytes(buffer->data, size);
            EXPECT_GT(held, 0);
            EXPECT_LE(held, qint64(2 * kMB)); // the page written, or the huge page holding it
            buffer->data[size / 2] = 0;
        }
        EXPECT_TRUE(std::all_of(buffer->data, buffer->data + size, [](uint8_t b) { return b == 0; }));
        av_buffer_unref(&buffer);
    }
}
