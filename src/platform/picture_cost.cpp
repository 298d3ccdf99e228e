#include "platform/picture_cost.h"

#include "platform/byte_cursor.h"
#include "platform/jpeg_dc.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <vector>

namespace velmor::imagedecode {

namespace {

// No decoder here makes a side longer than this (libjpeg and WebP stop at 65535, libpng and
// libtiff at 2^20 and below by default, Qt's readers at the allocation limit): a side
// declared longer is counted as this, so that no product of sizes and bytes overflows
// (2^24 x 2^24 pixels of 8 bytes stay below 2^51).
constexpr qint64 kLongestSideCounted = qint64(1) << 24;

qint64 side(qint64 n)
{
    return std::clamp<qint64>(n, 0, kLongestSideCounted);
}

qint64 pixels(QSize s)
{
    return s.isValid() ? side(s.width()) * side(s.height()) : 0;
}

qint64 roundUp(qint64 n, qint64 multiple)
{
    return multiple <= 1 ? n : (n + multiple - 1) / multiple * multiple;
}

// A picture Qt decodes whole, `bytesPerPixel` a pixel, then reduces to the target.
qint64 wholeThenReduced(QSize stored, qint64 bytesPerPixel, QSize target)
{
    const qint64 whole = pixels(stored) * bytesPerPixel;
    return target.isValid() && target != stored ? whole + pixels(target) * 4 : whole;
}

// ---- JPEG (ITU T.81): markers FF xx; SOFn gives the frame, the first SOS its components.

struct JpegFrame {
    QSize size;
    bool progressive = false;
    // Whether libjpeg keeps the whole picture's coefficients: a progressive frame, or a
    // sequential one whose first scan holds fewer components than the frame.
    bool buffered = false;
    qint64 coefficientBytes = 0;
    // What drawing it from its DC scans at an eighth takes (0: it cannot be).
    qint64 dcBytes = 0;
};

bool isStartOfFrame(uint8_t code)
{
    return code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
}

std::optional<JpegFrame> jpegFrame(const heif::ReadAt& read, qint64 fileSize)
{
    constexpr int kMaxSegments = 4096; // headers before the first scan
    JpegFrame frame;
    int components = 0;
    qint64 at = 2;
    for (int segment = 0; segment < kMaxSegments && at + 4 <= fileSize; ++segment) {
        const QByteArray head = read(at, 4);
        ByteCursor c(head);
        const std::optional<uint8_t> ff = c.u8();
        const std::optional<uint8_t> code = c.u8();
        if (!ff || !code || *ff != 0xFF)
            return std::nullopt;
        if (*code == 0xFF) { // fill byte
            ++at;
            continue;
        }
        if (*code == 0xD8 || (*code >= 0xD0 && *code <= 0xD7) || *code == 0x01) {
            at += 2;
            continue;
        }
        const std::optional<uint16_t> length = c.u16be();
        if (!length || *length < 2)
            return std::nullopt;
        if (isStartOfFrame(*code)) {
            const QByteArray body = read(at + 4, *length - 2);
            ByteCursor f(body);
            const std::optional<uint8_t> precision = f.u8();
            const std::optional<uint16_t> h = f.u16be();
            const std::optional<uint16_t> w = f.u16be();
            const std::optional<uint8_t> n = f.u8();
            if (!precision || !h || !w || !n || *n == 0)
                return std::nullopt;
            frame.size = QSize(*w, *h);
            frame.progressive = (*code & 0x03) == 0x02; // SOF2, SOF6, SOF10, SOF14
            components = *n;
            using Sampling = jpegdc::Sampling;
            std::vector<Sampling> sampling;
            std::vector<uint8_t> ids;
            int hMax = 1, vMax = 1;
            for (int i = 0; i < *n; ++i) {
                const std::optional<uint8_t> id = f.u8();
                const std::optional<uint8_t> hv = f.u8();
                const std::optional<uint8_t> table = f.u8();
                if (!id || !hv || !table)
                    return std::nullopt;
                ids.push_back(*id);
                const Sampling s{std::max(1, *hv >> 4), std::max(1, *hv & 15)};
                hMax = std::max(hMax, s.h);
                vMax = std::max(vMax, s.v);
                sampling.push_back(s);
            }
            // libjpeg's coefficient arrays: each component's blocks, rounded up to whole
            // sampling units, 64 coefficients of 2 bytes a block.
            const qint64 bytesPerSample = *precision > 8 ? 2 : 1;
            for (const Sampling& s : sampling) {
                const qint64 blocksW = roundUp((qint64(*w) * s.h + qint64(hMax) * 8 - 1) / (qint64(hMax) * 8), s.h);
                const qint64 blocksH = roundUp((qint64(*h) * s.v + qint64(vMax) * 8 - 1) / (qint64(vMax) * 8), s.v);
                frame.coefficientBytes += blocksW * blocksH * 128 * bytesPerSample;
            }
            std::sort(ids.begin(), ids.end());
            const bool distinctIds = std::adjacent_find(ids.begin(), ids.end()) == ids.end();
            if (jpegdc::drawable(*code == 0xC2, *precision, *n, distinctIds) && !frame.size.isEmpty())
                frame.dcBytes = jpegdc::bytesFor(frame.size, sampling.data(), *n);
        } else if (*code == 0xDA) { // the first scan: the headers end here
            if (components == 0)
                return std::nullopt;
            const QByteArray body = read(at + 4, 1);
            const int inScan = body.isEmpty() ? 0 : uint8_t(body[0]);
            frame.buffered = frame.progressive || inScan < components;
            return frame;
        } else if (*code == 0xD9) {
            return std::nullopt;
        }
        at += 2 + *length;
    }
    return std::nullopt;
}

DecodeCost jpegCost(const heif::ReadAt& read, qint64 fileSize, QSize storedByReader,
                    const std::function<QSize(QSize)>& targetFor)
{
    DecodeCost cost;
    const std::optional<JpegFrame> frame = jpegFrame(read, fileSize);
    // A frame this walk does not find is left to the reader's size, decoded as a baseline one.
    const QSize stored = frame && !frame->size.isEmpty() ? frame->size : storedByReader;
    cost.stored = stored;
    if (!stored.isValid())
        return cost;
    const QSize target = targetFor(stored);
    // Qt asks libjpeg for M/8 of the picture, M the smallest that still covers the target,
    // and reduces that to the target.
    QSize out = stored;
    if (target.isValid() && !target.isEmpty() && target != stored) {
        const double f = std::min(double(stored.width()) / target.width(), double(stored.height()) / target.height());
        const int m = std::clamp(int(std::ceil(8 / f)), 1, 8);
        out = QSize(int((qint64(stored.width()) * m + 7) / 8), int((qint64(stored.height()) * m + 7) / 8));
    }
    cost.bytes = pixels(out) * 4 + (target.isValid() && target != out ? pixels(target) * 4 : 0);
    if (frame && frame->buffered)
        cost.bytes += frame->coefficientBytes;
    if (frame)
        cost.dcBytes = frame->dcBytes;
    return cost;
}

// ---- PNG (IHDR first), GIF (logical screen, first image), BMP (info header).

DecodeCost pngCost(const heif::ReadAt& read, QSize storedByReader, const std::function<QSize(QSize)>& targetFor)
{
    DecodeCost cost;
    const QByteArray ihdr = read(16, 13);
    ByteCursor c(ihdr);
    const std::optional<uint32_t> w = c.u32be();
    const std::optional<uint32_t> h = c.u32be();
    const std::optional<uint8_t> depth = c.u8();
    const bool interlaced = c.skip(3) && c.u8().value_or(0) != 0;
    cost.stored = w && h && *w <= 0x7FFFFFFF && *h <= 0x7FFFFFFF ? QSize(int(*w), int(*h)) : storedByReader;
    // Sixteen bits a sample are decoded to eight bytes a pixel.
    const qint64 bytesPerPixel = depth && *depth == 16 ? 8 : 4;
    const QSize target = targetFor(cost.stored);
    if (interlaced || !target.isValid() || target == cost.stored) {
        // Decoded whole: an interlaced picture's passes need every row.
        cost.bytes = wholeThenReduced(cost.stored, bytesPerPixel, target);
    } else {
        // Qt reads a picture asked for smaller row by row into the smaller picture (a 1290 x
        // 100000 screenshot read at a quarter takes 6 MB beside it): two rows as decoded.
        cost.bytes = pixels(target) * bytesPerPixel + qint64(cost.stored.width()) * bytesPerPixel * 2;
    }
    return cost;
}

QByteArray le16(int v)
{
    return QByteArray(1, char(v & 0xFF)) + char((v >> 8) & 0xFF);
}

QByteArray le24(int v)
{
    return le16(v) + char((v >> 16) & 0xFF);
}

QByteArray le32(qint64 v)
{
    return le16(int(v & 0xFFFF)) + le16(int((v >> 16) & 0xFFFF));
}

// A GIF's first image: its header (signature, screen and global colour table), the graphic
// control extension before the image, the image (descriptor, local table, LZW data) alone.
std::optional<FirstFrame> gifFirstFrame(const heif::ReadAt& read, qint64 fileSize)
{
    constexpr qint64 kMaxFrameBytes = qint64(64) << 20;
    const QByteArray head = read(0, 13);
    if (head.size() < 13)
        return std::nullopt;
    ByteCursor c(head);
    c.skip(6);
    const int sw = c.u16le().value_or(0), sh = c.u16le().value_or(0);
    const uint8_t flags = c.u8().value_or(0), background = c.u8().value_or(0);
    const qint64 globalBytes = (flags & 0x80) ? 3 * (qint64(2) << (flags & 7)) : 0;
    const QByteArray global = read(13, globalBytes);
    if (global.size() < globalBytes)
        return std::nullopt;
    qint64 at = 13 + globalBytes;
    QByteArray control;
    for (int block = 0; block < 4096 && at < fileSize; ++block) {
        const QByteArray b = read(at, 10);
        if (b.isEmpty())
            return std::nullopt;
        const uint8_t kind = uint8_t(b[0]);
        if (kind == 0x21 && b.size() >= 2) {
            const qint64 start = at;
            at += 2;
            for (int sub = 0; sub < 65536; ++sub) {
                const QByteArray n = read(at, 1);
                if (n.isEmpty())
                    return std::nullopt;
                at += 1 + uint8_t(n[0]);
                if (uint8_t(n[0]) == 0)
                    break;
            }
            if (uint8_t(b[1]) == 0xF9 && at - start <= 16)
                control = read(start, at - start);
            continue;
        }
        if (kind != 0x2C || b.size() < 10)
            return std::nullopt;
        ByteCursor d(b);
        d.skip(1);
        const int left = d.u16le().value_or(0), top = d.u16le().value_or(0);
        const int fw = d.u16le().value_or(0), fh = d.u16le().value_or(0);
        const uint8_t imageFlags = d.u8().value_or(0);
        const QRect rect(left, top, fw, fh);
        const QSize screen = QSize(sw, sh).isEmpty() ? rect.size() : QSize(sw, sh);
        if (rect.isEmpty() || QRect(QPoint(0, 0), screen).intersected(rect) == QRect(QPoint(0, 0), screen))
            return std::nullopt; // the frame fills the screen: Qt's decode is the frame's
        // The image's bytes: descriptor, local colour table, LZW code size, sub-blocks.
        qint64 end = at + 10 + ((imageFlags & 0x80) ? 3 * (qint64(2) << (imageFlags & 7)) : 0) + 1;
        for (;;) {
            const QByteArray n = read(end, 1);
            if (n.isEmpty() || end - at > kMaxFrameBytes)
                return std::nullopt;
            end += 1 + uint8_t(n[0]);
            if (uint8_t(n[0]) == 0)
                break;
        }
        QByteArray image = read(at, end - at);
        if (image.size() < end - at)
            return std::nullopt;
        image.replace(1, 4, le16(0) + le16(0));
        FirstFrame frame;
        frame.file = QByteArray("GIF89a") + le16(fw) + le16(fh) + char(flags) + char(background) + char(0) + global
            + control + image + char(0x3B);
        frame.rect = rect;
        frame.canvas = screen;
        // Qt fills a screen the first frame does not cover with the frame's transparent
        // colour when it has one, else with the screen's background colour.
        const bool transparent = control.size() >= 4 && (uint8_t(control[3]) & 1);
        if (!transparent && globalBytes > 0 && 3 * qint64(background) + 2 < globalBytes)
            frame.fill = qRgb(uint8_t(global[3 * background]), uint8_t(global[3 * background + 1]),
                              uint8_t(global[3 * background + 2]));
        return frame;
    }
    return std::nullopt;
}

// An animated WebP's first frame ('ANMF': offsets and size, then its 'ALPH' and 'VP8 ' or
// its 'VP8L' chunks) as a still WebP.
std::optional<FirstFrame> webpFirstFrame(const heif::ReadAt& read, qint64 fileSize)
{
    const QByteArray riff = read(4, 4);
    if (riff.size() < 4)
        return std::nullopt;
    ByteCursor r(riff);
    const qint64 end = std::min<qint64>(fileSize, 8 + qint64(r.u32le().value_or(0)));
    QSize canvas;
    bool animated = false;
    qint64 at = 12;
    for (int chunk = 0; chunk < 4096 && at + 8 <= end; ++chunk) {
        const QByteArray head = read(at, 8);
        ByteCursor c(head);
        const std::optional<QByteArray> type = c.byteArray(4);
        const std::optional<uint32_t> size = c.u32le();
        if (!type || !size || at + 8 + qint64(*size) > end)
            return std::nullopt;
        const qint64 data = at + 8;
        if (*type == "VP8X") {
            const QByteArray x = read(data, 10);
            if (x.size() < 10)
                return std::nullopt;
            const auto u24 = [&x](int i) { return int(uint8_t(x[i])) | int(uint8_t(x[i + 1])) << 8 | int(uint8_t(x[i + 2])) << 16; };
            animated = (uint8_t(x[0]) & 0x02) != 0;
            canvas = QSize(u24(4) + 1, u24(7) + 1);
        } else if (*type == "ANMF") {
            if (!animated || *size < 16)
                return std::nullopt;
            const QByteArray f = read(data, 16);
            if (f.size() < 16)
                return std::nullopt;
            const auto u24 = [&f](int i) { return int(uint8_t(f[i])) | int(uint8_t(f[i + 1])) << 8 | int(uint8_t(f[i + 2])) << 16; };
            const QRect rect(u24(0) * 2, u24(3) * 2, u24(6) + 1, u24(9) + 1);
            const QByteArray chunks = read(data + 16, qint64(*size) - 16);
            if (chunks.size() < qint64(*size) - 16)
                return std::nullopt;
            const bool alpha = chunks.startsWith("ALPH");
            QByteArray body = "WEBP";
            if (alpha)
                body += QByteArray("VP8X") + le32(10) + char(0x10) + QByteArray(3, '\0') + le24(rect.width() - 1)
                    + le24(rect.height() - 1);
            body += chunks;
            FirstFrame frame;
            frame.file = QByteArray("RIFF") + le32(body.size()) + body;
            frame.rect = rect;
            frame.canvas = canvas;
            return frame;
        }
        at = data + *size + (*size & 1);
    }
    return std::nullopt;
}

// A first frame decoded alone and laid on the reduced canvas: a GIF frame decoded whole by
// Qt, then reduced (four bytes a pixel each); a WebP frame reduced by libwebp as it decodes
// (what a lossless one keeps whole is the caller's).
qint64 firstFrameBytes(const FirstFrame& first, const std::function<QSize(QSize)>& targetFor, bool decodedWhole)
{
    const QSize target = targetFor(first.canvas);
    return first.file.size() + (decodedWhole ? pixels(first.rect.size()) * 4 : 0) + pixels(target) * 4 * 2;
}

DecodeCost gifCost(const heif::ReadAt& read, qint64 fileSize, QSize storedByReader,
                   const std::function<QSize(QSize)>& targetFor)
{
    DecodeCost cost;
    const QByteArray head = read(6, 7);
    ByteCursor c(head);
    const std::optional<uint16_t> w = c.u16le();
    const std::optional<uint16_t> h = c.u16le();
    const std::optional<uint8_t> flags = c.u8();
    if (!w || !h || !flags)
        return {0, storedByReader, QStringLiteral("its header is cut short")};
    QSize screen(*w, *h);
    // The first image's descriptor, past the global colour table and any extensions: Qt
    // makes the whole screen (or the first image's extent, when the screen is empty) and
    // keeps a copy of a frame's area to restore it.
    qint64 at = 13 + ((*flags & 0x80) ? 3 * (qint64(2) << (*flags & 7)) : 0);
    QSize frame;
    for (int block = 0; block < 4096 && at < fileSize; ++block) {
        const QByteArray b = read(at, 10);
        if (b.isEmpty())
            break;
        if (uint8_t(b[0]) == 0x2C) {
            ByteCursor d(b);
            d.skip(1);
            const std::optional<uint16_t> left = d.u16le();
            const std::optional<uint16_t> top = d.u16le();
            const std::optional<uint16_t> fw = d.u16le();
            const std::optional<uint16_t> fh = d.u16le();
            if (left && top && fw && fh)
                frame = QSize(*left + *fw, *top + *fh);
            break;
        }
        if (uint8_t(b[0]) != 0x21 || b.size() < 2)
            break;
        // An extension: its label, then sub-blocks until an empty one.
        at += 2;
        for (int sub = 0; sub < 65536; ++sub) {
            const QByteArray n = read(at, 1);
            if (n.isEmpty())
                break;
            at += 1 + uint8_t(n[0]);
            if (uint8_t(n[0]) == 0)
                break;
        }
    }
    if (screen.isEmpty())
        screen = frame;
    cost.stored = screen.isEmpty() ? storedByReader : screen;
    if (const std::optional<FirstFrame> first = gifFirstFrame(read, fileSize)) {
        cost.bytes = firstFrameBytes(*first, targetFor, true);
        return cost;
    }
    cost.bytes = wholeThenReduced(cost.stored, 4, targetFor(cost.stored)) + pixels(frame) * 4;
    return cost;
}

DecodeCost bmpCost(const heif::ReadAt& read, QSize storedByReader, const std::function<QSize(QSize)>& targetFor)
{
    DecodeCost cost;
    const QByteArray info = read(14, 12);
    ByteCursor c(info);
    const std::optional<uint32_t> headerSize = c.u32le();
    const std::optional<uint32_t> w = c.u32le();
    const std::optional<uint32_t> h = c.u32le();
    cost.stored = storedByReader;
    if (headerSize && *headerSize >= 40 && w && h) {
        const qint64 width = std::abs(qint64(int32_t(*w)));
        const qint64 height = std::abs(qint64(int32_t(*h)));
        if (width <= 0x7FFFFFFF && height <= 0x7FFFFFFF)
            cost.stored = QSize(int(width), int(height));
    }
    cost.bytes = wholeThenReduced(cost.stored, 4, targetFor(cost.stored));
    return cost;
}

// ---- WebP (RIFF chunks): 'VP8 ' lossy, 'VP8L' lossless, 'VP8X' extended with 'ALPH' and
// animation frames ('ANMF', each holding its own chunks).

struct WebpWalk {
    QSize canvas;
    bool animated = false;
    qint64 decoderBytes = 0; // the largest one frame's decode keeps
};

// The size of a 'VP8 ' key frame (RFC 6386, 9.1: a 3-byte frame tag, 9D 01 2A, then 14-bit
// width and height) or of a 'VP8L' bitstream (RFC 9649, 3.2: 0x2F, then 14 bits each of
// width and height less one).
std::optional<QSize> webpFrameSize(const QByteArray& type, const QByteArray& head)
{
    ByteCursor c(head);
    if (type == "VP8 ") {
        const std::optional<uint32_t> tag = c.u24be();
        const std::optional<uint32_t> start = c.u24be();
        const std::optional<uint16_t> w = c.u16le();
        const std::optional<uint16_t> h = c.u16le();
        if (!tag || !start || *start != 0x9D012A || !w || !h)
            return std::nullopt;
        return QSize(*w & 0x3FFF, *h & 0x3FFF);
    }
    const std::optional<uint8_t> signature = c.u8();
    const std::optional<uint32_t> bits = c.u32le();
    if (!signature || *signature != 0x2F || !bits)
        return std::nullopt;
    return QSize(int(*bits & 0x3FFF) + 1, int((*bits >> 14) & 0x3FFF) + 1);
}

// What libwebp keeps to decode one frame: every pixel of a lossless one (four bytes) with as
// much again for its transforms' images and cache; a lossy one works by rows. An alpha
// plane is a byte a pixel.
qint64 webpFrameBytes(const QByteArray& type, QSize size)
{
    if (type == "VP8L")
        return pixels(size) * 8;
    if (type == "ALPH")
        return pixels(size);
    return 0;
}

bool walkWebpChunks(const heif::ReadAt& read, qint64 from, qint64 end, WebpWalk& walk, QString* refusal, int depth)
{
    constexpr int kMaxChunks = 4096;
    qint64 at = from;
    qint64 frameBytes = 0;
    for (int chunk = 0; chunk < kMaxChunks && at + 8 <= end; ++chunk) {
        const QByteArray head = read(at, 8);
        ByteCursor c(head);
        const std::optional<QByteArray> type = c.byteArray(4);
        const std::optional<uint32_t> size = c.u32le();
        if (!type || !size)
            return false;
        const qint64 data = at + 8;
        if (data + *size > end) {
            *refusal = QStringLiteral("its '%1' chunk runs past the file's end").arg(QString::fromLatin1(*type));
            return false;
        }
        if (*type == "VP8X") {
            const QByteArray x = read(data, 10);
            ByteCursor v(x);
            const std::optional<uint8_t> flags = v.u8();
            const std::optional<uint32_t> reserved = v.u24be();
            const std::optional<uint32_t> w = v.u24be();
            const std::optional<uint32_t> h = v.u24be();
            if (!flags || !reserved || !w || !h)
                return false;
            // 24-bit little-endian fields read big-endian above: swap them back.
            const auto le24 = [](uint32_t be) { return ((be & 0xFF) << 16) | (be & 0xFF00) | (be >> 16); };
            walk.canvas = QSize(int(le24(*w)) + 1, int(le24(*h)) + 1);
            walk.animated = (*flags & 0x02) != 0;
        } else if (*type == "VP8 " || *type == "VP8L") {
            const std::optional<QSize> s = webpFrameSize(*type, read(data, 10));
            if (!s) {
                *refusal = QStringLiteral("its '%1' frame header does not read").arg(QString::fromLatin1(*type));
                return false;
            }
            if (walk.canvas.isEmpty())
                walk.canvas = *s;
            frameBytes += webpFrameBytes(*type, *s);
            // The alpha plane of an extended file is the canvas's (or its frame's).
        } else if (*type == "ALPH") {
            frameBytes += pixels(walk.canvas);
        } else if (*type == "ANMF" && depth == 0) {
            // 16 bytes of offsets, size and timing, then the frame's own chunks.
            WebpWalk frame = walk;
            frame.decoderBytes = 0;
            if (!walkWebpChunks(read, data + 16, data + *size, frame, refusal, depth + 1))
                return false;
            walk.decoderBytes = std::max(walk.decoderBytes, frame.decoderBytes);
        }
        at = data + *size + (*size & 1);
    }
    walk.decoderBytes = std::max(walk.decoderBytes, frameBytes);
    return true;
}

DecodeCost webpCost(const heif::ReadAt& read, qint64 fileSize, QSize storedByReader,
                    const std::function<QSize(QSize)>& targetFor)
{
    DecodeCost cost;
    const QByteArray riff = read(4, 4);
    ByteCursor c(riff);
    const std::optional<uint32_t> length = c.u32le();
    if (!length)
        return {0, storedByReader, QStringLiteral("its RIFF header is cut short")};
    WebpWalk walk;
    const qint64 end = std::min<qint64>(fileSize, 8 + qint64(*length));
    if (!walkWebpChunks(read, 12, end, walk, &cost.refusal, 0)) {
        if (cost.refusal.isEmpty())
            cost.refusal = QStringLiteral("its chunks do not read");
        return cost;
    }
    cost.stored = walk.canvas.isEmpty() ? storedByReader : walk.canvas;
    if (const std::optional<FirstFrame> first = walk.animated ? webpFirstFrame(read, fileSize) : std::nullopt) {
        cost.bytes = firstFrameBytes(*first, targetFor, false) + walk.decoderBytes;
        return cost;
    }
    // Qt decodes the first frame whole, onto a canvas of its own when the file is animated.
    cost.bytes = wholeThenReduced(cost.stored, walk.animated ? 8 : 4, targetFor(cost.stored)) + walk.decoderBytes;
    return cost;
}

// ---- TIFF (TIFF 6.0, and BigTIFF): the first IFD's size, samples and strips or tiles.

struct TiffReader {
    const heif::ReadAt& read;
    bool little = true;
    bool big = false; // BigTIFF: 8-byte counts and offsets

