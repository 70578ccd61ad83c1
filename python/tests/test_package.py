"""The package as a user gets it: an sdist made offline by `python3 -m build --no-isolation`, a
wheel built from the unpacked sdist alone (so the sdist must carry the C++ tree), that wheel
installed into a fresh venv over Debian's packages, and the package tests run there against the
installed copy, engine="vexil" found through the installed entry point.

It builds the extension once more (about a minute on six cores), so ctest runs it as a test of
its own, python.package; VEXIL_SKIP_PACKAGE_TEST=1 skips it."""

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
    # `--sdist` only writes vexil.egg-info/ into the checkout (ignored by git); the wheel's build
    # happens in the unpacked copy.
    env = dict(os.environ, VEXIL_BUILD_JOBS="6")
    env.pop("PYTHONPATH", None)
    run([sys.executable, "-m", "build", "--sdist", "--no-isolation", "--outdir", str(out), PACKAGE_DIR],
        env=env, timeout=600)
    sdists = sorted(out.glob("*.tar.gz"))
    assert len(sdists) == 1 and sdists[0].name == f"vexil-{vexil.__version__}.tar.gz"
    # The wheel is built from the unpacked sdist alone, away from any checkout.
    unpacked = tmp_path / "unpacked"
    with tarfile.open(sdists[0]) as sdist:
        sdist.extractall(unpacked)
    top = unpacked / sdists[0].name[: -len(".tar.gz")]
    assert (top / "_project" / "CMakeLists.txt").is_file() and not (unpacked / "CMakeLists.txt").exists()
    run([sys.executable, "-m", "build", "--wheel", "--no-isolation", "--outdir", str(tmp_path / "from_sdist"), str(top)],
        env=env, timeout=600)
    wheels = sorted((tmp_path / "from_sdist").glob("*.whl"))
    assert len(wheels) == 1 and wheels[0].name.startswith(f"vexil-{vexil.__version__}-")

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
