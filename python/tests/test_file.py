"""zq.full_file and zq.partial_file: whole case files on many threads, with
the programs' answer files and zq.read's failures."""

import os
import signal
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import zq
from conftest import run_program, tool

from test_read import FAULTS

GOOD = "0 0 5 1 1 2 2\n"


@pytest.mark.parametrize("jobs", [1, 3, None])
def test_answers_are_the_programs(tmp_path, case_file, jobs):
    path = case_file("mixed", 20000, 5)
    cases = zq.read(path)
    answers = zq.full_file(path, jobs=jobs)
    assert answers.dtype == np.bool_
    assert np.array_equal(answers, zq.full(cases))
    marks = zq.partial_file(path, jobs=jobs)
    assert marks.dtype == np.int8
    assert np.array_equal(marks, zq.partial(cases))
    # The answer file, byte for byte zq_full's.
    status, _, want = run_program(tool("ZQ_FULL"), tmp_path, path.read_text())
    assert status == 0
    zq.full_file(path, tmp_path / "mine.out", jobs=jobs)
    assert (tmp_path / "mine.out").read_text() == want


@pytest.mark.parametrize("text,done,message", FAULTS)
def test_a_fault_is_reads_with_the_answers_before_it(tmp_path, text, done,
                                                   message):
    path = tmp_path / "zq.in"
    path.write_bytes(text)
    expected = message.replace("zq.in", str(path), 1)
    with pytest.raises(ValueError) as raised:
        zq.full_file(path)
    assert str(raised.value) == expected
    # The answer file then holds what zq_full leaves for the same file.
    out = tmp_path / "mine.out"
    with pytest.raises(ValueError):
        zq.full_file(path, out, jobs=2)
    program = tmp_path / "program"
    program.mkdir()
    (program / "zq.in").write_bytes(text)
    done_run = subprocess.run([tool("ZQ_FULL")], cwd=program,
                              capture_output=True, check=False)
    assert done_run.returncode == 1
    assert out.read_text() == (program / "zq.out").read_text()
    assert len(out.read_text().splitlines()) == done


def test_partial_file_is_zq_partial(tmp_path, capfd):
    path = tmp_path / "cases.in"
    out = tmp_path / "cases.out"
    path.write_text("3\n" + GOOD)
    out.write_text("stale\n")
    assert zq.partial_file(path, out) is None
    assert capfd.readouterr().out == "NO\nNO\nYES\n"
    assert out.read_text() == ""
    path.write_text("4\n" + GOOD + "0 0 1 2 0 0 2\n" + GOOD + GOOD)
    with pytest.raises(ValueError, match=r":3: case 2: no end lies strictly"):
        zq.partial_file(path, out)
    assert out.read_text() == "YES\n"


def test_files_that_cannot_be_opened_raise_oserror(tmp_path):
    with pytest.raises(FileNotFoundError, match="missing.in"):
        zq.full_file(tmp_path / "missing.in")
    path = tmp_path / "zq.in"
    path.write_text("1\n" + GOOD)
    with pytest.raises(OSError, match="the same file"):
        zq.full_file(path, path)
    assert path.read_text() == "1\n" + GOOD
    with pytest.raises(ValueError, match="jobs"):
        zq.full_file(path, jobs=0)


def test_ctrl_c_stops_a_call_waiting_on_a_pipe(tmp_path):
    # A child interpreter answers a FIFO whose writer sends one case of
    # five and stays open; SIGINT must end the call with KeyboardInterrupt.
    fifo = tmp_path / "cases.fifo"
    os.mkfifo(fifo)
    script = textwrap.dedent("""
        import sys, zq
        try:
            print("ready", flush=True)
            zq.full_file(sys.argv[1])
        except KeyboardInterrupt:
            print("interrupted", flush=True)
    """)
    child = subprocess.Popen([sys.executable, "-c", script, str(fifo)],
                             stdout=subprocess.PIPE, text=True,
                             start_new_session=True)
    try:
        assert child.stdout.readline() == "ready\n"
        with open(fifo, "w") as writer:
            writer.write("5\n" + GOOD)
            writer.flush()
            child.send_signal(signal.SIGINT)
            out, _ = child.communicate(timeout=60)  # a guard: no hang
        assert out == "interrupted\n"
    finally:
        if child.poll() is None:
            os.killpg(child.pid, signal.SIGKILL)
            child.wait()
