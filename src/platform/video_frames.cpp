#include "platform/video_frames.h"

#include "platform/ffmpeg_handles.h"

#include <QFile>
#include <QFileInfo>
#include <QTransform>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

namespace velmor::videoframes {

namespace {

struct FormatClose {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};

using FormatPtr = std::unique_ptr<AVFormatContext, FormatClose>;

// Largest frame side we convert; anything larger is not a phone video.
constexpr int kMaxSide = 16384;

// The demuxer for a MIME type, for files FFmpeg's probe cannot place by their bytes.
const char* demuxerForMime(const QString& mime)
{
    const QString m = mime.toLower();
    if (m == QLatin1String("video/quicktime") || m == QLatin1String("video/mp4") || m == QLatin1String("video/x-m4v")
        || m == QLatin1String("video/3gpp") || m == QLatin1String("video/3gp"))
        return "mov";
    if (m == QLatin1String("video/x-msvideo"))
        return "avi";
    if (m == QLatin1String("video/mpeg"))
        return "mpeg";
    if (m == QLatin1String("video/webm") || m == QLatin1String("video/x-matroska"))
        return "matroska";
    return nullptr;
}

FormatPtr openInput(const QByteArray& url, const AVInputFormat* format)
{
    AVDictionary* rawOptions = nullptr;
    // Only the local file protocol: a path never reaches the network or another file.
    av_dict_set(&rawOptions, "protocol_whitelist", "file", 0);
    std::unique_ptr<AVDictionary, ffmpeg::DictFree> options(rawOptions);
    AVFormatContext* raw = nullptr;
    AVDictionary* opts = options.release();
    const int rc = avformat_open_input(&raw, url.constData(), format, &opts);
    options.reset(opts);
    if (rc < 0)
        return {};
    return FormatPtr(raw);
}

// How to turn (and mirror) the decoded frame so that it shows as the track's display matrix
// says; a phone stores the turn of a portrait video there. The matrix maps a frame pixel
// (x, y), y downward, to (a x + c y, b x + d y), which is QTransform's own form. Quarter
// turns and mirrors are taken exactly; any other matrix is rounded to the nearest quarter turn.
QTransform uprightTransform(const AVStream* stream)
{
    size_t size = 0;
    const uint8_t* raw = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (!raw || size < 9 * sizeof(int32_t))
        return {};
    int32_t matrix[9];
    std::memcpy(matrix, raw, sizeof(matrix));
    double m[4] = {matrix[0] / 65536.0, matrix[1] / 65536.0, matrix[3] / 65536.0, matrix[4] / 65536.0};
    const double det = m[0] * m[3] - m[1] * m[2];
    if (!std::isfinite(det) || std::abs(det) < 1e-6)
        return {};
    const double scale = std::sqrt(std::abs(det));
    bool exact = true;
    for (double& v : m) {
        v /= scale;
        const double snapped = std::round(v);
        exact = exact && std::abs(v - snapped) < 0.01 && std::abs(snapped) <= 1;
        v = snapped;
    }
    // Exactly one non-zero entry in each row and column: a quarter turn, perhaps mirrored.
    if (exact && (m[0] == 0) == (m[3] == 0) && (m[1] == 0) == (m[2] == 0) && (m[0] == 0) != (m[1] == 0))
        return QTransform(m[0], m[1], m[2], m[3], 0, 0);
    // A mirroring matrix is a turn followed by a left-right mirror: take the mirror out
    // (negate the x column) to read the turn.
    if (det < 0) {
        for (int i : {0, 3, 6})
            matrix[i] = -matrix[i];
    }
    const double counterClockwise = av_display_rotation_get(matrix);
    if (std::isnan(counterClockwise))
        return {};
    const long quarters = std::lround(-counterClockwise / 90.0);
    QTransform turn;
    turn.rotate(double(((quarters % 4) + 4) % 4) * 90);
    return det < 0 ? turn * QTransform::fromScale(-1, 1) : turn;
}

class FrameReader {
public:
    FrameReader(AVFormatContext* format, AVCodecContext* codec, int streamIndex)
        : format_(format), codec_(codec), stream_(streamIndex), packet_(av_packet_alloc()), frame_(av_frame_alloc()),
          last_(av_frame_alloc())
    {
    }
    bool ready() const { return packet_ && frame_ && last_; }
    AVFrame* last() const { return last_.get(); }

