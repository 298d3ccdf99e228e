/*
 * Makes media files and pictures for tests from plain parameters, and derives attachment previews
 * from files on disk. The video and sound writers share one FFmpeg sequence: configure and open
 * the encoder, write the header, send frames while draining packets after each, flush, then write
 * the trailer. HEIC goes through libheif, and PNG is assembled chunk by chunk over zlib. The
 * writers report failure by returning false, and a failure midway can leave a partial file at the
 * path.
 */
#include "kit/media_fixtures.h"

#include "model/bubble_pictures.h"
#include "platform/ffmpeg_handles.h"
#include "platform/image_decode.h"

#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QtEndian>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}
#include <libheif/heif.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <memory>

namespace velmor::kit {

// Draws a checkerboard of 16-pixel squares whose two hues follow from n: n = 10 gives 370 % 360 =
// 10 and 610 % 360 = 250. The colours repeat after 360 numbers, and a negative n would leave the
// valid hue range.
QImage numberedPicture(int n, QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    const QColor a = QColor::fromHsv(n * 37 % 360, 160, 230), b = QColor::fromHsv(n * 61 % 360, 200, 120);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixelColor(x, y, (x / 16 + y / 16) % 2 ? a : b);
    return image;
}

// The whole image takes the second colour, then the left half (Qt::Horizontal) or the top half is
// painted over with the first. Halves round down, so a width of 5 gives 2 columns of the first and
// 3 of the second.
QImage twoColourImage(int width, int height, QColor first, QColor second, Qt::Orientation split)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(second);
    QPainter p(&image);
    if (split == Qt::Horizontal)
        p.fillRect(0, 0, width / 2, height, first);
    else
        p.fillRect(0, 0, width, height / 2, first);
    return image;
}

