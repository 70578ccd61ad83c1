"""The georeferencing a structure keeps, whichever program wrote it, as one plain description.

vx, the GDAL driver and vexil.build write one record (doc/georeferencing.md), which the library's
reader also gives for structures written with either older record. describe() turns it into a
Description, so that the Structure's properties and the xarray backend read one shape.
"""

from dataclasses import dataclass, field
from typing import Dict, List, Optional, Tuple

# Sample types of a source that the structure widened to 16 bits, as numpy names them.
NARROW_TYPES = {"Byte": "uint8", "Int8": "int8"}


@dataclass
class Description:
    """What the record says; every field None (or empty) when it says nothing of it.

    geotransform: GDAL's (x0, dx, row rotation, y0, column rotation, dy) of cell corners;
    crs_wkt: the coordinate reference system as WKT; nodata, scales, offsets: per band (None for
    a band without); descriptions: per band ("" for none); source_dtype: the numpy name of the
    source's samples when they were narrower than the stored 16 bits; band_coordinates: for each
    extra dimension the source's bands stood for (a NetCDF time axis, say), its per-band values
    (floats, as the source wrote them) and its attributes (units, calendar, ...).
    """

    geotransform: Optional[Tuple[float, ...]] = None
    crs_wkt: Optional[str] = None
    nodata: List[Optional[float]] = field(default_factory=list)
    scales: List[Optional[float]] = field(default_factory=list)
    offsets: List[Optional[float]] = field(default_factory=list)
    descriptions: List[str] = field(default_factory=list)
    source_dtype: Optional[str] = None
    band_coordinates: Dict[str, Tuple[List[float], Dict[str, str]]] = field(default_factory=dict)


def describe(text: str, nz: int) -> Description:
    """The description of a structure of nz bands whose metadata is `text`. The library's reader
    of records (vexil.georeferencing.parse) turns today's record and both older ones into today's;
    text that is empty, not JSON or no record gives an empty description, and a field of the
    wrong type is treated as absent, so a damaged record never raises."""
    from . import georeferencing

    try:
        record = georeferencing.parse(text) if text else None
    except ValueError:
        record = None
    if not isinstance(record, dict):
        return Description(nodata=[None] * nz, scales=[None] * nz, offsets=[None] * nz, descriptions=[""] * nz)
    return _from_record(record, nz)


def _number(value) -> Optional[float]:
    """A JSON number as a float; None for anything else (null, text, true)."""
    return float(value) if isinstance(value, (int, float)) and not isinstance(value, bool) else None


def _padded(values, nz: int) -> list:
    """The first nz entries of a list, None past its end (and for anything not a list)."""
    values = values[:nz] if isinstance(values, list) else []
    return values + [None] * (nz - len(values))


def _geotransform(values) -> Optional[Tuple[float, ...]]:
    """The first six numbers of a list, None unless there are six numbers."""
    if not isinstance(values, list) or len(values) < 6 or any(_number(v) is None for v in values[:6]):
        return None
    return tuple(float(v) for v in values[:6])


def _default_domain(metadata) -> dict:
    """The default domain of a record's metadata domains ({"": {...}, "DOMAIN": {...}})."""
    if not isinstance(metadata, dict):
        return {}
    default = metadata.get("")
    return default if isinstance(default, dict) else {}


def _from_record(record: dict, nz: int) -> Description:
    """Today's record (doc/georeferencing.md), as the library's reader gives it."""
    listed = record.get("bands") if isinstance(record.get("bands"), list) else []
    bands = [b if isinstance(b, dict) else {} for b in _padded(listed, nz)]
    crs = record.get("crs") if isinstance(record.get("crs"), dict) else {}
    wkt = crs.get("wkt")
    data_type = record.get("data_type")
    # NETCDF_DIM_* items live in the default domain of the dataset's and the bands' metadata.
    flat_bands = [dict(b, metadata=_default_domain(b.get("metadata"))) for b in bands]
    return Description(
        geotransform=_geotransform(record.get("geotransform")),
        crs_wkt=wkt if isinstance(wkt, str) and wkt else None,
        nodata=[_number(b.get("nodata")) for b in bands],
        scales=[_number(b.get("scale")) for b in bands],
        offsets=[_number(b.get("offset")) for b in bands],
        descriptions=[b["description"] if isinstance(b.get("description"), str) else "" for b in bands],
        source_dtype=NARROW_TYPES.get(data_type) if isinstance(data_type, str) else None,
        band_coordinates=(
            _netcdf_dimensions(_default_domain(record.get("metadata")), flat_bands, nz) if len(listed) >= nz else {}
        ),
    )


def _netcdf_dimensions(metadata: dict, bands: list, nz: int) -> Dict[str, Tuple[List[float], Dict[str, str]]]:
    """The extra dimensions of a NetCDF variable that GDAL laid out as bands: NETCDF_DIM_EXTRA
    names them ("{time}", "{time,level}"), each band's metadata holds NETCDF_DIM_<name>, and the
    dataset's metadata the dimension variable's attributes as <name>#<attribute>."""
    extra = metadata.get("NETCDF_DIM_EXTRA")
    if not isinstance(extra, str):
        return {}
    coordinates = {}
    for name in (n.strip() for n in extra.strip("{}").split(",")):
        values = []
        for band in bands[:nz]:
            band_metadata = band.get("metadata") if isinstance(band.get("metadata"), dict) else {}
            try:
                values.append(float(band_metadata[f"NETCDF_DIM_{name}"]))
            except (KeyError, TypeError, ValueError):
                break
        if not name or len(values) != nz:
            continue
        prefix = name + "#"
        attrs = {k[len(prefix):]: v for k, v in metadata.items() if k.startswith(prefix) and isinstance(v, str)}
        coordinates[name] = (values, attrs)
    return coordinates
