#include "platform/heif_layout.h"

#include "platform/byte_cursor.h"

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

namespace velmor::heif {

namespace {

// A 'meta' box of a camera's photo is a few kilobytes; a grid of 256 x 256 tiles, the most
// a grid holds, needs about 3 MB of item entries.
constexpr qint64 kMaxMetaBytes = 16 * 1024 * 1024;
// HEVC codes a picture in whole coding blocks (up to 64 x 64 pixels) and crops the rest
// away: its coded size may exceed the declared one by less than a block.
constexpr int kCodingBlock = 64;
// A grid's tiles cover its canvas; only the last row and column may reach past it. A small
// picture may sit in one tile larger than itself (encoders use 512 x 512 tiles).
constexpr int kSmallestTileAllowance = 1024;
// Every side read from the file (declared, coded or a canvas's) is counted as at most this
// before any sum or product: no decoder makes a side so long (FFmpeg's HEVC decoder and
// libheif stop far below it), a side and a coding block stay far below INT_MAX, and
// 2^24 x 2^24 pixels of 8 bytes below 2^51. A picture declaring more is then refused by its
// cost, as one declaring 2^24 is.
constexpr uint64_t kLongestSideRead = uint64_t(1) << 24;

QSize sizeRead(uint64_t width, uint64_t height)
{
    return QSize(int(std::min(width, kLongestSideRead)), int(std::min(height, kLongestSideRead)));
}

struct BoxHead {
    QByteArray type;
    qint64 contentOffset = 0; // from the start of what was read
    qint64 contentSize = 0;
};

// ISO 14496-12, 4.2: a 32-bit size (1: a 64-bit size follows the type; 0: to the end of
// the enclosing data) and a four-character type.
std::optional<BoxHead> readBoxHead(ByteCursor& c)
{
    const size_t start = c.position();
    const std::optional<uint32_t> size32 = c.u32be();
    const std::optional<QByteArray> type = c.byteArray(4);
    if (!size32 || !type)
        return std::nullopt;
    uint64_t size = *size32;
    if (size == 1) {
        const std::optional<uint64_t> large = c.u64be();
        if (!large)
            return std::nullopt;
        size = *large;
    } else if (size == 0) {
        size = c.size() - start;
    }
    const size_t headLength = c.position() - start;
    if (size < headLength || size - headLength > c.remaining())
        return std::nullopt;
    return BoxHead{*type, qint64(c.position()), qint64(size - headLength)};
}

// The boxes inside `c`, each with its content as a cursor of its own.
std::optional<std::vector<std::pair<QByteArray, ByteCursor>>> childBoxes(ByteCursor c)
{
    std::vector<std::pair<QByteArray, ByteCursor>> out;
    while (!c.atEnd()) {
        const std::optional<BoxHead> head = readBoxHead(c);
        if (!head)
            return std::nullopt;
        std::optional<ByteCursor> content = c.sub(size_t(head->contentSize));
        if (!content)
            return std::nullopt;
        out.emplace_back(head->type, *content);
    }
    return out;
}

// A full box (4.2): version and 24 bits of flags before its fields.
struct FullBox {
    uint8_t version = 0;
    uint32_t flags = 0;
};
std::optional<FullBox> fullBox(ByteCursor& c)
{
    const std::optional<uint8_t> version = c.u8();
    const std::optional<uint32_t> flags = c.u24be();
    if (!version || !flags)
        return std::nullopt;
    return FullBox{*version, *flags};
}

// An unsigned field of `bytes` bytes, where 0 bytes is a field left out (value 0).
std::optional<uint64_t> sizedField(ByteCursor& c, unsigned bytes)
{
    if (bytes == 0)
        return 0;
    return c.uintBE(bytes);
}

struct Extent {
    int constructionMethod = 0; // 0: at a file offset, 1: inside 'idat'
    uint64_t offset = 0;
    uint64_t length = 0;
};

struct Meta {
    uint32_t primary = 0;
    std::map<uint32_t, QByteArray> itemTypes;                // 'iinf'
    std::map<uint32_t, Extent> firstExtents;                 // 'iloc'
    std::map<uint32_t, std::vector<Extent>> extents;         // 'iloc', every extent
    std::vector<std::pair<QByteArray, ByteCursor>> properties; // 'ipco', numbered from 1
    std::map<uint32_t, std::vector<uint16_t>> associations;  // 'ipma'
    std::map<uint32_t, std::vector<uint32_t>> derivedFrom;   // 'iref' of type 'dimg'
    std::map<uint32_t, std::vector<uint32_t>> auxiliaries;   // 'iref' of type 'auxl', by the item they serve
    ByteCursor idat;
};

bool readPitm(ByteCursor c, Meta& meta)
{
    const std::optional<FullBox> box = fullBox(c);
    const std::optional<uint64_t> id = box ? sizedField(c, box->version == 0 ? 2 : 4) : std::nullopt;
    if (!id)
        return false;
    meta.primary = uint32_t(*id);
    return true;
}

// 'iinf' (8.11.6): an entry count, then 'infe' boxes; from version 2 an 'infe' names its
// item's type (its ID is 16 bits in version 2, 32 in version 3).
bool readIinf(ByteCursor c, Meta& meta)
{
    const std::optional<FullBox> box = fullBox(c);
    if (!box || !c.skip(box->version == 0 ? 2 : 4))
        return false;
    const auto entries = childBoxes(ByteCursor(c.data() + c.position(), c.remaining()));
    if (!entries)
        return false;
    for (auto [type, entry] : *entries) {
        if (type != "infe")
            continue;
        const std::optional<FullBox> infe = fullBox(entry);
        if (!infe)
            return false;
        if (infe->version < 2)
            continue;
        const std::optional<uint64_t> id = sizedField(entry, infe->version == 2 ? 2 : 4);
        const std::optional<QByteArray> itemType = entry.skip(2) ? entry.byteArray(4) : std::nullopt; // protection index
        if (!id || !itemType)
            return false;
        meta.itemTypes[uint32_t(*id)] = *itemType;
    }
    return true;
}

// 'iloc' (8.11.3): field sizes, then each item's construction method (versions 1 and 2),
// data reference, base offset and extents. Only the first extent is kept: a grid's or an
// overlay's descriptor is a few bytes at its start.
bool readIloc(ByteCursor c, Meta& meta)
{
    const std::optional<FullBox> box = fullBox(c);
    const std::optional<uint8_t> sizes1 = c.u8();
    const std::optional<uint8_t> sizes2 = c.u8();
    if (!box || !sizes1 || !sizes2 || box->version > 2)
        return false;
    const unsigned offsetSize = *sizes1 >> 4, lengthSize = *sizes1 & 15, baseOffsetSize = *sizes2 >> 4;
    const bool methods = box->version == 1 || box->version == 2;
    const unsigned indexSize = methods ? (*sizes2 & 15) : 0;
    const std::optional<uint64_t> count = sizedField(c, box->version < 2 ? 2 : 4);
    if (!count)
        return false;
    for (uint64_t i = 0; i < *count; ++i) {
        const std::optional<uint64_t> id = sizedField(c, box->version < 2 ? 2 : 4);
        const std::optional<uint64_t> method = methods ? sizedField(c, 2) : std::optional<uint64_t>(0);
        const std::optional<uint64_t> base = c.skip(2) ? sizedField(c, baseOffsetSize) : std::nullopt; // data reference
        const std::optional<uint16_t> extents = c.u16be();
        if (!id || !method || !base || !extents)
            return false;
        for (uint16_t e = 0; e < *extents; ++e) {
            const std::optional<uint64_t> index = sizedField(c, indexSize);
            const std::optional<uint64_t> offset = sizedField(c, offsetSize);
            const std::optional<uint64_t> length = sizedField(c, lengthSize);
            if (!index || !offset || !length)
                return false;
            const Extent extent{int(*method & 15), *base + *offset, *length};
            if (e == 0)
                meta.firstExtents[uint32_t(*id)] = extent;
            meta.extents[uint32_t(*id)].push_back(extent);
        }
    }
    return true;
}

// 'iprp' (8.11.14): 'ipco' holds the properties, 'ipma' numbers those of each item (from 1;
// 0 is none), in 7 bits or, with flag 1, 15 bits beside the "essential" bit.
bool readIprp(ByteCursor c, Meta& meta)
{
    const auto children = childBoxes(c);
    if (!children)
        return false;
    for (auto [type, child] : *children) {
        if (type == "ipco") {
            const auto properties = childBoxes(child);
            if (!properties)
                return false;
            meta.properties.insert(meta.properties.end(), properties->begin(), properties->end());
        } else if (type == "ipma") {
            const std::optional<FullBox> box = fullBox(child);
            const std::optional<uint32_t> entries = box ? child.u32be() : std::nullopt;
            if (!entries)
                return false;
            for (uint32_t i = 0; i < *entries; ++i) {
                const std::optional<uint64_t> id = sizedField(child, box->version < 1 ? 2 : 4);
                const std::optional<uint8_t> count = child.u8();
                if (!id || !count)
                    return false;
                std::vector<uint16_t>& list = meta.associations[uint32_t(*id)];
                for (uint8_t a = 0; a < *count; ++a) {
                    const std::optional<uint64_t> value = sizedField(child, (box->flags & 1) ? 2 : 1);
                    if (!value)
                        return false;
                    list.push_back(uint16_t(*value & ((box->flags & 1) ? 0x7FFF : 0x7F)));
                }
            }
        }
    }
    return true;
}

// 'iref' (8.11.12): boxes named by the reference type, each a from-item and its to-items
// (16-bit IDs in version 0, 32-bit in version 1). A grid's tiles are its 'dimg' references.
bool readIref(ByteCursor c, Meta& meta)
{
    const std::optional<FullBox> box = fullBox(c);
    if (!box)
        return false;
    const unsigned idSize = box->version == 0 ? 2 : 4;
    const auto references = childBoxes(ByteCursor(c.data() + c.position(), c.remaining()));
    if (!references)
        return false;
    for (auto [type, reference] : *references) {
        const std::optional<uint64_t> from = sizedField(reference, idSize);
        const std::optional<uint16_t> count = reference.u16be();
        if (!from || !count)
            return false;
        std::vector<uint32_t> to;
        for (uint16_t i = 0; i < *count; ++i) {
            const std::optional<uint64_t> id = sizedField(reference, idSize);
            if (!id)
                return false;
            to.push_back(uint32_t(*id));
        }
        if (type == "dimg") {
            meta.derivedFrom[uint32_t(*from)] = std::move(to);
        } else if (type == "auxl") {
            for (uint32_t served : to)
                meta.auxiliaries[served].push_back(uint32_t(*from));
        }
    }
    return true;
}

std::optional<Meta> readMeta(ByteCursor c)
{
    Meta meta;
    if (!fullBox(c))
        return std::nullopt;
    const auto children = childBoxes(ByteCursor(c.data() + c.position(), c.remaining()));
    if (!children)
        return std::nullopt;
    for (const auto& [type, child] : *children) {
        const bool ok = type == "pitm"   ? readPitm(child, meta)
                        : type == "iinf" ? readIinf(child, meta)
                        : type == "iloc" ? readIloc(child, meta)
                        : type == "iprp" ? readIprp(child, meta)
                        : type == "iref" ? readIref(child, meta)
                                         : true;
        if (!ok)
            return std::nullopt;
        if (type == "idat")
            meta.idat = child;
    }
    return meta;
}

std::optional<ByteCursor> property(const Meta& meta, uint32_t item, const char* type)
{
    const auto found = meta.associations.find(item);
    if (found == meta.associations.end())
        return std::nullopt;
    for (uint16_t index : found->second) {
        if (index >= 1 && index <= meta.properties.size() && meta.properties[index - 1].first == type)
            return meta.properties[index - 1].second;
    }
    return std::nullopt;
}

// 'ispe' (6.5.3): a full box, then the width and height, 32 bits each.
QSize declaredSize(const Meta& meta, uint32_t item)
{
    std::optional<ByteCursor> c = property(meta, item, "ispe");
    if (!c || !fullBox(*c))
        return {};
    const std::optional<uint32_t> w = c->u32be();
    const std::optional<uint32_t> h = c->u32be();
    if (!w || !h)
        return {};
    return sizeRead(*w, *h);
}

// Reads the bits of an HEVC NAL unit with its emulation prevention bytes (00 00 03) taken out.
class BitReader {
public:
    explicit BitReader(std::span<const uint8_t> nal)
    {
        int zeros = 0;
        for (uint8_t b : nal) {
            if (zeros >= 2 && b == 3) {
                zeros = 0;
                continue;
            }
            zeros = b == 0 ? zeros + 1 : 0;
            bytes_.push_back(b);
        }
    }
    std::optional<uint32_t> bits(int n)
    {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) {
            if (pos_ >= bytes_.size() * 8)
                return std::nullopt;
            v = (v << 1) | ((bytes_[pos_ / 8] >> (7 - pos_ % 8)) & 1);
            ++pos_;
        }
        return v;
    }
    bool skip(int n)
    {
        pos_ += size_t(n);
        return pos_ <= bytes_.size() * 8;
    }
    // ue(v), H.265 9.2: leading zeros, a one, then as many bits.
    std::optional<uint32_t> ue()
    {
        int zeros = 0;
        while (true) {
            const std::optional<uint32_t> bit = bits(1);
            if (!bit || zeros > 31)
                return std::nullopt;
            if (*bit)
                break;
            ++zeros;
        }
        const std::optional<uint32_t> rest = bits(zeros);
        if (!rest)
            return std::nullopt;
        return uint32_t((uint64_t(1) << zeros) - 1 + *rest);
    }

private:
    std::vector<uint8_t> bytes_;
    size_t pos_ = 0;
};

// The picture size an HEVC sequence parameter set codes (H.265 7.3.2.2): after the 2-byte
// NAL header, sps_video_parameter_set_id u(4), sps_max_sub_layers_minus1 u(3),
// sps_temporal_id_nesting_flag u(1), profile_tier_level (7.3.3), sps_seq_parameter_set_id
// ue(v), chroma_format_idc ue(v) (3: separate_colour_plane_flag u(1)), then
// pic_width_in_luma_samples and pic_height_in_luma_samples, ue(v) each.
std::optional<QSize> spsPictureSize(std::span<const uint8_t> nal)
{
    BitReader r(nal);
    std::optional<uint32_t> maxSubLayersMinus1;
    if (!r.skip(16) || !r.skip(4) || !(maxSubLayersMinus1 = r.bits(3)) || !r.skip(1))
        return std::nullopt;
    // General profile (88 bits) and level (8 bits), then per sub-layer presence flags,
    // padding to eight sub-layers, and each present sub-layer profile (88) and level (8).
    if (!r.skip(96))
        return std::nullopt;
    std::vector<std::pair<bool, bool>> present;
    for (uint32_t i = 0; i < *maxSubLayersMinus1; ++i) {
        const std::optional<uint32_t> profile = r.bits(1);
        const std::optional<uint32_t> level = r.bits(1);
        if (!profile || !level)
            return std::nullopt;
        present.emplace_back(*profile != 0, *level != 0);
    }
    if (*maxSubLayersMinus1 > 0 && !r.skip(2 * int(8 - *maxSubLayersMinus1)))
        return std::nullopt;
    for (const auto& [profile, level] : present) {
        if ((profile && !r.skip(88)) || (level && !r.skip(8)))
            return std::nullopt;
    }
    const std::optional<uint32_t> spsId = r.ue();
    const std::optional<uint32_t> chroma = spsId ? r.ue() : std::nullopt;
    if (!chroma || (*chroma == 3 && !r.skip(1)))
        return std::nullopt;
    const std::optional<uint32_t> w = r.ue();
    const std::optional<uint32_t> h = w ? r.ue() : std::nullopt;
    if (!h)
        return std::nullopt;
    return sizeRead(*w, *h);
}

// 'hvcC' (ISO 14496-15, 8.3.3.1): 22 bytes of configuration, then arrays of parameter set
// NAL units, each array a type byte (NAL type in its low 6 bits) and 16-bit counted units of
// 16-bit length. The first sequence parameter set (type 33) gives the coded size; none
// (nothing for an item of another codec) leaves the size unknown.
std::optional<QSize> codedSize(const Meta& meta, uint32_t item, bool* malformed)
{
    std::optional<ByteCursor> c = property(meta, item, "hvcC");
    if (!c)
        return std::nullopt;
    std::optional<uint8_t> arrays;
    if (!c->skip(22) || !(arrays = c->u8())) {
        *malformed = true;
        return std::nullopt;
    }
    for (uint8_t a = 0; a < *arrays; ++a) {
        const std::optional<uint8_t> type = c->u8();
        const std::optional<uint16_t> units = c->u16be();
        if (!type || !units) {
            *malformed = true;
            return std::nullopt;
        }
        for (uint16_t u = 0; u < *units; ++u) {
            const std::optional<uint16_t> length = c->u16be();
            const auto nal = length ? c->bytes(*length) : std::nullopt;
            if (!nal) {
                *malformed = true;
                return std::nullopt;
            }
            if ((*type & 0x3F) == 33) {
                const std::optional<QSize> size = spsPictureSize(*nal);
                if (!size)
                    *malformed = true;
                return size;
            }
        }
    }
    return std::nullopt;
}

// An item's first bytes: from 'idat' (construction method 1) or the file (method 0).
QByteArray itemHead(const Meta& meta, uint32_t item, qint64 length, const ReadAt& read, qint64 fileSize)
{
    const auto found = meta.firstExtents.find(item);
    if (found == meta.firstExtents.end())
        return {};
    const Extent& e = found->second;
    const qint64 wanted = e.length > 0 ? qint64(std::min<uint64_t>(e.length, uint64_t(length))) : length;
    if (e.constructionMethod == 1) {
        if (e.offset >= meta.idat.size())
            return {};
        const qint64 n = std::min<qint64>(wanted, qint64(meta.idat.size() - e.offset));
        return QByteArray(reinterpret_cast<const char*>(meta.idat.data() + e.offset), n);
    }
    if (e.constructionMethod != 0 || e.offset >= uint64_t(fileSize))
        return {};
    return read(qint64(e.offset), wanted);
}

// A grid's (6.6.2.3.2) and an overlay's (6.6.2.3.3) descriptor: version, flags (bit 0:
// 32-bit sizes), the grid's rows and columns less one or the overlay's four 16-bit fill
// values, then the output width and height.
struct Canvas {
    QSize size;
    int rows = 1;
    int columns = 1;
};
std::optional<Canvas> canvasOf(const QByteArray& head, bool grid)
{
    ByteCursor c(head);
    const std::optional<uint8_t> version = c.u8();
    const std::optional<uint8_t> flags = c.u8();
    if (!version || !flags || *version != 0)
        return std::nullopt;
    Canvas canvas;
    if (grid) {
        const std::optional<uint8_t> rows = c.u8();
        const std::optional<uint8_t> columns = c.u8();
        if (!rows || !columns)
            return std::nullopt;
        canvas.rows = *rows + 1;
        canvas.columns = *columns + 1;
    } else if (!c.skip(8)) {
        return std::nullopt;
    }
    const unsigned fieldSize = (*flags & 1) ? 4 : 2;
    const std::optional<uint64_t> w = c.uintBE(fieldSize);
    const std::optional<uint64_t> h = c.uintBE(fieldSize);
    if (!w || !h)
        return std::nullopt;
    canvas.size = sizeRead(*w, *h);
    return canvas;
}

// Whether `size` lies within `bound` (plus `slack` each side), either way round: some
// writers (libheif before 1.17 among them) declare a turned picture's size turned.
bool within(QSize size, QSize bound, int slack)
{
    const auto fits = [&](QSize b) {
        return qint64(size.width()) <= qint64(b.width()) + slack && qint64(size.height()) <= qint64(b.height()) + slack;
    };
    return fits(bound) || fits(bound.transposed());
}

// A coded item: its coded size may exceed the declared one by less than a coding block.
// Bytes of an item's data (its extents one after another, from 'idat' or the file) at a
// place of it; fewer past its end.
QByteArray itemBytes(const Meta& meta, uint32_t item, qint64 at, qint64 length, const ReadAt& read, qint64 fileSize)
{
    const auto found = meta.extents.find(item);
    if (found == meta.extents.end())
        return {};
    QByteArray out;
    qint64 start = 0; // of the extent within the item
    for (const Extent& e : found->second) {
        const qint64 limit = e.constructionMethod == 1 ? qint64(meta.idat.size()) : fileSize;
        if (e.offset >= uint64_t(limit))
            return out;
        const qint64 size = e.length > 0 ? qint64(std::min<uint64_t>(e.length, uint64_t(limit) - e.offset))
                                         : limit - qint64(e.offset);
        if (at < start + size) {
            const qint64 from = qint64(e.offset) + (at - start);
            const qint64 n = std::min(length - out.size(), start + size - at);
            out += e.constructionMethod == 1 ? QByteArray(reinterpret_cast<const char*>(meta.idat.data() + from), n)
                                             : read(from, n);
            at += n;
            if (out.size() >= length)
                return out;
        }
        start += size;
    }
    return out;
}

// The largest picture a sequence parameter set inside a coded item's data codes (H.265 NAL
// units, each after a big-endian length of 1, 2 or 4 bytes as 'hvcC' byte 21 says): the
// decoder takes those in-band sets as well as the configuration's. Nothing when it holds none.
std::optional<QSize> inBandCodedSize(const Meta& meta, uint32_t item, const ReadAt& read, qint64 fileSize, bool* malformed)
{
    std::optional<ByteCursor> c = property(meta, item, "hvcC");
    std::optional<uint8_t> sizes;
    if (!c || !c->skip(21) || !(sizes = c->u8()))
        return std::nullopt;
    const int lengthSize = (*sizes & 3) + 1;
    constexpr int kMaxUnits = 256; // a picture's slices and parameter sets
    constexpr qint64 kMaxParameterSet = 4096;
    std::optional<QSize> largest;
    qint64 at = 0;
    for (int unit = 0; unit < kMaxUnits; ++unit) {
        const QByteArray head = itemBytes(meta, item, at, lengthSize + 2, read, fileSize);
        if (head.size() < lengthSize + 2)
            break;
        ByteCursor h(head);
        const std::optional<uint64_t> length = h.uintBE(size_t(lengthSize));
        const std::optional<uint8_t> nalHead = h.u8();
        if (!length || !nalHead)
            break;
        if (((*nalHead >> 1) & 0x3F) == 33) {
            const QByteArray nal = itemBytes(meta, item, at + lengthSize,
                                             std::min<qint64>(qint64(*length), kMaxParameterSet), read, fileSize);
            const std::optional<QSize> size =
                spsPictureSize(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(nal.constData()), size_t(nal.size())));
            if (!size) {
                *malformed = true;
                return std::nullopt;
            }
            largest = largest ? largest->expandedTo(*size) : *size;
        }
        at += lengthSize + qint64(*length);
    }
    return largest;
}

