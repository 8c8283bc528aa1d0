"""What the tests share: the built programs, seeded case files, and runs of
a program in a directory of its own, as a user runs it.

The programs come from the environment: ZQ_FULL and ZQ_PARTIAL (the
programs), ZQ_GEN (the seeded case-file generator, bench/zq_gen). ctest
sets them for the build tree, .ci/python-tests for an installed one; a test
that needs one that is not set is skipped.
"""

import os
import signal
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
    """Calls `call()` while a second thread answers, one at a time, the
    questions that a signal handler asks as the call runs: True once that
    thread has answered 3, the call then stopped by the handler; False when
    the call returned first. The handler runs where the call checks for
    signals as it goes, a timer's SIGALRM pending every few milliseconds.
    An answer takes the thread STEPS turns with the interpreter lock, each
    given up: a call that held the lock between its checks would let it
    take a turn or two only at each check, in the handler's own steps,
    never 3 * STEPS in a call of fewer checks. Nothing is timed: however
    loaded the machine, only the count of answers tells."""
    questions = threading.Semaphore(0)
    asked, answered = [0], [0]
    calling, done = [False], [False]

    class Answered(Exception):
        pass

    def ask(signum, frame):
        if not calling[0]:
            return
        if answered[0] >= 3:
            raise Answered
        if asked[0] == answered[0]:
            asked[0] += 1
            questions.release()

    def answer():
        while True:
            questions.acquire()
            if done[0]:
                return
            for _ in range(STEPS):
                time.sleep(0)  # a turn with the lock, given up
            answered[0] += 1

    beside = threading.Thread(target=answer)
    beside.start()
    before = signal.signal(signal.SIGALRM, ask)
    # The threads of the call restart what the signal interrupts.
    signal.siginterrupt(signal.SIGALRM, False)
    try:
        signal.setitimer(signal.ITIMER_REAL, 0.002, 0.002)
        try:
            calling[0] = True
            call()
            calling[0] = False
        except Answered:
            return True
        finally:
            calling[0] = False
            signal.setitimer(signal.ITIMER_REAL, 0)
        return False
    finally:
        signal.signal(signal.SIGALRM, before)
        done[0] = True
        questions.release()
        beside.join()


STEPS = 1000
