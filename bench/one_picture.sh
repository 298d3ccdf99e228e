#!/usr/bin/env bash
# What one large photo costs where it opens, for one or more builds measured in turns: its
# bubble (render_conversation --messenger, a download of one photo message, the photo in
# place of its picture), the same bubble with a photo of a few hundred bytes (what opening
# the conversation costs without the photo), and the photo's decode alone as a bubble
# decodes it (picture_decode --one). Runs ROUNDS rounds, each every build in turn, each
# build every photo in turn, so that a machine whose load changes charges every build
# alike; then prints for each build and row the median and the range of the CPU time (user
# and system), the median wall time, the peak memory and the minor page faults (`/usr/bin/time`).
# Each round first measures what fresh memory costs the machine then (picture_decode
# --touch 128 of the last build: a megabyte in pages of 4 KiB, and with huge pages advised):
# on a virtual machine a decoder's first touch of its frame and tables can cost more than
# its decoding.
#
#   bench/one_picture.sh ROUNDS WORK BIN[,BIN...] PHOTO...
#
# BIN is a build's bench folder (render_conversation, picture_decode, fb_read).
set -euo pipefail
[ $# -ge 4 ] || { echo "usage: $0 ROUNDS WORK BIN[,BIN...] PHOTO..." >&2; exit 2; }
rounds=$1; work=$2; IFS=, read -r -a bins <<<"$3"; shift 3
mkdir -p "$work"; work=$(realpath "$work")
photos=(); for p in "$@"; do photos+=("$(realpath "$p")"); done
last=$(realpath "${bins[-1]}")
photo=your_facebook_activity/messages/inbox/pictures_1/photos/photo_0.jpg
runs=$work/runs.txt; : >"$runs"

# One download of one photo message a photo: the one fb_read writes (a few hundred bytes), or PHOTO.
[ -d "$work/plain" ] || "$last/fb_read" --make-pictures "$work/plain" --messages 1 >/dev/null
downloads=("$work/plain")
for p in "${photos[@]}"; do
  d=$work/download-$(basename "$p"); rm -rf "$d"; cp -r "$work/plain" "$d"; cp "$p" "$d/$photo"
  downloads+=("$d")
done

# Runs a command with a fresh home; appends "BUILD ROW cpu wall peak-MB faults" to the runs.
measure() { # BUILD ROW COMMAND...
  local build=$1 row=$2; shift 2
  local home; home=$(mktemp -d "$work/home.XXXX")
  HOME=$home XDG_DATA_HOME=$home/xdg QT_QPA_PLATFORM=offscreen timeout 600 \
    /usr/bin/time -f "%U %S %e %M %R" -o "$home/time" "$@" >/dev/null 2>&1 || true
  tail -n 1 "$home/time" | awk -v b="$build" -v r="$row" '{ printf "%s %s %.2f %.2f %d %d\n", b, r, $1 + $2, $3, $4 / 1024, $5 }' >>"$runs"
  rm -rf "$home"
}

for ((round = 1; round <= rounds; round++)); do
  echo "round $round: $("$last/picture_decode" --touch 128 2>/dev/null)" >&2
  for b in "${!bins[@]}"; do
    bin=$(realpath "${bins[$b]}")
    for d in "${downloads[@]}"; do
      rm -f "$d/$photo.preview.png" # a preview written by an earlier run is not read in place of the photo
      name=$([ "$d" = "$work/plain" ] && echo "no-photo" || basename "$d" | sed 's/^download-//')
      measure "$b" "bubble:$name" "$bin/render_conversation" --messenger "$d" --out "$work/out"
    done
    for p in "${photos[@]}"; do
      measure "$b" "decode:$(basename "$p")" "$bin/picture_decode" --one "$p"
    done
  done
done

echo "build row: CPU median (lowest-highest), wall median, peak and minor faults of the median run; builds: ${bins[*]}"
python3 - "$runs" <<'PY'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    build, row, cpu, wall, peak, faults = line.split()
    rows.setdefault((int(build), row), []).append((float(cpu), float(wall), int(peak), int(faults)))
for (build, row), runs in sorted(rows.items()):
    runs.sort()
    middle = runs[len(runs) // 2]
    print(f"{build} {row:<56} {statistics.median(r[0] for r in runs):5.2f} s ({runs[0][0]:.2f}-{runs[-1][0]:.2f})"
          f"  wall {statistics.median(r[1] for r in runs):5.2f} s  {middle[2]:4d} MB  {middle[3]:6d} faults")
PY
