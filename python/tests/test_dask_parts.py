"""zq.dask's part files, which the workers write beside the answer file
(.cases.out.<run>.<block>...): none is left however a call ends, after a
failure or an interrupt, nor by a graph (compute=False) whose own task
fails; only a graph given up before its last task leaves them. And the
OSErrors of the workers, which reach the client pickled, with their errno,
strerror and filename."""

import errno
import json
import os
import re
import signal
import subprocess
import sys
import time

import pytest

import zq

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

    def fail(*arguments, **named):
        if kind == "as open() raises it":
            raise PermissionError(errno.EACCES, "Permission denied",
                                  "cases.in")
        raise zq._failures.worded_os_error(
            errno.ENOENT, "cannot read cases.in: No such file or directory")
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


def graph_tries(later):
    """The tasks whose results the last task of the graph `later` takes:
    every block's first try."""
    from dask.delayed import Delayed
    return [Delayed(key, later.dask)
            for key in later.dask.get_all_dependencies()[later.key]]


# A part file, as the README names it: .cases.out.<run>.<block>, <block>a
# for a block answered again, .<try> longer while being written.
PART = re.compile(r"\.cases\.out\.[0-9a-f]{12}\.[0-9]+a?(\.[0-9a-f]{8})?$")


def test_a_graphs_last_task_is_handed_reports_and_part_files_only(
        tmp_path):
    # 200000 cases in blocks of 20000 or fewer (as many as the workers
    # ask), of 1000 cases at least: each first try gives its report and the
    # name of the part file that holds its lines, a few hundred bytes
    # whatever the block's size, never its answers.
    import pickle
    import dask
    path = tmp_path / "cases.in"
    path.write_bytes(b"200000\n" + CASES * 100000)
    output = tmp_path / "cases.out"
    later = zq.dask.full_file(path, output, blocksize=300000, compute=False)
    tries = graph_tries(later)
    assert 10 <= len(tries) <= 200
    results = dask.compute(*tries, scheduler="sync")
    assert sum(report[0] for report, _ in results) == 200000
    for report, part in results:
        assert all(isinstance(field, (int, str)) for field in report)
        assert report[0] >= 1000
        assert os.path.dirname(part) == str(tmp_path)
        assert PART.match(os.path.basename(part))
        assert len(pickle.dumps((report, part))) < 400
    # A graph given up before its last task leaves these parts.
    assert parts_in(tmp_path) == sorted(os.path.basename(part)
                                        for _, part in results)
    assert later.compute(scheduler="sync") == 200000
    zq.full_file(path, tmp_path / "zq.out")
    assert output.read_bytes() == (tmp_path / "zq.out").read_bytes()
    assert parts_in(tmp_path) == []


@pytest.mark.filterwarnings(
    "ignore:Running on a single-machine scheduler:UserWarning")
@pytest.mark.parametrize("on", ["a cluster", "threads"])
@pytest.mark.parametrize("failure", ["a fault", "output is a folder",
                                     "the case file changed"])
def test_a_failure_in_a_graph_leaves_no_part_file(client, tmp_path, on,
                                                  failure):
    # The block's first tries alone leave their parts; the whole graph,
    # whose last task meets the failure, leaves none.
    import dask
    path = tmp_path / "cases.in"
    lines = CASES * 2000
    if failure == "a fault":
        lines = lines[:len(lines) // 2] + b"0 0 5 1 1 2 x\n" + \
            lines[len(lines) // 2:]
    path.write_bytes(b"4000\n" + lines)
    output = tmp_path / "cases.out"
    expected = ValueError
    if failure == "output is a folder":
        output.mkdir()
        expected = IsADirectoryError
    later = zq.dask.full_file(path, output, blocksize=4000, compute=False)
    if failure == "the case file changed":
        stamp = os.stat(path).st_mtime_ns
        os.utime(path, ns=(stamp + 10**9, stamp + 10**9))
        expected = OSError
    scheduler = client if on == "a cluster" else "threads"
    dask.compute(*graph_tries(later), scheduler=scheduler)
    left = parts_in(tmp_path)
    assert len(left) > 2 and all(PART.match(name) for name in left)
    with pytest.raises(expected) as raised:
        later.compute(scheduler=scheduler)
    if failure == "the case file changed":
        assert raised.value.errno == errno.ESTALE
    assert parts_in(tmp_path) == []


def test_a_failed_write_cuts_the_answer_file_after_whole_lines(tmp_path):
    # A block's lines placed after two lines, into a file that may hold 13
    # bytes: the write stops inside its second line, which is cut away.
    import resource
    output = tmp_path / "cases.out"
    output.write_bytes(b"YES\nNO\n")
    part = tmp_path / "part"
    part.write_bytes(b"NO\nYES\nYES\n")
    limits = resource.getrlimit(resource.RLIMIT_FSIZE)
    resource.setrlimit(resource.RLIMIT_FSIZE, (13, limits[1]))
    try:
        placed, failure = zq.dask._placing.place(part, output, "cases.out",
                                                 7, 11)
    finally:
        resource.setrlimit(resource.RLIMIT_FSIZE, limits)
    assert (placed, failure.message) == (3, "cannot write cases.out: File "
                                             "too large")
    assert output.read_bytes() == b"YES\nNO\nNO\n"
