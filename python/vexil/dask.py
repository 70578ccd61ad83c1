"""Structures as dask arrays, and builds spread over a dask cluster.

from_structure(path) is a dask array whose every chunk is one window read. The graph holds only
the path: each worker opens the structure the first time one of its tasks reads from it and keeps
it open for the next tasks (one handle per process and path, shared by the worker's threads,
which query it in parallel). On a cluster, every worker must therefore see the structure's files
at the same path: a shared or object file system.

build_many(paths, out_dir, client=...) builds one structure per raster file, each on a worker.
"""

import json
import os
import threading
import time
from collections import OrderedDict
from typing import List, Optional, Sequence

import dask.array as da
import numpy as np

from . import _building
from . import _record
from .structure import Structure, find_k, is_url

DEFAULT_CHUNKS = (1, 1024, 1024)

# Structures a process keeps open for the chunks it reads, the most recently used last. Beyond
# OPEN_STRUCTURES_PER_PROCESS the least recently used one is dropped from the cache (not closed:
# a task still reading it holds a reference, and the handle is released with the last one).
OPEN_STRUCTURES_PER_PROCESS = 16
_open_structures: "OrderedDict[tuple, Structure]" = OrderedDict()
_open_lock = threading.Lock()


def _structure_of(path: str, k: Optional[int], version: int, level: int = 0) -> Structure:
    """This process's handle on the structure at `path` (its overview level `level` when not 0),
    opened on first use. `version` (the modification time of the path) tells a structure built
    again at the same path from the one a handle holds."""
    key = (path, k, version, level)
    with _open_lock:
        s = _open_structures.get(key)
        if s is not None and not s.closed:
            _open_structures.move_to_end(key)
            return s
    # Opened outside the lock: a large tree takes seconds, and other structures stay readable.
    # One thread per read: the scheduler already runs a read per worker thread.
    s = Structure(path, k=k, read_threads=1)
    if level:
        whole, s = s, s.overview(level)
        whole.close()
    with _open_lock:
        s = _open_structures.setdefault(key, s)
        _open_structures.move_to_end(key)
        while len(_open_structures) > OPEN_STRUCTURES_PER_PROCESS:
            _open_structures.popitem(last=False)
        return s


class LazyStructure:
    """Array-like stand-in for a structure that pickles as its path and opens in each process
    where it is read; what dask.array.from_array wraps."""

    def __init__(self, path: str, k: Optional[int], version: int, shape, dtype, level: int = 0):
        self.path = path
        self.k = k
        self.version = version
        self.level = level
        self.shape = tuple(shape)
        self.dtype = np.dtype(dtype)
        self.ndim = len(self.shape)

    def __getitem__(self, key):
        return _structure_of(self.path, self.k, self.version, self.level)[key]

    def __getstate__(self):
        return {"path": self.path, "k": self.k, "version": self.version, "shape": self.shape,
                "dtype": self.dtype.str, "level": self.level}

    def __setstate__(self, state):
        self.__init__(state["path"], state["k"], state["version"], state["shape"], state["dtype"],
                      state.get("level", 0))


def describe(path: str, k: Optional[int]):
    """(shape, dtype, k) of the structure at `path` without loading it where that is slow: a
    tree's manifest has them (opening a tree loads every list, seconds for a large one), a
    compact file opens in milliseconds."""
    if not is_url(path) and os.path.isdir(path):
        k = k or find_k(path)
        with open(os.path.join(path, f"k{k}_manifest.json"), encoding="utf-8") as f:
            manifest = json.load(f)
        dtype = np.int16 if manifest.get("sample_type") == "signed" else np.uint16
        shape = (int(manifest["nz"]), int(manifest["ny"]), int(manifest["nx"]))
        # A Byte or Int8 source reads back in its own type (Structure.dtype), as its record says.
        try:
            with open(os.path.join(path, f"k{k}_metadata.json"), encoding="utf-8") as f:
                dtype = _record.describe(f.read(), shape[0]).source_dtype or dtype
        except OSError:
            pass
        return shape, np.dtype(dtype), k
    with Structure(path) as s:
        return s.shape, s.dtype, None


