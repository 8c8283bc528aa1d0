"""Cases as numpy and pandas hold them: shapes (..., 7) answered in shape
(...), missing values refused with the case and the column, pandas'
nullable dtypes read as floats, and a DataFrame answered on its index."""

import numpy as np
import pytest

import zq
from conftest import run_program, tool

NAMES = ["cx", "cy", "r", "x1", "y1", "x2", "y2"]
# YES by the ends, NO by the ends, a tangent the search says YES for, one
# it says NO for: every answer differs from its neighbour's.
CASES = np.array([[0, 0, 5, 1, 1, 2, 2], [0, 0, 5, 1, 1, 10, 10],
                  [0, 0, 5, -1, 7, 19, -8], [0, 0, 5, -1, 7, 7, 1]],
                 dtype=np.float64)
FULL = np.array([True, False, True, False])
PARTIAL = np.array([1, 0, -1, -1], dtype=np.int8)


@pytest.mark.parametrize("shape", [(4,), (2, 2), (1, 4, 1), (4, 1, 1)])
def test_any_leading_shape_is_answered_in_that_shape(shape):
    cases = CASES.reshape(shape + (7,))
    for call, want in ((zq.full, FULL), (zq.partial, PARTIAL)):
        got = call(cases)
        assert got.shape == shape and got.dtype == want.dtype
        assert np.array_equal(got.ravel(), want)
    # A view of another layout, by strides, in the same shape.
    wide = np.zeros(shape + (9,))
    wide[..., 1:8] = cases
    assert np.array_equal(zq.full(wide[..., 1:8]).ravel(), FULL)


@pytest.mark.parametrize("shape", [(0, 7), (2, 0, 7), (0, 3, 7)])
def test_no_cases_in_any_shape(shape):
    assert zq.full(np.zeros(shape)).shape == shape[:-1]
    assert zq.partial(np.zeros(shape)).shape == shape[:-1]


def test_one_case_is_a_numpy_scalar():
    for case, full, partial in zip(CASES, FULL, PARTIAL):
        yes = zq.full(case)
        assert isinstance(yes, np.bool_) and yes == full
        mark = zq.partial(list(case))
        assert isinstance(mark, np.int8) and mark == partial


# The first and the last case of each window of 1024 that the compiled call
# answers and watches at a time (the last window shorter), and one inside a
# window.
WINDOW_EDGES = [0, 1023, 1024, 1500, 2047, 2048, 3000]


# Every column, in the first and the last of many cases and at each window's
# edges, in a C-order array and in a strided view.
@pytest.mark.parametrize("column", range(7))
@pytest.mark.parametrize("row", WINDOW_EDGES)
@pytest.mark.parametrize("value,shown", [
    (np.nan, "nan"), (np.inf, "inf"), (-np.inf, "-inf")])
def test_a_missing_value_is_refused_with_its_case_and_column(
        row, column, value, shown):
    cases = np.tile(CASES, (751, 1))[:3001]
    cases[row, column] = value
    message = "^case %d: %s is %s$" % (row, NAMES[column], shown)
    for layout in (cases, np.asfortranarray(cases)):
        for call in (zq.full, zq.partial):
            with pytest.raises(ValueError, match=message):
                call(layout)


@pytest.mark.parametrize("first,then", [
    ((2047, 6), (2048, 0)),  # the last case of a window, the next's first
    ((1024, 2), (1024, 5)),  # two in one case
    ((1023, 0), (2047, 6)),  # in two windows
])
def test_the_first_missing_value_is_the_one_named(first, then):
    cases = np.tile(CASES, (751, 1))[:3001]
    cases[then] = np.nan
    cases[first] = -np.inf
    message = "^case %d: %s is -inf$" % (first[0], NAMES[first[1]])
    for layout in (cases, np.asfortranarray(cases)):
        for call in (zq.full, zq.partial):
            with pytest.raises(ValueError, match=message):
                call(layout)


