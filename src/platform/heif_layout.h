#pragma once
// What a HEIF file's boxes (ISO/IEC 23008-12, on the ISO base media file format 14496-12)
// say its primary picture will decode to, read without decoding. libheif allocates what a
// grid's descriptor and an HEVC parameter set ask for, which a crafted file may make far
// larger than the size its 'ispe' box declares: 629 bytes declaring 16 x 16 pixels can ask
// for 18761 x 10752. The layout tells before the decoder is called.
#include <QByteArray>
#include <QSize>
#include <QString>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace velmor::heif {

// Reads `length` bytes at `offset` of the file; fewer (or none) past its end.
using ReadAt = std::function<QByteArray(qint64 offset, qint64 length)>;

// A primary picture made of HEVC coded pictures alone: one, or a grid of tiles. Such a
// picture is decoded tile by tile through an HEVC decoder, each tile reduced into its place
// as it comes (see hevc_tiles.h), so that neither the whole canvas nor a full-size copy of
// it is ever held.
struct HevcTiles {
    // The grid's canvas, or the one coded picture's declared size ('ispe'), as stored
    // (before its turn and mirror).
    QSize canvas;
    // The size every tile declares; the canvas itself for one coded picture.
    QSize tile;
    int rows = 1;
    int columns = 1;
    // The 'hvcC' configurations the tiles name (each a property's content).
    std::vector<QByteArray> configurations;
    struct Tile {
        int configuration = 0;
        // Where its coded data lies in the file: (offset, length) one after another.
        std::vector<std::pair<qint64, qint64>> ranges;
    };
    std::vector<Tile> tiles; // row by row
    // The colour description of its 'colr' box of type 'nclx' (ISO/IEC 23091-2): matrix
    // coefficients and full range; -1 when the file has none and the coded data tells.
    int matrix = -1;
    int fullRange = -1;
    // Its turns and mirrors, in the order its properties list them: 1 to 3 quarter turns
    // anticlockwise ('irot'), or kMirror plus the mirror's axis ('imir').
    static constexpr int kMirror = 4;
    std::vector<int> transforms;
    // Bytes a sample of the coded pictures (1: 8 bits, 2: more) and planes' bytes a pixel.
    int sampleBytes = 1;
    double planeBytesPerPixel = 1.5;

    // The picture's size turned upright.
    QSize upright() const;
};

struct Layout {
    // Empty when the file was not read: `why` says what failed.
    QString why;
    // The primary picture's declared size ('ispe', before rotation and mirroring).
    QSize declared;
    // The extent of the pixels the decoder makes for it: a grid's tiles side by side, an
    // overlay's canvas, a coded picture's size from its parameter set (the declared size
    // where the boxes do not tell).
    QSize produced;
    // The largest side any picture item of the file declares, or the primary picture makes,
    // with room for a coding block: libheif checks every item's declared size, a grid's canvas
    // and every coded picture against its size limit, so the limit set for the decode lies
    // just above it and refuses an auxiliary picture (an alpha plane) coded larger.
    int largestSide = 0;
    // The bytes the decode holds at its peak, whatever size it is reduced to. Decoded tile
    // by tile (see hevc below): the tiles in the decoder at once, or the planes of one coded
    // picture. Otherwise, through libheif: the planes of every picture item it decodes (a
    // grid's canvas and the tiles decoded at once beside it, an alpha plane) and the
    // interleaved picture libheif converts them into.
    qint64 bytes = 0;
    // The coded pictures it decodes: a grid's tile references each count, even when they
    // all name one tile.
    qint64 decodes = 0;
    // Set when the primary picture is HEVC coded pictures alone, with no alpha plane and
    // no crop: it is then decoded tile by tile, and `bytes` counts that decode.
    std::optional<HevcTiles> hevc;

    bool ok() const { return why.isEmpty(); }
};

// Reads the file's 'meta' box and what the primary item names. Fails (with why) when the
// boxes are cut short or malformed, and when the primary picture would decode larger than it
// declares: a grid or overlay canvas or a coded picture larger than its 'ispe' (beyond the
// coding block a stream may round up to; by its configuration's parameter sets or by those
// in its data), tiles lying wholly outside the canvas, overlaid
// pictures larger than it, more than 1024 pictures to decode, or an alpha plane that makes
// more than the picture it belongs to.
Layout readLayout(const ReadAt& read, qint64 fileSize);

Layout readLayout(const QByteArray& bytes);

} // namespace velmor::heif
