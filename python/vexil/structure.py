"""A structure opened for reading: shape, dtype, numpy indexing and the queries of the library.

Coordinates follow the library: x is the column, y the row, z the band. Arrays are (band, row,
column), as numpy and rasterio hold a multi-band raster, so s[z, y, x] == s.cell(x, y, z).
Windows are (x0, y0, width, height), rasterio's (col_off, row_off, width, height); a rasterio
Window is accepted as it is.
"""

import errno
import glob
import json
import math
import numbers
import os
import re
import threading
from typing import Optional, Tuple

import numpy as np

from . import _indexing
from . import _native
from . import georeferencing

LAYOUT_NAMES = {_native.LAYOUT_TREE: "tree", _native.LAYOUT_COMPACT: "compact"}
_MANIFEST = re.compile(r"^k(\d+)_manifest\.json$")
# Row steps from which s[...] reads the rows it keeps one by one rather than their bounding window
# (one-row windows cost about 6 times more per row than a whole window: they pay from a step of 8).
ROW_STEP_READ_BY_ROW = 8


def find_k(directory: str) -> int:
    """The arity of the only structure in a tree directory (from its k<k>_manifest.json).

    Raises FileNotFoundError when there is none and ValueError when there are several."""
    ks = sorted(
        int(m.group(1))
        for m in (_MANIFEST.match(os.path.basename(p)) for p in glob.glob(os.path.join(glob.escape(directory), "k*_manifest.json")))
        if m
    )
    if not ks:
        raise FileNotFoundError(f"no structure in {directory} (no k<k>_manifest.json)")
    if len(ks) > 1:
        raise ValueError(f"{directory} holds structures for k = {ks}; say which with k=")
    return ks[0]


