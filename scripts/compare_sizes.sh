#!/usr/bin/env bash
# compare_sizes.sh <raster> <nx> <ny> <nz>: builds the vexil structure of a raster with k 2, 3 and 4 (every band a
# snapshot, the best of delta 2, 4 and 8, and the irregular grouping) and prints one table of its sizes beside
# gzip, bzip2, xz and zstd of the same file, the compact layout (default units and 4x4x3, 8x8x3, 4x4x6) and tiled
# GeoTIFFs written by gdal_translate (256 x 256 tiles: ZSTD level 19 with PREDICTOR=2 and band interleave, the
# reference of the last column, and the smallest of DEFLATE, LZW and ZSTD with predictor 1 or 2 and pixel or band
# interleave). Progress goes to stderr, the table to stdout. VEXIL_SIZES_TREE=0 leaves the tree layout out (it takes
# long on large cubes).
set -euo pipefail

usage() {
  cat >&2 <<'EOF'
Usage: bash scripts/compare_sizes.sh <raster> <nx> <ny> <nz>
  <raster>  headerless raster: band after band, row-major, big-endian unsigned 16-bit samples
  <nx>      columns (width of a band)
  <ny>      rows (height of a band)
  <nz>      bands
The order here is columns, rows, bands; vexil itself takes them the other way round (nz ny nx).
Prints, for each structure and each general-purpose compressor, its size in bytes, bits per sample,
ratio to the raw size (nx * ny * nz * 2 bytes) and ratio to the tiled ZSTD-19 GeoTIFF.
VEXIL_SIZES_TREE=0 leaves out the rows of the tree layout.
VEXIL_BUILD_DIR selects the build of vexil to use (default: the Release tree build/ of the project);
it is built there when vexil is missing.
EOF
  exit 1
}

die() {
  echo "compare_sizes: $*" >&2
  exit 1
}

[ $# -eq 4 ] || usage
for n in "$2" "$3" "$4"; do
  [[ $n =~ ^[1-9][0-9]*$ ]] || die "nx, ny and nz must be positive integers, not '$n'"
done
[ -f "$1" ] || die "raster file $1 does not exist"
raster=$(realpath "$1")
nx=$2 ny=$3 nz=$4
samples=$((nx * ny * nz))
raw=$((samples * 2))
# A longer file would give the compressors more to compress than vexil reads.
file_bytes=$(stat -c %s "$raster")
[ "$file_bytes" -eq "$raw" ] || die "$raster holds $file_bytes bytes, but nx * ny * nz * 2 = $raw"

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${VEXIL_BUILD_DIR:-$root/build}")
vexil=$build/src/programs/vexil_program/vexil
write_positions=$build/src/tools/write_query_positions
build_compact=$build/src/tools/build_compact
if [ ! -x "$vexil" ] || [ ! -x "$write_positions" ] || [ ! -x "$build_compact" ]; then
  echo "building vexil in $build ..." >&2
  if [ "$build" = "$root/build" ]; then
    bash "$root/scripts/preset_build.sh" release vexil write_query_positions build_compact >&2
  else
    bash "$root/scripts/build.sh" "$build" -DVEXIL_BUILD_TESTS=OFF -DVEXIL_BUILD_BENCHMARKS=OFF >&2
  fi || die "cannot build vexil in $build"
fi

# require_tool <command> <Debian package>: installs the package when the command is missing and we are root.
require_tool() {
  command -v "$1" >/dev/null 2>&1 && return 0
  [ "$(id -u)" -eq 0 ] || die "$1 is missing; install it with: sudo apt-get install -y $2"
  echo "installing $2 ..." >&2
  { apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$2"; } >&2 ||
    die "$1 is missing and apt-get cannot install $2"
  command -v "$1" >/dev/null 2>&1 || die "$1 is still missing after installing $2"
}
require_tool gzip gzip
require_tool bzip2 bzip2
require_tool xz xz-utils
require_tool zstd zstd
require_tool gdal_translate gdal-bin

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# run_vexil <label> <k> <delta> <build_type> [reorder_type]: builds in a fresh directory $dir, stdout in
# $dir/out.txt; sets $label for the messages.
run_vexil() {
  local rc=0
  label=$1
  shift
  echo "building $label ..." >&2
  dir=$(mktemp -d "$work/run.XXXXXX")
  mkdir "$dir/data5"
  (cd "$dir" && "$write_positions" "$raster" "$nx" "$ny" "$nz" 1 >/dev/null) ||
    die "write_query_positions failed ($label)"
  (cd "$dir" && "$vexil" "$raster" "$nz" "$ny" "$nx" 2 "$1" "$2" 0 "${@:3}" >out.txt 2>err.txt) || rc=$?
  if [ "$rc" -ne 0 ]; then
    tail -n 5 "$dir/err.txt" >&2
    die "vexil failed with status $rc ($label): vexil $raster $nz $ny $nx 2 $1 $2 0 ${*:3}"
  fi
}

# The "Total" figure of the line after "TOTAL:": the regular grouping's size, summed from its encodings.
report_total() {
  local total
  total=$(awk '/^TOTAL:$/ { getline; print $NF }' "$dir/out.txt")
  [[ $total =~ ^[0-9]+$ ]] || die "no TOTAL line in the output of vexil ($label)"
  echo "$total"
}

# Every file of the structure; the manifest (and the lock, empty after a build) are counted apart.
disk_bytes() {
  find "$dir/data5" -type f ! -name '*_manifest.json' ! -name vexil.lock -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }'
}
manifest_bytes() { find "$dir/data5" -type f -name '*_manifest.json' -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }'; }

rows=""
add_row() { rows+="$1"$'\t'"$2"$'\n'; }

tree_ks="2 3 4"
[ "${VEXIL_SIZES_TREE:-1}" = 0 ] && tree_ks=""
for k in $tree_ks; do
  run_vexil "k $k delta 1" "$k" 1 0 0
  total=$(report_total)
  disk=$(disk_bytes)
  [ "$total" -eq "$disk" ] || die "k $k delta 1: vexil reports $total bytes, but its files hold $disk"
  add_row "vexil k$k delta 1" "$((total + $(manifest_bytes)))"
  rm -rf "$dir"

  best="" best_delta=""
  for delta in 2 4 8; do
    # With delta > 1 the Max and Min files of the other bands hold trial encodings: only the report counts.
    run_vexil "k $k delta $delta" "$k" "$delta" 0
    total=$(report_total)
    if [ -z "$best" ] || [ "$total" -lt "$best" ]; then best=$total best_delta=$delta; fi
    rm -rf "$dir"
  done
  add_row "vexil k$k best delta ($best_delta)" "$best"

  run_vexil "k $k irregular" "$k" 1 1 0
  grep -q $'^\\*\\*\\*\\*\tk_val = ' "$dir/out.txt" || die "k $k irregular: vexil printed no size report"
  [ "$(stat -c %s "$dir/data5/k${k}_order.dat")" -eq $((nz * 2)) ] || die "k $k irregular: bad band order file"
  # The files as written, which a reader needs; the report's own total leaves out the eqB count word of each
  # snapshot band's record.
  add_row "vexil k$k irregular" "$(($(disk_bytes) + $(manifest_bytes)))"
  rm -rf "$dir"
done

for tool in "gzip -9" "bzip2 -9" "xz -9" "zstd -19"; do
  echo "compressing with $tool ..." >&2
  extra=""
  case $tool in
    xz*) extra="-T1" ;; # one thread, one block: the best xz can do
    zstd*) extra="-q" ;;
  esac
  # shellcheck disable=SC2086
  size=$($tool $extra -c <"$raster" | wc -c) || die "$tool failed on $raster"
  add_row "$tool" "$size"
