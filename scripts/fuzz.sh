#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time
# (FUZZ_SECONDS, default 5), after replaying the inputs kept under fuzz/NAME/.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
seconds=${FUZZ_SECONDS:-5}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMOR_FUZZ=ON >/dev/null
cmake --build build-fuzz -j "$(nproc)"
export ASAN_OPTIONS=detect_leaks=0
shopt -s nullglob
for exe in build-fuzz/fuzz/fuzz_*; do
  [ -f "$exe" ] && [ -x "$exe" ] || continue
  name=${exe##*/fuzz_}
  kept=(fuzz/"$name"/*)
  if [ ${#kept[@]} -gt 0 ]; then
    echo "== replaying ${#kept[@]} kept inputs for $name"
    "$exe" "${kept[@]}" >/dev/null 2>&1 || { echo "fuzz target $name fails on a kept input"; "$exe" "${kept[@]}"; exit 1; }
  fi
  work=$(mktemp -d)
  echo "== fuzzing $name for ${seconds}s"
  log="$work/log"; mkdir -p "$work/corpus"
  if ! "$exe" -max_total_time="$seconds" -max_len=65536 -print_final_stats=0 -artifact_prefix="$work/" \
      "$work/corpus" ${kept:+fuzz/"$name"} >"$log" 2>&1; then
    tail -n 60 "$log"
    for crash in "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-*; do
      [ -f "$crash" ] && echo "input: $(base64 -w0 "$crash")"
    done
    echo "fuzz target $name failed"
    exit 1
  fi
  grep -E '^Done [0-9]+ runs' "$log" || true
  rm -rf "$work"
done
echo "fuzz: all targets ran"
