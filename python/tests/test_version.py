"""zq.__version__: the version the CMake project declares (.ci/wheel checks
that a pip install of the module records the same)."""

import pathlib
import re

import zq

SOURCE = pathlib.Path(__file__).resolve().parents[2]


def test_the_version_is_the_projects():
    text = (SOURCE / "CMakeLists.txt").read_text()
    declared = re.search(r"^project\(zq VERSION (\S+)", text, re.M).group(1)
    assert zq.__version__ == declared