// Compares channel by channel with the tolerance inclusive, and ignores alpha.
bool nearColour(QColor a, QColor b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

namespace {

// Lets the early returns of the writers release the muxer. avformat_free_context does not close
// the file, so pb is closed first; it is still null when the failure came before avio_open.
struct OutputClose {
    void operator()(AVFormatContext* c) const
    {
        if (c->pb)
            avio_closep(&c->pb);
        avformat_free_context(c);
    }
};

// Moves the packets the encoder has ready into the muxer. EAGAIN (it wants another frame) and EOF
// (it is fully flushed) both mean there is nothing more to fetch for now, so both count as
// success.
bool writePackets(AVCodecContext* codec, AVFormatContext* out, AVStream* stream, AVPacket* packet)
{
    while (true) {
        const int rc = avcodec_receive_packet(codec, packet);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
            return true;
        if (rc < 0)
            return false;
        // Every frame lasts one tick; a last packet without duration would fall outside the
        // track's edit list and be dropped by readers.
        if (packet->duration == 0)
            packet->duration = 1;
        // avformat_write_header may replace the stream's time base, so timestamps are converted
        // from the encoder's ticks. With 1/10 in the codec and 1/10240 in the stream, tick 3
        // becomes 3072.
        av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
        packet->stream_index = stream->index;
        // The muxer takes over the packet's reference and leaves the packet blank, which is why
        // one packet can serve the whole loop.
        if (av_interleaved_write_frame(out, packet) < 0)
            return false;
    }
}

} // namespace

// Encodes the images as MPEG-4 in a QuickTime file at ten frames a second, so 20 images last two
// seconds. The first image sets the dimensions, and the others must match it, because the scaler
// reads that many rows and pixels from each.
bool writeVideo(const QString& path, const std::vector<QImage>& frames, const VideoOptions& options)
{
    if (frames.empty())
        return false;
    const int w = frames.front().width();
    const int h = frames.front().height();
    const QByteArray file = QFile::encodeName(path);

    AVFormatContext* rawOut = nullptr;
    if (avformat_alloc_output_context2(&rawOut, nullptr, "mov", file.constData()) < 0 || !rawOut)
        return false;
    std::unique_ptr<AVFormatContext, OutputClose> out(rawOut);
    const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    if (!encoder)
        return false;
    ffmpeg::Codec codec(avcodec_alloc_context3(encoder));
    AVStream* stream = avformat_new_stream(out.get(), nullptr);
    if (!codec || !stream)
        return false;
    codec->width = w;
    codec->height = h;
    codec->time_base = AVRational{1, 10};
    codec->framerate = AVRational{10, 1};
    codec->pix_fmt = AV_PIX_FMT_YUV420P;
    // A key frame comes at least every second frame, so a seek has a near starting point.
    codec->gop_size = 2;
    // Selects a fixed quantiser, which the encoder takes from the quality set on each frame below.
    codec->flags |= AV_CODEC_FLAG_QSCALE;
    // Containers with this flag keep the codec headers outside the packets. The encoder must know
    // before it is opened, so that avcodec_parameters_from_context can copy the headers to the
    // stream.
    if (out->oformat->flags & AVFMT_GLOBALHEADER)
        codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // These tags describe the pixels but do not convert them; the scaler is given matching BT.709
    // coefficients and limited range further down. Both places have to agree or the colours shift
    // on decoding.
    if (options.bt709) {
        codec->colorspace = AVCOL_SPC_BT709;
        codec->color_primaries = AVCOL_PRI_BT709;
        codec->color_trc = AVCOL_TRC_BT709;
        codec->color_range = AVCOL_RANGE_MPEG;
    }
    if (avcodec_open2(codec.get(), encoder, nullptr) < 0
        || avcodec_parameters_from_context(stream->codecpar, codec.get()) < 0)
        return false;
    stream->time_base = codec->time_base;
    if (options.rotationCounterClockwise != 0 || options.mirrored) {
        auto* matrix = reinterpret_cast<int32_t*>(
            av_stream_new_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)));
        if (!matrix)
            return false;
        // av_display_rotation_set takes a clockwise angle, av_display_rotation_get answers a
        // counter-clockwise one; the parameter reads as the latter (-90 for an upright phone).
        av_display_rotation_set(matrix, -options.rotationCounterClockwise);
        // The flip alters the matrix already there, while setting the rotation rewrites it
        // completely, so the flip has to come second.
        if (options.mirrored)
            av_display_matrix_flip(matrix, 1, 0);
    }
    if (avio_open(&out->pb, file.constData(), AVIO_FLAG_WRITE) < 0 || avformat_write_header(out.get(), nullptr) < 0)
        return false;

    ffmpeg::Sws sws(
        sws_getContext(w, h, AV_PIX_FMT_RGB32, w, h, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr));
    ffmpeg::Frame frame(av_frame_alloc());
    ffmpeg::Packet packet(av_packet_alloc());
    if (!sws || !frame || !packet)
        return false;
    if (options.bt709) {
        const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
        // The source is full-range RGB (1) and the output limited-range BT.709 (0). Brightness 0
        // and 1 << 16 for contrast and saturation, which is 1.0 in 16.16 fixed point, leave the
        // picture otherwise unchanged.
        sws_setColorspaceDetails(sws.get(), sws_getCoefficients(SWS_CS_DEFAULT), 1, bt709, 0, 0, 1 << 16, 1 << 16);
    }
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = w;
    frame->height = h;
    frame->colorspace = codec->colorspace;
    frame->color_range = codec->color_range;
    if (av_frame_get_buffer(frame.get(), 0) < 0)
        return false;
    for (size_t i = 0; i < frames.size(); ++i) {
        const QImage rgb = frames[i].convertToFormat(QImage::Format_RGB32);
        // The encoder may still hold a reference to the previous picture's buffer. This call gives
        // the frame a buffer of its own in that case, so the next picture does not overwrite it.
        if (av_frame_make_writable(frame.get()) < 0)
            return false;
        const uint8_t* src[1] = {rgb.constBits()};
        const int srcStride[1] = {int(rgb.bytesPerLine())};
        sws_scale(sws.get(), src, srcStride, 0, h, frame->data, frame->linesize);
        // Timestamps count ticks of a tenth of a second: image 25 is shown at 2.5 seconds.
        frame->pts = int64_t(i);
        frame->quality = FF_QP2LAMBDA * 2;
        if (avcodec_send_frame(codec.get(), frame.get()) < 0
            || !writePackets(codec.get(), out.get(), stream, packet.get()))
            return false;
    }
    // A null frame tells the encoder that input has ended; the drain after it collects what was
    // held back, until EOF.
    avcodec_send_frame(codec.get(), nullptr);
    if (!writePackets(codec.get(), out.get(), stream, packet.get()))
        return false;
    return av_write_trailer(out.get()) == 0;
}

