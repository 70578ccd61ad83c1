#!/usr/bin/env bash
# build.sh <build dir> [cmake options...]: configures and builds the project there. It installs
# nothing: scripts/install_deps.sh does that, as its own step.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$1; shift
cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
cmake --build "$dir" -j "$(nproc)"
