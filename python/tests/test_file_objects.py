"""Files as Python has them: paths as open() takes them and binary file
objects, in and out, for zq.read, zq.read_chunks, zq.full_file and
zq.partial_file; their failures as zq.CaseFileError and as the OSError of
their errno."""

import errno
import gzip
import io
import os
import pathlib
import socket
import threading

import numpy as np
import pytest

import zq
from conftest import run_program, runs_beside, tool

GOOD = b"0 0 5 1 1 2 2\n"
# Cases that every answer of each call tells apart, then bytes after the
# last counted case.
TEXT = (b"4\n0 0 5 1 1 2 2\n0 0 5 1 1 10 10\n0 0 5 -1 7 19 -8\n"
        b"0 0 5 -1 7 7 1\nnot read\n")
FULL = [True, False, True, False]
PARTIAL = [1, 0, -1, -1]
ANSWERS = b"YES\nNO\nYES\nNO\n"


def answers_of_every_call(opened):
    """Each call's answers on the case file that `opened()` opens anew."""
    def on(call):
        file = opened()
        try:
            return call(file).tolist()
        finally:
            if hasattr(file, "close"):
                file.close()
    return {
        "read": on(lambda f: zq.full(zq.read(f))),
        "read_chunks": on(lambda f: zq.full(np.concatenate(
            list(zq.read_chunks(f, 3))))),
        "full_file": on(zq.full_file),
        "partial_file": on(lambda f: zq.partial_file(f, jobs=2)),
    }


WANT = {"read": FULL, "read_chunks": FULL, "full_file": FULL,
        "partial_file": PARTIAL}


def pipe_reader(data):
    """A buffered reader of a pipe that a thread fills with `data`."""
    read_end, write_end = os.pipe()

    def fill():
        with open(write_end, "wb") as writer:
            writer.write(data)
    threading.Thread(target=fill, daemon=True).start()
    return open(read_end, "rb")


def socket_reader(data):
    """A socket's makefile, the peer sending `data` and closing."""
    mine, theirs = socket.socketpair()
    theirs.sendall(data)
    theirs.close()
    reader = mine.makefile("rb")
    mine.close()  # closed with the reader
    return reader


@pytest.mark.parametrize("kind", [
    "str", "bytes", "pathlib", "open rb", "unbuffered", "BytesIO",
    "gzip.open", "buffered pipe", "socket makefile"])
def test_every_kind_of_case_file_is_read_alike(tmp_path, kind):
    path = tmp_path / "cases.in"
    path.write_bytes(TEXT)
    gz = tmp_path / "cases.in.gz"
    with gzip.open(gz, "wb") as packed:
        packed.write(TEXT)
    opened = {
        "str": lambda: str(path), "bytes": lambda: os.fsencode(path),
        "pathlib": lambda: path, "open rb": lambda: open(path, "rb"),
        "unbuffered": lambda: open(path, "rb", buffering=0),
        "BytesIO": lambda: io.BytesIO(TEXT),
        "gzip.open": lambda: gzip.open(gz),
        "buffered pipe": lambda: pipe_reader(TEXT),
        "socket makefile": lambda: socket_reader(TEXT),
    }[kind]
    assert answers_of_every_call(opened) == WANT


# A file object is read from where it stands: after a header line read
# through it (in its buffer, not at its descriptor's offset), and one that
# seeks is left just after the last counted case, where reading goes on.
@pytest.mark.parametrize("buffering", [-1, 0])
def test_a_file_object_is_read_from_where_it_stands(tmp_path, buffering):
    path = tmp_path / "cases.in"
    path.write_bytes(b"# a header\n" + TEXT)
    for call in ("read", "read_chunks"):
        with open(path, "rb", buffering=buffering) as cases:
            assert cases.readline() == b"# a header\n"
            got = (zq.read(cases) if call == "read" else
                   np.concatenate(list(zq.read_chunks(cases, 1))))
            assert zq.full(got).tolist() == FULL
            assert cases.read() == b"\nnot read\n"
    for jobs in (1, 4):
        with open(path, "rb", buffering=buffering) as cases:
            cases.readline()
            assert zq.full_file(cases, jobs=jobs).tolist() == FULL
            assert cases.read() == b"\nnot read\n"
        with open(path, "rb", buffering=buffering) as cases:
            cases.readline()
            assert zq.partial_file(cases, jobs=jobs).tolist() == PARTIAL
            assert cases.read() == b"\nnot read\n"
        with open(path, "rb", buffering=buffering) as cases:
            cases.readline()
            zq.full_file(cases, tmp_path / "out", jobs=jobs)
            assert cases.read() == b"\nnot read\n"
    # Without a descriptor: its own reads, from where it stands.
    held = io.BytesIO(b"# a header\n" + TEXT)
    held.readline()
    assert zq.partial_file(held).tolist() == PARTIAL