namespace {

// Writes a mono 440 Hz sine as AAC. Whole encoder frames are sent, so the length rounds up: one
// second is 44100 samples, which at 1024 per frame takes 44 frames, or 45056 samples. The caller
// handles the log level.
bool writeSoundOnlyMp4Logged(const QString& path, double seconds)
{
    const QByteArray file = QFile::encodeName(path);
    AVFormatContext* rawOut = nullptr;
    if (avformat_alloc_output_context2(&rawOut, nullptr, "mp4", file.constData()) < 0 || !rawOut)
        return false;
    std::unique_ptr<AVFormatContext, OutputClose> out(rawOut);
    const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!encoder)
        return false;
    ffmpeg::Codec codec(avcodec_alloc_context3(encoder));
    AVStream* stream = avformat_new_stream(out.get(), nullptr);
    if (!codec || !stream)
        return false;
    const int rate = 44100;
    codec->sample_rate = rate;
    codec->sample_fmt = AV_SAMPLE_FMT_FLTP; // FFmpeg's own AAC encoder takes planar floats
    av_channel_layout_default(&codec->ch_layout, 1);
    codec->bit_rate = 64000;
    codec->time_base = AVRational{1, rate};
    if (out->oformat->flags & AVFMT_GLOBALHEADER)
        codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(codec.get(), encoder, nullptr) < 0
        || avcodec_parameters_from_context(stream->codecpar, codec.get()) < 0)
        return false;
    stream->time_base = codec->time_base;
    if (avio_open(&out->pb, file.constData(), AVIO_FLAG_WRITE) < 0 || avformat_write_header(out.get(), nullptr) < 0)
        return false;
    ffmpeg::Frame frame(av_frame_alloc());
    ffmpeg::Packet packet(av_packet_alloc());
    if (!frame || !packet)
        return false;
    frame->format = codec->sample_fmt;
    // The encoder sets frame_size when it is opened, so the frame cannot be sized earlier.
    frame->nb_samples = codec->frame_size;
    frame->sample_rate = rate;
    if (av_channel_layout_copy(&frame->ch_layout, &codec->ch_layout) < 0 || av_frame_get_buffer(frame.get(), 0) < 0)
        return false;
    const int64_t total = int64_t(seconds * rate);
    for (int64_t at = 0; at < total; at += codec->frame_size) {
        if (av_frame_make_writable(frame.get()) < 0)
            return false;
        auto* samples = reinterpret_cast<float*>(frame->data[0]);
        // The phase comes from the absolute sample position at + i, so the wave runs on without a
        // jump between frames. One channel means one plane, data[0].
        for (int i = 0; i < codec->frame_size; ++i)
            samples[i] = 0.3f * float(std::sin(2 * M_PI * 440 * double(at + i) / rate));
        frame->pts = at;
        if (avcodec_send_frame(codec.get(), frame.get()) < 0
            || !writePackets(codec.get(), out.get(), stream, packet.get()))
            return false;
    }
    avcodec_send_frame(codec.get(), nullptr);
    if (!writePackets(codec.get(), out.get(), stream, packet.get()))
        return false;
    return av_write_trailer(out.get()) == 0;
}

} // namespace

