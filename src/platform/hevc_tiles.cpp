#include "platform/hevc_tiles.h"

#include "platform/byte_cursor.h"
#include "platform/ffmpeg_handles.h"

#include <QThread>
#include <QTransform>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace velmor::heif {

namespace {

// HEVC codes a picture in whole coding blocks of up to 64 x 64 pixels.
constexpr int kCodingBlock = 64;
// Threads the decoder uses for one picture: grid tiles decoded side by side, or the rows of
// one large coded picture. The bubbles of a conversation decode on several workers at once.
constexpr int kMaxDecoderThreads = 4;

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

class TileWriter {
public:
    // `copies`: for each tile decoded, every tile showing the same coded data (itself first).
    TileWriter(const HevcTiles& plan, QImage& out, std::vector<std::vector<size_t>> copies)
        : plan_(plan), out_(out), xs_(boundaries(plan.tile.width(), plan.columns, plan.canvas.width(), out.width())),
          ys_(boundaries(plan.tile.height(), plan.rows, plan.canvas.height(), out.height())),
          copies_(std::move(copies)), placed_(plan.tiles.size(), false)
    {
    }
    ~TileWriter() { sws_freeContext(sws_); }

    // Converts a decoded tile into its place, and into that of every tile of the same coded
    // data, reduced; false when it cannot be.
    bool place(const AVFrame* frame, qint64 index)
    {
        if (index < 0 || index >= qint64(copies_.size()) || copies_[size_t(index)].empty())
            return false;
        std::optional<Placement> first;
        for (size_t at : copies_[size_t(index)]) {
            if (placed_[at])
                return false;
            placed_[at] = true;
            const Placement p = placement(frame, at);
            if (p.dstW <= 0 || p.dstH <= 0)
                continue; // reduced to nothing: the tile covers less than a pixel
            if (first && first->srcW == p.srcW && first->srcH == p.srcH && first->dstW == p.dstW && first->dstH == p.dstH) {
                for (int y = 0; y < p.dstH; ++y)
                    std::memcpy(out_.scanLine(p.dy + y) + qsizetype(p.dx) * 4,
                                out_.constScanLine(first->dy + y) + qsizetype(first->dx) * 4, size_t(p.dstW) * 4);
            } else if (!convert(frame, p)) {
                return false;
            } else if (!first) {
                first = p;
            }
        }
        return true;
    }

    bool complete() const { return std::all_of(placed_.begin(), placed_.end(), [](bool b) { return b; }); }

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

    bool convert(const AVFrame* frame, const Placement& p)
    {
        if (p.srcW <= 0 || p.srcH <= 0 || !sws_isSupportedInput(AVPixelFormat(frame->format)))
            return false;
        const int flags = (p.srcW == p.dstW && p.srcH == p.dstH ? SWS_POINT : SWS_AREA) | SWS_ACCURATE_RND;
        sws_ = sws_getCachedContext(sws_, p.srcW, p.srcH, AVPixelFormat(frame->format), p.dstW, p.dstH, AV_PIX_FMT_RGB32,
                                    flags, nullptr, nullptr, nullptr);
        if (!sws_)
            return false;
        const int matrix = plan_.matrix >= 0 ? plan_.matrix
            : frame->colorspace != AVCOL_SPC_UNSPECIFIED ? int(frame->colorspace)
                                                         : 6;
        const bool full = plan_.fullRange >= 0 ? plan_.fullRange == 1 : frame->color_range != AVCOL_RANGE_MPEG;
        const int* coefficients = sws_getCoefficients(swsColourspace(matrix));
        sws_setColorspaceDetails(sws_, coefficients, full ? 1 : 0, sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16,
                                 1 << 16);
        uint8_t* dst[4] = {out_.bits() + qsizetype(p.dy) * out_.bytesPerLine() + qsizetype(p.dx) * 4, nullptr, nullptr,
                           nullptr};
        const int dstStride[4] = {int(out_.bytesPerLine()), 0, 0, 0};
        return sws_scale(sws_, frame->data, frame->linesize, 0, p.srcH, dst, dstStride) == p.dstH;
    }

