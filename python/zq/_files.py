"""The files of zq's calls, opened as Python opens them, and their failures
raised as Python raises them.

A case file or an answer file is a path (str, bytes or os.PathLike, in the
file system's encoding, as open() takes it: "-" is a file named "-") or a
binary file object. One whose bytes are those of its descriptor (a file
open()ed in binary mode that seeks, a FileIO, a socket's) is read or
written through the descriptor, from where the object stands, and set
where the call left it; any other (io.BytesIO, gzip.open, a buffered pipe,
whose buffer may hold bytes the descriptor no longer has) through its own
readinto1 or write, with the interpreter lock taken for each.
"""

import errno
import io
import os
import socket
import stat
import threading
from typing import IO, Any, Optional, Tuple, Union

from . import _core
from ._failures import error_of

# What the calls take as a file: a path, or a binary file object.
PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
File = Union[PathLike, IO[bytes]]


def _open_path(path: Union[str, bytes], flags: int) -> int:
    # As open() opens it: a NUL is refused in open()'s words.
    if b"\0" in os.fsencode(path):
        raise ValueError("embedded null byte")
    try:
        return os.open(path, flags | os.O_CLOEXEC | os.O_NOCTTY, 0o666)
    except OSError as error:
        raise _path_error(error, path) from None


def _path_error(error: OSError, path: PathLike) -> OSError:
    # The path shown as text, never as b'...'.
    return OSError(error.errno, error.strerror, os.fsdecode(path))


def _binary(file: Any, what: str) -> None:
    if isinstance(file, io.TextIOBase) or not any(
            hasattr(file, name) for name in ("read", "readinto", "write")):
        if isinstance(file, io.TextIOBase):
            raise TypeError(
                "the %s is open in text mode: open it in binary mode "
                "('%s')" % (what, "rb" if what == "case file" else "wb"))
        raise TypeError(
            "the %s must be a path or a binary file object, not %s"
            % (what, type(file).__name__))


def _descriptor(file: Any, writing: bool) -> Tuple[Optional[int], bool]:
    """The descriptor a file object is used through, and whether it seeks:
    one whose bytes are the object's (a FileIO or a socket's, or a buffered
    object over one whose buffer can be accounted for: one that seeks, or a
    writer, flushed first); None for any other."""
    raw = file
    if isinstance(file, (io.BufferedReader, io.BufferedWriter,
                         io.BufferedRandom)):
        raw = file.raw
    if not isinstance(raw, (io.FileIO, socket.SocketIO)):
        return None, False
    try:
        fd = file.fileno()
        seekable = bool(file.seekable())
    except (OSError, ValueError):
        return None, False
    if raw is file or seekable or writing:
        return fd, seekable
    return None, False


def _set_where(file: Any, fd: int) -> None:
    # A buffered object is set where its descriptor stands, its buffer let
    # go (a seek to the end first: one within its buffer would keep it).
    at = os.lseek(fd, 0, os.SEEK_CUR)
    file.seek(0, os.SEEK_END)
    file.seek(at)


def _name(file: Any) -> str:
    name = getattr(file, "name", None)
    if isinstance(name, (str, bytes)):
        return os.fsdecode(name)
    return "<%s>" % type(file).__name__


class CaseFile:
    """A case file opened for a call: `source` for the compiled call (a
    descriptor it takes over, or the file object), `name` for messages."""

    def __init__(self, file: File) -> None:
        self.caller: Any = None  # a file object to set where reading ended
        self.status: Optional[os.stat_result] = None
        if isinstance(file, (str, bytes, os.PathLike)):
            path = os.fspath(file)
            self.name = os.fsdecode(path)
            fd = _open_path(path, os.O_RDONLY)
            self.status = os.fstat(fd)
            if stat.S_ISDIR(self.status.st_mode):
                os.close(fd)
                raise IsADirectoryError(errno.EISDIR,
                                        os.strerror(errno.EISDIR), self.name)
            self.source: Any = fd
            return
        _binary(file, "case file")
        self.name = _name(file)
        own, seekable = _descriptor(file, False)
        if own is None:
            self.source = file
            return
        if seekable and file.writable():
            file.flush()  # what it holds to write, written first
        at = file.tell() if seekable else None
        self.source = os.dup(own)
        self.status = os.fstat(own)
        if at is not None:
            os.lseek(self.source, at, os.SEEK_SET)
            self.caller = file

    @property
    def name_bytes(self) -> bytes:
        return os.fsencode(self.name)

    def done(self) -> None:
        """Sets the caller's file object where its descriptor stands."""
        if self.caller is not None:
            _set_where(self.caller, self.caller.fileno())

    def close(self) -> None:
        """Closes a descriptor not handed to a compiled call."""
        if isinstance(self.source, int):
            os.close(self.source)


