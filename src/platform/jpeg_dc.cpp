#include "platform/jpeg_dc.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace velmor::imagedecode::jpegdc {

namespace {

constexpr int kMaxComponents = 3;
constexpr int kMaxSampling = 4;
constexpr int kMaxBlocksInMcu = 10; // ITU T.81, B.2.3
constexpr int kMaxSuccessiveBits = 13;

int ceilDiv(qint64 a, qint64 b)
{
    return int((a + b - 1) / b);
}

// The file read through a buffer of its own, a chunk at a time.
class Source {
public:
    explicit Source(QIODevice& device) : device_(device) {}

    // The next byte, or -1 at the end.
    int byte()
    {
        if (!ensure(1))
            return -1;
        return uint8_t(buffer_[pos_++]);
    }
    // The byte `ahead` bytes on without taking it, or -1 past the end.
    int peek(int ahead = 0)
    {
        if (!ensure(ahead + 1))
            return -1;
        return uint8_t(buffer_[pos_ + ahead]);
    }
    // Reads n bytes into out; false when the file ends first.
    bool read(uint8_t* out, qint64 n)
    {
        while (n > 0) {
            if (!ensure(1))
                return false;
            const qint64 take = std::min<qint64>(n, buffer_.size() - pos_);
            std::memcpy(out, buffer_.constData() + pos_, size_t(take));
            pos_ += take;
            out += take;
            n -= take;
        }
        return true;
    }
    bool skip(qint64 n)
    {
        while (n > 0) {
            if (!ensure(1))
                return false;
            const qint64 take = std::min<qint64>(n, buffer_.size() - pos_);
            pos_ += take;
            n -= take;
        }
        return true;
    }
    // Moves to the next 0xFF byte (not taken); false at the end.
    bool toNextFF()
    {
        for (;;) {
            if (!ensure(1))
                return false;
            const char* from = buffer_.constData() + pos_;
            const void* ff = std::memchr(from, 0xFF, size_t(buffer_.size() - pos_));
            if (ff) {
                pos_ += static_cast<const char*>(ff) - from;
                return true;
            }
            pos_ = buffer_.size();
        }
    }

private:
    static constexpr qint64 kChunk = 1 << 20;

    bool ensure(qint64 n)
    {
        if (buffer_.size() - pos_ >= n)
            return true;
        if (atEnd_)
            return false;
        buffer_.remove(0, qsizetype(pos_));
        pos_ = 0;
        while (buffer_.size() < n && !atEnd_) {
            const QByteArray more = device_.read(std::max<qint64>(kChunk, n));
            if (more.isEmpty())
                atEnd_ = true;
            buffer_ += more;
        }
        return buffer_.size() >= n;
    }

    QIODevice& device_;
    QByteArray buffer_;
    qint64 pos_ = 0;
    bool atEnd_ = false;
};

// A DC table (ITU T.81, C and F.2.2.3): codes of 1 to 16 bits, canonical.
struct HuffmanTable {
    bool defined = false;
    std::array<int32_t, 18> maxCode{};
    std::array<int32_t, 17> minCode{};
    std::array<int32_t, 17> valueAt{};
    std::array<uint8_t, 256> values{};
};

// Builds the table from its 16 code counts and its symbols; false for counts that do not
// make a prefix code.
bool buildTable(HuffmanTable& table, const uint8_t* counts, const uint8_t* symbols, int symbolCount)
{
    int32_t code = 0;
    int k = 0;
    for (int length = 1; length <= 16; ++length) {
        const int n = counts[length - 1];
        table.valueAt[length] = k;
        table.minCode[length] = code;
        code += n;
        k += n;
        if (code > (int32_t(1) << length))
            return false;
        table.maxCode[length] = n ? code - 1 : -1;
        code <<= 1;
    }
    table.maxCode[17] = INT32_MAX;
    if (k != symbolCount || k > 256)
        return false;
    std::copy(symbols, symbols + symbolCount, table.values.begin());
    table.defined = true;
    return true;
}

// The bits of one scan's entropy-coded data. FF 00 is a stuffed FF; at any other marker
// (or the file's end) the data is over and zeros are read from then on, the marker left
// for the caller.
class BitReader {
public:
    explicit BitReader(Source& source) : source_(source) {}

