"""zq.full_file and zq.partial_file as users meet them: the threads they
start, the reply to a count of 3 on a buffered standard output, a read
error after the count, and an answer file that meets a size limit."""

import errno
import io
import os
import subprocess
import sys
import textwrap
import threading
import time

import numpy as np
import pytest

import zq

GOOD = b"0 0 5 1 1 2 2\n"


def started_by(call):
    """Calls `call()`; the worker threads it started, those that ended
    before it returned too."""
    before = zq._core._worker_threads_started()
    call()
    return zq._core._worker_threads_started() - before


@pytest.mark.parametrize("jobs", [1, 3, None])
def test_the_thread_count_is_honoured(jobs, tmp_path):
    # A regular file of many more chunks (256 KiB) than threads: each
    # thread asked for starts, however soon the others end.
    want = jobs or len(os.sched_getaffinity(0))
    n = max(2000000, 40000 * want)
    path = tmp_path / "zq.in"
    path.write_bytes(b"%d\n" % n + GOOD * n)
    for call in (zq.full_file, zq.partial_file):
        assert started_by(lambda: call(str(path), jobs=jobs)) == want
        # A file object, read as a stream by a reader and a splitter: the
        # workers start as work comes, one at least, never more than asked.
        stream = io.BytesIO(path.read_bytes())
        started = started_by(lambda: call(stream, jobs=jobs))
        assert 2 + 1 <= started <= 2 + want


def child(code, cwd, **limits):
    """Runs `code` in a child interpreter with its standard output a pipe,
    so block-buffered, as a script's is (PYTHONUNBUFFERED unset)."""
    env = {k: v for k, v in os.environ.items() if k != "PYTHONUNBUFFERED"}
    # This zq, wherever the tests found it.
    env["PYTHONPATH"] = os.pathsep.join(
        [os.path.dirname(os.path.dirname(zq.__file__))]
        + [p for p in [env.get("PYTHONPATH")] if p])
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)],
                          cwd=cwd, env=env, capture_output=True, timeout=60,
                          check=False)


def test_the_reply_to_a_count_of_3_comes_before_the_call_returns(tmp_path):
    (tmp_path / "zq.in").write_bytes(b"3\n" + GOOD)
    # Output after the call written past Python's buffer: it comes after
    # the reply only if the reply was flushed when the call returned.
    done = child("""
        import os, sys, zq
        print("before")
        zq.partial_file("zq.in", "zq.out")
        os.write(1, b"after\\n")
    """, tmp_path)
    assert done.returncode == 0, done.stderr
    assert done.stdout == b"before\nNO\nNO\nYES\nafter\n"
    assert (tmp_path / "zq.out").read_bytes() == b""


def test_an_answer_file_that_meets_a_size_limit_before_a_later_fault(
        tmp_path):
    # 3000 answers (11 KiB at most) under a 4 KiB limit, then a fault in
    # the case file: the write's failure is the call's, as zq_full reports
    # "cannot write" first, and the file holds whole lines.
    (tmp_path / "zq.in").write_bytes(b"4000\n" + GOOD * 3000 + b"x\n")
    done = child("""
        import resource, zq
        resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))
        for call in (zq.full_file, zq.partial_file):
            try:
                call("zq.in", "zq.out", jobs=2)
            except OSError as error:
                print(type(error).__name__, error.errno, error.filename)
    """, tmp_path)
    assert done.returncode == 0, done.stderr
    assert done.stdout.decode().splitlines() == ["OSError %d zq.out"
                                                 % errno.EFBIG] * 2
    out = (tmp_path / "zq.out").read_bytes()
    assert 0 < len(out) <= 4096 and out == b"YES\n" * (len(out) // 4)


def test_a_read_error_after_the_count_keeps_the_answers(tmp_path):
    # A terminal whose other end has closed gives EIO once its bytes are
    # read, as one does to a program in the background.
    try:
        master, slave = os.openpty()
    except OSError as error:
        pytest.skip("no terminal can be opened: %s" % error)
    import tty
    tty.setraw(slave)
    text = b"5000\n" + GOOD * 2000

    def send():
        os.write(slave, text)
        os.close(slave)
    sender = threading.Thread(target=send)
    sender.start()
    time.sleep(0.2)
    out = tmp_path / "mine.out"
    try:
        with open(master, "rb", buffering=0) as cases:
            with pytest.raises(OSError) as raised:
                zq.full_file(cases, out, jobs=2)
    finally:
        sender.join()
    assert raised.value.errno == errno.EIO
    assert not isinstance(raised.value, ValueError)
    assert out.read_bytes() == b"YES\n" * 2000
