#!/usr/bin/env bash
# bench_targets.sh: the figures the performance targets are stated in, each printed beside its
# limit, all measured in one run of this script on one machine:
#   - cell queries: vexil's own timed run (one million random cells, build type 0 with delta 1,
#     and build type 1), median of the repeats, in ns per query;
#   - accessFT against a plain array read (bench_dacs, both loops in one process);
#   - build peak memory above the program's fixed base (a run with build type 2 and the same
#     positions file), as a multiple of the raw size, for every k;
#   - the irregular build's run time against bzip2 -9 of the same file.
# The rasters are the bundled Landsat sample and synthetic cubes from make_test_cube (seed 1).
#
# Environment: VEXIL_BUILD_DIR (default build-rel/, built in Release here), VEXIL_BENCH_REPEATS
# (runs per figure, default 3), VEXIL_BENCH_KS (k values of the memory table, default 2 ... 8),
# VEXIL_BENCH_CUBES (default "256x256x64 512x512x224"), VEXIL_BENCH_PARTS (any of "query dacs
# memory speed", default all). Needs /usr/bin/time and bzip2.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${VEXIL_BUILD_DIR:-$root/build-rel}
repeats=${VEXIL_BENCH_REPEATS:-3}
ks=${VEXIL_BENCH_KS:-2 3 4 5 6 7 8}
cubes=${VEXIL_BENCH_CUBES:-256x256x64 512x512x224}
parts=${VEXIL_BENCH_PARTS:-query dacs memory speed}
sample="$root/samples/landsat7_349x352x6.be16"

cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DVEXIL_BUILD_TESTS=OFF >/dev/null
cmake --build "$dir" -j 8 --target vexil write_query_positions make_test_cube bench_dacs >/dev/null
dir=$(cd "$dir" && pwd)
vexil="$dir/src/vexil/vexil"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "machine: $(nproc) cores, $(date -u '+%Y-%m-%d %H:%M UTC'), load $(cut -d' ' -f1-3 /proc/loadavg)"

# Rasters as "name path nx ny nz"; each gets its own working directory with data5/ and positions.
rasters=("sample $sample 349 352 6")
for c in $cubes; do
  IFS=x read -r cx cy cz <<<"$c"
  "$dir/src/tools/make_test_cube" "$work/cube$c.be16" "$cx" "$cy" "$cz" 1
  rasters+=("cube$c $work/cube$c.be16 $cx $cy $cz")
done
for r in "${rasters[@]}"; do
  read -r name path nx ny nz <<<"$r"
  mkdir -p "$work/$name/data5"
  (cd "$work/$name" && "$dir/src/tools/write_query_positions" "$path" "$nx" "$ny" "$nz" 1 >/dev/null)
done

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "nan"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# run <raster> <k> <build type>: one vexil run without the cell check; prints "peak_kib seconds query_ns".
run() {
  read -r name path nx ny nz <<<"$1"
  local out="$work/$name/out.txt"
  (cd "$work/$name" && /usr/bin/time -f "%M %e" -o "$work/$name/time.txt" "$vexil" "$path" "$nz" "$ny" "$nx" 2 "$2" 1 0 "$3" \
    >"$out" 2>"$work/$name/err.txt") || { echo "vexil failed on $name k $2 build type $3" >&2; tail -3 "$work/$name/err.txt" >&2; exit 1; }
  local q
  q=$(sed -n 's/^Elapsed time (using gettimeofday()): *\([0-9.]*\) milliseconds$/\1/p' "$out" | tail -1)
  echo "$(tail -1 "$work/$name/time.txt") ${q:-nan}"
}

verdict() { awk -v v="$1" -v l="$2" 'BEGIN { print (v <= l ? "ok" : "OVER") }'; }

if [[ " $parts " == *" query "* ]]; then
  echo
  echo "== cell queries (vexil's timed run, ns per query, median of $repeats) =="
  printf '%-20s %3s %10s %6s %10s %6s %12s\n' raster k regular limit irregular limit "irr/regular"
  for r in "${rasters[@]}"; do
    read -r name _ <<<"$r"
    for k in 2 4; do
      reg=$(for _ in $(seq "$repeats"); do run "$r" "$k" 0 | cut -d' ' -f3; done | median)
      irr=$(for _ in $(seq "$repeats"); do run "$r" "$k" 1 | cut -d' ' -f3; done | median)
      limit=-
      [ "$name" = sample ] && { [ "$k" = 2 ] && limit=100 || limit=60; }
      [ "$name" = cube512x512x224 ] && { [ "$k" = 2 ] && limit=300 || limit=200; }
      rel=$(awk -v a="$irr" -v b="$reg" 'BEGIN { printf "%.3f", a / b }')
      v1=""
      [ "$limit" != - ] && v1=$(verdict "$reg" "$limit")
      printf '%-20s %3s %10.1f %6s %10.1f %6s %8s %-4s %s\n' "$name" "$k" "$reg" "$limit" "$irr" "$limit" "$rel" \
        "$(verdict "$rel" 1.10)" "$v1"
    done
  done
fi

if [[ " $parts " == *" dacs "* ]]; then
  echo
  echo "== accessFT against a plain array read (bench_dacs, limit 3x) =="
  "$dir/bench/bench_dacs" --benchmark_filter=BM_Ratio 2>/dev/null | grep -E '^access' || true
fi

if [[ " $parts " == *" memory "* ]]; then
  echo
  echo "== build peak memory above the base run (build type 2), multiple of the raw size =="
  echo "   limits: regular (type 0, delta 1) 2x, irregular (type 1) 4x"
  printf '%-20s %3s %10s %12s %8s %12s %8s\n' raster k "base KiB" "regular KiB" "x raw" "irreg. KiB" "x raw"
  for r in "${rasters[@]}"; do
    read -r name path _ <<<"$r"
    raw=$(stat -c %s "$path")
    for k in $ks; do
      base=$(run "$r" "$k" 2 | cut -d' ' -f1)
      reg=$(run "$r" "$k" 0 | cut -d' ' -f1)
      irr=$(run "$r" "$k" 1 | cut -d' ' -f1)
      awk -v n="$name" -v k="$k" -v b="$base" -v g="$reg" -v i="$irr" -v raw="$raw" 'BEGIN {
        rg = (g - b) * 1024 / raw; ri = (i - b) * 1024 / raw
        printf "%-20s %3s %10d %12d %8.2f %-4s %12d %8.2f %s\n", n, k, b, g, rg, (rg <= 2 ? "ok" : "OVER"), i, ri, (ri <= 4 ? "ok" : "OVER") }'
    done
  done
fi

if [[ " $parts " == *" speed "* ]]; then
  echo
  echo "== irregular build (whole vexil run, k 2) against bzip2 -9, seconds, median of $repeats =="
  printf '%-20s %10s %10s %16s\n' raster vexil "bzip2 -9" "bzip2 / vexil"
  for r in "${rasters[@]}"; do
    read -r name path _ <<<"$r"
    v=$(for _ in $(seq "$repeats"); do run "$r" 2 1 | cut -d' ' -f2; done | median)
    z=$(for _ in $(seq "$repeats"); do /usr/bin/time -f %e -o "$work/bz.txt" bzip2 -9 -c "$path" >/dev/null; tail -1 "$work/bz.txt"; done | median)
    awk -v n="$name" -v v="$v" -v z="$z" 'BEGIN { printf "%-20s %10.2f %10.2f %12.2f %s (limit at least 1)\n", n, v, z, z / v, (z >= v ? "ok" : "UNDER") }'
  done
fi