    int bit()
    {
        if (count_ == 0)
            fill();
        --count_;
        return int((accumulator_ >> count_) & 1);
    }
    int bits(int n)
    {
        int v = 0;
        for (int i = 0; i < n; ++i)
            v = (v << 1) | bit();
        return v;
    }
    int decode(const HuffmanTable& table)
    {
        int32_t code = bit();
        for (int length = 1; length <= 16; ++length) {
            if (code <= table.maxCode[length]) {
                const int32_t index = table.valueAt[length] + code - table.minCode[length];
                return index >= 0 && index < 256 ? table.values[size_t(index)] : 0;
            }
            code = (code << 1) | bit();
        }
        return 0; // no such code: libjpeg reads it as 0 too
    }
    // At a restart interval's end: drops the bits left in the byte and takes the RSTn marker
    // that should follow (skipping any data before it). True when one was taken.
    bool restart()
    {
        count_ = 0;
        if (!atMarker_) {
            for (;;) {
                if (!source_.toNextFF())
                    return false;
                const int next = source_.peek(1);
                if (next == 0x00) {
                    source_.skip(2);
                    continue;
                }
                if (next == 0xFF) {
                    source_.skip(1);
                    continue;
                }
                break;
            }
        }
        const int code = source_.peek(1);
        if (source_.peek() != 0xFF || code < 0xD0 || code > 0xD7)
            return false;
        source_.skip(2);
        atMarker_ = false;
        exhausted_ = false;
        return true;
    }
    // Whether a bit was asked for past the data's end (a marker, or the file's end): libjpeg
    // then decodes nothing more of the scan (until a restart marker), so that the blocks
    // left keep what earlier scans gave them (zero in a first scan: mid-grey).
    bool exhausted() const { return exhausted_; }
    // Skips what is left of the scan's data, up to the next marker that is not a restart.
    void finish()
    {
        for (;;) {
            if (!source_.toNextFF())
                return;
            const int next = source_.peek(1);
            if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
                source_.skip(2);
                continue;
            }
            if (next == 0xFF) { // fill bytes before a marker
                source_.skip(1);
                continue;
            }
            return;
        }
    }

private:
    void fill()
    {
        int b = 0;
        if (atMarker_) {
            exhausted_ = true;
        } else {
            const int c = source_.peek();
            if (c < 0) {
                atMarker_ = exhausted_ = true;
            } else if (c == 0xFF) {
                const int next = source_.peek(1);
                if (next == 0x00) {
                    source_.skip(2);
                    b = 0xFF;
                } else {
                    atMarker_ = exhausted_ = true; // a marker (or the end): left where it is
                }
            } else {
                source_.skip(1);
                b = c;
            }
        }
        accumulator_ = (accumulator_ << 8) | uint32_t(b);
        count_ = 8;
    }

    Source& source_;
    uint32_t accumulator_ = 0;
    int count_ = 0;
    bool atMarker_ = false;
    bool exhausted_ = false;
};

struct Component {
    int id = 0;
    int h = 1, v = 1;
    int quantTable = 0;
    int blocksW = 0, blocksH = 0;        // the blocks the picture covers
    int paddedW = 0, paddedH = 0;        // as an interleaved scan's MCUs cover them
    std::vector<int16_t> dc;             // paddedW x paddedH
    int successiveBit = -1;              // the lowest DC bit read so far; -1: no first scan yet
    int quant = 0;                       // the DC quantiser, latched at the first scan
    int32_t predictor = 0;
};

struct Decoder {
    Source source;
    QSize size;
    int precision = 0;
    int hMax = 1, vMax = 1;
    int mcusX = 0, mcusY = 0;
    std::vector<Component> components;
    std::array<HuffmanTable, 4> dcTables{};
    std::array<std::optional<int>, 4> quant{};
    int restartInterval = 0;
    bool adobe = false;
    int adobeTransform = -1;
    bool jfif = false;
    bool frameSeen = false;
    int scans = 0;

