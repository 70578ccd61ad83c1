"""xr.open_dataset(path, engine="vexil") against rioxarray's reading of the source raster, for
structures of both layouts built by vx and by vexil.build; lazy reads that reach the library as
xarray asked for them; the Structure properties that follow rasterio's."""

import os
import shutil
import subprocess
import warnings

import numpy as np
import pytest

import vexil
from conftest import ROOT, build_or_skip

xr = pytest.importorskip("xarray")
rasterio = pytest.importorskip("rasterio")
from vexil.xarray_backend import VexilBackendArray, VexilBackendEntrypoint  # noqa: E402

try:
    import rioxarray
except ImportError:  # the spatial_ref contract is still checked directly
    rioxarray = None
needs_rioxarray = pytest.mark.skipif(rioxarray is None, reason="python3-rioxarray is not installed")

SAMPLE_TIF = os.path.join(ROOT, "samples", "landsat7_349x352x6.tif")
NODATA = -9999


def vx_program():
    """The vx program ctest names, or the one beside the build tree's package, or on PATH."""
    candidates = [os.environ.get("VEXIL_VX"),
                  os.path.join(os.path.dirname(os.path.dirname(vexil.__file__)), os.pardir, "src", "vx", "vx"),
                  shutil.which("vx")]
    return next((c for c in candidates if c and os.access(c, os.X_OK)), None)


@pytest.fixture(scope="module")
def sources(tmp_path_factory):
    """Raster files: the bundled sample (Byte, no nodata), a signed Int16 GeoTIFF with nodata,
    scale, offset and band descriptions, and a NetCDF whose bands are a time axis."""
    folder = tmp_path_factory.mktemp("sources")
    rng = np.random.default_rng(3)
    signed = rng.integers(-3000, 3000, size=(3, 45, 61)).astype(np.int16)
    signed[:, 5:9, 10:30] = NODATA
    signed[1, 40:, :] = NODATA
    signed_path = str(folder / "signed.tif")
    profile = dict(driver="GTiff", width=61, height=45, count=3, dtype="int16", nodata=NODATA,
                   crs="EPSG:32633", transform=rasterio.transform.from_origin(500000.0, 4100000.0, 10.0, 10.0))
    with rasterio.open(signed_path, "w", **profile) as dst:
        dst.write(signed)
        dst.scales = (0.01,) * 3
        dst.offsets = (273.15,) * 3
        for i, name in enumerate(["red", "green", "nir"], start=1):
            dst.set_band_description(i, name)

    import pandas as pd

    # Written as the decoded floats (NaN for nodata); the file holds int16 samples 0 ... 399.
    temperature = rng.integers(0, 400, size=(4, 20, 30)) * 0.5 + 10.0
    temperature[:, :2, :3] = np.nan
    ds = xr.Dataset(
        {"temp": (("time", "y", "x"), temperature)},
        coords={"time": pd.date_range("2020-01-01", periods=4),
                "y": ("y", 99.0 - 2 * np.arange(20), {"standard_name": "projection_y_coordinate", "units": "m"}),
                "x": ("x", 51.0 + 2 * np.arange(30), {"standard_name": "projection_x_coordinate", "units": "m"})},
    )
    ds.temp.encoding.update({"dtype": "int16", "_FillValue": NODATA, "scale_factor": 0.5, "add_offset": 10.0})
    ds.x.encoding["_FillValue"] = ds.y.encoding["_FillValue"] = None
    netcdf_path = str(folder / "temperature.nc")
    ds.to_netcdf(netcdf_path)
    return {"sample": SAMPLE_TIF, "signed": signed_path, "netcdf": netcdf_path}


BUILDERS = ["vx", "python"]


