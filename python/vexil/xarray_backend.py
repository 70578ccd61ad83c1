"""The xarray backend: xr.open_dataset(path, engine="vexil") on either layout of a structure.

The dataset holds one variable, band_data (band, y, x), read lazily: xarray's basic, outer and
vectorized keys reach the structure as they are, so a slice is one window read and a list of
points one `cells` call, never the bounding box of the points. Its coordinates follow what
rioxarray gives for the source raster: band 1 ... nz, x and y at cell centres from the
geotransform, a spatial_ref variable with crs_wkt, spatial_ref and GeoTransform (GDAL order)
named by the grid_mapping attribute; the band descriptions (`description`) and a NetCDF
source's extra dimensions (`time`, ...) are coordinates along band. The variable carries
_FillValue, scale_factor and add_offset for xarray's CF decoding, so mask_and_scale=True (the
default) gives floats with NaN for nodata, False the stored samples.

A no-op scale (1) or offset (0) is not written, so that an unscaled raster without nodata keeps
its integer type; per-band scales or offsets that differ are kept as attributes scales and
offsets and not applied (CF has one per variable).
"""

import glob
import math
import os

import numpy as np
import xarray as xr
from xarray.backends import BackendArray, BackendEntrypoint
from xarray.core import indexing

from .structure import Structure, is_file_object, is_url

COMPACT_MAGIC = b"VXCOMPCT"
# Where the compact header keeps the unit shape (three little-endian u32: x, y, z).
COMPACT_UNIT_AT = 32
# Side of the chunks the backend prefers: whole nodes of the tree, whole units of the compact
# file, about as large as a window that amortises the cost of starting a read.
PREFERRED_SIDE = 256
# An outer key whose cells fill less than this fraction of their bounding box is read as cells
# rather than as the box (a cell costs about as much as this many cells of a window).
SPARSE_OUTER_FRACTION = 1 / 16
VARIABLE = "band_data"
GRID_MAPPING = "spatial_ref"


class VexilBackendArray(BackendArray):
    """The structure's samples as xarray's lazily indexed array. Pickles as its path: where it is
    unpickled (a dask worker), it reads through that process's handle on the structure, opened by
    the first array that reads it there, as vexil.dask.from_structure's chunks do, rather than
    opening the structure again for every graph that carries it."""

    def __init__(self, structure: Structure):
        self._structure = structure
        self._shared = False
        self.path = structure.path
        self.k = structure.k if structure.layout == "tree" else None
        try:
            self.version = os.stat(self.path).st_mtime_ns
        except OSError:
            self.version = 0
        self.shape = structure.shape
        self.dtype = structure.dtype

    @property
    def structure(self) -> Structure:
        """The structure given (closed with its dataset, after which reads raise ValueError), or
        once unpickled the process's shared handle, opened again should someone close it."""
        if self._structure is None or (self._shared and self._structure.closed):
            from .dask import _structure_of  # the per-process handles; dask is there when graphs travel

            self._structure = _structure_of(self.path, self.k, self.version)
        return self._structure

    def __getstate__(self):
        return {"path": self.path, "k": self.k, "version": self.version, "shape": self.shape,
                "dtype": self.dtype.str}

    def __setstate__(self, state):
        self._structure, self._shared = None, True
        self.path, self.k, self.version = state["path"], state["k"], state["version"]
        self.shape, self.dtype = tuple(state["shape"]), np.dtype(state["dtype"])

    def __getitem__(self, key):
        if isinstance(key, indexing.VectorizedIndexer):
            method = self._read_vectorized
        elif isinstance(key, indexing.OuterIndexer):
            method = self._read_outer
        else:
            method = self._read_basic
        return indexing.explicit_indexing_adapter(key, self.shape, indexing.IndexingSupport.VECTORIZED, method)

    def _read_basic(self, key: tuple) -> np.ndarray:
        """Ints and slices: one window read (the structure applies the steps)."""
        return self.structure[key]

    def _read_outer(self, key: tuple) -> np.ndarray:
        """Ints, slices and 1-D integer arrays, each selecting along its own axis."""
        picks = [_axis_cells(k, size) for k, size in zip(key, self.shape)]
        dropped = tuple(i for i, k in enumerate(key) if np.ndim(k) == 0 and not isinstance(k, slice))
        lengths = [len(p) for p in picks]
        if 0 in lengths:
            return np.empty([n for i, n in enumerate(lengths) if i not in dropped], dtype=self.dtype)
        lows = [int(p.min()) for p in picks]
        box = math.prod(int(p.max()) - low + 1 for p, low in zip(picks, lows))
        if math.prod(lengths) < box * SPARSE_OUTER_FRACTION:
            z, y, x = np.ix_(*picks)
            result = self.structure.cells(x, y, z)
        else:
            block = self.structure[tuple(slice(low, int(p.max()) + 1) for p, low in zip(picks, lows))]
            result = block[np.ix_(*[p - low for p, low in zip(picks, lows)])]
        return result.squeeze(axis=dropped) if dropped else result

    def _read_vectorized(self, key: tuple) -> np.ndarray:
        """Slices and integer arrays that broadcast together, as numpy's vindex: the arrays'
        broadcast shape first, then one axis per slice. One `cells` call."""
        arrays = [np.asarray(k) for k in key if not isinstance(k, slice)]
        broadcast = np.broadcast_shapes(*(a.shape for a in arrays)) if arrays else ()
        sliced = [len(range(*k.indices(size))) for k, size in zip(key, self.shape) if isinstance(k, slice)]
        shape = tuple(broadcast) + tuple(sliced)
        grids, slice_axis = [], len(broadcast)
        for k, size in zip(key, self.shape):
            if isinstance(k, slice):
                axis_shape = [1] * len(shape)
                axis_shape[slice_axis] = -1
                grids.append(np.arange(*k.indices(size)).reshape(axis_shape))
                slice_axis += 1
            else:
                a = np.asarray(k, dtype=np.int64)
                a = np.where(a < 0, a + size, a)
                grids.append(np.broadcast_to(a, broadcast).reshape(tuple(broadcast) + (1,) * len(sliced)))
        if math.prod(shape) == 0:
            return np.empty(shape, dtype=self.dtype)
        z, y, x = np.broadcast_arrays(*grids)
        return self.structure.cells(x, y, z)