    explicit Decoder(QIODevice& device) : source(device) {}

    std::optional<std::vector<uint8_t>> segment()
    {
        const int hi = source.byte(), lo = source.byte();
        if (hi < 0 || lo < 0)
            return std::nullopt;
        const int length = (hi << 8) | lo;
        if (length < 2)
            return std::nullopt;
        std::vector<uint8_t> body(size_t(length - 2));
        if (!source.read(body.data(), length - 2))
            return std::nullopt;
        return body;
    }

    bool readQuant(const std::vector<uint8_t>& b)
    {
        size_t at = 0;
        while (at < b.size()) {
            const int pq = b[at] >> 4, tq = b[at] & 15;
            if (pq > 1 || tq > 3)
                return false;
            const size_t n = pq ? 128 : 64;
            if (at + 1 + n > b.size())
                return false;
            quant[size_t(tq)] = pq ? (b[at + 1] << 8) | b[at + 2] : b[at + 1];
            at += 1 + n;
        }
        return true;
    }

    bool readHuffman(const std::vector<uint8_t>& b)
    {
        size_t at = 0;
        while (at < b.size()) {
            if (at + 17 > b.size())
                return false;
            const int tc = b[at] >> 4, th = b[at] & 15;
            if (tc > 1 || th > 3)
                return false;
            int total = 0;
            for (int i = 0; i < 16; ++i)
                total += b[at + 1 + size_t(i)];
            if (total > 256 || at + 17 + size_t(total) > b.size())
                return false;
            if (tc == 0 && !buildTable(dcTables[size_t(th)], &b[at + 1], &b[at + 17], total))
                return false;
            at += 17 + size_t(total);
        }
        return true;
    }

    bool readFrame(const std::vector<uint8_t>& b)
    {
        if (frameSeen || b.size() < 6)
            return false;
        frameSeen = true;
        precision = b[0];
        const int height = (b[1] << 8) | b[2], width = (b[3] << 8) | b[4], n = b[5];
        if (precision != 8 || width == 0 || height == 0 || (n != 1 && n != 3) || b.size() < 6 + size_t(n) * 3)
            return false;
        size = QSize(width, height);
        for (int i = 0; i < n; ++i) {
            Component c;
            c.id = b[6 + size_t(i) * 3];
            c.h = b[7 + size_t(i) * 3] >> 4;
            c.v = b[7 + size_t(i) * 3] & 15;
            c.quantTable = b[8 + size_t(i) * 3];
            if (c.h < 1 || c.h > kMaxSampling || c.v < 1 || c.v > kMaxSampling || c.quantTable > 3)
                return false;
            for (const Component& other : components)
                if (other.id == c.id)
                    return false;
            hMax = std::max(hMax, c.h);
            vMax = std::max(vMax, c.v);
            components.push_back(c);
        }
        mcusX = ceilDiv(width, qint64(hMax) * 8);
        mcusY = ceilDiv(height, qint64(vMax) * 8);
        for (Component& c : components) {
            c.blocksW = ceilDiv(ceilDiv(qint64(width) * c.h, hMax), 8);
            c.blocksH = ceilDiv(ceilDiv(qint64(height) * c.v, vMax), 8);
            c.paddedW = mcusX * c.h;
            c.paddedH = mcusY * c.v;
            c.dc.assign(size_t(c.paddedW) * size_t(c.paddedH), 0);
        }
        return true;
    }

    void decodeDcBlock(BitReader& bits, Component& c, const HuffmanTable* table, int bx, int by, int ah, int al)
    {
        int16_t& coefficient = c.dc[size_t(by) * size_t(c.paddedW) + size_t(bx)];
        if (ah == 0) {
            const int s = table ? bits.decode(*table) : 0;
            int32_t diff = 0;
            if (s > 0 && s <= 15) {
                const int r = bits.bits(s);
                diff = r < (1 << (s - 1)) ? r - (1 << s) + 1 : r;
            }
            c.predictor = int32_t(uint32_t(c.predictor) + uint32_t(diff));
            coefficient = int16_t(uint16_t(uint32_t(c.predictor) << al));
        } else if (bits.bit()) {
            coefficient = int16_t(uint16_t(coefficient) | uint16_t(1u << al));
        }
    }

