"""The Python package `highlights`, built with the project's CMake build.

    pip install .
    pip install --no-build-isolation --no-index .   # offline, with Debian's packages
"""

import glob
import os
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = os.path.dirname(os.path.abspath(__file__))


def project_version():
    with open(os.path.join(ROOT, "CMakeLists.txt")) as file:
        return re.search(r"project\(\S+ VERSION (\S+)", file.read()).group(1)


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    """Configures the project with only what the module needs and builds it."""

    def build_extension(self, ext):
        build_dir = os.path.abspath(os.path.join(self.build_temp, "cmake"))
        configure = [
            "cmake", "-S", ROOT, "-B", build_dir,
            "-DCMAKE_BUILD_TYPE=Release",
            "-DHIGHLIGHTS_TESTS=OFF",
            "-DHIGHLIGHTS_BENCHMARKS=OFF",
            f"-DPython_EXECUTABLE={sys.executable}",
        ]
        try:  # pybind11 from the build requirements, when pip installed it
            import pybind11

            configure.append(f"-Dpybind11_DIR={pybind11.get_cmake_dir()}")
        except (ImportError, AttributeError, OSError):
            pass  # Debian's pybind11-dev, found by CMake itself
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(os.cpu_count() or 2))
        subprocess.run(configure, check=True)
        subprocess.run(
            ["cmake", "--build", build_dir, "--target", "highlights_python", "-j", jobs],
            check=True,
        )
        built = glob.glob(os.path.join(build_dir, "python", "highlights", "_core*.so"))
        if len(built) != 1:
            raise RuntimeError(f"expected one built extension, found {built}")
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(built[0], target)


setup(
    name="highlights",
    version=project_version(),
    description="Separates colour photographs into a diffuse picture and a specular layer",
    license="MIT",
    packages=["highlights"],
    package_dir={"": "python"},
    package_data={"highlights": ["*.pyi", "py.typed"]},
    ext_modules=[CMakeExtension("highlights._core")],
    cmdclass={"build_ext": CMakeBuild},
    install_requires=["numpy"],
    extras_require={"dask": ["distributed"]},
    python_requires=">=3.8",
    zip_safe=False,
    options={"build": {"build_base": "build-python"}},
)
