"""zq.dask's planning, as pure functions of sizes and counts, without a
cluster: the blocks a file is cut into, which cases each block holds once
the counts before it are known, and whether a block's guess held."""

import pytest

pytest.importorskip("dask.array", reason="dask is not installed")

import zq._core  # noqa: E402
from zq.dask import _plan  # noqa: E402  (needs dask)


def case_starts(n):
    """The token (the count being token 0) where each case 1..n starts,
    laid out one by one: a case is 7 tokens after the count."""
    starts, token = [], 1
    for _ in range(n):
        starts.append(token)
        token += 7
    return starts


def test_the_case_token_arithmetic_is_the_readers():
    starts = case_starts(30)  # past token 150
    for case, start in enumerate(starts, 1):
        assert zq._core.case_start_token(case) == start
    for tokens in range(150):
        assert zq._core.cases_begun(tokens) == \
            sum(start < tokens for start in starts)


@pytest.mark.parametrize("start,end,size,workers", [
    (5, 5, 10, 3), (5, 4, 10, 3), (0, 100, None, 4), (3, 100, 10, 1),
    (3, 100, 10, 4), (3, 100, 1000, 4), (0, 7, 1, 3), (10, 1000, 7, 5),
])
def test_blocks_cover_the_bytes_in_order(start, end, size, workers):
    blocks = _plan.blocks(start, end, size, workers)
    if end <= start:
        assert blocks == [(start, 0)]
        return
    assert blocks[0][0] == start
    assert all(a + n == b for (a, n), (b, _) in zip(blocks, blocks[1:]))
    assert blocks[-1][0] + blocks[-1][1] == end
    if size is None:
        assert len(blocks) == 1
        return
    assert all(0 < n <= size for _, n in blocks)
    # At least as many as the workers, where the bytes allow it; of one size
    # but the last.
    assert len(blocks) >= min(workers, end - start)
    assert len({n for _, n in blocks[:-1]}) <= 1


@pytest.mark.parametrize("count,workers", [(3, 2), (4, 2), (9, 3), (12, 4)])
def test_a_finer_tail_cuts_the_last_round_in_halves_quarters_eighths(
        count, workers):
    blocks = [(10 + 800 * k, 800) for k in range(count)]
    finer = _plan.finer_tail(blocks, workers)
    if count < 2 * workers:
        assert finer == blocks
        return
    cut = count - workers
    assert finer[:cut] == blocks[:cut]
    tail = [size for _, size in finer[cut:]]
    assert tail == [400] * workers + [200] * workers + [100] * (2 * workers)
    assert finer[-1][0] + finer[-1][1] == blocks[-1][0] + blocks[-1][1]


def brute_plan(blocks, counts, n, line):
    """Each block's plan from the case starts laid out one by one: the
    cases whose first token lies among its tokens, the last block of the
    file taking every case left."""
    starts = case_starts(n)
    plans, token = [], 1
    for k, ((offset, size), (tokens, lines)) in enumerate(zip(blocks,
                                                             counts)):
        last = k == len(blocks) - 1
        mine = [c for c, s in enumerate(starts, 1)
                if token <= s and (last or s < token + tokens)]
        first = mine[0] if mine else (
            plans[-1].first + plans[-1].cases if plans else 1)
        plans.append(_plan.BlockPlan(offset, size, token, line, first,
                                     len(mine)))
        token += tokens
        line += lines
    return plans


@pytest.mark.parametrize("counts", [
    [(7, 1), (7, 1), (7, 1)],        # a case a line, a block a case
    [(14, 2), (0, 0), (7, 1)],       # a block with no token
    [(3, 0), (9, 0), (9, 1)],        # cases cut across the blocks
    [(21, 3), (21, 3), (5, 1)],      # a file short of cases
    [(30, 4), (0, 0), (0, 0)],       # every case in the first block
])
def test_each_case_belongs_to_the_block_where_its_first_token_lies(counts):
    n = 7
    blocks = [(100 * k, 100) for k in range(len(counts))]
    plans = _plan.exact_plan(blocks, counts, n, 2)
    assert plans == brute_plan(blocks, counts, n, 2)
    assert sum(plan.cases for plan in plans) == n
    # Knowing the counts of only the first blocks plans them alone, the
    # cases not yet known to start left to the blocks after.
    first_two = _plan.exact_plan(blocks, counts[:2], n, 2)
    assert first_two[:1] == plans[:1]
    assert len(first_two) == 2


@pytest.mark.parametrize("answered,failed,guess,plan,holds", [
    (3, False, 0, _plan.BlockPlan(0, 9, 1, 1, 1, 3), True),
    (3, False, 7, _plan.BlockPlan(0, 9, 1, 1, 1, 3), False),   # a case late
    (3, False, 6, _plan.BlockPlan(0, 9, 2, 1, 1, 3), False),   # mid-case
    (3, False, 6, _plan.BlockPlan(0, 9, 9, 1, 3, 3), True),    # token 15
    (2, False, 6, _plan.BlockPlan(0, 9, 9, 1, 3, 3), False),   # too few
    (4, False, 6, _plan.BlockPlan(0, 9, 9, 1, 3, 3), False),   # too many
    (3, True, 0, _plan.BlockPlan(0, 9, 1, 1, 1, 3), False),
    (0, False, -1, _plan.BlockPlan(0, 9, 1, 1, 4, 0), True),   # no case
    (1, False, -1, _plan.BlockPlan(0, 9, 1, 1, 4, 0), False),
    (3, False, -1, _plan.BlockPlan(0, 9, 1, 1, 1, 3), False),  # no start
])
def test_a_guess_holds_where_it_answered_exactly_its_plans_cases(
        answered, failed, guess, plan, holds):
    assert _plan.guess_holds(answered, failed, guess, plan) is holds


@pytest.mark.parametrize("blocksize,want", [
    (None, None), (1, 1), ("1 KiB", 1024), ("64 MiB", 64 << 20)])
def test_a_block_size_is_bytes(blocksize, want):
    assert _plan.block_size(blocksize) == want
