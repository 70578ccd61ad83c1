"""vexil.build: a structure from a numpy array or a raster file."""

import json
import os
from typing import Optional, Union

import numpy as np

from . import _native
from . import georeferencing as georef

LAYOUTS = {"tree": _native.LAYOUT_TREE, "compact": _native.LAYOUT_COMPACT}
GROUPINGS = {"regular": 0, "irregular": 1}
RESAMPLINGS = {"auto": _native.RESAMPLE_AUTO, "average": _native.RESAMPLE_AVERAGE, "nearest": _native.RESAMPLE_NEAREST}
# Samples narrower than 16 bits are widened, keeping their sign.
WIDENED = {
    np.dtype(np.uint16): np.uint16,
    np.dtype(np.int16): np.int16,
    np.dtype(np.uint8): np.uint16,
    np.dtype(np.int8): np.int16,
    # Kept as they are: the compact layout stores them bit for bit (the tree refuses them).
    np.dtype(np.uint32): np.uint32,
    np.dtype(np.int32): np.int32,
    np.dtype(np.float32): np.float32,
    np.dtype(np.float64): np.float64,
}
MAX_SIDE = 65535


def as_samples(source) -> np.ndarray:
    """A 2-D (ny, nx) or 3-D (nz, ny, nx) array as the C-contiguous native-order (nz, ny, nx)
    array a build takes: 8-bit integers widened to 16 bits, 16-, 32- and 64-bit integers and
    floats as they are. Raises ValueError for anything else."""
    a = np.asarray(source)
    native = a.dtype.newbyteorder("=")
    if native not in WIDENED:
        raise ValueError(
            "vexil stores integers of 8, 16 and 32 bits and floats of 32 and 64 bits: the array must be uint8,"
            f" int8, uint16, int16, uint32, int32, float32 or float64, not {a.dtype}"
        )
    if a.ndim == 2:
        a = a[np.newaxis]
    if a.ndim != 3:
        raise ValueError(f"the array must be 2-D (rows, columns) or 3-D (bands, rows, columns), not {a.ndim}-D")
    nz, ny, nx = a.shape
    if nz == 0 or ny == 0 or nx == 0:
        raise ValueError(f"the array is empty (shape {a.shape})")
    if ny > MAX_SIDE or nx > MAX_SIDE:
        raise ValueError(f"rows and columns are at most {MAX_SIDE} each (shape {a.shape})")
    return np.ascontiguousarray(a, dtype=WIDENED[native])


def read_raster(path) -> tuple:
    """(samples, georeferencing) of a raster file that rasterio (GDAL) reads."""
    import rasterio  # only needed for files

    with rasterio.open(path) as dataset:
        return dataset.read(), georef.from_dataset(dataset)


def read_overview_levels(path, samples) -> list:
    """The raster file's own overview levels, largest first, each a (bands, rows, columns) array of
    the samples' dtype; none when its bands do not share them or its samples are wider than 16 bits
    (as vx build keeps them)."""
    import rasterio

    if samples.dtype.itemsize > 2:
        return []
    with rasterio.open(path) as dataset:
        factors = [dataset.overviews(b) for b in range(1, dataset.count + 1)]
    if not factors or not factors[0] or any(f != factors[0] for f in factors):
        return []
    levels, last = [], samples.shape[1:]
    for level in range(len(factors[0])):
        with rasterio.open(path, overview_level=level) as dataset:
            values = as_samples(dataset.read())
        if values.shape[1] > last[0] or values.shape[2] > last[1] or values.shape[1:] == last:
            continue
        levels.append(np.ascontiguousarray(values, dtype=samples.dtype))
        last = values.shape[1:]
    return levels


def _metadata_text(metadata) -> Optional[str]:
    if metadata is None:
        return None
    if isinstance(metadata, (bytes, bytearray)):
        return metadata.decode("utf-8")
    if isinstance(metadata, str):
        return metadata
    return json.dumps(metadata)


def build(
    source: Union[np.ndarray, str, os.PathLike],
    out: Union[str, os.PathLike],
    layout: str = "tree",
    k: int = 2,
    grouping: str = "regular",
    delta: int = 1,
    unit=None,
    threads: int = 0,
    metadata=None,
    overwrite: bool = False,
    overviews=None,
    resampling: str = "auto",
):
    """Writes the structure of `source` at `out` and opens it.

    source: a numpy array, 2-D (rows, columns) or 3-D (bands, rows, columns), of uint16, int16,
        uint8 or int8 (8-bit samples are stored as 16-bit of the same sign); or the path of a
        raster file, read with rasterio, whose georeferencing is kept as the metadata.
    out: a directory for the tree layout (created when missing), a file for the compact one.
    layout: "tree" or "compact". k, grouping ("regular" or "irregular") and delta: the tree's
        arity and the choice of snapshot bands. unit: the compact layout's unit shape
        (x, y, z), None for its defaults. threads: 0 for one per core.
    metadata: text, bytes or a JSON-serialisable object kept with the structure (a file's
        georeferencing when None).
    overviews: factors of overview levels to compute and store (2, 4, 8 ...: increasing powers
        of two); None keeps a raster file's own levels (none for an array), [] keeps none. resampling: "average" (the mean of each block, nodata left out,
        rounded half up), "nearest" (its top-left cell) or "auto" (nearest for a palette or a
        RESAMPLING=NEAREST item of the metadata, else average).
    overwrite: replace an existing `out` (else FileExistsError). The structure is built beside
        `out` and swapped into place, so `out` holds the old structure or the new one whole at
        every moment; a source file is never written over (ValueError).
    @return the opened Structure.
    """
    from .structure import Structure

    out = os.fspath(out)
    _native.remove_stale_staging(out)  # a killed build's leftovers, its old OUT put back first
    if os.path.lexists(out) and not overwrite:
        raise FileExistsError(f"{out} exists; pass overwrite=True to replace it")
    source_path = None
    if isinstance(source, (str, os.PathLike)):
        source_path = os.fspath(source)
        samples, found = read_raster(source)
        if metadata is None:
            # The record as the library writes it out, so vx and Python store the same bytes.
            metadata = _native.normalize_georeferencing(json.dumps(found)) or found
    else:
        samples = source
    samples = as_samples(samples)
    if layout not in LAYOUTS:
        raise ValueError(f"layout must be one of {sorted(LAYOUTS)}, not {layout!r}")
    if grouping not in GROUPINGS:
        raise ValueError(f"grouping must be one of {sorted(GROUPINGS)}, not {grouping!r}")
    unit_x, unit_y, unit_z = (0, 0, 0) if unit is None else (int(v) for v in unit)
    text = _metadata_text(metadata)
    if resampling not in RESAMPLINGS:
        raise ValueError(f"resampling must be one of {sorted(RESAMPLINGS)}, not {resampling!r}")
    factors = [int(f) for f in (overviews or [])]
    levels = read_overview_levels(source_path, samples) if source_path is not None and overviews is None else []
    _native.build(samples, out, LAYOUTS[layout], int(k), GROUPINGS[grouping], int(delta), unit_x, unit_y, unit_z,
                  int(threads), text, overwrite=bool(overwrite), source=source_path, overview_factors=factors,
                  resampling=RESAMPLINGS[resampling], overview_levels=levels)
    return Structure(out, k=int(k) if layout == "tree" else None)
