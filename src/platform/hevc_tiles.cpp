#include "platform/hevc_tiles.h"

#include "platform/byte_cursor.h"
#include "platform/ffmpeg_allocators.h"
#include "platform/ffmpeg_handles.h"
#include "platform/huge_pages.h"
#include "platform/mapped_range.h"

#include <QScopeGuard>
#include <QThread>
#include <QTransform>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include <sys/mman.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#if defined(__SANITIZE_THREAD__)
// swscale is not built with ThreadSanitizer: each conversion tells it which bytes of the
// picture it wrote, so that tiles written from several threads are checked for overlap.
extern "C" void __tsan_write_range(void* addr, unsigned long size);
#endif

namespace velmor::heif {

namespace {

// HEVC codes a picture in whole coding blocks of up to 64 x 64 pixels.
constexpr int kCodingBlock = 64;
// Slice threads of the decoder of one large coded picture: it decodes the rows of a stream
// coded in waves (each row two blocks behind the one above) side by side.
constexpr int kMaxSliceThreads = 4;

// Reduced to a quarter of its side or less, a picture shows nothing of what the in-loop
// filters (deblocking and sample adaptive offset) change: they smooth a few pixels along
// block edges and nudge sample levels by a step or two, both averaged away by the reduction.
// One coded picture refers to no other, so skipping them changes only this picture.
constexpr int kUnfilteredReduction = 4;
// A frame or packet at least this large is held in memory of its own (see freshAvBuffer).
constexpr size_t kOwnBufferBytes = size_t(8) << 20;
// What FFmpeg asks beyond each plane: its decoders may read up to 16 + STRIDE_ALIGN - 1
// bytes past a plane's end (STRIDE_ALIGN is 64 at most).
constexpr size_t kPlanePadding = 16 + 64;


// The decoder's frames as its default allocator lays them out (the coded size aligned as
// the decoder asks, each plane's lines widened until all are aligned), a large one in a
// buffer of its own (freshAvBuffer) with every plane in it; a small one (a grid's tile) from the
// decoder's pool, which hands the same buffers to tile after tile.
int getFrameBuffer(AVCodecContext* ctx, AVFrame* frame, int flags)
{
    // The coded data mapped from its file is read by the decoder no more once it asks for a
    // frame (it has split it into NAL units, each copied without its emulation prevention
    // bytes where it has any): its pages go back to the system (a touch reads them again).
    if (auto* mapped = static_cast<MappedRange*>(ctx->opaque))
        mapped->dropResident();
    const auto format = AVPixelFormat(frame->format);
    int w = frame->width, h = frame->height;
    int lineAlign[AV_NUM_DATA_POINTERS] = {};
    avcodec_align_dimensions2(ctx, &w, &h, lineAlign);
    int linesize[4] = {};
    for (bool aligned = false; !aligned;) {
        if (w <= 0 || w > INT_MAX / 2 || av_image_fill_linesizes(linesize, format, w) < 0)
            return AVERROR(EINVAL);
        w += w & ~(w - 1); // the next try at the next power of two of alignment
        aligned = true;
        for (int i = 0; i < 4; ++i)
            aligned = aligned && (lineAlign[i] <= 0 || linesize[i] % lineAlign[i] == 0);
    }
    const ptrdiff_t lines[4] = {linesize[0], linesize[1], linesize[2], linesize[3]};
    size_t planes[4] = {};
    if (av_image_fill_plane_sizes(planes, format, h, lines) < 0)
        return AVERROR(EINVAL);
    size_t total = 0;
    for (const size_t plane : planes)
        total += plane ? FFALIGN(plane + kPlanePadding, size_t(64)) : 0;
    if (total < kOwnBufferBytes)
        return avcodec_default_get_buffer2(ctx, frame, flags);
    frame->buf[0] = freshAvBuffer(total);
    if (!frame->buf[0])
        return AVERROR(ENOMEM);
    size_t at = 0;
    for (int i = 0; i < 4 && planes[i]; ++i) {
        frame->data[i] = frame->buf[0]->data + at;
        frame->linesize[i] = linesize[i];
        at += FFALIGN(planes[i] + kPlanePadding, size_t(64));
    }
    frame->extended_data = frame->data;
    return 0;
}

// A packet of `size` bytes (and the padding FFmpeg reads past it), a large one in memory of
// its own (freshAvBuffer).
bool newPacket(AVPacket* packet, int size)
{
    if (size_t(size) < kOwnBufferBytes)
        return av_new_packet(packet, size) == 0;
    av_packet_unref(packet);
    packet->buf = freshAvBuffer(size_t(size) + AV_INPUT_BUFFER_PADDING_SIZE);
    if (!packet->buf)
        return false;
    packet->data = packet->buf->data;
    packet->size = size;
    return true;
}

// swscale writes a few pixels past the width it is asked for at the end of each line it
// converts (up to 24 bytes was seen): room for them after a picture's last line, and after
// each line of a tile's conversion.
constexpr size_t kConvertOverrun = 64;

void unmapPicture(void* mapping)
{
    ::munmap(mapping, *static_cast<size_t*>(mapping));
}

// An RGB32 picture of this size with room for a conversion's overrun after its last line, a
// large one in memory of its own as freshAvBuffer's (its length kept in the first bytes, the
// lines after them).
QImage pictureOfSize(QSize size)
{
    const qsizetype line = qsizetype(size.width()) * 4;
    if (size.isEmpty() || size.width() > INT_MAX / 4)
        return {};
    const size_t bytes = size_t(line) * size_t(size.height()) + kConvertOverrun;
    if (bytes < kOwnBufferBytes) {
        auto* memory = static_cast<uchar*>(std::malloc(bytes));
        if (!memory)
            return {};
        QImage picture(memory, size.width(), size.height(), line, QImage::Format_RGB32, std::free, memory);
        if (picture.isNull())
            std::free(memory);
        return picture;
    }
    constexpr size_t kHead = 64;
    const size_t length = kHead + bytes;
    void* mapping = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED)
        return {};
    adviseHugePages(mapping, length);
    *static_cast<size_t*>(mapping) = length;
    QImage picture(static_cast<uchar*>(mapping) + kHead, size.width(), size.height(), line, QImage::Format_RGB32,
                   unmapPicture, mapping);
    if (picture.isNull())
        ::munmap(mapping, length);
    return picture;
}

// Coded data is read into a packet in pieces of at most this many bytes.
constexpr qint64 kReadPiece = qint64(4) << 20;

// 'hvcC' (ISO 14496-15, 8.3.3.1): the NAL unit length field's size (byte 21, low two bits,
// plus one) and, after the 22 bytes of configuration and an array count, its parameter sets:
// arrays of a type byte and 16-bit counted units of 16-bit length.
struct Configuration {
    int lengthSize = 4;
    std::vector<QByteArray> units;
};

std::optional<Configuration> readConfiguration(const QByteArray& hvcC)
{
    ByteCursor c(hvcC);
    Configuration out;
    std::optional<uint8_t> sizes, arrays;
    if (!c.skip(21) || !(sizes = c.u8()) || !(arrays = c.u8()))
        return std::nullopt;
    out.lengthSize = (*sizes & 3) + 1;
    if (out.lengthSize == 3)
        return std::nullopt;
    for (uint8_t a = 0; a < *arrays; ++a) {
        const std::optional<uint8_t> type = c.u8();
        const std::optional<uint16_t> count = c.u16be();
        if (!type || !count)
            return std::nullopt;
        for (uint16_t u = 0; u < *count; ++u) {
            const std::optional<uint16_t> length = c.u16be();
            const std::optional<QByteArray> unit = length ? c.byteArray(*length) : std::nullopt;
            if (!unit)
                return std::nullopt;
            out.units.push_back(*unit);
        }
    }
    return out;
}

QByteArray lengthPrefixed(const QByteArray& unit, int lengthSize)
{
    QByteArray out(lengthSize, '\0');
    for (int i = 0; i < lengthSize; ++i)
        out[lengthSize - 1 - i] = char((quint64(unit.size()) >> (8 * i)) & 0xFF);
    return out + unit;
}

// swscale's coefficients for a colour matrix (ISO/IEC 23091-2 numbering); BT.601 for the
// unspecified and the others.
int swsColourspace(int matrix)
{
    switch (matrix) {
    case 1:
        return SWS_CS_ITU709;
    case 4:
        return SWS_CS_FCC;
    case 7:
        return SWS_CS_SMPTE240M;
    case 9:
    case 10:
        return SWS_CS_BT2020;
    default:
        return SWS_CS_ITU601;
    }
}

// Where a place `at` along a side of `canvas` pixels lands on that side reduced to `reduced`.
int reducedAt(qint64 at, int canvas, int reduced)
{
    return int(std::llround(double(std::min<qint64>(at, canvas)) * reduced / canvas));
}

// Where each tile boundary (at multiples of `tile` up to `canvas`) lands in `reduced`.
std::vector<int> boundaries(int tile, int count, int canvas, int reduced)
{
    std::vector<int> out;
    for (int i = 0; i <= count; ++i)
        out.push_back(reducedAt(qint64(i) * tile, canvas, reduced));
    return out;
}

// A thread's converter of frames into the picture (sws_getCachedContext remakes it as sizes
// change), and the lines a tile is converted into before it is copied into its place.
struct Converter {
    SwsContext* sws = nullptr;
    std::vector<uint8_t> lines;
    Converter() = default;
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    ~Converter() { sws_freeContext(sws); }
};

class TileWriter {
public:
    // `copies`: for each tile decoded, every tile showing the same coded data (itself first).
    // Tiles are placed from several threads at once, each its own (each into its own part of
    // the picture, with its own converter): the picture's lines are written through the
    // pointer prepare() takes, never through QImage's own calls, which count each write.
    TileWriter(const HevcTiles& plan, QSize reduced, std::vector<std::vector<size_t>> copies)
        : plan_(plan), reduced_(reduced),
          xs_(boundaries(plan.tile.width(), plan.columns, plan.canvas.width(), reduced.width())),
          ys_(boundaries(plan.tile.height(), plan.rows, plan.canvas.height(), reduced.height())),
          copies_(std::move(copies)), placed_(plan.tiles.size(), 0)
    {
    }

