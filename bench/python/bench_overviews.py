#!/usr/bin/env python3
"""Overview levels: what a zoomed-out quick look costs, and what the levels cost to store,
beside the GeoTIFF's own overviews measured in the same run.

For each raster (the bundled Landsat 7 sample with its overviews 2 4 8 16, and the sample
enlarged 6 times, tiled 256 x 256 with DEFLATE and given overviews 2 4 8 16 by gdaladdo -r
average), one run prints:
  - stored: the bytes of the levels as a share of the whole file, for the GeoTIFF (its size less
    that of the same file written without overviews) and for vx build's compact file and tree
    directory (less the same built with --no-overviews);
  - quick look at level 3 (1/8 of each side, every band): the bytes the level takes against the
    full raster's (GeoTIFF: its blocks' sizes from the TIFF domain; vexil: the level's compact
    image against the whole structure), and the median time of opening the file and reading the
    whole raster at that size through GDAL (ReadAsArray with buf_xsize / buf_ysize, which takes
    the closest overview of either driver), against a read of the full raster, cold (opened
    each time); plus vexil.open(...).overview(3)[:] from Python.
Every figure is also a ratio to the GeoTIFF's.

    PYTHONPATH=build/python GDAL_DRIVER_PATH=build/src/gdal_driver \\
        /usr/bin/python3 bench/python/bench_overviews.py --build build
"""

import argparse
import os
import statistics
import subprocess
import tempfile
import time

from osgeo import gdal

import vexil

gdal.UseExceptions()
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SAMPLE = os.path.join(ROOT, "samples", "landsat7_349x352x6.tif")
LEVEL = 3


def run(*argv):
    subprocess.run(argv, check=True, capture_output=True)


def size_of(path):
    if os.path.isdir(path):
        return sum(os.path.getsize(os.path.join(path, n)) for n in os.listdir(path))
    return os.path.getsize(path)


