"""Paths as Python's open() takes them, and the package's version."""

import errno
import os
import pathlib
import re

import pytest

import zq

ROOT = pathlib.Path(__file__).resolve().parents[2]
CASE = "1\n0 0 5 1 1 2 2\n"


@pytest.fixture
def good(tmp_path):
    path = tmp_path / "good.in"
    path.write_text(CASE)
    return path


@pytest.mark.parametrize("as_type", [str, os.fsencode])
def test_a_nul_in_a_path_is_refused_as_open_refuses_it(good, as_type):
    path = as_type(str(good) + "\0junk")
    with pytest.raises(ValueError, match="embedded null byte"):
        open(path)
    with pytest.raises(ValueError, match="embedded null byte"):
        zq.read(path)
    with pytest.raises(ValueError, match="embedded null byte"):
        zq.read_chunks(path, 1)


def test_a_name_that_is_not_utf8(tmp_path):
    path = os.fsencode(tmp_path) + b"/caf\xe9.in"
    try:
        with open(path, "w") as out:
            out.write("1\n0 0 5 1 1 2 2\n")
    except OSError:
        pytest.skip("the file system refuses a name that is not UTF-8")
    assert zq.read(path).tolist() == [[0, 0, 5, 1, 1, 2, 2]]
    assert zq.read(os.fsdecode(path)).shape == (1, 7)
    with open(path, "w") as out:
        out.write("1\n0 0 x\n")
    # The message names the file as os.fsdecode gives its name.
    with pytest.raises(ValueError) as raised:
        zq.read(path)
    assert str(raised.value) == (os.fsdecode(path) +
                                 ':2: case 1: expected a number, found "x"')
    with pytest.raises(FileNotFoundError) as raised:
        zq.read(path + b".missing")
    assert raised.value.filename == os.fsdecode(path + b".missing")


def test_a_directory_is_is_a_directory_error(tmp_path):
    for call in (zq.read, lambda p: zq.read_chunks(p, 10)):
        with pytest.raises(IsADirectoryError) as raised:
            call(tmp_path)
        assert raised.value.errno == errno.EISDIR
        assert raised.value.filename == str(tmp_path)


def test_a_chunk_bound_beyond_any_size_is_no_bound(good):
    chunks = list(zq.read_chunks(good, 2**63))
    assert [c.tolist() for c in chunks] == [[[0, 0, 5, 1, 1, 2, 2]]]
    assert len(list(zq.read_chunks(good, 10**30))) == 1


def test_draw_takes_a_bytes_path(tmp_path):
    pytest.importorskip("matplotlib", reason="matplotlib is not installed")
    path = os.fsencode(tmp_path / "case.svg")
    assert zq.draw([0, 0, 5, 1, 1, 2, 2], path) == path
    assert b"<svg" in open(path, "rb").read(1000)


def test_version_is_the_projects():
    declared = re.search(r"project\(zq VERSION ([0-9.]+)",
                         (ROOT / "CMakeLists.txt").read_text())
    assert declared, "no version in project()"
    assert zq.__version__ == declared.group(1)