@pytest.fixture(scope="module")
def built(sources, tmp_path_factory):
    """built(source, builder, layout): the structure's path, built once per combination."""
    folder = tmp_path_factory.mktemp("built")
    made = {}

    def make(source, builder, layout):
        key = (source, builder, layout)
        if key not in made:
            out = str(folder / f"{source}_{builder}" if layout == "tree" else folder / f"{source}_{builder}.vxc")
            if builder == "vx":
                program = vx_program()
                if program is None:
                    pytest.skip("the vx program is not built")
                subprocess.run([program, "build", sources[source], "-o", out, "--layout", layout, "-q"], check=True)
            else:
                build_or_skip(sources[source], out, layout=layout).close()
            made[key] = out
        return made[key]

    return make


def rio_open(path, builder):
    """rioxarray's reading of a source, nodata masked and scale and offset applied: the record
    that vx and vexil.build keep holds all three (builder names who built the structure)."""
    del builder  # both keep the same record
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return rioxarray.open_rasterio(path, mask_and_scale=True)


@needs_rioxarray
@pytest.mark.parametrize("layout", ["tree", "compact"])
@pytest.mark.parametrize("builder", BUILDERS)
@pytest.mark.parametrize("source", ["sample", "signed", "netcdf"])
def test_matches_rioxarray(sources, built, source, builder, layout):
    path = built(source, builder, layout)
    want = rio_open(sources[source], builder)
    with xr.open_dataset(path, engine="vexil") as ds:
        got = ds["band_data"]
        assert got.dims == ("band", "y", "x")
        np.testing.assert_array_equal(got["band"], np.arange(1, got.sizes["band"] + 1))
        np.testing.assert_array_equal(got["x"], want["x"])
        np.testing.assert_array_equal(got["y"], want["y"])
        np.testing.assert_allclose(got.values, want.values, rtol=1e-6, equal_nan=True)
        assert np.isnan(got.values).any() == (source != "sample")
        assert got.rio.transform() == want.rio.transform()
        assert got.rio.crs == want.rio.crs
        if source == "signed":
            bbox = (500100.0, 4099700.0, 500300.0, 4099900.0)
            np.testing.assert_allclose(got.rio.clip_box(*bbox).values, want.rio.clip_box(*bbox).values, equal_nan=True)


@pytest.mark.parametrize("layout", ["tree", "compact"])
@pytest.mark.parametrize("source", ["sample", "signed"])
def test_vx_and_python_builds_agree(built, source, layout):
    """The same GeoTIFF stored by vx and by vexil.build: the same vx info (the record, the overview
    levels and so the sizes, the path aside) and the same coordinates in xarray. The signed grid's
    CRS is only an EPSG code in its file, which PROJ writes out as a datum ensemble once rasterio
    is loaded and as its datum otherwise: the same CRS in other words, so there the size may differ."""
    paths = [built(source, builder, layout) for builder in BUILDERS]
    skipped = ("structure:",) if source == "sample" else ("structure:", "stored:")
    infos = [[line for line in subprocess.run([vx_program(), "info", p], check=True, capture_output=True,
                                              text=True).stdout.splitlines() if not line.startswith(skipped)]
             for p in paths]
    assert infos[1] == infos[0]
    arrays = [vexil.open(p).to_xarray() for p in paths]
    for name in ("x", "y", "band"):
        np.testing.assert_array_equal(arrays[0][name].values, arrays[1][name].values)


@pytest.mark.parametrize("layout", ["tree", "compact"])
@pytest.mark.parametrize("source", ["sample", "signed"])
def test_spatial_ref_contract(sources, built, source, layout):
    """What rioxarray reads, checked without it: the grid_mapping variable's attributes."""
    path = built(source, "python", layout)
    with rasterio.open(sources[source]) as src:
        crs, transform = src.crs, src.transform
    with xr.open_dataset(path, engine=VexilBackendEntrypoint) as ds:
        assert ds["band_data"].attrs["grid_mapping"] == "spatial_ref"
        ref = ds["spatial_ref"].attrs
        assert rasterio.crs.CRS.from_wkt(ref["crs_wkt"]) == crs == rasterio.crs.CRS.from_wkt(ref["spatial_ref"])
        gdal = [float(v) for v in ref["GeoTransform"].split()]
        assert rasterio.Affine.from_gdal(*gdal) == transform


