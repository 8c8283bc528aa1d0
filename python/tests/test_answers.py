"""zq.full and zq.partial: the programs' answers, on any layout of cases."""

import numpy as np
import pytest

import zq
from conftest import run_program, runs_beside, tool


@pytest.mark.parametrize("kind,n,seed", [
    ("adversarial", 20000, 1), ("adversarial", 5000, 2),
    ("tangent", 20000, 3), ("mixed", 5000, 4),
])
def test_full_is_what_zq_full_writes(case_file, tmp_path, kind, n, seed):
    path = case_file(kind, n, seed)
    status, err, out = run_program(tool("ZQ_FULL"), tmp_path, path.read_text())
    assert (status, err) == (0, "")
    want = np.array([line == "YES" for line in out.splitlines()])
    got = zq.full(zq.read(path))
    assert got.dtype == np.bool_ and got.shape == (n,)
    assert np.array_equal(got, want)
    assert 0 < want.sum() < n  # both answers occur


@pytest.mark.parametrize("kind,seed", [("adversarial", 5), ("tangent", 6)])
def test_partial_is_what_zq_partial_writes(case_file, tmp_path, kind, seed):
    cases = zq.read(case_file(kind, 4000, seed))
    got = zq.partial(cases)
    assert got.dtype == np.int8
    assert set(np.unique(got)) <= {-1, 0, 1}
    # Where an end is inside, zq_partial answers; the answer is zq_full's.
    answered = cases[got != -1]
    if len(answered) == 3:  # zq_partial's fixed reply to a count of 3
        answered = answered[:2]
    text = "%d\n" % len(answered) + "".join(
        " ".join(repr(v) for v in row) + "\n" for row in answered)
    status, err, out = run_program(tool("ZQ_PARTIAL"), tmp_path, text)
    assert (status, err) == (0, "")
    assert out.splitlines() == ["YES" if a else "NO"
                                for a in got[got != -1][:len(answered)]]
    assert np.array_equal(got[got != -1] == 1, zq.full(cases)[got != -1])
    # Where none is, it stops: such a case alone is refused.
    if np.any(got == -1):
        row = cases[got == -1][0]
        status, err, _ = run_program(
            tool("ZQ_PARTIAL"), tmp_path,
            "1\n" + " ".join(repr(v) for v in row) + "\n")
        assert status == 1 and "no end lies strictly inside" in err


TABLE = np.array([
    [0, 0, 5, 1, 1, 2, 2],       # both ends inside: YES
    [0, 0, 5, 1, 1, 10, 10],     # one inside: NO
    [0, 0, 1, 2, 0, 0, 2],       # passes outside: YES
    [0, 0, 1, -2, 0.5, 2, 0.5],  # crosses: NO
    [0, 0, 5, -1, 7, 7, 1],      # touches at (3, 4): the search says NO
    [0, 0, 5, -1, 7, 19, -8],    # touches at (3, 4): the search says YES
    [0, 0, -1, 0, 0, 0, 0],      # negative radius: YES
    [0, 0, 0, 1, 1, 2, 2],       # zero radius, nothing inside: YES
], dtype=np.float64)
FULL = np.array([True, False, True, False, False, True, True, True])
PARTIAL = np.array([1, 0, -1, -1, -1, -1, -1, -1], dtype=np.int8)


def layouts():
    wide = np.zeros((len(TABLE), 10))
    wide[:, 2:9] = TABLE
    every_other = np.zeros((2 * len(TABLE), 7))
    every_other[::2] = TABLE
    return {
        "C order": TABLE,
        "Fortran order": np.asfortranarray(TABLE),
        "columns of a wider array": wide[:, 2:9],
        "every other row": every_other[::2],
        "reversed twice": TABLE[::-1][::-1],
        "float32": TABLE.astype(np.float32),
        "list of rows": TABLE.tolist(),
        "read-only": np.frombuffer(TABLE.tobytes()).reshape(-1, 7),
    }


@pytest.mark.parametrize("name", list(layouts()))
def test_every_layout_answers_alike(name):
    cases = layouts()[name]
    assert np.array_equal(zq.full(cases), FULL)
    assert np.array_equal(zq.partial(cases), PARTIAL)


def test_integers_read_as_numbers():
    cases = np.array([[0, 0, 5, 1, 1, 2, 2], [0, 0, 1, 2, 0, 0, 2]])
    assert cases.dtype.kind == "i"
    assert zq.full(cases).tolist() == [True, True]


