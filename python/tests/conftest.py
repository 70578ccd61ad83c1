"""Fixtures shared by the tests: the bundled Landsat 7 sample as numpy holds it, its structure,
and small synthetic rasters. Every structure is built into pytest's temporary folders."""

import os

import numpy as np
import pytest

import vexil

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SAMPLE = os.path.join(ROOT, "samples", "landsat7_349x352x6.be16")
SAMPLE_SHAPE = (6, 352, 349)


@pytest.fixture(scope="session")
def landsat() -> np.ndarray:
    """The sample as (band, row, column) uint16 in native byte order."""
    return np.fromfile(SAMPLE, dtype=">u2").reshape(SAMPLE_SHAPE).astype(np.uint16)


LAYOUTS = ["tree", "compact"]


def build_or_skip(a, out, **options):
    """vexil.build, skipping the test when the library was built without the compact writer."""
    try:
        return vexil.build(a, out, **options)
    except ValueError as e:
        if options.get("layout") == "compact" and "not built in" in str(e):
            pytest.skip("this build of the library writes no compact files")
        raise


@pytest.fixture(scope="session", params=LAYOUTS)
def landsat_path(request, landsat, tmp_path_factory) -> str:
    """The sample's structure in each layout: a tree directory (k 2), a compact file."""
    folder = tmp_path_factory.mktemp("landsat")
    out = str(folder / "k2") if request.param == "tree" else str(folder / "landsat.vxc")
    build_or_skip(landsat, out, layout=request.param).close()
    return out


@pytest.fixture(scope="session")
def landsat_tree_path(landsat, tmp_path_factory) -> str:
    out = str(tmp_path_factory.mktemp("landsat_tree") / "k2")
    vexil.build(landsat, out, k=2).close()
    return out


@pytest.fixture
def landsat_structure(landsat_path):
    with vexil.open(landsat_path) as s:
        yield s


def signed_raster(seed: int = 7, shape=(3, 37, 53)) -> np.ndarray:
    """Signed samples over the whole int16 range, with flat patches so that blocks become
    uniform, and the extremes present."""
    rng = np.random.default_rng(seed)
    a = rng.integers(-32768, 32768, size=shape, dtype=np.int32).astype(np.int16)
    a[:, 8:24, 8:24] = -5
    a[0, 0, 0], a[-1, -1, -1] = -32768, 32767
    return a


@pytest.fixture(scope="session")
def signed(tmp_path_factory):
    """(raster, opened structure) of a small signed raster, built with k 3."""
    a = signed_raster()
    s = vexil.build(a, str(tmp_path_factory.mktemp("signed") / "k3"), k=3)
    yield a, s
    s.close()