// A coded item: its coded size, by its configuration and by any parameter set in its data,
// may exceed the declared one by less than a coding block.
QString checkCoded(const Meta& meta, uint32_t item, QSize declared, QSize* produced, const ReadAt& read, qint64 fileSize)
{
    bool malformed = false;
    std::optional<QSize> coded = codedSize(meta, item, &malformed);
    const std::optional<QSize> inBand = malformed ? std::nullopt : inBandCodedSize(meta, item, read, fileSize, &malformed);
    if (malformed)
        return QStringLiteral("item %1: its HEVC configuration does not read").arg(item);
    if (inBand)
        coded = coded ? coded->expandedTo(*inBand) : *inBand;
    *produced = coded.value_or(declared);
    if (coded && !within(*coded, declared, kCodingBlock - 1))
        return QStringLiteral("item %1 codes %2 x %3 pixels but declares %4 x %5")
            .arg(item)
            .arg(coded->width())
            .arg(coded->height())
            .arg(declared.width())
            .arg(declared.height());
    return {};
}

int longerSide(QSize s)
{
    return std::max(s.width(), s.height());
}

// The planes' bytes a pixel of a coded item, by its configuration: 'hvcC' (ISO 14496-15,
// 8.3.3.1: chroma_format_idc in byte 16, luma and chroma bit depths less 8 in bytes 17 and
// 18) or 'av1C' (AV1 ISOBMFF 2.3.3: high_bitdepth, twelve_bit, monochrome and the chroma
// subsampling in byte 2). Three (4:4:4, or 4:2:0 of more than 8 bits) when neither tells.
double planeBytesPerPixel(const Meta& meta, uint32_t item, int* sampleBytes = nullptr)
{
    double chroma = 2;
    int bytesPerSample = 2;
    if (std::optional<ByteCursor> c = property(meta, item, "hvcC"); c && c->skip(16)) {
        const std::optional<uint8_t> format = c->u8();
        const std::optional<uint8_t> luma = c->u8();
        const std::optional<uint8_t> chromaDepth = c->u8();
        if (format && luma && chromaDepth) {
            static constexpr double kChroma[] = {0, 0.5, 1, 2};
            chroma = kChroma[*format & 3];
            bytesPerSample = ((*luma & 7) > 0 || (*chromaDepth & 7) > 0) ? 2 : 1;
        }
    } else if (std::optional<ByteCursor> a = property(meta, item, "av1C"); a && a->skip(2)) {
        if (const std::optional<uint8_t> flags = a->u8()) {
            const bool mono = *flags & 0x10, subX = *flags & 0x08, subY = *flags & 0x04;
            chroma = mono ? 0 : (subX && subY) ? 0.5 : subX ? 1 : 2;
            bytesPerSample = (*flags & 0x40) ? 2 : 1;
        }
    }
    if (sampleBytes)
        *sampleBytes = bytesPerSample;
    return (1 + chroma) * bytesPerSample;
}

