"""How a case file is cut into blocks, and which cases each block holds:
pure functions of the sizes and the counts, run on the client.

A block is (offset, size), a range of the bytes after the count. Its phase
is (the index of its first token, the count being token 0, and the line it
begins on), the sum of the counts of the blocks before it; its plan says
which cases start in it (zq._core.cases_begun), so that every case is
answered by the block where its first token lies.
"""

import operator
from typing import List, NamedTuple, Optional, Sequence, Tuple, Union

from dask.utils import parse_bytes

from .. import _core

# (offset, size) of a block of the file's bytes.
Block = Tuple[int, int]
# A block's counts: the token starts and the line ends of its bytes.
Counts = Tuple[int, int]


class BlockPlan(NamedTuple):
    """Exactly which cases a block holds, once the counts before it are
    known: the block, its phase, its first case (from 1) and how many
    start in it."""

    offset: int
    size: int
    token: int
    line: int
    first: int
    cases: int


def block_size(blocksize: Union[int, str, None]) -> Optional[int]:
    """The most bytes a block, from full_file()'s `blocksize`: an int, a
    string that Dask parses ("64 MiB"), or None for one block."""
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


def blocks(start: int, end: int, size: Optional[int],
           workers: int) -> List[Block]:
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


def finer_tail(blocks: List[Block], workers: int) -> List[Block]:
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


def phases(counts: Sequence[Counts], line: int) -> List[Tuple[int, int]]:
    """The phase, (first token, line), of each block and of what follows
    the last one counted, from the counts of those before it."""
    tokens, found = _core.case_start_token(1), []  # token 0 is the count
    for token_count, line_count in counts:
        found.append((tokens, line))
        tokens += token_count
        line += line_count
    found.append((tokens, line))
    return found


def exact_plan(blocks: Sequence[Block], counts: Sequence[Counts], n: int,
               line: int) -> List[BlockPlan]:
    """The plan of each block of the first len(counts); the file's last
    block takes the cases that never start, so that a short file fails as
    the programs fail. A block's first case is the first to start at or
    after its first token."""
    found = phases(counts, line)
    firsts = [min(_core.cases_begun(token) + 1, n + 1) for token, _ in found]
    if len(counts) == len(blocks):
        firsts[-1] = n + 1
    return [BlockPlan(offset, size, token, at_line, first, end - first)
            for (offset, size), (token, at_line), first, end
            in zip(blocks, found, firsts, firsts[1:])]


def guess_holds(answered: int, failed: bool, guess: int,
                plan: BlockPlan) -> bool:
    """Whether a block's first try, which answered `answered` cases from
    its guessed start (`guess` tokens into the block, -1 where none) and
    met a failure where `failed`, answered exactly the cases of its
    plan."""
    if failed:
        return False
    if plan.cases == 0:
        return answered == 0
    return guess >= 0 and \
        plan.token + guess == _core.case_start_token(plan.first) and \
        answered == plan.cases
