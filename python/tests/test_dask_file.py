"""zq.dask: a case file answered by worker processes, each reading its own
blocks, gives zq_full's and zq_partial's answers, answer file and messages,
at any block size and when a worker is lost midway."""

import errno
import os
import pathlib
import pickle
import resource
import signal
import subprocess
import sys
import time

import numpy as np
import pytest

import zq
from conftest import answers_of, program_run, tool

pytest.importorskip("dask.array", reason="dask is not installed")
distributed = pytest.importorskip("dask.distributed",
                                  reason="dask's distributed is not installed")
import dask.core  # noqa: E402
import zq.dask  # noqa: E402  (needs dask)

# Debian's tornado warns on how distributed starts its loop; harmless here.
pytestmark = pytest.mark.filterwarnings(
    "ignore:make_current is deprecated:DeprecationWarning")

EXAMPLE = (pathlib.Path(__file__).resolve().parents[2] / "examples"
           / "zq.in").read_text()
LONG = "0." + "0" * 100 + "1"  # spans many small blocks
# Case files, by what they show; each is answered at many block sizes.
TEXTS = {
    "example": EXAMPLE,
    "crlf, blank lines, tabs": "\r\n\r\n+0003\r\n0 0 5\t1 1 2 2\r\n\r"
                               "0 0 5 1 1 10 10\r\n\n0\t0 5 -1 7 19 -8\r\n",
    "one number a line": "\n".join(
        ["4"] + "0 0 5 1 1 2 2 0 0 5 1 1 10 10 0 0 5 -1 7 7 1 "
        "3 3 1 3 3 3.5 3.5".split()) + "\n",
    "long token": "2\n0 0 5 1 1 2 2\n0 %s 5 %s 1 10 10\n" % (LONG, LONG),
    "after the last case": "1\n0 0 5 1 1 2 2\nnot read 1e999\n",
    "more cases than counted": "1\n0 0 5 1 1 2 2\n0 0 5 1 1 10 10\n"
                               "0 0 5 1 1 2 2\n0 0 5 1 1 10 10\n",
    "bad number midway": "3\n0 0 5 1 1 2 2\n0 0 5 1 1 10 10\n"
                         "0 0 5\n-1 7 five -8\n",
    "out of range, then bad": "3\n0 0 5 1 1 2 2\n0 0 5 1 1e999 10 10\n"
                              "0 0 x 1 1 1 1\n",
    "short": "4\n0 0 5 1 1 2 2\n0 0 5 1 1 10 10\n",
    "short mid-case": "4\n0 0 5 1 1 2 2\n0 0 5 1",
    "count alone": "2",
    "count, no case": "2\n\n",
    "bad count": "\n two\n0 0 5 1 1 2 2\n",
    "count out of range": "2147483648 0 0 1",
    "no case": "0\n0 0 5",
    "negative count": "-4\n",
    "empty": "",
    "a NUL": "2\n0 0 5 1 1 2 2\n0 0 5\0 1 1 2 2\n",
}
BLOCKS = [1, 3, 7, 64, "1 MiB"]
OUTPUT_BLOCKS = [1, 7, "1 MiB"]  # for the answer file


def array_result(function, path, blocksize):
    """The computed array of `function`, or the failure's message."""
    try:
        got = function(path, blocksize=blocksize).compute()
    except ValueError as failure:
        assert isinstance(failure, zq.CaseFileError), repr(failure)
        assert failure.filename == str(path)
        return None, str(failure)
    return got, ""


def file_result(function, path, output, blocksize):
    """The message of `function` writing the answer file `output`, or ""."""
    try:
        function(path, output, blocksize=blocksize)
    except ValueError as failure:
        assert isinstance(failure, zq.CaseFileError), repr(failure)
        assert failure.filename == str(path)
        return str(failure)
    return ""