    std::optional<uint64_t> uint(const QByteArray& bytes, qsizetype at, int n) const
    {
        if (at < 0 || at + n > bytes.size())
            return std::nullopt;
        uint64_t v = 0;
        for (int i = 0; i < n; ++i) {
            const uint64_t b = uint8_t(bytes[at + (little ? n - 1 - i : i)]);
            v = (v << 8) | b;
        }
        return v;
    }
};

struct TiffField {
    uint16_t type = 0;
    uint64_t count = 0;
    QByteArray inlineValue; // the value bytes when they fit in the entry
    uint64_t offset = 0;    // otherwise where they are
};

int tiffTypeSize(uint16_t type)
{
    switch (type) {
    case 1: case 2: case 6: case 7: return 1;  // BYTE, ASCII, SBYTE, UNDEFINED
    case 3: case 8: return 2;                  // SHORT, SSHORT
    case 4: case 9: case 11: case 13: return 4; // LONG, SLONG, FLOAT, IFD
    case 16: case 17: case 18: return 8;       // LONG8, SLONG8, IFD8
    default: return 0;
    }
}

// Up to `limit` unsigned values of a field (SHORT, LONG or LONG8).
std::optional<std::vector<uint64_t>> tiffValues(const TiffReader& r, const TiffField& f, qint64 fileSize, uint64_t limit)
{
    const int size = tiffTypeSize(f.type);
    if (size != 2 && size != 4 && size != 8)
        return std::nullopt;
    if (f.count > limit)
        return std::nullopt;
    const qint64 bytes = qint64(f.count) * size;
    QByteArray data = f.inlineValue;
    if (data.isEmpty()) {
        if (f.offset > uint64_t(fileSize) || bytes > fileSize - qint64(f.offset))
            return std::nullopt;
        data = r.read(qint64(f.offset), bytes);
    }
    if (data.size() < bytes)
        return std::nullopt;
    std::vector<uint64_t> out;
    out.reserve(size_t(f.count));
    for (uint64_t i = 0; i < f.count; ++i)
        out.push_back(*r.uint(data, qsizetype(i) * size, size));
    return out;
}

DecodeCost tiffCost(const heif::ReadAt& read, qint64 fileSize, QSize storedByReader,
                    const std::function<QSize(QSize)>& targetFor)
{
    DecodeCost cost;
    cost.stored = storedByReader;
    const QByteArray head = read(0, 16);
    TiffReader r{read};
    if (head.startsWith("II"))
        r.little = true;
    else if (head.startsWith("MM"))
        r.little = false;
    else
        return {0, storedByReader, QStringLiteral("its byte order is not told")};
    const std::optional<uint64_t> magic = r.uint(head, 2, 2);
    if (!magic || (*magic != 42 && *magic != 43))
        return {0, storedByReader, QStringLiteral("it is not a TIFF file")};
    r.big = *magic == 43;
    const std::optional<uint64_t> ifd = r.big ? r.uint(head, 8, 8) : r.uint(head, 4, 4);
    if (!ifd || *ifd >= uint64_t(fileSize))
        return {0, storedByReader, QStringLiteral("its first directory lies past the file's end")};
    const int countSize = r.big ? 8 : 2, entrySize = r.big ? 20 : 12, valueSize = r.big ? 8 : 4;
    const std::optional<uint64_t> entries = r.uint(read(qint64(*ifd), countSize), 0, countSize);
    constexpr uint64_t kMaxEntries = 4096;
    if (!entries || *entries > kMaxEntries)
        return {0, storedByReader, QStringLiteral("its first directory does not read")};
    const QByteArray dir = read(qint64(*ifd) + countSize, qint64(*entries) * entrySize);
    if (dir.size() < qint64(*entries) * entrySize)
        return {0, storedByReader, QStringLiteral("its first directory is cut short")};
    std::map<uint16_t, TiffField> fields;
    for (uint64_t i = 0; i < *entries; ++i) {
        const qsizetype at = qsizetype(i) * entrySize;
        TiffField f;
        const uint16_t tag = uint16_t(*r.uint(dir, at, 2));
        f.type = uint16_t(*r.uint(dir, at + 2, 2));
        f.count = *r.uint(dir, at + 4, r.big ? 8 : 4);
        const qsizetype valueAt = at + 4 + (r.big ? 8 : 4);
        const int typeSize = tiffTypeSize(f.type);
        if (typeSize > 0 && f.count <= uint64_t(valueSize / typeSize))
            f.inlineValue = dir.mid(valueAt, qsizetype(f.count) * typeSize);
        else
            f.offset = *r.uint(dir, valueAt, valueSize);
        fields.emplace(tag, f);
    }
    const auto one = [&](uint16_t tag, uint64_t fallback) -> uint64_t {
        const auto found = fields.find(tag);
        if (found == fields.end())
            return fallback;
        const auto values = tiffValues(r, found->second, fileSize, 1);
        return values && !values->empty() ? values->front() : fallback;
    };
    const uint64_t width = one(256, 0), height = one(257, 0);
    if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF)
        return {0, storedByReader, QStringLiteral("its first directory declares no size")};
    cost.stored = QSize(int(width), int(height));
    // Each factor is clamped before any product (libtiff refuses more than 2^16 samples of
    // more than 64 bits anyway): 2^24 x 2^7 x 2^16 bits stay far below 2^64.
    const uint64_t samples = std::clamp<uint64_t>(one(277, 1), 1, 1 << 16);
    uint64_t bitsPerSample = 1;
    if (const auto found = fields.find(258); found != fields.end()) {
        if (const auto values = tiffValues(r, found->second, fileSize, 256); values && !values->empty())
            bitsPerSample = std::clamp<uint64_t>(*std::max_element(values->begin(), values->end()), 1, 128);
    }
    const bool planar = one(284, 1) == 2;
    const bool tiled = fields.count(322) && fields.count(323);
    const auto clampedSide = [](uint64_t n) { return std::min<uint64_t>(n, uint64_t(kLongestSideCounted)); };
    // A strip or tile as decompressed: libtiff decodes whole strips and tiles of codecs that
    // cannot stop within one.
    const uint64_t rowBits = clampedSide(tiled ? one(322, 0) : width) * bitsPerSample * (planar ? 1 : samples);
    const uint64_t rows = clampedSide(tiled ? one(323, 0) : std::min<uint64_t>(one(278, height), height));
    const long double unpacked = (long double)((rowBits + 7) / 8) * (long double)rows;
    // The strips or tiles as stored: each must lie within the file (libtiff reads it whole).
    const uint64_t compression = one(259, 1);
    const auto countsFound = fields.find(tiled ? 325 : 279);
    const auto offsetsFound = fields.find(tiled ? 324 : 273);
    if (countsFound == fields.end() || offsetsFound == fields.end())
        return {0, cost.stored, QStringLiteral("its first directory names no strips")};
    constexpr uint64_t kMaxStrips = 1 << 20;
    const auto counts = tiffValues(r, countsFound->second, fileSize, kMaxStrips);
    const auto offsets = tiffValues(r, offsetsFound->second, fileSize, kMaxStrips);
    if (!counts || !offsets || counts->size() != offsets->size() || counts->empty())
        return {0, cost.stored, QStringLiteral("its strip table does not read")};
    uint64_t largestStored = 0;
    for (size_t i = 0; i < counts->size(); ++i) {
        if ((*offsets)[i] > uint64_t(fileSize) || (*counts)[i] > uint64_t(fileSize) - (*offsets)[i])
            return {0, cost.stored,
                    QStringLiteral("its strip %1 of %2 bytes runs past the file's end").arg(i).arg((*counts)[i])};
        largestStored = std::max(largestStored, (*counts)[i]);
    }
    // Uncompressed strips are read into the rows as stored; libtiff reads a single
    // uncompressed strip (as cameras and scanners write it) in pieces of 8 KB or a row.
    long double strips = unpacked + (long double)largestStored;
    if (compression == 1 && !tiled)
        strips = counts->size() == 1 ? std::max<long double>(8192, (long double)((rowBits + 7) / 8))
                                     : (long double)largestStored;
    // Qt decodes eight bits a sample to four bytes a pixel, more to eight (measured: 8064 x
    // 6048 in one strip of 146 MB takes 200 MB, 6000 x 4000 of 16 bits 197 MB).
    const long double total = (long double)wholeThenReduced(cost.stored, bitsPerSample > 8 ? 8 : 4,
                                                            targetFor(cost.stored))
        + strips;
    cost.bytes = total > (long double)(qint64(1) << 62) ? (qint64(1) << 62) : qint64(total);
    return cost;
}

} // namespace

