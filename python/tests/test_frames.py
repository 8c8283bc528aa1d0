"""pandas DataFrames of cases: by the columns' names, else by position."""

import numpy as np
import pytest

import zq

pd = pytest.importorskip("pandas", reason="pandas is not installed")

NAMES = ["cx", "cy", "r", "x1", "y1", "x2", "y2"]
# Both ends inside (YES), one end inside (NO), a tangent the search says
# YES for, and one it says NO for: a column taken from the wrong place
# changes some answer.
CASES = np.array([[0, 0, 5, 1, 1, 2, 2], [0, 0, 5, 1, 1, 10, 10],
                  [0, 0, 5, -1, 7, 19, -8], [0, 0, 5, -1, 7, 7, 1],
                  [3, -2, 1, 3, -2, 9, 9]], dtype=np.float64)


@pytest.mark.parametrize("order", [
    NAMES, NAMES[::-1], ["x1", "y1", "x2", "y2", "cx", "cy", "r"],
    ["r", "cx", "cy", "y2", "x2", "y1", "x1"]])
def test_named_columns_are_read_by_name(order):
    frame = pd.DataFrame(CASES, columns=NAMES)[order]
    assert np.array_equal(zq.full(frame), zq.full(CASES))
    assert np.array_equal(zq.partial(frame), zq.partial(CASES))
    assert not np.array_equal(zq.full(frame.to_numpy()), zq.full(CASES)) \
        or order == NAMES


def test_other_columns_beside_the_seven_are_left_out():
    frame = pd.DataFrame(CASES, columns=NAMES)
    frame.insert(2, "label", ["a", "b", "c", "d", "e"])
    frame["weight"] = 1.0
    assert np.array_equal(zq.full(frame[NAMES[::-1] + ["label", "weight"]]),
                          zq.full(CASES))


@pytest.mark.parametrize("columns", [
    ["cx", "cy", "r", "x1", "y1", "x2", "z"],
    ["cx", "a", "b", "c", "d", "e", "f"],
    ["r", "cx", "cy", "x1", "y1", "x2", "y2 "]])
def test_some_of_the_names_but_not_all_is_refused(columns):
    frame = pd.DataFrame(CASES, columns=columns)
    with pytest.raises(ValueError, match="not .*(y2|cy)"):
        zq.full(frame)
    with pytest.raises(ValueError):
        zq.partial(frame)


@pytest.mark.parametrize("columns", [
    list(range(7)), list("abcdefg"), ["CX", "CY", "R", "X1", "Y1", "X2", "Y2"]])
def test_a_frame_without_the_names_is_read_by_position(columns):
    frame = pd.DataFrame(CASES, columns=columns)
    assert np.array_equal(zq.full(frame), zq.full(CASES))