    // The picture, black until its tiles come. One coded picture makes it when it comes:
    // while it decodes, its frame, its coded data and the decoder's tables are the peak,
    // without the picture; a grid's tiles make it before they decode.
    bool prepare()
    {
        if (out_.isNull()) {
            out_ = pictureOfSize(reduced_);
            if (out_.isNull())
                return false;
            out_.fill(Qt::black);
            pixels_ = out_.bits();
            stride_ = out_.bytesPerLine();
        }
        return true;
    }

    // Converts a decoded tile into its place, and into that of every tile of the same coded
    // data, reduced (through the calling thread's converter); false when it cannot be.
    bool place(const AVFrame* frame, qint64 index, Converter& converter)
    {
        if (index < 0 || index >= qint64(copies_.size()) || copies_[size_t(index)].empty() || !prepare())
            return false;
        std::optional<Placement> first;
        for (size_t at : copies_[size_t(index)]) {
            if (placed_[at])
                return false;
            placed_[at] = 1;
            const Placement p = placement(frame, at);
            if (p.dstW <= 0 || p.dstH <= 0)
                continue; // reduced to nothing: the tile covers less than a pixel
            if (first && first->srcW == p.srcW && first->srcH == p.srcH && first->dstW == p.dstW && first->dstH == p.dstH) {
                for (int y = 0; y < p.dstH; ++y)
                    std::memcpy(pixels_ + qsizetype(p.dy + y) * stride_ + qsizetype(p.dx) * 4,
                                pixels_ + qsizetype(first->dy + y) * stride_ + qsizetype(first->dx) * 4, size_t(p.dstW) * 4);
            } else if (!convert(frame, p, converter)) {
                return false;
            } else if (!first) {
                first = p;
            }
        }
        return true;
    }

