#!/usr/bin/env python3
"""Means of a large raster with dask on a LocalCluster: vexil structures against rioxarray.

One synthetic raster (by default 8 bands x 5000 x 6000 int16, 480 MB raw: smooth fields plus
noise, with nodata in square patches and in scattered cells) is written as a GeoTIFF tiled
256 x 256 with ZSTD, the horizontal predictor and one band per plane (what a user reading band
by band would write), and built from that GeoTIFF as a compact structure and, unless
--no-tree, a tree structure. On one distributed.LocalCluster(n_workers=4, threads_per_worker=1)
listening on 127.0.0.1, one run times the mean of one band and of the whole raster, nodata left
out, through
    xr.open_dataset(structure, engine="vexil", chunks=...)["band_data"]   (NaN for nodata)
    vexil.dask.from_structure(structure, chunks=...)                      (masked here)
    rioxarray.open_rasterio(geotiff, chunks=..., mask_and_scale=True)     (NaN for nodata)
on all four workers and on one of them (the tasks restricted to it). Each series starts on
new workers: its first compute opens the files and fills no cache yet (cold), the next
ones, on the dataset opened for the first, find the handles open and GDAL's block cache
filled (warm). The first time includes opening the dataset in this process. Every mean is checked
against numpy's masked mean of the raster in memory; times are printed with their ratio to
rioxarray's in the same run. The cluster is closed and the files deleted at the end.

    PYTHONPATH=build/python /usr/bin/python3 bench/python/bench_cluster.py [--bands 8] [--rows 5000]
        [--cols 6000] [--repeats 3] [--no-tree] [--dir /tmp]
"""

import argparse
import os
import signal
import statistics
import sys
import tempfile
import time
import warnings

import numpy as np

NODATA = -9999
TILE = 256
BAND = 2  # the band of the one-band mean


