#!/usr/bin/env bash
# A user's first builds beside their own GeoTIFFs, in one run: the bundled sample (its own GeoTIFF as
# shipped) and a 2000 x 2000 x 20 Int16 raster (its GeoTIFF tiled, DEFLATE, PREDICTOR=2, as GDAL users
# commonly write one). For each: bytes of vx build's default file against the GeoTIFF, then the whole
# process of opening and reading one cell (vx cell against gdallocationinfo) and one 256 x 256 window
# of one band written to a GeoTIFF (vx window -o against gdal_translate -srcwin), timed by farm-bench
# in turn. Usage: scripts/first_use_figures.sh [build directory, default build/]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
vx="$build/src/vx/vx"
cube="$build/src/tools/make_test_cube"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

cp "$root/samples/landsat7_349x352x6.tif" sample.tif
"$cube" cube.be16 2000 2000 20 7 >/dev/null
printf 'ENVI\nsamples = 2000\nlines = 2000\nbands = 20\nheader offset = 0\ndata type = 12\ninterleave = bsq\nbyte order = 1\n' >cube.hdr
gdal_translate -q -ot Int16 -scale 0 4095 -2000 2095 -co TILED=YES -co COMPRESS=DEFLATE -co PREDICTOR=2 \
  cube.be16 grid.tif

for name in sample grid; do
  "$vx" build "$name.tif" -o "$name.vxc" -q
  ours=$(stat -c %s "$name.vxc")
  theirs=$(stat -c %s "$name.tif")
  echo "== $name: vx build's default file $ours bytes, the user's GeoTIFF $theirs bytes, ratio $(python3 -c "print(f'{$ours / $theirs:.3f}')")"
  echo "-- open and one cell: vx cell (A) against gdallocationinfo (B)"
  farm-bench -n 9 --vs "gdallocationinfo -valonly -b 3 $name.tif 100 200" -- "$vx" cell "$name.vxc" 100 200 3 |
    grep -E "wall|peak"
  echo "-- one 256 x 256 window of band 3 to a GeoTIFF: vx window -o (A) against gdal_translate -srcwin (B)"
  farm-bench -n 9 --vs "gdal_translate -q -b 3 -srcwin 40 60 256 256 $name.tif b.tif" -- \
    "$vx" window "$name.vxc" --x 40 --y 60 --width 256 --height 256 --bands 3 -o a.tif --force | grep -E "wall|peak"
done
