#pragma once
// Decoding of a HEIF picture made of HEVC coded pictures (one, or a grid of tiles) straight
// to the size it is drawn at: each coded picture goes through FFmpeg's HEVC decoder and is
// converted from its planes and reduced into its place in the picture at once, so that the
// decode holds the reduced picture and the tiles in the decoder, never the whole canvas nor
// a full-size copy of it. Grid tiles are independent pictures, decoded side by side on
// threads of their own, each with a decoder of its own, one per core; one large coded
// picture on the decoder's slice threads where its stream allows.
//
// The decoders' large tables come from the allocators ffmpeg_allocators.h puts in place of
// libavutil's, for the whole process.
#include "platform/heif_layout.h"

#include <QImage>
#include <QSize>

namespace velmor::heif {

// A coded picture's data is held twice while it decodes: as read, and as the decoder copies
// it without its emulation prevention bytes. Read from a file, data of this many bytes or
// more in one range (a phone's 48-megapixel photo coded as one picture holds 5 to 10 MB) is
// mapped rather than read, and its pages are given back to the system once the decoder has
// its copy (see mapped_range.h); a grid's tiles are a few hundred kilobytes each.
constexpr qint64 kMappedCodedBytes = qint64(1) << 20;
// Grid tiles decoded at once, at most, each on a thread with a decoder of its own: every
// thread holds its decoder's frames and tables (about 2 MB for a tile of 512 x 512): four
// take no more than one decoder's four frame threads took, eight 8 MB more.
constexpr int kMaxTileThreads = 4;

struct HevcSource {
    // The file the coded data is read from, open for reading (-1: none, only `read`).
    int fd = -1;
    // Coded data of one picture of at least this many bytes in one range of the file is mapped.
    qint64 mapFrom = kMappedCodedBytes;
    // Threads a grid's tiles are decoded on (0: one per core, up to kMaxTileThreads).
    int tileThreads = 0;
};

// Decodes the picture laid out as `tiles`, its coded data read through `read` (or mapped
// from `source`'s file), reduced to `reduced` pixels as stored (before its turns: the
// canvas's size divided down), then turned and mirrored upright. Null when a tile does not
// decode, or the file changed while it was mapped.
QImage decodeHevcTiles(const HevcTiles& tiles, const ReadAt& read, QSize reduced, const HevcSource& source = {});

} // namespace velmor::heif
