#pragma once
// Small files that ask a picture decoder for far more than their size: each declares a large
// picture whose pixels cost nearly nothing to store (scans of zeros, one-symbol codes, an
// empty LZW body, a strip of deflated zeros), and HEIF files whose boxes name more than
// their picture shows. Made byte by byte (HEIF from a tile libheif encodes), so that the
// tests, the bench and the fuzzer's kept inputs share one maker.
#include <QByteArray>
#include <QImage>
#include <QColor>
#include <QRect>
#include <QSize>

namespace velmor::kit {

// A progressive JPEG of three components: a DC scan and three AC scans, each a few bytes of
// zeros (libjpeg keeps every coefficient of the whole picture).
QByteArray progressiveJpegOfZeros(QSize size);
// The same in `scans` scans: the DC scan, then AC bands of one coefficient each, component
// after component (libjpeg passes over the whole picture at each).
QByteArray progressiveJpegOfZeros(QSize size, int scans);
// A lossless WebP whose five prefix codes each hold one symbol: every pixel costs no bits.
QByteArray losslessWebpOfOneSymbol(QSize size);
// An RGB TIFF of one Deflate strip of zeros (a few hundred kilobytes for 11000 x 11000).
QByteArray deflateTiffOfZeros(QSize size);
// A small RGB TIFF whose only strip claims `claimedBytes` bytes.
QByteArray tiffWithStripClaiming(quint32 claimedBytes);
// A GIF whose logical screen and only image are this size, with an empty LZW body.
QByteArray gifWithEmptyBody(QSize size);
// An animated GIF of `frames` frames of one white pixel each, at successive places of a
// logical screen of this size.
QByteArray gifOfTinyFrames(QSize screen, int frames);
// An animated WebP of `frames` lossy frames, each the rectangle `frame` (its offsets even)
// of one colour, on a canvas of this size. Empty when Qt here writes no WebP.
QByteArray animatedWebp(QSize canvas, QRect frame, QColor colour, int frames);

// An HEVC tile of tileSide x tileSide pixels encoded by libheif, laid into a grid of
// rows x columns tile references declaring `canvas`: with distinct, every reference its own
// item (all sharing the tile's coded bytes), as a phone's photo is laid out; otherwise every
// reference names the same item. Empty when libheif cannot encode HEVC here.
QByteArray heicGrid(QSize canvas, int tileSide, int rows, int columns, bool distinct);
// A HEIC declaring side x side pixels whose coded data carries, before its own, the sequence
// parameter set of a picture of codedSide x codedSide (the decoder takes in-band sets too).
// Empty when libheif cannot encode HEVC here.
QByteArray heicWithInBandParameterSet(int side, int codedSide);
// A HEIC of one coded picture of codedSide x codedSide pixels whose 'ispe' declares
// `declared` (up to 2^31 - 1 a side). Empty when libheif cannot encode HEVC here.
QByteArray heicDeclaring(QSize declared, int codedSide);
// A 16 x 16 HEIC with an alpha plane whose item declares alphaSide x alphaSide pixels.
// Empty when libheif cannot encode HEVC here.
QByteArray heicWithAlphaDeclaring(int alphaSide);

// A picture as a phone lays it out: cut into tiles of tileSide x tileSide pixels (the last
// row and column reaching past it), each encoded by libheif at bitDepth bits a sample
// (8 or 10, 4:2:0), as a grid declaring the picture's size, turned by quarterTurns
// anticlockwise ('irot'). Encoded quickly (the encoder's fastest preset, bigger files), or at
// its default preset and `quality` when one is given. Empty when libheif cannot encode HEVC.
QByteArray heicGridOf(const QImage& picture, int tileSide, int bitDepth = 8, int quarterTurns = 0, int quality = 0);
// A grid as heicGridOf lays it out (8 bits) whose tiles were coded with two encoder settings,
// each naming its own configuration ('hvcC'): the first of every three tiles quickly, the
// second at the default preset, the third quickly again.
QByteArray heicGridOfTwoEncodings(const QImage& picture, int tileSide);
// The picture as one coded picture, laid out as heicGridOf lays its tiles (no colour box);
// encoded quickly, or at the encoder's default preset and `quality` when one is given.
QByteArray heicOf(const QImage& picture, int bitDepth = 8, int quality = 0);

} // namespace velmor::kit
