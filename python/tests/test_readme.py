"""The README's Python examples run as printed, on the sample's structure."""

import contextlib
import io
import os
import re

import numpy as np

import vexil
from conftest import ROOT


def readme_block(marker):
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        text = f.read()
    found = re.search(re.escape(marker) + r"\n```python\n(.*?)```", text, re.S)
    assert found, f"README.md has no python block after {marker}"
    return found.group(1)


def test_quick_start(landsat, landsat_tree_path):
    code = readme_block("<!-- python quick start -->").replace('"run/data5"', repr(landsat_tree_path))
    printed = io.StringIO()
    with contextlib.redirect_stdout(printed):
        exec(compile(code, "README.md", "exec"), {"__name__": "__main__"})
    window = landsat[0, 90:346, 50:306]
    found = np.count_nonzero((landsat >= 200) & (landsat <= 255))
    assert printed.getvalue().strip() == f"{window.shape} {found}"
    assert code.rstrip().endswith("# " + printed.getvalue().strip())  # the output the README shows


def test_dask_example(landsat, landsat_tree_path, tmp_path, monkeypatch):
    from test_build import write_geotiff

    scenes = []
    for name, a in (("scene_a.tif", landsat[:2, :50, :60]), ("scene_b.tif", landsat[3:, 100:130, :])):
        write_geotiff(str(tmp_path / name), a)
        scenes.append(a)
    monkeypatch.chdir(tmp_path)  # the example names its rasters and out_dir relative to here
    code = readme_block("<!-- python dask example -->").replace('"run/data5"', repr(landsat_tree_path))
    printed = io.StringIO()
    with contextlib.redirect_stdout(printed):
        exec(compile(code, "README.md", "exec"), {"__name__": "__main__"})
    first = printed.getvalue().split("]")[0].strip("[ \n")  # the bands' means, as numpy prints them
    np.testing.assert_allclose([float(v) for v in first.split()], landsat.mean(axis=(1, 2)))
    for name, a in zip(("scene_a", "scene_b"), scenes):
        with vexil.open(tmp_path / "structures" / name) as s:
            np.testing.assert_array_equal(s.to_numpy(), a)