    bool complete() const { return std::all_of(placed_.begin(), placed_.end(), [](char b) { return b != 0; }); }
    QImage take()
    {
        pixels_ = nullptr;
        return std::move(out_);
    }

private:
    struct Placement {
        int srcW = 0, srcH = 0;
        int dx = 0, dy = 0, dstW = 0, dstH = 0;
    };

    Placement placement(const AVFrame* frame, size_t index) const
    {
        const int row = int(index / size_t(plan_.columns)), column = int(index % size_t(plan_.columns));
        // The tile's part within the canvas (the last row and column may reach past it, and
        // a tile may code more than it declares); one coded picture is a grid of one tile.
        const int x0 = column * plan_.tile.width(), y0 = row * plan_.tile.height();
        Placement p;
        p.srcW = std::min({plan_.tile.width(), plan_.canvas.width() - x0, frame->width});
        p.srcH = std::min({plan_.tile.height(), plan_.canvas.height() - y0, frame->height});
        // Its place in the reduced picture: from its tile's boundary to where its pixels end
        // (a tile's own boundary, unless it codes less than it declares).
        p.dx = xs_[size_t(column)];
        p.dy = ys_[size_t(row)];
        p.dstW = std::min(xs_[size_t(column) + 1], reducedAt(x0 + p.srcW, plan_.canvas.width(), out_.width())) - p.dx;
        p.dstH = std::min(ys_[size_t(row) + 1], reducedAt(y0 + p.srcH, plan_.canvas.height(), out_.height())) - p.dy;
        return p;
    }