qint64 pixelCount(QSize s)
{
    return s.isValid() ? qint64(s.width()) * s.height() : 0;
}

// Whether an auxiliary item is an alpha plane ('auxC', 6.5.8: its type as a URN).
bool isAlpha(const Meta& meta, uint32_t item)
{
    std::optional<ByteCursor> c = property(meta, item, "auxC");
    if (!c || !fullBox(*c))
        return false;
    const QByteArray urn = QByteArray(reinterpret_cast<const char*>(c->data() + c->position()), qsizetype(c->remaining()));
    const QByteArray name = urn.left(urn.indexOf('\0') < 0 ? urn.size() : urn.indexOf('\0'));
    return name == "urn:mpeg:hevc:2015:auxid:1" || name == "urn:mpeg:mpegB:cicp:systems:auxiliary:alpha";
}

// Grid tiles libheif decodes in parallel, each a picture of its own until it is copied in.
constexpr int kTilesDecodedAtOnce = 4;
// A grid holds up to 256 x 256 tile references, each a decode even when all name one tile.
// A 48-megapixel photo is about 200 tiles of 512 x 512 pixels; its twelve-megapixel one 48.
constexpr qint64 kMaxDecodes = 1024;

// What decoding one picture item takes: the pixels it makes, the planes' bytes held at its
// peak and the pictures decoded. A derived item (a grid, an overlay, an identity) is checked
// against what it declares, and so is each item it is made of.
struct ItemLayout {
    QString why;
    QSize declared;
    QSize produced;
    qint64 bytes = 0;
    qint64 decodes = 0;
    int sampleBytes = 1; // bytes a sample of its coded pictures
};