def _axis_cells(entry, size: int) -> np.ndarray:
    """The indices (non-negative, in order) one entry of an outer key selects."""
    if isinstance(entry, slice):
        return np.arange(*entry.indices(size))
    a = np.atleast_1d(np.asarray(entry, dtype=np.int64))
    return np.where(a < 0, a + size, a)


def _preferred_chunks(structure: Structure) -> dict:
    """Chunks of whole compact units, or of whole tree nodes of one band, near PREFERRED_SIDE."""
    nz, ny, nx = structure.shape
    if structure.layout == "compact":
        try:
            with open(structure.path, "rb") as f:
                f.seek(COMPACT_UNIT_AT)
                unit = np.frombuffer(f.read(12), dtype="<u4")
        except OSError:
            unit = np.empty(0)
        ux, uy, uz = (int(v) for v in unit) if len(unit) == 3 and unit.min() > 0 else (4, 4, 3)
        side_x = max(ux, PREFERRED_SIDE // ux * ux)
        side_y = max(uy, PREFERRED_SIDE // uy * uy)
        return {"band": min(uz, nz), "y": min(side_y, ny), "x": min(side_x, nx)}
    k = max(2, structure.k)
    # The power of k nearest PREFERRED_SIDE: a node's square, so a chunk never splits a node.
    power = round(math.log(PREFERRED_SIDE) / math.log(k))
    side = k ** max(1, power)
    return {"band": 1, "y": min(side, ny), "x": min(side, nx)}


def _uniform(values):
    """The one value every band has (None when there is none or they differ), and whether they
    differ."""
    distinct = set(values)
    if len(distinct) == 1:
        return next(iter(distinct)), False
    return None, len(distinct) > 1


def _representable(value, dtype: np.dtype) -> bool:
    """Whether a nodata value is one of dtype's integers (only then can a sample equal it)."""
    if value is None or not math.isfinite(value) or value != int(value):
        return False
    info = np.iinfo(dtype)
    return info.min <= value <= info.max


def _variable_attrs(structure: Structure) -> dict:
    """The CF attributes xarray's decoding reads (before decoding), and what is kept instead."""
    described = structure.description
    attrs = {}
    nodata = described.nodata[0] if described.nodata else None
    if _representable(nodata, structure.dtype):
        attrs["_FillValue"] = structure.dtype.type(nodata)
    for key, kept, values, neutral in (
        ("scale_factor", "scales", described.scales, 1.0),
        ("add_offset", "offsets", described.offsets, 0.0),
    ):
        value, differ = _uniform([neutral if v is None else v for v in values])
        if differ:
            attrs[kept] = tuple(neutral if v is None else v for v in values)
        elif value is not None and value != neutral:
            attrs[key] = value
    return attrs


def _coordinates(structure: Structure) -> dict:
    """band, x, y, the band coordinates and spatial_ref, as Dataset(coords=...) takes them."""
    nz, ny, nx = structure.shape
    described = structure.description
    coords = {"band": ("band", np.arange(1, nz + 1))}
    gt = described.geotransform
    if gt is not None and gt[2] == 0 and gt[4] == 0:
        # The operations rioxarray evaluates, in its order (the transform moved to the cell centre,
        # then applied to the index), so that the coordinates agree to the last bit and align.
        x_centre = gt[1] * 0.5 + gt[2] * 0.5 + gt[0]
        y_centre = gt[4] * 0.5 + gt[5] * 0.5 + gt[3]
        coords["x"] = ("x", np.arange(nx) * gt[1] + x_centre, {"axis": "X"})
        coords["y"] = ("y", np.arange(ny) * gt[5] + y_centre, {"axis": "Y"})
    if any(described.descriptions):
        coords["description"] = ("band", np.array(described.descriptions, dtype=object))
    for name, (values, attrs) in described.band_coordinates.items():
        if name not in coords:
            coords[name] = xr.Variable(("band",), np.array(values), attrs=dict(attrs))
    if gt is not None or described.crs_wkt is not None:
        spatial_ref = {}
        if described.crs_wkt is not None:
            spatial_ref["crs_wkt"] = described.crs_wkt
            spatial_ref["spatial_ref"] = described.crs_wkt
        if gt is not None:
            spatial_ref["GeoTransform"] = " ".join(repr(float(v)) for v in gt)
        coords[GRID_MAPPING] = xr.Variable((), np.int64(0), attrs=spatial_ref)
    return coords


def structure_dataset(structure: Structure, mask_and_scale=True, decode_times=True, decode_timedelta=None,
                      use_cftime=None, drop_variables=None) -> xr.Dataset:
    """The dataset of an open structure, lazily read, decoded as xarray's decode_cf does."""
    attrs = _variable_attrs(structure)
    if GRID_MAPPING in _coordinates(structure):
        attrs["grid_mapping"] = GRID_MAPPING
    encoding = {"preferred_chunks": _preferred_chunks(structure), "source": structure.path,
                "dtype": structure.dtype}
    data = indexing.LazilyIndexedArray(VexilBackendArray(structure))
    variable = xr.Variable(("band", "y", "x"), data, attrs=attrs, encoding=encoding)
    raw = xr.Dataset({VARIABLE: variable}, coords=_coordinates(structure))
    if drop_variables:
        raw = raw.drop_vars(drop_variables, errors="ignore")
    return xr.decode_cf(raw, mask_and_scale=mask_and_scale, decode_times=decode_times,
                        decode_timedelta=decode_timedelta, use_cftime=use_cftime, decode_coords=True)


def is_structure_path(path) -> bool:
    """Whether `path` is a structure: a compact file (its magic bytes) or a tree directory
    (a k<k>_manifest.json inside)."""
    try:
        path = os.fspath(path)
    except TypeError:
        return False
    if isinstance(path, bytes):
        path = os.fsdecode(path)
    if is_url(path):
        # Asking the server would cost a request: a URL of a compact file names it by its suffix.
        return path.split("?")[0].lower().endswith(".vxc")
    if os.path.isdir(path):
        return bool(glob.glob(os.path.join(glob.escape(path), "k*_manifest.json")))
    try:
        with open(path, "rb") as f:
            return f.read(len(COMPACT_MAGIC)) == COMPACT_MAGIC
    except OSError:
        return False


class VexilBackendEntrypoint(BackendEntrypoint):
    """engine="vexil": structures of the tree (a directory) and compact (a file) layouts."""

    description = "Open vexil structures (tree directories, compact files) lazily"
    open_dataset_parameters = ("filename_or_obj", "drop_variables", "mask_and_scale", "decode_times",
                               "decode_timedelta", "use_cftime", "k", "read_threads", "overview_level")

    def open_dataset(self, filename_or_obj, *, drop_variables=None, mask_and_scale=True, decode_times=True,
                     decode_timedelta=None, use_cftime=None, k=None, read_threads=0, overview_level=None):
        """filename_or_obj: a structure's path or an open Structure (left open when the dataset
        closes); k as vexil.open takes it; overview_level: a stored overview level (1 for the
        largest, Structure.overview) instead of the full raster, its coordinates those of its cells."""
        if isinstance(filename_or_obj, Structure):
            structure, owned = filename_or_obj, False
        elif is_file_object(filename_or_obj):
            structure, owned = Structure(filename_or_obj, read_threads=read_threads), True
        else:
            structure, owned = Structure(os.fspath(filename_or_obj), k=k, read_threads=read_threads), True
        if overview_level:
            level = structure.overview(overview_level)
            if owned:
                structure.close()
            structure, owned = level, True
        ds = structure_dataset(structure, mask_and_scale=mask_and_scale, decode_times=decode_times,
                               decode_timedelta=decode_timedelta, use_cftime=use_cftime,
                               drop_variables=drop_variables)
        if owned:
            ds.set_close(structure.close)
        return ds

    def guess_can_open(self, filename_or_obj) -> bool:
        """An open Structure, or a path is_structure_path accepts."""
        return isinstance(filename_or_obj, Structure) or is_structure_path(filename_or_obj)


def open_structure(structure: Structure, chunks=None, mask_and_scale: bool = True) -> xr.DataArray:
    """Structure.to_xarray(): the DataArray of an open structure, as open_dataarray gives it.
    chunks may also be a (band, y, x) tuple, as vexil.dask.from_structure takes them."""
    if isinstance(chunks, (tuple, list)):
        chunks = dict(zip(("band", "y", "x"), chunks))
    return xr.open_dataarray(structure, engine=VexilBackendEntrypoint, chunks=chunks, mask_and_scale=mask_and_scale)