done

# The compact layout: one file, from the same raw raster.
for shape in "0 0 0" "4 4 3" "8 8 3" "4 4 6"; do
  echo "building compact ${shape// /x} ..." >&2
  # shellcheck disable=SC2086
  "$build_compact" "$raster" "$nx" "$ny" "$nz" $shape 0 "$work/compact.vxc" || die "build_compact failed ($shape)"
  label="compact ${shape// /x}"
  [ "$shape" = "0 0 0" ] && label="compact (default units)"
  add_row "$label" "$(stat -c %s "$work/compact.vxc")"
done

# Tiled GeoTIFFs: GDAL reads the raw raster through an ENVI header beside a link to it.
ln -s "$raster" "$work/raster.raw"
printf 'ENVI\nsamples = %s\nlines = %s\nbands = %s\nheader offset = 0\nfile type = ENVI Standard\ndata type = 12\ninterleave = bsq\nbyte order = 1\n' \
  "$nx" "$ny" "$nz" >"$work/raster.hdr"
geotiff() { # geotiff <compress> <predictor> <interleave> [creation options...]: bytes of that tiled GeoTIFF
  local out="$work/tiled.tif"
  gdal_translate -q -of GTiff -co TILED=YES -co BLOCKXSIZE=256 -co BLOCKYSIZE=256 -co "COMPRESS=$1" \
    -co "PREDICTOR=$2" -co "INTERLEAVE=$3" -co NUM_THREADS=ALL_CPUS "${@:4}" "$work/raster.raw" "$out" >&2 ||
    die "gdal_translate failed ($1, predictor $2, $3 interleave)"
  stat -c %s "$out"
  rm -f "$out"
}
echo "writing GeoTIFFs ..." >&2
reference=$(geotiff ZSTD 2 BAND -co ZSTD_LEVEL=19)
add_row "GeoTIFF ZSTD-19 pred 2 band" "$reference"
best="" best_label=""
for compress in DEFLATE LZW ZSTD; do
  level=()
  case $compress in
    DEFLATE) level=(-co ZLEVEL=9) ;;
    ZSTD) level=(-co ZSTD_LEVEL=19) ;;
  esac
  for predictor in 1 2; do
    for interleave in PIXEL BAND; do
      size=$(geotiff "$compress" "$predictor" "$interleave" "${level[@]}")
      if [ -z "$best" ] || [ "$size" -lt "$best" ]; then
        best=$size best_label="$compress pred $predictor ${interleave,,}"
      fi
    done
  done
done
add_row "GeoTIFF best: $best_label" "$best"

echo "$(basename "$raster"): $nx columns x $ny rows x $nz bands; ratio = size / raw, so smaller is better"
printf 'raw\t%s\n%s' "$raw" "$rows" | awk -F'\t' -v samples="$samples" -v raw="$raw" -v tiff="$reference" '
  BEGIN { printf "%-34s %12s %13s %14s %16s\n", "method", "bytes", "bits/sample", "ratio to raw", "ratio to GeoTIFF" }
  { printf "%-34s %12d %13.3f %14.3f %16.3f\n", $1, $2, $2 * 8 / samples, $2 / raw, $2 / tiff }'
echo "delta 1: the data, Max and Min files of data5/ and the manifest; irregular: the same plus the band order file (k<k>_order.dat)."
echo "best delta: the total vexil reports for that grouping (it does not keep that structure on disk)."
echo "compact: the whole file (header, tables, metadata, directory, units); GeoTIFF: 256 x 256 tiles, the whole file;"
echo "ratio to GeoTIFF: to the ZSTD-19, predictor 2, band-interleaved one."
