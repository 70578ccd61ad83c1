"""cell, spectrum, window, search and count against numpy on the raster; opening, closing,
errors and threads."""

import os
import pickle
import shutil
import threading

import numpy as np
import pytest

import vexil


def nonzero_in(a, lo, hi, window=None, bands=None):
    """What search should answer, from numpy: the coordinates (z, y, x) in raster order."""
    mask = (a >= lo) & (a <= hi)
    keep = np.zeros_like(mask)
    nz, ny, nx = a.shape
    x0, y0, w, h = window if window is not None else (0, 0, nx, ny)
    chosen = range(nz) if bands is None else ([bands] if isinstance(bands, int) else list(range(nz))[bands] if isinstance(bands, slice) else bands)
    for z in chosen:
        keep[z, y0:y0 + h, x0:x0 + w] = True
    return np.nonzero(mask & keep)


def test_cells_and_spectra(landsat, landsat_structure):
    rng = np.random.default_rng(5)
    for x, y, z in zip(rng.integers(0, 349, 200), rng.integers(0, 352, 200), rng.integers(0, 6, 200)):
        assert landsat_structure.cell(int(x), int(y), int(z)) == landsat[z, y, x]
    for x, y in [(0, 0), (348, 351), (0, 351), (348, 0), (100, 200)]:
        np.testing.assert_array_equal(landsat_structure.spectrum(x, y), landsat[:, y, x])


def test_many_cells_at_once(landsat, landsat_structure):
    rng = np.random.default_rng(6)
    x, y, z = rng.integers(0, 349, 5000), rng.integers(0, 352, 5000), rng.integers(0, 6, 5000)
    got = landsat_structure.cells(x, y, z)
    assert got.dtype == landsat.dtype
    np.testing.assert_array_equal(got, landsat[z, y, x])
    # Arguments broadcast as numpy's do: one pixel's spectrum, a row of band 2, nothing at all.
    np.testing.assert_array_equal(landsat_structure.cells(10, 20, np.arange(6)), landsat[:, 20, 10])
    np.testing.assert_array_equal(landsat_structure.cells(np.arange(349)[None, :], [[5], [6]], 2), landsat[2, 5:7, :])
    assert landsat_structure.cells([], [], []).shape == (0,)
    for bad, message in [((349, 0, 0), "x = 349"), ((0, -1, 0), "y = -1"), (([0, 1], 0, [0, 6]), "z = 6"), ((0.5, 0, 0), "integers")]:
        with pytest.raises(IndexError, match=message):
            landsat_structure.cells(*bad)


@pytest.mark.parametrize(
    "window, bands",
    [
        ((0, 0, 349, 352), None), ((300, 340, 49, 12), None), ((5, 6, 1, 1), 3), ((0, 0, 256, 256), -1),
        ((100, 50, 30, 40), slice(1, 4)), ((100, 50, 30, 40), [5, 0, 2, 0]), ((348, 0, 1, 352), slice(None, None, 2)),
        ((7, 8, 9, 10), slice(None, None, -1)), ((7, 8, 9, 10), slice(3, 3)),
    ],
)
def test_windows(landsat, landsat_structure, window, bands):
    x0, y0, w, h = window
    block = landsat[:, y0:y0 + h, x0:x0 + w]
    want = block if bands is None else block[bands]
    got = landsat_structure.window(x0, y0, w, h, bands=bands)
    assert got.shape == want.shape
    np.testing.assert_array_equal(got, want)


@pytest.mark.parametrize(
    "lo, hi, window, bands",
    [
        (200, 255, None, None), (0, 65535, (10, 20, 33, 17), None), (60, 60, None, 2), (70, 90, (300, 300, 49, 52), [1, 4]),
        (100, 50, None, None), (-1000, 40, None, slice(3, 6)), (150, 10 ** 9, (0, 0, 1, 352), None),
        (0, 0, None, None), (0, 65535, (0, 0, 256, 256), 1), (50, 120, None, None), (59.5, 61.9, None, 2),
        (np.uint16(60), np.int64(70), None, None),
        # Bounds past the samples' range clip to it, as numpy's comparisons do.
        (-1e30, 1e30, None, None), (-np.inf, np.inf, (10, 20, 33, 17), None), (-np.inf, 60, None, 2),
        (200, np.inf, None, None), (-(2 ** 70), 2 ** 70, None, 1), (np.float32(-3e38), 65535.5, None, 0),
        (70000, np.inf, None, None), (-np.inf, -1, None, None),
    ],
)
def test_search_and_count_match_numpy(landsat, landsat_structure, lo, hi, window, bands):
    want = nonzero_in(landsat, lo, hi, window, bands)
    got = landsat_structure.search(lo, hi, window=window, bands=bands)
    assert all(g.dtype == np.int64 for g in got)
    for g, w in zip(got, want):
        np.testing.assert_array_equal(g, w)
    assert landsat_structure.count(lo, hi, window=window, bands=bands) == len(want[0])
    unsorted = landsat_structure.search(lo, hi, window=window, bands=bands, sort=False)
    assert sorted(zip(*unsorted)) == sorted(zip(*want))