class Structure:
    """A read-only structure. Open it with vexil.open(path); close it with close() or a with block.

    Every query may run in several threads at once: the library holds no state between calls and
    releases the GIL while it works. A read of several bands reads them with up to read_threads
    threads (0: one per core, at most 8).
    """

    def __init__(self, path, k: Optional[int] = None, without_minima: bool = False, read_threads: int = 0):
        path = os.fspath(path)
        if not os.path.exists(path):
            raise FileNotFoundError(errno.ENOENT, "no structure at this path", path)
        if os.path.isdir(path) and k is None:
            k = find_k(path)
        flags = _native.OPEN_WITHOUT_MINIMA if without_minima else 0
        self._handle = _native.Handle(path, int(k or 0), flags, int(read_threads))
        self._read_threads = int(read_threads)
        self._path = path
        self._info = self._handle.info()
        self._georeferencing = None
        self._georeferencing_read = False
        self._lock = threading.Lock()

    # What the structure is.

    @property
    def path(self) -> str:
        return self._path

    @property
    def shape(self) -> Tuple[int, int, int]:
        """(nz, ny, nx): bands, rows, columns."""
        return (self._info["nz"], self._info["ny"], self._info["nx"])

    @property
    def ndim(self) -> int:
        return 3

    @property
    def size(self) -> int:
        nz, ny, nx = self.shape
        return nz * ny * nx

    @property
    def dtype(self) -> np.dtype:
        return np.dtype(np.int16 if self._info["is_signed"] else np.uint16)

    @property
    def layout(self) -> str:
        """"tree" (a directory) or "compact" (one file)."""
        return LAYOUT_NAMES.get(self._info["layout"], str(self._info["layout"]))

    @property
    def k(self) -> int:
        return self._info["k_val"]

    @property
    def info(self) -> dict:
        """Everything the library describes (arity, levels, snapshots, grouping, ...)."""
        return dict(self._info)

    @property
    def nbytes(self) -> int:
        """Bytes the structure takes on disk (every file of it)."""
        stored = self._info["stored_bytes"]
        if stored == 0 and self.layout == "tree":
            stored = _tree_bytes(self._path, self.k)
        return stored

    @property
    def metadata(self) -> str:
        """The metadata text kept with the structure ("" when there is none)."""
        text = self._handle.metadata().decode("utf-8")
        # A query library that does not read metadata back yet answers "": the tree layout keeps
        # the text in a file of its own, read here then.
        if not text and self.layout == "tree":
            side_file = os.path.join(self._path, f"k{self.k}_metadata.json")
            if os.path.isfile(side_file):
                with open(side_file, encoding="utf-8") as f:
                    text = f.read()
        return text

    @property
    def georeferencing(self) -> Optional[dict]:
        """The georeferencing record (vexil.georeferencing: geotransform, crs, bands, ...) in
        today's form, whichever version wrote it; other metadata parsed as JSON; None when there
        is none or it is not JSON."""
        with self._lock:
            if not self._georeferencing_read:
                text = self.metadata
                try:
                    self._georeferencing = georeferencing.parse(text) or (json.loads(text) if text else None)
                except ValueError:
                    self._georeferencing = None
                self._georeferencing_read = True
        return self._georeferencing

    def __repr__(self) -> str:
        nz, ny, nx = self.shape
        state = "closed" if self.closed else f"{self.nbytes} bytes"
        return f"<vexil.Structure {self._path!r} {self.layout} k={self.k} {nz}x{ny}x{nx} {self.dtype} ({state})>"

    def __len__(self) -> int:
        return self.shape[0]

    # Lifetime.

    def close(self) -> None:
        """Releases the structure; waits for queries running in other threads. Queries after it
        raise ValueError."""
        self._handle.close()

    @property
    def closed(self) -> bool:
        return self._handle.closed

    def __enter__(self) -> "Structure":
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def __getstate__(self):
        # Pickled by path: the receiving process opens the structure again.
        return {"path": self._path, "k": self.k, "without_minima": not self._info["has_minima"],
                "read_threads": self._read_threads}

    def __setstate__(self, state):
        self.__init__(state["path"], state["k"], state["without_minima"], state["read_threads"])

    # numpy access.

    def __getitem__(self, key) -> np.ndarray:
        selections, new_axes = _indexing.resolve(key, self.shape)
        shape = _indexing.result_shape(selections, new_axes)
        if any(len(s.cells) == 0 for s in selections):
            return np.empty(shape, dtype=self.dtype)
        bands, rows, columns = selections
        x0, y0 = columns.low, rows.low
        width, height = columns.high - x0, rows.high - y0
        runs = _indexing.band_runs(bands.cells)
        if not rows.drops_axis and abs(rows.cells.step) >= ROW_STEP_READ_BY_ROW:
            # Every few rows (an overview): one-row windows of the rows asked for only, instead of
            # the whole bounding window, whose rows would mostly be dropped.
            block = self._read_rows(runs, sorted(rows.cells), x0, width, columns)
            row_key = rows.local_key(0, sorted_order=True)
            column_key = 0 if columns.drops_axis else slice(None)
        else:
            blocks = [self._handle.window(x0, y0, width, height, first, last) for first, last in runs]
            block = blocks[0] if len(blocks) == 1 else np.concatenate(blocks)
            row_key, column_key = rows.local_key(y0), columns.local_key(x0)
        result = block[bands.local_key(0, sorted_order=True), row_key, column_key]
        if new_axes:
            result = np.asarray(result).reshape(shape)
        return result

    def _read_rows(self, runs, row_list, x0, width, columns) -> np.ndarray:
        """(selected bands, len(row_list), selected columns) from one-row windows."""
        column_key = columns.local_key(x0)
        if columns.drops_axis:
            column_key = slice(column_key, column_key + 1)
        n_columns = len(range(width)[column_key])
        parts = []
        for first, last in runs:
            part = np.empty((last - first + 1, len(row_list), n_columns), dtype=self.dtype)
            for i, row in enumerate(row_list):
                part[:, i, :] = self._handle.window(x0, row, width, 1, first, last)[:, 0, column_key]
            parts.append(part)
        return parts[0] if len(parts) == 1 else np.concatenate(parts)

    def __array__(self, dtype=None):
        a = self.to_numpy()
        return a if dtype is None else a.astype(dtype, copy=False)

    def to_numpy(self) -> np.ndarray:
        """The whole raster as a (nz, ny, nx) array."""
        return self[...]

    def to_xarray(self, chunks=None):
        """The raster as an xarray.DataArray with dims (band, y, x); x and y hold the centres of the
        columns and rows when the structure keeps a geotransform, and attrs its crs and transform.
        With chunks (as vexil.dask.from_structure takes them) the data is a dask array read
        window by window when computed; without, a numpy array read now."""
        import xarray as xr

        nz, ny, nx = self.shape
        geo = self.georeferencing
        coords = {"band": np.arange(nz)}
        centres = georeferencing.cell_centres(geo, ny, nx)
        if centres is not None:
            coords["y"], coords["x"] = centres
        attrs = {}
        if geo:
            bands = geo.get("bands") or [{}]
            for key, value in (("crs", georeferencing.crs_wkt(geo)), ("transform", georeferencing.transform(geo)),
                               ("nodata", bands[0].get("nodata"))):
                if value is not None:
                    attrs[key] = value
        if chunks is None:
            data = self.to_numpy()
        else:
            from . import dask as vexil_dask

            data = vexil_dask.from_structure(self._path, chunks=chunks, k=self.k if self.layout == "tree" else None)
        return xr.DataArray(data, dims=("band", "y", "x"), coords=coords, attrs=attrs)

    # The library's queries.

    def cell(self, x: int, y: int, z: int) -> int:
        """The value of column x, row y, band z."""
        self._check_cell(x, y, z)
        return self._handle.cell(x, y, z)

    def cells(self, x, y, z) -> np.ndarray:
        """The values of many cells at once: x, y and z are integer arrays (or scalars) that
        broadcast together, and the answer has their broadcast shape, element i the value of
        column x[i], row y[i], band z[i]. Much faster than cell() in a loop."""
        arrays = np.broadcast_arrays(*(np.asarray(a) for a in (x, y, z)))
        for name, a, size in zip(("x", "y", "z"), arrays, (self.shape[2], self.shape[1], self.shape[0])):
            if a.size and not np.issubdtype(a.dtype, np.integer):
                raise IndexError(f"{name} must hold integers, not {a.dtype}")
            if a.size and (a.min() < 0 or a.max() >= size):
                bad = a[(a < 0) | (a >= size)].flat[0]
                raise IndexError(f"{name} = {bad} is outside 0 ... {size - 1}")
        shape = arrays[0].shape
        flat = [np.ascontiguousarray(a.ravel(), dtype=np.uint32) for a in arrays]
        return self._handle.cells(*flat).reshape(shape)

    def spectrum(self, x: int, y: int) -> np.ndarray:
        """The nz values of column x, row y, band 0 first."""
        self._check_cell(x, y, 0)
        return self._handle.spectrum(x, y)

    def window(self, x0: int, y0: int, width: int, height: int, bands=None) -> np.ndarray:
        """Columns x0 ... x0 + width - 1 and rows y0 ... y0 + height - 1 of the bands asked for:
        (bands, height, width) for bands None (all of them), a slice or a list of bands;
        (height, width) for one band given as an int."""
        x0, y0, width, height = self._check_window((x0, y0, width, height))
        wanted = _indexing.requested_bands(bands, self.shape[0])
        chosen = sorted(set(wanted))
        if not chosen or width == 0 or height == 0:
            block = np.empty((len(wanted), height, width), dtype=self.dtype)
        else:
            blocks = [self._handle.window(x0, y0, width, height, a, b) for a, b in _indexing.band_runs(chosen)]
            block = blocks[0] if len(blocks) == 1 else np.concatenate(blocks)
            if wanted != chosen:  # bands come back in the order they were asked for
                block = block[[chosen.index(b) for b in wanted]]
        if isinstance(bands, numbers.Integral):
            return block[0]
        return block

    def search(self, lo: int, hi: int, window=None, bands=None, sort: bool = True):
        """The cells with lo <= value <= hi (both inclusive; bounds that are not whole numbers
        are rounded inwards), as coordinate arrays (z, y, x) of
        int64 (a[z, y, x] are the values found, for the raster as an array a). Band after band,
        each in raster order, as numpy.nonzero((a >= lo) & (a <= hi)) gives them; sort=False
        leaves each band's cells in the order the structure finds them (faster for large
        answers). window (x0, y0, width, height) and bands
        (None, an int, a slice or a list) narrow the search."""
        x0, y0, width, height = self._check_window(window)
        chosen = _indexing.normalise_bands(bands, self.shape[0])
        parts = [
            self._handle.search(x0, y0, width, height, a, b, math.ceil(lo), math.floor(hi), sort)
            for a, b in _indexing.band_runs(chosen)
            if width > 0 and height > 0
        ]
        if not parts:
            empty = np.empty(0, dtype=np.int64)
            return empty, empty.copy(), empty.copy()
        if len(parts) == 1:
            return parts[0]
        return tuple(np.concatenate([p[axis] for p in parts]) for axis in range(3))

    def count(self, lo: int, hi: int, window=None, bands=None) -> int:
        """How many cells search(lo, hi, window, bands) would find."""
        x0, y0, width, height = self._check_window(window)
        chosen = _indexing.normalise_bands(bands, self.shape[0])
        if width == 0 or height == 0:
            return 0
        return sum(
            self._handle.count(x0, y0, width, height, a, b, math.ceil(lo), math.floor(hi))
            for a, b in _indexing.band_runs(chosen)
        )

    # Argument checks that give Python's errors before the library sees the call.

    def _check_cell(self, x, y, z) -> None:
        nz, ny, nx = self.shape
        for name, value, size in (("x", x, nx), ("y", y, ny), ("z", z, nz)):
            if not 0 <= value < size:
                raise IndexError(f"{name} = {value} is outside 0 ... {size - 1}")

    def _check_window(self, window) -> Tuple[int, int, int, int]:
        nz, ny, nx = self.shape
        if window is None:
            return 0, 0, nx, ny
        if hasattr(window, "col_off"):  # a rasterio Window
            window = (window.col_off, window.row_off, window.width, window.height)
        x0, y0, width, height = (int(v) for v in window)
        if x0 < 0 or y0 < 0 or width < 0 or height < 0 or x0 + width > nx or y0 + height > ny:
            raise IndexError(
                f"window (x0 {x0}, y0 {y0}, width {width}, height {height}) is not inside the {nx} x {ny} raster"
            )
        return x0, y0, width, height


def _tree_bytes(directory: str, k: int) -> int:
    """Bytes of a tree structure's files as its manifest lists them, the manifest included."""
    manifest = os.path.join(directory, f"k{k}_manifest.json")
    try:
        with open(manifest, encoding="utf-8") as f:
            files = json.load(f).get("files", [])
        total = os.path.getsize(manifest) + sum(int(entry["size"]) for entry in files)
    except (OSError, ValueError, KeyError, TypeError):
        return 0
    side_file = os.path.join(directory, f"k{k}_metadata.json")
    if os.path.isfile(side_file) and not any(entry.get("name") == os.path.basename(side_file) for entry in files):
        total += os.path.getsize(side_file)
    return total

