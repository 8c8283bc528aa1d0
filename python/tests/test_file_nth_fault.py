"""zq.full_file with the Nth read, write, open or allocation after the case
file's open failing once (the library ZQ_READ_FAULT, preloaded into an
interpreter that forks a child for each N), for N = 1, 2, ... until a call
no longer meets the fault: each call returns with zq_full's answers, or
raises MemoryError or the errno's OSError with the answers before the fault
kept as whole lines; no child ends by a signal or is stuck."""

import os
import subprocess
import sys

import pytest

from conftest import tool

CASES = 600

# Forks a child for each N, whose outcome it prints, one line each:
# N, whether the fault was met, and what the call did.
DRIVER = r"""
import ctypes, errno, os, signal, sys
import zq

library, kind, jobs, path, want_path = sys.argv[1:6]
fault = ctypes.CDLL(library)
fault.zq_fault_arm.argtypes = [ctypes.c_char_p] * 3
fault.zq_fault_disarm.restype = ctypes.c_bool
with open(want_path, "rb") as f:
    want = f.read()
out = path + ".out"
for n in range(1, 20000):
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(read_end)
        signal.alarm(120)  # a guard against a call that is stuck
        fault.zq_fault_arm(kind.encode(), str(n).encode(), path.encode())
        try:
            zq.full_file(path, out, jobs=int(jobs))
            did = "returned"
        except MemoryError:
            did = "MemoryError"
        except OSError as e:
            did = "OSError %s" % e.errno
        except BaseException as e:
            did = "raised " + type(e).__name__
        met = fault.zq_fault_disarm()
        os.write(write_end, ("%d %s\n" % (met, did)).encode())
        os._exit(0)
    os.close(write_end)
    with os.fdopen(read_end, "rb") as f:
        said = f.read().decode()
    _, status = os.waitpid(pid, 0)
    if not said:
        print(n, "ended", status)
        break
    met, did = said.split(" ", 1)
    try:
        with open(out, "rb") as f:
            got = f.read()
    except FileNotFoundError:
        got = b""
    kept = ("whole" if got == want else
            "lines" if want.startswith(got) and got[-1:] in (b"", b"\n")
            else "torn")
    print(n, met, kept, did.strip(), flush=True)
    if met == "0":
        break
"""


def cases_text():
    """Cases with an end inside the circle, padded to a few kB each, over
    several chunks and blocks."""
    lines, seed = ["%d" % CASES], 11

    def number(most):
        nonlocal seed
        seed = (seed * 1103515245 + 12345) % 2 ** 32
        return (seed >> 8) % most

    for _ in range(CASES):
        cx, cy, r = number(2000) - 1000, number(2000) - 1000, 10 + number(100)
        values = [cx, cy, r, cx + number(r) // 2, cy - number(r) // 2,
                  number(2000) - 1000]
        lines.append(" ".join("%d.5" % v for v in values) + " %d.25" %
                     (number(2000) - 1000) + " " * (3000 + number(500)))
    return "\n".join(lines) + "\n"


@pytest.mark.parametrize("jobs", [1, 4])
@pytest.mark.parametrize("kind", ["alloc", "read", "write", "open"])
def test_every_fault_is_returned_or_raised_soundly(tmp_path, kind, jobs):
    library = tool("ZQ_READ_FAULT")
    text = cases_text()
    (tmp_path / "zq.in").write_text(text)
    done = subprocess.run([tool("ZQ_FULL")], cwd=tmp_path, check=False,
                          stdin=subprocess.DEVNULL, capture_output=True)
    assert done.returncode == 0, done.stderr
    path = tmp_path / "cases.in"
    path.write_text(text)
    env = dict(os.environ, LD_PRELOAD=library)
    driven = subprocess.run(
        [sys.executable, "-c", DRIVER, library, kind, str(jobs), str(path),
         str(tmp_path / "zq.out")], env=env, capture_output=True, text=True,
        stdin=subprocess.DEVNULL, check=False, timeout=1200)
    assert driven.returncode == 0, driven.stderr
    lines = driven.stdout.splitlines()
    assert lines, driven.stderr
    for line in lines:
        n, met, *rest = line.split(" ")
        assert met in ("0", "1"), "the child of N = %s: %s" % (n, line)
        kept, did = rest[0], " ".join(rest[1:])
        if did == "returned":
            assert kept == "whole", line
        else:
            # A thread that cannot start for want of memory fails with
            # EAGAIN, as pthread_create says.
            assert did in ({"MemoryError", "OSError 11"} if kind == "alloc"
                           else {"OSError 5"}), line
            assert kept in ("whole", "lines"), line
    # The fault was met at least once, and the last call ran without it.
    assert len(lines) > 1 and lines[-1].split(" ")[1] == "0"
