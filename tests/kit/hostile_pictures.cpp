/*
 * Builds JPEG, WebP, TIFF, GIF and HEIF files in memory, mostly by joining byte strings whose
 * length and offset fields are worked out here. Small endian helpers feed the makers of segments,
 * directory entries and boxes, and the public functions join those into files. HEIF pictures are
 * first coded through libheif; findBox takes the decoder configuration and the coded data out of
 * that result, and heifFile wraps them in new metadata, which may declare something else than was
 * coded. A HEIF file or animated WebP that cannot be made comes back as an empty array, so callers
 * have to test for that.
 */
#include "kit/hostile_pictures.h"

#include "kit/media_fixtures.h"

#include <QBuffer>
#include <QImage>
#include <QTemporaryDir>
#include <QFile>

#include <libheif/heif.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include <initializer_list>
#include <tuple>
#include <vector>

namespace velmor::kit {

namespace {

QByteArray bytesOf(std::initializer_list<char> list)
{
    // The length is passed explicitly because the lists contain zero bytes, at which a C string
    // would end.
    return QByteArray(list.begin(), qsizetype(list.size()));
}

QByteArray be16(unsigned v)
{
    // Only the low 16 bits are kept: 0x1234 gives 12 34, while 65536 gives 00 00, so callers must
    // stay within 65535.
    return bytesOf({char((v >> 8) & 0xFF), char(v & 0xFF)});
}
QByteArray be32(quint32 v)
{
    return be16(v >> 16) + be16(v & 0xFFFF);
}
QByteArray le16(unsigned v)
{
    return bytesOf({char(v & 0xFF), char((v >> 8) & 0xFF)});
}
QByteArray le32(quint32 v)
{
    return le16(v & 0xFFFF) + le16(v >> 16);
}

// A JPEG marker segment: FF, its code, its length (counting itself) and its body.
QByteArray segment(quint8 code, const QByteArray& body)
{
    // The length field has 16 bits and includes its own two, so a body may have at most 65533
    // bytes. A quantisation table body of 65 bytes is written with length 67.
    return bytesOf({char(0xFF), char(code)}) + be16(unsigned(body.size() + 2)) + body;
}

// Bits written from the least significant end, as VP8L reads them.
class LsbBits {
public:
    // Takes the low n bits of value, lowest first, and continues in the middle of a byte where the
    // last call stopped. After eight bits, put(3, 14) fills one byte with 03 and leaves six zero
    // bits in the next.
    void put(quint32 value, int n)
    {
        for (int i = 0; i < n; ++i) {
            // A fresh zero byte is begun on each eighth bit, so only one bits need setting and the
            // unused top of the last byte stays zero.
            if (used_ % 8 == 0)
                bytes_.append('\0');
            if ((value >> i) & 1)
                bytes_[bytes_.size() - 1] = char(quint8(bytes_.back()) | (1 << (used_ % 8)));
            ++used_;
        }
    }
    QByteArray bytes() const { return bytes_; }

private:
    QByteArray bytes_;
    // Counts bits, not bytes; its remainder by 8 is the position of the next bit in the last byte.
    int used_ = 0;
};

// One directory entry of 12 bytes: 2 for the tag, 2 for the type, 4 for the count and 4 for the
// value. When the values don't fit in four bytes, as with three SHORTs, the caller passes their
// offset in the file instead.
QByteArray tiffEntry(quint16 tag, quint16 type, quint32 count, quint32 value)
{
    QByteArray e = le16(tag) + le16(type) + le32(count);
    // A SHORT value sits in the first two bytes of the field.
    return e + (type == 3 && count == 1 ? le16(value) + le16(0) : le32(value));
}

// A little-endian TIFF of one RGB strip of `strip` bytes as stored, declaring `claimed`.
QByteArray rgbTiff(QSize size, quint16 compression, const QByteArray& strip, quint32 claimed)
{
    // Header, then the directory at 8, the bits-per-sample values, then the strip.
    const int entries = 10;
    // With ten entries the directory takes 2 + 120 + 4 = 126 bytes, so the bits-per-sample values
    // start at 134 and the strip at 140. The entry count must match the tiffEntry calls below, or
    // both offsets are wrong.
    const quint32 dirSize = 2 + entries * 12 + 4;
    const quint32 bitsAt = 8 + dirSize;
    const quint32 stripAt = bitsAt + 6;
    QByteArray out = QByteArray("II") + le16(42) + le32(8);
    out += le16(entries);
    // TIFF wants the entries in ascending order of tag, so a new one has to go in at its place and
    // not at the end.
    out += tiffEntry(256, 4, 1, quint32(size.width()));
    out += tiffEntry(257, 4, 1, quint32(size.height()));
    out += tiffEntry(258, 3, 3, bitsAt);
    out += tiffEntry(259, 3, 1, compression);
    out += tiffEntry(262, 3, 1, 2); // RGB
    out += tiffEntry(273, 4, 1, stripAt);
    out += tiffEntry(277, 3, 1, 3);
    out += tiffEntry(278, 4, 1, quint32(size.height()));
    // The strip's byte count is whatever the caller claims and is not checked against
    // strip.size(); tiffWithStripClaiming depends on that.
    out += tiffEntry(279, 4, 1, claimed);
    out += tiffEntry(284, 3, 1, 1);
    // A next-directory offset of zero ends the chain; the three SHORTs that follow are what bitsAt
    // points to.
    out += le32(0);
    out += le16(8) + le16(8) + le16(8);
    return out + strip;
}

// ---- HEIF boxes (ISO 14496-12, 23008-12)

QByteArray box(const char* type, const QByteArray& content)
{
    // The size counts the eight bytes of size and name as well, so an empty box has size 8.
    return be32(quint32(content.size() + 8)) + QByteArray(type, 4) + content;
}
QByteArray fullBox(const char* type, quint8 version, quint32 flags, const QByteArray& content)
{
    // The flags field is 24 bits wide, so the top byte of the 32-bit value is dropped to make room
    // for the version byte.
    return box(type, QByteArray(1, char(version)) + be32(flags).mid(1) + content);
}

// The first box of `type` anywhere in bytes (its content), found by its name.
QByteArray findBox(const QByteArray& bytes, const char* type)
{
    // This is a plain byte search, not a walk through the boxes, which is how it reaches nested
    // ones such as 'hvcC'. An index below 4 covers both a missing name (-1) and a name with no
    // room for a size before it.
    const qsizetype at = bytes.indexOf(QByteArray(type, 4));
    if (at < 4)
        return {};
    const quint32 size = (quint32(quint8(bytes[at - 4])) << 24) | (quint32(quint8(bytes[at - 3])) << 16)
        | (quint32(quint8(bytes[at - 2])) << 8) | quint8(bytes[at - 1]);
    // The size includes the eight header bytes, so they are taken off again. Sizes 0 and 1, which
    // have special meanings in this format, are treated as not found.
    return size < 8 ? QByteArray() : bytes.mid(at + 4, qsizetype(size) - 8);
}

// What is needed to place a coded picture in another file. A failed encoding leaves both arrays
// empty, and the callers look for that before they build anything.
struct EncodedTile {
    QByteArray hvcC; // the property's content
    QByteArray data; // the coded picture
};

// Goes through a file in a temporary directory, which is removed on return. The whole content of
// 'mdat' is taken as the coded picture, which holds as long as the file has a single coded item.
EncodedTile encodeTile(int side)
{
    if (!canWriteHeic())
        return {};
    QTemporaryDir tmp;
    const QString path = tmp.filePath(QStringLiteral("tile.heic"));
    if (!writeHeic(path, numberedPicture(1, QSize(side, side))))
        return {};
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray file = f.readAll();
    return {findBox(file, "hvcC"), findBox(file, "mdat")};
}

// A picture encoded by libheif's HEVC encoder, 8 or 10 bits a sample (4:2:0), as a file in
// memory; its 'hvcC' and coded data. Empty when libheif cannot encode HEVC here.
EncodedTile encodePicture(const QImage& picture, int bitDepth, int quality = 85, bool quick = true)
{
    if (!canWriteHeic())
        return {};
    heif_init(nullptr);
    // The owning pointers release context, encoder and image on each early return; being destroyed
    // in reverse order, the encoder goes before its context.
    std::unique_ptr<heif_context, void (*)(heif_context*)> ctx(heif_context_alloc(), heif_context_free);
    heif_encoder* rawEncoder = nullptr;
    if (!ctx || heif_context_get_encoder_for_format(ctx.get(), heif_compression_HEVC, &rawEncoder).code != heif_error_Ok)
        return {};
    std::unique_ptr<heif_encoder, void (*)(heif_encoder*)> encoder(rawEncoder, heif_encoder_release);
    heif_encoder_set_lossy_quality(encoder.get(), quality);
    // A test's many tiles are encoded quickly, a bench's near what phones code them to; each on
    // one thread (tiles are encoded side by side).
    heif_encoder_set_parameter(encoder.get(), "preset", quick ? "ultrafast" : "fast");
    heif_encoder_set_parameter(encoder.get(), "x265:pools", "none");
    heif_encoder_set_parameter(encoder.get(), "x265:frame-threads", "1");
    // For 10 bits the picture passes through 16-bit samples, four to a pixel; for 8 bits it passes
    // through three packed bytes, which can be copied row by row.
    const QImage rgb = picture.convertToFormat(bitDepth > 8 ? QImage::Format_RGBX64 : QImage::Format_RGB888);
    heif_image* rawImage = nullptr;
    const heif_chroma chroma = bitDepth > 8 ? heif_chroma_interleaved_RRGGBB_LE : heif_chroma_interleaved_RGB;
    if (heif_image_create(rgb.width(), rgb.height(), heif_colorspace_RGB, chroma, &rawImage).code != heif_error_Ok)
        return {};
    std::unique_ptr<heif_image, void (*)(const heif_image*)> image(rawImage, heif_image_release);
    if (heif_image_add_plane(image.get(), heif_channel_interleaved, rgb.width(), rgb.height(), bitDepth).code != heif_error_Ok)
        return {};
    int stride = 0;
    // libheif chooses the stride, which may be more than the width needs, so rows are addressed
    // through it and never copied as one block.
    uint8_t* plane = heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
    for (int y = 0; y < rgb.height(); ++y) {
        if (bitDepth > 8) {
            const auto* in = reinterpret_cast<const quint16*>(rgb.constScanLine(y));
            auto* row = reinterpret_cast<quint16*>(plane + qsizetype(y) * stride);
            for (int x = 0; x < rgb.width(); ++x) {
                // The fourth sample of each source pixel is skipped, and the shift scales 16 bits
                // down to the target depth: for 10 bits, 65535 >> 6 = 1023.
                for (int c = 0; c < 3; ++c)
                    row[x * 3 + c] = quint16(in[x * 4 + c] >> (16 - bitDepth));
            }
        } else {
            std::memcpy(plane + qsizetype(y) * stride, rgb.constScanLine(y), size_t(rgb.width()) * 3);
        }
    }
    // The two nulls ask for default encoding options and for no handle to the new image.
    if (heif_context_encode_image(ctx.get(), image.get(), encoder.get(), nullptr, nullptr).code != heif_error_Ok)
        return {};
    QByteArray file;
    heif_writer writer{};
    writer.writer_api_version = 1;
    // The lambda captures nothing so that it can serve as a C function pointer; the target array
    // arrives as userdata. Appending keeps the result right if libheif writes in several pieces.
    writer.write = [](heif_context*, const void* data, size_t size, void* userdata) {
        static_cast<QByteArray*>(userdata)->append(static_cast<const char*>(data), qsizetype(size));
        return heif_error{heif_error_Ok, heif_suberror_Unspecified, ""};
    };
    if (heif_context_write(ctx.get(), &writer, &file).code != heif_error_Ok)
        return {};
    return {findBox(file, "hvcC"), findBox(file, "mdat")};
}

// One entry of the item list. Where its bytes come from depends on two fields: inIdat selects
// 'idat'; otherwise non-empty bytes are its own part of 'mdat', and empty bytes mean the coded
// data given to heifFile.
struct Item {
    quint32 id;
    const char* type;
    bool inIdat;           // its bytes in 'idat' (a grid descriptor) or in 'mdat'
    QByteArray bytes;      // idat content, or mdat content of its own; empty for the shared coded tile
    std::vector<int> properties; // indices into the property list, from 1
};

// A HEIF file of these items (item 1 primary), properties, references (type, from, to) and
// the coded tile's bytes in 'mdat'.
QByteArray heifFile(const std::vector<Item>& items, const std::vector<QByteArray>& properties,
                    const std::vector<std::tuple<const char*, quint32, std::vector<quint32>>>& references,
                    const QByteArray& coded)
{
    const QByteArray ftyp = box("ftyp", QByteArray("heic") + be32(0) + "mif1heic");
    QByteArray idat;
    std::vector<quint32> idatAt;
    for (const Item& item : items) {
        // An offset is stored for every item, used or not, so that idatAt and mdatAt keep the same
        // indices as items.
        idatAt.push_back(quint32(idat.size()));
        if (item.inIdat)
            idat += item.bytes;
    }
    // 'mdat': the shared coded tile, then each item's own coded data.
    QByteArray mdat = coded;
    std::vector<quint32> mdatAt;
    for (const Item& item : items) {
        // Offsets here are relative to the start of the 'mdat' content. The zero for the other two
        // kinds of item is never read.
        mdatAt.push_back(item.inIdat || item.bytes.isEmpty() ? 0 : quint32(mdat.size()));
        if (!item.inIdat)
            mdat += item.bytes;
    }
    // Builds the whole 'meta' box for a given file position of the 'mdat' content. Positions are
    // written in four bytes whatever their value, so the size of the box does not depend on the
    // argument.
    const auto meta = [&](quint32 mdatData) {
        QByteArray infos;
        for (const Item& item : items)
            infos += fullBox("infe", 2, 0, be16(item.id) + be16(0) + QByteArray(item.type, 4) + QByteArray(1, '\0'));
        // The 0x44 declares four-byte extent offsets and four-byte lengths; the zero byte after it
        // declares no base offset and no extent index, so neither may be written below.
        QByteArray iloc = QByteArray(1, char(0x44)) + QByteArray(1, '\0') + be16(unsigned(items.size()));
        for (size_t i = 0; i < items.size(); ++i) {
            const Item& item = items[i];
            // After the id come the construction method (1 counts offsets from the start of
            // 'idat', 0 from the start of the file), data reference 0 for this same file, and a
            // count of one extent.
            iloc += be16(item.id) + be16(item.inIdat ? 1 : 0) + be16(0) + be16(1);
            // Three cases: a place in 'idat', the shared coded data at the start of 'mdat', or the
            // item's own bytes further on. Items of the second kind all get the same extent, which
            // is how many tiles can share one coding.
            iloc += item.inIdat              ? be32(idatAt[i]) + be32(quint32(item.bytes.size()))
                : item.bytes.isEmpty() ? be32(mdatData) + be32(quint32(coded.size()))
                                       : be32(mdatData + mdatAt[i]) + be32(quint32(item.bytes.size()));
        }
        QByteArray refs;
        for (const auto& [type, from, to] : references) {
            // Ids and counts have 16 bits here, as version 0 of 'iref' lays them out.
            QByteArray r = be16(from) + be16(unsigned(to.size()));
            for (quint32 id : to)
                r += be16(id);
            refs += box(type, r);
        }
        QByteArray ipco;
        for (const QByteArray& p : properties)
            ipco += p;
        QByteArray ipma = be32(quint32(items.size()));
        for (const Item& item : items) {
            ipma += be16(item.id) + QByteArray(1, char(item.properties.size()));
            // The top bit marks the property as essential and the other seven hold its index, so
            // property 1 becomes 0x81 and indices have to stay within 1 to 127.
            for (int p : item.properties)
                ipma += QByteArray(1, char(0x80 | p));
        }
        const QByteArray hdlr = fullBox("hdlr", 0, 0, be32(0) + "pict" + QByteArray(12, '\0') + QByteArray(1, '\0'));
        // The primary item is fixed as id 1, so each caller gives that id to the picture or grid
        // to be shown.
        return fullBox("meta", 0, 0,
                       hdlr + fullBox("pitm", 0, 0, be16(1)) + fullBox("iinf", 0, 0, be16(unsigned(items.size())) + infos)
                           + fullBox("iloc", 1, 0, iloc) + box("idat", idat) + fullBox("iref", 0, 0, refs)
                           + box("iprp", box("ipco", ipco) + fullBox("ipma", 0, 0, ipma)));
    };
    // Item offsets count from the start of the file, but the position of 'mdat' depends on the
    // size of 'meta'. A first build with position 0 gives that size and the second writes the real
    // offsets. With 'ftyp' at 24 bytes and the 'mdat' header at 8, the coded data starts at
    // metaSize + 32.
    const qsizetype metaSize = meta(0).size();
    const quint32 mdatData = quint32(ftyp.size() + metaSize + 8);
    return ftyp + meta(mdatData) + box("mdat", mdat);
}

QByteArray ispe(QSize size)
{
    return fullBox("ispe", 0, 0, be32(quint32(size.width())) + be32(quint32(size.height())));
}

} // namespace

QByteArray progressiveJpegOfZeros(QSize size)
{
    // Four is the count for which the three AC scans each take a component's whole band from 1 to
    // 63.
    return progressiveJpegOfZeros(size, 4);
}

QByteArray progressiveJpegOfZeros(QSize size, int scans)
{
    QByteArray out = QByteArray::fromHex("ffd8");
    // One 8-bit quantisation table, number 0, with all 64 steps equal to 1; the three components
    // below all name it.
    out += segment(0xDB, QByteArray(1, '\0') + QByteArray(64, '\1'));
    // The frame header holds 8 bits a sample, then height before width, each in 16 bits, then the
    // component count. Every component has sampling 1 x 1 (0x11), so none is smaller than the
    // picture.
    QByteArray frame = QByteArray(1, char(8)) + be16(unsigned(size.height())) + be16(unsigned(size.width())) + char(3);
    for (char id : {1, 2, 3})
        frame += bytesOf({id, char(0x11), char(0)});
    out += segment(0xC2, frame);
    // One code of one bit for each table: DC difference 0, AC end of block.
    const QByteArray oneCode = QByteArray(1, char(1)) + QByteArray(15, '\0') + QByteArray(1, '\0');
    out += segment(0xC4, QByteArray(1, char(0x00)) + oneCode + QByteArray(1, char(0x10)) + oneCode);
    // Each zero bit is a complete code, so eight bytes hold at most 64 of them. When they run out,
    // libjpeg warns and leaves the remaining blocks at zero, so a scan has the same length for any
    // picture size.
    const QByteArray zeros(8, '\0');
    // The DC scan can name all three components at once; a progressive AC scan may name only one,
    // hence the loops over ids below.
    out += segment(0xDA, QByteArray::fromHex("03" "0100" "0200" "0300" "00" "00" "00")) + zeros;
    if (scans == 4) {
        for (char id : {1, 2, 3})
            out += segment(0xDA, bytesOf({char(1), id, char(0)}) + QByteArray::fromHex("01" "3f" "00")) + zeros;
        return out + QByteArray::fromHex("ffd9");
    }
    // Bands of one coefficient each, component after component, then again.
    for (int i = 0; i + 1 < scans; ++i) {
        const char id = char(1 + i % 3);
        const char k = char(1 + (i / 3) % 63);
        out += segment(0xDA, bytesOf({char(1), id, char(0), k, k, char(0)})) + zeros;
    }
    return out + QByteArray::fromHex("ffd9");
}

QByteArray losslessWebpOfOneSymbol(QSize size)
{
    LsbBits bits;
    bits.put(0x2F, 8);
    // Sizes are stored less one in 14 bits, so a side may run from 1 to 16384.
    bits.put(quint32(size.width() - 1), 14);
    bits.put(quint32(size.height() - 1), 14);
    bits.put(0, 1); // no alpha
    bits.put(0, 3); // version 0
    bits.put(0, 1); // no transform
    bits.put(0, 1); // no colour cache
    bits.put(0, 1); // no meta prefix codes
    // The five codes are for green, red, blue, alpha and distance. A code with a single symbol has
    // length zero, so no pixel data follows: the stream is 43 header bits and 5 x 4 code bits, 63
    // in all, or 8 bytes for any size.
    for (int code = 0; code < 5; ++code) {
        bits.put(1, 1); // a simple code
        bits.put(0, 1); // of one symbol
        bits.put(0, 1); // of one bit
        bits.put(0, 1); // symbol 0
    }
    QByteArray stream = bits.bytes();
    if (stream.size() % 2)
        stream += '\0';
    const QByteArray chunk = QByteArray("VP8L") + le32(quint32(stream.size())) + stream;
    // The RIFF size leaves out its own eight bytes but counts the "WEBP" name, hence the 4.
    return QByteArray("RIFF") + le32(quint32(4 + chunk.size())) + "WEBP" + chunk;
}

QByteArray deflateTiffOfZeros(QSize size)
{
    z_stream z{};
    deflateInit(&z, 9);
    // Widened before multiplying, since a picture of 30000 x 30000 needs 2.7 billion bytes, more
    // than an int holds.
    const qint64 total = qint64(size.width()) * size.height() * 3;
    std::vector<unsigned char> zeros(1 << 20, 0);
    QByteArray strip;
    std::vector<unsigned char> out(1 << 16);
    qint64 fed = 0;
    int flush = Z_NO_FLUSH;
    do {
        // The same megabyte of zeros is fed again and again, so memory use doesn't grow with the
        // picture. For 11000 x 11000 the 363,000,000 bytes take 347 rounds, the last of 192,704
        // bytes.
        const qint64 n = std::min<qint64>(qint64(zeros.size()), total - fed);
        z.next_in = zeros.data();
        z.avail_in = uInt(n);
        fed += n;
        // The finish flag has to go with the last piece of input, so fed is advanced before it is
        // compared.
        flush = fed >= total ? Z_FINISH : Z_NO_FLUSH;
        // A full output buffer means deflate may hold more, so it is called again until it leaves
        // room; only then may next_in be set to new input.
        do {
            z.next_out = out.data();
            z.avail_out = uInt(out.size());
            deflate(&z, flush);
            strip.append(reinterpret_cast<const char*>(out.data()), qsizetype(out.size() - z.avail_out));
        } while (z.avail_out == 0);
    } while (flush != Z_FINISH);
    deflateEnd(&z);
    return rgbTiff(size, 8, strip, quint32(strip.size()));
}

QByteArray tiffWithStripClaiming(quint32 claimedBytes)
{
    // The strip really has 64 x 64 x 3 = 12288 uncompressed bytes; only the claimed count changes.
    return rgbTiff(QSize(64, 64), 1, QByteArray(64 * 64 * 3, '\x40'), claimedBytes);
}

QByteArray gifWithEmptyBody(QSize size)
{
    QByteArray out = QByteArray("GIF89a") + le16(unsigned(size.width())) + le16(unsigned(size.height()));
    out += QByteArray::fromHex("800000" "000000" "ffffff"); // a global table of two colours
    out += QByteArray(1, char(0x2C)) + le16(0) + le16(0) + le16(unsigned(size.width())) + le16(unsigned(size.height()));
    out += QByteArray(1, '\0');
    // The zero is the block terminator: it follows the code size at once, so the image has no
    // sub-blocks at all.
    out += QByteArray::fromHex("02" "00"); // LZW minimum code size, no data
    return out + QByteArray(1, char(0x3B));
}

QByteArray gifOfTinyFrames(QSize screen, int frames)
{
    QByteArray out = QByteArray("GIF89a") + le16(unsigned(screen.width())) + le16(unsigned(screen.height()));
    out += QByteArray::fromHex("800000" "000000" "ffffff"); // a global table of two colours
    for (int i = 0; i < frames; ++i) {
        out += QByteArray::fromHex("21f904" "04" "0a00" "00" "00"); // kept, a tenth of a second
        // Places run along a row and then down: on a 10 x 10 screen frame 23 lands at (3, 2), and
        // frame 100 is back at (0, 0). Both sides of the screen must be at least 1, as they are
        // divisors.
        const unsigned x = unsigned(i % screen.width()), y = unsigned((i / screen.width()) % screen.height());
        out += QByteArray(1, char(0x2C)) + le16(x) + le16(y) + le16(1) + le16(1) + QByteArray(1, '\0');
        // LZW of 2-bit pixels, 3-bit codes from the least significant end: clear, 1, end.
        out += QByteArray::fromHex("02" "02" "4c01" "00");
    }
    return out + QByteArray(1, char(0x3B));
}

QByteArray animatedWebp(QSize canvas, QRect frame, QColor colour, int frames)
{
    // The frame as Qt's writer makes a lossy still, its 'VP8 ' chunk taken out.
    QImage picture(frame.size(), QImage::Format_RGB32);
    picture.fill(colour);
    QByteArray still;
    QBuffer buffer(&still);
    buffer.open(QIODevice::WriteOnly);
    if (!picture.save(&buffer, "webp", 90))
        return {};
    // The trailing space is part of the name and keeps the search from matching 'VP8L' or 'VP8X'.
    const qsizetype at = still.indexOf("VP8 ");
    if (at < 0)
        return {};
    const quint32 size = quint32(uint8_t(still[at + 4])) | quint32(uint8_t(still[at + 5])) << 8
        | quint32(uint8_t(still[at + 6])) << 16 | quint32(uint8_t(still[at + 7])) << 24;
    // Taken with its eight-byte name and size, since a frame chunk holds complete chunks. An odd
    // payload is followed by a padding byte that its own size field does not count, so it is added
    // separately.
    QByteArray vp8 = still.mid(at, 8 + qsizetype(size));
    if (size % 2)
        vp8 += '\0';
    const auto le24 = [](int v) { return le32(quint32(v)).left(3); };
    // The extended header declares animation (0x02), and canvas sides are stored less one in 24
    // bits. The 'ANIM' chunk that follows has loop count 0, which means repeating without end.
    QByteArray body = QByteArray("WEBP") + "VP8X" + le32(10) + char(0x02) + QByteArray(3, '\0')
        + le24(canvas.width() - 1) + le24(canvas.height() - 1);
    body += QByteArray("ANIM") + le32(6) + le32(0) + QByteArray(2, '\0');
    for (int i = 0; i < frames; ++i) {
        // Offsets are stored halved, so x = 10 is written as 5 and an odd offset would lose a
        // pixel. Each frame lasts 100 ms, and 0x02 makes it overwrite the canvas without blending.
        // The coded frame is the same every time.
        const QByteArray header = le24(frame.x() / 2) + le24(frame.y() / 2) + le24(frame.width() - 1)
            + le24(frame.height() - 1) + le24(100) + char(0x02);
        body += QByteArray("ANMF") + le32(quint32(header.size() + vp8.size())) + header + vp8;
    }
    return QByteArray("RIFF") + le32(quint32(body.size())) + body;
}

QByteArray heicGrid(QSize canvas, int tileSide, int rows, int columns, bool distinct)
{
    const EncodedTile tile = encodeTile(tileSide);
    if (tile.hvcC.isEmpty() || tile.data.isEmpty())
        return {};
    // With flags 0 the grid's output size has 16-bit fields, so a canvas side may be at most
    // 65535; rows and columns are stored less one in a byte each.
    const QByteArray descriptor = bytesOf({char(0), char(0), char(rows - 1), char(columns - 1)})
        + be16(unsigned(canvas.width())) + be16(unsigned(canvas.height()));
    // Items refer to these by position from 1: the configuration is 1, the tile's size 2 and the
    // canvas size 3.
    std::vector<QByteArray> properties{box("hvcC", tile.hvcC), ispe(QSize(tileSide, tileSide)), ispe(canvas)};
    std::vector<Item> items{{1, "grid", true, descriptor, {3}}};
    std::vector<quint32> references;
    const int tiles = rows * columns;
    for (int i = 0; i < tiles; ++i) {
        // For 2 rows of 3, distinct gives items 2 to 7 and references to each; otherwise there is
        // one item 2, referenced six times. Either way the items have empty bytes and so share the
        // one coded tile.
        const quint32 id = distinct ? quint32(2 + i) : 2;
        if (distinct || i == 0)
            items.push_back({id, "hvc1", false, {}, {1, 2}});
        references.push_back(id);
    }
    return heifFile(items, properties, {{"dimg", 1, references}}, tile.data);
}

QByteArray heicWithInBandParameterSet(int side, int codedSide)
{
    const EncodedTile tile = encodeTile(side);
    const EncodedTile larger = encodeTile(codedSide);
    if (tile.hvcC.isEmpty() || larger.hvcC.size() < 23)
        return {};
    // The larger picture's sequence parameter set (NAL type 33) from its configuration's arrays.
    QByteArray sps;
    // The configuration has 22 bytes of fixed fields and then, at byte 22, the number of arrays,
    // so the first array starts at 23. That is also why less than 23 bytes is refused above.
    qsizetype at = 23;
    // Reading past the end yields 0, so a short configuration gives zero counts and lengths
    // instead of an access out of range.
    const auto u8 = [&](qsizetype i) { return i < larger.hvcC.size() ? int(quint8(larger.hvcC[i])) : 0; };
    for (int array = 0, arrays = u8(22); array < arrays && sps.isEmpty(); ++array) {
        // An array header is three bytes: the NAL type in the low six bits of the first, then a
        // 16-bit unit count. Each unit then has a 16-bit length before it, so at must move on by 2
        // + length even for units that are not wanted.
        const int type = u8(at) & 0x3F;
        const int units = (u8(at + 1) << 8) | u8(at + 2);
        at += 3;
        for (int unit = 0; unit < units; ++unit) {
            const int length = (u8(at) << 8) | u8(at + 1);
            if (type == 33 && sps.isEmpty())
                sps = larger.hvcC.mid(at + 2, length);
            at += 2 + length;
        }
    }
    if (sps.isEmpty())
        return {};
    std::vector<QByteArray> properties{box("hvcC", tile.hvcC), ispe(QSize(side, side))};
    std::vector<Item> items{{1, "hvc1", false, {}, {1, 2}}};
    // The set goes in as one more NAL unit, behind a four-byte length and ahead of the tile's
    // units. Item 1 has no bytes of its own, so its extent covers both, while 'hvcC' and 'ispe'
    // still describe the smaller picture.
    return heifFile(items, properties, {}, be32(quint32(sps.size())) + sps + tile.data);
}

QByteArray heicDeclaring(QSize declared, int codedSide)
{
    const EncodedTile tile = encodeTile(codedSide);
    if (tile.hvcC.isEmpty() || tile.data.isEmpty())
        return {};
    // The configuration and data come from the coded picture and only 'ispe' takes the declared
    // size, so the two disagree whenever declared is not codedSide x codedSide.
    std::vector<QByteArray> properties{box("hvcC", tile.hvcC), ispe(declared)};
    std::vector<Item> items{{1, "hvc1", false, {}, {1, 2}}};
    return heifFile(items, properties, {}, tile.data);
}

QByteArray heicWithAlphaDeclaring(int alphaSide)
{
    const EncodedTile tile = encodeTile(16);
    if (tile.hvcC.isEmpty() || tile.data.isEmpty())
        return {};
    // The type string in 'auxC' ends with a zero byte, which has to be added because the array is
    // built without one.
    const QByteArray alphaUrn = QByteArray("urn:mpeg:hevc:2015:auxid:1") + '\0';
    std::vector<QByteArray> properties{box("hvcC", tile.hvcC), ispe(QSize(16, 16)), ispe(QSize(alphaSide, alphaSide)),
                                       fullBox("auxC", 0, 0, alphaUrn)};
    // Both items point at the same coded 16 x 16 picture. The second swaps in size property 3 and
    // adds property 4, which marks it as alpha; the 'auxl' reference runs from the alpha item to
    // the picture it belongs to.
    std::vector<Item> items{{1, "hvc1", false, {}, {1, 2}}, {2, "hvc1", false, {}, {1, 3, 4}}};
    return heifFile(items, properties, {{"auxl", 2, {1}}}, tile.data);
}

namespace {

// A grid of the picture cut into tiles, as heicGridOf lays it out, each tile coded by
// `encode(tile, index)`; tiles whose configurations ('hvcC') are alike name one property.
QByteArray gridOfTiles(const QImage& picture, int tileSide, int bitDepth, int quarterTurns,
                       const std::function<EncodedTile(const QImage&, size_t)>& encode)
{
    // Rounded up, so that a part tile counts: 1000 pixels in tiles of 512 give (1000 + 511) / 512
    // = 2 columns.
    const int columns = (picture.width() + tileSide - 1) / tileSide;
    const int rows = (picture.height() + tileSide - 1) / tileSide;
    // The descriptor stores each count less one in a single byte, so 256 is the most it can
    // express.
    if (columns > 256 || rows > 256)
        return {};
    // The empty first entry keeps place 1 for a configuration that is known only after encoding;
    // the tile and picture sizes can then have the fixed indices 2 and 3.
    std::vector<QByteArray> properties{QByteArray(), ispe(QSize(tileSide, tileSide)), ispe(picture.size())};
    // The flag 1 selects 32-bit output sizes, unlike the 16-bit ones in heicGrid.
    const QByteArray descriptor = QByteArray(1, '\0') + QByteArray(1, '\x01') + char(rows - 1) + char(columns - 1)
        + be32(quint32(picture.width())) + be32(quint32(picture.height()));
    std::vector<Item> items{{1, "grid", true, descriptor, {3}}};
    // A whole number of full turns adds no property. Otherwise 'irot' is attached to the grid item
    // alone, so the assembled picture turns and not each tile.
    if (quarterTurns % 4) {
        properties.push_back(box("irot", QByteArray(1, char(quarterTurns % 4))));
        items.front().properties.push_back(int(properties.size()));
    }
    const QImage source = picture.convertToFormat(bitDepth > 8 ? QImage::Format_RGBX64 : QImage::Format_RGB32);
    // The tiles, encoded side by side.
    std::vector<EncodedTile> encoded(size_t(rows) * size_t(columns));
    std::atomic<size_t> next{0};
    const auto work = [&] {
        // The atomic counter hands every index to exactly one thread. Since encode runs on several
        // threads at once, it must not change shared state.
        for (size_t i = next++; i < encoded.size(); i = next++) {
            const int r = int(i / size_t(columns)), c = int(i % size_t(columns));
            // The last row and column run past the picture: its edge pixels repeated.
            QImage tile(tileSide, tileSide, source.format());
            // For a width of 1000 and tiles of 512, column 1 starts at 512 and has 488 pixels
            // inside; the other 24 repeat the last of them. Rows below the picture repeat its last
            // row through the clamped line number.
            const int x0 = c * tileSide, inside = std::min(tileSide, source.width() - x0);
            const int bytes = source.depth() / 8;
            for (int y = 0; y < tileSide; ++y) {
                const uchar* from = source.constScanLine(std::min(r * tileSide + y, source.height() - 1)) + qsizetype(x0) * bytes;
                uchar* to = tile.scanLine(y);
                std::memcpy(to, from, size_t(inside) * size_t(bytes));
                for (int x = inside; x < tileSide; ++x)
                    std::memcpy(to + qsizetype(x) * bytes, from + qsizetype(inside - 1) * bytes, size_t(bytes));
            }
            encoded[i] = encode(tile, i);
        }
    };
    std::vector<std::thread> threads;
    // The calling thread works too, so the loop starts at 1 and adds at most seven others. When
    // the number of cores is reported as 0, the clamp makes it 1 and no thread is added.
    for (int t = 1; t < std::clamp(int(std::thread::hardware_concurrency()), 1, 8); ++t)
        threads.emplace_back(work);
    work();
    // The results may be read only after every thread has ended.
    for (std::thread& t : threads)
        t.join();
    std::vector<quint32> references;
    std::vector<std::pair<QByteArray, int>> configurations; // each hvcC and its property
    for (const EncodedTile& tile : encoded) {
        // One tile that failed to encode makes the whole result empty, so no grid is returned with
        // a gap.
        if (tile.hvcC.isEmpty() || tile.data.isEmpty())
            return {};
        auto same = std::find_if(configurations.begin(), configurations.end(),
                                 [&](const auto& c) { return c.first == tile.hvcC; });
        if (same == configurations.end()) {
            // The first configuration fills the reserved place 1. Later ones go to the end, where
            // the size after the push is their index counted from 1.
            if (configurations.empty()) {
                properties.front() = box("hvcC", tile.hvcC);
                configurations.emplace_back(tile.hvcC, 1);
            } else {
                properties.push_back(box("hvcC", tile.hvcC));
                configurations.emplace_back(tile.hvcC, int(properties.size()));
            }
            same = configurations.end() - 1;
        }
        // Ids follow the order of the tiles, row by row from 2, and the references are in that
        // same order, from which a reader takes each tile's place in the grid.
        const quint32 id = quint32(2 + references.size());
        items.push_back({id, "hvc1", false, tile.data, {same->second, 2}});
        references.push_back(id);
    }
    return heifFile(items, properties, {{"dimg", 1, references}}, {});
}

} // namespace

QByteArray heicGridOf(const QImage& picture, int tileSide, int bitDepth, int quarterTurns, int quality)
{
    return gridOfTiles(picture, tileSide, bitDepth, quarterTurns, [&](const QImage& tile, size_t) {
        // A quality of 0 or less selects the quick preset with encodePicture's own default
        // quality.
        return quality > 0 ? encodePicture(tile, bitDepth, quality, false) : encodePicture(tile, bitDepth);
    });
}

QByteArray heicGridOfTwoEncodings(const QImage& picture, int tileSide)
{
    return gridOfTiles(picture, tileSide, 8, 0, [](const QImage& tile, size_t index) {
        // The index runs row by row over the grid, so tiles 1, 4, 7 and so on get the other
        // settings. gridOfTiles compares the configurations and stores a second one only if they
        // differ.
        return index % 3 == 1 ? encodePicture(tile, 8, 60, false) : encodePicture(tile, 8);
    });
}

QByteArray heicOf(const QImage& picture, int bitDepth, int quality)
{
    const EncodedTile encoded = quality > 0 ? encodePicture(picture, bitDepth, quality, false) : encodePicture(picture, bitDepth);
    if (encoded.hvcC.isEmpty() || encoded.data.isEmpty())
        return {};
    const std::vector<QByteArray> properties{box("hvcC", encoded.hvcC), ispe(picture.size())};
    // The coded data is given as the item's own bytes, so the shared part of 'mdat' stays empty
    // and the item starts at its beginning.
    return heifFile({{1, "hvc1", false, encoded.data, {1, 2}}}, properties, {}, {});
}

} // namespace velmor::kit