    bool convert(const AVFrame* frame, const Placement& p, Converter& converter)
    {
        if (p.srcW <= 0 || p.srcH <= 0 || !sws_isSupportedInput(AVPixelFormat(frame->format)))
            return false;
        const int flags = (p.srcW == p.dstW && p.srcH == p.dstH ? SWS_POINT : SWS_AREA) | SWS_ACCURATE_RND;
        SwsContext*& sws = converter.sws;
        sws = sws_getCachedContext(sws, p.srcW, p.srcH, AVPixelFormat(frame->format), p.dstW, p.dstH, AV_PIX_FMT_RGB32,
                                   flags, nullptr, nullptr, nullptr);
        if (!sws)
            return false;
        const int matrix = plan_.matrix >= 0 ? plan_.matrix
            : frame->colorspace != AVCOL_SPC_UNSPECIFIED ? int(frame->colorspace)
                                                         : 6;
        const bool full = plan_.fullRange >= 0 ? plan_.fullRange == 1 : frame->color_range != AVCOL_RANGE_MPEG;
        const int* coefficients = sws_getCoefficients(swsColourspace(matrix));
        sws_setColorspaceDetails(sws, coefficients, full ? 1 : 0, sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16,
                                 1 << 16);
        // Converted straight into the picture when it fills its lines down to the picture's
        // last (one coded picture, a one-column grid's last tile): what swscale writes past a
        // line's end is then the next line's start, which it writes afterwards, or the room
        // after the last line. Otherwise into lines of its own, then copied: written past its
        // width or its last line, it would draw over the tile beside it or below it, which
        // another thread may have drawn already.
        uint8_t* place = pixels_ + qsizetype(p.dy) * stride_ + qsizetype(p.dx) * 4;
        const bool whole = p.dx == 0 && p.dstW == out_.width() && p.dy + p.dstH == out_.height();
        const qsizetype line = whole ? stride_ : qsizetype(p.dstW) * 4 + qsizetype(kConvertOverrun);
        if (!whole)
            converter.lines.resize(size_t(line) * size_t(p.dstH));
        uint8_t* dst[4] = {whole ? place : converter.lines.data(), nullptr, nullptr, nullptr};
        const int dstStride[4] = {int(line), 0, 0, 0};
        if (sws_scale(sws, frame->data, frame->linesize, 0, p.srcH, dst, dstStride) != p.dstH)
            return false;
#if defined(__SANITIZE_THREAD__)
        if (whole) // its lines, and what swscale may write past the last one's end
            __tsan_write_range(place, (unsigned long)(qsizetype(p.dstH - 1) * stride_ + qsizetype(p.dstW) * 4 + qsizetype(kConvertOverrun)));
#endif
        for (int y = 0; !whole && y < p.dstH; ++y)
            std::memcpy(place + qsizetype(y) * stride_, converter.lines.data() + qsizetype(y) * line, size_t(p.dstW) * 4);
        return true;
    }

