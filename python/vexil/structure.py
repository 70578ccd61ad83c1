"""A structure opened for reading: shape, dtype, numpy indexing and the queries of the library.

Coordinates follow the library: x is the column, y the row, z the band. Arrays are (band, row,
column), as numpy and rasterio hold a multi-band raster, so s[z, y, x] == s.cell(x, y, z).
Windows are (x0, y0, width, height), rasterio's (col_off, row_off, width, height); a rasterio
Window is accepted as it is.
"""

import errno
import json
import math
import numbers
import os
import threading
from collections import namedtuple
from typing import Optional, Tuple

import numpy as np

from . import _indexing
from . import _native
from . import _record
from . import georeferencing

LAYOUT_NAMES = {_native.LAYOUT_TREE: "tree", _native.LAYOUT_COMPACT: "compact"}
# rasterio's names for a raster's extent and a window, for when rasterio is not installed.
BoundingBox = namedtuple("BoundingBox", "left bottom right top")
Window = namedtuple("Window", "col_off row_off width height")
# Row steps from which s[...] reads the rows it keeps one by one rather than their bounding window
# (one-row windows cost about 6 times more per row than a whole window: they pay from a step of 8).
ROW_STEP_READ_BY_ROW = 8


def is_url(path) -> bool:
    """Whether path is an http:// or https:// URL: a compact file read by range requests."""
    return isinstance(path, str) and path[:8].lower().startswith(("http://", "https://"))


def is_file_object(source) -> bool:
    """Whether source is an open file (seek and read: an fsspec file, a file opened "rb")."""
    return hasattr(source, "read") and hasattr(source, "seek") and not isinstance(source, (str, bytes))


def find_k(directory: str) -> int:
    """The arity of the only structure in a tree directory (from its k<k>_manifest.json), as the
    library finds it (vexil_find_layout).

    Raises FileNotFoundError when there is none and ValueError when there are several."""
    layout, k, manifests, message = _native.find_layout(os.fspath(directory))
    if not message:
        return k
    if manifests > 1:
        raise ValueError(f"{message}; say which with k=")
    raise FileNotFoundError(errno.ENOENT, message, directory)


