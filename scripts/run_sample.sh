#!/usr/bin/env bash
# The quick start: builds the programs in the Release tree build/ (preset release), prepares a fresh working directory run/
# (with data5/ and the query positions), stores the bundled Landsat 7 sample with k 2 and delta 1
# (every band a snapshot), checks every cell, times one million queries, reads the raster back
# with read_structure, and prints a short summary. vexil's full report stays in run/vexil_report.txt.
# Extra arguments replace the build parameters: k_val delta get_cell_checking build_type [reorder_type].
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
run="$root/run"
sample="$root/samples/landsat7_349x352x6.be16"
nx=349 ny=352 nz=6
params=("$@")
[ ${#params[@]} -gt 0 ] || params=(2 1 1 0)
k=${params[0]}

step() { printf '==> %s\n' "$*"; }
trap 'echo "FAILED: the step above did not complete (see the messages above and run/vexil_report.txt)" >&2' ERR

step "building vexil, write_query_positions and read_structure (Release) in build/"
"$root/scripts/preset_build.sh" release vexil write_query_positions read_structure >/dev/null

step "preparing a fresh working directory run/ with data5/"
rm -rf "$run"
mkdir -p "$run/data5"
cd "$run"

step "writing one million query positions (random_$(basename "$sample").dat, seed 1)"
"$build/src/tools/write_query_positions" "$sample" "$nx" "$ny" "$nz" 1 >/dev/null

step "running vexil $(basename "$sample") $nz $ny $nx 2 ${params[*]} (report in run/vexil_report.txt)"
status=0
"$build/src/programs/vexil_program/vexil" "$sample" "$nz" "$ny" "$nx" 2 "${params[@]}" >vexil_report.txt 2>vexil_errors.txt || status=$?
if [ "$status" -ne 0 ]; then
  cat vexil_errors.txt >&2
  echo "FAILED: vexil ended with status $status" >&2
  exit "$status"
fi

mismatches=$(cat vexil_report.txt vexil_errors.txt | grep -c "Something \(is\|went\) wrong" || true)
if [ "${params[2]}" = 0 ]; then
  check="not asked for"
elif [ "$mismatches" -eq 0 ]; then
  check="every cell of every band matches the input"
else
  check="$mismatches MISMATCHES (see run/vexil_report.txt)"
fi
query_ms=$(sed -n 's/^Elapsed time (using gettimeofday()): *\([0-9.]*\) milliseconds$/\1/p' vexil_report.txt | tail -1)
# One million queries: milliseconds for all of them are nanoseconds per query.
query_ns=${query_ms:+$(awk -v ms="$query_ms" 'BEGIN {printf "%.0f ns per query (one million random cells)", ms}')}

raw_bytes=$(stat -c %s "$sample")
step "reading the structure back with read_structure and comparing it with the input"
if "$build/src/programs/read_structure/read_structure" "$k" "$nx" "$ny" summary >structure_summary.txt; then
  structure_bytes=$(sed -n 's/^total: *\([0-9]*\) bytes.*/\1/p' structure_summary.txt)
  structure_what="every file of the structure in run/data5/"
  if "$build/src/programs/read_structure/read_structure" "$k" "$nx" "$ny" export raster_back.be16 && cmp -s raster_back.be16 "$sample"; then
    round_trip="identical to the input, byte for byte"
  else
    round_trip="DIFFERS from the input"
  fi
else
  # A regular build with delta above 1 stores only its snapshot bands; its size is the report's total.
  structure_bytes=$(grep -A1 '^TOTAL:' vexil_report.txt | tail -1 | awk '{print $NF}')
  structure_what="vexil's TOTAL line"
  round_trip="not possible for this build (see the message above)"
fi
echo
echo "Landsat 7 sample, $nx columns x $ny rows x $nz bands, k $k, delta ${params[1]}, build type ${params[3]}"
printf '  %-16s %s bytes\n' "raw size:" "$raw_bytes"
printf '  %-16s %s bytes (%s)\n' "structure:" "$structure_bytes" "$structure_what"
awk -v s="$structure_bytes" -v r="$raw_bytes" \
  'BEGIN {printf "  %-16s %.3f (raw: 16)\n  %-16s %.3f of the raw size\n", "bits per sample:", 16 * s / r, "ratio:", s / r}'
printf '  %-16s %s\n' "cell check:" "$check"
printf '  %-16s %s\n' "query time:" "${query_ns:-no timed run for these parameters}"
printf '  %-16s %s\n' "read back:" "$round_trip"
echo "  (the structure's parts: run/structure_summary.txt; vexil's report: run/vexil_report.txt)"
[ "$round_trip" != "DIFFERS from the input" ] && [ "$mismatches" -eq 0 ]
