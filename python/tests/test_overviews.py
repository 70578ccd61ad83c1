"""Overview levels: what vexil.build(overviews=...) stores, read back through Structure.overview
and xarray's overview_level, against a numpy reference of each resampling. The rasters have odd
sides (so the last block of a row or column is cut), signed samples, and nodata cells, whole
blocks of them included."""

import pickle

import numpy as np
import pytest
import xarray as xr

import vexil

from conftest import LAYOUTS, build_or_skip

ND = -9999


def reference_level(a: np.ndarray, factor: int, nearest: bool, nodata=None) -> np.ndarray:
    """The level of factor `factor`: ceil(n / factor) cells a side, each the block's top-left cell
    (nearest) or the mean of its cells other than nodata, rounded half up (nodata when it has none)."""
    nz, ny, nx = a.shape
    if nearest:
        return a[:, ::factor, ::factor]
    my, mx = -(-ny // factor), -(-nx // factor)
    padded = np.zeros((nz, my * factor, mx * factor), dtype=np.int64)
    valid = np.zeros(padded.shape, dtype=bool)
    padded[:, :ny, :nx] = a
    valid[:, :ny, :nx] = True if nodata is None else a != nodata
    blocks = lambda v: v.reshape(nz, my, factor, mx, factor).sum(axis=(2, 4))  # noqa: E731
    sums, counts = blocks(np.where(valid, padded, 0)), blocks(valid.astype(np.int64))
    with np.errstate(invalid="ignore", divide="ignore"):
        mean = np.floor(sums / counts + 0.5)
    return np.where(counts > 0, mean, nodata if nodata is not None else 0).astype(a.dtype)


def signed_with_nodata() -> np.ndarray:
    rng = np.random.default_rng(5)
    a = rng.integers(-300, 300, size=(2, 23, 37), dtype=np.int16)
    a[rng.random(a.shape) < 0.25] = ND
    a[0, :8, :8] = ND  # whole blocks of nodata at factors 2, 4 and 8
    return a


def unsigned() -> np.ndarray:
    rng = np.random.default_rng(6)
    return rng.integers(0, 65535, size=(3, 19, 26), dtype=np.uint16)


def record(dtype: str, nodata=None, palette=False) -> dict:
    band = {"source_band": 1}
    if nodata is not None:
        band["nodata"] = nodata
    if palette:
        band.update({"color_interpretation": "Palette", "color_table": [[0, 0, 0, 255], [255, 0, 0, 255]]})
    return {"format": "vexil-georeferencing", "version": 2, "data_type": dtype,
            "geotransform": [100.0, 2.0, 0.0, 50.0, 0.0, -2.0], "bands": [band, dict(band, source_band=2)]}


# raster, its metadata, factors, resampling asked, whether the levels are nearest, nodata left out.
CASES = {
    "average-nodata": (signed_with_nodata, record("Int16", ND), [2, 4, 8], "average", False, ND),
    "average-unsigned": (unsigned, None, [2, 4], "auto", False, None),
    "nearest-asked": (signed_with_nodata, record("Int16", ND), [2, 8], "nearest", True, None),
    "nearest-palette": (unsigned, record("UInt16", palette=True), [4], "auto", True, None),
}


@pytest.mark.parametrize("layout", LAYOUTS)
@pytest.mark.parametrize("case", sorted(CASES))
def test_levels_match_numpy(tmp_path, layout, case):
    make, metadata, factors, resampling, nearest, nodata = CASES[case]
    a = make()
    out = str(tmp_path / ("s" if layout == "tree" else "s.vxc"))
    with build_or_skip(a, out, layout=layout, metadata=metadata, overviews=factors, resampling=resampling) as s:
        assert s.overviews == [(-(-a.shape[1] // f), -(-a.shape[2] // f)) for f in factors]
        for level, f in enumerate(factors, start=1):
            with s.overview(level) as lvl:
                np.testing.assert_array_equal(lvl[:], reference_level(a, f, nearest, nodata), err_msg=f"level {level}")
                assert lvl.overview_level == level
                assert lvl.overviews == []


def test_a_level_keeps_nodata_and_scales_the_transform(tmp_path):
    a = signed_with_nodata()
    with vexil.build(a, str(tmp_path / "s.vxc"), layout="compact", metadata=record("Int16", ND),
                     overviews=[2, 4]) as s:
        lvl = s.overview(2)
    # The level outlives its structure, and leaves the structure's nodata out of its counts.
    want = reference_level(a, 4, False, ND)
    assert lvl.count(-32768, 32767) == int((want != ND).sum())
    assert lvl.count(-32768, 32767, with_nodata=True) == want.size
    assert lvl.nodata == ND
    # 37 x 23 cells become 10 x 6: each level cell covers 3.7 x 3.83 of the raster's.
    t = lvl.transform
    assert (t[0] if isinstance(t, tuple) else t.a) == pytest.approx(2.0 * 37 / 10)
    assert lvl.bounds == pytest.approx(s.bounds)
    assert np.array_equal(pickle.loads(pickle.dumps(lvl))[:], want)
    lvl.close()


@pytest.mark.parametrize("layout", LAYOUTS)
def test_xarray_opens_a_level(tmp_path, layout):
    a = unsigned()
    out = str(tmp_path / ("s" if layout == "tree" else "s.vxc"))
    build_or_skip(a, out, layout=layout, metadata=record("UInt16"), overviews=[2, 4]).close()
    with xr.open_dataset(out, engine="vexil", overview_level=2) as ds:
        v = ds[list(ds.data_vars)[0]]
        assert v.shape == (3, 5, 7)
        np.testing.assert_array_equal(v.values, reference_level(a, 4, False))
        # Coordinates are the level's cell centres: 4 x 4 cells of 2 m from x 100, y 50.
        assert float(ds.x[0]) == pytest.approx(100.0 + 2.0 * 26 / 7 / 2)


def test_dask_previews_a_level(tmp_path):
    vd = pytest.importorskip("vexil.dask")
    a = unsigned()
    out = str(tmp_path / "s")
    build_or_skip(a, out, layout="tree", overviews=[2, 4]).close()
    d = vd.from_structure(out, chunks=(1, 4, 4), overview_level=1)
    assert d.shape == (3, 10, 13)
    np.testing.assert_array_equal(d.compute(scheduler="threads"), reference_level(a, 2, False))
    assert d.name != vd.from_structure(out).name


def test_refusals(tmp_path):
    a = unsigned()
    with vexil.build(a, str(tmp_path / "none.vxc"), layout="compact") as s:
        assert s.overviews == []
        with pytest.raises(IndexError):
            s.overview(1)
    with vexil.build(a, str(tmp_path / "two.vxc"), layout="compact", overviews=[2, 4]) as s:
        for level in (0, 3, 1.5):
            with pytest.raises(IndexError):
                s.overview(level)
    for factors in ([3], [4, 2], [2, 2], [1]):
        with pytest.raises(ValueError, match="powers of two"):
            vexil.build(a, str(tmp_path / "bad.vxc"), layout="compact", overviews=factors)
    with pytest.raises(ValueError, match="resampling"):
        vexil.build(a, str(tmp_path / "bad.vxc"), layout="compact", overviews=[2], resampling="cubic")
