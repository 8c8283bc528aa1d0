"""zq.read and zq.read_chunks: the programs' reader, grammar and messages."""

import os

import numpy as np
import pytest

import zq
from conftest import runs_beside

LONG = "7" * 100
# The case file's text, the cases read before the fault, and the message,
# as the programs print it after their name.
FAULTS = [
    (b"", 0, "zq.in: expected the case count, found the end of the file"),
    (b" \n\t\r\n", 0,
     "zq.in: expected the case count, found the end of the file"),
    (b"three", 0, 'zq.in:1: expected the case count, found "three"'),
    (b"\n\n3.5\n", 0, 'zq.in:3: expected the case count, found "3.5"'),
    (b"\xef\xbb\xbf1\n0 0 1 2 2 3 3\n", 0,
     'zq.in:1: expected the case count, found "\\xef\\xbb\\xbf1"'),
    (b"2147483648 0 0 1", 0,
     'zq.in:1: case count "2147483648" is out of range'),
    (b"2\n0 0 5 1 1 2 2\n0 0 five 1 1 2 2\n", 1,
     'zq.in:3: case 2: expected a number, found "five"'),
    (b"2\n0 0 5 1 1 2 2\n0 0\n5 1 1 2,5 2\n", 1,
     'zq.in:4: case 2: expected a number, found "2,5"'),
    (b"1\r\n\r\n0 0 1e400 1 1 2 2\r\n", 0,
     'zq.in:3: case 1: number "1e400" is out of range'),
    (b"1\n0 0 1 " + LONG.encode() + b"x 0 0 0", 0,
     'zq.in:2: case 1: expected a number, found "%s"...' % LONG[:32]),
    (b"1\n0 0 1\0 1 1 2 2", 0,
     'zq.in:2: case 1: expected a number, found "1\\x00"'),
    (b"1\n0 0 inf 1 1 2 2", 0,
     'zq.in:2: case 1: expected a number, found "inf"'),
    (b"5\n0 0 5 1 1 2 2\n0 0 5 1 1 2 2\n0 0 5\n", 2,
     "zq.in: ended after 2 of 5 cases"),
    (b"1", 0, "zq.in: ended after 0 of 1 cases"),
]


@pytest.mark.parametrize("text,before,message", FAULTS)
def test_a_fault_is_a_value_error_with_the_programs_message(
        tmp_path, monkeypatch, text, before, message):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "zq.in").write_bytes(text)
    with pytest.raises(ValueError) as raised:
        zq.read("zq.in")
    assert str(raised.value) == message
    # One case a chunk: the cases before the fault come first.
    chunks = []
    with pytest.raises(ValueError) as raised:
        for chunk in zq.read_chunks("zq.in", 1):
            chunks.append(chunk)
    assert str(raised.value) == message
    assert len(chunks) == before


def test_a_message_names_the_file_as_given(tmp_path):
    path = tmp_path / "cases.txt"
    path.write_text("1\n0 0 x\n")
    with pytest.raises(ValueError, match="^%s:2: case 1: " % str(path)):
        zq.read(path)
    with pytest.raises(ValueError, match="^%s:2: case 1: " % str(path)):
        zq.read(os.fsencode(path))


@pytest.mark.parametrize("text,want", [
    ("2\n0 0 5 1 1 2 2\n-1.5 2.5e1 3 4 5 6 7\n",
     [[0, 0, 5, 1, 1, 2, 2], [-1.5, 25, 3, 4, 5, 6, 7]]),
    ("+2 0 0 5 1 1 2 2 -1.5 +25 3. 4 5 6 7e0 and nothing after is read",
     [[0, 0, 5, 1, 1, 2, 2], [-1.5, 25, 3, 4, 5, 6, 7]]),
    ("0\n", []),
    ("-3\n0 0 1\n", []),
    ("1\n.5 5. 1e-400 -0 0.1 2.2250738585072011e-308 4.9e-324\n",
     [[0.5, 5, 0, -0.0, 0.1, 2.2250738585072011e-308, 5e-324]]),
])
def test_cases_read_as_the_programs_read_them(tmp_path, text, want):
    path = tmp_path / "zq.in"
    path.write_text(text)
    got = zq.read(path)
    assert got.dtype == np.float64 and got.shape == (len(want), 7)
    assert np.array_equal(got, np.array(want, dtype=np.float64).reshape(-1, 7))
    assert np.array_equal(np.signbit(got),
                          np.signbit(np.array(want).reshape(-1, 7)))


def test_a_file_that_cannot_be_opened_or_read_is_an_os_error(tmp_path):
    with pytest.raises(FileNotFoundError):
        zq.read(tmp_path / "missing.in")
    with pytest.raises(FileNotFoundError):
        zq.read_chunks(tmp_path / "missing.in", 10)  # at once, not on next()
    with pytest.raises(OSError, match="Is a directory"):
        zq.read(tmp_path)


@pytest.mark.parametrize("per_chunk", [1, 7, 100, 1000, 10**6])
def test_chunks_are_the_file_in_order(tmp_path, per_chunk):
    rng = np.random.default_rng(per_chunk)
    cases = rng.normal(size=(1000, 7))
    path = tmp_path / "zq.in"
    path.write_text("1000\n" + "".join(" ".join(repr(v) for v in row) + "\n"
                                       for row in cases))
    chunks = list(zq.read_chunks(path, per_chunk))
    assert all(len(c) == per_chunk for c in chunks[:-1])
    assert 0 < len(chunks[-1]) <= per_chunk
    assert np.array_equal(np.concatenate(chunks), cases)
    assert np.array_equal(zq.read(path), cases)


def test_chunks_of_no_cases(tmp_path):
    path = tmp_path / "zq.in"
    path.write_text("0\n")
    assert list(zq.read_chunks(path, 5)) == []
    assert zq.read(path).shape == (0, 7)


@pytest.mark.parametrize("per_chunk,error", [
    (0, ValueError), (-1, ValueError), (1.5, TypeError), ("10", TypeError)])
def test_chunk_size_must_be_a_positive_integer(tmp_path, per_chunk, error):
    path = tmp_path / "zq.in"
    path.write_text("0\n")
    with pytest.raises(error):
        zq.read_chunks(path, per_chunk)


# The interpreter lock is released while the file is read: another thread
# runs on during a long read.
def test_another_thread_runs_while_a_file_is_read(tmp_path):
    path = tmp_path / "zq.in"
    n = 1 << 20
    path.write_text("%d\n" % n + "0 0 5 1 1 2 2\n" * n)
    assert runs_beside(lambda: zq.read(path))