def test_rasterio_window_is_accepted(landsat, landsat_structure):
    from rasterio.windows import Window

    window = Window(col_off=40, row_off=30, width=20, height=10)
    want = nonzero_in(landsat, 100, 200, (40, 30, 20, 10))
    np.testing.assert_array_equal(landsat_structure.search(100, 200, window=window)[2], want[2])


def test_signed_queries(signed):
    a, s = signed
    assert s.cell(0, 0, 0) == -32768 and s.cell(52, 36, 2) == 32767
    np.testing.assert_array_equal(s.spectrum(10, 10), a[:, 10, 10])
    np.testing.assert_array_equal(s.window(3, 4, 20, 30), a[:, 4:34, 3:23])
    for lo, hi in [(-32768, -32768), (-5, -5), (-100, 100), (32767, 40000), (-40000, -30000), (-np.inf, -32768),
                   (32767, np.inf), (-1e30, 0)]:
        for g, w in zip(s.search(lo, hi), nonzero_in(a, lo, hi)):
            np.testing.assert_array_equal(g, w)
        assert s.count(lo, hi) == np.count_nonzero((a >= lo) & (a <= hi))


@pytest.mark.parametrize(
    "call",
    [
        lambda s: s.cell(349, 0, 0), lambda s: s.cell(0, -1, 0), lambda s: s.cell(0, 0, 6),
        lambda s: s.spectrum(0, 352), lambda s: s.window(300, 0, 50, 10), lambda s: s.window(-1, 0, 5, 5),
        lambda s: s.window(0, 0, 5, 5, bands=6), lambda s: s.search(0, 10, window=(0, 350, 10, 3)),
        lambda s: s.count(0, 10, bands=[0, -7]),
    ],
)
def test_outside_the_raster_is_index_error(landsat_structure, call):
    with pytest.raises(IndexError):
        call(landsat_structure)


@pytest.mark.parametrize(
    "lo, hi, error, message",
    [(float("nan"), 10, ValueError, "lo is NaN"), (0, np.nan, ValueError, "hi is NaN")],
)
def test_search_bounds_that_are_not_numbers(landsat_structure, lo, hi, error, message):
    for query in (landsat_structure.search, landsat_structure.count):
        with pytest.raises(error, match=message):
            query(lo, hi)


def test_empty_windows_answer_empty(landsat_structure):
    assert landsat_structure.window(5, 5, 0, 3).shape == (6, 3, 0)
    assert landsat_structure.count(0, 65535, window=(5, 5, 0, 0)) == 0
    assert all(len(c) == 0 for c in landsat_structure.search(0, 65535, bands=[]))


def test_description(landsat_structure, landsat_path):
    s = landsat_structure
    assert (s.shape, s.dtype) == ((6, 352, 349), np.uint16)
    if os.path.isdir(landsat_path):
        assert (s.layout, s.k) == ("tree", 2)
        files = [os.path.join(landsat_path, n) for n in os.listdir(landsat_path)]
    else:
        assert s.layout == "compact"
        files = [landsat_path]
    assert s.stored_nbytes == sum(os.path.getsize(f) for f in files)
    assert s.georeferencing is None
    assert s.layout in repr(s)


def test_close_and_context_manager(landsat_path):
    with vexil.open(landsat_path) as s:
        assert s.cell(0, 0, 0) == 69
    assert s.closed
    for call in (lambda: s.cell(0, 0, 0), lambda: s[0, 0], lambda: s.search(0, 1), lambda: s.count(0, 1),
                 lambda: s.spectrum(0, 0), lambda: s.metadata):
        with pytest.raises(ValueError, match="closed"):
            call()
    s.close()  # twice is harmless


