"""s[key] against numpy's basic indexing of the raster the structure was built from."""

import numpy as np
import pytest

E = Ellipsis
KEYS = [
    # whole bands, single cells, negative indexes
    (0,), (-1,), (2, 5, 7), (-1, -1, -1), (0, 0, 0), (5, 351, 348),
    # windows of one band and of band ranges, edges included
    (1, slice(10, 74), slice(300, 349)), (slice(0, 6), slice(340, 352), slice(0, 9)),
    (slice(2, 4), 351, slice(None)), (slice(None), 0, 0),
    # steps, forwards and backwards, and negative bounds
    (slice(None, None, 2), slice(1, 300, 7), slice(None, None, -3)),
    (slice(None, None, -1), slice(-10, None), slice(-1, -30, -4)),
    (slice(4, 0, -2), slice(351, None, -50), 17), (3, slice(None, None, -1), slice(348, 340, -1)),
    (slice(1, 6, 4), slice(5, 6), slice(None, None, 348)),
    # row steps read row by row (an overview), with a column kept or dropped
    (slice(None), slice(None, None, 10), 5), (2, slice(3, None, 8), slice(None, None, -3)),
    (slice(None, None, -2), slice(-1, None, -9), slice(100, 10, -1)),
    # slices beyond the raster are clamped, as numpy clamps them
    (slice(-100, 100), slice(300, 1000), slice(-1000, 3)),
    # Ellipsis and newaxis
    (E,), (E, 0), (0, E), (E, slice(3, 9), 4), (None,), (0, None, slice(2, 5), None, 1), (E, None), (None, E, 3),
    # empty selections keep their shape
    (slice(3, 3),), (0, slice(5, 2), slice(None)), (slice(None), slice(None), slice(10, 10)),
    (slice(None, None, -1), slice(0, 0, -1), 4),
]


@pytest.mark.parametrize("key", KEYS, ids=repr)
def test_basic_indexing_matches_numpy(landsat, landsat_structure, key):
    want = landsat[key]
    got = landsat_structure[key]
    assert np.shape(got) == np.shape(want)
    assert np.asarray(got).dtype == np.uint16
    np.testing.assert_array_equal(got, want)


def test_random_slices_match_numpy(landsat, landsat_structure):
    rng = np.random.default_rng(2024)

    def entry(size):
        kind = rng.integers(4)
        if kind == 0:
            return int(rng.integers(-size, size))
        start, stop = (int(v) if rng.random() < 0.8 else None for v in rng.integers(-size - 3, size + 3, 2))
        step = int(rng.choice([1, 1, 2, 3, -1, -2, 5, -7, 9, -12])) if kind > 1 else None
        return slice(start, stop, step)

    for _ in range(150):
        key = tuple(entry(n) for n in landsat.shape)
        np.testing.assert_array_equal(landsat_structure[key], landsat[key], err_msg=repr(key))
        assert np.shape(landsat_structure[key]) == np.shape(landsat[key]), key


def test_whole_raster_and_array_protocol(landsat, landsat_structure):
    np.testing.assert_array_equal(landsat_structure.to_numpy(), landsat)
    np.testing.assert_array_equal(np.asarray(landsat_structure), landsat)
    assert landsat_structure.shape == landsat.shape and len(landsat_structure) == 6


def test_a_cell_is_a_numpy_scalar(landsat, landsat_structure):
    value = landsat_structure[1, 2, 3]
    assert isinstance(value, np.uint16) and value == landsat[1, 2, 3]


@pytest.mark.parametrize(
    "key",
    [(6,), (-7,), (0, 352), (0, 0, -350), (5, 0, 349), (0, 0, 0, 0), (E, 0, E), (0.5,), ("a",)],
    ids=repr,
)
def test_keys_numpy_refuses_raise_index_error(landsat, landsat_structure, key):
    with pytest.raises(IndexError):
        landsat[key]
    with pytest.raises(IndexError):
        landsat_structure[key]


@pytest.mark.parametrize("key", [(np.array([0, 1]),), ([0, 1],), (True,), (0, slice(None), [1])], ids=repr)
def test_advanced_indexing_is_refused(landsat_structure, key):
    with pytest.raises(IndexError, match="only integers, slices"):
        landsat_structure[key]


def test_numpy_integers_index_like_ints(landsat, landsat_structure):
    key = (np.int64(-2), np.uint16(7), slice(np.int32(3), np.int8(9)))
    np.testing.assert_array_equal(landsat_structure[key], landsat[key])


def test_signed_indexing(signed):
    a, s = signed
    assert s.dtype == np.int16
    for key in [(E,), (0, slice(None, None, -1)), (slice(None), slice(5, 30, 3), -1), (2, 36, 52), (0, 0, 0)]:
        np.testing.assert_array_equal(s[key], a[key])
        assert np.asarray(s[key]).dtype == np.int16
