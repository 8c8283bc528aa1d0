"""Ctrl-C and blocking files: the module never freezes the interpreter.

Each test runs a child interpreter in a process group of its own. What is
judged is how the child ends, never how soon: the limits below only guard
against a hang, which fails the test and kills the child with its group,
so that no hang stalls the suite. A call that Ctrl-C must stop would run
for minutes without it, longer than the guard however loaded the machine.
"""

import errno
import os
import signal
import subprocess
import sys
import textwrap
import time

import pytest

DEADLINE = 120  # seconds for a whole child run: a guard against hangs
HEEDED = 60  # seconds from Ctrl-C to the child's end: likewise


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
        """Ctrl-C, then its end: the call raised KeyboardInterrupt, and the
        child ended as the prelude ends it then."""
        self.process.send_signal(signal.SIGINT)
        try:
            out, err = self.process.communicate(timeout=HEEDED)
        except subprocess.TimeoutExpired:
            self.kill("went on for %d s after Ctrl-C" % HEEDED)
        assert out.strip() == "KeyboardInterrupt", (out, err)
        assert self.process.returncode == 0, err

    def writer(self, fifo):
        """The write end of `fifo`, once the child opens it to read."""
        while True:
            try:
                end = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
                break
            except OSError as error:
                if error.errno != errno.ENXIO:  # ENXIO: no reader yet
                    raise
            if self.process.poll() is not None or \
                    time.monotonic() > self.started + DEADLINE:
                self.kill("never opened %s" % fifo.name)
            time.sleep(0.01)
        os.set_blocking(end, True)
        return end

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


# The child's start: zq, and a function that prints "ready" and runs a
# call, printing "KeyboardInterrupt" when Ctrl-C stops it. "ready" is
# printed where a KeyboardInterrupt is caught: Ctrl-C may come at once.
PRELUDE = """
    import errno, os, sys, threading, time
    import numpy as np
    import zq

    def interruptible(call):
        try:
            print("ready", flush=True)
            call()
        except KeyboardInterrupt:
            print("KeyboardInterrupt", flush=True)
            sys.exit(0)
        print("it returned", flush=True)
"""


def test_ctrl_c_stops_a_long_full(tmp_path):
    # 6e8 tangent cases (the search decides them), one row in memory: a
    # call of minutes, whose answers' pages are touched only as written.
    child = Child(PRELUDE + """
    cases = np.broadcast_to(np.array([0, 0, 5, -1, 5, 7, 5.0]),
                            (600_000_000, 7))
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
    interruptible(lambda: %s)
    """ % call, tmp_path)
    assert child.line() == "ready"
    writer = child.writer(fifo)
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
    # This thread runs on while the other waits for a writer, until it
    # finds the other waiting: a writer's open that does not wait succeeds
    # once a reader's open has begun (and lets that open end). Had the
    # waiting thread kept the interpreter lock, this one would hang here.
    while True:
        try:
            writer = os.open("cases.fifo", os.O_WRONLY | os.O_NONBLOCK)
            break
        except OSError as error:  # ENXIO: no reader yet
            if error.errno != errno.ENXIO:
                raise
        time.sleep(0.01)
    print("ran on", flush=True)
    os.write(writer, b"1\\n0 0 5 1 1 2 2\\n")
    os.close(writer)
    reader.join()
    print(got[0].tolist(), flush=True)
    """, tmp_path)
    assert child.line() == "ran on"
    assert child.line() == "[[0.0, 0.0, 5.0, 1.0, 1.0, 2.0, 2.0]]"
    child.finish()


def test_ctrl_c_stops_a_read_of_a_pipe_that_never_runs_dry(tmp_path):
    # A writer that keeps the pipe full of cases: no read waits, so only
    # the checks between windows of cases can heed Ctrl-C.
    import threading
    fifo = tmp_path / "cases.fifo"
    os.mkfifo(fifo)
    child = Child(PRELUDE + """
    interruptible(lambda: zq.read("cases.fifo"))
    """, tmp_path)
    assert child.line() == "ready"
    writer = child.writer(fifo)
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
