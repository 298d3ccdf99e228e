#!/usr/bin/env bash
# Writes the HEIC shapes phones and cameras write, from photographic content (gradients and
# noise made by ImageMagick): panoramas of 16000 x 4000 as a grid of 32 x 8 tiles of 512 x 512
# and as one coded picture, a 16128 x 3904 grid, 8064 x 6048 at 10 bits as one coded picture
# and as a grid, and 8064 x 6048 at 8 bits as one coded picture. One coded pictures come from
# heif-enc, grids from picture_decode --write-grid (BIN is a build's bench folder). Then
# `picture_decode --each DIR` or bench/hostile_pictures.sh measure them.
#
#   bench/heif_photos.sh BIN DIR
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 BIN DIR" >&2; exit 2; }
bin=$(realpath "$1"); dir=$2
command -v heif-enc >/dev/null || { echo "heif-enc missing (Debian: libheif-examples)" >&2; exit 1; }
mkdir -p "$dir"; dir=$(realpath "$dir")
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT

# A photograph's kind of content of W x H at DEPTH bits: a gradient between four corners'
# colours, and grain (noise softened over a pixel or two, as a sensor's is), so that quality 80
# codes about 3 bits a pixel as a phone's photos do. Made at half the size and doubled: one
# picture at a time, within ImageMagick's policy here (2 GB of cache, 16000 pixels a side).
content() { # W H DEPTH OUT
  local w=$(($1 / 2)) h=$(($2 / 2))
  convert -size "${w}x$h" xc: -sparse-color Bilinear "0,0 #1e5aa0 $w,0 #dcb43c 0,$h #204010 $w,$h #f0e0d0" \
    -attenuate 0.3 +noise Gaussian -blur 0x0.8 -resize 200% -depth "$3" "$4"
}

content 16000 4000 8 "$tmp/pano.png"
"$bin/picture_decode" --write-grid "$tmp/pano.png" "$dir/pano-16000x4000-grid-512.heic" --tile 512
heif-enc -q 80 -o "$dir/pano-16000x4000-one-picture.heic" "$tmp/pano.png" >/dev/null
rm "$tmp/pano.png"
# 16128 x 3904 from two halves laid side by side.
content 8064 3904 8 "$tmp/left.png"
convert "$tmp/left.png" -flop "$tmp/right.png"
"$bin/picture_decode" --write-grid "$tmp/left.png,$tmp/right.png" "$dir/pano-16128x3904-grid-512.heic" --tile 512
content 8064 6048 16 "$tmp/photo16.png"
heif-enc -q 80 -b 10 -o "$dir/photo-8064x6048-10bit-one-picture.heic" "$tmp/photo16.png" >/dev/null
"$bin/picture_decode" --write-grid "$tmp/photo16.png" "$dir/photo-8064x6048-10bit-grid-512.heic" --tile 512 --bits 10
content 8064 6048 8 "$tmp/photo.png"
heif-enc -q 80 -o "$dir/photo-8064x6048-one-picture.heic" "$tmp/photo.png" >/dev/null
ls -l "$dir"