// Wraps the real writer so that each of its returns passes through the restored log level. The
// codec is destroyed inside that call, while the lowered level still applies. The level is global
// to the process, so other threads using FFmpeg are quieted meanwhile.
bool writeSoundOnlyMp4(const QString& path, double seconds)
{
    // The AAC encoder reports its average quantiser at its close: not a test's output.
    const int logLevel = av_log_get_level();
    av_log_set_level(AV_LOG_ERROR);
    const bool written = writeSoundOnlyMp4Logged(path, seconds);
    av_log_set_level(logLevel);
    return written;
}

bool canWriteHeic()
{
    heif_init(nullptr); // loads the encoder plugins where libheif ships them apart
    return heif_have_encoder_for_format(heif_compression_HEVC) != 0;
}

// Encodes the picture as HEVC in a HEIF file, and fails where canWriteHeic() answers false. The
// orientation uses the EXIF numbers 1 to 8, which heif_orientation shares (6 is a quarter turn
// clockwise); it is handed to the encoder, and the pixels are not turned here.
bool writeHeic(const QString& path, const QImage& source, int exifOrientation)
{
    heif_init(nullptr);
    const QImage rgb = source.convertToFormat(QImage::Format_RGB888);
    std::unique_ptr<heif_context, void (*)(heif_context*)> ctx(heif_context_alloc(), heif_context_free);
    heif_encoder* rawEncoder = nullptr;
    if (!ctx || heif_context_get_encoder_for_format(ctx.get(), heif_compression_HEVC, &rawEncoder).code != heif_error_Ok)
        return false;
    std::unique_ptr<heif_encoder, void (*)(heif_encoder*)> encoder(rawEncoder, heif_encoder_release);
    heif_encoder_set_lossy_quality(encoder.get(), 90);
    heif_image* rawImage = nullptr;
    if (heif_image_create(rgb.width(), rgb.height(), heif_colorspace_RGB, heif_chroma_interleaved_RGB, &rawImage).code
        != heif_error_Ok)
        return false;
    std::unique_ptr<heif_image, void (*)(const heif_image*)> image(rawImage, heif_image_release);
    if (heif_image_add_plane(image.get(), heif_channel_interleaved, rgb.width(), rgb.height(), 8).code != heif_error_Ok)
        return false;
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
    // Rows are copied one at a time because the two strides can differ: at width 5 a row has 15
    // bytes of pixels, QImage pads it to 16, and libheif chooses its own stride.
    for (int y = 0; y < rgb.height(); ++y)
        std::memcpy(plane + qsizetype(y) * stride, rgb.constScanLine(y), size_t(rgb.width()) * 3);
    std::unique_ptr<heif_encoding_options, void (*)(heif_encoding_options*)> options(heif_encoding_options_alloc(),
                                                                                   heif_encoding_options_free);
    if (!options)
        return false;
    options->image_orientation = heif_orientation(exifOrientation);
    if (heif_context_encode_image(ctx.get(), image.get(), encoder.get(), options.get(), nullptr).code != heif_error_Ok)
        return false;
    return heif_context_write_to_file(ctx.get(), QFile::encodeName(path).constData()).code == heif_error_Ok;
}

namespace {

// Appends one PNG chunk: length, type, data, CRC. The length counts the data alone, while the CRC
// covers type and data, so an empty IEND has length 0 and a CRC over its four type bytes.
void appendChunk(QByteArray& png, const char* type, const QByteArray& data)
{
    char length[4];
    qToBigEndian<quint32>(quint32(data.size()), length);
    png.append(length, 4);
    QByteArray body(type, 4);
    body.append(data);
    png.append(body);
    char crc[4];
    qToBigEndian<quint32>(quint32(crc32(0, reinterpret_cast<const Bytef*>(body.constData()), uInt(body.size()))), crc);
    png.append(crc, 4);
}

} // namespace

