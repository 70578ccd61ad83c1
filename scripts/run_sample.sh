#!/usr/bin/env bash
# Builds vexil and runs it on the bundled Landsat 7 sample in run/ (created if needed):
# writes the query positions, builds the structure with k 2 and delta 1 (every band a
# snapshot), checks every cell and times one million queries.
# Extra arguments replace the build parameters: k_val delta get_cell_checking build_type [reorder_type].
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh" "$root/build-run" -DVEXIL_BUILD_TESTS=OFF -DVEXIL_BUILD_BENCHMARKS=OFF
sample="$root/samples/landsat7_349x352x6.be16"
params=("$@")
[ ${#params[@]} -gt 0 ] || params=(2 1 1 0)
mkdir -p "$root/run/data5"
cd "$root/run"
"$root/build-run/src/tools/write_query_positions" "$sample" 349 352 6 1 >/dev/null
"$root/build-run/src/vexil/vexil" "$sample" 6 352 349 2 "${params[@]}"
