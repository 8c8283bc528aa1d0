"""Files as Python has them: paths as open() takes them and binary file
objects, in and out, for zq.read, zq.read_chunks, zq.full_file and
zq.partial_file; their failures as zq.CaseFileError and as the OSError of
their errno."""

import errno
import gzip
import io
import os
import pathlib
import re
import socket
import subprocess
import sys
import threading

import numpy as np
import pytest

import zq
from conftest import answers_of_every_call, run_program, runs_beside, tool

GOOD = b"0 0 5 1 1 2 2\n"
# Cases that every answer of each call tells apart, then bytes after the
# last counted case.
TEXT = (b"4\n0 0 5 1 1 2 2\n0 0 5 1 1 10 10\n0 0 5 -1 7 19 -8\n"
        b"0 0 5 -1 7 7 1\nnot read\n")
FULL = [True, False, True, False]
PARTIAL = [1, 0, -1, -1]
ANSWERS = b"YES\nNO\nYES\nNO\n"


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


class Trickle(io.RawIOBase):
    """A non-blocking reader of a pipe, its bytes arriving in `parts`: each
    readinto() that finds the pipe empty returns None, as a non-blocking
    file does, and puts the next part in the pipe (or ends it)."""

    def __init__(self, parts, descriptor=True):
        self.read_end, self.write_end = os.pipe()
        os.set_blocking(self.read_end, False)
        self.parts = list(parts)
        self.descriptor = descriptor
        self.nones = 0

    def readable(self):
        return True

    def fileno(self):
        if not self.descriptor:
            raise io.UnsupportedOperation("fileno")
        return self.read_end

    def readinto(self, buffer):
        try:
            data = os.read(self.read_end, len(buffer))
        except BlockingIOError:
            self.nones += 1
            if self.parts:
                os.write(self.write_end, self.parts.pop(0))
            elif self.write_end >= 0:
                os.close(self.write_end)
                self.write_end = -1
            return None
        buffer[:len(data)] = data
        return len(data)

    def close(self):
        for fd in (self.read_end, self.write_end):
            if fd >= 0:
                os.close(fd)
        self.read_end = self.write_end = -1
        super().close()


def test_a_non_blocking_object_with_no_bytes_yet_is_waited_for():
    # Its None is no end of the file: the call waits on its descriptor.
    cut = TEXT.index(b"0 0 5 1 1 10")
    parts = [TEXT[:cut], TEXT[cut:cut + 5], TEXT[cut + 5:]]
    got = answers_of_every_call(lambda: Trickle(parts))
    assert got == WANT
    with Trickle(parts) as cases:
        zq.full_file(cases)
        assert cases.nones >= 3
    # Without a descriptor to wait on: BlockingIOError, never the end.
    for call in (zq.read, zq.full_file, zq.partial_file):
        with Trickle(parts, descriptor=False) as cases:
            with pytest.raises(BlockingIOError) as raised:
                call(cases)
            assert raised.value.errno == errno.EAGAIN


def test_ctrl_c_stops_a_wait_for_a_non_blocking_object():
    # Its pipe never gets a byte: SIGINT raises KeyboardInterrupt from the
    # wait (in a process of its own, killed if the wait ignores it).
    code = """if True:
        import io, os, signal, threading, zq
        read_end, write_end = os.pipe()
        os.set_blocking(read_end, False)
        class Idle(io.RawIOBase):
            def readable(self):
                return True
            def fileno(self):
                return read_end
            def readinto(self, buffer):
                return None
        for call in (zq.read, zq.full_file):
            timer = threading.Timer(0.2, os.kill,
                                    (os.getpid(), signal.SIGINT))
            try:
                timer.start()
                call(Idle())
            except KeyboardInterrupt:
                print("interrupted")
            timer.join()
        """
    done = subprocess.run([sys.executable, "-c", code], capture_output=True,
                          text=True, timeout=120, check=False)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == ["interrupted"] * 2


class Reads:
    """A file object whose read() gives its bytes as `kind` makes them."""

    def __init__(self, data, kind):
        self.data = io.BytesIO(data)
        self.kind = kind

    def read(self, size):
        return self.kind(self.data.read(size))


