"""Does a line segment stay clear of a circle's circumference?

The answers of the zq_full and zq_partial programs for cases held in numpy
arrays, bit for bit the same, and their case-file reader.

A case is seven numbers, in the order of a line of the case file: the
circle's centre cx cy, its radius r, the segment's first end x1 y1 and its
second end x2 y2. An array of cases is anything numpy turns into a float64
array of shape (..., 7): a numpy array in any layout (strided views and
Fortran order are read where they lie), a list of rows, a pandas DataFrame
of seven numeric columns: by name where it names them cx cy r x1 y1 x2 y2
(in any order, other columns left out), else by position.

    >>> import numpy as np, zq
    >>> cases = np.array([[0, 0, 5, 1, 1, 2, 2], [0, 0, 5, 1, 1, 10, 10]])
    >>> zq.full(cases)
    array([ True, False])

full()    True where zq_full writes YES (the segment stays clear).
partial() 1 (YES) or 0 (NO) where an end lies strictly inside, else -1.
read()    a case file's cases as an (n, 7) float64 array.
read_chunks()  the same, a bounded number of cases at a time.
full_file()  a whole case file answered on many threads, as zq_full does.
partial_file()  the same, as zq_partial does.
draw()    a picture of one case, as SVG or PNG (needs matplotlib).
CaseFileError  the ValueError of a fault in a case file, with its filename,
          line and case.

Arrays of shape (..., 7) are answered in shape (...), a DataFrame as a
Series on its index; NaN, the infinities, pd.NA and a masked array's
masked entries are refused with a ValueError naming the case and the
column. A case file is a path (as
open() takes it) or a binary file object; a file that cannot be opened,
read or written raises the OSError of its errno.

zq.dask (import zq.dask; needs Dask) answers one case file on the workers
of a Dask cluster, each reading its own part: full_file(), partial_file().

The answers are those of the 200-step search in IEEE double that zq_full
runs, and exact geometry wherever every number is finite and at most 1e100
in magnitude (the largest at least 1e-100) and the ends and the segment's
nearest point lie farther from the circle than the guard band of
1024 * 2**-53 * (M + |r|), M the largest magnitude among the seven. The
interpreter lock is released while cases are answered, or files opened and
read, so threads can answer arrays side by side; Ctrl-C raises
KeyboardInterrupt within about a second, a read waiting on a pipe included.
"""

import operator
import os
import sys
from typing import Any, Callable, Iterator, Optional, Tuple

import numpy as np
import numpy.typing as npt

from . import _core as _core
from . import _files
from ._files import CaseFileError, File
from .draw import draw as _draw

# zq.draw (zq/draw.py) typed for callers of the package.
draw: Callable[..., Any] = _draw

__all__ = ["full", "partial", "read", "read_chunks", "full_file",
           "partial_file", "draw", "CaseFileError"]
__version__ = _core.__version__


# Cases: an array-like of shape (..., 7), a pandas DataFrame or Series.
Cases = npt.ArrayLike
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
        mask = np.ma.getmaskarray(cases)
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
            import pandas  # type: ignore[import]  # the cases came from it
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


def full(cases: Cases) -> Any:
    """The full solver's answers: True where zq_full writes YES.

    cases: anything numpy turns into a float64 array of shape (..., 7),
    seven numbers cx cy r x1 y1 x2 y2 a case; a pandas DataFrame (read by
    the columns' names when it has all seven, else by position, nullable
    dtypes too) or a Series of one case.
    Returns a bool array of shape (...): True where the segment stays clear
    of the circumference, lying wholly inside or wholly outside the circle;
    False where it crosses it. One case (shape (7,), or a Series) gives a
    numpy bool; a DataFrame, a Series named "answer" on its index. Bit for
    bit what zq_full writes for the same numbers. Raises ValueError for a
    wrong shape and for a missing value (NaN, an infinity, pd.NA, a masked
    entry), naming the case and the column ("case 42: y2 is nan"), and
    TypeError for values that are not numbers (objects are converted as
    np.asarray(cases, np.float64) converts them).
    """
    return _Cases(cases).answer(_core.full)


def partial(cases: Cases) -> Any:
    """The endpoint rule's answers, as zq_partial gives them: int8.

    cases: as full() takes them, and answered in the same shape.
    Returns int8 values: 1 (YES) where both ends lie strictly inside the
    circle, 0 (NO) where exactly one does, and -1 where neither does, the
    cases that zq_partial does not answer. Where it is 1 or 0 it agrees
    with full().
    """
    return _Cases(cases).answer(_core.partial)


def _read_part(case_file: "_core.CaseFile",
               most: Optional[int]) -> "np.ndarray[Any, Any]":
    cases, failure = (case_file.read_all() if most is None
                      else case_file.read(most))
    if failure is not None:
        raise _files.error_of(failure)
    return cases


def _open(file: File) -> Tuple["_core.CaseFile", _files.CaseFile]:
    opened = _files.CaseFile(file)
    return _core.CaseFile(opened.source, opened.name_bytes), opened


