#!/usr/bin/env bash
# Writes the HEIC shapes phones and cameras write, from photographic content (gradients and
# grain): panoramas of 16000 x 4000 as a grid of 32 x 8 tiles of 512 x 512
# and as one coded picture, a 16128 x 3904 grid, 8064 x 6048 at 10 bits as one coded picture
# and as a grid, and 8064 x 6048 at 8 bits as one coded picture (and at heif-enc's defaults,
# a phone's size, as one picture and as a grid). One coded pictures come from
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

# A photograph's kind of content of W x H at DEPTH bits (picture_decode --write-content: a
# gradient between four corners' colours and grain, about 3 bits a pixel at quality 80 as a
# phone's photos; ImageMagick's policy here, 256 MB of memory and 16000 pixels a side, makes
# it take many minutes for one panorama).
content() { # W H DEPTH OUT
  "$bin/picture_decode" --write-content "$1" "$2" "$4" --bits "$3" 2>/dev/null
}

content 16000 4000 8 "$tmp/pano.png"
"$bin/picture_decode" --write-grid "$tmp/pano.png" "$dir/pano-16000x4000-grid-512.heic" --tile 512
heif-enc -q 80 -o "$dir/pano-16000x4000-one-picture.heic" "$tmp/pano.png" >/dev/null
content 16128 3904 8 "$tmp/pano63.png"
"$bin/picture_decode" --write-grid "$tmp/pano63.png" "$dir/pano-16128x3904-grid-512.heic" --tile 512
content 8064 6048 16 "$tmp/photo16.png"
heif-enc -q 80 -b 10 -o "$dir/photo-8064x6048-10bit-one-picture.heic" "$tmp/photo16.png" >/dev/null
"$bin/picture_decode" --write-grid "$tmp/photo16.png" "$dir/photo-8064x6048-10bit-grid-512.heic" --tile 512 --bits 10
content 8064 6048 8 "$tmp/photo.png"
heif-enc -q 80 -o "$dir/photo-8064x6048-one-picture.heic" "$tmp/photo.png" >/dev/null
# A phone's size (5-10 MB): heif-enc's defaults (quality 50), as one picture and as a grid.
heif-enc -o "$dir/photo-8064x6048-one-picture-defaults.heic" "$tmp/photo.png" >/dev/null
"$bin/picture_decode" --write-grid "$tmp/photo.png" "$dir/photo-8064x6048-grid-512-defaults.heic" --tile 512 --quality 50
ls -l "$dir"