    // One scan: its header read into b; its data follows in the source.
    bool scan(const std::vector<uint8_t>& b)
    {
        if (!frameSeen || b.empty())
            return false;
        const size_t ns = b[0];
        if (ns < 1 || ns > components.size() || b.size() < 1 + ns * 2 + 3)
            return false;
        std::vector<Component*> in;
        std::vector<const HuffmanTable*> tables;
        for (size_t i = 0; i < ns; ++i) {
            const int id = b[1 + i * 2];
            const int td = b[2 + i * 2] >> 4;
            Component* found = nullptr;
            for (Component& c : components)
                if (c.id == id)
                    found = &c;
            if (!found || std::find(in.begin(), in.end(), found) != in.end() || td > 3)
                return false;
            in.push_back(found);
            tables.push_back(dcTables[size_t(td)].defined ? &dcTables[size_t(td)] : nullptr);
        }
        const int ss = b[1 + ns * 2], se = b[2 + ns * 2], ah = b[3 + ns * 2] >> 4, al = b[3 + ns * 2] & 15;
        BitReader bits(source);
        if (ss != 0) { // an AC scan: one component, data not needed here
            if (ns != 1 || se < ss || se > 63)
                return false;
            bits.finish();
            return true;
        }
        if (se != 0 || ah > kMaxSuccessiveBits || al > kMaxSuccessiveBits)
            return false;
        // Only a scan that carries the progression on is decoded: a first scan once for each
        // component, then refinements of one bit each. Others are passed over (libjpeg warns).
        bool useful = true;
        for (Component* c : in) {
            if (ah == 0 ? c->successiveBit >= 0 : (c->successiveBit != ah || al != ah - 1))
                useful = false;
        }
        int inMcu = 0;
        for (Component* c : in)
            inMcu += ns == 1 ? 1 : c->h * c->v;
        if (!useful || inMcu > kMaxBlocksInMcu) {
            bits.finish();
            return true;
        }
        for (size_t i = 0; i < ns; ++i) {
            if (ah == 0) {
                const std::optional<int> q = quant[size_t(in[i]->quantTable)];
                in[i]->quant = q.value_or(0);
                if (!tables[i])
                    return false; // libjpeg: a scan naming a table never defined
            }
            in[i]->predictor = 0;
        }
        const qint64 mcus = ns == 1 ? qint64(in[0]->blocksW) * in[0]->blocksH : qint64(mcusX) * mcusY;
        const int perRow = ns == 1 ? in[0]->blocksW : mcusX;
        qint64 untilRestart = restartInterval;
        for (qint64 m = 0; m < mcus; ++m) {
            if (restartInterval > 0 && untilRestart == 0) {
                bits.restart();
                for (Component* c : in)
                    c->predictor = 0;
                untilRestart = restartInterval;
            }
            --untilRestart;
            if (bits.exhausted())
                continue; // the data ended before this unit, as libjpeg leaves it
            const int mx = int(m % perRow), my = int(m / perRow);
            if (ns == 1) {
                decodeDcBlock(bits, *in[0], tables[0], mx, my, ah, al);
            } else {
                for (size_t i = 0; i < ns; ++i) {
                    Component& c = *in[i];
                    for (int v = 0; v < c.v; ++v)
                        for (int h = 0; h < c.h; ++h)
                            decodeDcBlock(bits, c, tables[i], mx * c.h + h, my * c.v + v, ah, al);
                }
            }
        }
        for (Component* c : in)
            c->successiveBit = al;
        bits.finish();
        return true;
    }

