"""The failures of zq's calls, mapped to Python's exceptions: a fault in a
case file as CaseFileError, a file that cannot be read or written as the
OSError of its errno, from the messages that the compiled calls return;
and their transport across a Dask cluster (an exception a task returns,
its errno kept through pickling).
"""

import errno
import os
import re
from typing import (Any, Callable, Dict, NoReturn, Optional, Sequence, Tuple,
                    TypeVar, Union)

from . import _core

# A failure as the tasks report it: its message, its kind (a FAILURE_*
# constant of zq._core) and its errno.
Failure = Tuple[str, int, int]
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

    @classmethod
    def from_message(cls, message: str, filename: str) -> "CaseFileError":
        """The error of a message that names the case file `filename`, its
        line and case read from the message."""
        line = case = None
        if message.startswith(filename + ":"):
            where = re.match(r"(\d+): (?:case (\d+): )?",
                             message[len(filename) + 1:])
            if where:
                line = int(where.group(1))
                case = int(where.group(2)) if where.group(2) else None
        return cls(message, filename, line, case)


_ERRNOS: Dict[str, int] = {}


def file_error(message: str, filename: str) -> OSError:
    """The OSError of a failure of the file `filename` that the compiled
    calls word as 'cannot read NAME: STRERROR': the subclass of the errno
    whose strerror ends the message, with errno, strerror and filename set,
    as open() raises it; a plain OSError of the message where none does."""
    if not _ERRNOS:
        _ERRNOS.update((os.strerror(code), code) for code in errno.errorcode)
    strerror = message.rpartition(": ")[2]
    code = _ERRNOS.get(strerror)
    if code is None:
        return OSError(message)
    if not filename:
        return OSError(code, message)
    return OSError(code, strerror, filename)


def failure(message: bytes, of_a_file: bool, case_file: str,
            answer_file: Optional[str] = None,
            every: Sequence[bytes] = ()) -> Exception:
    """The exception of a failure the compiled calls return; of a run that
    failed to read or write a file after a fault in the case file (`every`
    failure, in order), that of the file, the fault as its cause."""
    text = os.fsdecode(message)
    if of_a_file and len(every) > 1:
        files = [name for name in (case_file, answer_file) if name]
        for later in every[1:]:
            words = os.fsdecode(later)
            if any(words.startswith("cannot %s %s: " % (verb, name))
                   for verb in ("read", "write") for name in files):
                error = failure(later, True, case_file, answer_file)
                error.__cause__ = failure(message, False, case_file)
                return error
    if text.startswith("cannot start "):  # threads, not a file
        return file_error(text, "")
    if not of_a_file:
        return CaseFileError.from_message(text, case_file)
    named = answer_file if answer_file is not None and (
        " %s: " % answer_file in text) else case_file
    return file_error(text, named)


def os_error(error_value: int, message: str) -> OSError:
    """An OSError of the errno's subclass, with its errno, whose text is
    `message` (the programs' "cannot read NAME: ...")."""
    failure = type(OSError(error_value, ""))(message)
    failure.errno = error_value
    # Kept in the instance's dict too, which pickling carries (a task's
    # exception reaches the client pickled) and restores by setattr.
    failure.__dict__["errno"] = error_value
    return failure


def raise_failure(failure: Failure, case_name: str) -> NoReturn:
    """Raises `failure` of the case file named `case_name` in its messages:
    a fault in it as CaseFileError, a failure to read or write as OSError."""
    message, kind, error_value = failure
    if kind == _core.FAILURE_IN_FILE:
        raise CaseFileError.from_message(message, case_name)
    raise os_error(error_value, message)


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
