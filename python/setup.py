"""Builds the extension vexil._native with the project's CMake build and packages it with the
modules of vexil/.

The C++ sources come from the checkout around this folder, or, in an sdist, from its _project/
folder, where the sdist command copies the parts of the checkout the extension needs (the top
CMake files, cmake/, include/, src/ and this folder's CMake file and native module): an sdist
builds without the checkout. The version is the project's, read from include/vexil/version.h, where
the top CMakeLists.txt reads it too.
"""

import glob
import os
import re
import shutil
import subprocess

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext
from setuptools.command.sdist import sdist

HERE = os.path.dirname(os.path.abspath(__file__))
BUNDLED = os.path.join(HERE, "_project")
# What the extension's build needs of the checkout, relative to its top folder.
PROJECT_PARTS = ["CMakeLists.txt", "cmake", "include", "src", "python/CMakeLists.txt", "python/src", "python/vexil"]


def project_root() -> str:
    """The top of the CMake tree: the sdist's copy when there is one, else the checkout."""
    if os.path.isfile(os.path.join(BUNDLED, "CMakeLists.txt")):
        return BUNDLED
    parent = os.path.dirname(HERE)
    if os.path.isfile(os.path.join(parent, "CMakeLists.txt")) and os.path.isdir(os.path.join(parent, "src")):
        return parent
    raise RuntimeError(f"no vexil CMake tree at {BUNDLED} or {parent}")


def project_version() -> str:
    """The project's one version, written in include/vexil/version.h."""
    with open(os.path.join(project_root(), "include", "vexil", "version.h"), encoding="utf-8") as f:
        text = f.read()
    parts = [re.search(rf"^#define VEXIL_VERSION_{part} ([0-9]+)$", text, re.MULTILINE) for part in ("MAJOR", "MINOR", "PATCH")]
    if None in parts:
        raise RuntimeError("include/vexil/version.h has no VEXIL_VERSION_MAJOR, _MINOR and _PATCH")
    return ".".join(p.group(1) for p in parts)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build_dir = os.path.abspath(os.path.join(self.build_temp, "cmake"))
        subprocess.check_call([
            "cmake", "-S", project_root(), "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release", "-DVEXIL_BUILD_TESTS=OFF",
            "-DVEXIL_BUILD_BENCHMARKS=OFF", "-DVEXIL_BUILD_PYTHON=ON",
        ])
        jobs = os.environ.get("VEXIL_BUILD_JOBS", str(min(6, os.cpu_count() or 2)))
        subprocess.check_call(["cmake", "--build", build_dir, "--target", "vexil_python_native", "-j", jobs])
        built = glob.glob(os.path.join(build_dir, "python", "vexil", "_native*.so"))
        if len(built) != 1:
            raise RuntimeError(f"the CMake build made {built}, not one vexil/_native module")
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(built[0], target)


class SdistWithProject(sdist):
    """An sdist that carries the C++ tree the extension builds from, in _project/."""

    def make_release_tree(self, base_dir, files):
        super().make_release_tree(base_dir, files)
        root = project_root()
        ignored = shutil.ignore_patterns("__pycache__", "*.pyc", "build", "build-*")
        for part in PROJECT_PARTS:
            source, target = os.path.join(root, part), os.path.join(base_dir, "_project", part)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            if os.path.isdir(source):
                shutil.copytree(source, target, ignore=ignored, dirs_exist_ok=True)
            else:
                shutil.copyfile(source, target)


setup(
    version=project_version(),
    ext_modules=[Extension("vexil._native", sources=[])],
    cmdclass={"build_ext": CMakeBuild, "sdist": SdistWithProject},
)
