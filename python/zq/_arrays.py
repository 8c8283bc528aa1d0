"""zq.full() and zq.partial(): the answers of cases held in arrays, a
pandas DataFrame or Series, as the compiled calls give them, in the
caller's shape.
"""

import sys
from typing import TYPE_CHECKING, Any, Callable, Protocol, Union, overload

import numpy as np
import numpy.typing as npt

from . import _core

if TYPE_CHECKING:
    import pandas  # type: ignore[import]  # typed where pandas-stubs is


# numpy.ma.getmaskarray, whose own types numpy does not give.
_mask_of: Callable[[Any], Any] = np.ma.getmaskarray


class _Frame(Protocol):
    """A table of cases, as a pandas DataFrame is: answered as a Series on
    its index."""

    @property
    def columns(self) -> Any: ...

    def to_numpy(self, *args: Any, **kwargs: Any) -> Any: ...


class _Row(Protocol):
    """One case, as a pandas Series is: answered as one numpy value."""

    @property
    def index(self) -> Any: ...

    def to_numpy(self, *args: Any, **kwargs: Any) -> Any: ...




_COLUMNS = ("cx", "cy", "r", "x1", "y1", "x2", "y2")


def _by_name(table: Any, names: Any) -> Any:
    """A frame's columns (or a Series' values) in the order of a case when
    they are named so.

    A frame (such as a pandas DataFrame) that has all seven names is taken
    by name, in whatever order they stand; one that has some of them but
    not all is refused; any other is taken by position.
    """
    names = [name for name in names if isinstance(name, str)]
    found = [name for name in _COLUMNS if name in names]
    if len(found) == len(_COLUMNS):
        return table[list(_COLUMNS)]
    if found:
        raise ValueError(
            "the frame names some of the columns cx cy r x1 y1 x2 y2 but "
            "not %s; name all seven, or none to take them by position"
            % " ".join(name for name in _COLUMNS if name not in found))
    return table


def _as_floats(convert: Callable[[], Any]) -> "np.ndarray[Any, Any]":
    # Values of numpy's object dtype converted as np.asarray(x, float64)
    # converts them; what numpy refuses is refused as values that are not
    # numbers.
    try:
        return np.asarray(convert(), dtype=np.float64)
    except (TypeError, ValueError) as refused:
        raise TypeError("cases must be numbers: %s" % refused) from refused


def _numbers(table: Any) -> "np.ndarray[Any, Any]":
    """A pandas DataFrame or Series as float64 values, its nullable dtypes
    (Float64, Int64, boolean) read as floats, its object columns as numpy
    converts them, and pd.NA as NaN."""
    dtypes = table.dtypes if hasattr(table, "columns") else [table.dtype]
    objects = False
    for dtype in dtypes:
        if isinstance(dtype, np.dtype) and dtype == np.dtype(object):
            objects = True
        elif getattr(dtype, "kind", "O") not in "biuf":
            raise TypeError(
                "cases must be numbers, got a column of dtype %s" % dtype)
    if objects:  # its missing values NaN first, then numpy's floats
        return _as_floats(
            lambda: table.to_numpy(dtype=object, na_value=np.nan))
    return np.asarray(table.to_numpy(dtype=np.float64, na_value=np.nan))


