"""The Dask example's command line: a bad argument is a usage message and
exit status 2, at once, never a hang or a traceback."""

import os
import pathlib
import signal
import subprocess
import sys

import pytest

pytest.importorskip("dask.array", reason="dask is not installed")
pytest.importorskip("dask.distributed",
                    reason="dask's distributed is not installed")

EXAMPLE = (pathlib.Path(__file__).resolve().parents[2] / "examples"
           / "dask_full.py")
DEADLINE = 60  # seconds; a run that hangs is killed, with its children


def run_example(*arguments):
    child = subprocess.Popen([sys.executable, str(EXAMPLE), *arguments],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True, start_new_session=True)
    try:
        out, err = child.communicate(timeout=DEADLINE)
    except subprocess.TimeoutExpired:
        os.killpg(child.pid, signal.SIGKILL)
        child.communicate()
        pytest.fail("dask_full.py %s still ran after %d s"
                    % (" ".join(arguments), DEADLINE))
    return child.returncode, out, err


@pytest.mark.parametrize("arguments,complaint", [
    (["100", "0"], "must be at least 1: '0'"),
    (["100", "-1"], "must be at least 1: '-1'"),
    (["abc"], "not a whole number: 'abc'"),
    (["0"], "must be at least 1: '0'"),
    (["100", "2", "extra"], "unrecognized arguments: extra"),
    (["1e6"], "not a whole number: '1e6'"),
    (["2147483648"], "must be at most 2147483647: '2147483648'"),
    (["--blocksize", "abc", "100"], "not a size in bytes: 'abc'"),
    (["--blocksize", "0", "100"], "must be at least 1 byte: '0'"),
    (["--blocksize", "-5", "100"], "must be at least 1 byte: '-5'"),
    (["--dir", "/nonexistent", "100"], "not a folder: '/nonexistent'"),
    (["--dir", "/dev/null", "100"], "not a folder: '/dev/null'"),
])
def test_a_bad_argument_is_a_usage_message(arguments, complaint):
    status, out, err = run_example(*arguments)
    assert status == 2
    assert out == ""
    assert err.startswith("usage: dask_full.py")
    assert complaint in err
    assert "Traceback" not in err