@pytest.mark.parametrize("kind", ["path", "open wb", "unbuffered",
                                  "BytesIO", "gzip.open"])
def test_every_kind_of_answer_file_is_written_alike(tmp_path, kind):
    status, _, want = run_program(tool("ZQ_FULL"), tmp_path,
                                  TEXT.decode("ascii"))
    assert status == 0 and want.encode() == ANSWERS
    out = tmp_path / "mine.out"
    out.write_bytes(b"stale\n" * 100)
    if kind == "path":
        zq.full_file(io.BytesIO(TEXT), out)
        assert out.read_bytes() == ANSWERS
        return
    if kind == "BytesIO":
        written = io.BytesIO()
        written.write(b"before\n")
        zq.full_file(io.BytesIO(TEXT), written)
        written.write(b"after\n")
        assert written.getvalue() == b"before\n" + ANSWERS + b"after\n"
        return
    if kind == "gzip.open":
        with gzip.open(out, "wb") as packed:
            zq.full_file(tmp_path / "zq.in", packed)
        with gzip.open(out) as packed:
            assert packed.read() == ANSWERS
        return
    # Written from where the object stands, what it buffered first, and
    # the object left after the answers.
    with open(out, "wb", buffering=-1 if kind == "open wb" else 0) as written:
        written.write(b"before\n")
        zq.full_file(tmp_path / "zq.in", written)
        written.write(b"after\n")
    assert out.read_bytes() == b"before\n" + ANSWERS + b"after\n"


def test_partial_file_writes_zq_partials_answer_file_to_an_object(tmp_path):
    text = b"4\n" + GOOD + b"0 0 1 2 0 0 2\n" + GOOD + GOOD
    written = io.BytesIO()
    with pytest.raises(zq.CaseFileError, match="^<BytesIO>:3: case 2: no end"):
        zq.partial_file(io.BytesIO(text), written)
    assert written.getvalue() == b"YES\n"


@pytest.mark.parametrize("make", [
    lambda path: open(path), lambda path: io.StringIO(path.read_text())],
    ids=["open r", "StringIO"])
def test_a_text_mode_file_is_refused(tmp_path, make):
    path = tmp_path / "cases.in"
    path.write_bytes(TEXT)
    for call in (zq.read, lambda f: zq.read_chunks(f, 2), zq.full_file,
                 zq.partial_file):
        with make(path) as cases:
            with pytest.raises(TypeError, match="binary mode .'rb'."):
                call(cases)
    for out in (open(tmp_path / "out", "w"), io.StringIO()):
        with out, pytest.raises(TypeError, match="binary mode .'wb'."):
            zq.full_file(path, out)


def test_a_file_object_that_fails_after_the_count(tmp_path):
    # The case file fails to read once the count and some cases are read
    # (a terminal in the background gives EIO): the read's own OSError,
    # the answers before it kept, as zq_full keeps them.
    class Failing(io.RawIOBase):
        def __init__(self, data):
            self.data = data

        def readable(self):
            return True

        def readinto(self, buffer):
            if not self.data:
                raise OSError(errno.EIO, os.strerror(errno.EIO))
            n = min(len(buffer), len(self.data))
            buffer[:n] = self.data[:n]
            self.data = self.data[n:]
            return n
    text = b"5000\n" + GOOD * 3000
    out = tmp_path / "mine.out"
    for call in (zq.full_file, zq.partial_file):
        with pytest.raises(OSError) as raised:
            call(Failing(text), out)
        assert raised.value.errno == errno.EIO
        assert not isinstance(raised.value, ValueError)
        assert out.read_bytes() == b"YES\n" * 3000
        with pytest.raises(OSError) as raised:
            call(Failing(text))
        assert raised.value.errno == errno.EIO
        with pytest.raises(OSError) as raised:
            zq.read(Failing(text))
        assert raised.value.errno == errno.EIO


# The README's bad file, and the faults of each kind: the fields as the
# message gives them.
@pytest.mark.parametrize("text,line,case", [
    (b"2\n0 0 5 1 1 2 2\n0 0 five 1 1 2 2\n", 3, 2),
    (b"three", 1, None),
    (b"\n\n2147483648\n", 3, None),
    (b"", None, None),
    (b"5\n" + GOOD * 2, None, None),
    (b"1\r\n\r\n0 0 1e400 1 1 2 2\r\n", 3, 1),
])
def test_a_case_file_error_has_the_file_line_and_case(tmp_path, text, line,
                                                      case):
    path = tmp_path / "bad: it says 1: case 2.in"
    path.write_bytes(text)
    calls = {
        "read": lambda: zq.read(path),
        "read_chunks": lambda: list(zq.read_chunks(os.fsencode(path), 1)),
        "full_file": lambda: zq.full_file(path),
        "partial_file": lambda: zq.partial_file(str(path), tmp_path / "out"),
        "object": lambda: zq.read(io.BytesIO(text)),
    }
    for name, call in calls.items():
        with pytest.raises(zq.CaseFileError) as raised:
            call()
        error = raised.value
        assert isinstance(error, ValueError)
        named = "<BytesIO>" if name == "object" else str(path)
        assert str(error).startswith(named + ":"), name
        assert (error.filename, error.line, error.case) == (named, line, case)


