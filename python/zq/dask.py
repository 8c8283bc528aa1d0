"""A case file answered on a Dask cluster, each worker reading its own part.

    >>> import zq.dask
    >>> from dask.distributed import Client
    >>> client = Client("tcp://scheduler:8786")      # or a LocalCluster
    >>> answers = zq.dask.full_file("/shared/cases.in")  # a dask array
    >>> answers.sum().compute()
    >>> zq.dask.full_file("/shared/cases.in", "/shared/cases.out")

The file is cut into blocks of bytes after the case count. A first pass
counts the token starts and line ends of each block (no number is
converted), and their sums give each block its phase: the index of the
first token that starts in it and the line it begins on. A second pass
answers, block by block, the cases whose first token starts in it, reading
on past its end as far as its last case needs; the block that holds the
file's end also takes the cases that never start, so that a file shorter
than its count fails as the programs fail. Each pass is one task a block,
run by the workers; the tasks hold the file's path, offsets and small
integers, never cases, and each opens the file itself, so that every worker
must be able to open `path` (a local file on one machine, shared storage on
many). The client reads only the count.

The answers and the messages are those of zq_full and zq_partial, and of
zq.read: a fault raises ValueError with the message of the first failure in
the file, whichever worker met it; a file that cannot be opened or read
raises OSError. Every task can run again with the same result, so a worker
lost midway changes nothing: Dask runs its tasks again elsewhere.

Needs Dask's array package (Debian: python3-dask); a cluster of processes
or machines needs its distributed package too (python3-distributed).
"""

import operator
import os
import sys

import dask
import dask.array as da
import numpy as np
from dask.utils import parse_bytes

from . import _core

__all__ = ["full_file", "partial_file"]

# The solvers, as zq._core.answer_part names them: zq_full's; zq_partial's,
# which stops at a case with no end inside; and the endpoint rule that gives
# such a case 2 and goes on.
_FULL, _PARTIAL, _PARTIAL_KEEPING = 0, 1, 2
_NO_END_INSIDE = 2
# zq_partial's reply to a count of 3, on standard output.
_COUNT_THREE_REPLY = "NO\nNO\nYES\n"


def full_file(path, output=None, blocksize="64 MiB"):
    """The answers of zq_full for the case file `path`, computed by Dask.

    Without `output`: a dask array of bool, shape (n,) for the file's count
    n, True where zq_full writes YES, with one chunk for each block of
    `blocksize` bytes (an int, or a string such as "64 MiB") in which cases
    start; computing it raises ValueError with zq.read's message when the
    file has a fault (a chunk before the fault's block computes alone). The
    first pass, which finds each block's phase, has run by the time it
    returns.

    With `output`: the workers write the answer file there, byte for byte
    what zq_full writes, each block's answers at their place; returns the
    number of cases answered. The file is created, or emptied, first; after
    a fault it holds the answers before it, as zq_full leaves zq.out, and
    the fault is raised. `output` must be a file that every worker can
    write, and not `path` itself.

    The tasks run on the scheduler that Dask uses by default: the Client
    made last, where there is one.
    """
    return _answer_file(path, output, blocksize, partial=False)


def partial_file(path, output=None, blocksize="64 MiB"):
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
    return _answer_file(path, output, blocksize, partial=True)


def _names(path):
    path = os.fspath(path)
    return os.fsencode(path), os.fsdecode(path)


def _block_size(blocksize):
    size = (parse_bytes(blocksize) if isinstance(blocksize, str)
            else operator.index(blocksize))
    if size < 1:
        raise ValueError("blocksize must be at least 1 byte, got %d" % size)
    return size


def _start_output(path, name, output, out_name):
    """Empties `output` as the programs empty zq.out: at the start, first
    refusing the case file itself."""
    try:
        same = os.path.samefile(path, output)
    except OSError:
        same = False
    if same:
        raise ValueError("%s is the same file as %s; both are left as they "
                         "are" % (out_name, name))
    os.close(os.open(output, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o666))