ItemLayout measureItem(const Meta& meta, uint32_t item, const ReadAt& read, qint64 fileSize, int depth)
{
    ItemLayout out;
    const auto typeFound = meta.itemTypes.find(item);
    out.declared = declaredSize(meta, item);
    if (typeFound == meta.itemTypes.end() || out.declared.isEmpty()) {
        out.why = QStringLiteral("item %1 declares no type or size").arg(item);
        return out;
    }
    const QByteArray& type = typeFound->second;
    const bool derived = type == "grid" || type == "iovl" || type == "iden";
    if (derived && depth > 0) {
        // libheif decodes no derived item made of derived items.
        out.why = QStringLiteral("its derived item %1 is made of derived items").arg(item);
        return out;
    }
    if (type == "grid" || type == "iovl") {
        const std::optional<Canvas> canvas = canvasOf(itemHead(meta, item, 20, read, fileSize), type == "grid");
        if (!canvas) {
            out.why = QStringLiteral("the %1 descriptor of item %2 does not read").arg(QString::fromLatin1(type)).arg(item);
            return out;
        }
        if (!within(canvas->size, out.declared, 0)) {
            out.why = QStringLiteral("its %1 canvas is %2 x %3 pixels but it declares %4 x %5")
                          .arg(QString::fromLatin1(type))
                          .arg(canvas->size.width())
                          .arg(canvas->size.height())
                          .arg(out.declared.width())
                          .arg(out.declared.height());
            return out;
        }
        out.produced = canvas->size;
        const auto inputsFound = meta.derivedFrom.find(item);
        const std::vector<uint32_t> inputs = inputsFound == meta.derivedFrom.end() ? std::vector<uint32_t>{} : inputsFound->second;
        if (type == "grid" && qint64(inputs.size()) != qint64(canvas->rows) * canvas->columns) {
            out.why = QStringLiteral("its grid of %1 x %2 tiles names %3").arg(canvas->rows).arg(canvas->columns).arg(inputs.size());
            return out;
        }
        if (inputs.empty() || qint64(inputs.size()) > kMaxDecodes) {
            out.why = QStringLiteral("its %1 names %2 pictures to decode").arg(QString::fromLatin1(type)).arg(inputs.size());
            return out;
        }
        // Every tile (or overlaid picture) as large as the largest one declared or coded;
        // each named picture is decoded, as often as it is named.
        QSize tile;
        double tileBytesPerPixel = 0;
        std::map<uint32_t, ItemLayout> measured;
        for (uint32_t id : inputs) {
            auto found = measured.find(id);
            if (found == measured.end())
                found = measured.emplace(id, measureItem(meta, id, read, fileSize, depth + 1)).first;
            const ItemLayout& input = found->second;
            if (!input.why.isEmpty()) {
                out.why = input.why;
                return out;
            }
            tile = tile.expandedTo(input.declared).expandedTo(input.produced);
            int sampleBytes = 1;
            tileBytesPerPixel = std::max(tileBytesPerPixel, planeBytesPerPixel(meta, id, &sampleBytes));
            out.sampleBytes = std::max(out.sampleBytes, sampleBytes);
            out.decodes += input.decodes;
        }
        const QSize allowance(std::max(canvas->size.width(), kSmallestTileAllowance),
                              std::max(canvas->size.height(), kSmallestTileAllowance));
        if (type == "grid") {
            // Tiles cover the canvas, none wholly outside it.
            const qint64 spanW = qint64(tile.width()) * canvas->columns;
            const qint64 spanH = qint64(tile.height()) * canvas->rows;
            if (tile.isEmpty() || !within(tile, allowance, 0) || spanW - tile.width() >= canvas->size.width()
                || spanH - tile.height() >= canvas->size.height()) {
                out.why = QStringLiteral("its %1 x %2 tiles of %3 x %4 pixels do not fit its %5 x %6 canvas")
                              .arg(canvas->rows)
                              .arg(canvas->columns)
                              .arg(tile.width())
                              .arg(tile.height())
                              .arg(canvas->size.width())
                              .arg(canvas->size.height());
                return out;
            }
            out.produced = QSize(int(std::max<qint64>(spanW, canvas->size.width())),
                                 int(std::max<qint64>(spanH, canvas->size.height())));
        } else if (!within(tile, out.produced, kCodingBlock - 1)) {
            out.why = QStringLiteral("its overlay of %1 x %2 pixels lays pictures of %3 x %4 over it")
                          .arg(out.produced.width())
                          .arg(out.produced.height())
                          .arg(tile.width())
                          .arg(tile.height());
            return out;
        }
        // The canvas's planes, and the tiles decoded at once beside it.
        const qint64 atOnce = std::min<qint64>(qint64(inputs.size()), kTilesDecodedAtOnce);
        out.bytes = qint64(double(pixelCount(out.produced)) * tileBytesPerPixel)
            + qint64(double(pixelCount(tile)) * tileBytesPerPixel) * atOnce;
        return out;
    }
    if (type == "iden") {
        // An identity derivation (6.6.2.2) shows one other picture, turned or cropped.
        const auto source = meta.derivedFrom.find(item);
        if (source == meta.derivedFrom.end() || source->second.size() != 1) {
            out.why = QStringLiteral("its derived item %1 names no single picture").arg(item);
            return out;
        }
        const uint32_t id = source->second.front();
        const ItemLayout shown = measureItem(meta, id, read, fileSize, depth + 1);
        const int side = longerSide(out.declared) + kCodingBlock - 1;
        if (!shown.why.isEmpty() || longerSide(shown.produced) > side || longerSide(shown.declared) > side) {
            out.why = shown.why.isEmpty() ? QStringLiteral("its derived item %1 shows a picture larger than it declares").arg(item)
                                          : shown.why;
            return out;
        }
        out.produced = shown.produced;
        out.bytes = shown.bytes;
        out.decodes = shown.decodes;
        out.sampleBytes = shown.sampleBytes;
        return out;
    }
    const QString why = checkCoded(meta, item, out.declared, &out.produced, read, fileSize);
    if (!why.isEmpty()) {
        out.why = why;
        return out;
    }
    out.bytes = qint64(double(pixelCount(out.produced)) * planeBytesPerPixel(meta, item, &out.sampleBytes));
    out.decodes = 1;
    return out;
}