def test_pickles_by_path(landsat, landsat_structure):
    data = pickle.dumps(landsat_structure)
    assert len(data) < 1000
    with pickle.loads(data) as again:
        np.testing.assert_array_equal(again[:, 7], landsat[:, 7])


def test_open_refusals(tmp_path, landsat, landsat_tree_path):
    landsat_path = landsat_tree_path
    for missing in (tmp_path, tmp_path / "nothing", tmp_path / "nothing.vxc"):
        with pytest.raises(FileNotFoundError):
            vexil.open(missing)
    # Two structures in one directory: the arity must be given.
    both = tmp_path / "both"
    shutil.copytree(landsat_path, both)
    vexil.build(landsat[:2, :40, :40], both, k=3, overwrite=True).close()
    with pytest.raises(ValueError, match="k="):
        vexil.open(both)
    with vexil.open(both, k=3) as s:
        assert s.shape == (2, 40, 40)
    # A damaged list file is refused, not read.
    damaged = tmp_path / "damaged"
    shutil.copytree(landsat_path, damaged)
    with open(sorted(damaged.glob("k2_Max_*"))[3], "r+b") as f:
        f.seek(40)
        f.write(b"\xff\xff\xff\xff")
    with pytest.raises(OSError):
        vexil.open(damaged)


def test_damaged_compact_file_is_refused(tmp_path, landsat):
    from conftest import build_or_skip

    path = tmp_path / "s.vxc"
    build_or_skip(landsat[:2, :64, :64], path, layout="compact").close()
    data = path.read_bytes()
    (tmp_path / "short.vxc").write_bytes(data[: len(data) // 2])
    flipped = bytearray(data)
    flipped[len(data) // 2] ^= 0xFF
    (tmp_path / "flipped.vxc").write_bytes(bytes(flipped))
    for name in ("short.vxc", "flipped.vxc"):
        with pytest.raises(OSError):
            vexil.open(tmp_path / name)


def test_threads_query_one_structure_at_once(landsat, landsat_structure):
    errors = []
    barrier = threading.Barrier(8)

    def reader(seed):
        rng = np.random.default_rng(seed)
        barrier.wait()
        try:
            for _ in range(40):
                x0, y0 = int(rng.integers(0, 300)), int(rng.integers(0, 300))
                w, h = int(rng.integers(1, 49)), int(rng.integers(1, 52))
                z = int(rng.integers(0, 6))
                np.testing.assert_array_equal(landsat_structure[z, y0:y0 + h, x0:x0 + w],
                                              landsat[z, y0:y0 + h, x0:x0 + w])
                assert landsat_structure.count(50, 90, window=(x0, y0, w, h)) == np.count_nonzero(
                    (landsat[:, y0:y0 + h, x0:x0 + w] >= 50) & (landsat[:, y0:y0 + h, x0:x0 + w] <= 90))
        except Exception as e:  # reported by the main thread
            errors.append(e)

    threads = [threading.Thread(target=reader, args=(seed,)) for seed in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors, errors[0]


def test_close_waits_for_running_queries(landsat_path, landsat):
    s = vexil.open(landsat_path)
    results, started = [], threading.Event()

    def reader():
        started.set()
        try:
            for _ in range(200):
                results.append(np.array_equal(s[:, :128, :128], landsat[:, :128, :128]))
        except ValueError:
            results.append("closed")

    t = threading.Thread(target=reader)
    t.start()
    started.wait()
    s.close()
    t.join()
    # Every read that ran gave the right answer; the one after close() (if any) raised, and ended the loop.
    assert all(r is True for r in results if r != "closed") and results.count("closed") <= 1


@pytest.mark.parametrize("read_threads", [1, 2, 4, 8])
def test_bands_read_by_several_threads(landsat, landsat_path, read_threads):
    with vexil.open(landsat_path, read_threads=read_threads) as s:
        np.testing.assert_array_equal(s.to_numpy(), landsat)
        np.testing.assert_array_equal(s[1:6, 3:350:2, ::-1], landsat[1:6, 3:350:2, ::-1])
        assert pickle.loads(pickle.dumps(s))._read_threads == read_threads
