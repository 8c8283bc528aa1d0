"""Ctrl-C while the answer file's reader stalls: a write that waits for room
in a socket that nobody reads is interrupted, and the call raises
KeyboardInterrupt.

Each test runs a child interpreter; its run is guarded against a hang (the
child is killed past GUARD seconds), which is never the verdict.
"""

import subprocess
import sys
import textwrap

import pytest

GUARD = 60  # seconds

CASES = 2_000_000  # far more answers than a socket's buffers hold

# The child: zq.full_file writing into one end of a socket pair whose other
# end nobody reads. A thread of its own waits until that end has no room
# and every other thread sleeps (the writing waits for room), prints
# "stalled", and sends SIGINT: to the process, while this thread holds it,
# so that the thread waiting for room takes it; or to this thread itself,
# so that the handler runs away from the call's threads; or, with a
# handler that raises nothing, to the process, and then reads every answer.
CHILD = """
    import os, select, signal, socket, sys, threading, time
    import zq

    target, jobs = sys.argv[1], int(sys.argv[2])
    with open("cases.in", "w") as cases:
        cases.write("%d\\n" + "0 0 5 1 1 2 2\\n" * %d)
    ours, theirs = socket.socketpair()
    answers = ours.makefile("wb")

    def others_asleep():
        me = threading.get_native_id()
        for task in os.listdir("/proc/self/task"):
            if int(task) == me:
                continue
            try:
                with open("/proc/self/task/%%s/stat" %% task) as stat:
                    state = stat.read().rsplit(")", 1)[1].split()[0]
            except OSError:
                continue  # a thread that has ended
            if state != "S":
                return False
        return True

    def interrupt():
        signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT})
        room = select.poll()
        room.register(ours, select.POLLOUT)
        while room.poll(0) or not others_asleep():
            time.sleep(0.005)
        print("stalled", flush=True)
        if target == "thread":
            signal.pthread_sigmask(signal.SIG_UNBLOCK, {signal.SIGINT})
            signal.pthread_kill(threading.get_ident(), signal.SIGINT)
            return
        os.kill(os.getpid(), signal.SIGINT)
        if target == "handled":
            # The handler that raises nothing has run: the reader reads.
            while not handled:
                time.sleep(0.005)
            read = 0
            while True:
                got = theirs.recv(1 << 16)
                if not got:
                    break
                read += len(got)
            print("read", read, flush=True)

    handled = []
    if target == "handled":
        signal.signal(signal.SIGINT, lambda *_: handled.append(True))
    interrupting = threading.Thread(target=interrupt, daemon=True)
    interrupting.start()
    try:
        zq.full_file("cases.in", answers, jobs=jobs)
    except KeyboardInterrupt:
        print("KeyboardInterrupt", flush=True)
        sys.exit(0)
    print("it returned", flush=True)
    answers.close()
    ours.close()
    interrupting.join()
""" % (CASES, CASES)


def run_child(tmp_path, target, jobs):
    """What the child printed, once it has ended with status 0."""
    try:
        run = subprocess.run(
            [sys.executable, "-c", textwrap.dedent(CHILD), target, str(jobs)],
            cwd=tmp_path, stdin=subprocess.DEVNULL, capture_output=True,
            text=True, timeout=GUARD)
    except subprocess.TimeoutExpired as hung:
        pytest.fail("the child went on for %d s: %r %r"
                    % (GUARD, hung.stdout, hung.stderr))
    assert run.returncode == 0, (run.stdout, run.stderr)
    return run.stdout.split()


linux_only = pytest.mark.skipif(not sys.platform.startswith("linux"),
                                reason="reads the threads' states in /proc")


@linux_only
@pytest.mark.parametrize("jobs", [1, 8])
@pytest.mark.parametrize("target", ["process", "thread"])
def test_ctrl_c_stops_a_write_into_a_socket_nobody_reads(tmp_path, target,
                                                        jobs):
    assert run_child(tmp_path, target, jobs) == ["stalled",
                                                 "KeyboardInterrupt"]


# A SIGINT handler that raises nothing lets the call go on: once the
# reader reads, every answer arrives.
@linux_only
@pytest.mark.parametrize("jobs", [1, 8])
def test_a_handler_that_raises_nothing_lets_the_write_go_on(tmp_path, jobs):
    assert run_child(tmp_path, "handled", jobs) == [
        "stalled", "it", "returned", "read", str(4 * CASES)]
