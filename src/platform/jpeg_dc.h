#pragma once
// A progressive JPEG drawn at an eighth of its size from its DC scans alone: one pixel for
// each 8 x 8 block, the block's mean (its DC coefficient dequantised), as libjpeg's 1/8
// scale gives it. The AC scans, which hold most of the file, are skipped over unread, so
// the decode holds the DC coefficients (two bytes a block) and the picture it gives, where
// libjpeg keeps every coefficient of the whole picture (128 bytes a block) at any scale.
//
// Reads 8-bit Huffman-coded progressive frames (SOF2) of one (grey) or three (YCbCr, or
// RGB as an Adobe marker or the components' ids tell) components; anything else is left
// to libjpeg. Every length, table and index read from the file is checked; entropy-coded
// data that ends early (or runs into a marker) ends that scan's decoding where it ends, as
// libjpeg's does: a file cut short decodes with its rest grey, as libjpeg decodes it.
#include <QImage>
#include <QIODevice>
#include <QSize>

namespace velmor::imagedecode::jpegdc {

// Whether a frame of these properties can be drawn from its DC scans. Components that
// repeat an id are not read here (libjpeg gives the repeats ids of their own and reads the
// file; which component each scan means is then libjpeg's guess).
bool drawable(bool progressiveHuffman, int precision, int components, bool distinctIds);

// The picture size drawn from the DC scans: an eighth of the frame's, rounded up.
QSize eighth(QSize frame);

// The bytes the decode holds for a frame of this size whose components are sampled
// (h, v) as given (the DC coefficients of every block, the picture at an eighth, the
// buffers), before any further reduction.
struct Sampling {
    int h = 1;
    int v = 1;
};
qint64 bytesFor(QSize frame, const Sampling* sampling, int components);

// The number of scans (SOS markers) of the JPEG read from the device's start, counting no
// further than past stopAfter; the file is read a megabyte at a time.
int scanCount(QIODevice& device, int stopAfter);

// Decodes the progressive JPEG read from the device's start at an eighth of its size (stored
// orientation; RGB32, or Grayscale8 for one component). Null when the stream is not one
// this decoder reads, its headers do not read, or it holds more than maxScans scans.
QImage decodeEighth(QIODevice& device, int maxScans);

} // namespace velmor::imagedecode::jpegdc
