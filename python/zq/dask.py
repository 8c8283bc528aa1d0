"""A case file answered on a Dask cluster, each worker reading its own part.

    >>> import zq.dask
    >>> from dask.distributed import Client
    >>> client = Client("tcp://scheduler:8786")      # or a LocalCluster
    >>> answers = zq.dask.full_file("/shared/cases.in")  # a dask array
    >>> answers.sum().compute()
    >>> zq.dask.full_file("/shared/cases.in", "/shared/cases.out")
    >>> zq.dask.full_file("s3://bucket/cases.in", storage_options={...})

The case file is a local path (made absolute on the client, so that the
workers open the client's file) or any URL that fsspec reads (file://,
s3://, gs://, http(s)://, as its installed file systems allow), with
`storage_options` passed on to fsspec. Local files are read with pread,
others as byte ranges through fsspec (each reply checked to hold the bytes
asked for: a server that ignores Range raises OSError), by the workers
themselves: the tasks hold the file's name, offsets and small integers,
never cases. The size and
modification time of the file are taken at the call and checked by every
task: a file changed since raises OSError (ESTALE) rather than answering.

The bytes after the case count are cut into blocks. Each block's task, on
the guess that a case starts at the first line that starts in the block
(one case a line, as files are usually written; the first block starts at
case 1), answers the cases whose first token lies there, reading on past
the block's end as far as its last case needs, and counts the token starts
and line ends of the block's bytes as the answers read them. The client
sums the counts into each block's phase (the index of its first token, its
line), which checks every guess; only a block whose guess was wrong, or
that met a fault (whose message must name the right case and line), is
answered again, exactly. With an answer file, each task writes its lines
to a part file beside it, followed by its report, which the client reads
there as soon as the task has ended; the client places each part's lines
into the answer file as soon as the blocks before it are placed
(copy_file_range, which a network file system's server does itself; on a
disk's, a read and a write), then deletes it; a call that ends early
waits for the tasks running to end before the parts go. With
compute=False the graph's last task places the parts as the client does,
and removes them however it ends (the other tasks return their failures
to it); a graph given up before that task runs leaves its parts.

The answers and the messages are those of zq_full and zq_partial, and of
zq.read: a fault raises ValueError with the message of the first failure in
the file, whichever worker met it; a file that cannot be opened or read
raises OSError. Every task can run again with the same result, so a worker
lost midway changes nothing: Dask runs its tasks again elsewhere.

Needs Dask's array package (Debian: python3-dask) and fsspec
(python3-fsspec); a cluster of processes or machines needs Dask's
distributed package too (python3-distributed).
"""

import concurrent.futures
import contextlib
import errno
import operator
import os
import re
import struct
import sys
import threading
import uuid

import dask
import dask.array as da
import numpy as np
from dask.utils import parse_bytes

from . import _core
from ._files import error_of, worded_os_error

__all__ = ["full_file", "partial_file"]

# The solvers, as zq._core.block_part names them: zq_full's; zq_partial's,
# which stops at a case with no end inside; and the endpoint rule that gives
# such a case 2 and goes on.
_FULL, _PARTIAL, _PARTIAL_KEEPING = 0, 1, 2
_NO_END_INSIDE = 2
# zq_partial's reply to a count of 3, on standard output.
_COUNT_THREE_REPLY = "NO\nNO\nYES\n"
# How block_part is asked to answer: from the first line that starts in the
# block, from its first token, or (a positive number) exactly those cases.
_FROM_LINE_START, _FROM_FIRST_TOKEN = 0, -1
_DEFAULT_BLOCKSIZE = "64 MiB"


def full_file(path, output=None, blocksize=_DEFAULT_BLOCKSIZE, *,
              compute=True, storage_options=None):
    """The answers of zq_full for the case file `path`, computed by Dask.

    `path`: a local path or an fsspec URL, with `storage_options` for its
    file system. `blocksize`: the most bytes a block (an int, or a string
    such as "64 MiB"; None: one block); the file is cut into at least as
    many blocks as the cluster has workers, a multiple of them (writing an
    answer file on a cluster, the last round of blocks is cut finer).

    Without `output`: a dask array of bool, shape (n,) for the file's count
    n, True where zq_full writes YES, with one chunk for each block in
    which cases start; computing a chunk raises ValueError with zq.read's
    message when the file has a fault in that chunk or before it (a slice
    computes only the chunks it needs). Each block's phase has been counted
    by the time it returns.

    With `output`: the answer file, byte for byte what zq_full writes;
    returns the number of cases answered. The file is created, or emptied,
    first; after a fault it holds the answers before it, as zq_full leaves
    zq.out, and the fault is raised. `output` is a local path (made
    absolute on the client) in a directory that every worker can write at
    that path, and not `path` itself; or the URL of another fsspec file
    system (an object store), to which the client writes the answers as
    they come, in file order. With compute=False nothing is read
    or written beyond the count: a dask.delayed is returned that writes the
    answer file, and gives the number of cases, when computed.

    The tasks run on the scheduler that Dask uses by default: the Client
    made last, where there is one.
    """
    return _answer_file(path, output, blocksize, False, compute,
                        storage_options)


