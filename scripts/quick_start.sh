#!/usr/bin/env bash
# The quick start of vx: builds vx in the Release tree build/ (preset release), stores the bundled Landsat 7 GeoTIFF
# as a structure in run-vx/scene.vxc (one compact file), describes it, reads one cell, exports it back to a GeoTIFF and
# checks that the export holds the same pixels and georeferencing as the input.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
run="$root/run-vx"
sample="$root/samples/landsat7_349x352x6.tif"
step() { printf '==> %s\n' "$*"; }
trap 'echo "FAILED: the step above did not complete" >&2' ERR

step "building vx (Release) in build/"
"$root/scripts/preset_build.sh" release vx >/dev/null
vx="$build/src/vx/vx"
rm -rf "$run"
mkdir -p "$run"
cd "$run"

step "vx build $(basename "$sample") -o scene.vxc"
"$vx" build "$sample" -o scene.vxc
step "vx info scene.vxc"
"$vx" info scene.vxc
step "vx cell scene.vxc 100 200 4   (column 100, row 200, band 4; gdallocationinfo says $(gdallocationinfo -valonly -b 4 "$sample" 100 200))"
"$vx" cell scene.vxc 100 200 4
step "vx export scene.vxc back.tif"
"$vx" export scene.vxc back.tif

step "comparing back.tif with the input: pixels (as raw samples) and gdalinfo -json"
gdal_translate -q -of ENVI "$sample" in.raw
gdal_translate -q -of ENVI back.tif back.raw
cmp in.raw back.raw
strip_names() { /usr/bin/python3 -c 'import json, sys; d = json.load(sys.stdin); [d.pop(k, None) for k in ("description", "files")]; print(json.dumps(d, indent=1))'; }
diff <(gdalinfo -json -checksum "$sample" | strip_names) <(gdalinfo -json -checksum back.tif | strip_names)
echo "back.tif holds the input's pixels and georeferencing, byte for byte and field for field"
