#!/usr/bin/env bash
# Large photos as phones and cameras write them, and animations that ask a decoder for far
# more than they show, each put in place of the newest photo of a Messenger download: for
# two builds side by side, the CPU time (user and system) and peak memory of its bubble drawn
# (render_conversation, a download of one message) and of the PDF save of the archive of a
# download of 200 photo messages (ui_walk --open ... --save pdf), and whether the bubble
# shows the picture or the file. bench/big_pictures.py writes the pictures (into WORK/pictures
# unless PICTURES names a folder of them).
#
#   bench/big_pictures.sh OLD_BIN NEW_BIN WORK [PICTURES]
#
# OLD_BIN and NEW_BIN are two builds' bench folders (the build before a change, and after).
# One line a picture:
#   picture  bytes  bubble old | bubble new  PDF old | PDF new  shown old | shown new
set -euo pipefail
[ $# -ge 3 ] || { echo "usage: $0 OLD_BIN NEW_BIN WORK [PICTURES]" >&2; exit 2; }
old=$(realpath "$1"); new=$(realpath "$2"); work=$3
mkdir -p "$work"; work=$(realpath "$work")
pictures=${4:-$work/pictures}
here=$(dirname "$(realpath "$0")")
[ $# -ge 4 ] || python3 "$here/big_pictures.py" "$pictures"
pictures=$(realpath "$pictures")
photo=your_facebook_activity/messages/inbox/pictures_1/photos/photo_0.jpg

# Runs a command with a fresh home; prints "CPU-seconds peak-MB" and leaves its output in
# $work/last.out.
measure() {
  local home; home=$(mktemp -d "$work/home.XXXX")
  HOME=$home XDG_DATA_HOME=$home/xdg QT_QPA_PLATFORM=offscreen timeout 900 \
    /usr/bin/time -f "%U %S %M" -o "$home/time" "$@" >"$work/last.out" 2>&1 || true
  tail -n 1 "$home/time" | awk '{ printf "%.1f s %d MB", $1 + $2, $3 / 1024 }'
  rm -rf "$home"
}

# What the bubble of the one-message download shows: picture, file (a file card), or the
# row kind render_conversation told.
shown() {
  if grep -q "generic-picture" "$work/last.out"; then echo picture
  elif grep -q "generic-file" "$work/last.out"; then echo file
  else grep -o '([^)]*)' "$work/last.out" | head -n 1 | tr -d '() ' ; fi
}

[ -d "$work/plain200" ] || "$new/fb_read" --make-pictures "$work/plain200" --messages 200 >/dev/null
[ -d "$work/plain1" ] || "$new/fb_read" --make-pictures "$work/plain1" --messages 1 >/dev/null

printf '%-40s %8s  %-26s %-26s %-16s\n' picture MB "bubble: old | new" "PDF: old | new" "shown: old | new"
for picture in untouched "$pictures"/*; do
  name=$(basename "$picture")
  rm -rf "$work/d200" "$work/d1" "$work/out"
  mkdir -p "$work/out"
  cp -r "$work/plain200" "$work/d200"; cp -r "$work/plain1" "$work/d1"
  bytes=0
  if [ "$picture" != untouched ]; then
    cp "$picture" "$work/d200/$photo"; cp "$picture" "$work/d1/$photo"
    bytes=$(stat -L -c %s "$picture")
  fi
  declare -A bubble pdf kind
  for build in old new; do
    bin=${!build}
    rm -rf "$work/archive" "$work/out"; mkdir -p "$work/archive" "$work/out/pdf" "$work/out/png"
    home=$(mktemp -d "$work/home.XXXX")
    HOME=$home XDG_DATA_HOME=$home/xdg QT_QPA_PLATFORM=offscreen timeout 900 \
      "$bin/ui_walk" --import-facebook "$work/d200" --save vmsb "$work/archive" >/dev/null 2>&1 || true
    rm -rf "$home"
    archive=$(ls "$work"/archive/*.vmsb 2>/dev/null | head -n 1)
    bubble[$build]=$(measure "$bin/render_conversation" --messenger "$work/d1" --out "$work/out/png")
    kind[$build]=$(shown)
    if [ -n "$archive" ]; then
      pdf[$build]=$(measure "$bin/ui_walk" --open "$archive" --save pdf "$work/out/pdf")
    else
      pdf[$build]="no archive"
    fi
  done
  printf '%-40s %8.1f  %-26s %-26s %-16s\n' "$name" "$(echo "$bytes / 1048576" | bc -l)" \
    "${bubble[old]} | ${bubble[new]}" "${pdf[old]} | ${pdf[new]}" "${kind[old]} | ${kind[new]}"
done