    // Decodes every frame from the current read position to the end; keeps the last one.
    bool decodeToEnd()
    {
        bool got = false;
        while (av_read_frame(format_, packet_.get()) >= 0) {
            if (packet_->stream_index == stream_) {
                int rc = avcodec_send_packet(codec_, packet_.get());
                got |= drain();
                if (rc == AVERROR(EAGAIN)) {
                    avcodec_send_packet(codec_, packet_.get());
                    got |= drain();
                }
            }
            av_packet_unref(packet_.get());
        }
        avcodec_send_packet(codec_, nullptr);
        got |= drain();
        return got;
    }

private:
    bool drain()
    {
        bool got = false;
        while (avcodec_receive_frame(codec_, frame_.get()) == 0) {
            av_frame_unref(last_.get());
            av_frame_move_ref(last_.get(), frame_.get());
            got = true;
        }
        return got;
    }

    AVFormatContext* format_;
    AVCodecContext* codec_;
    int stream_;
    ffmpeg::Packet packet_;
    ffmpeg::Frame frame_;
    ffmpeg::Frame last_;
};

QImage toImage(const AVFrame* frame)
{
    const int w = frame->width;
    const int h = frame->height;
    if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide || frame->format < 0)
        return {};
    ffmpeg::Sws sws(sws_getContext(w, h, AVPixelFormat(frame->format), w, h,
                                                             AV_PIX_FMT_RGB32, SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!sws)
        return {};
    // The colours as the stream tags them: HD phone videos are BT.709 (BT.2020 for HDR),
    // which read with the converter's default BT.601 matrix turn greens and magentas off by
    // a tenth. An untagged stream keeps the default, and a full-range one says so.
    if (frame->colorspace != AVCOL_SPC_UNSPECIFIED || frame->color_range == AVCOL_RANGE_JPEG) {
        int* inverse = nullptr;
        int* table = nullptr;
        int srcRange = 0, dstRange = 0, brightness = 0, contrast = 0, saturation = 0;
        if (sws_getColorspaceDetails(sws.get(), &inverse, &srcRange, &table, &dstRange, &brightness, &contrast,
                                     &saturation)
            >= 0) {
            const int* coefficients =
                frame->colorspace != AVCOL_SPC_UNSPECIFIED ? sws_getCoefficients(frame->colorspace) : inverse;
            sws_setColorspaceDetails(sws.get(), coefficients, srcRange || frame->color_range == AVCOL_RANGE_JPEG,
                                     table, dstRange, brightness, contrast, saturation);
        }
    }
    QImage image(w, h, QImage::Format_RGB32);
    if (image.isNull())
        return {};
    uint8_t* dst[4] = {image.bits(), nullptr, nullptr, nullptr};
    const int dstStride[4] = {int(image.bytesPerLine()), 0, 0, 0};
    if (sws_scale(sws.get(), frame->data, frame->linesize, 0, h, dst, dstStride) != h)
        return {};
    return image;
}

} // namespace

QImage lastFrame(const QString& path, const QString& mimeType)
{
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_FATAL); });

    if (path.isEmpty() || !QFileInfo(path).isFile())
        return {};
    const QByteArray url = "file:" + QFile::encodeName(QFileInfo(path).absoluteFilePath());
    FormatPtr format = openInput(url, nullptr);
    if (!format) {
        const char* name = demuxerForMime(mimeType);
        if (const AVInputFormat* hinted = name ? av_find_input_format(name) : nullptr)
            format = openInput(url, hinted);
    }
    if (!format || avformat_find_stream_info(format.get(), nullptr) < 0)
        return {};

    const AVCodec* decoder = nullptr;
    const int index = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (index < 0 || !decoder)
        return {};
    AVStream* stream = format->streams[index];
    ffmpeg::Codec codec(avcodec_alloc_context3(decoder));
    if (!codec || avcodec_parameters_to_context(codec.get(), stream->codecpar) < 0
        || avcodec_open2(codec.get(), decoder, nullptr) < 0)
        return {};

    FrameReader reader(format.get(), codec.get(), index);
    if (!reader.ready())
        return {};

    // The frame at the video's end: seek to the last key frame before the duration and
    // decode from there; when that finds nothing, decode the whole stream from its start.
    const int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    int64_t duration = stream->duration;
    if (duration == AV_NOPTS_VALUE && format->duration != AV_NOPTS_VALUE)
        duration = av_rescale_q(format->duration, AVRational{1, AV_TIME_BASE}, stream->time_base);
    bool sought = duration > 0 && av_seek_frame(format.get(), index, start + duration, AVSEEK_FLAG_BACKWARD) >= 0;
    bool got = reader.decodeToEnd();
    if (!got && sought) {
        avcodec_flush_buffers(codec.get());
        if (av_seek_frame(format.get(), index, start, AVSEEK_FLAG_BACKWARD) >= 0)
            got = reader.decodeToEnd();
    }
    if (!got)
        return {};

    QImage image = toImage(reader.last());
    if (image.isNull())
        return {};
    if (const QTransform upright = uprightTransform(stream); !upright.isIdentity())
        image = image.transformed(upright);
    return image;
}

} // namespace velmor::videoframes
