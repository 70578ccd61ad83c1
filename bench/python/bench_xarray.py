#!/usr/bin/env python3
"""A 256 x 256 window through xarray: engine="vexil" against rioxarray on a GeoTIFF.

One synthetic raster (smooth int16 bands with nodata patches, georeferenced) is written as a
GeoTIFF tiled 256 x 256 with DEFLATE and the horizontal predictor, and built as a vexil
structure in each layout. One run prints the median time of
    open_dataset(...)["band_data"].isel(band=..., y=window, x=window).values
(nodata masked: engine vexil's default, rioxarray's masked=True) for one band and for all bands,
warm (one open dataset, windows at random places) and cold (open, read, close each time), and
each vexil time as a ratio to rioxarray's in the same run.

    PYTHONPATH=build/python /usr/bin/python3 bench/python/bench_xarray.py [--side 2048] [--bands 6]
"""

import argparse
import os
import statistics
import tempfile
import time
import warnings

import numpy as np
import rasterio
import rioxarray
import xarray as xr

import vexil

WINDOW = 256
NODATA = -9999


def median_seconds(fn, repeats):
    times = []
    for i in range(repeats):
        started = time.perf_counter()
        fn(i)
        times.append(time.perf_counter() - started)
    return statistics.median(times)


def make_raster(bands, side, seed=5):
    """Smooth fields plus a little noise, with square nodata patches."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:side, 0:side] / side
    a = np.empty((bands, side, side), np.int16)
    for b in range(bands):
        field = 2000 * np.sin(6 * x + b) * np.cos(4 * y - b) + rng.normal(0, 20, size=(side, side))
        a[b] = field.round().astype(np.int16)
    for _ in range(20):
        r, c = rng.integers(0, side - 64, size=2)
        a[:, r:r + 64, c:c + 64] = NODATA
    return a


def write_geotiff(a, path):
    nz, ny, nx = a.shape
    profile = dict(driver="GTiff", width=nx, height=ny, count=nz, dtype="int16", nodata=NODATA, crs="EPSG:32633",
                   transform=rasterio.transform.from_origin(500000.0, 4200000.0, 10.0, 10.0), tiled=True,
                   blockxsize=256, blockysize=256, compress="DEFLATE", predictor=2)
    with rasterio.open(path, "w", **profile) as dst:
        dst.write(a)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--side", type=int, default=2048)
    parser.add_argument("--bands", type=int, default=6)
    parser.add_argument("--repeats", type=int, default=30)
    args = parser.parse_args()
    warnings.simplefilter("ignore")

    a = make_raster(args.bands, args.side)
    rng = np.random.default_rng(11)
    starts = rng.integers(0, args.side - WINDOW, size=(args.repeats, 2))
    with tempfile.TemporaryDirectory(prefix="bench_xarray_") as work:
        tif = os.path.join(work, "scene.tif")
        write_geotiff(a, tif)
        paths = {"tree": os.path.join(work, "scene"), "compact": os.path.join(work, "scene.vxc")}
        for layout, path in paths.items():
            vexil.build(tif, path, layout=layout).close()
        print(f"{args.bands} bands x {args.side} x {args.side} int16; GeoTIFF {os.path.getsize(tif)} bytes; "
              f"{args.repeats} windows of {WINDOW} x {WINDOW}, median seconds")

        def opener(name):
            if name == "rioxarray":
                return lambda: rioxarray.open_rasterio(tif, masked=True)
            return lambda: xr.open_dataset(paths[name], engine="vexil")["band_data"]

        def window(da, i, bands):
            r, c = starts[i]
            return da.isel(band=bands, y=slice(r, r + WINDOW), x=slice(c, c + WINDOW)).values

        reference = None
        for bands, label in ((0, "one band"), (slice(None), "all bands")):
            for mode in ("warm", "cold"):
                results = {}
                for name in ("rioxarray", "tree", "compact"):
                    open_one = opener(name)
                    if mode == "warm":
                        da = open_one()
                        window(da, 0, bands)  # the first read opens files and fills caches
                        results[name] = median_seconds(lambda i: window(da, i, bands), args.repeats)
                        if reference is None or name == "rioxarray":
                            reference = window(da, 3, bands)
                        else:  # the same values, or the timing means nothing
                            np.testing.assert_array_equal(window(da, 3, bands), reference)
                        da.close()
                    else:
                        def cold(i):
                            da = open_one()
                            window(da, i, bands)
                            da.close()

                        results[name] = median_seconds(cold, args.repeats)
                base = results["rioxarray"]
                print(f"  {label:9s} {mode}: rioxarray {base:.5f}; "
                      + "; ".join(f"vexil {n} {results[n]:.5f} ({results[n] / base:.2f} x rioxarray)"
                                  for n in ("tree", "compact")))


if __name__ == "__main__":
    main()
