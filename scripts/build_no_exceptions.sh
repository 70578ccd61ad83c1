#!/usr/bin/env bash
# Builds the libraries and programs with -fno-exceptions in build-noexcept/ (tests and benchmarks
# off, as they need exceptions), so that no throw or try can come back into the code unnoticed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
extra=()
[ "${VEXIL_WERROR:-0}" = 1 ] && extra+=(-DVEXIL_WERROR=ON)
"$root/scripts/build.sh" "$root/build-noexcept" -DVEXIL_NO_EXCEPTIONS=ON -DVEXIL_BUILD_TESTS=OFF \
  -DVEXIL_BUILD_BENCHMARKS=OFF "${extra[@]}"
