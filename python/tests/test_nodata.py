"""Nodata: search and count leave each band's nodata cells out unless with_nodata=True, and
to_numpy(masked=True) masks them; numpy over the same array is the oracle. The raster is signed
with nodata -9999 in bands 0 and 2, none in band 1 (which holds -9999 cells all the same)."""

import numpy as np
import pytest

import vexil

from conftest import LAYOUTS, build_or_skip

ND = -9999
NODATA = [ND, None, ND]


def nodata_raster() -> np.ndarray:
    rng = np.random.default_rng(11)
    a = rng.integers(-4, 5, size=(3, 19, 29), dtype=np.int16)
    a[rng.random(a.shape) < 0.3] = ND
    a[:, :8, :8] = ND  # uniform blocks of nodata
    return a


RECORD = {
    "format": "vexil-georeferencing",
    "version": 2,
    "data_type": "Int16",
    "bands": [{"source_band": i + 1, **({} if nd is None else {"nodata": nd})} for i, nd in enumerate(NODATA)],
}


@pytest.fixture(scope="module", params=LAYOUTS)
def nodata_structure(request, tmp_path_factory):
    a = nodata_raster()
    folder = tmp_path_factory.mktemp("nodata")
    out = str(folder / "k2") if request.param == "tree" else str(folder / "nd.vxc")
    build_or_skip(a, out, layout=request.param, metadata=RECORD).close()
    with vexil.open(out) as s:
        yield a, s


def expected_mask(a, with_nodata):
    """The cells numpy counts as data: all of them with with_nodata, else all but each band's nodata."""
    keep = np.ones(a.shape, dtype=bool)
    if not with_nodata:
        for z, nd in enumerate(NODATA):
            if nd is not None:
                keep[z] &= a[z] != nd
    return keep


@pytest.mark.parametrize("with_nodata", [False, True])
@pytest.mark.parametrize(
    "lo, hi, window, bands",
    [
        (-10000, 2, None, None),  # nodata inside the range
        (ND, 0, None, None),  # starts on it
        (-32768, ND, (3, 2, 20, 15), None),  # ends on it, in a window
        (ND, ND, None, [0, 1]),  # only it, a band with nodata beside one without
        (ND + 1, 4, None, None),  # beside it
        (-32768, 32767, None, 2),  # everything, one band
    ],
)
def test_search_and_count_leave_nodata_out(nodata_structure, lo, hi, window, bands, with_nodata):
    a, s = nodata_structure
    keep = expected_mask(a, with_nodata) & (a >= lo) & (a <= hi)
    zs = list(range(a.shape[0])) if bands is None else ([bands] if isinstance(bands, int) else bands)
    chosen = np.zeros(a.shape, dtype=bool)
    if window is None:
        chosen[zs] = True
    else:
        x0, y0, w, h = window
        chosen[zs, y0 : y0 + h, x0 : x0 + w] = True
    want = np.nonzero(keep & chosen)
    got = s.search(lo, hi, window=window, bands=bands, with_nodata=with_nodata)
    for g, w_ in zip(got, want):
        np.testing.assert_array_equal(g, w_)
    assert s.count(lo, hi, window=window, bands=bands, with_nodata=with_nodata) == len(want[0])


def test_masked_numpy_masks_each_bands_nodata(nodata_structure):
    a, s = nodata_structure
    plain = s.to_numpy()
    assert not isinstance(plain, np.ma.MaskedArray)
    np.testing.assert_array_equal(plain, a)
    m = s.to_numpy(masked=True)
    assert isinstance(m, np.ma.MaskedArray)
    np.testing.assert_array_equal(m.data, a)
    np.testing.assert_array_equal(m.mask, ~expected_mask(a, False))
    assert [s.band_nodata(z) for z in range(3)] == NODATA
    with pytest.raises(IndexError):
        s.band_nodata(3)


def test_a_nodata_no_cell_can_hold_is_ignored(tmp_path):
    a = np.array([[[0, 1], [2, 65535]]], dtype=np.uint16)
    record = dict(RECORD, data_type="UInt16", bands=[{"source_band": 1, "nodata": -9999}])
    with vexil.build(a, str(tmp_path / "k2"), metadata=record) as s:
        assert s.band_nodata(0) is None
        assert s.count(0, 65535) == 4
        assert not s.to_numpy(masked=True).mask.any()
