"""The package as a user gets it: an sdist and a wheel made offline by `python3 -m build
--no-isolation` (the wheel built from the sdist alone, so the sdist must carry the C++ tree), the
wheel installed into a fresh venv over Debian's packages, and the package tests run there against
the installed copy, engine="vexil" found through the installed entry point.

It builds the extension once more (about half a minute on six cores); VEXIL_SKIP_PACKAGE_TEST=1
skips it."""

import os
import subprocess
import sys
import tarfile

import pytest

import vexil

HERE = os.path.dirname(os.path.abspath(__file__))
PACKAGE_DIR = os.path.dirname(HERE)
INSIDE = "VEXIL_INSIDE_PACKAGE_TEST"

pytestmark = [
    pytest.mark.skipif(os.environ.get(INSIDE) == "1", reason="already running inside the package test's venv"),
    pytest.mark.skipif(os.environ.get("VEXIL_SKIP_PACKAGE_TEST") == "1", reason="VEXIL_SKIP_PACKAGE_TEST=1"),
]


def run(command, **kwargs):
    """Runs command, failing the test with its output when it fails."""
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kwargs)
    assert done.returncode == 0, f"{' '.join(command)} exited {done.returncode}:\n{done.stdout[-6000:]}"
    return done.stdout


def test_sdist_and_wheel_install_and_pass_in_a_venv(tmp_path):
    pytest.importorskip("build")
    out = tmp_path / "dist"
    env = dict(os.environ, VEXIL_BUILD_JOBS="4")
    env.pop("PYTHONPATH", None)
    run([sys.executable, "-m", "build", "--sdist", "--wheel", "--no-isolation", "--outdir", str(out), PACKAGE_DIR],
        env=env, timeout=600)
    sdists, wheels = sorted(out.glob("*.tar.gz")), sorted(out.glob("*.whl"))
    assert len(sdists) == 1 and len(wheels) == 1
    assert wheels[0].name.startswith(f"vexil-{vexil.__version__}-")
    with tarfile.open(sdists[0]) as sdist:
        names = set(sdist.getnames())
    top = sdists[0].name[: -len(".tar.gz")]
    assert {f"{top}/_project/CMakeLists.txt", f"{top}/_project/python/src/native_module.cpp"} <= names

    venv = tmp_path / "venv"
    run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)], env=env, timeout=120)
    python = str(venv / "bin" / "python")
    run([python, "-m", "pip", "install", "--no-deps", "--no-index", "--no-build-isolation", str(wheels[0])],
        env=env, timeout=120)
    # Run from outside the checkout so that only the installed package can be imported.
    where = run([python, "-c", "import vexil, xarray; print(vexil.__file__, vexil.__version__, "
                 "'vexil' in xarray.backends.list_engines())"], env=env, cwd=str(tmp_path)).split()
    assert where[0].startswith(str(venv)) and where[1:] == [vexil.__version__, "True"]
    run([python, "-m", "pytest", "-q", "-p", "no:cacheprovider", HERE], env=dict(env, **{INSIDE: "1"}),
        cwd=str(tmp_path), timeout=600)
