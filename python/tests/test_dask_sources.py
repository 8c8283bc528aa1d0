"""zq.dask as Dask users call it: paths that are the client's, fsspec URLs
(file://, http:// from a range-capable server), a file changed after the
call, compute=False, and the layouts where a block's guess of where its
first case starts fails."""

import errno
import http.server
import os
import re
import subprocess
import sys
import threading

import numpy as np
import pytest

from conftest import answers_of, program_run, tool

pytest.importorskip("dask.array", reason="dask is not installed")
distributed = pytest.importorskip("dask.distributed",
                                  reason="dask's distributed is not installed")
pytest.importorskip("fsspec", reason="fsspec is not installed")
import zq.dask  # noqa: E402  (needs dask)

pytestmark = pytest.mark.filterwarnings(
    "ignore:make_current is deprecated:DeprecationWarning")


@pytest.fixture(scope="module")
def generated():
    return subprocess.run([tool("ZQ_GEN"), "mixed", "3000", "5", "g17"],
                          capture_output=True, check=True).stdout


def outcome(call):
    """call()'s result, or the text of the ValueError it raised."""
    try:
        return call(), ""
    except ValueError as failure:
        return None, str(failure)


class BytesPath:
    """An os.PathLike whose path is bytes."""

    def __init__(self, path):
        self.path = os.fsencode(path)

    def __fspath__(self):
        return self.path


@pytest.mark.parametrize("kind", [str, os.fsencode, BytesPath])
def test_a_path_is_a_str_bytes_or_a_pathlike_of_either(tmp_path, kind):
    # The answers and the messages the same whichever way the path is
    # given; the messages name the file as a str.
    path = tmp_path / "cases.in"
    path.write_bytes(b"3\n0 0 5 1 1 2 2\n0 0 5 1 1 10 10\n0 0 5 1 x 2 2\n")
    answers = zq.dask.full_file(kind(path), blocksize=8)
    assert answers[:2].compute(scheduler="sync").tolist() == [True, False]
    with pytest.raises(zq.CaseFileError) as raised:
        answers.compute(scheduler="sync")
    assert (raised.value.filename, raised.value.line, raised.value.case) \
        == (str(path), 4, 3)
    output = tmp_path / "cases.out"
    with pytest.raises(zq.CaseFileError):
        zq.dask.full_file(kind(path), kind(output))
    assert output.read_bytes() == b"YES\nNO\n"


def test_a_relative_path_is_the_clients_file(client, tmp_path, generated,
                                              monkeypatch):
    # The workers work in a folder that holds a case file of the same name.
    workers_dir, client_dir = tmp_path / "workers", tmp_path / "client"
    workers_dir.mkdir()
    client_dir.mkdir()
    (workers_dir / "cases.in").write_text("1\n0 0 5 1 1 2 2\n")
    (client_dir / "cases.in").write_bytes(generated)
    want_out, _ = program_run("ZQ_FULL", tmp_path / "run", generated)
    before = client.run(os.getcwd)
    client.run(os.chdir, str(workers_dir))
    monkeypatch.chdir(client_dir)
    try:
        assert zq.dask.full_file("cases.in", "cases.out",
                                 blocksize=30000) == 3000
        got = zq.dask.full_file("cases.in", blocksize=30000).compute()
    finally:
        for worker, folder in before.items():
            client.run(os.chdir, folder, workers=[worker])
    assert (client_dir / "cases.out").read_bytes() == want_out
    assert np.array_equal(got, answers_of(want_out))
    assert sorted(os.listdir(workers_dir)) == ["cases.in"]
    assert sorted(os.listdir(client_dir)) == ["cases.in", "cases.out"]