    const HevcTiles& plan_;
    QImage& out_;
    std::vector<int> xs_, ys_;
    std::vector<std::vector<size_t>> copies_;
    std::vector<bool> placed_;
    SwsContext* sws_ = nullptr;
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

} // namespace

QImage decodeHevcTiles(const HevcTiles& plan, const ReadAt& read, QSize reduced)
{
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_FATAL); });
    const QImage result;
    if (plan.tiles.empty() || plan.configurations.empty() || reduced.isEmpty() || plan.canvas.isEmpty())
        return result;
    std::vector<Configuration> configurations;
    for (const QByteArray& hvcC : plan.configurations) {
        std::optional<Configuration> c = readConfiguration(hvcC);
        if (!c || c->lengthSize != (configurations.empty() ? c->lengthSize : configurations.front().lengthSize))
            return result;
        configurations.push_back(std::move(*c));
    }

    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_HEVC);
    ffmpeg::Codec ctx(codec ? avcodec_alloc_context3(codec) : nullptr);
    if (!ctx)
        return result;
    const QByteArray& first = plan.configurations.front();
    ctx->extradata = static_cast<uint8_t*>(av_mallocz(size_t(first.size()) + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!ctx->extradata)
        return result;
    std::memcpy(ctx->extradata, first.constData(), size_t(first.size()));
    ctx->extradata_size = int(first.size());
    const bool one = plan.tiles.size() == 1;
    ctx->thread_count = std::clamp(QThread::idealThreadCount(), 1, kMaxDecoderThreads);
    ctx->thread_type = one ? FF_THREAD_SLICE : FF_THREAD_FRAME;
    // The decoder allocates no picture larger than a tile as declared (its coded size may
    // round that up to whole coding blocks).
    ctx->max_pixels = qint64(plan.tile.width() + kCodingBlock) * (plan.tile.height() + kCodingBlock);
    if (avcodec_open2(ctx.get(), codec, nullptr) < 0)
        return result;

    QImage out(reduced, QImage::Format_RGB32);
    if (out.isNull())
        return result;
    out.fill(Qt::black);
    // Tiles of the same coded data (a grid naming one tile item again and again, or items
    // sharing their bytes) decode to the same picture: each is decoded once.
    std::vector<std::vector<size_t>> copies(plan.tiles.size());
    {
        std::map<std::pair<int, std::vector<std::pair<qint64, qint64>>>, size_t> firstOf;
        for (size_t i = 0; i < plan.tiles.size(); ++i) {
            const auto [found, added] = firstOf.emplace(std::make_pair(plan.tiles[i].configuration, plan.tiles[i].ranges), i);
            copies[found->second].push_back(i);
        }
    }
    TileWriter writer(plan, out, copies);
    ffmpeg::Frame frame(av_frame_alloc());
    ffmpeg::Packet packet(av_packet_alloc());
    if (!frame || !packet)
        return result;
    const auto drain = [&]() -> bool { // every frame the decoder has ready; false on a failure
        while (true) {
            const int rc = avcodec_receive_frame(ctx.get(), frame.get());
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
                return true;
            if (rc < 0)
                return false;
            const bool placed = writer.place(frame.get(), frame->pts);
            av_frame_unref(frame.get());
            if (!placed)
                return false;
        }
    };
    const int lengthSize = configurations.front().lengthSize;
    for (size_t i = 0; i < plan.tiles.size(); ++i) {
        if (copies[i].empty())
            continue; // shown by an earlier tile of the same data
        const HevcTiles::Tile& tile = plan.tiles[i];
        // A tile of another configuration brings its parameter sets along.
        QByteArray parameterSets;
        if (tile.configuration != 0) {
            for (const QByteArray& unit : configurations[size_t(tile.configuration)].units)
                parameterSets += lengthPrefixed(unit, lengthSize);
        }
        qint64 size = parameterSets.size();
        for (const auto& range : tile.ranges)
            size += range.second;
        if (size <= 0 || size > INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE || av_new_packet(packet.get(), int(size)) < 0)
            return result;
        // Read straight into the packet, a range at a time.
        std::memcpy(packet->data, parameterSets.constData(), size_t(parameterSets.size()));
        qint64 at = parameterSets.size();
        for (const auto& [offset, length] : tile.ranges) {
            const QByteArray part = read(offset, length);
            if (part.size() != length)
                return result;
            std::memcpy(packet->data + at, part.constData(), size_t(length));
            at += length;
        }
        packet->pts = qint64(i);
        while (true) {
            const int rc = avcodec_send_packet(ctx.get(), packet.get());
            if (rc == AVERROR(EAGAIN)) {
                if (!drain())
                    return result;
                continue;
            }
            if (rc < 0)
                return result;
            break;
        }
        av_packet_unref(packet.get());
        if (!drain())
            return result;
    }
    if (avcodec_send_packet(ctx.get(), nullptr) < 0 || !drain() || !writer.complete())
        return result;
    return upright(std::move(out), plan.transforms);
}

} // namespace velmor::heif