@pytest.mark.parametrize("name", TEXTS)
def test_full_file_is_zq_full_at_every_block_size(client, tmp_path, name):
    data = TEXTS[name].encode()
    want_out, want_message = program_run("ZQ_FULL", tmp_path / "run", data)
    path = tmp_path / "cases.in"
    path.write_bytes(data)
    for blocksize in BLOCKS:
        got, message = array_result(zq.dask.full_file, path, blocksize)
        assert message == want_message.replace("zq.in", str(path)), blocksize
        if not want_message:
            assert got.dtype == np.bool_
            assert np.array_equal(got, answers_of(want_out)), blocksize
        if blocksize not in OUTPUT_BLOCKS:
            continue
        output = tmp_path / ("out-%s" % blocksize)
        output.write_text("an earlier run's answers\n" * 1000)
        message = file_result(zq.dask.full_file, path, output, blocksize)
        assert message == want_message.replace("zq.in", str(path))
        assert output.read_bytes() == want_out, blocksize
    # No part file is left beside the answer files, after a fault too.
    assert not [name for name in os.listdir(tmp_path) if name[0] == "."]


@pytest.mark.parametrize("name", ["example", "one number a line", "short",
                                  "bad number midway", "long token"])
def test_partial_file_is_zq_partial(client, tmp_path, name):
    data = TEXTS[name].encode()
    want_out, want_message = program_run("ZQ_PARTIAL", tmp_path / "run", data)
    path = tmp_path / "cases.in"
    path.write_bytes(data)
    try:
        want = zq.partial(zq.read(path))
        read_message = ""
    except ValueError as failure:
        read_message = str(failure)
    for blocksize in [1, 5, 64, "1 MiB"]:
        got, message = array_result(zq.dask.partial_file, path, blocksize)
        assert message == read_message, blocksize
        if not read_message:
            assert got.dtype == np.int8
            assert np.array_equal(got, want), blocksize
        output = tmp_path / "cases.out"
        message = file_result(zq.dask.partial_file, path, output, blocksize)
        assert message == want_message.replace("zq.in", str(path))
        assert output.read_bytes() == want_out, blocksize
    if name == "example":  # a case with no end inside stops zq_partial
        assert "no end lies strictly inside" in want_message
        assert -1 in got


def test_partial_file_with_a_count_of_3_leaves_the_answer_file_empty(
        client, tmp_path, capfd):
    path = tmp_path / "cases.in"
    path.write_text("3\nnot read")
    output = tmp_path / "cases.out"
    output.write_text("old\n")
    assert zq.dask.partial_file(path, output) == 0
    assert output.read_bytes() == b""
    assert capfd.readouterr().out == "NO\nNO\nYES\n"


GENERATED = subprocess.run([tool("ZQ_GEN"), "mixed", "3000", "4", "g17"],
                           capture_output=True, check=True).stdout


