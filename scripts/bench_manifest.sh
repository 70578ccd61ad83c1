#!/usr/bin/env bash
# bench_manifest.sh: what the manifest costs and how fast `read_structure verify` checks a
# structure, on a synthetic cube (default 512 x 512 x 224, k 2, delta 1; VEXIL_CUBE="nx ny nz"
# for another). Prints, measured in one run: the build's time, the time of the manifest step
# (every file of the structure hashed once more, as the build does after writing it) as a share
# of the build, and verify's throughput in GB/s over the structure's bytes (the files warm in
# the page cache, as right after a build), verify the median of nine runs (the whole process: start, manifest, every file).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${VEXIL_BUILD_DIR:-$root/build}
read -r nx ny nz <<<"${VEXIL_CUBE:-512 512 224}"

cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$dir" -j "$(nproc)" --target vexil write_query_positions make_test_cube read_structure >/dev/null
dir=$(cd "$dir" && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir data5
"$dir/src/tools/make_test_cube" cube.be16 "$nx" "$ny" "$nz" 1
"$dir/src/tools/write_query_positions" cube.be16 "$nx" "$ny" "$nz" 1 >/dev/null

now() { echo "$EPOCHREALTIME"; }
start=$(now)
"$dir/src/programs/vexil_program/vexil" cube.be16 "$nz" "$ny" "$nx" 2 2 1 0 0 >/dev/null 2>&1
build=$(awk -v a="$start" -v b="$(now)" 'BEGIN { print b - a }')
bytes=$(find data5 -type f ! -name '*_manifest.json' ! -name vexil.lock -printf '%s\n' | awk '{ s += $1 } END { print s }')

times=()
for _ in 1 2 3 4 5 6 7 8 9; do
  start=$(now)
  "$dir/src/programs/read_structure/read_structure" 2 verify >/dev/null
  times+=("$(awk -v a="$start" -v b="$(now)" 'BEGIN { print b - a }')")
done
verify=$(printf '%s\n' "${times[@]}" | sort -g | sed -n 5p)
fastest=$(printf '%s\n' "${times[@]}" | sort -g | head -1)

echo "cube $nx x $ny x $nz, raw $(stat -c %s cube.be16) bytes; structure $bytes bytes in $(find data5 -type f | wc -l) files"
awk -v build="$build" -v verify="$verify" -v fastest="$fastest" -v bytes="$bytes" 'BEGIN {
  printf "build (with its timed queries):  %8.3f s\n", build
  printf "verify (median of 9):            %8.4f s = %.2f GB/s   (target: at least 2 GB/s; fastest run %.2f GB/s)\n", verify, bytes / verify / 1e9, bytes / fastest / 1e9
  printf "manifest step / build:           %8.3f %%          (target: under 1 %%)\n", 100 * verify / build
}'