def make_raster(bands, rows, cols, seed=7):
    """Smooth fields of a few thousand with noise of a few tens, so that the raster compresses
    as real imagery does, and NODATA in square patches and in 0.1 % of cells at random."""
    rng = np.random.default_rng(seed)
    y = np.linspace(0.0, 1.0, rows, dtype=np.float32)[:, None]
    x = np.linspace(0.0, 1.0, cols, dtype=np.float32)[None, :]
    a = np.empty((bands, rows, cols), np.int16)
    for b in range(bands):
        field = 3000 + 1500 * np.sin(7 * x + b) * np.cos(5 * y - 0.5 * b) + 300 * np.sin(40 * x * y + b)
        field += rng.normal(0, 25, size=(rows, cols)).astype(np.float32)
        a[b] = np.rint(field).astype(np.int16)
    for _ in range(max(4, rows * cols // 750_000)):
        r, c = rng.integers(0, rows - 200), rng.integers(0, cols - 200)
        a[:, r:r + 200, c:c + 200] = NODATA
    scattered = rng.random((rows, cols)) < 0.001
    a[:, scattered] = NODATA
    return a


def write_geotiff(a, path):
    import rasterio
    from rasterio.transform import from_origin

    nz, ny, nx = a.shape
    profile = dict(driver="GTiff", width=nx, height=ny, count=nz, dtype="int16", nodata=NODATA, crs="EPSG:32633",
                   transform=from_origin(500000.0, 4200000.0, 10.0, 10.0), tiled=True, blockxsize=TILE,
                   blockysize=TILE, compress="ZSTD", predictor=2, interleave="band", BIGTIFF="IF_SAFER")
    with rasterio.open(path, "w", **profile) as dst:
        dst.write(a)


def reference_means(a):
    """(mean of band BAND, mean of all bands) with NODATA left out, in float64."""
    masked = np.ma.masked_equal(a, NODATA)
    return float(masked[BAND].mean(dtype=np.float64)), float(masked.mean(dtype=np.float64))


def _sum_and_count(block):
    """(sum, count) of a chunk's samples other than NODATA, in int64, shaped as one cell of a
    new last axis of 2."""
    valid = block != NODATA
    totals = np.array([np.where(valid, block, 0).sum(dtype=np.int64), np.count_nonzero(valid)], np.int64)
    return totals.reshape((1,) * block.ndim + (2,))


def masked_mean(raw):
    """Mean of a raw int16 dask array without NODATA, exact: each chunk's int64 sum and count in
    one task (no float copy of the samples, no mask passed between tasks), then their totals."""
    parts = raw.map_blocks(_sum_and_count, new_axis=raw.ndim, dtype=np.int64,
                           chunks=tuple((1,) * n for n in raw.numblocks) + ((2,),))
    totals = parts.sum(axis=tuple(range(raw.ndim)))
    return totals[0] / totals[1]


def readers(paths, chunks):
    """name -> function opening the files, giving (band mean, whole mean) as lazy 0-d dask
    arrays."""
    import rioxarray
    import xarray as xr

    import vexil.dask as vd

    nz, cy, cx = chunks
    xchunks = {"band": nz, "y": cy, "x": cx}

    def through_xarray(path):
        def means():
            v = xr.open_dataset(path, engine="vexil", chunks=xchunks)["band_data"]
            return v.isel(band=BAND).mean().data, v.mean().data
        return means

    def through_dask(path):
        def means():
            raw = vd.from_structure(path, chunks=chunks)
            return masked_mean(raw[BAND]), masked_mean(raw)
        return means

    def through_rioxarray():
        v = rioxarray.open_rasterio(paths["geotiff"], chunks=xchunks, mask_and_scale=True, lock=False)
        return v.isel(band=BAND).mean().data, v.mean().data

    found = {"rioxarray, GeoTIFF": through_rioxarray}
    for layout in ("compact", "tree"):
        if layout in paths:
            found[f"vexil {layout}, xarray"] = through_xarray(paths[layout])
            found[f"vexil {layout}, from_structure"] = through_dask(paths[layout])
    return found


def file_bytes(path):
    if os.path.isdir(path):
        return sum(os.path.getsize(os.path.join(path, f)) for f in os.listdir(path))
    return os.path.getsize(path)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bands", type=int, default=8)
    parser.add_argument("--rows", type=int, default=5000)
    parser.add_argument("--cols", type=int, default=6000)
    parser.add_argument("--chunk", type=int, default=1024, help="rows and columns of a chunk")
    parser.add_argument("--chunk-bands", type=int, default=1)
    parser.add_argument("--repeats", type=int, default=3, help="computes per series, the first one cold")
    parser.add_argument("--workers", type=int, default=4)
    parser.add_argument("--build-threads", type=int, default=4)
    parser.add_argument("--no-tree", action="store_true", help="leave the tree structure out")
    parser.add_argument("--dir", default=None, help="where the files are written (a temporary folder in it)")
    args = parser.parse_args()
    warnings.simplefilter("ignore")
    # A run stopped with SIGTERM still leaves through the with blocks: cluster closed, files deleted.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))

    import vexil

    started = time.perf_counter()
    a = make_raster(args.bands, args.rows, args.cols)
    expected = reference_means(a)
    print(f"raster {a.shape} int16, {a.nbytes / 1e6:.0f} MB raw, {np.count_nonzero(a == NODATA) / a.size:.2%} nodata,"
          f" made in {time.perf_counter() - started:.1f} s")
    chunks = (args.chunk_bands, args.chunk, args.chunk)
    with tempfile.TemporaryDirectory(prefix="bench_cluster_", dir=args.dir) as work:
        paths = {"geotiff": os.path.join(work, "scene.tif")}
        started = time.perf_counter()
        write_geotiff(a, paths["geotiff"])
        print(f"GeoTIFF (tiled {TILE}, ZSTD, predictor 2): {file_bytes(paths['geotiff']) / a.nbytes:.3f} of raw,"
              f" written in {time.perf_counter() - started:.1f} s")
        del a
        layouts = ["compact"] + ([] if args.no_tree else ["tree"])
        for layout in layouts:
            out = os.path.join(work, "scene.vxc" if layout == "compact" else "scene")
            started = time.perf_counter()
            vexil.build(paths["geotiff"], out, layout=layout, threads=args.build_threads).close()
            paths[layout] = out
            print(f"vexil {layout}: {file_bytes(out) / (args.bands * args.rows * args.cols * 2):.3f} of raw,"
                  f" built in {time.perf_counter() - started:.1f} s")
        print(f"chunks {chunks}; {args.repeats} computes per series, the first on new workers")

        results = run(readers(paths, chunks), expected, args.repeats, args.workers)
        report(results, args.workers)


def import_readers():
    """What a worker imports to read any of the files, so that a cold series times opening
    the files rather than importing the modules."""
    import rioxarray  # noqa: F401
    import xarray  # noqa: F401

    import vexil.dask  # noqa: F401


def forget(client, future, seconds=30):
    """Releases a result and waits until the scheduler holds no task, so that the next compute
    of the same graph reads the files again instead of finding the answer kept."""
    future.release()
    deadline = time.monotonic() + seconds
    while client.run_on_scheduler(lambda dask_scheduler: len(dask_scheduler.tasks)) and time.monotonic() < deadline:
        time.sleep(0.05)


def run(found, expected, repeats, n_workers):
    """{(reader, quantity, workers): [seconds of each compute]}, each series on a cluster of its
    own (fresh worker processes: no handle open, no cache filled); raises when a mean disagrees."""
    import distributed

    results = {}
    for workers in (n_workers, 1):
        for name, means in found.items():
            for which, quantity in enumerate(("band", "all")):
                cluster = distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                                   host="127.0.0.1", dashboard_address=None, protocol="tcp")
                with cluster, distributed.Client(cluster) as client:
                    client.run(import_readers)
                    times, lazy = [], None
                    for _ in range(repeats):
                        t0 = time.perf_counter()
                        lazy = lazy if lazy is not None else means()[which]  # opened once per series
                        future = client.compute(lazy)
                        value = float(future.result())
                        times.append(time.perf_counter() - t0)
                        forget(client, future)
                        if not np.isclose(value, expected[which], rtol=1e-5, atol=0):
                            raise SystemExit(f"{name}: the {quantity} mean is {value}, numpy's {expected[which]}")
                results[(name, quantity, workers)] = times
                print(f"  {workers} worker(s), {name:30s} {quantity:4s}: " + ", ".join(f"{t:.2f}" for t in times)
                      + " s", flush=True)
    return results


def report(results, n_workers):
    """A table of cold and warm (median of the rest) seconds with the ratio to rioxarray."""
    base = "rioxarray, GeoTIFF"
    names = sorted({k[0] for k in results}, key=lambda n: (n != base, n))
    print()
    print(f"seconds (ratio to rioxarray on the GeoTIFF in this run); cold = first compute, warm = median of the rest")
    print(f"{'reader':32s} {'workers':>7s} {'band cold':>16s} {'band warm':>16s} {'all cold':>16s} {'all warm':>16s}")
    for workers in (n_workers, 1):
        for name in names:
            cells = []
            for quantity in ("band", "all"):
                times, against = results[(name, quantity, workers)], results[(base, quantity, workers)]
                for pick in (lambda t: t[0], lambda t: statistics.median(t[1:]) if len(t) > 1 else t[0]):
                    cells.append(f"{pick(times):7.2f} ({pick(times) / pick(against):5.2f})")
            print(f"{name:32s} {workers:7d} " + " ".join(f"{c:>16s}" for c in cells))
    for name in names:
        parts = []
        for quantity in ("band", "all"):
            one, many = results[(name, quantity, 1)], results[(name, quantity, n_workers)]
            parts.append(f"{quantity} {statistics.median(one) / statistics.median(many):.2f}")
        print(f"speed-up of {n_workers} workers over one, {name}: " + ", ".join(parts))


if __name__ == "__main__":
    main()
