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
        (np.zeros((2, 4, 4), np.complex64), "not complex64"),
        (np.zeros((4, 4), np.float16), "not float16"),
        (np.zeros((2, 4, 4), np.int64), "not int64"),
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


def test_the_float_hint_keeps_negative_values_and_nodata(tmp_path):
    # A temperature grid in degrees with a NaN hole, converted as the refusal says.
    a = np.linspace(-41.5, 38.25, 60, dtype=np.float32).reshape(6, 10)
    a[2, 3] = np.nan
    lo, hi = float(np.nanmin(a)), float(np.nanmax(a))
    scale, offset = (hi - lo) / 65534, (hi + lo) / 2
    stored = np.round((np.nan_to_num(a, nan=offset - 32768 * scale) - offset) / scale).astype(np.int16)
    with vexil.build(stored, tmp_path / "t", layout="compact") as s:
        back = s.to_numpy()[0]
    assert back[2, 3] == -32768
    ok = ~np.isnan(a)
    np.testing.assert_allclose(back[ok] * scale + offset, a[ok], atol=scale)


@pytest.mark.parametrize(
    "options", [{"layout": "flat"}, {"grouping": "sometimes"}, {"k": 1}, {"k": 9}, {"layout": "compact", "unit": (65, 1, 1)}]
)
def test_bad_options(tmp_path, options):
    with pytest.raises(ValueError):
        vexil.build(np.ones((2, 8, 8), np.uint16), tmp_path / "s", **options)


@pytest.mark.parametrize("layout, name", [("tree", "s"), ("compact", "s.vxc")])
def test_metadata_is_kept(tmp_path, layout, name):
    a = signed_raster(shape=(1, 9, 9))
    for metadata, want in [
        ({"sensor": "x", "bands": [1, 2]}, {"sensor": "x", "bands": [1, 2]}),
        ("not json", None),
        ("before\0after\0", None),  # kept whole, NUL bytes and all
    ]:
        with build_or_skip(a, tmp_path / name, layout=layout, metadata=metadata, overwrite=True) as s:
            assert s.georeferencing == want
            assert s.metadata == (metadata if isinstance(metadata, str) else json.dumps(metadata))
    with vexil.build(a, tmp_path / name, layout=layout, overwrite=True) as s:  # again without: nothing left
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
        masked = np.where(a == 0, np.nan, a)  # nodata 0 is masked, bands count from 1
        np.testing.assert_array_equal(x.sel(band=3).values, masked[2])
        assert x["spatial_ref"].attrs["crs_wkt"] == geo["crs"]["wkt"]
        lazy = s.to_xarray(chunks=(1, 16, 16))
        assert lazy.chunks == ((1,) * 6, (16, 16, 8), (16, 9))
        np.testing.assert_array_equal(lazy.isel(y=slice(3, 30)).values, masked[:, 3:30])
        np.testing.assert_allclose(lazy["x"].values, x["x"].values)


def test_rotated_grid_has_no_coordinates(tmp_path):
    from affine import Affine

    a = np.arange(2 * 6 * 5, dtype=np.uint16).reshape(2, 6, 5)
    tif = str(tmp_path / "rotated.tif")
    write_geotiff(tif, a, transform=Affine(30.0, 5.0, 1000.0, 5.0, -30.0, 2000.0))
    with vexil.build(tif, tmp_path / "s") as s:
        x = s.to_xarray()
        assert "x" not in x.coords and "y" not in x.coords
        assert x["spatial_ref"].attrs["GeoTransform"] == "1000.0 30.0 5.0 2000.0 5.0 -30.0"  # GDAL's order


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
        # The build writes into a staging directory beside out until it is complete.
        while not any(d.is_dir() and any(d.iterdir()) for d in tmp_path.glob("s.vx-*")):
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
    assert list(tmp_path.iterdir()) == []  # no staging directory left


def _tree_files(path):
    return {p.name: p.read_bytes() for p in sorted(path.iterdir())} if path.is_dir() else path.read_bytes()


@pytest.mark.parametrize("layout, name", [("tree", "s"), ("compact", "s.vxc")])
def test_an_existing_out_is_replaced_only_with_overwrite(tmp_path, layout, name):
    out = tmp_path / name
    old, new = np.full((1, 8, 9), 3, np.uint16), np.full((2, 8, 9), 5, np.uint16)
    build_or_skip(old, out, layout=layout).close()
    before = _tree_files(out)
    with pytest.raises(FileExistsError, match="overwrite=True"):
        vexil.build(new, out, layout=layout)
    assert _tree_files(out) == before
    with vexil.build(new, out, layout=layout, overwrite=True) as s:
        np.testing.assert_array_equal(s.to_numpy(), new)
    assert sorted(p.name for p in tmp_path.iterdir()) == [name]  # nothing staged left


@pytest.mark.parametrize("layout", ["compact", "tree"])
def test_a_build_never_writes_over_its_source(tmp_path, layout):
    source = tmp_path / "same.tif"
    write_geotiff(source, np.arange(2 * 6 * 7, dtype=np.uint16).reshape(2, 6, 7))
    before = source.read_bytes()
    with pytest.raises(FileExistsError):
        vexil.build(source, source, layout=layout)
    with pytest.raises(ValueError, match="the raster the structure is built from"):
        vexil.build(source, source, layout=layout, overwrite=True)
    assert source.read_bytes() == before
    assert sorted(p.name for p in tmp_path.iterdir()) == ["same.tif"]


