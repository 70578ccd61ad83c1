#!/usr/bin/env bash
# Builds the project in build/ and runs the whole test suite. VEXIL_SANITIZE=1 uses build-sanitize/ instead.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
extra=()
[ "${VEXIL_WERROR:-0}" = 1 ] && extra+=(-DVEXIL_WERROR=ON)
if [ "${VEXIL_SANITIZE:-0}" = 1 ]; then
  dir="$root/build-sanitize"
  # Leaks fail a test as surely as a bad read: every program and test ends with nothing unreleased.
  export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1
  "$root/scripts/build.sh" "$dir" -DVEXIL_BUILD_TESTS=ON -DVEXIL_SANITIZE=ON -DVEXIL_BUILD_BENCHMARKS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo "${extra[@]}"
else
  dir="$root/build"
  "$root/scripts/build.sh" "$dir" -DVEXIL_BUILD_TESTS=ON -DVEXIL_SANITIZE=OFF "${extra[@]}"
fi
ctest --test-dir "$dir" --output-on-failure -j "$(nproc)"
