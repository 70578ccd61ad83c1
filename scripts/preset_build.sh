#!/usr/bin/env bash
# preset_build.sh <preset> [target...]: configures the build tree of a preset of CMakePresets.json
# (release: build/, debug-sanitize: build-sanitize/, tsan: build-tsan/, no-exceptions:
# build-noexcept/) and builds the targets given, or everything. The scripts share these trees, so
# that the quick starts, the tests and the install check compile each file once. VEXIL_WERROR=1
# turns warnings into errors, VEXIL_WERROR=0 back off; unset, the tree keeps what it had. It
# installs nothing: scripts/install_deps.sh does that, as its own step.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
preset=$1
shift
werror=()
case "${VEXIL_WERROR:-}" in
  1) werror=(-DVEXIL_WERROR=ON) ;;
  0) werror=(-DVEXIL_WERROR=OFF) ;;
esac
cd "$root"
cmake --preset "$preset" "${werror[@]}" >/dev/null
targets=()
[ $# -eq 0 ] || targets=(--target "$@")
cmake --build --preset "$preset" -j "$(nproc)" "${targets[@]}"