def _answer_file(path, output, blocksize, partial):
    size = _block_size(blocksize)
    case_path, name = _names(path)
    if output is not None:
        out_path, out_name = _names(output)
        _start_output(case_path, name, out_path, out_name)
    n, start, line = _core.case_count(case_path, name)
    if output is not None and partial and n == 3:
        sys.stdout.write(_COUNT_THREE_REPLY)
        sys.stdout.flush()
        return 0
    if n <= 0:
        if output is not None:
            return 0
        return da.zeros((0,), dtype=np.int8 if partial else np.bool_,
                        chunks=(0,))
    blocks = _blocks(start, os.stat(case_path).st_size, size)
    counts = dask.compute(*[dask.delayed(_count_block)(case_path, name, *b)
                            for b in blocks])
    # The blocks in which cases start (the last one at least): one part, and
    # one chunk, each. (Their phases are known on the client: a task of the
    # sums that every part depended on would draw all the parts to the
    # worker that ran it.)
    plan = [block for block in _plan_blocks(blocks, counts, n, line)
            if block[-1] > 0]
    if output is None:
        solver = _PARTIAL_KEEPING if partial else _FULL
    else:
        solver = _PARTIAL if partial else _FULL
    parts = [dask.delayed(_answer_block)(case_path, name, solver, n, block)
             for block in plan]
    # The first failure in file order, and where each block's lines go: from
    # the parts' summaries alone, which are all that travel to it.
    layout = dask.delayed(_layout)([part[1] for part in parts])
    if output is None:
        dtype = np.int8 if partial else np.bool_
        return da.concatenate([
            da.from_delayed(dask.delayed(_chunk)(part, layout, k, solver),
                            shape=(block[-1],), dtype=dtype)
            for k, (part, block) in enumerate(zip(parts, plan))])
    writes = [dask.delayed(_write_block)(out_path, out_name, part, layout, k)
              for k, part in enumerate(parts)]
    # Every block's write ends before the call does, a failed one too.
    done, *wrote = dask.compute(layout, *writes)
    _end_at_first_write_failure(out_path, done, wrote)
    _raise_failure(done["failure"])
    return done["answered"]


def _blocks(start, end, size):
    """(offset, size) of each block of the bytes [start, end); one empty
    block where there are none."""
    if start >= end:
        return [(start, 0)]
    return [(at, min(size, end - at)) for at in range(start, end, size)]


def _plan_blocks(blocks, counts, n, line):
    """Each block's phase and cases from the first pass's counts:
    (offset, size, first token, line, first case, case count)."""
    tokens = 1  # token 0 is the count
    phases = []
    for (token_count, line_count) in counts:
        phases.append((tokens, line))
        tokens += token_count
        line += line_count
    # Case c's first token is token 1 + 7 (c - 1): the first case to start
    # at or after a block's first token.
    firsts = [min((token + 5) // 7 + 1, n + 1) for token, _ in phases]
    # The last block takes the cases that never start: the end reads there.
    ends = firsts[1:] + [n + 1]
    return [(offset, size, token, at_line, first, end - first)
            for (offset, size), (token, at_line), first, end
            in zip(blocks, phases, firsts, ends)]


def _count_block(path, name, offset, size):
    return _core.count_part(path, name, offset, size)


def _answer_block(path, name, solver, total, block):
    """A block's answers, and their summary: (count, bytes of their lines,
    failure, whether it was one of reading)."""
    offset, size, tokens, line, first, count = block
    answers, failure, read_failed = _core.answer_part(
        path, name, offset, size, tokens, line, first, count, total, solver)
    length = 3 * len(answers) + int(np.count_nonzero(answers == 1))
    return answers, (len(answers), length, failure, read_failed)


def _layout(summaries):
    """The first failure in file order, as (message, read failed) or None,
    and the block that holds it; the cases answered before it; and where
    each block's lines go in the answer file, up to that block (None after
    it)."""
    offsets, lengths = [], []
    at = answered = 0
    failure = failed_block = None
    for k, (count, length, message, read_failed) in enumerate(summaries):
        lengths.append(length)
        if failure is not None:
            offsets.append(None)
            continue
        offsets.append(at)
        at += length
        answered += count
        if message:
            failure, failed_block = (message, read_failed), k
    return {"failure": failure, "failed_block": failed_block,
            "answered": answered, "offsets": offsets, "lengths": lengths}


def _raise_failure(failure):
    if failure is not None:
        message, read_failed = failure
        raise (OSError if read_failed else ValueError)(message)


def _chunk(part, layout, k, solver):
    """Block k's answers as the array holds them; the first failure of the
    file where it is in this block or before it."""
    if layout["failed_block"] is not None and k >= layout["failed_block"]:
        _raise_failure(layout["failure"])
    answers = part[0]
    if solver == _FULL:
        return answers.view(np.bool_)
    answers = answers.view(np.int8).copy()
    answers[answers == _NO_END_INSIDE] = -1
    return answers


def _write_block(path, name, part, layout, k):
    """Writes block k's lines at their place; nothing after a failure.
    Returns the OSError that stopped the write, if one did."""
    answers = part[0]
    offset = layout["offsets"][k]
    if offset is not None and len(answers):
        try:
            _core.write_answers(path, name, offset, answers)
        except OSError as failure:
            return failure
    return None


def _end_at_first_write_failure(path, layout, wrote):
    """Where a block's write failed, leaves the answer file as zq_full
    leaves it on a failed write, whole lines up to the failure and nothing
    after (the blocks after it may have written theirs), and raises it."""
    for k, failure in enumerate(wrote):
        if failure is None:
            continue
        start = layout["offsets"][k]
        try:
            with open(path, "r+b") as out:
                out.seek(start)
                # What reached the file, up to the hole where it stopped.
                reached = out.read(layout["lengths"][k]).split(b"\0", 1)[0]
                out.truncate(start + reached.rfind(b"\n") + 1)
        except OSError:
            pass  # the failure itself says what is wrong with the file
        raise failure
