#!/usr/bin/env bash
# Builds the libraries and the tests that use threads with ThreadSanitizer (build-tsan)
# and runs them (CTest label "threads"); a test still running after three minutes has
# stalled and fails. Extra arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}
# The build runs instrumented tools too (the artwork painter), under the same suppressions.
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan.supp"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMOR_TSAN=ON >/dev/null
cmake --build build-tsan -j "$jobs" --target thread_tests
ctest --test-dir build-tsan -L threads -j "$jobs" --output-on-failure --timeout 180 "$@"
