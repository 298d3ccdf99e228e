#!/bin/bash
# Saves and imports of many files, and the openings of archives, two builds in turns:
#
#   bench/many_files.sh OLD_BIN NEW_BIN WORK [RUNS]
#   bench/many_files.sh --syncs BIN WORK
#
# OLD_BIN and NEW_BIN are the bench folders of two Release builds (build-rel/bench). The
# files are made once under WORK by NEW_BIN's makers: a Facebook download of 5,000 photo
# messages (fb_read --make-pictures), a message database of 200,000 messages in 500
# conversations (sms_gen) and the archives of two phones (make_test_backup): the sample
# phone with a conversation of 800 photos, and a phone of that database. Each run times, for each build in turn (the order swapped every
# run), in a fresh data folder:
#   import   the download copied into the data folder (ui_walk --import-facebook, "import")
#   save     its attachments saved into an empty folder (--save attachments, Save to finish)
#   txt      the TXT export of every conversation (render_conversation --export txt --bench)
#   open-4.7 / open-70   File > Open of the archive until the list shows (ui_walk --open)
# and prints one line per figure: {"run": N, "bin": ..., "what": ..., "ms": ...}. --syncs
# runs each step once under strace and prints how many fsync, fdatasync and syncfs calls
# it made.
set -euo pipefail

die() { echo "many_files.sh: $*" >&2; exit 2; }

syncs=0
if [ "${1:-}" = "--syncs" ]; then
    syncs=1
    shift
    [ $# -eq 2 ] || die "usage: many_files.sh --syncs BIN WORK"
    OLD=""
    NEW=$(cd "$1" && pwd)
    WORK=$2
    RUNS=1
else
    [ $# -ge 3 ] || die "usage: many_files.sh OLD_BIN NEW_BIN WORK [RUNS]"
    OLD=$(cd "$1" && pwd)
    NEW=$(cd "$2" && pwd)
    WORK=$3
    RUNS=${4:-3}
fi
mkdir -p "$WORK"
WORK=$(cd "$WORK" && pwd)
export QT_QPA_PLATFORM=offscreen

# A fresh data home for one step.
fresh() {
    rm -rf "$WORK/home"
    mkdir -p "$WORK/home/xdg"
    echo "$WORK/home"
}

# Runs a command with the fresh home H (under strace when counting syncs).
run() {
    local h=$1
    shift
    if [ $syncs -eq 1 ]; then
        HOME=$h XDG_DATA_HOME=$h/xdg strace -c -f -e trace=fsync,fdatasync,syncfs -o "$WORK/strace.txt" "$@"
    else
        HOME=$h XDG_DATA_HOME=$h/xdg "$@"
    fi
}

counts() {
    [ $syncs -eq 1 ] || return 0
    local what=$1
    # strace -c's columns: % time, seconds, usecs/call, calls, [errors,] syscall.
    awk -v what="$what" '$NF ~ /^(fsync|fdatasync|syncfs)$/ { calls[$NF] = (NF == 6 ? $(NF-2) : $(NF-1)) + 0 }
        END { printf "{\"what\": \"%s\", \"fsync\": %d, \"fdatasync\": %d, \"syncfs\": %d}\n", what, calls["fsync"], calls["fdatasync"], calls["syncfs"] }' \
        "$WORK/strace.txt"
}

# The files, made once.
if [ ! -d "$WORK/fb" ]; then
    "$NEW/fb_read" --make-pictures "$WORK/fb" --messages 5000 --size 480x360 >/dev/null
fi
if [ ! -f "$WORK/gen/sms.db" ]; then
    "$NEW/sms_gen" "$WORK/gen" >/dev/null
fi
# The archives: the sample phone with a conversation of 800 photos (archive-4.7), and a
# phone of the 200,000 messages above (archive-70), saved as the window saves a backup's
# archive.
for size in 4.7 70; do
    if [ ! -f "$WORK/archive-$size.vmsb" ]; then
        h=$(fresh)
        mkdir -p "$WORK/made" "$h/xdg/MobileSync/Backup"
        if [ "$size" = 4.7 ]; then
            "$NEW/make_test_backup" "$h/xdg/MobileSync/Backup/phone" x --sample --plain --many 800 >/dev/null
        else
            "$NEW/make_test_backup" "$h/xdg/MobileSync/Backup/phone" x --plain --sms-db "$WORK/gen/sms.db" \
                --address-book "$WORK/gen/AddressBook.sqlitedb" >/dev/null
        fi
        HOME=$h XDG_DATA_HOME=$h/xdg "$NEW/ui_walk" --save vmsb "$WORK/made" >/dev/null
        mv "$WORK"/made/*.vmsb "$WORK/archive-$size.vmsb"
        rm -rf "$WORK/made"
    fi
done

field() { # FILTER: the value jq's select gives of the JSON lines read (the first)
    grep '^{' | jq -c "select($1)" 2>/dev/null | head -1
}

one() { # bin run
    local bin=$1 r=$2 h out
    h=$(fresh)
    mkdir -p "$h/saved"
    out=$(run "$h" "$bin/ui_walk" --import-facebook "$WORK/fb" --save attachments "$h/saved" 2>/dev/null || true)
    echo "{\"run\": $r, \"bin\": \"$bin\", \"what\": \"import\", \"ms\": $(echo "$out" | field '.facebook == "import"' | jq .ms)}"
    echo "{\"run\": $r, \"bin\": \"$bin\", \"what\": \"save\", \"ms\": $(echo "$out" | field '.save == "attachments"' | jq .ms), \"files\": $(find "$h/saved" -type f | wc -l)}"
    counts "import + save"
    h=$(fresh)
    out=$(run "$h" "$bin/render_conversation" "$WORK/gen/sms.db" "$WORK/gen/AddressBook.sqlitedb" --all \
        --export txt "$h/txt" --bench 2>/dev/null || true)
    echo "{\"run\": $r, \"bin\": \"$bin\", \"what\": \"txt\", \"ms\": $(echo "$out" | field '.bench == "txt"' | jq .ms), \"bare_ms\": $(echo "$out" | field '.bench == "txt"' | jq .bare_ms)}"
    counts "txt"
    for size in 4.7 70; do
        h=$(fresh)
        out=$(run "$h" "$bin/ui_walk" --open "$WORK/archive-$size.vmsb" 2>/dev/null || true)
        echo "{\"run\": $r, \"bin\": \"$bin\", \"what\": \"open-$size\", \"ms\": $(echo "$out" | field '.step == "open"' | jq .ms), \"row_ms\": $(echo "$out" | field '.step == "row"' | jq .ms)}"
        counts "open-$size"
    done
}

for ((r = 1; r <= RUNS; ++r)); do
    if [ -z "$OLD" ]; then
        one "$NEW" "$r"
    elif [ $((r % 2)) -eq 1 ]; then
        one "$OLD" "$r"
        one "$NEW" "$r"
    else
        one "$NEW" "$r"
        one "$OLD" "$r"
    fi
done
rm -rf "$WORK/home"