def median_time(f, repeat):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        f()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def tiff_block_bytes(band):
    """Bytes of every block of a GeoTIFF band (the TIFF domain's BLOCK_SIZE items)."""
    bx, by = band.GetBlockSize()
    total = 0
    for y in range((band.YSize + by - 1) // by):
        for x in range((band.XSize + bx - 1) // bx):
            total += int(band.GetMetadataItem(f"BLOCK_SIZE_{x}_{y}", "TIFF") or 0)
    return total


def gdal_read(path, size):
    """Open, read every band at `size` (nx, ny; None: the full raster), close."""
    def read():
        ds = gdal.Open(path)
        nx, ny = size or (ds.RasterXSize, ds.RasterYSize)
        ds.ReadAsArray(buf_xsize=nx, buf_ysize=ny)
        ds = None
    return read


def measure(name, tif, work, vx, repeat):
    bare = os.path.join(work, f"{name}-bare.tif")
    src = gdal.Open(tif)
    band = src.GetRasterBand(1)
    options = ["TILED=YES", "BLOCKXSIZE=256", "BLOCKYSIZE=256"] if band.GetBlockSize()[0] != src.RasterXSize else []
    compression = src.GetMetadataItem("COMPRESSION", "IMAGE_STRUCTURE")
    if compression:
        options.append(f"COMPRESS={compression}")
    gdal.Translate(bare, src, creationOptions=options)
    paths = {}
    for layout, suffix in (("compact", ".vxc"), ("tree", "/")):
        for keep in (True, False):
            out = os.path.join(work, f"{name}-{layout}-{'levels' if keep else 'bare'}{suffix}")
            run(vx, "build", tif, "-o", out, "-q", *([] if keep else ["--no-overviews"]))
            paths[layout, keep] = out.rstrip("/")
    print(f"\n{name}: {src.RasterXSize} x {src.RasterYSize} x {src.RasterCount}, overviews "
          + ", ".join(f"{band.GetOverview(i).XSize}x{band.GetOverview(i).YSize}" for i in range(band.GetOverviewCount())))

    tif_share = 1 - size_of(bare) / size_of(tif)
    print(f"  stored share of the levels: GeoTIFF {100 * tif_share:.1f}% of {size_of(tif)} bytes")
    for layout in ("compact", "tree"):
        whole = size_of(paths[layout, True])
        share = 1 - size_of(paths[layout, False]) / whole
        print(f"    vexil {layout}: {100 * share:.1f}% of {whole} bytes (x{share / tif_share:.2f} the GeoTIFF's share;"
              f" file x{whole / size_of(tif):.2f} the GeoTIFF's)")

    # Pixel-interleaved blocks hold every band: band 1's blocks are all of them.
    bands = [1] if src.GetMetadataItem("INTERLEAVE", "IMAGE_STRUCTURE") == "PIXEL" else range(1, src.RasterCount + 1)
    tif_level = sum(tiff_block_bytes(src.GetRasterBand(b).GetOverview(LEVEL - 1)) for b in bands)
    tif_full = sum(tiff_block_bytes(src.GetRasterBand(b)) for b in bands)
    level_size = (band.GetOverview(LEVEL - 1).XSize, band.GetOverview(LEVEL - 1).YSize)
    with vexil.open(paths["compact", True]) as s:
        with s.overview(LEVEL) as lvl:
            vx_level = lvl.stored_nbytes
        vx_full = s.stored_nbytes
    print(f"  quick look at level {LEVEL}: bytes of the level / of the full raster: GeoTIFF {tif_level} / {tif_full}"
          f" = {tif_level / tif_full:.3f}; vexil {vx_level} / {vx_full} = {vx_level / vx_full:.3f}"
          f" (level x{vx_level / tif_level:.2f} the GeoTIFF's)")
    t_tif = median_time(gdal_read(tif, level_size), repeat)
    t_tif_full = median_time(gdal_read(tif, None), repeat)
    print(f"    GDAL open + read, GeoTIFF: level {1e3 * t_tif:.2f} ms, full {1e3 * t_tif_full:.2f} ms"
          f" (level/full {t_tif / t_tif_full:.3f})")
    for layout in ("compact", "tree"):
        p = paths[layout, True]
        t = median_time(gdal_read(p, level_size), repeat)
        t_full = median_time(gdal_read(p, None), repeat)
        t_bare = median_time(gdal_read(paths[layout, False], level_size), repeat)
        print(f"    GDAL open + read, vexil {layout}: level {1e3 * t:.2f} ms (x{t / t_tif:.2f} the GeoTIFF's),"
              f" full {1e3 * t_full:.2f} ms (x{t_full / t_tif_full:.2f}), level/full {t / t_full:.3f};"
              f" the same quick look without stored levels {1e3 * t_bare:.2f} ms (x{t_bare / t:.1f} the level's)")
        t_py = median_time(lambda: vexil.open(p).overview(LEVEL)[:], repeat)
        print(f"    Python vexil.open().overview({LEVEL})[:], {layout}: {1e3 * t_py:.2f} ms (x{t_py / t_tif:.2f} the"
              f" GeoTIFF's GDAL read)")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build"), help="the build tree (for vx)")
    parser.add_argument("--repeat", type=int, default=15)
    args = parser.parse_args()
    vx = os.path.join(args.build, "src", "vx", "vx")
    with tempfile.TemporaryDirectory() as work:
        measure("sample", SAMPLE, work, vx, args.repeat)
        large = os.path.join(work, "large.tif")
        gdal.Translate(large, SAMPLE, widthPct=600, heightPct=600, resampleAlg="bilinear",
                       creationOptions=["TILED=YES", "BLOCKXSIZE=256", "BLOCKYSIZE=256", "COMPRESS=DEFLATE"])
        ds = gdal.Open(large, gdal.GA_Update)
        ds.BuildOverviews("AVERAGE", [2, 4, 8, 16])
        ds = None
        measure("sample x6", large, work, vx, args.repeat)


if __name__ == "__main__":
    main()
