"""Reads over HTTP: requests, bytes and wall time of a compact file against GDAL's /vsicurl/ of a
cloud-optimised GeoTIFF of the same raster (pixel- and band-interleaved), on the same local range
server (tests/remote/range_server.py, 127.0.0.1), side by side.

The raster (made here, a few thousand pixels a side) is a smooth field with noise in every band.
Each query runs on a handle opened for it (its open's requests are not counted against it; the
open has a row of its own), the caches of GDAL's /vsicurl/ emptied before. Then the same queries
with a delay before every answer of the server (a distant server), timed.

    PYTHONPATH=build/python GDAL_DRIVER_PATH=build/src/gdal_driver \
        /usr/bin/python3 bench/python/bench_remote.py [--side 3000] [--bands 8] [--delay 0.02]

Not a CTest test: it takes a minute or two and writes a few hundred MB in a temporary folder.
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile
import time
import urllib.request

import numpy as np
from osgeo import gdal

import vexil

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SERVER = os.path.join(ROOT, "tests", "remote", "range_server.py")
gdal.UseExceptions()


def make_raster(side, bands, seed=3):
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:side, 0:side].astype(np.float32)
    a = np.empty((bands, side, side), dtype=np.uint16)
    for z in range(bands):
        field = 2000 + 800 * np.sin(x / (97 + 13 * z)) * np.cos(y / (61 + 7 * z)) + 300 * z
        a[z] = np.clip(field + rng.normal(0, 25, field.shape), 0, 65535).astype(np.uint16)
    return a


def write_tiffs(a, folder):
    """The raster as a pixel-interleaved COG and a band-interleaved tiled GeoTIFF laid out as one
    (tiles of 256, DEFLATE with the horizontal predictor, no overviews: only full-resolution
    reads are compared)."""
    bands, side, _ = a.shape
    mem = gdal.GetDriverByName("MEM").Create("", side, side, bands, gdal.GDT_UInt16)
    for z in range(bands):
        mem.GetRasterBand(z + 1).WriteArray(a[z])
    pixel = os.path.join(folder, "pixel.tif")
    gdal.GetDriverByName("COG").CreateCopy(pixel, mem, options=["BLOCKSIZE=256", "COMPRESS=DEFLATE",
                                                                 "PREDICTOR=YES", "OVERVIEWS=NONE"])
    band = os.path.join(folder, "band.tif")
    gdal.GetDriverByName("GTiff").CreateCopy(band, mem, options=["TILED=YES", "BLOCKXSIZE=256", "BLOCKYSIZE=256",
                                                                  "COMPRESS=DEFLATE", "PREDICTOR=2", "INTERLEAVE=BAND",
                                                                  "COPY_SRC_OVERVIEWS=YES"])
    return {"COG pixel-interleaved": pixel, "COG band-interleaved": band}


class Server:
    def __init__(self, folder, delay):
        self.process = subprocess.Popen([sys.executable, SERVER, folder, "--delay", str(delay), "--lifetime", "900"],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.port = int(self.process.stdout.readline().split()[1])

    def url(self, name):
        return "http://127.0.0.1:%d/%s" % (self.port, name)

    def get(self, path):
        with urllib.request.urlopen(self.url(path), timeout=30) as answer:
            return answer.read().decode()

    def log(self):
        text = self.get("_log")
        return [json.loads(line) for line in text.splitlines() if line]

    def stop(self):
        self.process.stdin.close()
        self.process.wait(timeout=10)


def queries(side, bands, seed=9):
    rng = np.random.default_rng(seed)
    cells = np.stack([rng.integers(0, side, 1000), rng.integers(0, side, 1000), rng.integers(0, bands, 1000)], axis=1)
    def at(f):  # a place at fraction f of the side, on no tile or unit edge in particular
        return int(side * f) + 3

    return {
        "cold cell": ("cell", (at(0.41), at(0.78), 3)),
        "warm cell": ("warm", (at(0.41), at(0.78), 3), (at(0.41) + 1, at(0.78) + 1, 3)),
        "spectrum": ("spectrum", (at(0.6), at(0.23))),
        "256 x 256 window, one band": ("window", (at(0.17), at(0.25), 256, 256), [2]),
        "256 x 256 window, all bands": ("window", (at(0.5), at(0.33), 256, 256), list(range(bands))),
        "1,000 random cells": ("cells", cells),
    }


class VexilSide:
    name = "vexil compact"

    def __init__(self, url):
        self.url = url

    def open(self):
        return vexil.open(self.url)

    def run(self, h, query):
        kind = query[0]
        if kind == "cell":
            h.cell(*query[1])
        elif kind == "warm":
            h.cell(*query[1])
            return "reset"
        elif kind == "spectrum":
            h.spectrum(*query[1])
        elif kind == "window":
            x0, y0, w, ht = query[1]
            bands = query[2]
            h.window(x0, y0, w, ht, bands=bands[0] if len(bands) == 1 else slice(bands[0], bands[-1] + 1))
        elif kind == "cells":
            c = query[1]
            h.cells(c[:, 0], c[:, 1], c[:, 2])

    def run_warm(self, h, query):
        h.cell(*query[2])

    def close(self, h):
        h.close()


class GdalSide:
    def __init__(self, name, url):
        self.name = name
        self.url = "/vsicurl/" + url

    def open(self):
        gdal.VSICurlClearCache()
        return gdal.Open(self.url)

    def run(self, ds, query):
        kind = query[0]
        if kind in ("cell", "warm"):
            x, y, z = query[1]
            ds.GetRasterBand(z + 1).ReadAsArray(x, y, 1, 1)
            return "reset" if kind == "warm" else None
        if kind == "spectrum":
            x, y = query[1]
            ds.ReadAsArray(x, y, 1, 1)
        elif kind == "window":
            x0, y0, w, ht = query[1]
            ds.ReadAsArray(x0, y0, w, ht, band_list=[b + 1 for b in query[2]])
        elif kind == "cells":
            for x, y, z in query[1]:
                ds.GetRasterBand(int(z) + 1).ReadAsArray(int(x), int(y), 1, 1)

    def run_warm(self, ds, query):
        x, y, z = query[2]
        ds.GetRasterBand(z + 1).ReadAsArray(x, y, 1, 1)

    def close(self, ds):
        del ds


def measure(server, side, qs, timed):
    """{query: (requests, bytes, seconds)} for one system; the open has a row of its own."""
    rows = {}
    server.get("_reset")
    start = time.perf_counter()
    h = side.open()
    seconds = time.perf_counter() - start
    log = server.log()
    rows["open"] = (len(log), sum(e["bytes"] for e in log), seconds)
    side.close(h)
    for name, query in qs.items():
        h = side.open()
        server.get("_reset")
        start = time.perf_counter()
        if side.run(h, query) == "reset":  # the warm cell: after a first cell of the same block
            server.get("_reset")
            start = time.perf_counter()
            side.run_warm(h, query)
        seconds = time.perf_counter() - start
        log = server.log()
        rows[name] = (len(log), sum(e["bytes"] for e in log), seconds)
        side.close(h)
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--side", type=int, default=3000)
    parser.add_argument("--bands", type=int, default=8)
    parser.add_argument("--delay", type=float, default=0.02)
    parser.add_argument("--unit", default="32,32,4", help="the compact file's unit shape x,y,z")
    args = parser.parse_args()
    os.environ.setdefault("GDAL_DISABLE_READDIR_ON_OPEN", "EMPTY_DIR")
    with tempfile.TemporaryDirectory(prefix="vexil_bench_remote_") as folder:
        a = make_raster(args.side, args.bands)
        compact = os.path.join(folder, "raster.vxc")
        vexil.build(a, compact, layout="compact", unit=tuple(int(v) for v in args.unit.split(","))).close()
        tiffs = write_tiffs(a, folder)
        del a
        sizes = {"vexil compact": os.path.getsize(compact)}
        sizes.update({name: os.path.getsize(path) for name, path in tiffs.items()})
        print(f"raster {args.bands} x {args.side} x {args.side} uint16; unit {args.unit}")
        for name, size in sizes.items():
            print(f"  {name:24s} {size / 1e6:8.1f} MB")
        qs = queries(args.side, args.bands)
        for delay in (0.0, args.delay):
            server = Server(folder, delay)
            try:
                sides = [VexilSide(server.url("raster.vxc"))]
                sides += [GdalSide(name, server.url(os.path.basename(path))) for name, path in tiffs.items()]
                results = {s.name: measure(server, s, qs, delay > 0) for s in sides}
            finally:
                server.stop()
            print()
            print(f"server delay {delay * 1000:.0f} ms per request")
            names = list(results)
            header = f"{'query':30s}" + "".join(f"{n:>40s}" for n in names)
            print(header)
            print(f"{'':30s}" + "".join(f"{'requests   bytes       ms':>40s}" for _ in names))
            for q in results[names[0]]:
                line = f"{q:30s}"
                for n in names:
                    r, b, s = results[n][q]
                    line += f"{r:>14d} {b:>12d} {s * 1000:>12.1f}"
                print(line)
            print("ratios, vexil / each COG (requests, bytes, time):")
            for n in names[1:]:
                for q in results[names[0]]:
                    v, c = results[names[0]][q], results[n][q]
                    ratio = [f"{v[i] / c[i]:.3f}" if c[i] else "-" for i in range(3)]
                    print(f"  {n:24s} {q:30s} {'  '.join(ratio)}")


if __name__ == "__main__":
    main()
