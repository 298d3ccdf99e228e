#pragma once
// Decoding of a HEIF picture made of HEVC coded pictures (one, or a grid of tiles) straight
// to the size it is drawn at: each coded picture goes through FFmpeg's HEVC decoder and is
// converted from its planes and reduced into its place in the picture at once, so that the
// decode holds the reduced picture and the tiles in the decoder, never the whole canvas nor
// a full-size copy of it. Grid tiles are decoded on the decoder's threads several at a time;
// one large coded picture on its slice threads where its stream allows.
#include "platform/heif_layout.h"

#include <QImage>
#include <QSize>

namespace velmor::heif {

// Decodes the picture laid out as `tiles`, its coded data read through `read`, reduced to
// `reduced` pixels as stored (before its turns: the canvas's size divided down), then turned
// and mirrored upright. Null when a tile does not decode.
QImage decodeHevcTiles(const HevcTiles& tiles, const ReadAt& read, QSize reduced);

} // namespace velmor::heif