def partial_file(path, output=None, blocksize=_DEFAULT_BLOCKSIZE, *,
                 compute=True, storage_options=None):
    """The answers of the endpoint rule for the case file `path`, by Dask.

    Without `output`: a dask array of int8 as zq.partial gives them: 1
    (YES) or 0 (NO) where an end lies strictly inside the circle, -1 where
    none does. With `output`: the answer file of zq_partial, which stops
    with its message at the first case with no end inside (ValueError); a
    count of 3 leaves the file empty, reads nothing after the count and
    writes zq_partial's fixed reply on standard output, as zq_partial and
    zq.partial_file() do, and returns 0.
    Otherwise as full_file().
    """
    return _answer_file(path, output, blocksize, True, compute,
                        storage_options)


class _CaseFile:
    """The case file as the tasks read it: a local file's absolute path, or
    an fsspec file system and path; with its size and modification time at
    the call, which every task checks."""

    def __init__(self, path, storage_options):
        if isinstance(path, bytes):
            path = os.fsdecode(path)
        path = os.fspath(path)
        self.name = path
        self.fs = None
        if storage_options is not None or "://" in path or "::" in path:
            import fsspec.core
            from fsspec.implementations.local import LocalFileSystem
            fs, fs_path = fsspec.core.url_to_fs(path,
                                                **(storage_options or {}))
            if isinstance(fs, LocalFileSystem):
                path = fs_path
            else:
                self.fs, self.path = fs, fs_path
        if self.fs is None:
            self.path = os.fsencode(os.path.abspath(path))
        self.stamp = self._stamp()

    def _stamp(self):
        if self.fs is None:
            status = os.stat(self.path)
            return status.st_size, status.st_mtime_ns
        info = self.fs.info(self.path)
        if info.get("type") == "directory":
            raise _read_error(self.name, errno.EISDIR)
        return info.get("size"), tuple(
            str(info[key]) for key in ("mtime", "LastModified", "updated",
                                       "last_modified", "ETag", "etag")
            if key in info)

    @property
    def size(self):
        return self.stamp[0]

    def source(self):
        """What zq._core reads: the path, or a callable of byte ranges, each
        reply checked to hold the bytes asked for (zq._core reads on where
        one holds fewer)."""
        if self.fs is None:
            return self.path
        fetch = _http_range if _is_http(self.fs) else _store_range
        end_of_file = self.size

        def read(offset, size):
            end = offset + size if end_of_file is None else \
                min(offset + size, end_of_file)
            if end <= offset:
                return b""
            data = fetch(self, offset, end)
            if isinstance(data, bytes) and 0 < len(data) <= end - offset:
                return data
            self.check()  # a file changed since raises that instead
            if data is None or len(data) > end - offset:
                raise _read_error(self.name, errno.EOPNOTSUPP,
                                  "the server does not serve byte ranges")
            raise _read_error(self.name, errno.EIO,
                              "no bytes came from offset %d, before its "
                              "end at %d" % (offset, end_of_file))
        return read

    def check(self):
        """Raises OSError (ESTALE) if the file changed since the call."""
        try:
            stamp = self._stamp()
        except OSError:
            stamp = None
        if stamp != self.stamp:
            raise _read_error(self.name, errno.ESTALE,
                              "it changed after zq.dask read its count (its "
                              "size or modification time differ)")


def _is_http(fs):
    try:
        from fsspec.implementations.http import HTTPFileSystem
    except ImportError:  # no aiohttp: no such file system either
        return False
    return isinstance(fs, HTTPFileSystem)


def _store_range(case_file, first, end):
    """The bytes [first, end) of a file system whose replies have no
    status (an object store's client checks its own): a reply longer than
    that is not the range."""
    return case_file.fs.cat_file(case_file.path, start=first, end=end)


_CONTENT_RANGE = re.compile(r"bytes (\d+)-(\d+)/(?:\d+|\*)$")


def _http_range(case_file, first, end):
    """The bytes from `first` up to `end` of a URL: the body of a 206 whose
    Content-Range names bytes from `first` on (fewer, where the server caps
    a range's size), or of a 200 that is the whole file where that was
    asked; None for any other reply (a server that ignores Range sends the
    whole file with 200)."""
    from fsspec.asyn import sync
    fs = case_file.fs
    return sync(fs.loop, _http_get_range, fs, case_file.path, first, end,
                case_file.size)


