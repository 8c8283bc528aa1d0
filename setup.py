"""The wheel of the Python module zq, built by this project's CMake build.

scikit-build configures the project with the module alone (no tests, no
benchmarks), builds it and installs it to a staging prefix; the wheel holds
the package that the build installs there, python/zq, and nothing else of
the install (the programs, the library and its header are cmake --install's
and the Debian package's). Its version is the one the CMake project
declares, which zq.__version__ also gives. pyproject.toml has the commands.
"""

import pathlib
import re

from skbuild import setup

HERE = pathlib.Path(__file__).resolve().parent
# Where the build installs the package, under the staging prefix: the
# package's directory in this tree, as scikit-build expects to find it.
PACKAGE_DIR = "python/zq"


def project_version():
    """The version in CMakeLists.txt's project(zq VERSION ...)."""
    text = (HERE / "CMakeLists.txt").read_text(encoding="utf-8")
    found = re.search(r"^project\(zq\s+VERSION\s+([0-9][0-9.]*)\b", text,
                      re.MULTILINE)
    if not found:
        raise SystemExit("setup.py: no project(zq VERSION ...) in "
                         "CMakeLists.txt")
    return found.group(1)


def the_package_alone(manifest):
    """The installed files of the package; fails unless its compiled part,
    zq._core, is among them (the build leaves the module out, with a
    message, where pybind11 or numpy is missing)."""
    package = [path for path in manifest
               if ("/%s/" % PACKAGE_DIR) in path.replace("\\", "/")]
    if not any(re.search(r"/_core[.][^/]*(so|pyd)$", path)
               for path in package):
        raise SystemExit(
            "setup.py: the build made no zq._core: it needs Python's headers "
            "(python3-dev), numpy and pybind11 (pybind11-dev) for the Python "
            "that runs pip; see the CMake output above")
    return package


setup(
    version=project_version(),
    packages=["zq", "zq.dask"],
    package_dir={"zq": PACKAGE_DIR, "zq.dask": PACKAGE_DIR + "/dask"},
    cmake_languages=("CXX",),
    cmake_args=[
        "-DZQ_BUILD_TESTS=OFF",
        "-DZQ_BUILD_BENCH=OFF",
        "-DZQ_PYTHON=ON",
        "-DZQ_PYTHON_INSTALL_DIR=" + PACKAGE_DIR.rsplit("/", 1)[0],
    ],
    cmake_process_manifest_hook=the_package_alone,
)
