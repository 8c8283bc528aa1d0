"""Ctrl-C and blocking files: the module never freezes the interpreter.

Each test runs a child interpreter in a process group of its own, with a
deadline: a child that hangs fails the test and is killed with its group,
so that no hang stalls the suite.
"""

import os
import signal
import subprocess
import sys
import textwrap
import time

import pytest

DEADLINE = 30  # seconds for a whole child run
HEEDED = 5  # seconds from Ctrl-C to KeyboardInterrupt, at the most


class Child:
    """A child interpreter running `code`, its output read line by line."""

    def __init__(self, code, cwd):
        self.process = subprocess.Popen(
            [sys.executable, "-c", textwrap.dedent(code)], cwd=cwd,
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, text=True, start_new_session=True)
        self.started = time.monotonic()

    def line(self):
        """The next line it prints ('' at its end), within the deadline."""
        import selectors
        with selectors.DefaultSelector() as selector:
            selector.register(self.process.stdout, selectors.EVENT_READ)
            left = self.started + DEADLINE - time.monotonic()
            if left <= 0 or not selector.select(left):
                self.kill("printed nothing more within %d s" % DEADLINE)
        return self.process.stdout.readline().strip()

    def interrupt(self):
        """Ctrl-C, then its end: KeyboardInterrupt must come within HEEDED s."""
        sent = time.monotonic()
        self.process.send_signal(signal.SIGINT)
        try:
            out, err = self.process.communicate(timeout=HEEDED)
        except subprocess.TimeoutExpired:
            self.kill("went on for %d s after Ctrl-C" % HEEDED)
        assert out.strip() == "KeyboardInterrupt", (out, err)
        return time.monotonic() - sent

    def finish(self):
        try:
            out, err = self.process.communicate(
                timeout=max(0.1, self.started + DEADLINE - time.monotonic()))
        except subprocess.TimeoutExpired:
            self.kill("did not end within %d s" % DEADLINE)
        assert self.process.returncode == 0, err
        return out

    def kill(self, why):
        os.killpg(self.process.pid, signal.SIGKILL)
        out, err = self.process.communicate()
        pytest.fail("the child %s; it wrote %r %r" % (why, out, err))


# The child's start: zq, and a function that runs a call, printing
# "KeyboardInterrupt" when Ctrl-C stops it.
PRELUDE = """
    import os, sys, threading, time
    import numpy as np
    import zq

    def interruptible(call):
        try:
            call()
        except KeyboardInterrupt:
            print("KeyboardInterrupt", flush=True)
            sys.exit(0)
        print("it returned", flush=True)
"""


def test_ctrl_c_stops_a_long_full(tmp_path):
    # 6e7 tangent cases (the search decides them), one row in memory: a
    # call of many seconds.
    child = Child(PRELUDE + """
    cases = np.broadcast_to(np.array([0, 0, 5, -1, 5, 7, 5.0]), (60_000_000, 7))
    print("ready", flush=True)
    interruptible(lambda: zq.full(cases))
    """, tmp_path)
    assert child.line() == "ready"
    time.sleep(0.5)
    child.interrupt()


@pytest.mark.parametrize("in_thread", [False, True])
def test_ctrl_c_stops_a_wait_to_open_a_fifo(tmp_path, in_thread):
    os.mkfifo(tmp_path / "cases.fifo")  # no writer comes
    child = Child(PRELUDE + """
    def wait():
        if not %r:
            return zq.read("cases.fifo")
        # The main thread waits for the reader; Ctrl-C reaches it there.
        reader = threading.Thread(target=zq.read, args=("cases.fifo",),
                                  daemon=True)
        reader.start()
        while reader.is_alive():
            time.sleep(0.05)
    print("ready", flush=True)
    interruptible(wait)
    """ % in_thread, tmp_path)
    assert child.line() == "ready"
    time.sleep(0.5)
    child.interrupt()