@pytest.mark.parametrize("kind", [bytes, bytearray, memoryview])
def test_read_may_return_any_bytes_like_object(kind):
    assert answers_of_every_call(lambda: Reads(TEXT, kind)) == WANT
    with pytest.raises(TypeError, match=r"read\(\) must return bytes: open "
                       "it in binary mode"):
        zq.read(Reads(TEXT, lambda data: data.decode("ascii")))


@pytest.mark.parametrize("returned", ["4", 4.0, b"4"],
                         ids=["str", "float", "bytes"])
def test_readinto_that_returns_no_count_is_a_type_error(returned):
    class Wrong:
        def readinto(self, buffer):
            buffer[:1] = b"4"
            return returned
    for call in (zq.read, zq.full_file, zq.partial_file):
        with pytest.raises(TypeError, match=r"^the file's readinto\(\) must "
                           "return a number of bytes, not %s$"
                           % type(returned).__name__):
            call(Wrong())


def test_readinto_may_return_any_integer():
    class Counts(io.RawIOBase):
        def __init__(self, data):
            self.data = io.BytesIO(data)

        def readable(self):
            return True

        def readinto(self, buffer):
            return np.int64(self.data.readinto(buffer))
    assert answers_of_every_call(lambda: Counts(TEXT)) == WANT


def test_an_answer_file_whose_write_takes_nothing_is_an_os_error(tmp_path):
    # Its write() returns 0, again and again: an OSError, not a call that
    # never ends (run in a process of its own, killed if it hangs).
    path = tmp_path / "cases.in"
    path.write_bytes(TEXT)
    code = """if True:
        import io, sys, zq
        class Full(io.RawIOBase):
            def writable(self):
                return True
            def write(self, data):
                return 0
        for call in (zq.full_file, zq.partial_file):
            try:
                call(sys.argv[1], Full())
            except OSError as error:
                print(type(error).__name__, error)
            else:
                print("no error")
        """
    done = subprocess.run([sys.executable, "-c", code, str(path)],
                          capture_output=True, text=True, timeout=120,
                          check=False)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert len(lines) == 2, done.stdout
    for line in lines:  # the bytes of its first write, however many
        assert re.fullmatch(r"OSError cannot write <Full>: its write\(\) "
                            r"took none of [1-9][0-9]* bytes", line), line


def test_an_answer_file_is_emptied_when_the_case_file_cannot_be_opened(
        tmp_path):
    out = tmp_path / "zq.out"
    for call in (zq.full_file, zq.partial_file):
        for cases, error in ((tmp_path / "missing.in", FileNotFoundError),
                             (tmp_path, IsADirectoryError)):
            out.write_bytes(ANSWERS)
            with pytest.raises(error):
                call(cases, out)
            assert out.read_bytes() == b""


def test_a_write_failure_keeps_its_errno_whatever_the_name(tmp_path):
    # The strerror is what follows the message's last ": ", never its
    # first.
    if not os.path.exists("/dev/full"):
        pytest.skip("no /dev/full to fail a write")
    path = tmp_path / "cases.in"
    path.write_bytes(TEXT)
    out = tmp_path / "answers: of a: run.out"
    out.symlink_to("/dev/full")
    for call in (zq.full_file, zq.partial_file):
        with pytest.raises(OSError) as raised:
            call(path, out)
        error = raised.value
        assert (error.errno, error.strerror, error.filename) == (
            errno.ENOSPC, os.strerror(errno.ENOSPC), str(out))


def test_a_case_file_open_to_update_is_read_after_its_writes(tmp_path):
    # What the object holds to write is written where it stands, before
    # the call reads its descriptor, not after the call at its end.
    path = tmp_path / "cases.in"
    path.write_bytes(b"xx" + TEXT)
    for call in ("read", "full_file", "partial_file"):
        with open(path, "r+b") as cases:
            cases.write(b"  ")
            got = getattr(zq, call)(cases)
            assert got.shape[0] == 4
            assert cases.read() == b"\nnot read\n"
        assert path.read_bytes() == b"  " + TEXT
        path.write_bytes(b"xx" + TEXT)
