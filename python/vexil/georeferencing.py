"""The georeferencing kept with a structure: read from a raster file, turned into coordinates.

A structure built from a raster file keeps, as its metadata, the georeferencing record that vx
build and the GDAL driver write too (doc/georeferencing.md): a JSON object
  {"format": "vexil-georeferencing", "version": 2, "driver", "data_type",
   "geotransform": [x0, dx/dcol, dx/drow, y0, dy/dcol, dy/drow] (GDAL's order) or null,
   "crs": {"wkt", "projjson", "epsg"} or null, "metadata": {domain: {key: value}},
   "bands": [{"source_band", "description", "nodata", "scale", "offset", "unit",
              "color_interpretation", "color_table", "metadata"}, ...], "layout": {...} or null}.
Records are read by the library's own reader (vexil._native.normalize_georeferencing), which
also reads the records written before it, this package's {"crs", "transform", "nodata",
"band_names"} among them, and gives every one in today's form.
"""

import json
from typing import Optional, Tuple

import numpy as np

from . import _native

FORMAT = "vexil-georeferencing"

# GDAL's names of the colour interpretations, by number (rasterio's ColorInterp numbers are GDAL's).
_COLOR_NAMES = ["Undefined", "Gray", "Palette", "Red", "Green", "Blue", "Alpha", "Hue", "Saturation", "Lightness",
                "Cyan", "Magenta", "Yellow", "Black", "YCbCr_Y", "YCbCr_Cb", "YCbCr_Cr"]
_TYPES = {"uint8": "Byte", "int8": "Int8", "uint16": "UInt16", "int16": "Int16"}
# Domains not kept: how the file codes its samples, what GDAL makes up on opening, and documents.
_SKIPPED_DOMAINS = ("IMAGE_STRUCTURE", "DERIVED_SUBDATASETS")


def parse(text) -> Optional[dict]:
    """The record of a metadata text (str, or an older record as a dict) in today's form, or None
    when it holds none."""
    if not text:
        return None
    if isinstance(text, dict):
        text = json.dumps(text)
    normalized = _native.normalize_georeferencing(text)
    return json.loads(normalized) if normalized else None


def _domains(dataset, bidx=0) -> dict:
    out = {}
    tags = dataset.tags(bidx) if bidx else dataset.tags()
    if tags:
        out[""] = dict(tags)
    try:
        namespaces = dataset.tag_namespaces(bidx) if bidx else dataset.tag_namespaces()
    except (AttributeError, TypeError):
        namespaces = []
    for ns in namespaces or []:
        if not ns or ns in _SKIPPED_DOMAINS or ns.startswith(("xml:", "json:")):
            continue
        items = dataset.tags(bidx, ns=ns) if bidx else dataset.tags(ns=ns)
        if items:
            out[ns] = dict(items)
    return out


def _color_table(dataset, bidx):
    try:
        colormap = dataset.colormap(bidx)
    except ValueError:
        return None
    if not colormap:
        return None
    return [list(colormap.get(i, (0, 0, 0, 0))) for i in range(max(colormap) + 1)]


def _layout(dataset) -> Optional[dict]:
    if dataset.driver != "GTiff":
        return None
    structure = dataset.tags(ns="IMAGE_STRUCTURE")
    rows, cols = dataset.block_shapes[0]
    layout = {"block": [cols, rows], "tiled": cols != dataset.width,
              "compression": structure.get("COMPRESSION", "NONE"), "interleave": structure.get("INTERLEAVE", "PIXEL")}
    if "PREDICTOR" in structure:
        layout["predictor"] = structure["PREDICTOR"]
    layout["overviews"] = list(dataset.overviews(1))
    return layout


def _gdal_crs(path):
    """The CRS of the file at path as vx build records it (GDAL's own spatial reference of the file,
    WKT2 and one-line PROJJSON), so that both write the same record; None without GDAL's Python
    bindings or a CRS."""
    try:
        from osgeo import gdal
    except ImportError:
        return None
    gdal.UseExceptions()
    try:
        srs = gdal.Open(path).GetSpatialRef()
    except RuntimeError:
        return None
    if srs is None:
        return None
    authority, code = srs.GetAuthorityName(None), srs.GetAuthorityCode(None)
    epsg = int(code) if authority is not None and code is not None and authority.upper() == "EPSG" else None
    return {"wkt": srs.ExportToWkt(["FORMAT=WKT2_2019"]), "projjson": srs.ExportToPROJJSON(["MULTILINE=NO"]),
            "epsg": epsg}


def from_dataset(dataset) -> dict:
    """The record of an open rasterio dataset, as vx build writes it for the same file."""
    transform = dataset.transform
    georeferenced = dataset.crs is not None or not transform.is_identity
    crs = None
    if dataset.crs is not None:
        crs = _gdal_crs(dataset.name)
        if crs is None:
            crs = {"wkt": dataset.crs.to_wkt(version="WKT2_2019"), "projjson": None, "epsg": dataset.crs.to_epsg()}
            try:
                crs["projjson"] = json.dumps(dataset.crs.to_dict(projjson=True), separators=(",", ":"))
            except (AttributeError, TypeError, ValueError):
                pass
    bands = []
    for i in range(1, dataset.count + 1):
        scale, offset = dataset.scales[i - 1], dataset.offsets[i - 1]
        bands.append({
            "source_band": i,
            "description": dataset.descriptions[i - 1] or "",
            "nodata": dataset.nodatavals[i - 1],
            # rasterio shows an absent scale as 1 and an absent offset as 0.
            "scale": None if scale == 1 else scale,
            "offset": None if offset == 0 else offset,
            "unit": dataset.units[i - 1] or "",
            "color_interpretation": _COLOR_NAMES[int(dataset.colorinterp[i - 1])],
            "color_table": _color_table(dataset, i),
            "metadata": _domains(dataset, i),
        })
    record = {
        "format": FORMAT, "version": 2, "driver": dataset.driver, "data_type": _TYPES.get(dataset.dtypes[0], ""),
        "geotransform": list(transform.to_gdal()) if georeferenced else None, "crs": crs,
        "metadata": _domains(dataset), "bands": bands, "layout": _layout(dataset),
    }
    return parse(json.dumps(record))


def transform(georeferencing) -> Optional[list]:
    """The affine transform [a, b, c, d, e, f] (rasterio's order: x = a * column + b * row + c,
    y = d * column + e * row + f) of a record, or None when it has none."""
    record = georeferencing if isinstance(georeferencing, dict) and georeferencing.get("format") == FORMAT else parse(
        georeferencing)
    if not record or not record.get("geotransform"):
        return None
    x0, dx, rx, y0, ry, dy = (float(v) for v in record["geotransform"][:6])
    return [dx, rx, x0, ry, dy, y0]


def crs_wkt(georeferencing) -> Optional[str]:
    """The WKT of a record's CRS, or None."""
    record = parse(georeferencing) if not (isinstance(georeferencing, dict) and georeferencing.get(
        "format") == FORMAT) else georeferencing
    return record["crs"]["wkt"] if record and record.get("crs") else None


def cell_centres(georeferencing: Optional[dict], ny: int, nx: int) -> Optional[Tuple[np.ndarray, np.ndarray]]:
    """(y, x) coordinates of the rows' and columns' centres, or None when there is no transform or
    it rotates the grid (then no single coordinate belongs to a row or a column)."""
    t = transform(georeferencing) if georeferencing else None
    if t is None:
        return None
    a, b, c, d, e, f = t
    if b != 0 or d != 0:
        return None
    xs = c + a * (np.arange(nx) + 0.5)
    ys = f + e * (np.arange(ny) + 0.5)
    return ys, xs
