#!/usr/bin/env python3
"""Reads through the Python package against the usual ways of holding a raster.

For each raster (the bundled Landsat 7 sample, and a synthetic cube from make_test_cube), one
run prints the median time of:
  - a 256 x 256 window of one band and of all bands into numpy: vexil in each layout the library
    writes (warm: one open handle; cold: open, read, close each time), numpy slicing of the raw raster in memory (the limit),
    and rasterio's window read of a GeoTIFF tiled 256 x 256 with ZSTD and PREDICTOR=2 (made with
    gdal_translate; warm: one open dataset whose tiles GDAL's block cache holds; open: a dataset
    already open, the window's tiles decoded; cold: reopened each time);
  - a value search (coordinates of every cell in a range) and a count, beside
    numpy.nonzero((a >= lo) & (a <= hi)) and numpy.count_nonzero on the raster in memory;
and each time as a ratio to numpy's. Windows start at random places (fixed seed), not on tiles.

    PYTHONPATH=build/python /usr/bin/python3 bench/python/bench_read.py --build build

The tools (make_test_cube, gdal_translate) and the structures live in a temporary directory.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import warnings

import numpy as np
import rasterio
import rasterio.errors
from rasterio.windows import Window

import vexil

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SAMPLE = os.path.join(ROOT, "samples", "landsat7_349x352x6.be16")
WINDOW = 256


def median_seconds(fn, repeats):
    times = []
    for i in range(repeats):
        started = time.perf_counter()
        fn(i)
        times.append(time.perf_counter() - started)
    return statistics.median(times)


def write_geotiff(a, path, work):
    """The raster as a GeoTIFF tiled 256 x 256, ZSTD with the horizontal predictor."""
    plain = os.path.join(work, "plain.tif")
    with rasterio.open(plain, "w", driver="GTiff", width=a.shape[2], height=a.shape[1], count=a.shape[0],
                       dtype=a.dtype.name) as dst:
        dst.write(a)
    subprocess.run(["gdal_translate", "-q", "-co", "TILED=YES", "-co", "BLOCKXSIZE=256", "-co", "BLOCKYSIZE=256",
                    "-co", "COMPRESS=ZSTD", "-co", "PREDICTOR=2", plain, path], check=True)
    os.remove(plain)


def build_structures(name, a, work):
    """{layout: (path, seconds to build)} for the layouts this library writes."""
    built = {}
    for layout, suffix in (("tree", ".vx"), ("compact", ".vxc")):
        path = os.path.join(work, name + suffix)
        started = time.perf_counter()
        try:
            vexil.build(a, path, layout=layout).close()
        except ValueError as e:  # a library without the compact writer
            print(f"  ({layout} layout skipped: {e})")
            continue
        built[layout] = (path, time.perf_counter() - started)
    return built


def bench_raster(name, a, work, repeats):
    nz, ny, nx = a.shape
    few = max(3, repeats // 4)
    tif = os.path.join(work, name + ".tif")
    write_geotiff(a, tif, work)
    print(f"\n{name}: {nz} bands x {ny} rows x {nx} columns, raw {a.nbytes} bytes; GeoTIFF {os.path.getsize(tif)} "
          f"bytes ({os.path.getsize(tif) / a.nbytes:.3f})")
    structures = {}
    for layout, (path, seconds) in build_structures(name, a, work).items():
        structures[layout] = (path, vexil.open(path))
        nbytes = structures[layout][1].stored_nbytes
        print(f"  vexil {layout}: {nbytes} bytes ({nbytes / a.nbytes:.3f}), built in {seconds:.2f} s")
    rng = np.random.default_rng(1)
    w, h = min(WINDOW, nx), min(WINDOW, ny)
    corners = [(int(rng.integers(0, nx - w + 1)), int(rng.integers(0, ny - h + 1))) for _ in range(repeats)]
    dataset = rasterio.open(tif)
    print(f"{'':46s}{'median':>14s}{'/ numpy':>10s}")

    def row(label, seconds, reference):
        ratio = seconds / reference
        print(f"  {label:44s}{seconds * 1e6:11.1f} us{ratio:10.{0 if ratio >= 100 else 1 if ratio >= 10 else 2}f}")

    for bands_label, zsel, rio_bands in (("one band", 0, 1), ("all bands", slice(None), None)):
        def numpy_read(i):
            x0, y0 = corners[i]
            return np.array(a[zsel, y0:y0 + h, x0:x0 + w])

        def warm_read(s):
            def read(i):
                x0, y0 = corners[i]
                return s[zsel, y0:y0 + h, x0:x0 + w]
            return read

        def cold_read(path):
            def read(i):
                x0, y0 = corners[i]
                with vexil.open(path) as cold:
                    return cold[zsel, y0:y0 + h, x0:x0 + w]
            return read

        def rasterio_warm(i):
            x0, y0 = corners[i]
            return dataset.read(rio_bands, window=Window(x0, y0, w, h))

        def rasterio_cold(i):
            x0, y0 = corners[i]
            with rasterio.open(tif) as cold:
                return cold.read(rio_bands, window=Window(x0, y0, w, h))

        def rasterio_first_read():
            """Each window read once from a dataset opened (untimed) just before: its tiles decoded."""
            times = []
            for x0, y0 in corners:
                with rasterio.open(tif) as fresh:
                    started = time.perf_counter()
                    fresh.read(rio_bands, window=Window(x0, y0, w, h))
                    times.append(time.perf_counter() - started)
            return statistics.median(times)

        for i in range(repeats):  # same answers, and every window read once before timing
            for _, s in structures.values():
                np.testing.assert_array_equal(warm_read(s)(i), numpy_read(i))
            np.testing.assert_array_equal(rasterio_warm(i), numpy_read(i))
        reference = median_seconds(numpy_read, repeats)
        print(f" {w} x {h} window, {bands_label}")
        row("numpy slice of the raster in memory", reference, reference)
        for layout, (path, s) in structures.items():
            row(f"vexil {layout}, warm (one open structure)", median_seconds(warm_read(s), repeats), reference)
            row(f"vexil {layout}, cold (open, read, close)", median_seconds(cold_read(path), few), reference)
        row("rasterio tiled GeoTIFF, warm (tiles cached)", median_seconds(rasterio_warm, repeats), reference)
        row("rasterio tiled GeoTIFF, open, tiles decoded", rasterio_first_read(), reference)
        row("rasterio tiled GeoTIFF, cold (reopened)", median_seconds(rasterio_cold, few), reference)

    # Threads: the library releases the GIL, so windows read by several threads overlap. Each
    # thread reads `repeats` windows of one band; the best of three runs counts.
    for layout, (_, s) in structures.items():
        def read_share(first):
            for i in range(repeats):
                x0, y0 = corners[(first + i) % repeats]
                s[0, y0:y0 + h, x0:x0 + w]

        rates = []
        for count in (1, 2, 4, 8):
            best = float("inf")
            for _ in range(3):
                workers = [threading.Thread(target=read_share, args=(t * 7,)) for t in range(count)]
                started = time.perf_counter()
                for t in workers:
                    t.start()
                for t in workers:
                    t.join()
                best = min(best, time.perf_counter() - started)
            rates.append((count, count * repeats / best))
        print(f" vexil {layout}, windows of one band per second: "
              + ", ".join(f"{c} thread{'s' if c > 1 else ''} {r:.0f} ({r / rates[0][1]:.2f})" for c, r in rates))

    # A selective range (about 1 cell in 1000) and a broad one (about a quarter of the cells).
    for label, q_lo, q_hi in (("selective search", 0.999, 1.0), ("broad search", 0.5, 0.75)):
        lo, hi = (int(v) for v in np.quantile(a, [q_lo, q_hi]))
        want = np.array(np.nonzero((a >= lo) & (a <= hi)))
        for _, s in structures.values():
            assert np.array_equal(np.array(s.search(lo, hi)), want)
        reference = median_seconds(lambda i: np.nonzero((a >= lo) & (a <= hi)), few)
        count_reference = median_seconds(lambda i: np.count_nonzero((a >= lo) & (a <= hi)), few)
        print(f" {label}: {lo} <= value <= {hi}, {want.shape[1]} cells ({want.shape[1] / a.size:.4%})")
        row("numpy.nonzero((a >= lo) & (a <= hi))", reference, reference)
        for layout, (_, s) in structures.items():
            row(f"vexil {layout} search, raster order", median_seconds(lambda i: s.search(lo, hi), few), reference)
            row(f"vexil {layout} search, sort=False",
                median_seconds(lambda i: s.search(lo, hi, sort=False), few), reference)
        row("numpy.count_nonzero (count reference)", count_reference, count_reference)
        for layout, (_, s) in structures.items():
            row(f"vexil {layout} count", median_seconds(lambda i: s.count(lo, hi), few), count_reference)
    for _, s in structures.values():
        s.close()
    dataset.close()


def main():
    warnings.simplefilter("ignore", rasterio.errors.NotGeoreferencedWarning)
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"), help="the CMake build (for make_test_cube)")
    parser.add_argument("--cube", default="2048,2048,8", help="nx,ny,nz of the synthetic cube ('' for none)")
    parser.add_argument("--repeats", type=int, default=40)
    args = parser.parse_args()
    print(f"vexil Python read benchmark, {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}, "
          f"{os.uname().nodename}, {os.cpu_count()} cores, numpy {np.__version__}, rasterio {rasterio.__version__}, "
          f"GDAL {rasterio.__gdal_version__}")
    with tempfile.TemporaryDirectory(prefix="vexil_bench_") as work:
        landsat = np.fromfile(SAMPLE, dtype=">u2").reshape(6, 352, 349).astype(np.uint16)
        bench_raster("landsat7 sample", landsat, work, args.repeats)
        if args.cube:
            nx, ny, nz = (int(v) for v in args.cube.split(","))
            cube_file = os.path.join(work, "cube.be16")
            tool = os.path.join(args.build, "src", "tools", "make_test_cube")
            subprocess.run([tool, cube_file, str(nx), str(ny), str(nz), "1"], check=True, stdout=subprocess.DEVNULL)
            cube = np.fromfile(cube_file, dtype=">u2").reshape(nz, ny, nx).astype(np.uint16)
            os.remove(cube_file)
            bench_raster(f"synthetic cube (make_test_cube, seed 1)", cube, work, args.repeats)


if __name__ == "__main__":
    sys.exit(main())