def test_pandas_frame():
    pandas = pytest.importorskip("pandas", reason="pandas is not installed")
    frame = pandas.DataFrame(TABLE, columns="cx cy r x1 y1 x2 y2".split())
    assert np.array_equal(zq.full(frame), FULL)
    assert np.array_equal(zq.partial(frame[::1]), PARTIAL)


def test_no_cases():
    for cases in (np.zeros((0, 7)), np.zeros((0, 7), order="F")):
        assert zq.full(cases).shape == (0,)
        assert zq.full(cases).dtype == np.bool_
        assert zq.partial(cases).shape == (0,)


def test_many_windows_at_every_offset():
    # Many windows of cases, the last one short, in two layouts.
    which = np.random.default_rng(8).integers(0, len(TABLE), 5000)
    cases, want = TABLE[which], FULL[which]
    assert np.array_equal(zq.full(cases), want)
    assert np.array_equal(zq.full(np.asfortranarray(cases)), want)
    assert np.array_equal(zq.partial(cases[::-1]), PARTIAL[which][::-1])


@pytest.mark.parametrize("cases,message", [
    (np.zeros((3, 6)), r"shape \(\.\.\., 7\).*got shape \(3, 6\)"),
    (np.zeros(6), r"got shape \(6,\)"),
    (np.zeros((2, 0)), r"got shape \(2, 0\)"),
    (np.zeros((2, 7, 1)), r"got shape \(2, 7, 1\)"),
    (np.float64(1), r"got shape \(\)"),
    ([[1, 2, 3], [1, 2]], r"inhomogeneous|sequence"),
])
def test_wrong_shape_is_a_value_error(cases, message):
    for call in (zq.full, zq.partial):
        with pytest.raises(ValueError, match=message):
            call(cases)


@pytest.mark.parametrize("cases", [
    np.array([["0"] * 7]),
    [[0, 0, 5, 1, 1, 2, None]],
    np.zeros((1, 7), dtype=np.complex128),
    [[object()] * 7],
])
def test_values_that_are_not_numbers_are_a_type_error(cases):
    with pytest.raises(TypeError, match="cases must be numbers"):
        zq.full(cases)


# The interpreter lock is released while the cases are answered: another
# thread runs on during a long call. Tangents, which the search settles,
# for full; cases with an end inside, in Fortran order, for partial.
@pytest.mark.parametrize("answer,case", [
    (zq.full, [0, 0, 5, -1, 7, 7, 1]),
    (zq.partial, [0, 0, 5, 1, 1, 10, 10]),
])
def test_another_thread_runs_while_cases_are_answered(answer, case):
    cases = np.asfortranarray(np.tile(np.array(case, dtype=np.float64),
                                      (1 << 19, 1)))
    assert runs_beside(lambda: answer(cases))


# The compiled calls under the package check what they are given as the
# package's own calls do: a case of other than 7 numbers, or cases of
# another shape, is a ValueError (never a read past the array), and values
# that are not numbers a TypeError.
@pytest.mark.parametrize("call,values,error", [
    ("search_end", np.zeros(6), ValueError),
    ("search_end", np.zeros((1, 7)), ValueError),
    ("nearest_point", np.zeros(8), ValueError),
    ("nearest_point", np.zeros(6), ValueError),
    ("full", np.zeros((2, 6)), ValueError),
    ("full", np.zeros(7), ValueError),
    ("partial", np.zeros((2, 8)), ValueError),
    ("partial", np.zeros((2, 7, 1)), ValueError),
    ("search_end", np.zeros(7, dtype=np.complex128), TypeError),
    ("nearest_point", np.array(["a"] * 7), TypeError),
    ("full", np.zeros((2, 7), dtype=object), TypeError),
    ("partial", np.array([["a"] * 7]), TypeError),
])
def test_the_compiled_calls_check_their_arguments(call, values, error):
    with pytest.raises(error):
        getattr(zq._core, call)(values)


def test_the_compiled_calls_read_a_strided_case_where_it_lies():
    spread = np.zeros(14)
    spread[::2] = [0, 0, 5, -1, 7, 19, -8]
    for call in ("search_end", "nearest_point"):
        got = getattr(zq._core, call)(spread[::2])
        assert got == getattr(zq._core, call)(np.ascontiguousarray(spread[::2]))
