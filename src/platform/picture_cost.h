#pragma once
// What a decoder takes to decode a picture, worked out from the picture's header before any
// pixel is decoded. A reduced decode does not bound it: libjpeg keeps every coefficient of a
// progressive (or otherwise multi-scan) JPEG whatever scale it decodes at (its DC scans
// alone take two bytes a block), libwebp keeps every pixel of a lossless picture, and Qt
// decodes GIF, BMP, TIFF, WebP and interlaced PNG pictures whole before it reduces them
// (other PNG pictures row by row into the reduced one); libtiff adds a strip's (or tile's)
// bytes as stored and as decompressed, except a single uncompressed strip, which it reads
// in pieces. A file of a few hundred bytes may declare 15000 x 15000 pixels.
#include "platform/heif_layout.h"

#include <QByteArray>
#include <QColor>
#include <QRect>
#include <QSize>
#include <QString>

#include <functional>
#include <optional>

namespace velmor::imagedecode {

struct DecodeCost {
    // Bytes held at once by the decoder and the picture it makes, before the reduced copy.
    qint64 bytes = 0;
    // The picture's stored size when the header tells it (invalid otherwise).
    QSize stored;
    // Set when the header shows the pixels cannot decode (a strip running past the file's
    // end, a header cut short): no picture, whatever the budget.
    QString refusal;
    // A progressive JPEG can also be drawn from its DC scans alone, at an eighth of its size
    // or less (jpeg_dc.h): what that decode takes, whatever the target (0: it cannot be).
    qint64 dcBytes = 0;
};

// The first frame of an animated picture (a GIF or a WebP) that covers less than its canvas,
// or of any animated WebP: a file of its own holding that frame alone, to be decoded and
// laid on the canvas. An animation is drawn from its first frame and costs that frame, where
// Qt's readers make the whole canvas (and libwebp two more) whatever the frame's size.
struct FirstFrame {
    QByteArray file;   // a GIF or WebP of the frame alone
    QRect rect;        // where it lies on the canvas
    QSize canvas;
    QRgb fill = 0;     // what the canvas shows outside it (transparent: 0)
};
// Empty when the picture is not such a one or its first frame does not read.
std::optional<FirstFrame> firstFrame(const QByteArray& format, const heif::ReadAt& read, qint64 fileSize);

// The cost of decoding a picture of `format` (Qt's name: "jpeg", "png", "gif", "bmp", "tiff",
// "webp"), reduced to targetFor(its stored size) pixels. `storedByReader` is the size Qt's
// reader tells (invalid when it cannot), used where this header walk finds none.
DecodeCost decodeCost(const QByteArray& format, const heif::ReadAt& read, qint64 fileSize, QSize storedByReader,
                      const std::function<QSize(QSize)>& targetFor);

} // namespace velmor::imagedecode