def read(file: File) -> "np.ndarray[Any, np.dtype[np.float64]]":
    """The cases of a case file, as a float64 array of shape (n, 7).

    file: a path (str, bytes or os.PathLike, as open() takes it) or a
    binary file object, read from where it stands, plain or compressed
    (gzip, xz, zstd, bzip2, lz4, told by its first bytes) as full_file()
    reads it; one with a descriptor that seeks is left just after the last
    counted case, unless it is compressed. The file holds the case count, then seven
    numbers a case, separated by whitespace, read with the same grammar as
    zq_full reads zq.in; nothing after the last counted case is read. A fault in the file raises CaseFileError (a
    ValueError) with the message the programs print after their name, which
    names the file as it was given, and the line and case:
    'zq.in:7: case 3: expected a number, found "five"'. A file that cannot
    be opened or read raises OSError (FileNotFoundError, IsADirectoryError,
    ...), and so does damaged compressed data; a file object open in text
    mode, TypeError.
    """
    case_file, opened = _open(file)
    try:
        return _read_part(case_file, None)
    finally:
        case_file.close()
        opened.done()


def read_chunks(file: File, cases_per_chunk: int
                ) -> Iterator["np.ndarray[Any, np.dtype[np.float64]]"]:
    """The cases of a case file, in order, cases_per_chunk at a time.

    Yields float64 arrays of shape (k, 7), k = cases_per_chunk but for the
    last chunk, so that a file of any size is read in memory bounded by one
    chunk. The file (as read() takes it) is opened at once (OSError if it
    cannot be); a fault in it raises CaseFileError, as read() does, when the
    chunk that holds it is reached, after the chunks before it have been
    yielded.
    """
    most = operator.index(cases_per_chunk)
    if most < 1:
        raise ValueError("cases_per_chunk must be at least 1, got %d" % most)
    case_file, opened = _open(file)
    # No chunk can hold more cases than memory: a larger bound is no bound.
    at_most = min(most, sys.maxsize)

    def chunks() -> Iterator["np.ndarray[Any, np.dtype[np.float64]]"]:
        try:
            while True:
                chunk = _read_part(case_file, at_most)
                if len(chunk):
                    yield chunk
                if len(chunk) < at_most:
                    return
        finally:
            case_file.close()
            opened.done()

    return chunks()


def _most_threads() -> int:
    # The threads this system lets a process run, at the most.
    most = 1 << 15
    try:
        with open("/proc/sys/kernel/threads-max", "rb") as limit:
            most = int(limit.read())
    except (OSError, ValueError):
        pass
    return max(1, min(most, 2**31 - 1))


def _jobs(jobs: Optional[int]) -> int:
    if jobs is None:
        return 0
    count = operator.index(jobs)
    if count < 1:
        raise ValueError("jobs must be at least 1, got %d" % count)
    most = _most_threads()
    if count > most:
        raise ValueError(
            "jobs must be at most %d, the threads this system can run; got "
            "%d" % (most, count))
    return count


def _answer_file(partial: bool, input: File, output: Optional[File],
                 jobs: Optional[int]) -> Any:
    count = _jobs(jobs)
    try:
        case_file = _files.CaseFile(input)
    except OSError:
        # The answer file is emptied even so, as zq_full empties zq.out,
        # unless it is the case file.
        if isinstance(output, (str, bytes, os.PathLike)):
            try:
                _files.AnswerFile(output, None, input).close()
            except OSError:
                pass
        raise
    answer_file = None
    try:
        if output is not None:
            answer_file = _files.AnswerFile(output, case_file)
    except BaseException:
        case_file.close()
        raise
    # The compiled call takes the case file over.
    if answer_file is None:
        answers, failure, of_a_file = _core.answer_file(
            partial, case_file.source, case_file.name_bytes, count)
        case_file.done()
        if failure is not None:
            raise _files.failure(failure, of_a_file)
        return answers
    try:
        reply, failure, of_a_file, every = _core.write_answer_file(
            partial, case_file.source, case_file.name_bytes, answer_file.fd,
            os.fsencode(answer_file.name), count)
    finally:
        raised = answer_file.close()
        case_file.done()
    if raised is not None:
        raise raised
    if reply:
        sys.stdout.write(reply.decode("ascii"))
        sys.stdout.flush()
    if failure is not None:
        raise _files.failure(failure, of_a_file, every)
    return None


def full_file(input: File, output: Optional[File] = None,
              jobs: Optional[int] = None) -> Any:
    """A whole case file answered as zq_full answers zq.in, on many threads.

    input: the case file, a path or a binary file object as read() takes
    it (one with a descriptor that seeks is left just after the last
    counted case, unless it is compressed). The file is read as it comes (a pipe or a FIFO too) and cut into
    parts that `jobs` threads answer (default: every CPU this process may
    run on), in memory of a few blocks a thread, whatever its size. With no
    output, returns the answers as a numpy bool array, True where zq_full
    writes YES; with an output (a path, created or emptied, or a binary
    file object, written from where it stands), writes the answer file
    there, byte for byte what zq_full writes, and returns None. A fault in
    the file raises CaseFileError with the message read() gives, the first
    in the file, the answer file then holding the answers before it; a file
    that cannot be opened, read or written raises OSError of its errno. The
    interpreter lock is released throughout, and Ctrl-C stops the call
    within a fraction of a second (KeyboardInterrupt).
    """
    return _answer_file(False, input, output, jobs)


def partial_file(input: File, output: Optional[File] = None,
                 jobs: Optional[int] = None) -> Any:
    """A whole case file answered by the endpoint rule, on many threads.

    As full_file(), with partial()'s answers: with no output, an int8 array
    of 1 (YES), 0 (NO) and -1 where no end lies strictly inside. With an
    output, the answer file zq_partial writes: a count of 3 gets its reply
    on standard output instead, and a case with no end inside raises
    CaseFileError with zq_partial's message, the answer file holding the
    answers before it.
    """
    return _answer_file(True, input, output, jobs)
