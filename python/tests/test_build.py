"""vexil.build from arrays of several shapes and dtypes and from raster files; its refusals."""

import json

import numpy as np
import pytest

import vexil

from conftest import build_or_skip, signed_raster


def patterned(shape, dtype, seed):
    """Smooth fields with noise and flat patches, over the dtype's whole range."""
    rng = np.random.default_rng(seed)
    info = np.iinfo(dtype)
    a = rng.integers(info.min, int(info.max) + 1, size=shape, dtype=np.int64)
    a[..., : shape[-2] // 2, : shape[-1] // 3] = info.min
    a[..., -1:, :] = info.max
    return a.astype(dtype)


@pytest.mark.parametrize(
    "shape, dtype, options",
    [
        ((1, 2, 2), np.uint16, {}),
        ((17, 33), np.uint16, {}),  # 2-D: one band
        ((3, 1, 40), np.uint16, {"k": 3}),
        ((2, 65, 7), np.int16, {}),
        ((4, 31, 64), np.uint8, {"k": 4}),
        ((3, 20, 21), np.int8, {"grouping": "irregular"}),
        ((5, 32, 33), np.uint16, {"grouping": "irregular", "k": 2}),
        ((1, 1030, 1100), np.uint16, {}),  # more cells than the module reads in one strip
        ((3, 37, 41), np.uint16, {"layout": "compact"}),
        ((2, 19, 70), np.int16, {"layout": "compact", "unit": (8, 8, 2)}),
        ((1, 1, 5), np.int8, {"layout": "compact", "unit": (1, 1, 1)}),
    ],
    ids=str,
)
def test_arrays_round_trip(tmp_path, shape, dtype, options):
    a = patterned(shape, dtype, seed=sum(shape))
    with build_or_skip(a, tmp_path / "s", **options) as s:
        want = a.reshape((-1,) + a.shape[-2:])
        assert s.shape == want.shape
        assert s.dtype == (np.int16 if np.issubdtype(dtype, np.signedinteger) else np.uint16)
        np.testing.assert_array_equal(s.to_numpy(), want)
        z, y, x = np.indices(want.shape).reshape(3, -1)
        np.testing.assert_array_equal(s.cells(x, y, z), want.ravel())  # signed values come back signed
        assert s.layout == options.get("layout", "tree")
        if s.layout == "tree":
            assert s.k == options.get("k", 2)
            assert s.info["irregular"] == (options.get("grouping") == "irregular")


def test_byte_order_and_strides_do_not_matter(tmp_path, landsat):
    big_endian = landsat[:2].astype(">u2")
    transposed = np.ascontiguousarray(landsat[:2].transpose(0, 2, 1)).transpose(0, 2, 1)
    for name, a in [("be", big_endian), ("strided", transposed), ("step", landsat[:, ::3, ::-2])]:
        with vexil.build(a, tmp_path / name) as s:
            np.testing.assert_array_equal(s.to_numpy(), a)


@pytest.mark.parametrize(
    "source, message",
    [
        (np.zeros((2, 4, 4), np.float32), "float32"),
        (np.zeros((4, 4), np.float64), "round and convert"),
        (np.zeros((2, 4, 4), np.int32), "not int32"),
        (np.zeros((4, 4), bool), "not bool"),
        (np.zeros(16, np.uint16), "not 1-D"),
        (np.zeros((1, 2, 4, 4), np.uint16), "not 4-D"),
        (np.zeros((0, 4, 4), np.uint16), "empty"),
        (np.zeros((1, 4, 0), np.uint16), "empty"),
        (np.zeros((1, 1, 65536), np.uint8), "at most 65535"),
    ],
    ids=lambda v: getattr(v, "dtype", v) if not isinstance(v, str) else v,
)
def test_refusals(tmp_path, source, message):
    with pytest.raises(ValueError, match=message):
        vexil.build(source, tmp_path / "s")
    assert not (tmp_path / "s").exists()


@pytest.mark.parametrize(
    "options", [{"layout": "flat"}, {"grouping": "sometimes"}, {"k": 1}, {"k": 9}, {"layout": "compact", "unit": (65, 1, 1)}]
)
def test_bad_options(tmp_path, options):
    with pytest.raises(ValueError):
        vexil.build(np.ones((2, 8, 8), np.uint16), tmp_path / "s", **options)


@pytest.mark.parametrize("layout, name", [("tree", "s"), ("compact", "s.vxc")])
def test_metadata_is_kept(tmp_path, layout, name):
    a = signed_raster(shape=(1, 9, 9))
    for metadata, want in [({"sensor": "x", "bands": [1, 2]}, {"sensor": "x", "bands": [1, 2]}), ("not json", None)]:
        with build_or_skip(a, tmp_path / name, layout=layout, metadata=metadata) as s:
            assert s.georeferencing == want
            assert s.metadata == (metadata if isinstance(metadata, str) else json.dumps(metadata))
    with vexil.build(a, tmp_path / name, layout=layout) as s:  # built again without: nothing left of the last
        assert s.metadata == "" and s.georeferencing is None


def write_geotiff(path, a, transform=None, crs="EPSG:32633", nodata=0):
    import rasterio
    from rasterio.transform import from_origin

    transform = transform or from_origin(500000.0, 4200000.0, 30.0, 30.0)
    with rasterio.open(path, "w", driver="GTiff", width=a.shape[2], height=a.shape[1], count=a.shape[0],
                       dtype=a.dtype.name, crs=crs, transform=transform, nodata=nodata) as dst:
        dst.write(a)
    return transform


def test_raster_file_keeps_its_georeferencing(tmp_path, landsat):
    import rasterio

    a = landsat[:, 100:140, 50:75]
    tif = str(tmp_path / "scene.tif")
    transform = write_geotiff(tif, a)
    with vexil.build(tif, tmp_path / "s") as s:
        np.testing.assert_array_equal(s.to_numpy(), a)
        geo = s.georeferencing
        assert vexil.georeferencing.transform(geo) == list(transform)[:6]
        assert [b["nodata"] for b in geo["bands"]] == [0] * a.shape[0]
        with rasterio.open(tif) as src:
            assert rasterio.crs.CRS.from_wkt(geo["crs"]["wkt"]) == src.crs
            xs, ys = rasterio.transform.xy(src.transform, np.arange(a.shape[1]), np.arange(a.shape[1]))
            cols_x, _ = rasterio.transform.xy(src.transform, np.zeros(a.shape[2], int), np.arange(a.shape[2]))
        x = s.to_xarray()
        assert x.dims == ("band", "y", "x") and x.shape == a.shape
        np.testing.assert_allclose(x["y"].values, ys)
        np.testing.assert_allclose(x["x"].values, cols_x)
        np.testing.assert_array_equal(x.sel(band=2).values, a[2])
        assert x.attrs["crs"] == geo["crs"]["wkt"]
        lazy = s.to_xarray(chunks=(1, 16, 16))
        assert lazy.chunks == ((1,) * 6, (16, 16, 8), (16, 9))
        np.testing.assert_array_equal(lazy.isel(y=slice(3, 30)).values, a[:, 3:30])
        np.testing.assert_allclose(lazy["x"].values, x["x"].values)


def test_rotated_grid_has_no_coordinates(tmp_path):
    from affine import Affine

    a = np.arange(2 * 6 * 5, dtype=np.uint16).reshape(2, 6, 5)
    tif = str(tmp_path / "rotated.tif")
    write_geotiff(tif, a, transform=Affine(30.0, 5.0, 1000.0, 5.0, -30.0, 2000.0))
    with vexil.build(tif, tmp_path / "s") as s:
        x = s.to_xarray()
        assert "x" not in x.coords and "y" not in x.coords
        assert x.attrs["transform"] == [30.0, 5.0, 1000.0, 5.0, -30.0, 2000.0]


def test_a_signal_stops_a_build_and_leaves_no_structure(tmp_path):
    import os
    import signal
    import threading

    class Interrupted(Exception):
        pass

    def handler(signum, frame):
        raise Interrupted()

    out = tmp_path / "s"
    a = patterned((48, 256, 256), np.uint16, seed=3)

    def interrupt_once_writing():
        while not (out.exists() and any(out.iterdir())):
            pass
        os.kill(os.getpid(), signal.SIGUSR1)

    previous = signal.signal(signal.SIGUSR1, handler)
    try:
        threading.Thread(target=interrupt_once_writing, daemon=True).start()
        with pytest.raises(Interrupted):
            vexil.build(a, out, threads=1)
    finally:
        signal.signal(signal.SIGUSR1, previous)
    with pytest.raises((FileNotFoundError, OSError)):
        vexil.open(out)
