"""What the tests share: the built programs, seeded case files, and runs of
a program in a directory of its own, as a user runs it.

The programs come from the environment: ZQ_FULL and ZQ_PARTIAL (the
programs), ZQ_GEN (the seeded case-file generator, bench/zq_gen). ctest
sets them for the build tree, .ci/python-tests for an installed one; a test
that needs one that is not set is skipped.
"""

import os
import subprocess
import threading
import time

import pytest


def tool(name):
    path = os.environ.get(name, "")
    if not path:
        pytest.skip("%s is not set: no program to compare with" % name)
    return path


def run_program(program, directory, text):
    """Runs `program` in `directory` on a zq.in holding `text`: the run's
    exit status, standard error and zq.out."""
    (directory / "zq.in").write_text(text)
    done = subprocess.run([program], cwd=directory, capture_output=True,
                          text=True, stdin=subprocess.DEVNULL, check=False)
    return done.returncode, done.stderr, (directory / "zq.out").read_text()


def program_run(program, directory, data):
    """Runs the program named by the environment variable `program`
    (ZQ_FULL, ZQ_PARTIAL) in `directory`, made for it, on a zq.in of the
    bytes `data`: its answer file and its message after the program's
    name ("" for none)."""
    directory.mkdir()
    (directory / "zq.in").write_bytes(data)
    done = subprocess.run([tool(program)], cwd=directory, capture_output=True,
                          stdin=subprocess.DEVNULL, check=False)
    message = done.stderr.decode().strip()
    if message:
        message = message.split(": ", 1)[1]
    return (directory / "zq.out").read_bytes(), message


def answers_of(out):
    """The answers of the answer file's bytes `out`, as zq.full gives them."""
    import numpy as np
    return np.array([w == b"YES" for w in out.split()], dtype=np.bool_)


@pytest.fixture(scope="module")
def client():
    """A Dask client of a local cluster of two one-thread worker processes,
    for a module of tests (which needs dask's distributed)."""
    import distributed
    cluster = distributed.LocalCluster(
        n_workers=2, threads_per_worker=1, processes=True,
        dashboard_address=None)
    with cluster, distributed.Client(cluster) as made:
        yield made


@pytest.fixture
def case_file(tmp_path):
    """Writes the seeded case file `zq_gen KIND N SEED`; returns its path."""
    def make(kind, n, seed):
        text = subprocess.run([tool("ZQ_GEN"), kind, str(n), str(seed)],
                              capture_output=True, text=True,
                              check=True).stdout
        path = tmp_path / ("%s-%d-%d.in" % (kind, n, seed))
        path.write_text(text)
        return path
    return make


def runs_beside(call):
    """Calls `call()` while a second thread wakes every 0.1 ms to note the
    time, and returns how often it woke in the middle third of the call
    (never, while the call holds the interpreter lock; its wakes at the
    call's ends, where Python code runs, fall outside that third) and the
    processor time the call took. That time, not the wall time, tells a
    call long enough to judge by: on a loaded machine a short call can
    take long while neither thread runs."""
    stamps = []
    stop = threading.Event()

    def note():
        while not stop.is_set():
            stamps.append(time.monotonic())
            time.sleep(0.0001)

    beside = threading.Thread(target=note)
    beside.start()
    while not stamps:
        time.sleep(0.001)
    start, busy = time.monotonic(), time.thread_time()
    call()
    end, busy = time.monotonic(), time.thread_time() - busy
    stop.set()
    beside.join()
    third = (end - start) / 3
    return sum(start + third < t < end - third for t in stamps), busy