class RangeHandler(http.server.BaseHTTPRequestHandler):
    """Serves the files of `root` with HEAD, GET and GET of a byte range;
    or, as servers that fall short do, ignoring Range (a 200 and the whole
    file, `ignores_range`), or sending at most `most` bytes of a range (a
    206 that names the bytes it holds)."""
    root = None
    seen = []  # each request's X-Asked-By header
    ignores_range = False
    most = None

    def _file(self):
        self.seen.append(self.headers.get("X-Asked-By"))
        path = self.root / self.path.lstrip("/")
        if not path.is_file():
            self.send_error(404)
            return None
        return path.read_bytes()

    def do_HEAD(self):  # noqa: N802 (the name http.server calls)
        data = self._file()
        if data is not None:
            self.send_response(200)
            self.send_header("Content-Length", str(len(data)))
            self.send_header("Accept-Ranges", "bytes")
            self.end_headers()

    def do_GET(self):  # noqa: N802
        data = self._file()
        if data is None:
            return
        wanted = self.headers.get("Range")
        if wanted and not self.ignores_range:
            first, last = wanted.split("=")[1].split("-")
            first = int(first)
            last = min(int(last) if last else len(data) - 1, len(data) - 1)
            if self.most is not None:
                last = min(last, first + self.most - 1)
            body = data[first:last + 1]
            self.send_response(206)
            self.send_header("Content-Range", "bytes %d-%d/%d"
                             % (first, first + len(body) - 1, len(data)))
        else:
            body = data
            self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *arguments):
        pass


@pytest.fixture
def serve(tmp_path):
    """serve(**flags): a RangeHandler server of those flags, for the test,
    on a folder of its own: the folder, and the server's URL."""
    pytest.importorskip("aiohttp", reason="aiohttp is not installed")
    servers = []

    def start(**flags):
        root = tmp_path / ("served" if not servers else
                           "served%d" % len(servers))
        root.mkdir()
        handler = type("Handler", (RangeHandler,), dict(flags, root=root))
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        servers.append(server)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        return root, "http://127.0.0.1:%d" % server.server_address[1]
    yield start
    for server in servers:
        server.shutdown()
        server.server_close()


@pytest.fixture
def http_root(serve):
    return serve()