    const HevcTiles& plan_;
    const QSize reduced_;
    QImage out_;
    uchar* pixels_ = nullptr;
    qsizetype stride_ = 0;
    std::vector<int> xs_, ys_;
    std::vector<std::vector<size_t>> copies_;
    std::vector<char> placed_; // a byte each: tiles are placed from several threads
};

QImage upright(QImage image, const std::vector<int>& transforms)
{
    for (int t : transforms) {
        if (t < HevcTiles::kMirror) {
            // Anticlockwise quarter turns, as the picture is seen (y down).
            image = image.transformed(QTransform().rotate(-90.0 * t));
        } else {
            // Axis 0: mirrored about the vertical axis; 1: about the horizontal one.
            const bool vertical = t == HevcTiles::kMirror;
            image = image.mirrored(!vertical, vertical);
        }
    }
    return image;
}

// What every decoder of one picture shares: its plan, configurations and where its tiles go.
struct Decode {
    const HevcTiles& plan;
    std::vector<Configuration> configurations;
    const HevcSource& source;
    bool unfiltered = false;
    TileWriter writer;
    // The caller's reads, one at a time (a file's reads seek).
    ReadAt read;
    std::mutex reading;
};

// A decoder of its own: one large coded picture on slice threads, or grid tiles one at a time.
ffmpeg::Codec newDecoder(const Decode& d, int sliceThreads)
{
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_HEVC);
    ffmpeg::Codec ctx(codec ? avcodec_alloc_context3(codec) : nullptr);
    if (!ctx)
        return {};
    const QByteArray& first = d.plan.configurations.front();
    ctx->extradata = static_cast<uint8_t*>(av_mallocz(size_t(first.size()) + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!ctx->extradata)
        return {};
    std::memcpy(ctx->extradata, first.constData(), size_t(first.size()));
    ctx->extradata_size = int(first.size());
    ctx->thread_count = sliceThreads;
    ctx->thread_type = sliceThreads > 1 ? FF_THREAD_SLICE : 0;
    // The decoder allocates no picture larger than a tile as declared (its coded size may
    // round that up to whole coding blocks).
    ctx->max_pixels = qint64(d.plan.tile.width() + kCodingBlock) * (d.plan.tile.height() + kCodingBlock);
    ctx->get_buffer2 = getFrameBuffer;
    if (d.unfiltered)
        ctx->skip_loop_filter = AVDISCARD_ALL;
    if (avcodec_open2(ctx.get(), codec, nullptr) < 0)
        return {};
    return ctx;
}

// Tile `index`'s coded data read into `packet`, after the parameter sets of its configuration
// when they are not the ones the decoder has (`configuration`, kept up to date).
bool readTile(Decode& d, size_t index, AVPacket* packet, int& configuration)
{
    const HevcTiles::Tile& tile = d.plan.tiles[index];
    QByteArray parameterSets;
    if (tile.configuration != configuration) {
        for (const QByteArray& unit : d.configurations[size_t(tile.configuration)].units)
            parameterSets += lengthPrefixed(unit, d.configurations.front().lengthSize);
    }
    qint64 size = parameterSets.size();
    for (const auto& range : tile.ranges)
        size += range.second;
    if (size <= 0 || size > INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE || !newPacket(packet, int(size)))
        return false;
    // Read into the packet a range at a time, a large range in pieces.
    std::memcpy(packet->data, parameterSets.constData(), size_t(parameterSets.size()));
    qint64 at = parameterSets.size();
    const std::lock_guard lock(d.reading);
    for (const auto& [offset, length] : tile.ranges) {
        for (qint64 done = 0; done < length;) {
            const qint64 piece = std::min(length - done, kReadPiece);
            const QByteArray part = d.read(offset + done, piece);
            if (part.size() != piece)
                return false;
            std::memcpy(packet->data + at, part.constData(), size_t(piece));
            at += piece;
            done += piece;
        }
    }
    configuration = tile.configuration;
    return true;
}

void freeMapped(void* mapped, uint8_t*)
{
    delete static_cast<MappedRange*>(mapped);
}

// One coded picture's data mapped from its file into `packet`, when it lies there in one
// range of at least the size mapped; `mapped` is then the mapping (owned by the packet's buffer).
bool mapTile(const Decode& d, AVPacket* packet, MappedRange*& mapped)
{
    const HevcTiles::Tile& tile = d.plan.tiles.front();
    if (d.source.fd < 0 || tile.configuration != 0 || tile.ranges.size() != 1 || tile.ranges.front().second < d.source.mapFrom
        || tile.ranges.front().second > INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE)
        return false;
    std::unique_ptr<MappedRange> range =
        MappedRange::map(d.source.fd, tile.ranges.front().first, tile.ranges.front().second, AV_INPUT_BUFFER_PADDING_SIZE);
    if (!range)
        return false;
    AVBufferRef* buffer = av_buffer_create(const_cast<uint8_t*>(range->data()),
                                           size_t(range->length()) + AV_INPUT_BUFFER_PADDING_SIZE, freeMapped, range.get(),
                                           AV_BUFFER_FLAG_READONLY);
    if (!buffer)
        return false;
    mapped = range.release();
    av_packet_unref(packet);
    packet->buf = buffer;
    packet->data = buffer->data;
    packet->size = int(mapped->length());
    return true;
}

// Sends `packet` (null: the end) and places every frame the decoder gives back.
bool decodePacket(Decode& d, AVCodecContext* ctx, const AVPacket* packet, AVFrame* frame, Converter& converter)
{
    const auto drain = [&]() -> bool { // every frame the decoder has ready; false on a failure
        while (true) {
            const int rc = avcodec_receive_frame(ctx, frame);
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
                return true;
            if (rc < 0)
                return false;
            const bool placed = d.writer.place(frame, frame->pts, converter);
            av_frame_unref(frame);
            if (!placed)
                return false;
        }
    };
    while (true) {
        const int rc = avcodec_send_packet(ctx, packet);
        if (rc == AVERROR(EAGAIN)) {
            if (!drain())
                return false;
            continue;
        }
        return rc >= 0 && drain();
    }
}

// The one coded picture, decoded on the decoder's slice threads, then converted once the
// decoder has gone: its tables and its copy of the coded data are not held beside the
// picture converted into.
bool decodeOne(Decode& d)
{
    ffmpeg::Frame picture(av_frame_alloc());
    MappedRange* mapped = nullptr;
    AVBufferRef* keep = nullptr; // the mapping, until it is asked whether the file changed under it
    const auto release = qScopeGuard([&] { av_buffer_unref(&keep); });
    {
        ffmpeg::Codec ctx = newDecoder(d, std::clamp(QThread::idealThreadCount(), 1, kMaxSliceThreads));
        ffmpeg::Frame frame(av_frame_alloc());
        ffmpeg::Packet packet(av_packet_alloc());
        if (!picture || !ctx || !frame || !packet)
            return false;
        int configuration = 0;
        if (!mapTile(d, packet.get(), mapped) && !readTile(d, 0, packet.get(), configuration))
            return false;
        if (mapped && !(keep = av_buffer_ref(packet->buf)))
            return false;
        // Once the decoder asks for the frame's memory it has split the coded data into its
        // own copy: the mapped pages go back to the system (see getFrameBuffer).
        ctx->opaque = mapped;
        const auto take = [&]() -> bool { // the frames ready: the one picture, and no other
            while (true) {
                const int rc = avcodec_receive_frame(ctx.get(), frame.get());
                if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
                    return true;
                if (rc < 0 || picture->buf[0])
                    return false;
                av_frame_move_ref(picture.get(), frame.get());
            }
        };
        for (const AVPacket* sent : {static_cast<const AVPacket*>(packet.get()), static_cast<const AVPacket*>(nullptr)}) {
            int rc = 0;
            while ((rc = avcodec_send_packet(ctx.get(), sent)) == AVERROR(EAGAIN)) {
                if (!take())
                    return false;
            }
            if (rc < 0 || !take())
                return false;
            av_packet_unref(packet.get());
        }
    }
#if defined(__GLIBC__)
    // The decoder's tables and coded data went back to the allocator's heaps, which keep
    // them for reuse; given back to the system here, they are not held beside the
    // conversion, nor beside the next large picture's decode (a PDF or a print decodes one
    // picture after another, as the window does).
    if (qint64(d.plan.tile.width()) * d.plan.tile.height() >= qint64(kOwnBufferBytes))
        ::malloc_trim(0);
#endif
    if (!picture->buf[0] || (mapped && mapped->changed()))
        return false;
    Converter converter;
    return d.writer.place(picture.get(), 0, converter);
}

// Grid tiles taken one after another from `next` by one thread, with its own decoder.
bool decodeTilesFrom(Decode& d, const std::vector<size_t>& order, std::atomic<size_t>& next, std::atomic<bool>& failed)
{
    ffmpeg::Codec ctx = newDecoder(d, 1);
    ffmpeg::Frame frame(av_frame_alloc());
    ffmpeg::Packet packet(av_packet_alloc());
    if (!ctx || !frame || !packet)
        return false;
    Converter converter;
    int configuration = 0;
    bool ok = true;
    for (size_t i = next++; ok && i < order.size() && !failed.load(); i = next++) {
        ok = readTile(d, order[i], packet.get(), configuration);
        packet->pts = qint64(order[i]);
        ok = ok && decodePacket(d, ctx.get(), packet.get(), frame.get(), converter);
        av_packet_unref(packet.get());
    }
    return ok && decodePacket(d, ctx.get(), nullptr, frame.get(), converter);
}

// The grid's tiles, each decoded once, on threads of their own.
bool decodeGrid(Decode& d, const std::vector<size_t>& order)
{
    if (!d.writer.prepare())
        return false;
    const int wanted = d.source.tileThreads > 0 ? d.source.tileThreads
                                                : std::min(QThread::idealThreadCount(), kMaxTileThreads);
    const int threads = int(std::clamp<qint64>(wanted, 1, qint64(order.size())));
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    const auto work = [&] {
        if (!decodeTilesFrom(d, order, next, failed))
            failed = true;
    };
    std::vector<std::thread> others;
    try {
        for (int t = 1; t < threads; ++t)
            others.emplace_back(work);
    } catch (const std::system_error&) {
        // No more threads to be had: those started take every tile between them.
    }
    work();
    for (std::thread& t : others)
        t.join();
    return !failed.load();
}

} // namespace

