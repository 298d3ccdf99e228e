#!/usr/bin/env bash
# Runs every bench program once on the smallest input it takes (tiny generated
# databases and backups, the test kit's simulated phone), so that a tool that no longer
# runs is noticed: a non-zero exit or a signal fails the run. Speed is not looked at.
#
#   run_every_tool.sh BIN_DIR SOURCE_DIR TOOL...
#
# TOOL names every bench program the build made; a program this script has no run for
# fails too, so that a new tool gets one.
set -u
bin=$1 src=$2
shift 2
work=$(mktemp -d "${TMPDIR:-/tmp}/velmor-bench-run-XXXXXX")
sim_pid=
cleanup() {
  exec 3>&- 2>/dev/null
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
export QT_QPA_PLATFORM=offscreen
export HOME=$work/home XDG_DATA_HOME=$work/home/.local/share
mkdir -p "$XDG_DATA_HOME"
export VELMOR_BENCH_REPEAT=1

failed=()
# run NAME ARGS...: one run of a tool, its output kept for the report.
run() {
  local name=$1
  shift
  local log=$work/$name.log
  local started=$SECONDS
  "$bin/$name" "$@" >"$log" 2>&1
  local status=$?
  if [ $status -ne 0 ]; then
    if [ $status -gt 128 ]; then
      echo "FAIL $name $*: killed by signal $((status - 128))"
    else
      echo "FAIL $name $*: exit $status"
    fi
    tail -n 20 "$log" | sed 's/^/    /'
    failed+=("$name")
  else
    echo "ok   $name ($((SECONDS - started)) s)"
  fi
}

# refused NAME STATUS ARGS...: one run of a tool on a hostile input, which it must end
# with exactly STATUS (its refusal), within two minutes, never by a signal or a hang.
refused() {
  local name=$1 want=$2
  shift 2
  local log=$work/$name.hostile.log
  timeout 120 "$bin/$name" "$@" >"$log" 2>&1
  local status=$?
  if [ $status -ne "$want" ]; then
    echo "FAIL $name $* (hostile): exit $status, not $want"
    tail -n 20 "$log" | sed 's/^/    /'
    failed+=("$name")
  else
    echo "ok   $name (hostile input, exit $want)"
  fi
}

# The simulated phone in the background, its stdin held open by this script; its
# multiplexer address exported for the device tools. sim_phone stops when fd 3 closes.
start_phone() {
  mkfifo "$work/phone.in"
  exec 3<>"$work/phone.in"
  "$bin/sim_phone" "$@" <"$work/phone.in" >"$work/sim_phone.log" 2>&1 &
  sim_pid=$!
  for _ in $(seq 100); do
    grep -q '^USBMUXD_SOCKET_ADDRESS=' "$work/sim_phone.log" 2>/dev/null && break
    sleep 0.1
  done
  export "$(grep '^USBMUXD_SOCKET_ADDRESS=' "$work/sim_phone.log")"
}
stop_phone() {
  exec 3>&-
  wait "$sim_pid"
  local status=$?
  sim_pid=
  if [ $status -ne 0 ]; then
    echo "FAIL sim_phone: exit $status"
    failed+=(sim_phone)
  else
    echo "ok   sim_phone"
  fi
}

for tool in "$@"; do
  case $tool in
    sms_gen) run sms_gen "$work/sms" --messages 200 ;;
    sms_read)
      [ -f "$work/sms/sms.db" ] || "$bin/sms_gen" "$work/sms" --messages 200 >/dev/null
      run sms_read "$work/sms/sms.db" "$work/sms/AddressBook.sqlitedb" --runs 1 ;;
    wa_gen)
      run wa_gen "$work/wa" --messages 200
      run wa_gen "$work/wa-pictures" --pictures 20 ;;
    wizard_select)
      [ -f "$work/sms/sms.db" ] || "$bin/sms_gen" "$work/sms" --messages 200 >/dev/null
      run wizard_select "$work/sms/sms.db" "$work/sms/AddressBook.sqlitedb" --runs 1 ;;
    wa_read)
      [ -f "$work/wa/ChatStorage.sqlite" ] || "$bin/wa_gen" "$work/wa" --messages 200 >/dev/null
      run wa_read "$work/wa/ChatStorage.sqlite" "$work/wa/ContactsV2.sqlite" --runs 1 ;;
    fb_read)
      run fb_read --make "$work/fb" --messages 50
      run fb_read "$work/fb" --runs 1
      run fb_read --attachments 200 --runs 1
      run fb_read --make-huge "$work/fb-huge" --megabytes 1 --ids 100
      run fb_read --make-pictures "$work/fb-pictures" --messages 20
      run fb_read --make-pictures "$work/fb-pictures-one" --messages 20 --one-message
      # What the conversion survives, the tool's own baseline must too: a file nested
      # 2,000 deep, a timestamp beyond 64 bits, a title that is an array, a named pipe.
      cp -r "$work/fb" "$work/fb-hostile"
      inbox=$work/fb-hostile/your_facebook_activity/messages/inbox
      mkdir -p "$inbox/deep_1" "$inbox/huge_2" "$inbox/array_3" "$inbox/pipe_4"
      { printf '{"messages": '; printf '%.0s[' $(seq 2000); printf '%.0s]' $(seq 2000); printf '}'; } \
        >"$inbox/deep_1/message_1.json"
      printf '{"title": "t", "participants": [{"name": "a"}], "messages": [{"sender_name": "a", "timestamp_ms": 123456789012345678901234567890, "content": "x"}]}' \
        >"$inbox/huge_2/message_1.json"
      printf '{"title": ["t"], "participants": [{"name": "a"}], "messages": [{"sender_name": "a", "timestamp_ms": 1700000000000, "content": "x"}]}' \
        >"$inbox/array_3/message_1.json"
      mkfifo "$inbox/pipe_4/message_1.json"
      refused fb_read 0 "$work/fb-hostile" --runs 1 ;;
    carve)
      run carve --make "$work/carve.db" 1
      run carve "$work/carve.db"
      # The crafted gaps of 64 KiB pages: repeated block and record headers, packed freed cells,
      # freed twins, a chain of stale headers, nested stale blocks; each carved once, or held
      # against the freed cells its maker listed.
      run carve --make-gap-headers "$work/carve-gap.db" 1
      run carve "$work/carve-gap.db" --once
      run carve --make-packed-cells "$work/carve-packed.db" 1
      run carve "$work/carve-packed.db" --once
      run carve "$work/carve-packed.db" --check
      run carve --make-twins "$work/carve-twins.db" 1
      run carve "$work/carve-twins.db" --check --junk "$work/carve-twins.junk"
      run carve --make-chain "$work/carve-chain.db" 1 --page-size 4096
      run carve "$work/carve-chain.db" --once
      run carve --make-nested "$work/carve-nested.db" 1
      run carve "$work/carve-nested.db" --check
      # long messages in overflow pages, deleted in rounds (a small table of them)
      run carve --make-long-messages "$work/carve-long.db" 120
      run carve "$work/carve-long.db" --check
      # short texts among long ones, deleted at once, on small pages with reserved bytes
      run carve --make-long-messages "$work/carve-mixed.db" 200 --mixed --page-size 1024 --reserved 32 --new-rows 5
      run carve "$work/carve-mixed.db" --check ;;
    carve_corpus)
      # The corpus is others' data and may be absent: an empty folder is the smallest one.
      corpus=$src/../shared/testdata/sqlite-forensic
      [ -d "$corpus" ] || { corpus=$work/no-corpus; mkdir -p "$corpus"; }
      run carve_corpus "$corpus" ;;
    make_test_backup)
      run make_test_backup "$work/backup" "" --sample --plain
      run make_test_backup "$work/backup-many" "" --sample --plain --many 20 ;;
    backup_unlock)
      [ -d "$work/backup" ] || "$bin/make_test_backup" "$work/backup" "" --sample --plain >/dev/null
      run backup_unlock "$work/backup" "" "$work/unlocked" ;;
    attachment_save) run attachment_save --files 50 --files 200 ;;
    vmsb)
      mkdir -p "$work/vmsb"
      run vmsb --size 1 --runs 1 --dir "$work/vmsb" ;;
    file_relay_unpack)
      cp "$src/fuzz/file_relay_cpio/odc.cpio.gz" "$work/relay.dump"
      run file_relay_unpack "$work/relay.dump" "$work/relay"
      run file_relay_unpack --make "$work/made.dump" --entries 20
      run file_relay_unpack "$work/made.dump" "$work/relay-made" --quiet
      mkfifo "$work/relay.fifo" # a named pipe given as the dump is refused, not waited on
      refused file_relay_unpack 1 "$work/relay.fifo" "$work/relay-fifo" ;;
    picture_decode) run picture_decode --runs 1 ;;
    render_conversation)
      run render_conversation --make-demo "$work/demo.db"
      run render_conversation "$work/demo.db" --conversation 1 --out "$work/render" ;;
    table_paint) run table_paint --rows 300 --screens 2 ;;
    ui_walk)
      "$bin/make_test_backup" "$XDG_DATA_HOME/MobileSync/Backup/sample" "" --sample --plain >/dev/null
      run ui_walk ;;
    sim_phone | device_watch | fast_backup | fast_backup_speed) ;; # together below
    *)
      echo "FAIL $tool: no run known for this tool (add one to $0)"
      failed+=("$tool") ;;
  esac
done

# The device tools against the simulated phone: watching it, a fast backup of it, and
# the speed comparison on a few megabytes (it starts a phone of its own).
if [[ " $* " == *" sim_phone "* ]]; then
  start_phone --backup 1 --seconds 120
  [[ " $* " == *" device_watch "* ]] && run device_watch --seconds 2
  mkdir -p "$work/fast"
  [[ " $* " == *" fast_backup "* ]] && run fast_backup "$work/fast"
  stop_phone
fi
[[ " $* " == *" fast_backup_speed "* ]] && run fast_backup_speed --megabytes 4 --tool "$bin/fast_backup"

if [ ${#failed[@]} -gt 0 ]; then
  echo "tools that did not run: ${failed[*]}"
  exit 1
fi
echo "every tool ran"
