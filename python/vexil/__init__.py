"""vexil: compact, directly queryable storage for multi-band rasters of 16-bit samples.

    import vexil
    s = vexil.open("scene.vx")                 # a structure directory (tree) or file (compact)
    block = s[0, 100:356, 200:456]             # numpy indexing: (band, row, column)
    z, y, x = s.search(200, 255)               # every cell with 200 <= value <= 255

vexil.build writes a structure from a numpy array or a raster file; vexil.dask reads structures
as dask arrays and builds many of them on a dask cluster; xarray opens them lazily with
xr.open_dataset(path, engine="vexil") (vexil.xarray_backend), and s.to_xarray() does the same.
"""

import os

from . import _native
from ._building import build
from .structure import Structure, is_file_object

__all__ = ["open", "build", "Structure"]
# The library's version (include/vexil/version.h); python/pyproject.toml is checked against it.
__version__ = _native.__version__


def open(path, k=None, without_minima=False, read_threads=0) -> Structure:  # noqa: A001 (as io.open)
    """Opens the structure at `path`: a directory of the tree layout (k: its arity, needed only
    when the directory holds structures of several k) or a file of the compact layout.
    without_minima leaves the Min lists out (a smaller handle; searches prune on maxima only).
    read_threads: threads a read of several bands uses (0: one per core, at most 8).
    A compact file may also be an http:// or https:// URL, or an open file object (an fsspec
    file, say): only the bytes the queries need are read (doc/remote.md)."""
    if isinstance(path, str) or is_file_object(path):
        return Structure(path, k=k, without_minima=without_minima, read_threads=read_threads)
    return Structure(os.fspath(path), k=k, without_minima=without_minima, read_threads=read_threads)