// The properties of an item of one type, in the order its association lists them.
std::vector<ByteCursor> properties(const Meta& meta, uint32_t item, const char* type)
{
    std::vector<ByteCursor> out;
    const auto found = meta.associations.find(item);
    if (found == meta.associations.end())
        return out;
    for (uint16_t index : found->second) {
        if (index >= 1 && index <= meta.properties.size() && meta.properties[index - 1].first == type)
            out.push_back(meta.properties[index - 1].second);
    }
    return out;
}

// The file ranges of an item's data, when it lies in the file (construction method 0) in
// a few extents, each within the file.
std::optional<std::vector<std::pair<qint64, qint64>>> fileRanges(const Meta& meta, uint32_t item, qint64 fileSize)
{
    constexpr size_t kMaxExtents = 64;
    const auto found = meta.extents.find(item);
    if (found == meta.extents.end() || found->second.empty() || found->second.size() > kMaxExtents)
        return std::nullopt;
    std::vector<std::pair<qint64, qint64>> out;
    for (const Extent& e : found->second) {
        if (e.constructionMethod != 0 || e.offset >= uint64_t(fileSize))
            return std::nullopt;
        const uint64_t room = uint64_t(fileSize) - e.offset;
        const uint64_t length = e.length == 0 ? room : e.length;
        if (length > room)
            return std::nullopt;
        out.emplace_back(qint64(e.offset), qint64(length));
    }
    return out;
}

