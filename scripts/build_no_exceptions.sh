#!/usr/bin/env bash
# Builds the libraries and programs with -fno-exceptions in build-noexcept/ (preset no-exceptions;
# tests and benchmarks off, as they need exceptions), so that no throw or try can come back into
# the code unnoticed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/preset_build.sh" no-exceptions
