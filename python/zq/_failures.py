"""The failures of zq's calls, mapped to Python's exceptions from their
fields (zq._core.Failure, a failure as a value), never from their words: a
fault in a case file as CaseFileError, a file that cannot be read or
written as the OSError of its errno; and their transport across a Dask
cluster (an exception a task returns, its errno kept through pickling).
"""

from typing import Any, Callable, Optional, Sequence, TypeVar, Union

from . import _core

T = TypeVar("T")


class CaseFileError(ValueError):
    """A case file that holds what the programs refuse: a number that is not
    one, a count out of range, fewer cases than its count.

    str() is the message the programs print after their name,
    'zq.in:7: case 3: expected a number, found "five"'; `filename` is the
    file as the message names it, `line` the line (1 for the first) and
    `case` the case's number (1 for the first), None where the message has
    none ('zq.in: ended after 2 of 5 cases' has neither).
    """

    __module__ = "zq"

    def __init__(self, message: str, filename: Optional[str] = None,
                 line: Optional[int] = None,
                 case: Optional[int] = None) -> None:
        super().__init__(message)
        self.filename = filename
        self.line = line
        self.case = case


def worded_os_error(error_value: int, message: str) -> OSError:
    """An OSError of the errno's subclass, with its errno, whose text is
    `message` (the programs' "cannot read NAME: ...")."""
    error = type(OSError(error_value, ""))(message)
    error.errno = error_value
    # Kept in the instance's dict too, which pickling carries (a task's
    # exception reaches zq.dask's client pickled) and restores by setattr.
    error.__dict__["errno"] = error_value
    return error


def error_of(failure: "_core.Failure", worded: bool = False) -> Exception:
    """The exception of `failure`, a failure of the compiled calls as a
    value, read from its fields: a fault in the case file, CaseFileError
    with the file, line and case; a failure of a file, the OSError of its
    errno (FileNotFoundError, IsADirectoryError, ...), with errno, strerror
    and filename as open() raises it, or, `worded` (as zq.dask raises all
    but a failure to open), with the programs' message as its text and its
    errno; one with no errno (damaged compressed data), OSError of the
    message; no memory, MemoryError."""
    kinds = _core.Failure
    if failure.kind == kinds.CASE_FILE:
        return CaseFileError(failure.message, failure.file,
                             failure.line or None, failure.case or None)
    if failure.kind == kinds.MEMORY:
        return MemoryError(failure.message)
    if failure.kind == kinds.OTHER:
        return RuntimeError(failure.message)
    if not failure.errno:
        return OSError(failure.message)
    if worded and failure.kind != kinds.OPEN:
        return worded_os_error(failure.errno, failure.message)
    if failure.kind == kinds.THREADS or not failure.file:
        return OSError(failure.errno, failure.message)
    return OSError(failure.errno, failure.reason, failure.file)


def failure(first: "_core.Failure", of_a_file: bool,
            every: Sequence["_core.Failure"] = ()) -> Exception:
    """The exception of the failure `first` that a compiled call returns;
    of a run that failed to read or write a file after it (`every` failure,
    in order, `of_a_file`), that of the file, the first its cause."""
    if of_a_file:
        for later in every[1:]:
            if later.kind in (_core.Failure.READ, _core.Failure.WRITE):
                error = error_of(later)
                error.__cause__ = error_of(first)
                return error
    return error_of(first)


def dask_error(failure: "_core.Failure") -> Exception:
    """The exception of `failure` as zq.dask raises it: a fault in the case
    file as CaseFileError, a failure to read or write as the OSError of its
    errno, whose text is the programs' message."""
    return error_of(failure, worded=True)


class Raised:
    """An exception a task returned, to be raised in file order; its errno
    kept apart, which pickling an OSError of one argument drops."""

    def __init__(self, failure: BaseException) -> None:
        self.failure = failure
        self.errno: Optional[int] = getattr(failure, "errno", None)

    def rebuilt(self) -> BaseException:
        if self.errno is not None:
            setattr(self.failure, "errno", self.errno)
            self.failure.__dict__["errno"] = self.errno
        return self.failure


def _caught(function: Callable[..., T], *arguments: Any) -> Union[T, Raised]:
    """function(*arguments), or the exception it raised, as Raised (a
    task of its own, so named in the graph)."""
    try:
        return function(*arguments)
    except Exception as failure:  # raised by the run, in file order
        return Raised(failure)