# The blocks: as many as `blocksize` needs, at least one a worker and a
# multiple of the workers (two here), each holding cases.
@pytest.mark.parametrize("blocksize,chunks", [
    (len(GENERATED) // 5 + 1, 6),
    (len(GENERATED) // 4 + 1, 4),
    (len(GENERATED) // 2 + 1, 2),
    (65536, 6),
    ("64 MiB", 2),
    (None, 1),
])
def test_a_generated_file_on_both_workers(client, tmp_path, blocksize,
                                          chunks):
    data = GENERATED
    assert 262144 < len(data) < 327680  # five 64 KiB blocks
    want_out, _ = program_run("ZQ_FULL", tmp_path / "run", data)
    path = tmp_path / "cases.in"
    path.write_bytes(data)
    answers = zq.dask.full_file(path, blocksize=blocksize)
    assert answers.shape == (3000,)
    assert answers.numblocks[0] == chunks
    assert np.array_equal(answers.compute(), answers_of(want_out))
    assert zq.dask.full_file(path, tmp_path / "out",
                             blocksize=blocksize) == 3000
    assert (tmp_path / "out").read_bytes() == want_out


def test_the_graph_holds_no_cases(client, tmp_path):
    data = subprocess.run([tool("ZQ_GEN"), "mixed", "20000", "2", "g17"],
                          capture_output=True, check=True).stdout
    path = tmp_path / "cases.in"
    path.write_bytes(data)
    answers = zq.dask.full_file(path, blocksize=len(data) // 4)
    graph = pickle.dumps(dict(answers.__dask_graph__()))
    assert len(graph) < 20000 < len(data)


def test_files_that_cannot_be_read_or_written(client, tmp_path):
    with pytest.raises(FileNotFoundError):
        zq.dask.full_file(tmp_path / "missing.in")
    with pytest.raises(OSError, match="^cannot read .*: Is a directory$"):
        zq.dask.full_file(tmp_path)
    path = tmp_path / "cases.in"
    path.write_text("1\n0 0 5 1 1 2 2\n")
    link = tmp_path / "link"
    link.symlink_to(path)
    with pytest.raises(OSError, match="is the same file as"):
        zq.dask.full_file(path, link)
    assert path.read_text() == "1\n0 0 5 1 1 2 2\n"
    with pytest.raises(IsADirectoryError):
        zq.dask.full_file(path, tmp_path)
    with pytest.raises(ValueError, match="blocksize"):
        zq.dask.full_file(path, blocksize=0)


@pytest.mark.parametrize("name,line,case", [
    ("bad number midway", 5, 3),  # in a block after the first
    ("bad count", 2, None),       # in the count, read on the client
])
def test_a_fault_names_its_line_and_case(client, tmp_path, name, line, case):
    path = tmp_path / "cases.in"
    path.write_bytes(TEXTS[name].encode())
    calls = [lambda: zq.dask.full_file(path, blocksize=5).compute(),
             lambda: zq.dask.full_file(path, tmp_path / "out", blocksize=5),
             lambda: zq.dask.partial_file(path, blocksize=5).compute()]
    for call in calls:
        with pytest.raises(zq.CaseFileError) as raised:
            call()
        got = raised.value
        assert (got.filename, got.line, got.case) == (str(path), line, case)


@pytest.mark.parametrize("in_kernel", [True, False])
def test_after_a_failed_write_no_line_follows_the_failure(tmp_path,
                                                          monkeypatch,
                                                          in_kernel):
    # A part placed after two lines, into a file that may hold 13 bytes:
    # its copy stops inside its second line, which is cut away; whether
    # the kernel copies it (a network file system) or the client does.
    monkeypatch.setattr(zq.dask._placing, "copied_in_the_kernel",
                        lambda fd: in_kernel)
    output = tmp_path / "cases.out"
    output.write_bytes(b"YES\nNO\n")
    part = tmp_path / "part"
    part.write_bytes(b"NO\nYES\nYES\n")
    set_file_size_limit(13)
    try:
        placed, failure = zq.dask._placing.place(part, output, "cases.out",
                                                 7, 11)
    finally:
        set_file_size_limit(None)
    assert (placed, failure.message) == (3, "cannot write cases.out: File "
                                             "too large")
    assert output.read_bytes() == b"YES\nNO\nNO\n"


def test_a_part_is_published_with_its_report_whole(tmp_path):
    # The report follows the lines, the failure's bytes kept as they are;
    # a part whose lines fell short, or a report cut short, is none.
    report = zq.dask._parts.PartReport(
        2, 7, zq._core.Failure.CASE_FILE, 0, "cases\udcff.in", 3, 2,
        "bad number \udcff", 14, 2, 0)
    writing, part = tmp_path / "part.1234", tmp_path / "part"
    writing.write_bytes(b"NO\nYES\n")
    zq.dask._parts.publish(writing, part, report)
    assert not writing.exists()
    assert zq.dask._parts.published_report(part) == report
    assert part.read_bytes().startswith(b"NO\nYES\ncases\xff.inbad number "
                                        b"\xff")
    part.write_bytes(part.read_bytes()[:-1])
    assert zq.dask._parts.published_report(part) is None
    writing.write_bytes(b"NO\nYE")
    zq.dask._parts.publish(writing, tmp_path / "short", report)
    assert writing.exists() and not (tmp_path / "short").exists()
    assert zq.dask._parts.published_report(tmp_path / "missing") is None


def set_file_size_limit(limit):
    """Sets this process's file size limit, or with None lifts it to the
    hard limit."""
    _, hard = resource.getrlimit(resource.RLIMIT_FSIZE)
    resource.setrlimit(resource.RLIMIT_FSIZE,
                       (hard if limit is None else limit, hard))


def test_a_file_size_limit_leaves_zq_fulls_answer_file(client, tmp_path,
                                                       large_file):
    path, want_all = large_file
    limit = len(want_all) // 3 + 1
    run = tmp_path / "run"
    run.mkdir()
    (run / "zq.in").symlink_to(path)
    done = subprocess.run([tool("ZQ_FULL")], cwd=run, capture_output=True,
                          preexec_fn=lambda: set_file_size_limit(limit))
    want_out = (run / "zq.out").read_bytes()
    assert done.returncode != 0 and 0 < len(want_out) < len(want_all)
    want_message = done.stderr.decode().strip().split(": ", 1)[1]
    output = tmp_path / "cases.out"
    # Where the answer file is written: its parts on the workers, the
    # whole by the client.
    client.run(set_file_size_limit, limit)
    set_file_size_limit(limit)
    try:
        with pytest.raises(OSError) as raised:
            zq.dask.full_file(path, output, blocksize="64 KiB")
    finally:
        set_file_size_limit(None)
        client.run(set_file_size_limit, None)
    assert raised.value.errno == errno.EFBIG
    assert str(raised.value) == want_message.replace("zq.out", str(output))
    assert output.read_bytes() == want_out


@pytest.fixture(scope="module")
def large_file(tmp_path_factory):
    """A case file of some megabytes, and zq_full's answer file for it."""
    directory = tmp_path_factory.mktemp("large")
    data = subprocess.run([tool("ZQ_GEN"), "mixed", "200000", "3", "g17"],
                          capture_output=True, check=True).stdout
    want_out, _ = program_run("ZQ_FULL", directory / "run", data)
    path = directory / "cases.in"
    path.write_bytes(data)
    return path, want_out


def test_an_answer_file_that_cannot_be_emptied_leaves_no_part(
        client, tmp_path, large_file, monkeypatch):
    # The answer file is emptied while the first tries run: its failure is
    # raised once they have all ended, and their parts removed; none is
    # written after (as a task still running would).
    path, _ = large_file

    def failing(out_path):
        deadline = time.monotonic() + 60  # a guard against a hang
        while not os.listdir(tmp_path):
            assert time.monotonic() < deadline, "no task wrote its part"
            time.sleep(0.001)  # until a task has written its part
        raise PermissionError(13, "not now")
    monkeypatch.setattr(zq.dask._placing, "empty", failing)
    with pytest.raises(PermissionError):
        zq.dask.full_file(path, tmp_path / "out", blocksize="4 MiB")
    time.sleep(0.5)
    assert os.listdir(tmp_path) == []


def kill_a_worker_holding(client, wanted):
    """Kills a worker process of `client` once it holds the result of a task
    whose key `wanted(key)` accepts, which the client keeps for itself; the
    worker's name. A result kept cannot go, so none comes too late."""
    pids = client.run(os.getpid)
    deadline = time.monotonic() + 60  # a guard: the results are kept
    while time.monotonic() < deadline:
        for worker, keys in client.has_what().items():
            if any(wanted(key) for key in keys):
                os.kill(pids[worker], signal.SIGKILL)
                return worker
        time.sleep(0.002)
    pytest.fail("no worker held a kept result within 60 s")


@pytest.mark.parametrize("with_output", [False, True])
def test_a_worker_killed_midway_changes_nothing(client, tmp_path, large_file,
                                                with_output, monkeypatch):
    path, want_out = large_file
    output = tmp_path / "cases.out"
    if with_output:
        # The client empties the answer file while the first tries run, and
        # keeps their futures: once a worker holds one's result, it is
        # killed, before the client takes any.
        empty = zq.dask._placing.empty

        def killing_then_empty(out_path):
            kill_a_worker_holding(client, lambda key: any(
                task in str(key) for task in ("_first_try", "_exact_block")))
            empty(out_path)
        monkeypatch.setattr(zq.dask._placing, "empty", killing_then_empty)
        zq.dask.full_file(path, output, blocksize="256 KiB")
    else:
        # The array's blocks, kept on the workers as they are answered: once
        # a worker holds one, it is killed, the others maybe still running.
        answers = client.persist(zq.dask.full_file(path, blocksize="256 KiB"))
        kept = {str(key) for key in dask.core.flatten(answers.__dask_keys__())}
        kill_a_worker_holding(client, lambda key: str(key) in kept)
        answers = answers.compute()
    client.wait_for_workers(2)
    if with_output:
        assert output.read_bytes() == want_out
        assert os.listdir(tmp_path) == ["cases.out"]  # no part file left
    else:
        assert np.array_equal(answers, answers_of(want_out))


def test_zq_imports_no_dask_until_asked():
    done = subprocess.run(
        [sys.executable, "-c", "import sys, zq; print(sorted(m for m in "
         "sys.modules if m.split('.')[0] in ('dask', 'distributed') or "
         "m == 'zq.dask'))"], capture_output=True, text=True, check=True)
    assert done.stdout == "[]\n"