@pytest.mark.parametrize("layout", ["tree", "compact"])
def test_time_axis_and_raw_samples(sources, built, layout):
    path = built("netcdf", "vx", layout)
    with xr.open_dataset(sources["netcdf"]) as nc:
        want = nc["temp"].load()
    with xr.open_dataset(path, engine="vexil") as ds:
        np.testing.assert_array_equal(ds["time"].values, want["time"].values)
        assert ds["time"].dims == ("band",)
        np.testing.assert_array_equal(ds["band_data"].swap_dims(band="time").sel(time="2020-01-03"),
                                      want.sel(time="2020-01-03"))
    with xr.open_dataset(path, engine="vexil", mask_and_scale=False) as raw:
        assert raw["band_data"].dtype == np.int16
        with xr.open_dataset(sources["netcdf"], mask_and_scale=False) as nc:
            np.testing.assert_array_equal(raw["band_data"].values, nc["temp"].values)
            assert (raw["band_data"].values == NODATA).sum() == 4 * 2 * 3


def test_descriptions_and_source_dtype(sources, built):
    with xr.open_dataset(built("signed", "vx", "tree"), engine="vexil") as ds:
        assert list(ds["description"].values) == ["red", "green", "nir"]
    with xr.open_dataset(built("sample", "vx", "compact"), engine="vexil") as ds:
        assert ds["band_data"].dtype == np.uint8  # Byte source, nothing to mask or scale
        assert "description" not in ds.coords


class CountingHandle:
    """The library's handle of a structure with its reads counted per call, passed through."""

    def __init__(self, handle):
        self.handle = handle
        self.calls = {"cells": 0, "window": 0}

    def __getattr__(self, name):
        method = getattr(self.handle, name)
        if name not in self.calls:
            return method

        def counted(*args):
            self.calls[name] += 1
            return method(*args)

        return counted


@pytest.fixture
def counted(built):
    """(DataArray of raw samples whose library reads are counted, the counter, the samples)."""
    with vexil.open(built("signed", "vx", "tree")) as s:
        a = s.to_numpy()
        counter = CountingHandle(s._handle)
        s._handle = counter
        with xr.open_dataset(s, engine=VexilBackendEntrypoint, mask_and_scale=False) as ds:
            yield ds["band_data"], counter, a
        s._handle = counter.handle


def test_points_are_one_cells_call(counted):
    da, counter, a = counted
    xs, ys = np.array([0, 60, 7, 7, 33]), np.array([44, 0, 5, 5, -1])
    got = da.isel(x=xr.DataArray(xs, dims="p"), y=xr.DataArray(ys, dims="p"))
    np.testing.assert_array_equal(got.values, a[:, ys, xs])
    assert counter.calls == {"cells": 1, "window": 0}
    assert got.dims == ("band", "p")


@pytest.mark.parametrize(
    "selection, reader",
    [
        ({"band": 1, "y": slice(3, 40, 2), "x": slice(None, None, -3)}, "window"),  # basic
        ({"band": [2, 0], "y": [1, 2, 3], "x": slice(5, 9)}, "window"),  # outer, dense: the box
        ({"y": [0, 44], "x": [0, 30, 60]}, "cells"),  # outer, sparse: the cells
        ({"band": xr.DataArray([0, 2], dims="p"), "y": xr.DataArray([1, 44], dims="p")}, "cells"),
        ({"band": [], "x": [1, 2]}, None),  # nothing to read
    ],
    ids=["basic", "outer-dense", "outer-sparse", "vectorized-slice", "empty"],
)
def test_keys_read_as_numpy_does(counted, selection, reader):
    da, counter, a = counted
    got = da.isel(selection)
    want = xr.DataArray(a, dims=da.dims).isel(selection)
    np.testing.assert_array_equal(got.values, want.values)
    assert got.dims == want.dims
    assert counter.calls == {"cells": 0, "window": 0, **({reader: 1} if reader else {})}