class Structure:
    """A read-only structure. Open it with vexil.open(path); close it with close() or a with block.

    Every query may run in several threads at once: the library holds no state between calls and
    releases the GIL while it works. A read of several bands reads them with up to read_threads
    threads (0: one per core, at most 8).
    """

    def __init__(self, path, k: Optional[int] = None, without_minima: bool = False, read_threads: int = 0):
        flags = _native.OPEN_WITHOUT_MINIMA if without_minima else 0
        source = path
        if is_file_object(path):
            # A compact file read through the object's seek and read, range by range.
            handle = _native.Handle(path, flags, int(read_threads))
            path = str(getattr(path, "path", None) or getattr(path, "name", None) or handle.path)
        else:
            path = os.fspath(path)
            source = path
            if not is_url(path) and not os.path.exists(path):
                raise FileNotFoundError(errno.ENOENT, "no structure at this path", path)
            if not is_url(path) and os.path.isdir(path) and k is None:
                k = find_k(path)
            handle = _native.Handle(path, int(k or 0), flags, int(read_threads))
        self._source = source
        self._adopt(handle, path, read_threads, None, 0)

    def _adopt(self, handle, path: str, read_threads: int, metadata: Optional[str], level: int) -> None:
        """Takes handle as this structure's; metadata, when not None, stands for the handle's own
        (an overview level's, whose handle keeps none)."""
        self._handle = handle
        self._read_threads = int(read_threads)
        self._path = path
        self._metadata_text = metadata
        self._overview_level = level
        self._info = self._handle.info()
        self._georeferencing = None
        self._georeferencing_read = False
        self._lock = threading.Lock()
        # Read now: dtype depends on it and stays known after close(), as the shape does.
        self._description = _record.describe(self.metadata, self.shape[0])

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
        """The samples' type as the source had it: uint8 and int8 sources (stored widened to 16
        bits) read back as such, 32- and 64-bit ones (float32 stays float32) in their own type,
        everything else as uint16 or int16."""
        if self._info["dtype"] not in ("uint16", "int16", "uint8", "int8"):
            return np.dtype(self._info["dtype"])
        narrow = self.description.source_dtype
        if narrow is not None:
            return np.dtype(narrow)
        return self.stored_dtype

    @property
    def stored_dtype(self) -> np.dtype:
        """The type the library answers in: 16 bits for types of at most 16 bits, else the values' own."""
        if self._info["dtype"] not in ("uint16", "int16", "uint8", "int8"):
            return np.dtype(self._info["dtype"])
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
        """Bytes of the raster as a numpy array of dtype holds it (size * itemsize), as numpy and
        xarray mean it; stored_nbytes is what the structure takes on disk."""
        return self.size * self.dtype.itemsize

    @property
    def stored_nbytes(self) -> int:
        """Bytes the structure takes on disk (every file of it)."""
        stored = self._info["stored_bytes"]
        if stored == 0 and self.layout == "tree":
            stored = _tree_bytes(self._path, self.k)
        return stored

    @property
    def metadata(self) -> str:
        """The metadata text kept with the structure ("" when there is none)."""
        # The library's text only: it leaves out a metadata file that the manifest does not list.
        if self._metadata_text is not None:
            return self._metadata_text
        return self._handle.metadata().decode("utf-8")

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

    @property
    def description(self) -> "_record.Description":
        """The georeferencing of the metadata, whichever program wrote it (see _record)."""
        return self._description

    @property
    def crs(self):
        """The coordinate reference system: a rasterio CRS when rasterio is installed, else its
        WKT text; None when the structure keeps none."""
        wkt = self.description.crs_wkt
        if wkt is None:
            return None
        try:
            from rasterio.crs import CRS
        except ImportError:
            return wkt
        return CRS.from_wkt(wkt)

    @property
    def transform(self):
        """The affine transform from (column, row) to (x, y) of cell corners, as rasterio gives
        it (an affine.Affine when that package is installed, else its six numbers a ... f);
        None when the structure keeps no geotransform."""
        gt = self.description.geotransform
        if gt is None:
            return None
        numbers_ = (gt[1], gt[2], gt[0], gt[4], gt[5], gt[3])
        try:
            from affine import Affine
        except ImportError:
            return numbers_
        return Affine(*numbers_)

    @property
    def nodata(self) -> Optional[float]:
        """The nodata value of the first band, as rasterio's dataset.nodata (None for none)."""
        values = self.description.nodata
        return values[0] if values else None

    @property
    def bounds(self) -> Optional[BoundingBox]:
        """(left, bottom, right, top) of the raster's extent, None without a geotransform."""
        gt = self.description.geotransform
        if gt is None:
            return None
        nz, ny, nx = self.shape
        xs = [gt[0] + gt[1] * c + gt[2] * r for c, r in ((0, 0), (nx, 0), (0, ny), (nx, ny))]
        ys = [gt[3] + gt[4] * c + gt[5] * r for c, r in ((0, 0), (nx, 0), (0, ny), (nx, ny))]
        if gt[2] == 0 and gt[4] == 0:  # rasterio keeps a flipped axis' order: left is column 0
            return BoundingBox(gt[0], ys[2], xs[1], gt[3])
        return BoundingBox(min(xs), min(ys), max(xs), max(ys))

    def window_from_bounds(self, left: float, bottom: float, right: float, top: float):
        """The window (fractional col_off, row_off, width, height) that covers the given
        extent, as rasterio.windows.from_bounds computes it: a rasterio Window when rasterio is
        installed. Raises ValueError when the structure keeps no geotransform or it is not
        invertible."""
        gt = self.description.geotransform
        if gt is None:
            raise ValueError(f"{self._path} keeps no geotransform")
        determinant = gt[1] * gt[5] - gt[2] * gt[4]
        if determinant == 0:
            raise ValueError(f"the geotransform of {self._path} is not invertible")
        columns, rows = [], []
        for x, y in ((left, top), (right, top), (right, bottom), (left, bottom)):
            dx, dy = x - gt[0], y - gt[3]
            columns.append((gt[5] * dx - gt[2] * dy) / determinant)
            rows.append((gt[1] * dy - gt[4] * dx) / determinant)
        fields = (min(columns), min(rows), max(max(columns) - min(columns), 0.0), max(max(rows) - min(rows), 0.0))
        try:
            from rasterio.windows import Window as RasterioWindow
        except ImportError:
            return Window(*fields)
        return RasterioWindow(*fields)

    def _as_dtype(self, a: np.ndarray) -> np.ndarray:
        """Samples read from the library in the source's type (exact: they came from it)."""
        return a if a.dtype == self.dtype else a.astype(self.dtype)

    def __repr__(self) -> str:
        nz, ny, nx = self.shape
        state = "closed" if self.closed else f"{self.stored_nbytes} bytes stored"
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
        # Pickled by path (or URL, or the file object, which fsspec pickles): the receiving process
        # opens the structure again.
        if self._overview_level:
            return {"path": self._path, "overview_level": self._overview_level, "read_threads": self._read_threads}
        return {"path": getattr(self, "_source", self._path), "k": self.k,
                "without_minima": not self._info["has_minima"],
                "read_threads": self._read_threads}

    def __setstate__(self, state):
        if state.get("overview_level"):
            with Structure(state["path"], read_threads=state["read_threads"]) as parent:
                level = parent.overview(state["overview_level"])
            self.__dict__.update(level.__dict__)
            return
        self.__init__(state["path"], state["k"], state["without_minima"], state["read_threads"])

    # Overview levels.

    @property
    def overviews(self) -> list:
        """(ny, nx) of every stored overview level, level 1 (the largest) first; [] for none, and
        for a level itself."""
        return [(ny, nx) for nx, ny in self._handle.overview_sizes()]

    @property
    def overview_level(self) -> int:
        """The overview level this structure is (1, 2 ...), 0 for the full raster."""
        return self._overview_level

    def overview(self, level: int) -> "Structure":
        """Overview level `level` (1 for the largest, up to len(overviews)) as a Structure of its
        own: the same bands, dtype and nodata, a transform scaled to its cells, every query. It
        stays open when this one closes. Raises IndexError for a level the structure lacks."""
        sizes = self.overviews
        if not isinstance(level, numbers.Integral) or not 1 <= level <= len(sizes):
            raise IndexError(f"overview level {level} of a structure with {len(sizes)} (levels count from 1)")
        handle = self._handle.overview(int(level))
        level_info = handle.info()
        record = self.georeferencing
        text = ""
        if isinstance(record, dict) and "format" in record:
            record = json.loads(json.dumps(record))
            gt = record.get("geotransform")
            if gt:
                # The level covers the raster's extent with cells scaled by the sizes' ratio.
                sx, sy = self.shape[2] / level_info["nx"], self.shape[1] / level_info["ny"]
                record["geotransform"] = [gt[0], gt[1] * sx, gt[2] * sy, gt[3], gt[4] * sx, gt[5] * sy]
            text = json.dumps(record)
        elif self.metadata:
            text = self.metadata
        out = Structure.__new__(Structure)
        out._adopt(handle, self._path, self._read_threads, text, int(level))
        return out

    # numpy access.

    def __getitem__(self, key) -> np.ndarray:
        selections, new_axes = _indexing.resolve(key, self.shape)
        shape = _indexing.result_shape(selections, new_axes)
        if any(len(s.cells) == 0 for s in selections):
            return np.empty(shape, dtype=self.dtype)
        return self._as_dtype(self._read_key(selections, new_axes, shape))

    def _read_key(self, selections, new_axes, shape) -> np.ndarray:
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
            part = np.empty((last - first + 1, len(row_list), n_columns), dtype=self.stored_dtype)
            for i, row in enumerate(row_list):
                part[:, i, :] = self._handle.window(x0, row, width, 1, first, last)[:, 0, column_key]
            parts.append(part)
        return parts[0] if len(parts) == 1 else np.concatenate(parts)

    def __array__(self, dtype=None):
        a = self.to_numpy()
        return a if dtype is None else a.astype(dtype, copy=False)

    def to_numpy(self, masked: bool = False) -> np.ndarray:
        """The whole raster as a (nz, ny, nx) array. masked=True gives a numpy masked array
        instead, each band's cells equal to its nodata value (band_nodata) masked."""
        a = self[...]
        if not masked:
            return a
        mask = np.zeros(a.shape, dtype=bool)
        for z in range(a.shape[0]):
            nd = self.band_nodata(z)
            if nd is not None:
                mask[z] = a[z] == nd
        return np.ma.masked_array(a, mask=mask)

    def band_nodata(self, z: int) -> Optional[int]:
        """Band z's nodata value as search and count leave it out: the georeferencing record's,
        when it is a whole number a cell can hold; else None."""
        self._check_cell(0, 0, z)
        return self._handle.band_nodata(z)

    def to_xarray(self, chunks=None, mask_and_scale: bool = True):
        """The raster as xarray.open_dataarray(path, engine="vexil") gives it: dims (band, y,
        x), x and y at cell centres, band 1 ... nz, a spatial_ref coordinate with the CRS and
        transform, nodata masked and scale/offset applied unless mask_and_scale is False. The
        data is read lazily through this structure; chunks (as xarray's open_dataarray takes
        them) makes it a dask array."""
        from . import xarray_backend

        return xarray_backend.open_structure(self, chunks=chunks, mask_and_scale=mask_and_scale)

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
        return self._as_dtype(self._handle.cells(*flat).reshape(shape))

    def spectrum(self, x: int, y: int) -> np.ndarray:
        """The nz values of column x, row y, band 0 first."""
        self._check_cell(x, y, 0)
        return self._as_dtype(self._handle.spectrum(x, y))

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
        block = self._as_dtype(block)
        if isinstance(bands, numbers.Integral):
            return block[0]
        return block

    def search(self, lo: int, hi: int, window=None, bands=None, sort: bool = True, with_nodata: bool = False):
        """The cells with lo <= value <= hi (both inclusive; bounds that are not whole numbers
        are rounded inwards), as coordinate arrays (z, y, x) of
        int64 (a[z, y, x] are the values found, for the raster as an array a). Band after band,
        each in raster order, as numpy.nonzero((a >= lo) & (a <= hi)) gives them; sort=False
        leaves each band's cells in the order the structure finds them (faster for large
        answers). window (x0, y0, width, height) and bands
        (None, an int, a slice or a list) narrow the search. Cells equal to their band's nodata
        value (band_nodata) are left out unless with_nodata is True."""
        x0, y0, width, height = self._check_window(window)
        chosen = _indexing.normalise_bands(bands, self.shape[0])
        lo, hi = self._value_bounds(lo, hi)
        parts = [
            self._handle.search(x0, y0, width, height, a, b, lo, hi, sort, with_nodata)
            for a, b in _indexing.band_runs(chosen)
            if width > 0 and height > 0
        ]
        if not parts:
            empty = np.empty(0, dtype=np.int64)
            return empty, empty.copy(), empty.copy()
        if len(parts) == 1:
            return parts[0]
        return tuple(np.concatenate([p[axis] for p in parts]) for axis in range(3))

    def count(self, lo: int, hi: int, window=None, bands=None, with_nodata: bool = False) -> int:
        """How many cells search(lo, hi, window, bands, with_nodata=with_nodata) would find."""
        x0, y0, width, height = self._check_window(window)
        chosen = _indexing.normalise_bands(bands, self.shape[0])
        lo, hi = self._value_bounds(lo, hi)
        if width == 0 or height == 0:
            return 0
        return sum(
            self._handle.count(x0, y0, width, height, a, b, lo, hi, with_nodata)
            for a, b in _indexing.band_runs(chosen)
        )

    # Argument checks that give Python's errors before the library sees the call.

    def _check_cell(self, x, y, z) -> None:
        nz, ny, nx = self.shape
        for name, value, size in (("x", x, nx), ("y", y, ny), ("z", z, nz)):
            if not 0 <= value < size:
                raise IndexError(f"{name} = {value} is outside 0 ... {size - 1}")

    def _value_bounds(self, lo, hi) -> Tuple[int, int]:
        """lo and hi as whole numbers the library takes: rounded inwards, and clipped to one past
        the samples' range, so that infinities and huge bounds mean "everything on that side" as
        they do for numpy's comparisons. Float values take the bounds as they are."""
        floats = self.dtype.kind == "f"
        info = None if floats else np.iinfo(self.dtype)
        bounds = []
        for name, value, rounded in (("lo", lo, math.ceil), ("hi", hi, math.floor)):
            if not isinstance(value, (int, np.integer)):
                try:
                    value = float(value)
                except (TypeError, ValueError):
                    raise TypeError(f"{name} must be a number, not {type(value).__name__}") from None
                if math.isnan(value):
                    raise ValueError(f"{name} is NaN: a search bound must be a number")
                if floats:
                    bounds.append(value)
                    continue
                value = (info.max + 1 if value > 0 else info.min - 1) if math.isinf(value) else rounded(value)
            if floats:
                bounds.append(float(value))
                continue
            bounds.append(min(max(int(value), info.min - 1), info.max + 1))
        return bounds[0], bounds[1]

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

