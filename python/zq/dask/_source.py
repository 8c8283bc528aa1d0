"""The case file as the tasks read it: a local file by its path, read with
pread, or any URL that fsspec reads, as byte ranges, each reply checked to
hold the bytes asked for; with its size and modification time at the
call, which every task checks.
"""

import errno
import os
import re
from typing import Any, Callable, Dict, Optional, Tuple, Union

from .. import _core
from .._failures import dask_error

# A case file's name, as the calls take it.
PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
# What tells a file changed: its size, and its modification time (or the
# file system's marks of a version).
Stamp = Tuple[Optional[int], Any]


class CaseFile:
    """The case file as the tasks read it: a local file's absolute path, or
    an fsspec file system and path; with its size and modification time at
    the call, which every task checks."""

    def __init__(self, path: PathLike,
                 storage_options: Optional[Dict[str, Any]]) -> None:
        # The name as messages give it: a str, a path of bytes decoded.
        path = os.fsdecode(os.fspath(path))
        self.name = path
        self.fs: Any = None  # an fsspec file system, for a URL
        # bytes for a local file, else the file system's path
        self.path: Any = None
        if storage_options is not None or "://" in path or "::" in path:
            import fsspec.core  # type: ignore[import]
            from fsspec.implementations.local import (  # type: ignore[import]
                LocalFileSystem)
            fs, fs_path = fsspec.core.url_to_fs(path,
                                                **(storage_options or {}))
            if isinstance(fs, LocalFileSystem):
                path = fs_path
            else:
                self.fs, self.path = fs, fs_path
        if self.fs is None:
            self.path = os.fsencode(os.path.abspath(path))
        self.stamp = self._stamp()

    def _stamp(self) -> Stamp:
        if self.fs is None:
            status = os.stat(self.path)
            return status.st_size, status.st_mtime_ns
        info = self.fs.info(self.path)
        if info.get("type") == "directory":
            raise _read_error(self.name, errno.EISDIR)
        return info.get("size"), tuple(
            str(info[key]) for key in ("mtime", "LastModified", "updated",
                                       "last_modified", "ETag", "etag")
            if key in info)

    @property
    def size(self) -> Optional[int]:
        return self.stamp[0]

    def source(self) -> Union[bytes, Callable[[int, int], bytes]]:
        """What zq._core reads: the path, or a callable of byte ranges, each
        reply checked to hold the bytes asked for (zq._core reads on where
        one holds fewer)."""
        if self.fs is None:
            path: bytes = self.path
            return path
        fetch = _http_range if _is_http(self.fs) else _store_range
        end_of_file = self.size

        def read(offset: int, size: int) -> bytes:
            end = offset + size if end_of_file is None else \
                min(offset + size, end_of_file)
            if end <= offset:
                return b""
            data = fetch(self, offset, end)
            if isinstance(data, bytes) and 0 < len(data) <= end - offset:
                return data
            self.check()  # a file changed since raises that instead
            if data is None or len(data) > end - offset:
                raise _read_error(self.name, errno.EOPNOTSUPP,
                                  "the server does not serve byte ranges")
            raise _read_error(self.name, errno.EIO,
                              "no bytes came from offset %d, before its "
                              "end at %d"
                              % (offset,
                                 end_of_file))  # type: ignore[str-format]
        return read

    def check(self) -> None:
        """Raises OSError (ESTALE) if the file changed since the call."""
        try:
            stamp: Optional[Stamp] = self._stamp()
        except OSError:
            stamp = None
        if stamp != self.stamp:
            raise _read_error(self.name, errno.ESTALE,
                              "it changed after zq.dask read its count (its "
                              "size or modification time differ)")


def _read_error(name: str, error_value: int, reason: str = "") -> OSError:
    """The OSError of a failure to read the case file `name`: "cannot read
    NAME: REASON", the errno's text unless `reason` is given."""
    error = dask_error(_core.Failure(_core.Failure.READ, error_value, name,
                                     detail=reason))
    assert isinstance(error, OSError)
    return error


def _is_http(fs: Any) -> bool:
    try:
        from fsspec.implementations.http import (  # type: ignore[import]
            HTTPFileSystem)
    except ImportError:  # no aiohttp: no such file system either
        return False
    return isinstance(fs, HTTPFileSystem)


def _store_range(case_file: CaseFile, first: int, end: int) -> Any:
    """The bytes [first, end) of a file system whose replies have no
    status (an object store's client checks its own): a reply longer than
    that is not the range."""
    return case_file.fs.cat_file(case_file.path, start=first, end=end)


_CONTENT_RANGE = re.compile(r"bytes (\d+)-(\d+)/(?:\d+|\*)$")


def _http_range(case_file: CaseFile, first: int, end: int) -> Any:
    """The bytes from `first` up to `end` of a URL: the body of a 206 whose
    Content-Range names bytes from `first` on (fewer, where the server caps
    a range's size), or of a 200 that is the whole file where that was
    asked; None for any other reply (a server that ignores Range sends the
    whole file with 200)."""
    from fsspec.asyn import sync  # type: ignore[import]
    fs = case_file.fs
    return sync(fs.loop, _http_get_range, fs, case_file.path, first, end,
                case_file.size)


async def _http_get_range(fs: Any, url: str, first: int, end: int,
                          size: Optional[int]) -> Optional[bytes]:
    options = dict(fs.kwargs)
    headers = dict(options.pop("headers", None) or {})
    headers["Range"] = "bytes=%d-%d" % (first, end - 1)
    session = await fs.set_session()
    async with session.get(fs.encode_url(url), headers=headers,
                           **options) as reply:
        if reply.status == 416:  # the file ended before `first`
            return b""
        if reply.status == 404:
            raise FileNotFoundError(url)
        reply.raise_for_status()
        if reply.status == 206:
            named = _CONTENT_RANGE.match(
                reply.headers.get("Content-Range", ""))
            if named is None or int(named.group(1)) != first or \
                    int(named.group(2)) >= end:
                reply.close()
                return None
            data = await reply.read()
            return data if isinstance(data, bytes) and \
                len(data) == int(named.group(2)) - first + 1 else None
        if reply.status == 200 and first == 0 and \
                reply.content_length == end == size:
            whole: bytes = await reply.read()
            return whole
        reply.close()  # not its body: the whole file, maybe
        return None