// The coded bytes a grid's tiles may name beyond the file's size (tiles sharing data).
constexpr qint64 kRepeatedCodedBytes = qint64(8) << 20;

// Grid tiles in the HEVC decoder at once (decoded on its threads, and waiting to be reduced).
constexpr int kHevcTilesInFlight = 8;

// How the primary picture decodes tile by tile, when it is HEVC coded pictures alone: one
// 'hvc1' item or a grid of them, its data in the file, turned and mirrored at most (a crop
// is left to libheif), every tile plain.
std::optional<HevcTiles> hevcTilesOf(const Meta& meta, const ItemLayout& primary, const ReadAt& read, qint64 fileSize)
{
    const auto typeFound = meta.itemTypes.find(meta.primary);
    if (typeFound == meta.itemTypes.end())
        return std::nullopt;
    HevcTiles plan;
    std::vector<uint32_t> tiles;
    if (typeFound->second == "hvc1") {
        tiles = {meta.primary};
        plan.canvas = primary.declared;
        plan.tile = primary.declared;
    } else if (typeFound->second == "grid") {
        const auto inputs = meta.derivedFrom.find(meta.primary);
        if (inputs == meta.derivedFrom.end())
            return std::nullopt;
        const std::optional<Canvas> canvas = canvasOf(itemHead(meta, meta.primary, 20, read, fileSize), true);
        if (!canvas)
            return std::nullopt;
        tiles = inputs->second;
        plan.canvas = canvas->size;
        plan.rows = canvas->rows;
        plan.columns = canvas->columns;
    } else {
        return std::nullopt;
    }
    if (property(meta, meta.primary, "clap"))
        return std::nullopt;
    // Its turns and mirrors, in the order they are listed.
    if (const auto found = meta.associations.find(meta.primary); found != meta.associations.end()) {
        for (uint16_t index : found->second) {
            if (index < 1 || index > meta.properties.size())
                continue;
            const auto& [type, content] = meta.properties[index - 1];
            ByteCursor c = content;
            const std::optional<uint8_t> value = c.u8();
            if (type == "irot" && value) {
                if (*value & 3)
                    plan.transforms.push_back(*value & 3);
            } else if (type == "imir" && value) {
                plan.transforms.push_back(HevcTiles::kMirror + (*value & 1));
            }
        }
    }
    // Its colour description: the picture's own, or (for a grid) its first tile's.
    for (uint32_t item : {meta.primary, tiles.empty() ? meta.primary : tiles.front()}) {
        for (ByteCursor colr : properties(meta, item, "colr")) {
            const std::optional<QByteArray> colourType = colr.byteArray(4);
            const std::optional<uint16_t> primaries = colr.u16be();
            const std::optional<uint16_t> transfer = colr.u16be();
            const std::optional<uint16_t> matrix = colr.u16be();
            const std::optional<uint8_t> range = colr.u8();
            if (colourType == QByteArray("nclx") && primaries && transfer && matrix && range && plan.matrix < 0) {
                plan.matrix = *matrix;
                plan.fullRange = (*range & 0x80) ? 1 : 0;
            }
        }
    }
    std::map<uint32_t, int> tileIndex;
    for (uint32_t id : tiles) {
        const auto type = meta.itemTypes.find(id);
        const std::optional<ByteCursor> hvcC = property(meta, id, "hvcC");
        if (type == meta.itemTypes.end() || type->second != "hvc1" || !hvcC)
            return std::nullopt;
        for (const char* transform : {"irot", "imir", "clap"}) {
            if (property(meta, id, transform))
                return std::nullopt;
        }
        const std::optional<std::vector<std::pair<qint64, qint64>>> ranges = fileRanges(meta, id, fileSize);
        if (!ranges)
            return std::nullopt;
        const QByteArray configuration(reinterpret_cast<const char*>(hvcC->data() + hvcC->position()),
                                       qsizetype(hvcC->remaining()));
        const auto same = std::find(plan.configurations.begin(), plan.configurations.end(), configuration);
        const int index = int(same - plan.configurations.begin());
        if (same == plan.configurations.end())
            plan.configurations.push_back(configuration);
        plan.tiles.push_back({index, *ranges});
        if (plan.tiles.size() == 1) {
            plan.planeBytesPerPixel = planeBytesPerPixel(meta, id, &plan.sampleBytes);
            if (plan.tile.isEmpty())
                plan.tile = declaredSize(meta, id);
        } else if (declaredSize(meta, id) != plan.tile) {
            return std::nullopt;
        }
    }
    if (plan.canvas.isEmpty() || plan.tile.isEmpty() || qint64(plan.tiles.size()) != qint64(plan.rows) * plan.columns)
        return std::nullopt;
    // RGB, YCgCo and the matrices worked out from the primaries are left to libheif.
    if (plan.matrix == 0 || plan.matrix == 8 || plan.matrix >= 11)
        return std::nullopt;
    // One NAL unit length field for every tile (byte 21 of 'hvcC'; a field of 3 bytes is
    // not one the decoder takes).
    int lengthSize = -1;
    for (const QByteArray& hvcC : plan.configurations) {
        if (hvcC.size() < 23 || (uint8_t(hvcC[21]) & 3) == 2 || (lengthSize >= 0 && (uint8_t(hvcC[21]) & 3) != lengthSize))
            return std::nullopt;
        lengthSize = uint8_t(hvcC[21]) & 3;
    }
    return plan;
}
} // namespace


