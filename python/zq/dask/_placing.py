"""The answer file assembled: each block's lines placed at their offset in
file order, by copy_file_range (which a network file system's server does
itself) or a read and a write; or, on a file system that the workers do
not share, written by the client as the answers come.
"""

import errno
import os
from typing import Any, Iterable, Optional, Tuple, Union

import numpy.typing as npt

from .. import _core
from .._failures import Raised, dask_error
from ._parts import Path
from ._tasks import Part


def empty(out_path: str) -> None:
    """Empties `output` as the programs empty zq.out."""
    os.close(os.open(out_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o666))


# A line of the answer file as 4 bytes: YES, or NO and a byte to drop.
def answer_lines(answers: npt.ArrayLike) -> bytes:
    """The answer file's lines of a block's answers (1 YES, 0 NO), as
    bytes."""
    return _core.answer_lines(answers)


def _write_lines(fs: Any, path: str, name: str,
                 parts: Iterable[Union[Part, Raised]]) -> int:
    """Writes each part's answers, in order, to `path` on `fs` up to the
    first failure, then raises it; else returns the number of answers."""
    answered = 0
    failure: Union[BaseException, "_core.Failure", None] = None
    with fs.open(path, "wb") as out:
        for part in parts:
            if isinstance(part, Raised):
                failure = part.rebuilt()
                break
            answers, report = part
            assert answers is not None  # kept in memory
            if len(answers):
                try:
                    out.write(answer_lines(answers))
                except OSError as error:
                    raise dask_error(_core.Failure(
                        _core.Failure.WRITE, error.errno or errno.EIO,
                        name)) from error
            answered += len(answers)
            failure = report.failure()
            if failure is not None:
                break
    if failure is None:
        return answered
    if isinstance(failure, BaseException):
        raise failure
    raise dask_error(failure)


def _empty_then_zero(out_path: str) -> int:
    """Empties the answer file of a file with no case, as a task."""
    empty(out_path)
    return 0


def remove(path: str) -> None:
    """Removes a part file, if it is there."""
    try:
        os.unlink(path)
    except OSError:
        pass


# Where a part is copied by a read and a write, the most bytes of it read
# at once.
_PIECE = 8 << 20


def copied_in_the_kernel(fd: int) -> bool:
    """Whether parts are placed in the answer file `fd` by copy_file_range:
    on a file system with no device of its own, as network ones (whose
    servers then copy the bytes) have none. On a disk's file system the
    kernel copies through a pipe, a third slower than a read and a
    write."""
    return os.major(os.fstat(fd).st_dev) == 0


def place(part: Path, out_path: str, out_name: str, at: int,
          length: int) -> Tuple[int, Optional["_core.Failure"]]:
    """Copies the part file's `length` bytes to `at` in the answer file:
    the bytes placed and None, or after a failed write the bytes of the
    whole lines placed before it (the answer file cut there) and the
    failure."""
    done = 0
    with open(part, "rb") as source, open(out_path, "r+b") as out:
        in_kernel = copied_in_the_kernel(out.fileno())
        try:
            while done < length:
                copied: Optional[int] = None
                if in_kernel:
                    try:
                        copied = os.copy_file_range(
                            source.fileno(), out.fileno(), length - done,
                            done, at + done)
                    except OSError as failure:
                        if done or failure.errno not in (
                                errno.EXDEV, errno.ENOSYS, errno.EOPNOTSUPP,
                                errno.EINVAL):
                            raise
                        in_kernel = False
                if copied is None:
                    piece = os.pread(source.fileno(),
                                     min(length - done, _PIECE), done)
                    copied = os.pwrite(out.fileno(), piece, at + done) \
                        if piece else 0
                if copied == 0:
                    raise OSError(errno.EIO, os.strerror(errno.EIO))
                done += copied
        except OSError as failure:
            whole = os.pread(source.fileno(), done, 0).rfind(b"\n") + 1
            out.truncate(at + whole)
            return whole, _core.Failure(_core.Failure.WRITE,
                                        failure.errno or errno.EIO, out_name)
    return done, None