class AnswerFile:
    """An answer file opened for a call: `fd` for the compiled call to write
    to (closed by close()), `name` for messages. A file object without a
    descriptor is written to from a pipe, by a thread of its own."""

    def __init__(self, file: File, case_file: Optional[CaseFile],
                 case_path: Optional[File] = None) -> None:
        self.caller: Any = None
        self._drain: Optional[threading.Thread] = None
        self._raised: Optional[BaseException] = None
        if isinstance(file, (str, bytes, os.PathLike)):
            path = os.fspath(file)
            self.name = os.fsdecode(path)
            self.fd = _open_path(path, os.O_WRONLY | os.O_CREAT)
            self._refuse_same(case_file, case_path)
            if stat.S_ISREG(os.fstat(self.fd).st_mode):
                os.ftruncate(self.fd, 0)
            return
        _binary(file, "answer file")
        self.name = _name(file)
        fd, seekable = _descriptor(file, True)
        if fd is not None:
            file.flush()
            self.fd = os.dup(fd)
            self._refuse_same(case_file, None)
            if seekable:
                os.lseek(self.fd, file.tell(), os.SEEK_SET)
                self.caller = file
            return
        read_end, self.fd = os.pipe()
        self._drain = threading.Thread(target=self._write_out,
                                       args=(read_end, file), daemon=True)
        self._drain.start()

    def _refuse_same(self, case_file: Optional[CaseFile],
                     case_path: Optional[File]) -> None:
        # The answer file that is the case file (a link to it) is left as
        # it is, and so is the case file.
        mine = os.fstat(self.fd)
        theirs = case_file.status if case_file is not None else None
        in_name = case_file.name if case_file is not None else ""
        if isinstance(case_path, (str, bytes, os.PathLike)):
            in_name = os.fsdecode(case_path)
            try:
                theirs = os.stat(case_path)
            except (OSError, ValueError):
                theirs = None
        if theirs is not None and (mine.st_dev, mine.st_ino) == (
                theirs.st_dev, theirs.st_ino):
            os.close(self.fd)
            raise error_of(_core.Failure(_core.Failure.SAME_FILE, 0,
                                         self.name, detail=in_name))

    def _write_out(self, read_end: int, file: Any) -> None:
        try:
            while True:
                data = memoryview(os.read(read_end, 1 << 16))
                if not data:
                    break
                while data:  # a raw object may take part of it
                    wrote = file.write(data)
                    if wrote is None:  # a non-blocking one took nothing
                        raise BlockingIOError(
                            errno.EAGAIN, os.strerror(errno.EAGAIN),
                            self.name)
                    if wrote == 0:  # would take nothing ever after
                        raise error_of(_core.Failure(
                            _core.Failure.WRITE, 0, self.name,
                            detail="its write() took none of %d bytes"
                            % len(data)))
                    data = data[wrote:]
        except BaseException as raised:  # the call raises it
            self._raised = raised
        finally:
            os.close(read_end)

    def close(self) -> Optional[BaseException]:
        """Closes the descriptor, sets the caller's file object where it
        stands, and returns what writing to a file object raised, if it
        did."""
        if self.caller is not None:
            _set_where(self.caller, self.fd)
        os.close(self.fd)
        if self._drain is not None:
            self._drain.join()
        return self._raised
