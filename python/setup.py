"""Builds the zimla package's extension from this checkout: the player
library through the project's own CMake build, as a static library of
position-independent code, linked into the extension.

The library is built by CMake rather than compiled here from a second list
of its sources, so that it has the one set of sources and compiler options
(among them -ffp-contract=off, on which its bytes depend) that every other
build has."""
import os
import re
import subprocess
from pathlib import Path

from pybind11.setup_helpers import Pybind11Extension, build_ext
from setuptools import setup

ROOT = Path(__file__).resolve().parent.parent
if not (ROOT / "include" / "zimla.h").is_file():
    raise SystemExit("zimla's Python package builds from a checkout of zimla: python/ beside include/")


class BuildWithLibrary(build_ext):
    def build_extensions(self):
        library = Path(self.build_temp).resolve() / "zimla-library"
        # The library alone: no audio output (the module plays none), programs,
        # tests or installed files.
        options = ["-DCMAKE_BUILD_TYPE=Release", "-DCMAKE_POSITION_INDEPENDENT_CODE=ON", "-DZIMLA_AUDIO=OFF"]
        options += [f"-DZIMLA_{part}=OFF" for part in ("DEMO", "TOOLS", "TESTS", "INSTALL")]
        subprocess.run(["cmake", "-S", str(ROOT), "-B", str(library), *options], check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        subprocess.run(["cmake", "--build", str(library), "--target", "zimla", "--parallel", jobs], check=True)
        for extension in self.extensions:
            extension.extra_objects = [str(library / "libzimla.a")]
        super().build_extensions()


def project_version():
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(zimla VERSION ([0-9.]+)", text).group(1)


setup(
    version=project_version(),
    ext_modules=[
        Pybind11Extension(
            "zimla._native",
            ["zimla/_native.cpp"],
            include_dirs=[str(ROOT / "include")],
            cxx_std=20,
            # The library's symbols stay inside the extension.
            extra_link_args=["-pthread", "-Wl,--exclude-libs,ALL"],
            libraries=["dl"],
        )
    ],
    cmdclass={"build_ext": BuildWithLibrary},
)