Layout readLayout(const ReadAt& read, qint64 fileSize)
{
    Layout out;
    // The top-level boxes: 'ftyp', 'meta', 'mdat', ... the 'meta' box read whole.
    qint64 at = 0;
    QByteArray metaBytes;
    while (at < fileSize) {
        const QByteArray headBytes = read(at, 16);
        ByteCursor head(headBytes);
        const std::optional<uint32_t> size32 = head.u32be();
        const std::optional<QByteArray> type = head.byteArray(4);
        if (!size32 || !type) {
            out.why = QStringLiteral("a box head at %1 is cut short").arg(at);
            return out;
        }
        qint64 size = *size32;
        qint64 headLength = 8;
        if (size == 1) {
            const std::optional<uint64_t> large = head.u64be();
            if (!large || *large > uint64_t(fileSize)) {
                out.why = QStringLiteral("the box at %1 runs past the file's end").arg(at);
                return out;
            }
            size = qint64(*large);
            headLength = 16;
        } else if (size == 0) {
            size = fileSize - at;
        }
        if (size < headLength || size > fileSize - at) {
            out.why = QStringLiteral("the box at %1 runs past the file's end").arg(at);
            return out;
        }
        if (*type == "meta") {
            if (size > kMaxMetaBytes) {
                out.why = QStringLiteral("its 'meta' box holds %1 bytes").arg(size);
                return out;
            }
            metaBytes = read(at + headLength, size - headLength);
            if (metaBytes.size() != size - headLength) {
                out.why = QStringLiteral("its 'meta' box does not read");
                return out;
            }
            break;
        }
        at += size;
    }
    const std::optional<Meta> parsed = metaBytes.isEmpty() ? std::nullopt : readMeta(ByteCursor(metaBytes));
    if (!parsed) {
        out.why = metaBytes.isEmpty() ? QStringLiteral("it has no 'meta' box") : QStringLiteral("its 'meta' box is malformed");
        return out;
    }
    const Meta& meta = *parsed;

    // Declared sizes only: a coded size larger than every declared one (an alpha plane's,
    // say) must stay above libheif's limit, so that libheif refuses it.
    for (const auto& [item, type] : meta.itemTypes)
        out.largestSide = std::max(out.largestSide, longerSide(declaredSize(meta, item)));

    ItemLayout primary = measureItem(meta, meta.primary, read, fileSize, 0);
    out.declared = primary.declared;
    if (!primary.why.isEmpty()) {
        out.why = primary.why;
        return out;
    }
    out.produced = primary.produced;
    out.decodes = primary.decodes;
    // libheif decodes an alpha plane the primary picture names beside it, and refuses one of
    // another size only once it has decoded it: it must make no more than the picture.
    bool alpha = false;
    qint64 alphaBytes = 0;
    int alphaSide = 0;
    if (const auto aux = meta.auxiliaries.find(meta.primary); aux != meta.auxiliaries.end()) {
        for (uint32_t id : aux->second) {
            if (!isAlpha(meta, id))
                continue;
            const ItemLayout plane = measureItem(meta, id, read, fileSize, 0);
            if (!plane.why.isEmpty()) {
                out.why = QStringLiteral("its alpha plane: %1").arg(plane.why);
                return out;
            }
            if (!within(plane.produced, out.produced, kCodingBlock - 1) || !within(plane.declared, out.produced, kCodingBlock - 1)) {
                out.why = QStringLiteral("its alpha item %1 declares %2 x %3 pixels and makes %4 x %5 for a picture of %6 x %7")
                              .arg(id)
                              .arg(plane.declared.width())
                              .arg(plane.declared.height())
                              .arg(plane.produced.width())
                              .arg(plane.produced.height())
                              .arg(out.produced.width())
                              .arg(out.produced.height());
                return out;
            }
            alpha = true;
            alphaBytes = std::max(alphaBytes, plane.bytes);
            alphaSide = std::max(alphaSide, longerSide(plane.produced));
            out.decodes += plane.decodes;
        }
    }
    if (!alpha)
        out.hevc = hevcTilesOf(meta, primary, read, fileSize);
    if (out.hevc) {
        // The decoder reads every tile's coded data: a phone's tiles each have their own, so
        // together they hold no more than the file. Tiles naming the same bytes over and over
        // would have it read them far more often (a few kilobytes repeated into minutes).
        qint64 codedBytes = 0, largestTileBytes = 0;
        for (const HevcTiles::Tile& tile : out.hevc->tiles) {
            qint64 tileBytes = 0;
            for (const auto& range : tile.ranges)
                tileBytes += range.second;
            codedBytes += tileBytes;
            largestTileBytes = std::max(largestTileBytes, tileBytes);
        }
        if (codedBytes > fileSize + kRepeatedCodedBytes) {
            out.why = QStringLiteral("its %1 tiles name %2 bytes of coded data in a file of %3")
                          .arg(out.hevc->tiles.size())
                          .arg(codedBytes)
                          .arg(fileSize);
            out.hevc.reset();
            return out;
        }
        // Decoded tile by tile: for each tile in the decoder at once (or the one coded picture)
        // its planes, rounded up to whole coding blocks, the decoder's tables of them (a
        // motion field of 12 bytes a 4 x 4 block, and a few bytes a block for prediction
        // modes, edges and flags: measured about 0.75 of 8-bit 4:2:0 planes), and its coded
        // data twice (as read, and as the decoder unescapes it).
        const auto coded = [](QSize s) {
            return qint64(s.width() + kCodingBlock - 1) / kCodingBlock * kCodingBlock
                * (qint64(s.height() + kCodingBlock - 1) / kCodingBlock * kCodingBlock);
        };
        const bool one = out.hevc->tiles.size() == 1;
        const qint64 inFlight = one ? 1 : std::min<qint64>(kHevcTilesInFlight, qint64(out.hevc->tiles.size()));
        const qint64 pixels = coded(one ? primary.produced : out.hevc->tile);
        const qint64 planes = qint64(double(pixels) * out.hevc->planeBytesPerPixel) + pixels * 9 / 8;
        out.bytes = (planes + 2 * largestTileBytes) * inFlight;
    } else {
        // The planes decoded (and an alpha plane's), and what libheif converts them into, all
        // held at once: planes of every colour at full size, then the interleaved picture of
        // three or four bytes a pixel. (A 48-megapixel grid of 8 bits a sample counts 380 MB;
        // libheif 1.15 was measured at 460 MB.)
        out.bytes = primary.bytes + alphaBytes + pixelCount(out.produced) * 3 * primary.sampleBytes
            + pixelCount(out.produced) * (alpha ? 4 : 3);
    }
    // A coded picture may round its declared size up to whole coding blocks.
    out.largestSide = std::max({out.largestSide, longerSide(out.declared), longerSide(out.produced), alphaSide})
        + kCodingBlock - 1;
    return out;
}

QSize HevcTiles::upright() const
{
    int quarterTurns = 0;
    for (int t : transforms)
        quarterTurns += t < kMirror ? t : 0;
    return quarterTurns % 2 ? canvas.transposed() : canvas;
}

Layout readLayout(const QByteArray& bytes)
{
    return readLayout([&bytes](qint64 offset, qint64 length) { return bytes.mid(offset, length); }, bytes.size());
}

} // namespace velmor::heif