std::optional<FirstFrame> firstFrame(const QByteArray& format, const heif::ReadAt& read, qint64 fileSize)
{
    const QByteArray f = format.toLower();
    if (f == "gif")
        return gifFirstFrame(read, fileSize);
    if (f == "webp")
        return webpFirstFrame(read, fileSize);
    return std::nullopt;
}

DecodeCost decodeCost(const QByteArray& format, const heif::ReadAt& read, qint64 fileSize, QSize storedByReader,
                      const std::function<QSize(QSize)>& targetFor)
{
    const QByteArray f = format.toLower();
    if (f == "jpeg" || f == "jpg")
        return jpegCost(read, fileSize, storedByReader, targetFor);
    if (f == "png")
        return pngCost(read, storedByReader, targetFor);
    if (f == "gif")
        return gifCost(read, fileSize, storedByReader, targetFor);
    if (f == "bmp")
        return bmpCost(read, storedByReader, targetFor);
    if (f == "webp")
        return webpCost(read, fileSize, storedByReader, targetFor);
    if (f == "tiff" || f == "tif")
        return tiffCost(read, fileSize, storedByReader, targetFor);
    // ICNS (resources only): whole, four bytes a pixel.
    DecodeCost cost;
    cost.stored = storedByReader;
    cost.bytes = wholeThenReduced(storedByReader, 4, targetFor(storedByReader));
    return cost;
}

} // namespace velmor::imagedecode
