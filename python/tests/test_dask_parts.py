"""zq.dask's part files, which the workers write beside the answer file
(.cases.out.<run>.<block>...): none is left however a call ends, after a
failure, under compute=False, or after an interrupt. And the OSErrors of the
workers, which reach the client pickled, with their errno, strerror and
filename."""

import errno
import json
import os
import signal
import subprocess
import sys
import time

import pytest

pytest.importorskip("dask.array", reason="dask is not installed")
distributed = pytest.importorskip("dask.distributed",
                                  reason="dask's distributed is not installed")
import zq.dask  # noqa: E402  (needs dask)

pytestmark = pytest.mark.filterwarnings(
    "ignore:make_current is deprecated:DeprecationWarning")

CASES = b"0 0 5 1 1 2 2\n0 0 5 1 1 10 10\n"


def parts_in(folder):
    return sorted(name for name in os.listdir(folder)
                  if name.startswith(".cases.out."))


@pytest.mark.parametrize("compute", [True, False])
@pytest.mark.parametrize("failure", ["output is a folder", "a fault",
                                     "short of its count"])
def test_a_failure_leaves_no_part_file(client, tmp_path, compute, failure):
    path = tmp_path / "cases.in"
    lines = CASES * 2000
    if failure == "a fault":
        lines = lines[:len(lines) // 2] + b"0 0 5 1 1 2 x\n" + \
            lines[len(lines) // 2:]
    count = 4000 if failure != "short of its count" else 4001
    path.write_bytes(b"%d\n" % count + lines)
    output = tmp_path / "cases.out"
    if failure == "output is a folder":
        output.mkdir()
        expected = IsADirectoryError
    else:
        expected = ValueError
    with pytest.raises(expected):
        made = zq.dask.full_file(path, output, blocksize=4000,
                                 compute=compute)
        if not compute:
            made.compute()
    assert parts_in(tmp_path) == []


# A child process answers a file of many blocks, on a cluster or on Dask's
# threads; the test waits for a part file to exist, then interrupts the
# child, which lists the folder once the call has raised. Where the call
# ends first, nothing is left either.
INTERRUPTED = """
import contextlib, json, os, sys
import distributed, zq.dask
if __name__ == "__main__":
    path, output, on = sys.argv[1:]
    with contextlib.ExitStack() as stack:
        if on == "a cluster":
            cluster = stack.enter_context(distributed.LocalCluster(
                n_workers=2, threads_per_worker=1, dashboard_address=None))
            stack.enter_context(distributed.Client(cluster))
        try:
            zq.dask.full_file(path, output, blocksize=3000000)
            how = "finished"
        except KeyboardInterrupt:
            how = "interrupted"
        left = sorted(name for name in os.listdir(os.path.dirname(output))
                      if name.startswith(".cases.out."))
        print(json.dumps([how, left]), flush=True)
"""


@pytest.mark.parametrize("on", ["a cluster", "threads"])
def test_an_interrupt_leaves_no_part_file(tmp_path, on):
    path = tmp_path / "cases.in"
    path.write_bytes(b"%d\n" % 4000000 + CASES * 2000000)  # 20 blocks
    output = tmp_path / "cases.out"
    child = subprocess.Popen(
        [sys.executable, "-c", INTERRUPTED, str(path), str(output), on],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        guard = time.monotonic() + 300
        while not parts_in(tmp_path) and child.poll() is None:
            assert time.monotonic() < guard, "no part file appeared"
            time.sleep(0.005)
        if child.poll() is None:
            child.send_signal(signal.SIGINT)
        out, _ = child.communicate(timeout=300)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    how, left = json.loads(out.splitlines()[-1])
    assert how in ("interrupted", "finished")
    assert left == []
    assert parts_in(tmp_path) == []


def raises_on_workers(kind):
    """Makes zq._core's calls on the workers raise the OSError `kind`."""
    import errno
    import zq._core
    import zq.dask

    def fail(*arguments):
        if kind == "as open() raises it":
            raise PermissionError(errno.EACCES, "Permission denied",
                                  "cases.in")
        raise zq.dask._os_error(errno.ENOENT, "cannot read cases.in: No "
                                "such file or directory")
    zq._core.block_part = fail
    zq._core.count_part = fail


@pytest.mark.parametrize("kind", ["as open() raises it",
                                  "as the programs word it"])
def test_a_workers_oserror_keeps_its_errno(tmp_path, kind):
    # Workers of their own, whose calls are made to fail.
    path = tmp_path / "cases.in"
    path.write_bytes(b"4000\n" + CASES * 2000)
    output = tmp_path / "cases.out"
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1,
                                  dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        client.run(raises_on_workers, kind)
        for call in (
                lambda: zq.dask.full_file(path, output, blocksize=4000),
                lambda: zq.dask.full_file(path, output, blocksize=4000,
                                          compute=False).compute(),
                lambda: zq.dask.full_file(path, blocksize=4000).compute(),
                lambda: zq.dask.full_file(path, "memory://errno.out",
                                          blocksize=4000)):
            with pytest.raises(OSError) as raised:
                call()
            failure = raised.value
            if kind == "as open() raises it":
                assert type(failure) is PermissionError
                assert (failure.errno, failure.strerror, failure.filename) \
                    == (errno.EACCES, "Permission denied", "cases.in")
            else:
                assert type(failure) is FileNotFoundError
                assert str(failure) == "cannot read cases.in: No such " \
                    "file or directory"
                assert failure.errno == errno.ENOENT
    assert parts_in(tmp_path) == []


def test_a_graph_given_up_before_its_last_task_leaves_no_part_file(
        tmp_path):
    # Every block's first try runs, and the task that would place the parts
    # never does (as in a graph that another task's failure, a cancelled
    # future or an interrupt gives up).
    import dask
    from dask.delayed import Delayed
    path = tmp_path / "cases.in"
    path.write_bytes(b"4000\n" + CASES * 2000)
    output = tmp_path / "cases.out"
    later = zq.dask.full_file(path, output, blocksize=4000, compute=False)
    tries = [Delayed(key, later.dask) for key in later.dask
             if str(key).startswith("_caught")]
    assert len(tries) > 2
    assert all(isinstance(result, tuple)
               for result in dask.compute(*tries, scheduler="sync"))
    assert sorted(os.listdir(tmp_path)) == ["cases.in"]


@pytest.mark.parametrize("kept", ["in a part file", "in memory"])
def test_a_failed_write_cuts_the_answer_file_after_whole_lines(tmp_path,
                                                               kept):
    # A block's lines placed after two lines, into a file that may hold 13
    # bytes: the write stops inside its second line, which is cut away.
    import resource
    import numpy as np
    output = tmp_path / "cases.out"
    output.write_bytes(b"YES\nNO\n")
    part = np.array([0, 1, 1], dtype=np.uint8)
    if kept == "in a part file":
        part = tmp_path / "part"
        part.write_bytes(b"NO\nYES\nYES\n")
    limits = resource.getrlimit(resource.RLIMIT_FSIZE)
    resource.setrlimit(resource.RLIMIT_FSIZE, (13, limits[1]))
    try:
        placed, failure = zq.dask._place(part, output, "cases.out", 7, 11)
    finally:
        resource.setrlimit(resource.RLIMIT_FSIZE, limits)
    assert (placed, failure[0]) == (3, "cannot write cases.out: File too "
                                       "large")
    assert output.read_bytes() == b"YES\nNO\nNO\n"
