"""A regular case file whose reads fail with EIO from one byte on, to the
end or over a few bytes with good ones after (the library ZQ_READ_FAULT,
preloaded into a child interpreter): zq.full_file at
any number of threads and zq.dask.full_file, by its tasks on blocks of the
file, write the answers of every case wholly read before the failure, as
zq_full writes them, and raise the read's failure."""

import errno
import os
import subprocess
import sys

import pytest

from conftest import tool

# Cases of many lengths, one a line, over several chunks and blocks.
CASES = 10000


def cases_text():
    lines, seed = ["%d" % CASES], 7
    for _ in range(CASES):
        numbers = []
        for _ in range(7):
            seed = (seed * 1103515245 + 12345) % 2 ** 32
            value = (seed >> 8) % 100000
            numbers.append("%d.%d" % (value - 50000, value % 97))
        lines.append(" ".join(numbers))
    return "\n".join(lines) + "\n"


def faulty(path, fault):
    """The environment of a run whose reads of `path` fail from byte
    fault[0] on, to fault[1] (None: to the end)."""
    at, end = fault
    env = dict(os.environ)
    env.update(LD_PRELOAD=tool("ZQ_READ_FAULT"), ZQ_READ_FAULT_FILE=str(path),
               ZQ_READ_FAULT_AT=str(at))
    if end is not None:
        env["ZQ_READ_FAULT_END"] = str(end)
    # A sanitizer's runtime that must come first lets the library come
    # before it.
    env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + \
        ":verify_asan_link_order=0"
    return env


def zq_full_answers(tmp_path, text, at):
    """zq_full's answer file for the case file `text`, read up to `at`."""
    directory = tmp_path / "zq_full"
    directory.mkdir()
    (directory / "zq.in").write_text(text)
    done = subprocess.run([tool("ZQ_FULL")], cwd=directory,
                          env=faulty(directory / "zq.in", at),
                          capture_output=True, text=True,
                          stdin=subprocess.DEVNULL, check=False)
    assert done.returncode == 1
    assert done.stderr == "zq_full: cannot read zq.in: Input/output error\n"
    return (directory / "zq.out").read_bytes()


def raised_in_child(code, path, at):
    """What `code` (with `path` and `out` bound) raised in an interpreter
    whose reads of `path` fail from byte `at` on: (errno, message)."""
    program = ("import sys, zq\npath, out = sys.argv[1], sys.argv[2]\n"
               "try:\n" + "".join("    %s\n" % line
                                  for line in code.splitlines()) +
               "    print('returned')\n"
               "except OSError as e:\n"
               "    print(e.errno, e)\n")
    done = subprocess.run(
        [sys.executable, "-c", program, str(path), str(path) + ".out"],
        env=faulty(path, at), capture_output=True, text=True,
        stdin=subprocess.DEVNULL, check=False, timeout=300)
    assert done.returncode == 0, done.stderr
    error_value, message = done.stdout.strip().split(" ", 1)
    return int(error_value), message


TEXT = cases_text()
# Within tokens, between them, and at a line's start (the case before it
# read whole, the next not at all).
FAULTS = [(at, end) for at in [200, 150001, 262150, 262151, 500003,
                               TEXT.index("\n", 300000) + 1]
          for end in [None, at + 300]]


@pytest.mark.parametrize("at", FAULTS)
@pytest.mark.parametrize("jobs", [1, 2, 4])
def test_full_file_keeps_the_answers_before_a_read_error(tmp_path, at, jobs):
    text = TEXT
    want = zq_full_answers(tmp_path, text, at)
    path = tmp_path / "cases.in"
    path.write_text(text)
    error_value, message = raised_in_child(
        "zq.full_file(path, out, jobs=%d)" % jobs, path, at)
    assert error_value == errno.EIO
    assert "Input/output error" in message and str(path) in message
    assert (tmp_path / "cases.in.out").read_bytes() == want


DASK_CALLS = {
    # The graph's own task places the parts (no cluster).
    "no cluster": "import zq.dask\n"
                  "zq.dask.full_file(path, out, blocksize=%d)",
    "a cluster": "import zq.dask, distributed\n"
                 "with distributed.LocalCluster(n_workers=2, "
                 "threads_per_worker=1, processes=False, "
                 "dashboard_address=None) as c, distributed.Client(c):\n"
                 "    zq.dask.full_file(path, out, blocksize=%d)",
}


@pytest.mark.parametrize("at", FAULTS)
@pytest.mark.parametrize("blocksize", [40000, 1 << 18])
@pytest.mark.parametrize("how", sorted(DASK_CALLS))
def test_dask_keeps_the_answers_before_a_read_error(tmp_path, at, blocksize,
                                                    how):
    pytest.importorskip("dask.array", reason="dask is not installed")
    pytest.importorskip("dask.distributed",
                        reason="dask's distributed is not installed")
    text = TEXT
    want = zq_full_answers(tmp_path, text, at)
    path = tmp_path / "cases.in"
    path.write_text(text)
    error_value, message = raised_in_child(DASK_CALLS[how] % blocksize, path,
                                           at)
    assert error_value == errno.EIO
    assert "Input/output error" in message and str(path) in message
    assert (tmp_path / "cases.in.out").read_bytes() == want


def test_a_read_error_names_the_case_file_whatever_the_names(tmp_path):
    # The answer file's name stands in the case file's message (" b: "):
    # the failure names the file it is of, the case file.
    path = tmp_path / "x b"
    path.write_text(TEXT)
    program = ("import os, sys, zq\nos.chdir(sys.argv[1])\n"
               "try:\n"
               "    zq.full_file('x b', 'b', jobs=2)\n"
               "except OSError as e:\n"
               "    print(type(e).__name__, e.errno, e.filename)\n")
    done = subprocess.run(
        [sys.executable, "-c", program, str(tmp_path)],
        env=faulty(path, (200, None)), capture_output=True, text=True,
        stdin=subprocess.DEVNULL, check=False, timeout=300)
    assert done.returncode == 0, done.stderr
    assert done.stdout == "OSError %d x b\n" % errno.EIO