def served_files(generated):
    """Files to serve: whole, with a fault, and short of its count."""
    return {"cases.in": generated,
            "bad.in": generated.replace(b"\n", b"\nx\n", 1500)[:len(
                generated) + 1500 * 2 - 4000],
            "short.in": generated[:len(generated) // 2]}


# A server that sends at most 40001 bytes of a range: the reads of every
# block, and the count's, come back short, and are read on.
@pytest.mark.parametrize("most", [None, 40001],
                         ids=["whole ranges", "short ranges"])
@pytest.mark.parametrize("name", ["cases.in", "bad.in", "short.in"])
def test_a_url_is_read_as_the_local_file_is(client, tmp_path, generated,
                                            serve, name, most):
    data = served_files(generated)[name]
    root, base = serve(most=most)
    (root / name).write_bytes(data)
    local = tmp_path / name
    local.write_bytes(data)
    want_out, want_message = program_run("ZQ_FULL", tmp_path / "run", data)
    for url in ("file://" + str(local), base + "/" + name):
        got, message = outcome(lambda: zq.dask.full_file(
            url, blocksize=20000).compute())
        assert message == want_message.replace("zq.in", url), url
        output = tmp_path / "cases.out"
        _, message = outcome(lambda: zq.dask.full_file(url, output,
                                                       blocksize=20000))
        assert message == want_message.replace("zq.in", url), url
        assert output.read_bytes() == want_out, url
        if not want_message:
            assert np.array_equal(got, answers_of(want_out))
    assert sorted(os.listdir(tmp_path)) == sorted(
        ["served", "run", name, "cases.out"])


@pytest.mark.parametrize("name", ["cases.in", "bad.in"])
def test_a_server_that_ignores_ranges_is_refused(client, tmp_path, generated,
                                                 serve, name):
    # It answers every ranged GET with 200 and the whole file: no answer is
    # taken from its first bytes, and the call names the URL.
    root, base = serve(ignores_range=True)
    (root / name).write_bytes(served_files(generated)[name])
    url = base + "/" + name
    output = tmp_path / "cases.out"
    for call in (lambda: zq.dask.full_file(url, blocksize=20000).compute(),
                 lambda: zq.dask.full_file(url, output, blocksize=20000),
                 lambda: zq.dask.full_file(url, output, blocksize=20000,
                                           compute=False).compute(),
                 lambda: zq.dask.full_file(url, "memory://ignored.out",
                                           blocksize=20000)):
        with pytest.raises(OSError) as raised:
            call()
        assert str(raised.value) == "cannot read %s: the server does not " \
            "serve byte ranges" % url
        assert raised.value.errno == errno.EOPNOTSUPP
    assert output.read_bytes() == b""
    assert sorted(os.listdir(tmp_path)) == ["cases.out", "served"]


def test_a_small_file_of_a_server_that_ignores_ranges_is_refused(
        client, tmp_path, serve):
    # The first range asked is the whole file, whose 200 is taken; the next
    # is not, and is refused as for a file of many blocks.
    root, base = serve(ignores_range=True)
    (root / "cases.in").write_bytes(b"2\n0 0 5 1 1 2 2\n0 0 5 1 1 10 10\n")
    url = base + "/cases.in"
    with pytest.raises(OSError) as raised:
        zq.dask.full_file(url).compute()
    assert str(raised.value) == "cannot read %s: the server does not " \
        "serve byte ranges" % url
    assert raised.value.errno == errno.EOPNOTSUPP


@pytest.mark.parametrize("reply,outcome", [
    ("the range", b"5 1 1"), ("fewer bytes", b"5 1"),
    ("the whole file", "the server does not serve byte ranges"),
    ("no bytes", "no bytes came from offset 6, before its end at 16")])
def test_a_stores_reply_holds_no_more_than_asked(monkeypatch, reply,
                                                  outcome):
    # A file system whose replies have no status: a reply longer than the
    # range asked is not the range, and none before the end is a failure;
    # one of fewer bytes is read on by the caller.
    import fsspec
    whole = b"1\n0 0 5 1 1 2 2\n"
    fsspec.filesystem("memory").pipe("/replies/cases.in", whole)
    case_file = zq.dask._source.CaseFile("memory://replies/cases.in", None)
    replies = {"the range": lambda start, end: whole[start:end],
               "fewer bytes": lambda start, end: whole[start:end - 2],
               "the whole file": lambda start, end: whole,
               "no bytes": lambda start, end: b""}
    monkeypatch.setattr(case_file.fs, "cat_file",
                        lambda path, start, end: replies[reply](start, end))
    read = case_file.source()
    if isinstance(outcome, bytes):
        assert read(6, 5) == outcome
        assert read(16, 100) == b""  # the end, asked of no store
        return
    with pytest.raises(OSError, match="^cannot read memory://replies/"
                       "cases.in: " + outcome):
        read(6, 5)


def test_storage_options_reach_the_file_system(client, http_root):
    root, base = http_root
    (root / "cases.in").write_text("1\n0 0 5 1 1 2 2\n")
    RangeHandler.seen.clear()
    answers = zq.dask.full_file(
        base + "/cases.in", storage_options={"headers": {"X-Asked-By": "zq"}})
    assert answers.compute().tolist() == [True]
    # Every request, the client's and the workers', carried the header.
    assert len(RangeHandler.seen) > 2
    assert set(RangeHandler.seen) == {"zq"}


def rewrite(path, data):
    """Writes `data` to `path` with a modification time not its last."""
    stamp = path.stat().st_mtime_ns
    path.write_bytes(data)
    os.utime(path, ns=(stamp + 10**9, stamp + 10**9))


@pytest.mark.parametrize("same_size", [True, False])
def test_a_file_changed_after_the_call_raises(client, tmp_path, generated,
                                              same_size):
    path = tmp_path / "cases.in"
    path.write_bytes(generated)
    answers = zq.dask.full_file(path, blocksize=50000)
    later = zq.dask.full_file(path, tmp_path / "cases.out", blocksize=50000,
                              compute=False)
    changed = generated.replace(b"1", b"2") if same_size else \
        generated + b"\n"
    rewrite(path, changed)
    for compute in (answers.compute, answers[:10].compute, later.compute):
        with pytest.raises(OSError, match="^cannot read .*cases.in: it "
                           "changed after") as raised:
            compute()
        assert raised.value.errno == errno.ESTALE
    assert sorted(os.listdir(tmp_path)) == ["cases.in", "cases.out"]


def test_compute_false_writes_nothing_until_computed(client, tmp_path,
                                                     generated):
    path = tmp_path / "cases.in"
    path.write_bytes(generated)
    output = tmp_path / "cases.out"
    output.write_text("an earlier run's\n")
    want_out, _ = program_run("ZQ_FULL", tmp_path / "run", generated)
    made = zq.dask.full_file(path, output, blocksize=40000, compute=False)
    assert output.read_text() == "an earlier run's\n"
    assert sorted(os.listdir(tmp_path)) == ["cases.in", "cases.out", "run"]
    # It joins a larger graph.
    import dask
    total, = dask.compute(dask.delayed(lambda n: n + 1)(made))
    assert total == 3001
    assert output.read_bytes() == want_out
    assert sorted(os.listdir(tmp_path)) == ["cases.in", "cases.out", "run"]
    # A fault, when computed.
    path.write_bytes(generated[:len(generated) // 2])
    made = zq.dask.full_file(path, output, blocksize=40000, compute=False)
    with pytest.raises(ValueError, match="ended after"):
        made.compute()
    assert sorted(os.listdir(tmp_path)) == ["cases.in", "cases.out", "run"]


def test_a_slice_computes_only_the_chunks_it_needs(client, tmp_path,
                                                   generated):
    path = tmp_path / "cases.in"
    # A fault in the last block's cases: the first chunks compute alone.
    lines = generated.split(b"\n")
    lines[2990] = b"0 0 5 1 1 oops 2"
    path.write_bytes(b"\n".join(lines))
    answers = zq.dask.full_file(path, blocksize=40000)
    assert answers.numblocks[0] == 8
    want_out, message = program_run("ZQ_FULL", tmp_path / "run", path.read_bytes())
    assert "case 2990" in message
    assert np.array_equal(answers[:5].compute(), answers_of(want_out)[:5])
    with pytest.raises(ValueError) as raised:
        answers[-5:].compute()
    assert str(raised.value) == message.replace("zq.in", str(path))
    # What a slice computes: the first block's tasks alone.
    from dask.base import collections_to_dsk
    graph = collections_to_dsk([answers[:5]], optimize_graph=True)
    assert sum(str(key).startswith("_exact_block") for key in graph) == 1


@pytest.mark.parametrize("blocksize", [None, True, False, 0, "x"])
def test_blocksize_none_is_one_block_and_a_bool_is_refused(
        client, tmp_path, generated, blocksize):
    path = tmp_path / "cases.in"
    path.write_bytes(generated)
    if blocksize is None:
        answers = zq.dask.full_file(path, blocksize=None)
        assert answers.numblocks == (1,)
        want_out, _ = program_run("ZQ_FULL", tmp_path / "run", generated)
        assert np.array_equal(answers.compute(), answers_of(want_out))
        return
    with pytest.raises((TypeError, ValueError), match="blocksize|byte"):
        zq.dask.full_file(path, blocksize=blocksize)


def layouts(data):
    """The generated file's tokens in the layouts where a block's guess
    fails: ten tokens a line, all on one line, one number a line; and CR
    line ends, where no LF starts a line."""
    tokens = data.split()
    tens = [b" ".join(tokens[i:i + 10]) for i in range(0, len(tokens), 10)]
    return {
        "ten tokens a line": b"\n".join(tens) + b"\n",
        "all on one line": b" ".join(tokens) + b"\n",
        "one number a line": b"\n".join(tokens) + b"\n",
        "CR line ends": data.replace(b"\n", b"\r"),
    }


def faulty(data, fault):
    """`data` with a fault near its middle, before a token."""
    at = re.search(rb"\s", data[len(data) // 2:]).end() + len(data) // 2
    return data[:at] + fault + data[at:]


@pytest.mark.parametrize("layout", ["ten tokens a line", "all on one line",
                                    "one number a line", "CR line ends"])
@pytest.mark.parametrize("fault", [None, b"1 2 nope ", b"1e999 "])
def test_layouts_where_the_guess_fails(client, tmp_path, generated, layout,
                                       fault):
    data = layouts(generated[:60000])[layout]
    if fault is not None:
        data = faulty(data, fault)
    want_out, want_message = program_run("ZQ_FULL", tmp_path / "run", data)
    assert (fault is None) == (want_message == "" or "ended after" in
                                want_message)
    path = tmp_path / "cases.in"
    path.write_bytes(data)
    output = tmp_path / "cases.out"
    for blocksize in (997, 8192):
        _, message = outcome(lambda: zq.dask.full_file(path, output,
                                                       blocksize=blocksize))
        assert message == want_message.replace("zq.in", str(path))
        assert output.read_bytes() == want_out, blocksize
    assert sorted(os.listdir(tmp_path)) == ["cases.in", "cases.out", "run"]


def test_a_fault_in_a_guessed_block_names_its_line(client, tmp_path,
                                                   generated):
    # Blank lines before the count shift every line; the fault is in the
    # fourth of eight blocks, whose first case was guessed.
    lines = generated.split(b"\n")
    lines[1400] = b"0 0 5 1 1 2 x"
    data = b"\n\n\r\n" + b"\n".join(lines)
    want_out, want_message = program_run("ZQ_FULL", tmp_path / "run", data)
    assert want_message == "zq.in:1404: case 1400: expected a number, " \
                           "found \"x\""
    path = tmp_path / "cases.in"
    path.write_bytes(data)
    output = tmp_path / "cases.out"
    _, message = outcome(lambda: zq.dask.full_file(path, output,
                                                   blocksize=40000))
    assert message == want_message.replace("zq.in", str(path))
    assert output.read_bytes() == want_out
    _, message = outcome(lambda: zq.dask.full_file(path, blocksize=40000)
                         .compute())
    assert message == want_message.replace("zq.in", str(path))


def test_numbers_longer_than_a_read_piece(client, tmp_path):
    # Numbers of 1.5 MiB, two in a row: blocks of 2 and 3 MiB start inside
    # them, so that a block's first case, and its first line, start past
    # its first MiB, after a MiB that holds a token's start.
    long_one = b"1." + b"0" * (3 << 19) + b"1"
    lines = []
    for k in range(8):
        lines += [b"0 0 5 1 1 2 2", b"0 0 5 1 1 10 10"] * 300
        lines.append(b"0 0 %s %s 1 %d 2" % (long_one, long_one, k))
    data = b"%d\n" % len(lines) + b"\n".join(lines) + b"\n"
    want_out, want_message = program_run("ZQ_FULL", tmp_path / "run", data)
    assert want_message == ""
    path = tmp_path / "cases.in"
    path.write_bytes(data)
    output = tmp_path / "cases.out"
    for blocksize in ("2 MiB", "3 MiB"):
        assert zq.dask.full_file(path, output, blocksize=blocksize) == \
            len(lines)
        assert output.read_bytes() == want_out, blocksize
        got = zq.dask.full_file(path, blocksize=blocksize).compute()
        assert np.array_equal(got, answers_of(want_out)), blocksize


def test_a_short_file_whose_last_block_starts_in_its_last_number(
        client, tmp_path):
    data = b"3\n0 0 5 1 1 2 2\n0 0 5 1 1 10 10\n12345678"
    path = tmp_path / "cases.in"
    path.write_bytes(data)
    want_out, want_message = program_run("ZQ_FULL", tmp_path / "run", data)
    assert want_message == "zq.in: ended after 2 of 3 cases"
    number = data.rindex(b"\n") + 1
    start = data.index(b"\n")
    # The block sizes whose last block starts inside 12345678.
    sizes = [size for size in range(1, len(data))
             if number < zq.dask._plan.blocks(start, len(data), size, 2)[-1][0]]
    assert len(sizes) > 3
    output = tmp_path / "cases.out"
    for size in sizes:
        _, message = outcome(lambda: zq.dask.full_file(path, output,
                                                       blocksize=size))
        assert message == "%s: ended after 2 of 3 cases" % path, size
        assert output.read_bytes() == want_out, size
        _, message = outcome(lambda: zq.dask.full_file(path, blocksize=size)
                             .compute())
        assert message == "%s: ended after 2 of 3 cases" % path, size


def test_the_default_blocksize_is_64_mib(client, tmp_path):
    # 129 MiB, a case every 16 MiB: on 2 workers 64 MiB makes 3 blocks,
    # rounded up to 4 (32 MiB would make 6, 128 MiB 2).
    path = tmp_path / "cases.in"
    with open(path, "wb") as out:
        out.write(b"9\n")
        for k in range(9):
            out.write(b"0 0 5 1 1 2 %d\n" % (k % 3))
            out.write(b" " * ((16 << 20) - 20))
        out.write(b" " * (129 * (1 << 20) - out.tell()))
    answers = zq.dask.full_file(path)
    assert answers.numblocks == (4,)
    assert answers.compute().tolist() == [True] * 9


def test_errors_are_the_errnos_subclasses(client, tmp_path):
    with pytest.raises(FileNotFoundError) as raised:
        zq.dask.full_file(tmp_path / "missing.in")
    assert raised.value.errno == errno.ENOENT
    with pytest.raises(IsADirectoryError,
                       match="^cannot read .*: Is a directory$") as raised:
        zq.dask.full_file(tmp_path)
    assert raised.value.errno == errno.EISDIR
    with pytest.raises(FileNotFoundError):
        zq.dask.full_file("file://" + str(tmp_path / "missing.in"))


@pytest.mark.parametrize("partial", [False, True])
def test_an_answer_file_on_another_file_system_is_the_clients_copy(
        client, tmp_path, generated, partial):
    import fsspec
    memory = fsspec.filesystem("memory")
    program = "ZQ_PARTIAL" if partial else "ZQ_FULL"
    function = zq.dask.partial_file if partial else zq.dask.full_file
    for name, data in [("whole", generated),
                       ("bad", faulty(generated, b"x ")),
                       ("short", generated[:len(generated) // 2])]:
        path = tmp_path / ("%s.in" % name)
        path.write_bytes(data)
        want_out, want_message = program_run(
            program, tmp_path / ("run-%s" % name), data)
        url = "memory://answers/%s.out" % name
        _, message = outcome(lambda: function(path, url, blocksize=40000))
        assert message == want_message.replace("zq.in", str(path)), name
        assert memory.cat(url) == want_out, name


def test_a_worker_without_zq_is_named(tmp_path):
    # A real dask-worker, started where zq cannot be imported: without the
    # PYTHONPATH, by the interpreter a venv (where pip installed zq) is of.
    environment = {key: value for key, value in os.environ.items()
                   if key != "PYTHONPATH"}
    python = getattr(sys, "_base_executable", sys.executable)
    if subprocess.run([python, "-c", "import zq"], cwd=tmp_path,
                      env=environment, capture_output=True).returncode == 0:
        pytest.skip("zq is installed system-wide: no worker can lack it")
    cluster = distributed.LocalCluster(n_workers=0, dashboard_address=None)
    worker = subprocess.Popen(
        [python, "-m", "distributed.cli.dask_worker",
         cluster.scheduler_address, "--nthreads", "1", "--name", "bare",
         "--no-dashboard"], cwd=tmp_path, env=environment,
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        with cluster, distributed.Client(cluster) as client:
            client.wait_for_workers(1, timeout=60)
            path = tmp_path / "cases.in"
            path.write_text("2\n0 0 5 1 1 2 2\n0 0 5 1 1 10 10\n")
            address = list(client.scheduler_info()["workers"])[0]
            for call in (lambda: zq.dask.full_file(path, tmp_path / "out"),
                         lambda: zq.dask.full_file(path)):
                with pytest.raises(ModuleNotFoundError) as raised:
                    call()
                assert "zq cannot be imported on the Dask worker " \
                    "%s" % address in str(raised.value)
                assert "PYTHONPATH" in str(raised.value)
    finally:
        worker.terminate()
        worker.wait(timeout=60)
    assert sorted(os.listdir(tmp_path)) == ["cases.in", "out"]


@pytest.mark.parametrize("published", [True, False])
def test_the_usual_layout_is_one_round_of_tasks(client, tmp_path, generated,
                                                monkeypatch, published):
    # One case a line: every block's guess holds, no block is answered
    # again; all on one line: every block after the first is. The client
    # reads each task's report from the end of its part, asking no worker
    # for a result; where a part holds none, it asks.
    asked, blocks, results = [], [], []
    to_answer_again = zq.dask._run.Run.to_answer_again
    future_result = distributed.Future.result

    def recorded(run):
        again = to_answer_again(run)
        asked.extend(again)
        blocks.append(len(run.blocks))
        return again

    def result(future, *arguments, **options):
        results.append(future.key)
        return future_result(future, *arguments, **options)
    monkeypatch.setattr(zq.dask._run.Run, "to_answer_again", recorded)
    monkeypatch.setattr(distributed.Future, "result", result)
    if not published:
        monkeypatch.setattr(zq.dask._parts, "published_report",
                            lambda part: None)
    path = tmp_path / "cases.in"
    output = tmp_path / "cases.out"
    for run, (data, all_again) in enumerate([
            (generated, False),
            (layouts(generated)["all on one line"], True)]):
        path.write_bytes(data)
        want_out, _ = program_run("ZQ_FULL", tmp_path / str(run), data)
        asked.clear()
        results.clear()
        assert zq.dask.full_file(path, output,
                                 blocksize=len(data) // 8 + 1) == 3000
        assert output.read_bytes() == want_out
        assert blocks[-1] > 8  # the last round's blocks cut finer
        assert sorted(asked) == (list(range(1, blocks[-1])) if all_again
                                 else [])
        assert len(results) == (0 if published else
                                blocks[-1] + len(asked))


def test_without_a_distributed_client(tmp_path, generated):
    # Dask's threads alone: the answer file from one graph, its last task
    # answering again the blocks whose guess failed (one number a line).
    path = tmp_path / "cases.in"
    data = layouts(generated)["one number a line"]
    path.write_bytes(data)
    want_out, _ = program_run("ZQ_FULL", tmp_path / "run", data)
    code = ("import sys, zq.dask\n"
            "path, output = sys.argv[1:]\n"
            "assert zq.dask.full_file(path, output, blocksize=9000) == 3000\n"
            "a = zq.dask.full_file(path, blocksize=9000)\n"
            "print(a.numblocks[0], int(a.sum().compute()))\n")
    done = subprocess.run([sys.executable, "-c", code, str(path),
                           str(tmp_path / "cases.out")],
                          capture_output=True, text=True, check=True)
    chunks, yes = map(int, done.stdout.split())
    assert chunks == -(-(len(data) - 5) // 9000)
    assert yes == want_out.count(b"YES")
    assert (tmp_path / "cases.out").read_bytes() == want_out
    assert sorted(os.listdir(tmp_path)) == ["cases.in", "cases.out", "run"]
