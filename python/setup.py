# SPDX-License-Identifier: MIT
"""Builds and installs the Python package kavro from this source tree:

    pip install --no-build-isolation ./python

The extension is built by CMake, as in the project's own build (the
KAVRO_PYTHON option, python/CMakeLists.txt), over the static library made
from the sources around this folder: no installed libkavro is needed, and
nothing is downloaded. The package is for the interpreter that runs this.
"""
import glob
import os
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def version():
    with open(os.path.join(ROOT, "include", "kavro", "kavro.h"), encoding="utf-8") as header:
        return re.search(r'^#define KAVRO_VERSION_STRING "([^"]+)"', header.read(), re.M).group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = os.path.join(os.path.abspath(self.build_temp), "cmake")
        subprocess.run(["cmake", "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=Release", "-DKAVRO_PYTHON=ON",
                        "-DKAVRO_TESTS=OFF", "-DKAVRO_BENCH=OFF", "-DKAVRO_SHARED=OFF",
                        "-DPython3_EXECUTABLE=" + sys.executable], check=True, stdout=subprocess.DEVNULL)
        jobs = str(min(os.cpu_count() or 1, 8))
        subprocess.run(["cmake", "--build", build, "--target", "kavro_python", "--parallel", jobs], check=True,
                       stdout=subprocess.DEVNULL)
        built = glob.glob(os.path.join(build, "python", "kavro", "_kavro*.so"))
        if len(built) != 1:
            sys.exit("CMake built %d extensions in %s" % (len(built), build))
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(built[0], target)


setup(
    name="kavro",
    version=version(),
    description="Base64 encoding, and lenient decoding of base64 as it is found in mail, logs and URLs",
    license="MIT",
    url="https://kavro.invalid/",
    python_requires=">=3.8",
    packages=["kavro"],
    package_data={"kavro": ["__init__.pyi", "py.typed"]},
    ext_modules=[Extension("kavro._kavro", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    zip_safe=False,
)
