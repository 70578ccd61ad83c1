#!/usr/bin/env bash
# measure_peak_memory.sh: peak resident memory of vexil on a synthetic 512 x 512 x 224 cube,
# for the regular build (type 0: k 2, delta 1) and the irregular build (type 1: k 2), no check.
# Prints the raw size, the peak RSS of each run and its ratio to the raw size. Builds vexil and
# its tools in the Release tree build/ (or $VEXIL_BUILD_DIR); the cube lives in a temporary directory.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${VEXIL_BUILD_DIR:-$root/build}
nx=512 ny=512 nz=224

"$root/scripts/install_deps.sh"
[ -x /usr/bin/time ] || { apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q time; }
cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$dir" -j 2 --target vexil write_query_positions make_test_cube >/dev/null
dir=$(cd "$dir" && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir data5
"$dir/src/tools/make_test_cube" cube.be16 $nx $ny $nz 1
"$dir/src/tools/write_query_positions" cube.be16 $nx $ny $nz 1 >/dev/null
raw=$(stat -c %s cube.be16)
echo "raw size: $raw bytes ($((raw / 1048576)) MiB), $nx x $ny x $nz"

for build_type in 0 1; do
  status=0
  /usr/bin/time -f %M -o rss.txt "$dir/src/programs/vexil_program/vexil" cube.be16 $nz $ny $nx 2 2 1 0 $build_type \
    >"out_$build_type.txt" 2>"err_$build_type.txt" || status=$?
  if [ "$status" -ne 0 ]; then
    echo "build type $build_type: vexil ended with status $status" >&2
    tail -n 5 "err_$build_type.txt" >&2
    exit 1
  fi
  peak_kib=$(tail -n 1 rss.txt)  # max resident set size in KiB
  awk -v bt="$build_type" -v kib="$peak_kib" -v raw="$raw" \
    'BEGIN { printf "build type %s: peak RSS %d KiB (%.1f MiB), peak / raw = %.2f\n", bt, kib, kib / 1024, kib * 1024 / raw }'
done
