#!/usr/bin/env bash
# bench_targets.sh: the figures the performance targets are stated in, each printed beside its
# limit, all measured in one run of this script on one machine:
#   - cell queries: vexil's own timed run (one million random cells, build type 0 with delta 1,
#     and build type 1), the two groupings' runs interleaved (regular, irregular, regular, ...) so
#     that both meet the same moments of a shared machine, the best and the median of the repeats,
#     in ns per query, beside GDAL's warm block cache
#     over tiled GeoTIFFs of the same raster at the same positions (bench_gdal_cells: 256 x 256
#     tiles, band interleaved, ZSTD with the horizontal predictor and uncompressed), where GDAL
#     is installed; the bar is the faster of the two files;
#   - accessFT against a plain array read (bench_dacs, both loops in one process);
#   - build peak memory above the program's fixed base (a run with build type 2 and the same
#     positions file), as a multiple of the raw size, for every k;
#   - the irregular build's time (bench_build: the build as vexil runs it, without its query run)
#     against bzip2 -9 of the same file.
# The rasters are the bundled Landsat sample and synthetic cubes from make_test_cube (seed 1).
#
# Environment: VEXIL_BUILD_DIR (default the Release tree build/, built here), VEXIL_BENCH_REPEATS
# (runs per figure, default 5), VEXIL_BENCH_KS (k values of the memory table, default 2 ... 8),
# VEXIL_BENCH_CUBES (default "256x256x64 512x512x224"), VEXIL_BENCH_PARTS (any of "query dacs
# memory speed", default all). Needs /usr/bin/time and bzip2.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${VEXIL_BUILD_DIR:-$root/build}
repeats=${VEXIL_BENCH_REPEATS:-5}
ks=${VEXIL_BENCH_KS:-2 3 4 5 6 7 8}
cubes=${VEXIL_BENCH_CUBES:-256x256x64 512x512x224}
parts=${VEXIL_BENCH_PARTS:-query dacs memory speed}
sample="$root/samples/landsat7_349x352x6.be16"

cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$dir" -j 8 --target vexil write_query_positions make_test_cube bench_dacs bench_build >/dev/null
# GDAL's figures are measured only where the build found GDAL.
cmake --build "$dir" -j 8 --target bench_gdal_cells >/dev/null 2>&1 || true
dir=$(cd "$dir" && pwd)
vexil="$dir/src/programs/vexil_program/vexil"
gdal_bench="$dir/bench/bench_gdal_cells"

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

least() { sort -g | head -1; }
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

# gdal_cells <raster>: GDAL's warm-cache figures at the raster's own positions, as
# "zstd_block zstd_rasterio raw_block raw_rasterio" in ns per cell ("nan ..." without GDAL).
gdal_cells() {
  read -r name path nx ny nz <<<"$1"
  if [ ! -x "$gdal_bench" ]; then echo "nan nan nan nan"; return; fi
  "$gdal_bench" "$path" "$nx" "$ny" "$nz" "$work/$name/random_$(basename "$path").dat" >"$work/$name/gdal.txt" ||
    { echo "bench_gdal_cells failed on $name" >&2; exit 1; }
  awk '{ v[$2 " " $3] = $4 } END { print v["zstd block"], v["zstd rasterio"], v["raw block"], v["raw rasterio"] }' \
    "$work/$name/gdal.txt"
}

if [[ " $parts " == *" query "* ]]; then
  echo
  echo "== cell queries (vexil's timed run, ns per query, best of $repeats interleaved runs; GDAL: warm block cache) =="
  echo "   limits: sample k 2 100, k 4 60; cube512x512x224 k 2 300, k 4 200 (judged on the medians);"
  echo "   irregular within 1.10 of regular (judged on the best runs, which the machine's spread touches"
  echo "   least); both at most GDAL (medians against GDAL's median, the faster of its block reads of a"
  echo "   ZSTD and an uncompressed file)"
  printf '%-16s %2s %8s %8s %6s %8s %8s %8s %8s %8s %8s %s\n' raster k "reg best" "reg med" limit "irr best" "irr med" \
    "irr/reg" gdal reg/gdal irr/gdal verdicts
  for r in "${rasters[@]}"; do
    read -r name _ <<<"$r"
    read -r gz_block gz_io graw_block graw_io <<<"$(gdal_cells "$r")"
    gdal=$(awk -v a="$gz_block" -v b="$graw_block" 'BEGIN { print (a + 0 < b + 0 ? a : b) }')
    for k in 2 4; do
      : >"$work/reg.txt"
      : >"$work/irr.txt"
      for _ in $(seq "$repeats"); do
        run "$r" "$k" 0 | cut -d' ' -f3 >>"$work/reg.txt"
        run "$r" "$k" 1 | cut -d' ' -f3 >>"$work/irr.txt"
      done
      limit=-
      [ "$name" = sample ] && { [ "$k" = 2 ] && limit=100 || limit=60; }
      [ "$name" = cube512x512x224 ] && { [ "$k" = 2 ] && limit=300 || limit=200; }
      awk -v n="$name" -v k="$k" -v g="$(least <"$work/reg.txt")" -v gm="$(median <"$work/reg.txt")" -v l="$limit" \
        -v i="$(least <"$work/irr.txt")" -v im="$(median <"$work/irr.txt")" -v d="$gdal" 'BEGIN {
        v = (i / g <= 1.10 ? "irr ok" : "irr OVER")
        if (l != "-") v = v (gm <= l && im <= l ? ", limit ok" : ", limit OVER")
        if (d == "nan") { rg = "-"; ri = "-" } else {
          rg = sprintf("%.2f", gm / d); ri = sprintf("%.2f", im / d); v = v (gm <= d && im <= d ? ", gdal ok" : ", gdal OVER") }
        printf "%-16s %2s %8.1f %8.1f %6s %8.1f %8.1f %8.3f %8s %8s %8s %s\n", n, k, g, gm, l, i, im, i / g, d, rg, ri, v }'
    done
    echo "   GDAL on $name: ZSTD block $gz_block, RasterIO $gz_io; uncompressed block $graw_block, RasterIO $graw_io"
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
  echo "== irregular build (k 2, no query run) against bzip2 -9, fastest of 3 runs each (bench_build) =="
  for r in "${rasters[@]}"; do
    read -r name path nx ny nz <<<"$r"
    VEXIL_BENCH_RASTER="$path $nx $ny $nz" "$dir/bench/bench_build" 2>/dev/null | tail -1
  done
fi
