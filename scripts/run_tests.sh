#!/usr/bin/env bash
# Builds the project in build/ (preset release) and runs the whole test suite. VEXIL_SANITIZE=1
# uses build-sanitize/ (preset debug-sanitize) instead.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
preset=release
if [ "${VEXIL_SANITIZE:-0}" = 1 ]; then
  preset=debug-sanitize
  # Leaks fail a test as surely as a bad read: every program and test ends with nothing unreleased.
  export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1
fi
"$root/scripts/preset_build.sh" "$preset"
cd "$root"
ctest --preset "$preset" -j "$(nproc)"
