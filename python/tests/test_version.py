"""zq.__version__: the version the CMake project declares, and the one a
pip install of the module records."""

import importlib.metadata
import pathlib
import re

import pytest

import zq

SOURCE = pathlib.Path(__file__).resolve().parents[2]


def test_the_version_is_the_projects():
    text = (SOURCE / "CMakeLists.txt").read_text()
    declared = re.search(r"^project\(zq VERSION (\S+)", text, re.M).group(1)
    assert zq.__version__ == declared


def test_a_pip_install_records_the_same_version():
    # .ci/wheel runs this against the wheel pip installed; the build tree's
    # module has no record of an install.
    try:
        record = importlib.metadata.distribution("zq")
    except importlib.metadata.PackageNotFoundError:
        pytest.skip("zq is not installed by pip here")
    here = pathlib.Path(zq.__file__).resolve().parent
    files = {pathlib.Path(record.locate_file(f)).resolve()
             for f in record.files}
    if here / "__init__.py" not in files:
        pytest.skip("the zq imported is not the one pip installed")
    assert record.version == zq.__version__
    # The wheel holds the package with its compiled part, and nothing else.
    names = sorted(str(f) for f in record.files
                   if not str(f).startswith(("zq-", "../")))
    assert any(re.fullmatch(r"zq/_core\..*(so|pyd)", n) for n in names)
    assert all(n.startswith("zq/") for n in names), names
