"""Builds the extension with the project's own CMake build, so that the package holds
the same host library and filter module as iwpconv: the extension, libiwpfilter.so.0 and
libtvkut.so.0 go into the package folder, and the extension finds both beside itself.

The project's sources are the folder above this one, or $IWPFILTER_SOURCE_DIR.
Offline, with Debian's setuptools and pybind11:

    python3 -m pip install --no-build-isolation ./python
"""

import glob
import os
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("IWPFILTER_SOURCE_DIR", os.path.dirname(HERE))


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        if not os.path.exists(os.path.join(SOURCE, "boundary", "iwpfilter.h")):
            raise RuntimeError("the iwpfilter sources are not at %s (set IWPFILTER_SOURCE_DIR)" % SOURCE)
        build = os.path.abspath(os.path.join(self.build_temp, "cmake"))
        package = os.path.dirname(os.path.abspath(self.get_ext_fullpath(ext.name)))
        os.makedirs(package, exist_ok=True)
        subprocess.run(["cmake", "-S", SOURCE, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                        "-DIWP_WITH_PYTHON=ON", "-DIWP_BUILD_TESTS=OFF", "-DIWP_BUILD_BENCHMARKS=OFF",
                        "-DPython_EXECUTABLE=" + sys.executable,
                        # Everything lies beside the extension once installed, and the
                        # build folder is no place to look.
                        "-DCMAKE_BUILD_WITH_INSTALL_RPATH=ON", "-DCMAKE_INSTALL_RPATH=$ORIGIN"], check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(min(os.cpu_count() or 1, 8)))
        subprocess.run(["cmake", "--build", build, "-j", jobs, "--target", "iwpfilter_python", "iwpfilter", "tvkut"],
                       check=True)
        built = glob.glob(os.path.join(build, "python", "iwpfilter", "_iwpfilter*.so"))
        if len(built) != 1:
            raise RuntimeError("the build gave no single extension: %s" % built)
        shutil.copy2(built[0], self.get_ext_fullpath(ext.name))
        # Under the names the extension and the module ask for: their sonames.
        for library in ("libiwpfilter.so.0", "libtvkut.so.0"):
            shutil.copy2(os.path.join(build, library), os.path.join(package, library))


setup(ext_modules=[Extension("iwpfilter._iwpfilter", sources=[])], cmdclass={"build_ext": CMakeBuild})