async def _http_get_range(fs, url, first, end, size):
    options = dict(fs.kwargs)
    headers = dict(options.pop("headers", None) or {})
    headers["Range"] = "bytes=%d-%d" % (first, end - 1)
    session = await fs.set_session()
    async with session.get(fs.encode_url(url), headers=headers,
                           **options) as reply:
        if reply.status == 416:  # the file ended before `first`
            return b""
        if reply.status == 404:
            raise FileNotFoundError(url)
        reply.raise_for_status()
        if reply.status == 206:
            named = _CONTENT_RANGE.match(
                reply.headers.get("Content-Range", ""))
            if named is None or int(named.group(1)) != first or \
                    int(named.group(2)) >= end:
                reply.close()
                return None
            data = await reply.read()
            return data if len(data) == int(named.group(2)) - first + 1 \
                else None
        if reply.status == 200 and first == 0 and \
                reply.content_length == end == size:
            return await reply.read()
        reply.close()  # not its body: the whole file, maybe
        return None


def _block_size(blocksize):
    if blocksize is None:
        return None
    if isinstance(blocksize, bool):
        raise TypeError("blocksize must be a number of bytes or None, not "
                        "a bool")
    size = (parse_bytes(blocksize) if isinstance(blocksize, str)
            else operator.index(blocksize))
    if size < 1:
        raise ValueError("blocksize must be at least 1 byte, got %d" % size)
    return size


def _output_path(output, storage_options):
    """The answer file: (a local path made absolute, None, its name), or
    for another fsspec file system (None, (file system, path), name)."""
    output = os.fspath(output)
    if isinstance(output, bytes):
        output = os.fsdecode(output)
    if "://" in output or "::" in output:
        import fsspec.core
        from fsspec.implementations.local import LocalFileSystem
        fs, fs_path = fsspec.core.url_to_fs(output,
                                            **(storage_options or {}))
        if not isinstance(fs, LocalFileSystem):
            return None, (fs, fs_path), output
        return os.path.abspath(fs_path), None, output
    return os.path.abspath(output), None, output


def _refuse_same_file(case_file, out_path, out_name):
    if case_file.fs is not None:
        return
    try:
        same = os.path.samefile(case_file.path, out_path)
    except OSError:
        same = False
    if same:
        raise error_of(_core.Failure(_core.Failure.SAME_FILE, 0, out_name,
                                     detail=case_file.name))


def _empty(out_path):
    """Empties `output` as the programs empty zq.out."""
    os.close(os.open(out_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o666))


def _client():
    """The distributed Client that Dask uses by default, or None."""
    try:
        from distributed import default_client
        return default_client()
    except (ImportError, ValueError):
        return None


def _worker_count(client):
    if client is None:
        return 1
    # The client's own record, refreshed every few seconds, saves a round
    # trip to the scheduler; it only shapes the blocks.
    info = getattr(client, "_scheduler_identity", None) or \
        client.scheduler_info()
    return max(1, len(info.get("workers", ())))


def _answer_file(path, output, blocksize, partial, compute, storage_options):
    size = _block_size(blocksize)
    if not isinstance(compute, bool):
        raise TypeError("compute must be True or False")
    case_file = _CaseFile(path, storage_options)
    remote = None
    if output is not None:
        out_path, remote, out_name = _output_path(output, storage_options)
        if remote is None:
            _refuse_same_file(case_file, out_path, out_name)
    # The answer file is emptied before anything is answered, and whatever
    # the count gives: on a cluster, once the first tries are sent.
    emptied = output is None or remote is not None or not compute
    try:
        n, start, line = _core.case_count(case_file.source(), case_file.name)
    except BaseException:
        if not emptied:
            _empty(out_path)
        raise
    client = _client()
    if not emptied and (n <= 0 or client is None or (partial and n == 3)):
        _empty(out_path)
    dtype = np.int8 if partial else np.bool_
    if output is not None and partial and n == 3:
        sys.stdout.write(_COUNT_THREE_REPLY)
        sys.stdout.flush()
        n = 0  # and the answer file stays empty
    if n <= 0 and output is None:
        return da.zeros((0,), dtype=dtype, chunks=(0,))
    workers = _worker_count(client)
    blocks = _blocks(start, case_file.size, size, workers)
    if output is None:
        return _array(case_file, blocks, n, line, partial, dtype, client)
    solver = _PARTIAL if partial else _FULL
    if remote is not None:
        return _to_file_system(case_file, blocks, n, line, solver, remote,
                               out_name, compute, client)
    if n <= 0:
        return 0 if compute else dask.delayed(_empty_then_zero)(out_path)
    if compute and client is not None:
        blocks = _finer_tail(blocks, workers)
    run = _Run(case_file, blocks, n, line, solver, out_path, out_name)
    if not compute or client is None:
        made = dask.delayed(_finish_graph, pure=False)(
            run, [dask.delayed(_caught, pure=False)(_first_try, run, k)
                  for k in range(len(blocks))])
        return made if not compute else run.on_threads(made)
    return _name_missing_module(client, lambda: run.on_client(client))