// Compresses the same row buffer height times, so memory grows with one row and the compressed
// output, not with the whole picture. That makes very large dimensions affordable.
bool writeSolidPng(const QString& path, int width, int height, QColor colour)
{
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    QByteArray ihdr(13, '\0');
    qToBigEndian<quint32>(quint32(width), ihdr.data());
    qToBigEndian<quint32>(quint32(height), ihdr.data() + 4);
    ihdr[8] = 8; // bit depth
    ihdr[9] = 2; // colour type: RGB
    appendChunk(png, "IHDR", ihdr);

    // Each row: filter byte 0, then RGB triples.
    QByteArray row(1 + qsizetype(width) * 3, '\0');
    // The filter byte shifts the pixels by one: x = 2 fills bytes 7, 8 and 9.
    for (int x = 0; x < width; ++x) {
        row[1 + x * 3] = char(colour.red());
        row[2 + x * 3] = char(colour.green());
        row[3 + x * 3] = char(colour.blue());
    }
    z_stream z{};
    if (deflateInit(&z, 1) != Z_OK)
        return false;
    QByteArray idat;
    QByteArray buffer(1 << 16, '\0');
    // Runs one pass more than there are rows; the extra pass supplies no input and finishes the
    // stream.
    for (int y = 0; y <= height; ++y) {
        const bool last = y == height;
        z.next_in = last ? nullptr : reinterpret_cast<Bytef*>(row.data());
        z.avail_in = last ? 0 : uInt(row.size());
        int rc;
        // A completely filled buffer may mean more output is waiting, so deflate is called again.
        // The last pass also repeats until zlib reports the end of the stream.
        do {
            z.next_out = reinterpret_cast<Bytef*>(buffer.data());
            z.avail_out = uInt(buffer.size());
            rc = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            idat.append(buffer.constData(), buffer.size() - qsizetype(z.avail_out));
        } while (z.avail_out == 0 || (last && rc != Z_STREAM_END));
    }
    deflateEnd(&z);
    appendChunk(png, "IDAT", idat);
    appendChunk(png, "IEND", {});
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(png) == png.size();
}

// Reduces an image, or a still taken from a video, to a preview beside destPath. An existing still
// is reused without comparing it to the video, so different videos need different destPath values.
// The preview name is cleared first and stays empty on failure.
bool makeAttachmentPreview(const QString& path, const QString& destPath, const QString& mime, QString* preview)
{
    if (preview)
        preview->clear();
    if (!QFileInfo(path).isFile())
        return false;
    QString source = path;
    if (mime.startsWith(QLatin1String("video/"))) {
        source = destPath + QStringLiteral(".still.jpg");
        if (!QFileInfo(source).isFile() && !makeVideoThumbnail(path, source, mime))
            return false;
    } else if (!mime.startsWith(QLatin1String("image/"))) {
        return false;
    }
    QString reduced = destPath + QStringLiteral(".preview.png");
    if (!makeImageThumbnail(source, reduced, 1, 320, 390))
        return false;
    // An empty reduced name means that the source itself serves as the preview.
    if (preview)
        *preview = reduced.isEmpty() ? source : reduced;
    return true;
}

// Gives the preview's size, or an empty size on failure. For an image it is worked out from the
// header without writing anything; for a video the preview is really made, leaving its files
// beside destPath.
QSize attachmentPreviewSize(const QString& path, const QString& destPath, const QString& mime)
{
    if (!QFileInfo(path).isFile())
        return {};
    if (mime.startsWith(QLatin1String("video/"))) {
        QString preview;
        return makeAttachmentPreview(path, destPath, mime, &preview) ? imagedecode::readHeader(preview).size : QSize();
    }
    if (!mime.startsWith(QLatin1String("image/")))
        return {};
    const imagedecode::Header header = imagedecode::readHeader(path);
    if (header.size.isEmpty())
        return {};
    // The limits 1, 320 and 390 repeat those in makeAttachmentPreview and must change together
    // with them. Where thumbnailSize gives no value, the header's size stands.
    return thumbnailSize(header.sourceSize, 1, 320, 390).value_or(header.size);
}

} // namespace velmor::kit
