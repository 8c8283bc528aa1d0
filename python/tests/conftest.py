"""What the tests share: the built programs, seeded case files, and runs of
a program in a directory of its own, as a user runs it.

The programs come from the environment: ZQ_FULL and ZQ_PARTIAL (the
programs), ZQ_GEN (the seeded case-file generator, bench/zq_gen). ctest
sets them for the build tree, .ci/python-tests for an installed one; a test
that needs one that is not set is skipped.
"""

import os
import subprocess
import sys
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


def answers_of_every_call(opened):
    """Each of zq's calls on a case file (zq.read, zq.read_chunks,
    zq.full_file, zq.partial_file), on what `opened()` opens anew: their
    answers, as lists, by the call's name."""
    import numpy as np
    import zq

    def on(call):
        file = opened()
        try:
            return np.asarray(call(file)).tolist()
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
    """Whether a second thread runs while `call()` does: calls it, again
    while it need be (for 60 s at the most, a guard), until the second
    thread has taken TURNS turns with the interpreter lock in one call,
    each turn ended by a short sleep that gives the lock up. The switch
    interval is made so long meanwhile that no thread is made to give the
    lock up: where the call kept it, the second thread would have a turn
    only where the call's own Python code waits on the system, never
    TURNS. Nothing is timed but the guard: a loaded machine that gives the
    second thread no turn in one call gives it some in another."""
    turns, stop = [0], [False]

    def take_turns():
        while not stop[0]:
            turns[0] += 1
            time.sleep(0.0001)

    interval = sys.getswitchinterval()
    beside = threading.Thread(target=take_turns)
    beside.start()
    sys.setswitchinterval(1000)
    try:
        deadline = time.monotonic() + 60
        while True:
            before = turns[0]
            call()
            if turns[0] - before >= TURNS:
                return True
            if time.monotonic() > deadline:
                return False
    finally:
        sys.setswitchinterval(interval)
        stop[0] = True
        beside.join()


TURNS = 20