def _to_file_system(case_file, blocks, n, line, solver, remote, out_name,
                    compute, client):
    """The answer file on a file system that the workers do not share (an
    object store): the client's copy. Each block's answers are computed
    exactly (the counts first), gathered in file order, and written by the
    client (with compute=False, by the task that ends the graph)."""
    fs, path = remote
    plan = _counted_plan(case_file, blocks, n, line, client) if n > 0 \
        else []
    parts = [dask.delayed(_caught, pure=False)(
        _exact_block, case_file, solver, n, block, None, None)
        for block in plan]
    if not compute:
        return dask.delayed(_write_lines, pure=False)(fs, path, out_name,
                                                      parts)
    if client is None:
        return _write_lines(fs, path, out_name, dask.compute(*parts))
    futures = client.compute(parts)
    try:
        return _name_missing_module(client, lambda: _write_lines(
            fs, path, out_name, (future.result() for future in futures)))
    finally:
        client.cancel(futures)


# A line of the answer file as 4 bytes: YES, or NO and a byte to drop.
_WORDS = np.frombuffer(b"NO\n\0YES\n", dtype=np.uint32)


def _answer_lines(answers):
    """The answer file's lines of a block's answers (1 YES, 0 NO), as
    bytes."""
    words = _WORDS[np.asarray(answers, dtype=np.uint8)]
    return words.tobytes().replace(b"\0", b"")


def _write_lines(fs, path, name, parts):
    """Writes each part's answers, in order, to `path` on `fs` up to the
    first failure, then raises it; else returns the number of answers."""
    answered, failure = 0, None
    with fs.open(path, "wb") as out:
        for part in parts:
            if isinstance(part, _Raised):
                failure = part.rebuilt()
                break
            answers, summary = part
            if len(answers):
                try:
                    out.write(_answer_lines(answers))
                except OSError as error:
                    raise _raised(_core.Failure(
                        _core.Failure.WRITE, error.errno or errno.EIO,
                        name)) from error
            answered += len(answers)
            failure = _failure_in(summary)
            if failure is not None:
                break
    if failure is None:
        return answered
    if isinstance(failure, BaseException):
        raise failure
    raise _raised(failure)


def _empty_then_zero(out_path):
    _empty(out_path)
    return 0


