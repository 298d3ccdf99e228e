#!/usr/bin/env bash
# A Messenger download of 200 photo messages (and one of a single message) with its newest
# photo replaced by each picture of a folder (picture_decode --write-hostile writes small
# hostile ones, bench/photo_shapes.py large photos, screenshots and an animation):
# the CPU time (user and system) and peak memory of the PDF save of its archive and of its
# bubble drawn, beside the same download untouched. BIN is a build's bench folder, so that
# two builds can be set side by side.
#
#   bench/hostile_pictures.sh BIN PICTURES WORK
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: $0 BIN PICTURES WORK" >&2; exit 2; }
bin=$(realpath "$1"); pictures=$(realpath "$2"); work=$3
mkdir -p "$work"; work=$(realpath "$work")
photo=your_facebook_activity/messages/inbox/pictures_1/photos/photo_0.jpg

# Runs a command with a fresh home; prints "CPU-seconds peak-MB".
measure() {
  local home; home=$(mktemp -d "$work/home.XXXX")
  HOME=$home XDG_DATA_HOME=$home/xdg QT_QPA_PLATFORM=offscreen timeout 600 \
    /usr/bin/time -f "%U %S %M" -o "$home/time" "$@" >"$home/out" 2>&1 || true
  tail -n 1 "$home/time" | awk '{ printf "%.2f s %4d MB", $1 + $2, $3 / 1024 }'
  rm -rf "$home"
}

[ -d "$work/plain200" ] || "$bin/fb_read" --make-pictures "$work/plain200" --messages 200 >/dev/null
[ -d "$work/plain1" ] || "$bin/fb_read" --make-pictures "$work/plain1" --messages 1 >/dev/null

printf '%-36s %-20s %-20s\n' picture "PDF save" "bubble drawn"
for picture in untouched "$pictures"/*; do
  name=$(basename "$picture")
  rm -rf "$work/d200" "$work/d1" "$work/archive" "$work/out"
  mkdir -p "$work/archive" "$work/out/pdf" "$work/out/png"
  cp -r "$work/plain200" "$work/d200"; cp -r "$work/plain1" "$work/d1"
  if [ "$picture" != untouched ]; then
    cp "$picture" "$work/d200/$photo"; cp "$picture" "$work/d1/$photo"
  fi
  home=$(mktemp -d "$work/home.XXXX")
  HOME=$home XDG_DATA_HOME=$home/xdg QT_QPA_PLATFORM=offscreen \
    "$bin/ui_walk" --import-facebook "$work/d200" --save vmsb "$work/archive" >/dev/null 2>&1 || true
  rm -rf "$home"
  archive=$(ls "$work"/archive/*.vmsb 2>/dev/null | head -n 1)
  pdf=$(measure "$bin/ui_walk" --open "$archive" --save pdf "$work/out/pdf")
  bubble=$(measure "$bin/render_conversation" --messenger "$work/d1" --out "$work/out/png")
  printf '%-36s %-20s %-20s\n' "$name" "$pdf" "$bubble"
done