def from_structure(path, chunks=DEFAULT_CHUNKS, k: Optional[int] = None, name: Optional[str] = None,
                   overview_level: int = 0) -> da.Array:
    """The structure at `path` as a (nz, ny, nx) dask array.

    chunks: as dask.array.from_array takes them ((bands, rows, columns) per chunk, "auto", ...);
    by default one band of 1024 x 1024 cells per chunk. Here only the shape and dtype are read;
    each worker that reads a chunk opens the structure (once per process), and a structure that
    cannot be opened fails there. overview_level: a stored overview level (1 the largest,
    Structure.overview) instead of the full raster, for a preview; its shape is read by opening
    the structure here. A URL stays as it is: each worker reads its chunks from the server."""
    path = os.fspath(path)
    if not is_url(path):
        path = os.path.abspath(path)
    if overview_level:
        with Structure(path, k=k) as s:
            k = s.k or None
            with s.overview(overview_level) as level:
                shape, dtype = level.shape, level.dtype
    else:
        shape, dtype, k = describe(path, k)
    version = 0 if is_url(path) else os.stat(path).st_mtime_ns
    lazy = LazyStructure(path, k, version, shape, dtype, int(overview_level))
    token = name or f"vexil-{path}-{version}" + (f"-overview{int(overview_level)}" if overview_level else "")
    return da.from_array(lazy, chunks=chunks, name=token, lock=False, asarray=True, fancy=False,
                         meta=np.empty((0, 0, 0), dtype=dtype))


def stack(paths: Sequence, chunks=DEFAULT_CHUNKS, axis: int = 0) -> da.Array:
    """Several structures of one shape and dtype as one dask array, stacked along a new `axis`
    (by default (structure, band, row, column)). Raises ValueError when they differ."""
    arrays = [from_structure(p, chunks=chunks) for p in paths]
    if not arrays:
        raise ValueError("stack needs at least one structure")
    first = arrays[0]
    for p, a in zip(paths, arrays):
        if a.shape != first.shape or a.dtype != first.dtype:
            raise ValueError(
                f"{p} is {a.shape} {a.dtype}, the first structure {first.shape} {first.dtype}: stack needs one shape"
            )
    return da.stack(arrays, axis=axis)


def _output_path(source: str, out_dir: str, layout: str) -> str:
    stem = os.path.splitext(os.path.basename(os.fspath(source)))[0]
    return os.path.join(out_dir, stem + (".vxc" if layout == "compact" else ""))


def build_one(source: str, out: str, **build_options) -> dict:
    """Builds the structure of one raster file and describes the result (what build_many's table
    holds per row). Runs on a worker."""
    started = time.perf_counter()
    with _building.build(source, out, **build_options) as s:
        seconds = time.perf_counter() - started
        nz, ny, nx = s.shape
        raw_bytes = s.size * 2
        return {
            "source": os.fspath(source),
            "structure": out,
            "nz": nz,
            "ny": ny,
            "nx": nx,
            "raw_bytes": raw_bytes,
            "stored_bytes": s.stored_nbytes,
            "ratio": s.stored_nbytes / raw_bytes,
            "seconds": seconds,
            "host": os.uname().nodename,
            "pid": os.getpid(),
        }


def _as_table(rows: List[dict]):
    try:
        import pandas as pd
    except ImportError:
        return rows
    return pd.DataFrame(rows)


def build_many(paths: Sequence, out_dir, client=None, **build_options):
    """Builds one structure per raster file of `paths` into out_dir (named after each file:
    out_dir/<stem> for the tree layout, out_dir/<stem>.vxc for the compact one), one task per
    file on the workers of `client` (a dask.distributed Client; the current one when None, and
    this process, one file after the other, when there is none). build_options are vexil.build's.

    @return a pandas DataFrame (a list of dicts without pandas), a row per file in the order of
    paths: source, structure, nz, ny, nx, raw_bytes, stored_bytes, ratio, seconds (the build's
    time on its worker), host and pid (of the worker). A build that fails raises its error here.
    """
    out_dir = os.path.abspath(os.fspath(out_dir))
    os.makedirs(out_dir, exist_ok=True)
    layout = build_options.get("layout", "tree")
    sources = [os.path.abspath(os.fspath(p)) for p in paths]
    outputs = [_output_path(p, out_dir, layout) for p in sources]
    if len(set(outputs)) != len(outputs):
        raise ValueError("two rasters of paths have the same file name: their structures would overwrite each other")
    if client is None:
        try:
            from distributed import get_client

            client = get_client()
        except (ImportError, ValueError):
            client = None
    if client is None:
        rows = [build_one(p, o, **build_options) for p, o in zip(sources, outputs)]
    else:
        futures = [client.submit(build_one, p, o, pure=False, **build_options) for p, o in zip(sources, outputs)]
        rows = client.gather(futures)
    return _as_table(rows)