def _blocks(start, end, size, workers):
    """(offset, size) of each block of the bytes [start, end): at least as
    many as there are workers, a multiple of them, of at most `size` bytes
    (None: one block); one empty block where there are no bytes."""
    length = end - start
    if length <= 0 or size is None:
        return [(start, max(length, 0))]
    count = max(workers, -(-length // size))
    count = -(-count // workers) * workers
    block = -(-length // count)
    return [(at, min(block, end - at)) for at in range(start, end, block)]


def _finer_tail(blocks, workers):
    """The blocks of an answer file made on a cluster where there are
    rounds of them: the bytes of the last round cut into a half, a quarter
    and two eighths of a block for each worker, in that order, so that the
    workers, taking the blocks in file order as they come free, end
    together."""
    if len(blocks) < 2 * workers:
        return blocks
    cut = len(blocks) - workers
    start = blocks[cut][0]
    length = blocks[-1][0] + blocks[-1][1] - start
    units = [4] * workers + [2] * workers + [1] * (2 * workers)
    ends, total = [], 0
    for unit in units:
        total += unit
        ends.append(start + length * total // (8 * workers))
    finer = list(blocks[:cut])
    for end in ends:
        if end > start:
            finer.append((start, end - start))
            start = end
    return finer


def _name_missing_module(client, work):
    """Runs work(); where it failed because a worker cannot import zq,
    raises that with the workers that cannot named."""
    try:
        return work()
    except ModuleNotFoundError as failure:
        if failure.name is None or failure.name.split(".")[0] != "zq":
            raise
        versions = client.get_versions(packages=["zq"])["workers"]
        lacking = sorted(worker for worker, found in versions.items()
                         if found["packages"].get("zq") is None)
        raise ModuleNotFoundError(
            "zq cannot be imported on the Dask worker%s %s (the client has "
            "it from %s): install zq there, or start the workers with "
            "PYTHONPATH naming its folder"
            % ("s" if len(lacking) != 1 else "",
               ", ".join(lacking) or "that ran the task",
               os.path.dirname(os.path.dirname(os.path.abspath(
                   _core.__file__)))),
            name="zq") from failure


# The array: each block's phase from a first pass of counts, at the call;
# then a task a block that answers its cases, and a chain of small tasks
# that carries the first failure in file order, so that a chunk needs only
# the blocks up to its own.

def _counted_plan(case_file, blocks, n, line, client):
    """The exact plan of each block in which cases start, from a pass of
    counts run now."""
    counts = [dask.delayed(_count_block, pure=False)(case_file, *block)
              for block in blocks]
    counts = _name_missing_module(client, lambda: dask.compute(*counts)) \
        if client is not None else dask.compute(*counts)
    return [block for block in _exact_plan(blocks, counts, n, line)
            if block[-1] > 0]


def _array(case_file, blocks, n, line, partial, dtype, client):
    plan = _counted_plan(case_file, blocks, n, line, client)
    solver = _PARTIAL_KEEPING if partial else _FULL
    chunks, failure = [], None
    for block in plan:
        part = dask.delayed(_exact_block, pure=False)(case_file, solver, n,
                                                      block, None, None)
        failure = dask.delayed(_first_failure, pure=False)(failure,
                                                           part[1])
        chunks.append(da.from_delayed(
            dask.delayed(_chunk, pure=False)(part, failure, solver),
            shape=(block[-1],), dtype=dtype))
    return da.concatenate(chunks)


def _count_block(case_file, offset, size):
    counts = _core.count_part(case_file.source(), case_file.name, offset,
                              size)
    case_file.check()
    return counts


def _phases(counts, line):
    """The phase, (first token, line), of each block and of what follows
    the last one counted, from the counts of those before it."""
    tokens, phases = 1, []  # token 0 is the count
    for token_count, line_count in counts:
        phases.append((tokens, line))
        tokens += token_count
        line += line_count
    phases.append((tokens, line))
    return phases


def _exact_plan(blocks, counts, n, line):
    """(offset, size, first token, line, first case, case count) of each
    block of the first len(counts); the file's last block takes the cases
    that never start, so that a short file fails as the programs fail.
    Case c's first token is 1 + 7 (c - 1): a block's first case is the
    first to start at or after its first token."""
    phases = _phases(counts, line)
    firsts = [min((token + 5) // 7 + 1, n + 1) for token, _ in phases]
    if len(counts) == len(blocks):
        firsts[-1] = n + 1
    return [(offset, size, token, at_line, first, end - first)
            for (offset, size), (token, at_line), first, end
            in zip(blocks, phases, firsts, firsts[1:])]


def _exact_block(case_file, solver, total, block, part, part_name):
    """Exactly the cases of `block`: (answers, summary) where the summary
    is block_part's report after the answers."""
    offset, size, tokens, line, first, count = block
    report = _core.block_part(case_file.source(), case_file.name, offset,
                              size, tokens, line, first, count, total,
                              solver, False, part, part_name or "")
    case_file.check()
    return report[0], report[1:]


def _failure_in(summary):
    """The failure of a block's summary (block_part's report after the
    answers, whose fields from the third are the failure's), as a
    zq._core.Failure; None where there is none."""
    return _core.Failure(*summary[2:8]) if summary[2] else None


def _first_failure(before, summary):
    """The first failure in file order up to a block (a zq._core.Failure),
    or None."""
    if before is not None:
        return before
    return _failure_in(summary)


def _os_error(error_value, message):
    """An OSError of the errno's subclass, with its errno, whose text is
    `message` (the programs' "cannot read NAME: ...")."""
    return worded_os_error(error_value, message)


def _raised(failure):
    """The exception of `failure` (a zq._core.Failure) as zq.dask raises it:
    a fault in the case file as CaseFileError, a failure to read or write
    as the OSError of its errno, whose text is the programs' message."""
    return error_of(failure, worded=True)


def _read_error(name, error_value, reason=""):
    """The OSError of a failure to read the case file `name`: "cannot read
    NAME: REASON", the errno's text unless `reason` is given."""
    return _raised(_core.Failure(_core.Failure.READ, error_value, name,
                                 detail=reason))


def _chunk(part, failure, solver):
    """A block's answers as the array holds them; the first failure of the
    file where it is in this block or before it."""
    if failure is not None:
        raise _raised(failure)
    answers = part[0]
    if solver == _FULL:
        return answers.view(np.bool_)
    answers = answers.view(np.int8).copy()
    answers[answers == _NO_END_INSIDE] = -1
    return answers


# The answer file, in one pass: a first try a block, each block's guess
# checked from the counts as they come, the blocks answered again where
# they must be, and the parts placed in order.

def _first_try(run, k):
    """Block k counted and answered on the guess: block_part's report, and
    the part file its lines went to; None once the run is given up."""
    with run.task():
        if run.stopped():
            return None
        offset, size = run.blocks[k]
        part = run.part_path(k, False)
        how = _FROM_FIRST_TOKEN if k == 0 else _FROM_LINE_START
        line = run.line if k == 0 else 1
        writing = _writing_name(part)
        report = _core.block_part(
            run.case_file.source(), run.case_file.name, offset, size, 1,
            line, how, 0, 0, run.solver, True, writing, run.out_name)
        run.case_file.check()
        _publish(writing, part, report[1:])
        return report[1:], part


def _again(run, k, block):
    """Block k answered exactly, by its plan `block`: its report and part
    file; None once the run is given up."""
    with run.task():
        if run.stopped():
            return None
        part = run.part_path(k, True)
        writing = _writing_name(part)
        _, report = _exact_block(run.case_file, run.solver, run.n, block,
                                 writing, run.out_name)
        _publish(writing, part, report)
        return report, part


# A published part file ends in its task's report: the texts of its
# failure's fields, the file and the detail (UTF-8, the bytes of a name kept
# as they are), then these fields: the answers, the bytes of their lines,
# the two texts' bytes, the failure's kind (0 for none), errno, line and
# case, the block's token starts and line ends, its guess, and a mark that
# the report is whole.
_REPORT = struct.Struct("<qqqqiiqiQQqQ")
_REPORT_MARK = 0x7A712D7061727432  # "zq-part2"


def _writing_name(part):
    """The name a try writes its part under: its own, so that two tries of
    one task (a worker thought lost, and the one that took its place)
    never write into one file."""
    return "%s.%s" % (part, uuid.uuid4().hex[:8])


def _text_bytes(text):
    return text.encode("utf-8", "surrogateescape")


def _text(data):
    return data.decode("utf-8", "surrogateescape")


def _publish(writing, part, report):
    """Appends the report to the part file `writing` and renames it to
    `part`, where the client finds it whole as soon as the task has ended,
    without asking the worker for its result. A part that cannot take its
    report is not published: the client then asks for the result."""
    (answered, length, kind, error_value, file, line, case, detail, tokens,
     lines, guess) = report
    file, detail = _text_bytes(file), _text_bytes(detail)
    try:
        with open(writing, "ab") as out:
            if out.tell() != length:
                return  # the lines were not all written: a write failed
            out.write(file + detail + _REPORT.pack(
                answered, length, len(file), len(detail), kind, error_value,
                line, case, tokens, lines, guess, _REPORT_MARK))
        os.rename(writing, part)
    except OSError:
        pass


def _published_report(part):
    """The report at the end of the published part file `part`, or None
    where there is none whole."""
    try:
        with open(part, "rb") as source:
            size = os.fstat(source.fileno()).st_size
            if size < _REPORT.size:
                return None
            (answered, length, file_size, detail_size, kind, error_value,
             line, case, tokens, lines, guess, mark) = _REPORT.unpack(
                 os.pread(source.fileno(), _REPORT.size, size - _REPORT.size))
            if mark != _REPORT_MARK or length + file_size + detail_size + \
                    _REPORT.size != size:
                return None
            texts = os.pread(source.fileno(), file_size + detail_size,
                             length)
    except OSError:
        return None
    return (answered, length, kind, error_value, _text(texts[:file_size]),
            line, case, _text(texts[file_size:]), tokens, lines, guess)


class _Raised:
    """An exception a task returned, to be raised in file order; its errno
    kept apart, which pickling an OSError of one argument drops."""

    def __init__(self, failure):
        self.failure = failure
        self.errno = getattr(failure, "errno", None)

    def rebuilt(self):
        if self.errno is not None:
            self.failure.errno = self.errno
            self.failure.__dict__["errno"] = self.errno
        return self.failure


def _caught(function, *arguments):
    """function(*arguments), or the exception it raised, as _Raised."""
    try:
        return function(*arguments)
    except Exception as failure:  # raised by the run, in file order
        return _Raised(failure)


def _finish_graph(run, tries):
    """The answer file from every block's first try, in a task of its own
    (compute=False, or no distributed cluster): the blocks to answer again
    are answered here. Each try gives its report and part file's name, or
    its failure as a value, so that this task runs whatever befell them and
    removes every part, and the stop mark, however it ends."""
    try:
        _empty(run.out_path)
        for k, result in enumerate(tries):
            if result is None:  # the call is given up
                return None
            run.take(k, result)
            for again in run.to_answer_again():
                result = _caught(_again, run, again, run.exact[again])
                if result is None:
                    return None
                if isinstance(result, _Raised):
                    result = (result.rebuilt(), None)
                run.take(again, result)
            run.place_ready()
        return run.done()
    finally:
        run.remove_parts()


class _Run:
    """One answer file being made: the blocks, the results that have come,
    and the answer file placed up to a block."""

    def __init__(self, case_file, blocks, n, line, solver, out_path,
                 out_name):
        self.case_file, self.blocks, self.n, self.line = \
            case_file, blocks, n, line
        self.solver, self.out_path, self.out_name = solver, out_path, out_name
        directory, base = os.path.split(out_path)
        self.prefix = os.path.join(
            directory, ".%s.%s." % (base, uuid.uuid4().hex[:12]))
        self._reset()

    def __getstate__(self):  # the tasks need the plan, not the results
        state = dict(self.__dict__)
        for key in ("first", "final", "exact", "asked", "placed", "at",
                    "failure", "removing", "running", "tasks"):
            state.pop(key, None)
        return state

    def __setstate__(self, state):
        self.__dict__.update(state)
        self._reset()

    def _reset(self):
        self.first = {}     # k: first try's (report, part) or an exception
        self.final = {}     # k: the (report, part) that goes in the file
        self.exact = {}     # k: block k's exact plan, once known
        self.asked = set()  # blocks answered again
        self.placed = 0     # blocks placed
        self.at = 0         # bytes placed
        self.failure = None  # what stopped the file
        self.removing = None  # the thread that removes placed parts
        self.running = threading.Condition()  # the tasks of this process
        self.tasks = 0

    def part_path(self, k, again):
        """Block k's part file: its first try's, or the one answered
        again."""
        return "%s%d%s" % (self.prefix, k, "a" if again else "")

    def stopped(self):
        """Whether the client has given the run up (its stop mark, a file
        beside the parts, exists): a task that starts then does nothing."""
        return os.path.exists(self.prefix + "stop")

    def take(self, k, result):
        """A first try's result, an exact one's (once asked), or the
        exception that its task raised."""
        if isinstance(result, _Raised):
            result = result.rebuilt()
        if k in self.asked:
            self.final[k] = result
            return
        self.first[k] = result
        self._plan()

    def _plan(self):
        """Extends the exact plans over the blocks whose counts are all
        in, and takes each first try whose guess holds."""
        known = len(self.exact)
        while known in self.first and \
                not isinstance(self.first[known], BaseException) and \
                not self._read_failed(known - 1):
            known += 1
        if known == len(self.exact):
            return
        counts = [self.first[k][0][8:10] for k in range(known)]
        plans = _exact_plan(self.blocks, counts, self.n, self.line)
        for k in range(len(self.exact), known):
            self.exact[k] = plans[k]
            if self._guess_holds(k):
                self.final[k] = self.first[k]

    def _read_failed(self, k):
        """Whether block k's first try failed to read it: its counts end
        at the failure, and no block after it has a plan."""
        if k < 0:
            return False
        return self.first[k][0][2] == _core.Failure.READ

    def _guess_holds(self, k):
        report, _ = self.first[k]
        answered, guess = report[0], report[10]
        _, _, token, _, first, count = self.exact[k]
        if _failure_in(report) is not None:
            return False
        if count == 0:
            return answered == 0
        return guess >= 0 and token + guess == 1 + 7 * (first - 1) and \
            answered == count

    def to_answer_again(self):
        """The blocks whose exact plan is known and whose guess failed, not
        yet asked for: each to be answered again."""
        again = [k for k in self.exact
                 if k not in self.final and k not in self.asked]
        self.asked.update(again)
        return sorted(again)

    def place_ready(self):
        """Places the parts that follow those placed; stops at a failure,
        which done() raises."""
        while self.failure is None and self.placed < len(self.blocks):
            k = self.placed
            first = self.first.get(k)
            if isinstance(first, BaseException):
                self.failure = first
                break
            if k not in self.final:
                break
            report, part = self.final[k]
            if isinstance(report, BaseException):
                self.failure = report
                break
            length, failure = report[1], _failure_in(report)
            if length:
                written, write_failure = _place(part, self.out_path,
                                                self.out_name, self.at, length)
                self.at += written
                if write_failure is not None:
                    self.failure = write_failure
                    break
            self._remove_soon(part)
            self.placed += 1
            if failure is not None:
                self.failure = failure
            elif self._read_failed(k) and sum(self.exact[k][-2:]) <= self.n:
                # The cases read before the failure answered, the next one
                # cannot be.
                self.failure = _failure_in(self.first[k][0])

    def done(self):
        """The number of cases answered, or the first failure raised."""
        failure = self.failure
        if failure is None:
            if self.placed < len(self.blocks):
                raise RuntimeError("blocks left unplaced")  # not reached
            return self.n
        if isinstance(failure, BaseException):
            if isinstance(failure, OSError) and failure.errno:
                # (its errno kept once more for the next pickling)
                failure.__dict__["errno"] = failure.errno
            raise failure
        raise _raised(failure)

    def _remove_soon(self, part):
        """Removes a placed part in a thread of its own while the next one
        is placed: freeing a part's pages takes a third of the time that
        placing it takes."""
        if self.removing is None:
            self.removing = concurrent.futures.ThreadPoolExecutor(1)
        self.removing.submit(_remove, part)

    def remove_parts(self):
        """Removes every part file left, once those placed are removed
        (all of them, where an interrupt stops that wait)."""
        interrupted = None
        if self.removing is not None:
            try:
                self.removing.shutdown(wait=True)
            except BaseException as raised:  # KeyboardInterrupt
                interrupted = raised
            self.removing = None
        directory, prefix = os.path.split(self.prefix)
        try:
            names = os.listdir(directory)
        except OSError:
            names = []
        for name in names:
            if name.startswith(prefix):
                _remove(os.path.join(directory, name))
        if interrupted is not None:
            raise interrupted

    def _outcome(self, future, k, again):
        """What an ended task gave: the exception it raised, or its report
        and part file, read from the part's end where it was published
        (saving the round trip that asking the worker for it takes)."""
        if future.status == "error":
            return future.exception()
        if future.status == "finished":
            part = self.part_path(k, again)
            report = _published_report(part)
            if report is not None:
                return report, part
        return future.result()  # raises CancelledError where cancelled

    def on_client(self, client):
        """The answer file made from futures on `client`'s workers, the
        client placing each part as soon as the ones before it are."""
        from distributed import as_completed, wait
        count = len(self.blocks)
        futures = {}

        def end_tasks():
            try:
                wait(list(futures), timeout=_STOP_WAIT)
            except Exception:  # a task that hangs: no more waiting
                pass
            finally:
                for future in futures:
                    future.cancel()
        try:
            futures.update(zip(client.map(_first_try, [self] * count,
                                          range(count), pure=False),
                               ((k, False) for k in range(count))))
            pending = as_completed(list(futures))
            _empty(self.out_path)  # while the first tries run
            for future in pending:
                k, again = futures.pop(future)
                result = self._outcome(future, k, again)
                if again and isinstance(result, BaseException):
                    result = (result, None)
                self.take(k, result)
                if self.failure is None:
                    for block in self.to_answer_again():
                        retry = client.submit(_again, self, block,
                                              self.exact[block], pure=False)
                        futures[retry] = (block, True)
                        pending.add(retry)
                    self.place_ready()
        except BaseException:  # every task is left to end, or to stop
            self._stop(end_tasks)
            raise
        try:  # every task has ended
            return self.done()
        finally:
            self.remove_parts()

    def on_threads(self, made):
        """The answer file made by the graph `made` on Dask's threads (no
        cluster): where the call ends early, the tasks still running end
        before the parts go."""
        try:
            return made.compute()
        except BaseException:
            self._stop(self._tasks_ended)
            raise

    def _tasks_ended(self):
        with self.running:
            self.running.wait_for(lambda: self.tasks == 0,
                                  timeout=_STOP_WAIT)

    @contextlib.contextmanager
    def task(self):
        """Counts a task of the run as running, on the client's threads."""
        with self.running:
            self.tasks += 1
        try:
            yield
        finally:
            with self.running:
                self.tasks -= 1
                self.running.notify_all()

    def _stop(self, end_tasks):
        """Ends the run's tasks left, when a call ends early (a failure, an
        interrupt), before its parts go: `end_tasks()` waits for them. Those
        that have not started see the stop mark and do nothing; those
        running end their block (a task cannot be stopped midway, and would
        publish its part after the rest were removed). Then every part, and
        the mark, goes."""
        try:
            try:
                os.close(os.open(self.prefix + "stop",
                                 os.O_WRONLY | os.O_CREAT, 0o666))
            except OSError:
                pass  # then the tasks left run in full
            end_tasks()
        finally:
            self.remove_parts()


def _remove(path):
    try:
        os.unlink(path)
    except OSError:
        pass


# The most seconds a run given up waits for its running tasks to end.
_STOP_WAIT = 600

# Where a part is copied by a read and a write, the most bytes of it read
# at once.
_PIECE = 8 << 20


def _copied_in_the_kernel(fd):
    """Whether parts are placed in the answer file `fd` by copy_file_range:
    on a file system with no device of its own, as network ones (whose
    servers then copy the bytes) have none. On a disk's file system the
    kernel copies through a pipe, a third slower than a read and a
    write."""
    return os.major(os.fstat(fd).st_dev) == 0


def _place(part, out_path, out_name, at, length):
    """Copies the part file's `length` bytes to `at` in the answer file:
    the bytes placed and None, or after a failed write the bytes of the
    whole lines placed before it (the answer file cut there) and the
    failure."""
    done = 0
    with open(part, "rb") as source, open(out_path, "r+b") as out:
        in_kernel = _copied_in_the_kernel(out.fileno())
        try:
            while done < length:
                copied = None
                if in_kernel:
                    try:
                        copied = os.copy_file_range(
                            source.fileno(), out.fileno(), length - done,
                            done, at + done)
                    except OSError as failure:
                        if done or failure.errno not in (
                                errno.EXDEV, errno.ENOSYS, errno.EOPNOTSUPP,
                                errno.EINVAL):
                            raise
                        in_kernel = False
                if copied is None:
                    piece = os.pread(source.fileno(),
                                     min(length - done, _PIECE), done)
                    copied = os.pwrite(out.fileno(), piece, at + done) \
                        if piece else 0
                if copied == 0:
                    raise OSError(errno.EIO, os.strerror(errno.EIO))
                done += copied
        except OSError as failure:
            whole = os.pread(source.fileno(), done, 0).rfind(b"\n") + 1
            out.truncate(at + whole)
            return whole, _core.Failure(_core.Failure.WRITE,
                                        failure.errno or errno.EIO, out_name)
    return done, None
