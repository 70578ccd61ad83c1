"""The README's Python examples run as printed, each in a fresh directory of its own: every file
they read is one the example itself makes."""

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


def run_block(marker, directory, monkeypatch):
    """Runs the block as a script in `directory`; returns what it printed and its globals."""
    monkeypatch.chdir(directory)
    code = readme_block(marker)
    printed = io.StringIO()
    names = {"__name__": "__main__"}
    with contextlib.redirect_stdout(printed):
        exec(compile(code, "README.md", "exec"), names)
    return code, printed.getvalue(), names


def test_quick_start(tmp_path, monkeypatch):
    code, printed, names = run_block("<!-- python quick start -->", tmp_path, monkeypatch)
    raster = names["raster"]
    expected_window = raster[0, 50:250, 100:356]
    np.testing.assert_array_equal(names["window"], expected_window)
    found = np.count_nonzero(raster >= 900)
    assert printed.strip() == f"{expected_window.shape} {found}"
    assert code.rstrip().endswith("# " + printed.strip())  # the output the README shows
    with vexil.open(tmp_path / "scene") as s:  # the structure it wrote stays readable
        np.testing.assert_array_equal(s.to_numpy(), raster)


def test_dask_example(tmp_path, monkeypatch):
    import rasterio

    _, printed, _ = run_block("<!-- python dask example -->", tmp_path, monkeypatch)
    scenes = {}
    for name in ("scene_a", "scene_b"):
        with rasterio.open(tmp_path / f"{name}.tif") as f:
            scenes[name] = f.read()
        with vexil.open(tmp_path / "structures" / name) as s:
            np.testing.assert_array_equal(s.to_numpy(), scenes[name])
    assert re.search(r"stored_bytes.*\n0 .*\n1 ", printed)  # the table: a row per structure
    means = printed.rsplit("[", 1)[1].split("]")[0]  # the last array printed: the bands' means
    np.testing.assert_allclose([float(v) for v in means.split()], scenes["scene_a"].mean(axis=(1, 2)))
