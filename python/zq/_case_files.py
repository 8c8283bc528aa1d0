"""zq.read(), zq.read_chunks(), zq.full_file() and zq.partial_file():
the calls on whole case files, opened as Python opens them (zq._files),
their failures raised as Python raises them (zq._failures).
"""

import operator
import os
import sys
from typing import Any, Iterator, Optional, Tuple, overload

import numpy as np
import numpy.typing as npt

from . import _core, _failures, _files
from ._files import File


def _read_part(case_file: "_core.CaseFile",
               most: Optional[int]) -> "np.ndarray[Any, Any]":
    cases, failure = (case_file.read_all() if most is None
                      else case_file.read(most))
    if failure is not None:
        raise _failures.error_of(failure)
    return cases


def _open(file: File) -> Tuple["_core.CaseFile", _files.CaseFile]:
    opened = _files.CaseFile(file)
    return _core.CaseFile(opened.source, opened.name_bytes), opened


def read(file: File) -> "np.ndarray[Any, np.dtype[np.float64]]":
    """The cases of a case file, as a float64 array of shape (n, 7).

    The file holds the case count, then seven numbers a case, separated by
    whitespace, read with the same grammar as zq_full reads zq.in; nothing
    after the last counted case is read.

    Parameters
    ----------
    file : str, bytes, os.PathLike or binary file object
        A path, as open() takes it, or a binary file object, read from
        where it stands, plain or compressed (gzip, xz, zstd, bzip2, lz4,
        told by its first bytes) as full_file() reads it; one with a descriptor that
        seeks is left just after the last counted case, unless it is
        compressed.

    Returns
    -------
    numpy.ndarray of float64, shape (n, 7)
        The cases, in the order of the file.

    Raises
    ------
    CaseFileError
        A fault in the file (a ValueError), with the message the programs
        print after their name, which names the file as it was given, and
        the line and case: 'zq.in:7: case 3: expected a number, found
        "five"'.
    OSError
        A file that cannot be opened or read (FileNotFoundError,
        IsADirectoryError, ...), and damaged compressed data.
    TypeError
        A file object open in text mode.
    """
    case_file, opened = _open(file)
    try:
        return _read_part(case_file, None)
    finally:
        case_file.close()
        opened.done()


def read_chunks(file: File, cases_per_chunk: int
                ) -> Iterator["np.ndarray[Any, np.dtype[np.float64]]"]:
    """The cases of a case file, in order, cases_per_chunk at a time, so
    that a file of any size is read in memory bounded by one chunk.

    Parameters
    ----------
    file : str, bytes, os.PathLike or binary file object
        The case file, as read() takes it, opened at once.
    cases_per_chunk : int
        The cases of each chunk but the last; at least 1.

    Yields
    ------
    numpy.ndarray of float64, shape (k, 7)
        k = cases_per_chunk but for the last chunk.

    Raises
    ------
    CaseFileError
        A fault in the file, as read() raises it, when the chunk that holds
        it is reached, after the chunks before it have been yielded.
    OSError
        A file that cannot be opened (at once) or read.
    ValueError
        A cases_per_chunk below 1.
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
                 jobs: Optional[int]) -> Optional[npt.NDArray[Any]]:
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
            raise _failures.failure(failure, of_a_file)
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
        raise _failures.failure(failure, of_a_file, every)
    return None


@overload
def full_file(input: File, output: None = None,
              jobs: Optional[int] = None) -> npt.NDArray[np.bool_]: ...


@overload
def full_file(input: File, output: File, jobs: Optional[int] = None) -> None:
    ...


def full_file(input: File, output: Optional[File] = None,
              jobs: Optional[int] = None) -> Optional[npt.NDArray[np.bool_]]:
    """A whole case file answered as zq_full answers zq.in, on many threads.

    The file is read as it comes (a pipe or a FIFO too) and cut into parts
    that `jobs` threads answer, in memory of a few blocks a thread,
    whatever its size. The interpreter lock is released throughout, and
    Ctrl-C stops the call within a fraction of a second
    (KeyboardInterrupt).

    Parameters
    ----------
    input : str, bytes, os.PathLike or binary file object
        The case file, as read() takes it (one with a descriptor that seeks
        is left just after the last counted case, unless it is compressed).
    output : str, bytes, os.PathLike, binary file object or None
        The answer file: a path, created or emptied, or a binary file
        object, written from where it stands; None to return the answers.
    jobs : int, optional
        The threads that answer (default: every CPU this process may run
        on).

    Returns
    -------
    numpy.ndarray of bool or None
        With no output, the answers, True where zq_full writes YES; with an
        output, None, the answer file byte for byte what zq_full writes.

    Raises
    ------
    CaseFileError
        A fault in the file, with the message read() gives, the first in
        the file, the answer file then holding the answers before it.
    OSError
        A file that cannot be opened, read or written, of its errno.
    ValueError
        A jobs below 1 or above the threads this system can run.
    """
    return _answer_file(False, input, output, jobs)


@overload
def partial_file(input: File, output: None = None,
                 jobs: Optional[int] = None) -> npt.NDArray[np.int8]: ...


@overload
def partial_file(input: File, output: File,
                 jobs: Optional[int] = None) -> None: ...


def partial_file(input: File, output: Optional[File] = None,
                 jobs: Optional[int] = None) -> Optional[npt.NDArray[np.int8]]:
    """A whole case file answered by the endpoint rule, on many threads.

    As full_file(), with partial()'s answers.

    Parameters
    ----------
    input, output, jobs
        As full_file() takes them.

    Returns
    -------
    numpy.ndarray of int8 or None
        With no output, 1 (YES), 0 (NO) and -1 where no end lies strictly
        inside; with an output, None, the answer file that zq_partial
        writes: a count of 3 gets its reply on standard output instead.

    Raises
    ------
    CaseFileError
        As full_file() raises it, and for a case with no end inside, with
        zq_partial's message, the answer file holding the answers before
        it.
    OSError, ValueError
        As full_file() raises them.
    """
    return _answer_file(True, input, output, jobs)