def test_a_file_that_cannot_be_opened_is_the_oserror_of_its_errno(tmp_path):
    missing = os.fsencode(tmp_path / "caf\xe9-missing.in")
    calls = {
        "read": zq.read, "read_chunks": lambda p: zq.read_chunks(p, 1),
        "full_file": zq.full_file,
        "partial_file": lambda p: zq.partial_file(p, tmp_path / "out"),
    }
    for name, call in calls.items():
        with pytest.raises(FileNotFoundError) as raised:
            call(missing)
        error = raised.value
        assert (error.errno, error.strerror) == (
            errno.ENOENT, os.strerror(errno.ENOENT)), name
        assert error.filename == os.fsdecode(missing)  # text, never b'...'
        assert "b'" not in str(error)
        with pytest.raises(IsADirectoryError) as raised:
            call(tmp_path)
        assert raised.value.errno == errno.EISDIR
        assert raised.value.filename == str(tmp_path)
    good = tmp_path / "good.in"
    good.write_bytes(b"1\n" + GOOD)
    for out in (tmp_path, tmp_path / "no such folder" / "out"):
        with pytest.raises(OSError) as raised:
            zq.full_file(good, out)
        assert raised.value.filename == str(out)
        assert raised.value.errno in (errno.EISDIR, errno.ENOENT)


def test_the_same_file_is_one_oserror_everywhere(tmp_path):
    path = tmp_path / "zq.in"
    path.write_bytes(b"1\n" + GOOD)
    (tmp_path / "link").symlink_to(path)
    for call in (zq.full_file, zq.partial_file):
        for out in (path, tmp_path / "link"):
            with pytest.raises(OSError, match="is the same file as"):
                call(path, out)
        with open(path, "rb") as cases, open(path, "ab") as out:
            with pytest.raises(OSError, match="is the same file as"):
                call(cases, out)
    assert path.read_bytes() == b"1\n" + GOOD


def test_a_path_is_a_files_name_always(tmp_path, monkeypatch):
    # "-" is a file of that name, never standard input or output; a NUL is
    # refused as open() refuses it, and nothing is written.
    monkeypatch.chdir(tmp_path)
    pathlib.Path("-").write_bytes(TEXT)
    assert answers_of_every_call(lambda: "-") == WANT
    pathlib.Path("cases.in").write_bytes(TEXT)
    zq.full_file("cases.in", "-")
    assert pathlib.Path("-").read_bytes() == ANSWERS
    pathlib.Path("victim").write_bytes(b"kept\n")
    for args in (["cases.in\0junk"], ["cases.in", "victim\0.out"],
                 [b"cases.in", b"victim\0"]):
        for call in (zq.full_file, zq.partial_file):
            with pytest.raises(ValueError, match="embedded null byte"):
                call(*args)
    assert pathlib.Path("victim").read_bytes() == b"kept\n"


@pytest.mark.parametrize("jobs", [2**31 - 1, 10**20])
def test_jobs_beyond_what_the_system_runs_is_a_value_error(tmp_path, jobs):
    path = tmp_path / "zq.in"
    path.write_bytes(b"1\n" + GOOD)
    for call in (zq.full_file, zq.partial_file):
        with pytest.raises(ValueError, match="^jobs must be at most [0-9]+, "
                           "the threads this system can run; got %d$" % jobs):
            call(path, jobs=jobs)


def test_a_file_object_is_answered_without_the_interpreter_lock():
    # Its reads take the lock; the answers, by far the most of the call's
    # time (tangent cases, decided by the search), do not.
    n = 1 << 17
    text = b"%d\n" % n + b"0 0 5 -1 7 7 1\n" * n
    assert runs_beside(lambda: zq.full_file(io.BytesIO(text), jobs=1))


def test_draw_fails_as_open_fails(tmp_path):
    pytest.importorskip("matplotlib", reason="matplotlib is not installed")
    missing = tmp_path / "no such folder" / "case.svg"
    with pytest.raises(FileNotFoundError) as raised:
        zq.draw([0, 0, 5, 1, 1, 2, 2], missing)
    assert raised.value.errno == errno.ENOENT
    assert raised.value.filename == str(missing)