def test_a_tree_rebuilt_in_its_directory_keeps_the_users_files_and_other_k(tmp_path):
    out = tmp_path / "s"
    vexil.build(np.full((1, 8, 8), 1, np.uint16), out, k=2).close()
    (out / "notes.txt").write_text("mine\n")
    vexil.build(np.full((1, 8, 8), 2, np.uint16), out, k=3, overwrite=True).close()
    vexil.build(np.full((1, 8, 8), 4, np.uint16), out, k=3, overwrite=True).close()
    assert (out / "notes.txt").read_text() == "mine\n"
    with vexil.open(out, k=2) as s2, vexil.open(out, k=3) as s3:
        assert s2.to_numpy().max() == 1 and s3.to_numpy().max() == 4
    (out / "mine").mkdir()
    with pytest.raises(ValueError, match="holds the directory mine"):
        vexil.build(np.full((1, 8, 8), 6, np.uint16), out, k=3, overwrite=True)


def _run_build_process(script, env=None):
    import os
    import subprocess
    import sys

    return subprocess.run([sys.executable, "-c", script], env={**os.environ, **(env or {})}, capture_output=True,
                          text=True, timeout=120)


BUILD_SCRIPT = """
import numpy as np, vexil
a = np.random.default_rng(1).integers(0, 10, (3, 64, 64)).astype(np.uint16)  # noise: its largest value is 9
vexil.build(a, {out!r}, layout={layout!r}, overwrite=True).close()
"""


@pytest.mark.parametrize("layout", ["tree", "compact"])
def test_a_full_disk_leaves_the_old_structure(tmp_path, layout):
    out = tmp_path / "s"
    old = np.full((1, 8, 8), 1, np.uint16)
    build_or_skip(old, out, layout=layout).close()
    before = _tree_files(out)
    script = "import resource, signal\nsignal.signal(signal.SIGXFSZ, signal.SIG_IGN)\n"
    script += "resource.setrlimit(resource.RLIMIT_FSIZE, (2000, 2000))\n"
    script += BUILD_SCRIPT.format(out=str(out), layout=layout)
    r = _run_build_process(script)
    assert r.returncode != 0 and "OSError" in r.stderr, r.stderr
    assert _tree_files(out) == before
    assert sorted(p.name for p in tmp_path.iterdir()) == ["s"]


@pytest.mark.parametrize("step", [1, 2, 3, 4, 5])
@pytest.mark.parametrize("journal", [False, True], ids=["exchange", "journal"])
def test_a_killed_build_leaves_the_old_or_the_new_and_the_next_one_cleans_up(tmp_path, step, journal):
    out = tmp_path / "s"
    vexil.build(np.full((1, 8, 8), 1, np.uint16), out).close()
    env = {"VEXIL_TEST_KILL_AT_STEP": str(step)}
    if journal:
        env["VEXIL_TEST_NO_EXCHANGE"] = "1"
    r = _run_build_process(BUILD_SCRIPT.format(out=str(out), layout="tree"), env)
    killed = r.returncode == -9
    assert killed or (journal is False and step == 5), (r.returncode, r.stderr)
    rolled_back = journal and step == 4  # OUT is away between the journal's two renames
    if not rolled_back:
        with vexil.open(out) as s:
            assert s.to_numpy().max() == (9 if step >= 4 else 1)
    # The next build into out removes what the killed one staged (and puts back the old OUT).
    vexil.build(np.full((1, 8, 8), 7, np.uint16), tmp_path / "other").close()
    with pytest.raises((FileExistsError, ValueError)):
        vexil.build(np.full((1, 8, 8), 7, np.uint16), out)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["other", "s"]
    with vexil.open(out) as s:
        assert s.to_numpy().max() == (1 if step <= 3 or rolled_back else 9)


@pytest.mark.parametrize("dtype", [np.float32, np.float64, np.int32, np.uint32])
def test_wide_types_come_back_bit_for_bit_in_their_dtype(tmp_path, dtype):
    rng = np.random.default_rng(5)
    a = (np.cumsum(rng.normal(size=(2, 9, 13)), axis=2) * 1000).astype(dtype)
    if np.dtype(dtype).kind == "f":
        bits = a.view(np.uint32 if dtype == np.float32 else np.uint64)
        a.flat[3] = np.nan
        bits.flat[4] = 0x7FC0BEEF if dtype == np.float32 else 0x7FF80000DEADBEEF  # a NaN with a payload
        a.flat[5], a.flat[6], a.flat[7] = -0.0, np.inf, -np.inf
    else:
        a.flat[0], a.flat[1] = np.iinfo(dtype).min, np.iinfo(dtype).max
    with vexil.build(a, tmp_path / "s.vxc", layout="compact") as s:
        assert s.dtype == np.dtype(dtype)
        back = s.to_numpy()
        assert back.dtype == np.dtype(dtype)
        assert back.tobytes() == a.tobytes()
        assert s[1, 2:5, 3].tobytes() == a[1, 2:5, 3].tobytes()
        finite = a[np.isfinite(a)] if np.dtype(dtype).kind == "f" else a.ravel()
        lo, hi = np.percentile(finite, [20, 70])
        assert s.count(lo, hi) == np.count_nonzero((a >= lo) & (a <= hi))
        got = s.search(lo, hi)
        for g, w in zip(got, np.nonzero((a >= lo) & (a <= hi))):
            np.testing.assert_array_equal(g, w)


def test_the_tree_refuses_floats_naming_the_compact_layout(tmp_path):
    with pytest.raises(Exception, match="compact layout"):
        vexil.build(np.zeros((1, 4, 4), np.float32), tmp_path / "t", layout="tree")