    // Walks the stream to its end (or EOI); false when it does not read.
    bool run(int maxScans)
    {
        if (source.byte() != 0xFF || source.byte() != 0xD8)
            return false;
        for (;;) {
            // Bytes before a marker are skipped, as libjpeg does (with a warning).
            if (!source.toNextFF())
                return scans > 0;
            source.skip(1);
            int code = source.byte();
            while (code == 0xFF)
                code = source.byte();
            if (code < 0)
                return scans > 0;
            if (code == 0xD9)
                return scans > 0;
            if (code == 0x00 || code == 0x01 || code == 0xD8 || (code >= 0xD0 && code <= 0xD7))
                continue;
            const std::optional<std::vector<uint8_t>> body = segment();
            if (!body)
                return scans > 0;
            const std::vector<uint8_t>& b = *body;
            switch (code) {
            case 0xDB:
                if (!readQuant(b))
                    return false;
                break;
            case 0xC4:
                if (!readHuffman(b))
                    return false;
                break;
            case 0xC2:
                if (!readFrame(b))
                    return false;
                break;
            case 0xDD:
                if (b.size() < 2)
                    return false;
                restartInterval = (b[0] << 8) | b[1];
                break;
            case 0xDA:
                if (++scans > maxScans || !scan(b))
                    return false;
                break;
            case 0xE0:
                jfif = jfif || (b.size() >= 5 && std::memcmp(b.data(), "JFIF\0", 5) == 0);
                break;
            case 0xEE:
                if (b.size() >= 12 && std::memcmp(b.data(), "Adobe", 5) == 0) {
                    adobe = true;
                    adobeTransform = b[11];
                }
                break;
            default:
                // Any other frame type (baseline, lossless, arithmetic, hierarchical) is not read here.
                if (code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC)
                    return false;
                break;
            }
        }
    }

    bool rgbComponents() const
    {
        if (jfif)
            return false;
        if (adobe)
            return adobeTransform == 0;
        return components.size() == 3 && components[0].id == 'R' && components[1].id == 'G' && components[2].id == 'B';
    }

    // One component's sample at a pixel of the picture at an eighth, from its blocks' means:
    // a component sampled at less than the most is spread by linear interpolation.
    static int sample(const Component& c, const std::vector<uint8_t>& plane, int x, int y, int hMax, int vMax)
    {
        if (c.h == hMax && c.v == vMax)
            return plane[size_t(std::min(y, c.blocksH - 1)) * size_t(c.blocksW) + size_t(std::min(x, c.blocksW - 1))];
        const double fx = std::clamp((x + 0.5) * c.h / hMax - 0.5, 0.0, double(c.blocksW - 1));
        const double fy = std::clamp((y + 0.5) * c.v / vMax - 0.5, 0.0, double(c.blocksH - 1));
        const int x0 = int(fx), y0 = int(fy);
        const int x1 = std::min(x0 + 1, c.blocksW - 1), y1 = std::min(y0 + 1, c.blocksH - 1);
        const double ax = fx - x0, ay = fy - y0;
        const auto at = [&](int px, int py) { return double(plane[size_t(py) * size_t(c.blocksW) + size_t(px)]); };
        const double top = at(x0, y0) * (1 - ax) + at(x1, y0) * ax;
        const double bottom = at(x0, y1) * (1 - ax) + at(x1, y1) * ax;
        return int(std::lround(top * (1 - ay) + bottom * ay));
    }