QImage decodeHevcTiles(const HevcTiles& plan, const ReadAt& read, QSize reduced, const HevcSource& source)
{
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_FATAL); });
    if (plan.tiles.empty() || plan.configurations.empty() || reduced.isEmpty() || plan.canvas.isEmpty())
        return {};
    std::vector<Configuration> configurations;
    for (const QByteArray& hvcC : plan.configurations) {
        std::optional<Configuration> c = readConfiguration(hvcC);
        if (!c || c->lengthSize != (configurations.empty() ? c->lengthSize : configurations.front().lengthSize))
            return {};
        configurations.push_back(std::move(*c));
    }
    // Tiles of the same coded data (a grid naming one tile item again and again, or items
    // sharing their bytes) decode to the same picture: each is decoded once.
    std::vector<std::vector<size_t>> copies(plan.tiles.size());
    std::vector<size_t> order;
    {
        std::map<std::pair<int, std::vector<std::pair<qint64, qint64>>>, size_t> firstOf;
        for (size_t i = 0; i < plan.tiles.size(); ++i) {
            const auto [found, added] = firstOf.emplace(std::make_pair(plan.tiles[i].configuration, plan.tiles[i].ranges), i);
            copies[found->second].push_back(i);
            if (added)
                order.push_back(i);
        }
    }
    Decode d{plan, std::move(configurations), source, false, TileWriter(plan, reduced, std::move(copies)), read, {}};
    d.unfiltered = qint64(reduced.width()) * kUnfilteredReduction <= plan.canvas.width()
        && qint64(reduced.height()) * kUnfilteredReduction <= plan.canvas.height();
    const bool ok = plan.tiles.size() == 1 ? decodeOne(d) : decodeGrid(d, order);
    if (!ok || !d.writer.complete())
        return {};
    return upright(d.writer.take(), plan.transforms);
}

} // namespace velmor::heif