@pytest.mark.parametrize("layout, chunks", [("tree", {"band": 1, "y": 45, "x": 61}), ("compact", {"band": 3, "y": 45, "x": 61})])
def test_dask_reductions_equal_numpy_masked(sources, built, layout, chunks):
    path = built("signed", "vx", layout)
    with rasterio.open(sources["signed"]) as src:
        masked = src.read(masked=True).astype(np.float64) * 0.01 + 273.15
    with xr.open_dataset(path, engine="vexil", chunks={}) as ds:
        da = ds["band_data"]
        assert da.encoding["preferred_chunks"] == chunks
        assert dict(zip(da.dims, (c[0] for c in da.chunks))) == chunks
        assert float(da.mean()) == pytest.approx(masked.mean(), rel=1e-6)
        np.testing.assert_allclose(da.max(dim=("y", "x")).values, masked.max(axis=(1, 2)), rtol=1e-6)
        assert int(da.count()) == masked.count()


def test_preferred_chunks_whole_units(tmp_path):
    a = np.zeros((5, 600, 700), np.uint16)
    with build_or_skip(a, tmp_path / "u.vxc", layout="compact", unit=(6, 10, 2)) as s:
        assert s.to_xarray().encoding["preferred_chunks"] == {"band": 2, "y": 250, "x": 252}
    with vexil.build(a, tmp_path / "k3", k=3) as s:
        assert s.to_xarray().encoding["preferred_chunks"] == {"band": 1, "y": 243, "x": 243}


def test_to_xarray_is_open_dataarray(built):
    path = built("signed", "vx", "compact")
    with vexil.open(path) as s:
        lazy, chunked = s.to_xarray(), s.to_xarray(chunks={})
        with xr.open_dataarray(path, engine="vexil") as opened:
            xr.testing.assert_identical(lazy, opened)
            xr.testing.assert_identical(chunked.compute(), opened)
        assert not s.closed  # the DataArray reads through the caller's structure


@pytest.mark.parametrize(
    "make, expected",
    [
        (lambda d: vexil.build(np.zeros((1, 4, 4), np.uint16), d / "t").close() or d / "t", True),
        (lambda d: build_or_skip(np.zeros((1, 4, 4), np.uint16), d / "c.bin", layout="compact").close() or d / "c.bin", True),
        (lambda d: (d / "x.vxc").write_bytes(b"VXCOMPC") or d / "x.vxc", False),  # short
        (lambda d: (d / "empty").mkdir() or d / "empty", False),
        (lambda d: d / "missing", False),
    ],
    ids=["tree", "compact", "short-file", "empty-dir", "missing"],
)
def test_guess_can_open(tmp_path, make, expected):
    path = make(tmp_path)
    entry = VexilBackendEntrypoint()
    assert entry.guess_can_open(path) is expected
    assert entry.guess_can_open(str(path)) is expected


def test_engine_found_by_name():
    assert "vexil" in xr.backends.list_engines()


def test_backend_array_pickles_by_path(built):
    import pickle

    with vexil.open(built("signed", "python", "tree")) as s:
        array = pickle.loads(pickle.dumps(VexilBackendArray(s)))
        np.testing.assert_array_equal(array.structure[0, :3, :3], s[0, :3, :3])
        array.structure.close()


@pytest.mark.parametrize("builder", BUILDERS)
def test_structure_properties_as_rasterio(sources, built, builder):
    with rasterio.open(sources["signed"]) as src, vexil.open(built("signed", builder, "compact")) as s:
        assert (s.crs, s.transform, s.nodata, tuple(s.bounds)) == (src.crs, src.transform, src.nodata, tuple(src.bounds))
        for box in [(500100.0, 4099700.0, 500300.0, 4099900.0), (499990.0, 4099555.5, 500611.0, 4100003.0)]:
            want = rasterio.windows.from_bounds(*box, transform=src.transform)
            got = s.window_from_bounds(*box)
            np.testing.assert_allclose(got.flatten(), want.flatten(), atol=1e-9)
        assert (s.nbytes, s.stored_nbytes) == (s.size * 2, os.path.getsize(s.path))


