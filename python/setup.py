"""Builds the extension vexil._native with the project's CMake build (the query and build library
it links is compiled from the same tree), then packages it with the modules of vexil/."""

import glob
import os
import shutil
import subprocess

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build_dir = os.path.abspath(os.path.join(self.build_temp, "cmake"))
        subprocess.check_call([
            "cmake", "-S", ROOT, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release", "-DVEXIL_BUILD_TESTS=OFF",
            "-DVEXIL_BUILD_BENCHMARKS=OFF", "-DVEXIL_BUILD_PYTHON=ON",
        ])
        subprocess.check_call(["cmake", "--build", build_dir, "--target", "vexil_python_native", "-j",
                               str(os.cpu_count() or 2)])
        built = glob.glob(os.path.join(build_dir, "python", "vexil", "_native*.so"))
        if len(built) != 1:
            raise RuntimeError(f"the CMake build made {built}, not one vexil/_native module")
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(built[0], target)


setup(ext_modules=[Extension("vexil._native", sources=[])], cmdclass={"build_ext": CMakeBuild})
