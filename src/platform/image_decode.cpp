#include "platform/image_decode.h"

#include "platform/byte_cursor.h"
#include "platform/heif_layout.h"
#include "platform/hevc_tiles.h"
#include "platform/jpeg_dc.h"
#include "platform/picture_cost.h"

#include <QBuffer>
#include <QCache>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QSet>
#include <QTransform>

#include <libheif/heif.h>
#include <webp/decode.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>

#include <sys/stat.h>

namespace velmor::imagedecode {

namespace {

// The files whose header read but whose pixels did not decode, by path, size and time of
// change: their header then answers nothing, so that a view measures them as files.
std::mutex gUndecodedMutex;
QSet<QString> gUndecoded;

QString fileKey(const QString& path)
{
    const QFileInfo info(path);
    return QStringLiteral("%1\x1f%2\x1f%3")
        .arg(info.absoluteFilePath())
        .arg(info.size())
        .arg(info.lastModified().toMSecsSinceEpoch());
}

bool knownUndecoded(const QString& path)
{
    std::lock_guard lock(gUndecodedMutex);
    return !gUndecoded.isEmpty() && gUndecoded.contains(fileKey(path));
}

void rememberUndecoded(const QString& path)
{
    const QString key = fileKey(path);
    std::lock_guard lock(gUndecodedMutex);
    gUndecoded.insert(key);
}

// How a decode ended: a picture, nothing because the header refused it (its size, format or
// cost), or nothing because its pixels did not decode.
struct Outcome {
    Decoded decoded;
    bool refusedByHeader = false;
};

std::once_flag gLimitOnce;
std::atomic<quint64> gDecodes{0};

void ensureAllocationLimit()
{
    std::call_once(gLimitOnce, [] { QImageReader::setAllocationLimit(kAllocationLimitMB); });
}

// The size a picture of `size` is decoded at: itself, or reduced by the smallest power of
// two that brings it within maxPixels, or by the largest that still covers its fit into fitBox.
QSize decodeSizeFor(QSize size, const Limits& limits)
{
    const double w = size.width();
    const double h = size.height();
    int halvings = 0;
    if (limits.maxPixels > 0) {
        while (halvings < 16 && (w / (1 << halvings)) * (h / (1 << halvings)) > double(limits.maxPixels))
            ++halvings;
    }
    if (limits.fitBox.isValid() && !limits.fitBox.isEmpty()) {
        const double fit = std::min({1.0, limits.fitBox.width() / w, limits.fitBox.height() / h});
        int allowed = 0;
        while (allowed < 16 && double(1 << (allowed + 1)) * fit <= 1.0)
            ++allowed;
        halvings = std::max(halvings, allowed);
    }
    if (halvings == 0)
        return size;
    const double divisor = double(1 << halvings);
    return QSize(qMax(1, int(std::ceil(w / divisor))), qMax(1, int(std::ceil(h / divisor))));
}

// The formats phones send (and the resources' ICNS); Qt's readers of anything else stay unused.
bool formatAllowed(const QByteArray& format, const Limits& limits)
{
    static const QByteArray kPhoneFormats[] = {"jpeg", "jpg", "png", "gif", "bmp", "tiff", "tif", "webp"};
    const QByteArray lower = format.toLower();
    if (lower == "icns")
        return limits.allowIcns;
    return std::find(std::begin(kPhoneFormats), std::end(kPhoneFormats), lower) != std::end(kPhoneFormats);
}

// A progressive JPEG is decoded scan by scan over the whole picture: a file of thousands
// of tiny scans keeps the decoder busy for minutes. Cameras write about ten; libjpeg-turbo
// advises refusing more than 500.
constexpr int kMaxJpegScans = 500;

bool tooManyScans(QIODevice* device)
{
    const qint64 at = device->pos();
    const bool tooMany = jpegdc::scanCount(*device, kMaxJpegScans) > kMaxJpegScans;
    device->seek(at);
    return tooMany;
}

// Whether a picture, turned upright or not, has no more pixels and no longer side than `bound`.
bool within(QSize size, QSize bound)
{
    return std::max(size.width(), size.height()) <= std::max(bound.width(), bound.height())
        && qint64(size.width()) * size.height() <= qint64(bound.width()) * bound.height();
}

bool refused(QSize size, const Limits& limits)
{
    return limits.refusePixels > 0 && qint64(size.width()) * size.height() > limits.refusePixels;
}

bool overBudget(qint64 bytes, const Limits& limits)
{
    return limits.budgetBytes > 0 && bytes > limits.budgetBytes;
}

// A header walk reads a few bytes at a time; the first this many bytes of a file are read
// once and served from memory (a phone's photo has its headers there, EXIF included).
constexpr qint64 kHeadBytes = 64 * 1024;

// Reads of a device at any offset, leaving its position as it was, those within head (the
// device's first bytes, read already) from memory.
heif::ReadAt deviceReader(QIODevice* device, const QByteArray& head, qint64 size)
{
    return [device, head, size](qint64 offset, qint64 length) {
        // A file read whole answers every read from memory, one past its end with what it holds.
        if (offset >= 0 && length > 0 && (offset + length <= head.size() || head.size() == size))
            return head.mid(offset, length);
        const qint64 was = device->pos();
        QByteArray bytes;
        if (offset >= 0 && length > 0 && device->seek(offset))
            bytes = device->read(std::min(length, std::max<qint64>(0, size - offset)));
        device->seek(was);
        return bytes;
    };
}

// The limits a picture's decode is counted with, whatever the view asks: the default
// reduction (or none, for a caller that wants the whole picture), never a box to fit. A
// view asking for less decodes for less; the count, and so whether the picture is drawn at
// all, is the same in every view.
Limits countedLimits(const Limits& limits)
{
    Limits counted;
    counted.maxPixels = limits.maxPixels <= 0 ? 0 : std::max(limits.maxPixels, Limits{}.maxPixels);
    return counted;
}

// How a picture is decoded: through Qt's reader, or (a progressive JPEG) from its DC scans.
struct Plan {
    bool admitted = false;
    bool fromDcScans = false;
    QSize size;   // the size the decode gives, stored orientation (invalid: told by the decode)
    QSize stored; // the picture's own size, stored orientation (invalid: told by the decode)
};

// The plan for a picture of this format, as its header tells: refused when its cost is over
// the budget (or its pixels cannot decode). A progressive JPEG wanted at a quarter or less
// is drawn from its DC scans (at an eighth, or reduced further): libjpeg would keep every
// coefficient of the whole picture, 64 times what the DC scans take, for a picture that
// shows no more in a bubble. Wanted larger, it is decoded through libjpeg when that is
// within the budget, else from its DC scans at an eighth (smaller than asked).
Plan planDecode(const heif::ReadAt& read, qint64 fileSize, const QByteArray& format, QSize stored, const Limits& limits)
{
    const Limits counted = countedLimits(limits);
    const DecodeCost cost = decodeCost(format, read, fileSize, stored,
                                       [&counted](QSize s) { return s.isValid() ? decodeSizeFor(s, counted) : s; });
    if (!cost.refusal.isEmpty())
        return {};
    const QSize size = cost.stored.isValid() ? cost.stored : stored;
    if (size.isValid() && (size.isEmpty() || refused(size, limits)))
        return {};
    const QSize target = size.isValid() ? decodeSizeFor(size, limits) : size;
    if (cost.dcBytes > 0 && size.isValid()) {
        const QSize eighth = jpegdc::eighth(size);
        if (target.width() <= 2 * eighth.width() && target.height() <= 2 * eighth.height())
            return {!overBudget(cost.dcBytes, limits), true, target.boundedTo(eighth), size};
        if (!overBudget(cost.bytes, limits))
            return {true, false, target, size};
        return {!overBudget(cost.dcBytes, limits), true, eighth, size};
    }
    return {!overBudget(cost.bytes, limits), false, target, size};
}

// The first kHeadBytes of a device, its position left as it was.
QByteArray headOf(QIODevice* device)
{
    const qint64 at = device->pos();
    QByteArray head;
    if (device->seek(0))
        head = device->read(std::min(device->size(), kHeadBytes));
    device->seek(at);
    return head;
}

Plan planDecode(QIODevice* device, const QByteArray& format, QSize stored, const Limits& limits)
{
    const qint64 size = device->size();
    return planDecode(deviceReader(device, headOf(device), size), size, format, stored, limits);
}

// The upright form of a size stored turned by a quarter (EXIF orientations 5 to 8).
QSize upright(QSize stored, const QImageReader& reader)
{
    return reader.transformation() & QImageIOHandler::TransformationRotate90 ? stored.transposed() : stored;
}

// A picture turned as the reader's transformation (EXIF orientation) says, as Qt turns it.
QImage transformed(QImage image, QImageIOHandler::Transformations t)
{
    if (t & (QImageIOHandler::TransformationMirror | QImageIOHandler::TransformationFlip))
        image = image.mirrored(t & QImageIOHandler::TransformationMirror, t & QImageIOHandler::TransformationFlip);
    if (t & QImageIOHandler::TransformationRotate90)
        image = image.transformed(QTransform().rotate(90));
    return image;
}

// A progressive JPEG drawn from its DC scans, reduced further to `size` when smaller, upright.
QImage decodeFromDcScans(QIODevice* device, QSize size, QImageIOHandler::Transformations t)
{
    QImage image = jpegdc::decodeEighth(*device, kMaxJpegScans);
    if (image.isNull())
        return {};
    if (image.size() != size)
        image = image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return transformed(std::move(image), t);
}

// A WebP picture decoded by libwebp reduced to `size` as it decodes (a lossy picture row by
// row: what it holds is the reduced picture), premultiplied.
QImage decodeWebpReduced(const QByteArray& file, QSize size)
{
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config))
        return {};
    const auto* data = reinterpret_cast<const uint8_t*>(file.constData());
    if (WebPGetFeatures(data, size_t(file.size()), &config.input) != VP8_STATUS_OK)
        return {};
    QImage picture(size, QImage::Format_ARGB32_Premultiplied);
    if (picture.isNull())
        return {};
    if (size != QSize(config.input.width, config.input.height)) {
        config.options.use_scaling = 1;
        config.options.scaled_width = size.width();
        config.options.scaled_height = size.height();
    }
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    config.output.colorspace = MODE_bgrA; // QImage's ARGB32 in memory: B, G, R, A
#else
    config.output.colorspace = MODE_Argb;
#endif
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = picture.bits();
    config.output.u.RGBA.stride = int(picture.bytesPerLine());
    config.output.u.RGBA.size = size_t(picture.sizeInBytes());
    const VP8StatusCode status = WebPDecode(data, size_t(file.size()), &config);
    WebPFreeDecBuffer(&config.output);
    return status == VP8_STATUS_OK ? picture : QImage();
}

