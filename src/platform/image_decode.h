#pragma once
// Decoding of the picture formats a phone and the application's resources hold: JPEG, PNG,
// GIF (first frame), BMP, TIFF, WebP (first frame), ICNS through Qt's image readers (a
// progressive JPEG wanted at a quarter of its size or less is drawn from its DC scans by a
// decoder of this project, jpeg_dc.h) (TIFF, WebP and ICNS
// come from the qt6-image-formats-plugins package, found in Qt's plugin folder at run time),
// and HEIC/HEIF through libheif. The format is told by the bytes, never by a file name, and
// only those formats are read: Qt's other readers (ICO, TGA, XPM, SVG, ...) are never handed
// outside data. EXIF and HEIF orientations are applied, so pictures come out upright. Every
// function is safe on worker threads and answers a null picture for bytes that do not decode.
#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

namespace velmor::imagedecode {

// The memory one decode may take (see Limits::budgetBytes): room for a phone's own largest
// photo, a 48-megapixel HEIC as phones write it (8 bits a sample, a grid of 512 x 512 tiles:
// 380 MB as counted, 428 MB with the 12-megapixel copy the default limits reduce it to),
// below the 484 MB Qt takes for an 11000 x 11000 GIF, and far below the gigabytes a crafted
// file of a few bytes can ask for. A 48-megapixel JPEG reduced for a bubble takes 50 MB.
constexpr qint64 kDecodeBudgetBytes = qint64(448) << 20;

// Pictures are reduced by halves (1/2, 1/4, 1/8, ...), the scales JPEG decodes at directly.
struct Limits {
    // A picture with more pixels than this is decoded reduced until it has no more (0: no limit).
    qint64 maxPixels = 24'000'000;
    // When valid: the picture is only needed fitted into this box, so it may be reduced
    // further as long as it still covers that fitted size.
    QSize fitBox;
    // A picture that declares more pixels than this is refused without decoding (0: none).
    // The default is far above any camera (200 megapixels) and stops a crafted header from
    // asking libheif for gigabytes. A HEIF is refused by what its boxes say the decoder
    // makes (a grid's canvas and tiles, the coded size), which must also stay within what
    // its primary picture declares and within the allocation limit below.
    qint64 refusePixels = 250'000'000;
    // The memory a decode may take, worked out from the picture's header before any pixel is
    // decoded: what the decoder itself keeps (a progressive JPEG's coefficients when libjpeg
    // decodes it, or its DC coefficients when it is drawn from its DC scans at an eighth or
    // less; a lossless WebP's pixels; a GIF, BMP or TIFF decoded whole before it is reduced,
    // with a TIFF strip's bytes as stored and unpacked; a PNG as Qt reads it, row by row into
    // the reduced picture unless interlaced; an animation's first frame alone; every picture
    // item a HEIF decode makes) and the picture it gives. The count is one for a file
    // whatever the view: it is worked out for the default reduction (or none, with no
    // maxPixels), never for a box to fit. A picture over it is refused, its header included,
    // so that it shows as its file (0: no budget).
    qint64 budgetBytes = kDecodeBudgetBytes;
    // ICNS is read for the application's own resources only: Qt's ICNS reader allocates
    // whatever length an entry claims, so outside data never reaches it.
    bool allowIcns = false;
};

struct Decoded {
    QImage image;      // null when nothing decoded
    QSize sourceSize;  // the picture's own size, upright, before any scaling down
};

Decoded decodeFile(const QString& path, const Limits& limits = {});
Decoded decodeData(const QByteArray& bytes, const Limits& limits = {});

struct Header {
    QSize size;       // the size decodeFile gives the picture (reduced by the limits), upright
    QSize sourceSize; // the picture's own size, upright
    // Whether its decoder does less work for a more reduced picture (a JPEG decoded at a
    // scale of its DCT or from its DC scans, a HEIF of HEVC coded pictures, whose in-loop
    // filters are skipped at a quarter or less). Every other format is decoded whole before
    // or while it is reduced: a larger reduced picture costs its memory alone.
    bool reducedCostsLess = false;
};
// The sizes decodeFile(path, limits) gives, read from the file's header without decoding
// its pixels: a JPEG's frame header and EXIF orientation, a PNG's IHDR, a HEIF's boxes.
// Null sizes for a file that is not a picture of the formats read, whose size or decoding
// cost is refused, that is cut short where its format tells without decoding (a PNG's
// chunks, a WebP's RIFF length or a TIFF strip running past the file's end: their pixels do
// not decode, while a JPEG cut short decodes with its rest grey), or whose pixels did not
// decode in this process (decodeFile remembers each file, by its path, size and time of
// change, whose header read but whose pixels did not: a view that measured it as a picture
// measures it again as its file). Otherwise a header that reads well does not promise
// pixels that decode.
Header readHeader(const QString& path, const Limits& limits = {});

// How many pictures decodeFile and decodeData have decoded (or tried to) in this process:
// lets a test see that a view measured its pictures without decoding them.
quint64 decodeCount();

// Qt refuses to allocate decoded pictures above a process-wide limit (128 MB by default,
// below a 48-megapixel photo). The first decode raises it to kAllocationLimitMB; fuzzers
// may lower it.
constexpr int kAllocationLimitMB = 512;
void setAllocationLimitMB(int megabytes);

// Whether the bytes start like a HEIF file (an "ftyp" box with a brand libheif reads).
bool looksLikeHeif(const QByteArray& head);

} // namespace velmor::imagedecode
