#pragma once
// What a decoder takes to decode a picture, worked out from the picture's header before any
// pixel is decoded. A reduced decode does not bound it: libjpeg keeps every coefficient of a
// progressive (or otherwise multi-scan) JPEG whatever scale it decodes at, libwebp keeps
// every pixel of a lossless picture, and Qt decodes PNG, GIF, BMP, TIFF and WebP pictures
// whole before it reduces them; libtiff adds a strip's (or tile's) bytes as stored and as
// decompressed. A file of a few hundred bytes may declare 15000 x 15000 pixels.
#include "platform/heif_layout.h"

#include <QByteArray>
#include <QSize>
#include <QString>

#include <functional>

namespace velmor::imagedecode {

struct DecodeCost {
    // Bytes held at once by the decoder and the picture it makes, before the reduced copy.
    qint64 bytes = 0;
    // The picture's stored size when the header tells it (invalid otherwise).
    QSize stored;
    // Set when the header shows the pixels cannot decode (a strip running past the file's
    // end, a header cut short): no picture, whatever the budget.
    QString refusal;
};

// The cost of decoding a picture of `format` (Qt's name: "jpeg", "png", "gif", "bmp", "tiff",
// "webp"), reduced to targetFor(its stored size) pixels. `storedByReader` is the size Qt's
// reader tells (invalid when it cannot), used where this header walk finds none.
DecodeCost decodeCost(const QByteArray& format, const heif::ReadAt& read, qint64 fileSize, QSize storedByReader,
                      const std::function<QSize(QSize)>& targetFor);

} // namespace velmor::imagedecode