    QImage picture()
    {
        const QSize out = eighth(size);
        std::vector<std::vector<uint8_t>> planes;
        for (Component& c : components) {
            std::vector<uint8_t> plane(size_t(c.blocksW) * size_t(c.blocksH));
            for (int y = 0; y < c.blocksH; ++y)
                for (int x = 0; x < c.blocksW; ++x) {
                    // libjpeg's 1 x 1 inverse transform: the dequantised DC over 8, centred on 128.
                    const int64_t dc = int64_t(c.dc[size_t(y) * size_t(c.paddedW) + size_t(x)]) * c.quant;
                    plane[size_t(y) * size_t(c.blocksW) + size_t(x)]
                        = uint8_t(std::clamp<int64_t>(((dc + 4) >> 3) + 128, 0, 255));
                }
            std::vector<int16_t>().swap(c.dc);
            planes.push_back(std::move(plane));
        }
        if (components.size() == 1) {
            QImage image(out, QImage::Format_Grayscale8);
            if (image.isNull())
                return {};
            for (int y = 0; y < out.height(); ++y) {
                uchar* row = image.scanLine(y);
                for (int x = 0; x < out.width(); ++x)
                    row[x] = uchar(sample(components[0], planes[0], x, y, hMax, vMax));
            }
            return image;
        }
        QImage image(out, QImage::Format_RGB32);
        if (image.isNull())
            return {};
        const bool rgb = rgbComponents();
        for (int y = 0; y < out.height(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < out.width(); ++x) {
                const int a = sample(components[0], planes[0], x, y, hMax, vMax);
                const int b = sample(components[1], planes[1], x, y, hMax, vMax);
                const int c = sample(components[2], planes[2], x, y, hMax, vMax);
                if (rgb) {
                    row[x] = qRgb(a, b, c);
                    continue;
                }
                // JFIF's YCbCr (ITU-R BT.601, full range).
                const double cb = b - 128.0, cr = c - 128.0;
                const int r = int(std::lround(a + 1.402 * cr));
                const int g = int(std::lround(a - 0.344136 * cb - 0.714136 * cr));
                const int bl = int(std::lround(a + 1.772 * cb));
                row[x] = qRgb(std::clamp(r, 0, 255), std::clamp(g, 0, 255), std::clamp(bl, 0, 255));
            }
        }
        return image;
    }
};

} // namespace

bool drawable(bool progressiveHuffman, int precision, int components, bool distinctIds)
{
    return progressiveHuffman && precision == 8 && (components == 1 || components == 3) && distinctIds;
}

QSize eighth(QSize frame)
{
    return QSize(ceilDiv(frame.width(), 8), ceilDiv(frame.height(), 8));
}

qint64 bytesFor(QSize frame, const Sampling* sampling, int components)
{
    int hMax = 1, vMax = 1;
    for (int i = 0; i < components; ++i) {
        hMax = std::max(hMax, sampling[i].h);
        vMax = std::max(vMax, sampling[i].v);
    }
    const qint64 mcusX = ceilDiv(frame.width(), qint64(hMax) * 8);
    const qint64 mcusY = ceilDiv(frame.height(), qint64(vMax) * 8);
    qint64 bytes = 2 << 20; // the read buffer and tables
    for (int i = 0; i < components; ++i) {
        const qint64 blocks = mcusX * sampling[i].h * mcusY * sampling[i].v;
        bytes += blocks * 3; // the coefficients, then the means
    }
    const QSize out = eighth(frame);
    return bytes + qint64(out.width()) * out.height() * 4;
}

int scanCount(QIODevice& device, int stopAfter)
{
    if (!device.seek(0))
        return 0;
    Source source(device);
    if (source.byte() != 0xFF || source.byte() != 0xD8)
        return 0;
    int scans = 0;
    for (;;) {
        if (!source.toNextFF())
            return scans;
        source.skip(1);
        int code = source.byte();
        while (code == 0xFF)
            code = source.byte();
        if (code < 0 || code == 0xD9)
            return scans;
        if (code == 0x00 || code == 0x01 || code == 0xD8 || (code >= 0xD0 && code <= 0xD7))
            continue;
        const int hi = source.byte(), lo = source.byte();
        if (hi < 0 || lo < 0 || ((hi << 8) | lo) < 2 || !source.skip(((hi << 8) | lo) - 2))
            return scans;
        if (code == 0xDA) {
            if (++scans > stopAfter)
                return scans;
            BitReader(source).finish();
        }
    }
}

QImage decodeEighth(QIODevice& device, int maxScans)
{
    if (!device.seek(0))
        return {};
    Decoder decoder(device);
    if (!decoder.run(maxScans) || !decoder.frameSeen || decoder.components.empty())
        return {};
    return decoder.picture();
}

} // namespace velmor::imagedecode::jpegdc