class _Cases:
    """Cases as the compiled calls take them, and how to give back their
    answers in the caller's terms."""

    def __init__(self, cases: Any) -> None:
        self.table: Any = None  # the pandas object the cases came from
        self.masked: Any = None  # a masked array's mask, where it has one
        if hasattr(cases, "columns") and hasattr(cases, "to_numpy"):
            self.table = _by_name(cases, cases.columns)
            array = _numbers(self.table)
        elif hasattr(cases, "index") and hasattr(cases, "to_numpy"):
            self.table = _by_name(cases, cases.index)
            array = _numbers(self.table)
        else:
            array = np.asarray(cases)
        if array.dtype.kind == "O":
            # None, which numpy would make NaN, is no number.
            if any(value is None for value in array.flat):
                raise TypeError("cases must be numbers, got None")
            array = _as_floats(lambda: array)
        if isinstance(cases, np.ma.MaskedArray):
            array = self._unmasked(cases, array)
        if array.dtype.kind not in "biuf":
            raise TypeError(
                "cases must be numbers, got an array of dtype %s"
                % array.dtype)
        if array.ndim < 1 or array.shape[-1] != 7:
            raise ValueError(
                "cases must have shape (..., 7), columns cx cy r x1 y1 x2 "
                "y2; got shape %s" % (array.shape,))
        self.shape = array.shape[:-1]
        # A 2-D array is taken as it lies, in any layout; another shape as
        # rows, copied only if numpy must.
        array = array.astype(np.float64, copy=False)
        self.rows = array if array.ndim == 2 else array.reshape(-1, 7)

    def _unmasked(self, cases: Any, array: Any) -> Any:
        # A masked value is a missing one: NaN in a copy of the values, the
        # mask kept to name it.
        mask = _mask_of(cases)
        if not mask.any():
            return array
        self.masked = mask
        array = np.array(array, dtype=np.float64)
        array[mask] = np.nan
        return array

    def answer(self, call: Callable[[Any], Any]) -> Any:
        try:
            answers = call(self.rows)
        except _core.MissingValue as missing:
            index, column, value = missing.args
            raise ValueError("case %s: %s is %s" % (
                self._case(int(index)), column,
                self._missing(int(index), column, value))) from None
        if self.table is not None and hasattr(self.table, "columns"):
            import pandas  # the cases came from it
            return pandas.Series(answers, index=self.table.index,
                                 name="answer")
        if not self.shape:
            return answers[0]
        return answers.reshape(self.shape)

    def _case(self, flat: int) -> str:
        if self.table is not None and hasattr(self.table, "columns"):
            return repr(self.table.index[flat])
        if not self.shape:
            return "0"
        if len(self.shape) == 1:
            return str(flat)
        return str(tuple(int(i) for i in np.unravel_index(flat, self.shape)))

    def _missing(self, flat: int, column: str, value: str) -> str:
        if self.masked is not None and self.masked.reshape(-1, 7)[
                flat, _COLUMNS.index(column)]:
            return "masked"
        # pandas' own missing value, where the cases came from a table.
        if self.table is not None:
            at = _COLUMNS.index(column)
            held = (self.table.iloc[flat, at] if hasattr(self.table, "columns")
                    else self.table.iloc[at])
            if held is getattr(sys.modules.get("pandas"), "NA", object()):
                return "missing (<NA>)"
        return value



_PARAMETERS = """
    Parameters
    ----------
    cases : array_like, pandas.DataFrame or pandas.Series
        Anything numpy turns into a float64 array of shape (..., 7), seven
        numbers cx cy r x1 y1 x2 y2 a case (a numpy array in any layout is
        read where it lies); a pandas DataFrame, read by the columns' names
        when it has all seven, else by position, nullable dtypes too; or a
        Series of one case.
"""

_RAISES = """
    Raises
    ------
    ValueError
        A wrong shape, or a missing value (NaN, an infinity, pd.NA, a masked
        entry), naming the case and the column ("case 42: y2 is nan").
    TypeError
        Values that are not numbers (objects are converted as
        np.asarray(cases, np.float64) converts them).
"""


@overload
def full(cases: _Frame) -> "pandas.Series[bool]": ...


@overload
def full(cases: _Row) -> np.bool_: ...


@overload
def full(cases: npt.ArrayLike) -> npt.NDArray[np.bool_]: ...


def full(cases: Union[_Frame, _Row, npt.ArrayLike]) -> Any:
    return _Cases(cases).answer(_core.full)


full.__doc__ = (
    "The full solver's answers: True where zq_full writes YES.\n"
    + _PARAMETERS + """
    Returns
    -------
    numpy.ndarray of bool, numpy.bool_ or pandas.Series
        An array of shape (...): True where the segment stays clear of the
        circumference, lying wholly inside or wholly outside the circle;
        False where it crosses it. One case (shape (7,), or a Series)
        gives a numpy bool; a DataFrame, a Series named "answer" on its
        index. Bit for bit what zq_full writes for the same numbers.
""" + _RAISES)


@overload
def partial(cases: _Frame) -> "pandas.Series[int]": ...


@overload
def partial(cases: _Row) -> np.int8: ...


@overload
def partial(cases: npt.ArrayLike) -> npt.NDArray[np.int8]: ...


def partial(cases: Union[_Frame, _Row, npt.ArrayLike]) -> Any:
    return _Cases(cases).answer(_core.partial)


partial.__doc__ = (
    "The endpoint rule's answers, as zq_partial gives them: int8.\n"
    + _PARAMETERS + """
    Returns
    -------
    numpy.ndarray of int8, numpy.int8 or pandas.Series
        In the shape full() gives: 1 (YES) where both ends lie strictly
        inside the circle, 0 (NO) where exactly one does, and -1 where
        neither does, the cases that zq_partial does not answer. Where it
        is 1 or 0 it agrees with full().
""" + _RAISES)
