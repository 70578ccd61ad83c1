"""The georeferencing kept with a structure: read from a raster file, turned into coordinates.

A structure built from a raster file keeps, as its metadata, a JSON object:
  "crs":        the coordinate reference system as WKT (null when the file has none),
  "transform":  the affine transform [a, b, c, d, e, f] from (column, row) to (x, y):
                x = a * column + b * row + c, y = d * column + e * row + f (rasterio's order),
  "nodata":     the nodata value (null when none),
  "band_names": the bands' descriptions (null entries for bands without one).
"""

from typing import Optional, Tuple

import numpy as np


def from_dataset(dataset) -> dict:
    """The georeferencing of an open rasterio dataset."""
    transform = dataset.transform
    return {
        "crs": dataset.crs.to_wkt() if dataset.crs is not None else None,
        "transform": [transform.a, transform.b, transform.c, transform.d, transform.e, transform.f],
        "nodata": dataset.nodata,
        "band_names": list(dataset.descriptions),
    }


def cell_centres(georeferencing: Optional[dict], ny: int, nx: int) -> Optional[Tuple[np.ndarray, np.ndarray]]:
    """(y, x) coordinates of the rows' and columns' centres, or None when there is no transform or
    it rotates the grid (then no single coordinate belongs to a row or a column)."""
    if not georeferencing or not georeferencing.get("transform"):
        return None
    a, b, c, d, e, f = (float(v) for v in georeferencing["transform"][:6])
    if b != 0 or d != 0:
        return None
    xs = c + a * (np.arange(nx) + 0.5)
    ys = f + e * (np.arange(ny) + 0.5)
    return ys, xs