// An animation's first frame decoded alone and laid on its canvas, reduced to `size`.
QImage decodeFirstFrame(const FirstFrame& first, const QByteArray& format, QSize size)
{
    const double sx = double(size.width()) / first.canvas.width(), sy = double(size.height()) / first.canvas.height();
    const QRectF place(first.rect.x() * sx, first.rect.y() * sy, first.rect.width() * sx, first.rect.height() * sy);
    QImage frame;
    if (format == "webp") {
        frame = decodeWebpReduced(first.file, QSize(std::max(1, int(std::lround(place.width()))),
                                                   std::max(1, int(std::lround(place.height())))));
    } else {
        QBuffer buffer;
        buffer.setData(first.file);
        if (!buffer.open(QIODevice::ReadOnly))
            return {};
        QImageReader reader(&buffer, format);
        frame = reader.read();
    }
    if (frame.isNull())
        return {};
    const bool opaque = qAlpha(first.fill) == 255 && !frame.hasAlphaChannel();
    if (frame.size() == size && first.rect.topLeft().isNull() && !frame.hasAlphaChannel())
        return frame;
    QImage canvas(size, opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
    if (canvas.isNull())
        return {};
    canvas.fill(QColor::fromRgba(first.fill));
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(place, frame);
    painter.end();
    return canvas;
}

Outcome decodeWithQt(QIODevice* device, const Limits& limits)
{
    ensureAllocationLimit();
    QImageReader reader(device);
    // Attachments are often named without or with a wrong extension: trust the bytes.
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true);
    Outcome out;
    out.refusedByHeader = true;
    if (!formatAllowed(reader.format(), limits))
        return out;
    if (reader.format() == "jpeg" && tooManyScans(device))
        return out;
    const QSize stored = reader.size(); // in stored orientation; invalid when the reader cannot tell
    if (stored.isValid() && (stored.isEmpty() || refused(stored, limits)))
        return out;
    const Plan plan = planDecode(device, reader.format(), stored, limits);
    if (!plan.admitted)
        return out;
    out.refusedByHeader = false;
    if (plan.fromDcScans) {
        QImage image = decodeFromDcScans(device, plan.size, reader.transformation());
        if (image.isNull())
            return out;
        out.decoded.sourceSize = upright(plan.stored, reader);
        out.decoded.image = std::move(image);
        return out;
    }
    if (const std::optional<FirstFrame> first = plan.stored.isValid()
            ? firstFrame(reader.format(), deviceReader(device, headOf(device), device->size()), device->size())
            : std::nullopt) {
        QImage image = decodeFirstFrame(*first, reader.format(), plan.size);
        if (image.isNull())
            return out;
        out.decoded.sourceSize = plan.stored;
        out.decoded.image = std::move(image);
        return out;
    }
    if (stored.isValid() && plan.size.isValid() && plan.size != stored)
        reader.setScaledSize(plan.size);
    QImage image = reader.read();
    if (image.isNull() || image.width() <= 0 || image.height() <= 0)
        return out;
    out.decoded.sourceSize = plan.stored.isValid() ? upright(plan.stored, reader) : image.size();
    if (!stored.isValid()) {
        if (refused(image.size(), limits)) {
            out.decoded.sourceSize = {};
            return out;
        }
        const QSize target = decodeSizeFor(image.size(), limits);
        if (target != image.size())
            image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    out.decoded.image = std::move(image);
    return out;
}

struct HeifContextFree {
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HeifHandleFree {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct HeifImageFree {
    void operator()(heif_image* i) const { heif_image_release(i); }
};

// libheif finds its decoders as plugins once it has been initialised; without that call
// builds that ship the HEVC decoder as a plugin decode nothing. Never undone: other
// threads may be decoding until the process ends.
void ensureHeifInitialised()
{
    static std::once_flag once;
    std::call_once(once, [] { heif_init(nullptr); });
}

using HeifContext = std::unique_ptr<heif_context, HeifContextFree>;
using HeifHandle = std::unique_ptr<heif_image_handle, HeifHandleFree>;

// The primary picture of a parsed HEIF context; null when there is none.
HeifHandle primaryHeifImage(heif_context* ctx)
{
    heif_image_handle* rawHandle = nullptr;
    if (heif_context_get_primary_image_handle(ctx, &rawHandle).code != heif_error_Ok || !rawHandle)
        return {};
    return HeifHandle(rawHandle);
}

// libheif refuses, before allocating, any picture whose width or height reaches its limit:
// every item's declared size when the file is read, a grid's canvas and a coded picture's
// size when it is decoded. The limit is set just above the largest side the file's boxes
// declare or code, so what the decoder makes cannot outgrow what was checked beforehand.
constexpr int kHeifLargestSide = 32768;

HeifContext newHeifContext(int largestSide)
{
    ensureHeifInitialised();
    HeifContext ctx(heif_context_alloc());
    if (ctx)
        heif_context_set_maximum_image_size_limit(ctx.get(), std::clamp(largestSide + 1, 1, kHeifLargestSide));
    return ctx;
}

// The picture libheif hands over, counted as Qt counts the pictures of its readers against
// their allocation limit: four bytes a pixel. (The YCbCr planes it is made from live beside
// it for a while, so the peak is about twice that.)
constexpr qint64 kHeifBytesPerPixel = 4;

// Whether the pixels a HEIF's boxes say its decode makes stay within the limits, and what
// the decode holds within the budget: one count for the file, whatever size it is reduced to.
// Decoded through libheif, its whole picture must also stay within the allocation limit Qt's
// readers have for one picture.
bool heifWithinBudget(const heif::Layout& layout, const Limits& limits)
{
    if (!layout.ok() || layout.produced.isEmpty() || refused(layout.produced, limits) || overBudget(layout.bytes, limits))
        return false;
    if (layout.hevc)
        return true;
    const qint64 picture = qint64(layout.produced.width()) * layout.produced.height() * kHeifBytesPerPixel;
    return picture <= qint64(QImageReader::allocationLimit()) * 1024 * 1024;
}

// The size the primary picture declares (its transformations applied).
QSize declaredHeifSize(heif_image_handle* handle)
{
    return QSize(heif_image_handle_get_width(handle), heif_image_handle_get_height(handle));
}

// Decodes a HEIF file read through `read` (of fileSize bytes); `whole` gives all of its bytes,
// which libheif is handed (a picture decoded tile by tile reads only its tiles' data, or maps
// it from the file open as `fd` when there is one).
Outcome decodeHeif(const heif::ReadAt& read, qint64 fileSize, const std::function<QByteArray()>& whole,
                   const Limits& limits, int fd = -1)
{
    Outcome result;
    result.refusedByHeader = true;
    Decoded& out = result.decoded;
    ensureAllocationLimit();
    const heif::Layout layout = heif::readLayout(read, fileSize);
    if (!heifWithinBudget(layout, limits))
        return result;
    result.refusedByHeader = false;
    if (layout.hevc) {
        // HEVC coded pictures alone: decoded tile by tile straight to the size wanted.
        const QSize upright = layout.hevc->upright();
        if (refused(upright, limits))
            return result;
        const QSize target = decodeSizeFor(upright, limits);
        const QSize stored = upright == layout.hevc->canvas ? target : target.transposed();
        heif::HevcSource source;
        source.fd = fd;
        QImage image = heif::decodeHevcTiles(*layout.hevc, read, stored, source);
        if (image.size() == target) {
            out.image = std::move(image);
            out.sourceSize = upright;
        }
        return result;
    }
    const HeifContext ctx = newHeifContext(layout.largestSide);
    if (!ctx)
        return result;
    const QByteArray bytes = whole();
    if (bytes.size() != fileSize
        || heif_context_read_from_memory_without_copy(ctx.get(), bytes.constData(), size_t(bytes.size()), nullptr).code
        != heif_error_Ok)
        return result;
    const HeifHandle handle = primaryHeifImage(ctx.get());
    if (!handle)
        return result;
    const QSize declared = declaredHeifSize(handle.get());
    if (declared.isEmpty() || refused(declared, limits))
        return result;

    const bool alpha = heif_image_handle_has_alpha_channel(handle.get());
    heif_image* rawImage = nullptr;
    if (heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB,
                          alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, nullptr)
                .code
            != heif_error_Ok
        || !rawImage)
        return result;
    std::unique_ptr<heif_image, HeifImageFree> image(rawImage);
    int stride = 0;
    const uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    const int w = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int h = heif_image_get_height(image.get(), heif_channel_interleaved);
    // Checked before the decode; a decoder that made more than the boxes said is not trusted.
    if (!plane || w <= 0 || h <= 0 || stride < w * (alpha ? 4 : 3) || !within(QSize(w, h), layout.produced)
        || refused(QSize(w, h), limits))
        return result;
    // The QImage only borrows libheif's plane; scaled() or copy() makes the owned picture.
    const QImage borrowed(plane, w, h, stride, alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    const QSize target = decodeSizeFor(borrowed.size(), limits);
    out.image = target == borrowed.size() ? borrowed.copy()
                                          : borrowed.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (out.image.isNull())
        return result;
    out.sourceSize = QSize(w, h);
    return result;
}

// The format the first bytes of the common picture files name (JPEG SOI and a marker, the
// PNG signature, "GIF87a"/"GIF89a", a RIFF "WEBP" file); empty for others, which Qt's
// readers then tell by trying each in turn, the slow way.
QByteArray formatOfHead(const QByteArray& head)
{
    const auto startsWith = [&head](const char* magic, qsizetype n) {
        return head.size() >= n && std::memcmp(head.constData(), magic, size_t(n)) == 0;
    };
    if (startsWith("\xFF\xD8\xFF", 3))
        return "jpeg";
    if (startsWith("\x89PNG\r\n\x1A\n", 8))
        return "png";
    if (startsWith("GIF87a", 6) || startsWith("GIF89a", 6))
        return "gif";
    if (startsWith("RIFF", 4) && head.mid(8, 4) == "WEBP")
        return "webp";
    return {};
}

// A PNG (ISO/IEC 15948, 5.3) is its 8-byte signature and chunks, each a 4-byte big-endian
// length, a 4-byte type, the data and a 4-byte CRC, the last one IEND. A file cut short
// keeps its IHDR (the size) while its pixels do not decode: its chunks run past its end
// before an IEND. Nearly every file ends with the 12 bytes of an empty IEND, read first;
// the others have their chunk heads walked (a seek and 8 bytes a chunk).
bool pngCutShort(QFile& file)
{
    static const QByteArray kIendAtEnd = QByteArray::fromHex("0000000049454e44ae426082");
    const qint64 size = file.size();
    if (size >= 8 + 12 && file.seek(size - 12) && file.read(12) == kIendAtEnd)
        return false;
    constexpr int kMaxChunksWalked = 1 << 16; // more are left to the decoder to tell
    qint64 at = 8;
    for (int chunk = 0; chunk < kMaxChunksWalked; ++chunk) {
        if (!file.seek(at))
            return true;
        const QByteArray bytes = file.read(8);
        ByteCursor head(bytes);
        const std::optional<uint32_t> length = head.u32be();
        const std::optional<std::span<const uint8_t>> type = head.bytes(4);
        if (!length || !type)
            return true;
        if (std::memcmp(type->data(), "IEND", 4) == 0)
            return false;
        at += 12 + qint64(*length);
        if (at > size)
            return true;
    }
    return false;
}

// A WebP file is a RIFF container ("RIFF", the 4-byte little-endian length of what
// follows, "WEBP", ...): cut short when the file holds less than that length.
bool webpCutShort(QFile& file)
{
    const QByteArray bytes = file.peek(8);
    ByteCursor riff(bytes);
    const std::optional<uint32_t> length = riff.skip(4) ? riff.u32le() : std::nullopt;
    return !length || 8 + qint64(*length) > file.size();
}

// What a decode gives to a picture stored at this size and turned upright by a quarter or
// not: the size decodeSizeFor reduces the stored one to, turned as the decode turns it (a
// box to fit is not square: reducing the upright size would fit the other way round), or
// nothing when the size is refused.
Header headerSizes(QSize stored, bool quarterTurn, const Limits& limits, QSize planned = {})
{
    if (!stored.isValid() || stored.isEmpty() || refused(stored, limits))
        return {};
    const QSize decoded = planned.isValid() ? planned : decodeSizeFor(stored, limits);
    return quarterTurn ? Header{decoded.transposed(), stored.transposed()} : Header{decoded, stored};
}

} // namespace

void setAllocationLimitMB(int megabytes)
{
    ensureAllocationLimit();
    QImageReader::setAllocationLimit(megabytes);
}

bool looksLikeHeif(const QByteArray& head)
{
    if (head.size() < 12)
        return false;
    return heif_check_filetype(reinterpret_cast<const uint8_t*>(head.constData()), int(qMin<qsizetype>(head.size(), 64)))
        == heif_filetype_yes_supported;
}

quint64 decodeCount()
{
    return gDecodes.load();
}

namespace {

// The headers read, by file (its path, size, time of change and inode) and limits: a view
// measures a picture from its header, then makes its preview and decodes it, each asking for
// the header again; and a conversation shown again measures every picture again.
constexpr int kHeadersKept = 50'000;
std::mutex gHeadersMutex;
QCache<QByteArray, Header> gHeaders(kHeadersKept);

template <typename T>
void appendRaw(QByteArray& key, const T& value)
{
    key.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// The key of an open regular file's header; empty for anything else (read each time).
QByteArray headerKey(const QString& path, const struct stat& st, const Limits& limits)
{
    if (!S_ISREG(st.st_mode))
        return {};
    QByteArray key;
    key.reserve(qsizetype(path.size() * 2 + 96));
    key.append(reinterpret_cast<const char*>(path.utf16()), path.size() * 2);
    for (const qint64 n : {qint64(st.st_size), qint64(st.st_mtim.tv_sec), qint64(st.st_mtim.tv_nsec),
                           qint64(st.st_ino), qint64(st.st_dev), limits.maxPixels, qint64(limits.fitBox.width()),
                           qint64(limits.fitBox.height()), limits.refusePixels, limits.budgetBytes,
                           qint64(limits.allowIcns)})
        appendRaw(key, n);
    return key;
}

Header readHeaderOfFile(const QString& path, QFile& file, qint64 fileSize, const Limits& limits);

} // namespace

Header readHeader(const QString& path, const Limits& limits)
{
    if (path.isEmpty() || knownUndecoded(path))
        return {};
    // Unbuffered: its first bytes are read once, in one read (a phone's photo has its headers
    // there), and the few reads past them go to the file as they are asked.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return {};
    struct stat st {};
    if (::fstat(file.handle(), &st) != 0)
        return {};
    const QByteArray key = headerKey(path, st, limits);
    if (key.isEmpty())
        return readHeaderOfFile(path, file, file.size(), limits);
    {
        std::lock_guard lock(gHeadersMutex);
        if (const Header* kept = gHeaders.object(key))
            return *kept;
    }
    const Header header = readHeaderOfFile(path, file, qint64(st.st_size), limits);
    std::lock_guard lock(gHeadersMutex);
    gHeaders.insert(key, new Header(header));
    return header;
}

namespace {

Header readHeaderOfFile(const QString& path, QFile& file, qint64 fileSize, const Limits& limits)
{
    const QByteArray head = file.read(std::min(fileSize, kHeadBytes));
    if (looksLikeHeif(head.left(64))) {
        // A picture its decode would refuse has no header either, so that it shows as its file.
        ensureAllocationLimit();
        const heif::Layout layout = heif::readLayout(
            [&file](qint64 offset, qint64 length) { return file.seek(offset) ? file.read(length) : QByteArray(); },
            fileSize);
        if (!heifWithinBudget(layout, limits))
            return {};
        if (layout.hevc) { // decoded tile by tile, at the size its boxes tell
            Header header = headerSizes(layout.hevc->upright(), false, limits);
            header.reducedCostsLess = true;
            return header;
        }
        const HeifContext ctx = newHeifContext(layout.largestSide);
        if (!ctx || heif_context_read_from_file(ctx.get(), QFile::encodeName(path).constData(), nullptr).code != heif_error_Ok)
            return {};
        const HeifHandle handle = primaryHeifImage(ctx.get());
        // libheif declares the size its decode gives, turned already.
        return handle ? headerSizes(declaredHeifSize(handle.get()), false, limits) : Header{};
    }
    ensureAllocationLimit();
    // Named by its first bytes when they tell: a conversation of thousands of photos reads
    // thousands of headers.
    const QByteArray format = formatOfHead(head.left(16));
    // A file cut short has a header but no picture to decode.
    if ((format == "png" || format == "webp")
        && (!file.seek(0) || (format == "png" && pngCutShort(file)) || (format == "webp" && webpCutShort(file))))
        return {};
    // A named format's header is read from the bytes read already when it lies in them (a
    // JPEG's frame and EXIF orientation, a PNG's, GIF's or WebP's first chunks), otherwise
    // from the file.
    QBuffer headBuffer;
    headBuffer.setData(head);
    headBuffer.open(QIODevice::ReadOnly);
    const bool fromHead = !format.isEmpty();
    if (!fromHead && !file.seek(0))
        return {};
    auto reader = std::make_unique<QImageReader>(fromHead ? static_cast<QIODevice*>(&headBuffer) : &file, format);
    reader->setDecideFormatFromContent(format.isEmpty());
    reader->setAutoTransform(true);
    if (!formatAllowed(format.isEmpty() ? reader->format() : format, limits))
        return {};
    QSize stored = reader->size();
    if (fromHead && !stored.isValid() && head.size() < fileSize) {
        if (!file.seek(0))
            return {};
        reader = std::make_unique<QImageReader>(&file, format);
        reader->setAutoTransform(true);
        stored = reader->size();
    }
    // What the decode would take, from the header: a picture over the budget shows as its file.
    const Plan plan = planDecode(deviceReader(&file, head, fileSize), fileSize, format.isEmpty() ? reader->format() : format,
                                 stored, limits);
    if (!plan.admitted)
        return {};
    if (!stored.isValid()) { // a reader that cannot tell without decoding
        const Decoded decoded = decodeFile(path, limits);
        return decoded.image.isNull() ? Header{} : Header{decoded.image.size(), decoded.sourceSize};
    }
    Header header = headerSizes(plan.stored.isValid() ? plan.stored : stored,
                                reader->transformation() & QImageIOHandler::TransformationRotate90, limits, plan.size);
    // Qt's JPEG reader decodes at a scale of the DCT: a larger picture costs it more work.
    const QByteArray named = (format.isEmpty() ? reader->format() : format).toLower();
    header.reducedCostsLess = named == "jpeg" || named == "jpg";
    return header;
}

} // namespace

Decoded decodeData(const QByteArray& bytes, const Limits& limits)
{
    if (bytes.isEmpty())
        return {};
    ++gDecodes;
    if (looksLikeHeif(bytes.left(64)))
        return decodeHeif([&bytes](qint64 offset, qint64 length) { return bytes.mid(offset, length); }, bytes.size(),
                          [&bytes] { return bytes; }, limits)
            .decoded;
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return {};
    return decodeWithQt(&buffer, limits).decoded;
}

Decoded decodeFile(const QString& path, const Limits& limits)
{
    if (path.isEmpty())
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    ++gDecodes;
    const auto readFile = [&file](qint64 offset, qint64 length) { return file.seek(offset) ? file.read(length) : QByteArray(); };
    const auto wholeFile = [&file] { return file.seek(0) ? file.readAll() : QByteArray(); };
    const Outcome outcome = looksLikeHeif(file.peek(64)) ? decodeHeif(readFile, file.size(), wholeFile, limits, file.handle())
                                                         : decodeWithQt(&file, limits);
    // A header that reads with pixels that do not: the header answers nothing from now on.
    if (outcome.decoded.image.isNull() && !outcome.refusedByHeader)
        rememberUndecoded(path);
    return outcome.decoded;
}

} // namespace velmor::imagedecode