def test_source_dtype_and_decoded_size(sources, built):
    with rasterio.open(sources["sample"]) as src, vexil.open(built("sample", "vx", "tree")) as s:
        a = src.read()
        assert s.dtype == np.uint8 and s.stored_dtype == np.uint16
        assert s.nbytes == a.nbytes
        for got in (s[...], s.window(0, 0, 5, 5), s.cells([1, 2], [3, 4], [0, 5]), s.spectrum(3, 4)):
            assert got.dtype == np.uint8
        np.testing.assert_array_equal(s[:, ::7, 100:3:-9], a[:, ::7, 100:3:-9])
    assert (s.dtype, s.nbytes) == (np.uint8, a.nbytes) and "uint8" in repr(s)  # known after close too
    from vexil.dask import from_structure

    lazy = from_structure(built("sample", "vx", "tree"), chunks=(2, 100, 100))
    assert lazy.dtype == np.uint8 and lazy.compute().dtype == np.uint8  # dask's idea and the chunks agree


@pytest.mark.parametrize(
    "metadata",
    ["", "not json", "[1, 2]", '{"format": "vx-georeferencing", "bands": "x", "geotransform": [1, "a"]}',
     '{"transform": [1, 0], "crs": 5, "band_names": [null, 3]}'],
    ids=["empty", "text", "list", "vx-damaged", "python-damaged"],
)
def test_records_without_georeferencing(tmp_path, metadata):
    with vexil.build(np.arange(24, dtype=np.uint16).reshape(2, 3, 4), tmp_path / "s", metadata=metadata or None) as s:
        assert (s.crs, s.transform, s.nodata, s.bounds) == (None, None, None, None)
        with pytest.raises(ValueError, match="no geotransform"):
            s.window_from_bounds(0, 0, 1, 1)
        da = s.to_xarray()
        assert set(da.coords) == {"band"} and da.dtype == np.uint16
        np.testing.assert_array_equal(da.values, s.to_numpy())


def vx_record(bands, data_type="UInt16"):
    """A record as vx build writes it, with only the fields the backend reads."""
    return {"format": "vx-georeferencing", "version": 1, "data_type": data_type, "geotransform": None,
            "projection": "", "metadata": {}, "bands": [dict(source_band=i + 1, **b) for i, b in enumerate(bands)]}


@pytest.mark.parametrize(
    "bands, decoded, kept",
    [
        # Scales that differ per band cannot be one CF scale_factor: kept, not applied.
        ([{"scale": 2.0}, {"scale": 3.0}], lambda a: a, {"scales": (2.0, 3.0)}),
        ([{"scale": 2.0, "offset": 0.0}, {"scale": 2.0}], lambda a: a * 2.0, {}),
        ([{"offset": -1.5}, {"offset": -1.5, "nodata": 7.0}], lambda a: a - 1.5, {}),  # band 1's nodata rules
        ([{"nodata": 7.0}, {"nodata": 7.0}], lambda a: np.where(a == 7, np.nan, a), {}),
        ([{"nodata": 70000.0}, {}], lambda a: a, {}),  # not a uint16: nothing can equal it
        ([{"nodata": 7.5}, {}], lambda a: a, {}),
    ],
    ids=["scales-differ", "one-scale", "one-offset", "nodata", "nodata-out-of-range", "nodata-fraction"],
)
def test_decoding_from_records(tmp_path, bands, decoded, kept):
    a = (np.arange(2 * 4 * 5, dtype=np.uint16) % 9).reshape(2, 4, 5)
    with vexil.build(a, tmp_path / "s", metadata=vx_record(bands)) as s:
        da = s.to_xarray()
        np.testing.assert_array_equal(da.values, decoded(a.astype(np.float64)))
        assert (da.dtype.kind == "u") == (decoded(a.astype(np.float64)) == a).all()  # integers unless decoded
        for key, value in kept.items():
            assert da.attrs[key] == value
        np.testing.assert_array_equal(s.to_xarray(mask_and_scale=False).values, a)