@pytest.mark.parametrize("row,column", [(0, 0), (1023, 4), (3000, 6)])
def test_a_masked_value_is_refused_as_missing(row, column):
    # The value under the mask is a case's own, answered where unmasked.
    cases = np.ma.masked_array(np.tile(CASES, (751, 1))[:3001])
    cases[3000, 6] = np.nan  # at or after it: the mask's is the first
    cases[row, column] = np.ma.masked
    message = "^case %d: %s is masked$" % (row, NAMES[column])
    for call in (zq.full, zq.partial):
        with pytest.raises(ValueError, match=message):
            call(cases)
    shaped = np.ma.masked_array(CASES.reshape(2, 2, 7).astype(np.int64),
                                mask=False)
    shaped[1, 0, 2] = np.ma.masked
    with pytest.raises(ValueError, match=r"^case \(1, 0\): r is masked$"):
        zq.full(shaped)
    # Nothing masked: the values answered as they are.
    assert np.array_equal(zq.full(np.ma.masked_array(CASES)), FULL)
    assert np.array_equal(zq.partial(np.ma.masked_array(
        CASES, mask=np.zeros_like(CASES, dtype=bool))), PARTIAL)


def test_objects_are_numbers_where_numpy_makes_floats_of_them():
    from decimal import Decimal
    from fractions import Fraction
    objects = CASES.astype(object)
    objects[0, 3] = Decimal("1")
    objects[1, 2] = Fraction(5)
    objects[2, 0] = np.float32(0)
    for call, want in ((zq.full, FULL), (zq.partial, PARTIAL)):
        assert np.array_equal(call(objects), want)
        assert np.array_equal(call(objects.tolist()), want)
    objects[3, 5] = np.nan
    with pytest.raises(ValueError, match="^case 3: x2 is nan$"):
        zq.full(objects)
    # What numpy refuses, and None (which it makes NaN), refused as values
    # that are not numbers.
    for value in ("five", object(), [1, 2], None):
        objects[3, 5] = value
        with pytest.raises(TypeError, match="^cases must be numbers"):
            zq.full(objects)


# Finite cases whose ends lie so far from the centre, or so far apart, that
# a distance or a difference of coordinates overflows, or whose radii add up
# past the largest double: the compiled call's watch for missing values
# takes them for one, and its scan finds none.
OVERFLOWING = np.array([
    [0, 0, 1e300, 1e300, 1e300, -1e300, 5],
    [1.7976931348623157e308, 0, 1.7976931348623157e308,
     -1.7976931348623157e308, 0, 1.7976931348623157e308, 0],
    [0, 0, 1, 1e155, 0, -1e155, 0],
    [-1e300, -1e300, 1e-300, 1e300, 1e300, 1e300, -1e300],
    [0, 0, 1e200, 1e160, 0, 0, 1e160],
    [0, 0, 1.7976931348623157e308, 1, 1, 2, 2],
])


def test_finite_cases_whose_distances_overflow_are_answered(tmp_path):
    cases = np.tile(CASES, (751, 1))[:3001]
    for i, row in enumerate(WINDOW_EDGES):
        cases[row] = OVERFLOWING[i % len(OVERFLOWING)]
    text = "%d\n" % len(cases) + "".join(
        " ".join(repr(v) for v in case) + "\n" for case in cases)
    status, err, out = run_program(tool("ZQ_FULL"), tmp_path, text)
    assert (status, err) == (0, "")
    want = np.array([line == "YES" for line in out.splitlines()])
    assert want[WINDOW_EDGES].any() and not want[WINDOW_EDGES].all()
    for layout in (cases, np.asfortranarray(cases)):
        assert np.array_equal(zq.full(layout), want)
        marks = zq.partial(layout)
        assert np.array_equal(marks[marks != -1] == 1, want[marks != -1])
        assert (marks[WINDOW_EDGES] != -1).any()


