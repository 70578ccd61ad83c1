#!/usr/bin/env bash
# make_seeds.sh [build dir]: rewrites the seed corpus fuzz/corpus/ with the programs of a fuzz
# build (default build-fuzz/, configured as scripts/run_fuzzers.sh does; the three programs used
# are built here). The codec, list, bitmap and positions seeds come from make_fuzz_seeds; the
# structure seeds from vexil itself, run on a 13 x 13 x 4 raster with k 2: once with the regular
# grouping and delta 1, once with the irregular grouping (bands reordered by their average).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build-fuzz}" && pwd)
cmake --build "$build" -j 2 --target make_fuzz_seeds vexil write_query_positions >/dev/null
corpus="$root/fuzz/corpus"
seeds="$build/fuzz/make_fuzz_seeds"
vexil="$build/src/programs/vexil_program/vexil"
positions="$build/src/tools/write_query_positions"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

rm -rf "$corpus"
mkdir -p "$corpus"
"$seeds" codecs "$corpus" >/dev/null
"$seeds" raster "$work/tiny.be16"

# build_structure <dir> <vexil arguments after the raster geometry>
build_structure() {
  mkdir -p "$work/$1/data5"
  (cd "$work/$1" && "$positions" "$work/tiny.be16" 13 13 4 1 >/dev/null &&
    "$vexil" "$work/tiny.be16" 4 13 13 2 "${@:2}" >/dev/null 2>&1)
}
build_structure regular 2 1 1 0
build_structure irregular 2 1 1 1 2
"$seeds" structures "$corpus" "$work/regular/data5" "$work/irregular/data5"
find "$corpus" -type f | sort | xargs ls -l | awk '{print $5, $NF}'
