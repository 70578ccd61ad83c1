#!/usr/bin/python3
"""float_sizes.py [vx]: bits per value of the compact layout on Float32 rasters beside GeoTIFFs and a
byte shuffle, all measured in one run (not a test: run it by hand, it takes about a minute).

Rasters, made here:
  smooth   a smooth Float32 field of 1440 x 721 (a quarter-degree global grid): a sum of slow
           waves plus a gentle trend, as climate model output looks;
  affine   the sample Landsat scene's six 16-bit bands (samples/landsat7_349x352x6.tif) as
           reflectance, DN x 2.75e-5 - 0.2 computed in float32, and those 16-bit DNs themselves.
Peers of each: GeoTIFF with ZSTD, LZMA and DEFLATE at their highest levels with PREDICTOR=3 (the
floating-point predictor), 256 x 256 tiles; LERC_ZSTD with MAX_Z_ERROR=0 (lossless) when GDAL
has LERC; and a byte shuffle (the values' bytes grouped by position) through zstd -19.
Prints one table: bits per value, and each size over the compact file's. The affine floats must
cost within 5 % of their integers (checked; exit status 1 otherwise).
"""
import os
import subprocess
import sys
import tempfile

import numpy as np
from osgeo import gdal

gdal.UseExceptions()
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
VX = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "src", "vx", "vx")


def smooth_field():
    lat = np.linspace(-90, 90, 721)[:, None]
    lon = np.linspace(0, 360, 1440, endpoint=False)[None, :]
    r = np.radians
    field = (288 - 30 * np.sin(r(lat)) ** 2 + 8 * np.cos(r(lon) * 2) * np.cos(r(lat)) +
             3 * np.sin(r(lon) * 5 + r(lat) * 3) + 1.5 * np.cos(r(lat) * 7 - r(lon) * 4))
    return field.astype(np.float32)[None, :, :]


def landsat_dn():
    return gdal.Open(os.path.join(ROOT, "samples", "landsat7_349x352x6.tif")).ReadAsArray().astype(np.uint16)


def write_tiff(path, array, options):
    nz, ny, nx = array.shape
    types = {np.dtype(np.float32): gdal.GDT_Float32, np.dtype(np.uint16): gdal.GDT_UInt16}
    ds = gdal.GetDriverByName("GTiff").Create(path, nx, ny, nz, types[array.dtype], options)
    for z in range(nz):
        ds.GetRasterBand(z + 1).WriteArray(array[z])
    ds = None
    return os.path.getsize(path)


def vx_size(tiff, out):
    subprocess.run([VX, "build", tiff, "-o", out, "--force", "-q"], check=True)
    return os.path.getsize(out)


def shuffle_zstd(array, path):
    raw = np.ascontiguousarray(array).view(np.uint8).reshape(-1, array.dtype.itemsize)
    shuffled = np.ascontiguousarray(raw.T)
    shuffled.tofile(path)
    subprocess.run(["zstd", "-q", "-f", "-19", path, "-o", path + ".zst"], check=True)
    return os.path.getsize(path + ".zst")


def has_lerc():
    options = gdal.GetDriverByName("GTiff").GetMetadataItem("DMD_CREATIONOPTIONLIST") or ""
    return "LERC_ZSTD" in options


def measure(name, array, work):
    tiled = ["TILED=YES", "BLOCKXSIZE=256", "BLOCKYSIZE=256"]
    source = os.path.join(work, name + ".tif")
    write_tiff(source, array, tiled)
    rows = [("compact layout (vx build)", vx_size(source, os.path.join(work, name + ".vxc")))]
    predictor = "3" if array.dtype == np.float32 else "2"
    for codec, level in (("ZSTD", "ZSTD_LEVEL=22"), ("LZMA", "LZMA_PRESET=9"), ("DEFLATE", "ZLEVEL=9")):
        size = write_tiff(os.path.join(work, name + "_" + codec + ".tif"), array,
                          tiled + ["COMPRESS=" + codec, "PREDICTOR=" + predictor, level])
        rows.append(("GeoTIFF %s, predictor %s" % (codec, predictor), size))
    if has_lerc():
        size = write_tiff(os.path.join(work, name + "_lerc.tif"), array,
                          tiled + ["COMPRESS=LERC_ZSTD", "MAX_Z_ERROR=0", "ZSTD_LEVEL=22"])
        rows.append(("GeoTIFF LERC_ZSTD, max error 0", size))
    rows.append(("byte shuffle + zstd -19", shuffle_zstd(array, os.path.join(work, name + ".shuffled"))))
    return rows


def main():
    values = {}
    with tempfile.TemporaryDirectory() as work:
        dn = landsat_dn()
        reflectance = dn.astype(np.float32) * np.float32(2.75e-5) + np.float32(-0.2)
        tables = [("smooth Float32 1440 x 721", smooth_field()),
                  ("affine Float32 reflectance of the Landsat sample 349 x 352 x 6", reflectance),
                  ("its UInt16 DNs", dn)]
        for i, (title, array) in enumerate(tables):
            rows = measure("raster%d" % i, array, work)
            count = array.size
            compact = rows[0][1]
            values[title] = compact
            print("%s: %d values" % (title, count))
            for label, size in rows:
                print("  %-34s %10d bytes %7.3f bits/value %7.3f x the compact file" %
                      (label, size, 8.0 * size / count, size / compact))
    floats, integers = values[tables[1][0]], values[tables[2][0]]
    ratio = floats / integers
    print("affine floats / their integers: %.4f" % ratio)
    return 0 if ratio <= 1.05 else 1


if __name__ == "__main__":
    sys.exit(main())