def test_a_missing_value_is_named_by_its_index_in_any_shape():
    cases = np.tile(CASES, (6, 1)).reshape(2, 3, 4, 7)
    cases[1, 2, 0, 4] = np.nan
    with pytest.raises(ValueError, match=r"^case \(1, 2, 0\): y1 is nan$"):
        zq.full(cases)
    one = CASES[0].copy()
    one[6] = np.inf
    with pytest.raises(ValueError, match="^case 0: y2 is inf$"):
        zq.full(one)


pd = pytest.importorskip("pandas", reason="pandas is not installed")


def frame(dtype="float64", index=None):
    return pd.DataFrame(CASES, columns=NAMES, index=index).astype(dtype)


@pytest.mark.parametrize("dtype", ["float64", "Float64", "Float32", "int64",
                                   "Int64", "Int32"])
def test_a_frame_is_answered_on_its_index(dtype):
    index = pd.Index([10, 5, 7, 3], name="id")
    cases = frame(dtype, index)
    if dtype.lower().startswith("int"):
        cases = pd.DataFrame(
            [[0, 0, 5, 1, 1, 2, 2], [0, 0, 5, 1, 1, 10, 10]] * 2,
            columns=NAMES, index=index).astype(dtype)
        want_full, want_partial = [True, False] * 2, [1, 0] * 2
    else:
        want_full, want_partial = FULL, PARTIAL
    got = zq.full(cases)
    assert isinstance(got, pd.Series) and got.name == "answer"
    assert got.index.equals(index) and got.dtype == np.bool_
    assert list(got) == list(want_full)
    got = zq.partial(cases[NAMES[::-1]])  # by name, in any order
    assert got.index.equals(index) and got.dtype == np.int8
    assert list(got) == list(want_partial)


@pytest.mark.parametrize("row", [0, 3])
@pytest.mark.parametrize("column", range(7))
def test_a_missing_value_in_a_frame_names_its_index_and_column(row, column):
    cases = frame("Float64", pd.Index(["a", "b", "c", "d"]))
    cases.iloc[row, column] = pd.NA
    label = "abcd"[row]
    with pytest.raises(ValueError, match="^case '%s': %s is missing" % (
            label, NAMES[column])):
        zq.full(cases)
    cases = frame("float64", pd.Index(["a", "b", "c", "d"]))
    cases.iloc[row, column] = np.nan
    with pytest.raises(ValueError, match="^case '%s': %s is nan$" % (
            label, NAMES[column])):
        zq.partial(cases)


def test_a_series_of_one_case_is_a_scalar():
    for case, full, partial in zip(CASES, FULL, PARTIAL):
        named = pd.Series(case, index=NAMES)[NAMES[::-1]]  # by name
        assert isinstance(zq.full(named), np.bool_) and zq.full(named) == full
        assert zq.partial(pd.Series(case).astype("Float64")) == partial
    assert zq.full(frame().iloc[2]) == FULL[2]
    with pytest.raises(ValueError, match="y2 is missing"):
        zq.full(pd.Series(list(CASES[0][:6]) + [pd.NA],
                          index=NAMES, dtype="Float64"))


def test_a_frame_of_objects_is_read_as_numpy_converts_them():
    from decimal import Decimal
    objects = frame().astype(object)
    objects.iloc[0, 3] = Decimal("1")
    got = zq.full(objects)
    assert got.dtype == np.bool_ and list(got) == list(FULL)
    assert zq.partial(objects.iloc[1]) == PARTIAL[1]
    objects.iloc[2, 6] = pd.NA
    with pytest.raises(ValueError, match="^case 2: y2 is missing"):
        zq.full(objects)
    objects.iloc[2, 6] = "five"
    with pytest.raises(TypeError, match="^cases must be numbers"):
        zq.full(objects)


def test_a_column_that_is_not_numbers_is_a_type_error():
    cases = frame().astype({"r": "string"})
    with pytest.raises(TypeError, match="cases must be numbers"):
        zq.full(cases)