# Each call, waiting to open a FIFO: one to read that no writer opens, one to
# write answers to that no reader opens.
@pytest.mark.parametrize("call", [
    "zq.full_file('cases.fifo')", "zq.partial_file('cases.fifo', 'out')",
    "zq.full_file('zq.in', 'cases.fifo')", "zq.read(open('cases.fifo', 'rb'))"])
def test_ctrl_c_stops_an_open_that_waits(tmp_path, call):
    os.mkfifo(tmp_path / "cases.fifo")
    (tmp_path / "zq.in").write_text("1\n0 0 5 1 1 2 2\n")
    child = Child(PRELUDE + """
    print("ready", flush=True)
    interruptible(lambda: %s)
    """ % call, tmp_path)
    assert child.line() == "ready"
    time.sleep(0.5)
    child.interrupt()


# A writer that sends nothing yet (the count is awaited), the count's
# first digit, or part of the cases, and then stalls, the pipe open.
@pytest.mark.parametrize("sent", [b"", b"4", b"4\n0 0 5 1 1 2 2\n"])
@pytest.mark.parametrize("call", ["zq.read('cases.fifo')",
                                  "list(zq.read_chunks('cases.fifo', 1))",
                                  "zq.full_file('cases.fifo')",
                                  "zq.partial_file('cases.fifo', 'out')"])
def test_ctrl_c_stops_a_wait_on_a_stalled_pipe(tmp_path, call, sent):
    fifo = tmp_path / "cases.fifo"
    os.mkfifo(fifo)
    child = Child(PRELUDE + """
    print("ready", flush=True)
    interruptible(lambda: %s)
    """ % call, tmp_path)
    assert child.line() == "ready"
    writer = os.open(fifo, os.O_WRONLY)
    try:
        os.write(writer, sent)
        time.sleep(0.5)
        child.interrupt()
    finally:
        os.close(writer)


def test_a_thread_waiting_to_open_a_fifo_frees_the_others(tmp_path):
    os.mkfifo(tmp_path / "cases.fifo")
    child = Child(PRELUDE + """
    got = []
    reader = threading.Thread(target=lambda: got.append(zq.read("cases.fifo")))
    reader.start()
    time.sleep(0.2)
    # This thread runs on while the other waits for a writer.
    start = time.monotonic()
    steps = 0
    while time.monotonic() - start < 0.5:
        steps += 1
    print("steps", steps, flush=True)
    with open("cases.fifo", "w") as writer:
        writer.write("1\\n0 0 5 1 1 2 2\\n")
    reader.join()
    print(got[0].tolist(), flush=True)
    """, tmp_path)
    words = child.line().split()
    assert words[0] == "steps" and int(words[1]) > 1000
    assert child.line() == "[[0.0, 0.0, 5.0, 1.0, 1.0, 2.0, 2.0]]"
    child.finish()


def test_ctrl_c_stops_a_read_of_a_pipe_that_never_runs_dry(tmp_path):
    # A writer that keeps the pipe full of cases: no read waits, so only
    # the checks between windows of cases can heed Ctrl-C.
    import threading
    fifo = tmp_path / "cases.fifo"
    os.mkfifo(fifo)
    child = Child(PRELUDE + """
    print("ready", flush=True)
    interruptible(lambda: zq.read("cases.fifo"))
    """, tmp_path)
    assert child.line() == "ready"
    writer = os.open(fifo, os.O_WRONLY)
    block = b"0 0 5 1 1 2 2\n" * 20000

    def write_on():
        try:
            os.write(writer, b"2000000000\n")
            while True:
                os.write(writer, block)
        except OSError:  # the reader has gone
            pass
    feeding = threading.Thread(target=write_on, daemon=True)
    feeding.start()
    try:
        time.sleep(1.0)
        child.interrupt()
    finally:
        # The child has ended, and the writer with it (a broken pipe).
        feeding.join(timeout=DEADLINE)
        os.close(writer)
