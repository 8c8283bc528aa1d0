"""zq.dask's public calls, full_file() and partial_file(), and how each
call is carried out: the count read on the client, the blocks planned, and
the array, the answer file or the object store's file made from the tasks.
"""

import os
import sys
from typing import (Any, Callable, Dict, List, Literal, Optional, Sequence,
                    Tuple, TypeVar, Union, cast, overload)

import numpy as np
from dask.array.core import Array
from dask.array.core import concatenate as _concatenate
from dask.array.core import from_delayed as _from_delayed
from dask.array.wrap import zeros as _zeros
from dask.base import compute as _compute
from dask.delayed import Delayed
from dask.delayed import delayed as _delayed

from .. import _core
from .._failures import _caught, error_of
from ._placing import _empty_then_zero, _write_lines, empty
from ._plan import (Block, BlockPlan, Counts, block_size, blocks, exact_plan,
                    finer_tail)
from ._run import Run, _finish_graph
from ._source import CaseFile, PathLike
from ._tasks import _chunk, _count_block, _exact_block, _first_failure, \
    _first_try

T = TypeVar("T")
# Dask's calls, whose own types Dask does not give.
delayed: Callable[..., Any] = _delayed
compute_all: Callable[..., Tuple[Any, ...]] = _compute
concatenate: Callable[..., Array] = _concatenate
from_delayed: Callable[..., Array] = _from_delayed
zeros: Callable[..., Array] = _zeros
# A block size: a number of bytes, a string that Dask parses ("64 MiB"), or
# None for one block.
BlockSize = Union[int, str, None]

_DEFAULT_BLOCKSIZE = "64 MiB"

_PARAMETERS = """
    Parameters
    ----------
    path : str, bytes or os.PathLike
        The case file: a local path (made absolute on the client, so that
        the workers open the client's file) or a URL that fsspec reads
        (file://, s3://, gs://, http(s)://), with `storage_options` for its
        file system.
    output : str, bytes, os.PathLike or None
        The answer file, or None for a dask array. A local path (made
        absolute on the client) in a directory that every worker can write
        at that path, and not `path` itself; or the URL of another fsspec
        file system (an object store), to which the client writes the
        answers as they come, in file order. It is created, or emptied,
        first; after a fault it holds the answers before it, as the
        program leaves zq.out, and the fault is raised.
    blocksize : int, str or None
        The most bytes a block: an int, or a string such as "64 MiB"; None
        for one block. The file is cut into at least as many blocks as the
        cluster has workers, a multiple of them (writing an answer file on
        a cluster, the last round of blocks is cut finer).
    compute : bool
        With `output`, False returns a dask.delayed that writes the answer
        file, and gives the number of cases, when computed; nothing is read
        or written beyond the count until then.
    storage_options : dict, optional
        Passed on to fsspec for the file systems of `path` and `output`.
"""

_RAISES = """
    Raises
    ------
    CaseFileError
        A fault in the case file (a ValueError), with the message of the
        first failure in the file, whichever worker met it: at the call for
        a fault in the count, else when the answers are computed (a chunk
        of the array raises it when the fault is in that chunk or before
        it).
    OSError
        A file that cannot be opened, read or written, of the errno's
        subclass; ESTALE where the case file changed after the call read
        its count.
    TypeError, ValueError
        A `blocksize` or `compute` of the wrong kind or value.
    ModuleNotFoundError
        A worker that cannot import zq, named.

    Notes
    -----
    The tasks run on the scheduler that Dask uses by default: the Client
    made last, where there is one.
"""


@overload
def full_file(path: PathLike, output: None = None,
              blocksize: BlockSize = _DEFAULT_BLOCKSIZE, *,
              compute: bool = True,
              storage_options: Optional[Dict[str, Any]] = None) -> Array:
    ...


@overload
def full_file(path: PathLike, output: PathLike,
              blocksize: BlockSize = _DEFAULT_BLOCKSIZE, *,
              compute: Literal[True] = True,
              storage_options: Optional[Dict[str, Any]] = None) -> int:
    ...


@overload
def full_file(path: PathLike, output: PathLike,
              blocksize: BlockSize = _DEFAULT_BLOCKSIZE, *,
              compute: Literal[False],
              storage_options: Optional[Dict[str, Any]] = None) -> Delayed:
    ...


def full_file(path: PathLike, output: Optional[PathLike] = None,
              blocksize: BlockSize = _DEFAULT_BLOCKSIZE, *,
              compute: bool = True,
              storage_options: Optional[Dict[str, Any]] = None
              ) -> Union[Array, int, Delayed]:
    return _answer_file(path, output, blocksize, False, compute,
                        storage_options)


full_file.__doc__ = (
    "The answers of zq_full for the case file `path`, computed by Dask.\n"
    + _PARAMETERS + """
    Returns
    -------
    dask.array.Array, int or dask.delayed.Delayed
        Without `output`: a dask array of bool, shape (n,) for the file's
        count n, True where zq_full writes YES, with one chunk for each
        block in which cases start (a slice computes only the chunks it
        needs). Each block's phase has been counted by the time it
        returns.
        With `output`: the number of cases answered, the answer file byte
        for byte what zq_full writes; with compute=False, a dask.delayed
        that makes it and gives that number.
""" + _RAISES)


@overload
def partial_file(path: PathLike, output: None = None,
                 blocksize: BlockSize = _DEFAULT_BLOCKSIZE, *,
                 compute: bool = True,
                 storage_options: Optional[Dict[str, Any]] = None
                 ) -> Array:
    ...


@overload
def partial_file(path: PathLike, output: PathLike,
                 blocksize: BlockSize = _DEFAULT_BLOCKSIZE, *,
                 compute: Literal[True] = True,
                 storage_options: Optional[Dict[str, Any]] = None) -> int:
    ...


@overload
def partial_file(path: PathLike, output: PathLike,
                 blocksize: BlockSize = _DEFAULT_BLOCKSIZE, *,
                 compute: Literal[False],
                 storage_options: Optional[Dict[str, Any]] = None
                 ) -> Delayed:
    ...


def partial_file(path: PathLike, output: Optional[PathLike] = None,
                 blocksize: BlockSize = _DEFAULT_BLOCKSIZE, *,
                 compute: bool = True,
                 storage_options: Optional[Dict[str, Any]] = None
                 ) -> Union[Array, int, Delayed]:
    return _answer_file(path, output, blocksize, True, compute,
                        storage_options)


partial_file.__doc__ = (
    "The answers of the endpoint rule for the case file `path`, by Dask.\n"
    + _PARAMETERS + """
    Returns
    -------
    dask.array.Array, int or dask.delayed.Delayed
        Without `output`: a dask array of int8 as zq.partial gives them: 1
        (YES) or 0 (NO) where an end lies strictly inside the circle, -1
        where none does.
        With `output`: the number of cases answered, the answer file that
        of zq_partial, which stops with its message at the first case with
        no end inside (CaseFileError); a count of 3 leaves the file empty,
        reads nothing after the count and writes zq_partial's fixed reply
        on standard output, as zq_partial and zq.partial_file() do, and
        gives 0. With compute=False, a dask.delayed that makes it and
        gives that number.
""" + _RAISES)


def _output_path(output: PathLike, storage_options: Optional[Dict[str, Any]]
                 ) -> Tuple[Optional[str], Optional[Tuple[Any, str]], str]:
    """The answer file: (a local path made absolute, None, its name), or
    for another fsspec file system (None, (file system, path), name)."""
    output = os.fsdecode(os.fspath(output))
    if "://" in output or "::" in output:
        import fsspec.core  # type: ignore[import]
        from fsspec.implementations.local import (  # type: ignore[import]
            LocalFileSystem)
        fs, fs_path = fsspec.core.url_to_fs(output,
                                            **(storage_options or {}))
        if not isinstance(fs, LocalFileSystem):
            return None, (fs, fs_path), output
        return os.path.abspath(fs_path), None, output
    return os.path.abspath(output), None, output


def _refuse_same_file(case_file: CaseFile, out_path: str,
                      out_name: str) -> None:
    if case_file.fs is not None:
        return
    try:
        same = os.path.samefile(case_file.path, out_path)
    except OSError:
        same = False
    if same:
        raise error_of(_core.Failure(_core.Failure.SAME_FILE, 0, out_name,
                                     detail=case_file.name))


def _client() -> Any:
    """The distributed Client that Dask uses by default, or None."""
    try:
        from distributed import default_client
        client: Any = default_client
        return client()
    except (ImportError, ValueError):
        return None


def _worker_count(client: Any) -> int:
    if client is None:
        return 1
    # The client's own record, refreshed every few seconds, saves a round
    # trip to the scheduler; it only shapes the blocks.
    info = getattr(client, "_scheduler_identity", None) or \
        client.scheduler_info()
    return max(1, len(info.get("workers", ())))


def _answer_file(path: PathLike, output: Optional[PathLike],
                 blocksize: Union[int, str, None], partial: bool,
                 compute: bool, storage_options: Optional[Dict[str, Any]]
                 ) -> Union[Array, int, Delayed]:
    size = block_size(blocksize)
    if not isinstance(compute, bool):
        raise TypeError("compute must be True or False")
    case_file = CaseFile(path, storage_options)
    remote = None
    out_path, out_name = "", ""
    if output is not None:
        local, remote, out_name = _output_path(output, storage_options)
        out_path = local or ""
        if remote is None:
            _refuse_same_file(case_file, out_path, out_name)
    # The answer file is emptied before anything is answered, and whatever
    # the count gives: on a cluster, once the first tries are sent.
    emptied = output is None or remote is not None or not compute
    try:
        n, start, line = _core.case_count(case_file.source(), case_file.name)
    except BaseException:
        if not emptied:
            empty(out_path)
        raise
    client = _client()
    if not emptied and (n <= 0 or client is None or (partial and n == 3)):
        empty(out_path)
    dtype: Any = np.int8 if partial else np.bool_
    if output is not None and partial and n == 3:
        sys.stdout.write(_core.COUNT_THREE_REPLY)
        sys.stdout.flush()
        n = 0  # and the answer file stays empty
    if n <= 0 and output is None:
        return zeros((0,), dtype=dtype, chunks=(0,))
    workers = _worker_count(client)
    cut = blocks(start, cast(int, case_file.size), size, workers)
    if output is None:
        return _array(case_file, cut, n, line, partial, dtype, client)
    solver = _core.SOLVER_PARTIAL if partial else _core.SOLVER_FULL
    if remote is not None:
        return _to_file_system(case_file, cut, n, line, solver, remote,
                               out_name, compute, client)
    if n <= 0:
        if compute:
            return 0
        emptied_later: Delayed = delayed(_empty_then_zero)(out_path)
        return emptied_later
    if compute and client is not None:
        cut = finer_tail(cut, workers)
    run = Run(case_file, cut, n, line, solver, out_path, out_name)
    if not compute or client is None:
        made: Delayed = delayed(_finish_graph, pure=False)(
            run, [delayed(_caught, pure=False)(_first_try, run, k)
                  for k in range(len(cut))])
        return made if not compute else run.on_threads(made)
    return _name_missing_module(client, lambda: run.on_client(client))


def _to_file_system(case_file: CaseFile, blocks: List[Block], n: int,
                    line: int, solver: int, remote: Tuple[Any, str],
                    out_name: str, compute: bool,
                    client: Any) -> Union[int, Delayed]:
    """The answer file on a file system that the workers do not share (an
    object store): the client's copy. Each block's answers are computed
    exactly (the counts first), gathered in file order, and written by the
    client (with compute=False, by the task that ends the graph)."""
    fs, path = remote
    plan = _counted_plan(case_file, blocks, n, line, client) if n > 0 \
        else []
    parts = [delayed(_caught, pure=False)(
        _exact_block, case_file, solver, n, block, None, None)
        for block in plan]
    if not compute:
        later: Delayed = delayed(_write_lines, pure=False)(
            fs, path, out_name, parts)
        return later
    if client is None:
        return _write_lines(fs, path, out_name, compute_all(*parts))
    futures = client.compute(parts)
    try:
        return _name_missing_module(client, lambda: _write_lines(
            fs, path, out_name, (future.result() for future in futures)))
    finally:
        client.cancel(futures)


def _name_missing_module(client: Any, work: Callable[[], T]) -> T:
    """Runs work(); where it failed because a worker cannot import zq,
    raises that with the workers that cannot named."""
    try:
        return work()
    except ModuleNotFoundError as failure:
        if failure.name is None or failure.name.split(".")[0] != "zq":
            raise
        versions = client.get_versions(packages=["zq"])["workers"]
        lacking = sorted(worker for worker, found in versions.items()
                         if found["packages"].get("zq") is None)
        raise ModuleNotFoundError(
            "zq cannot be imported on the Dask worker%s %s (the client has "
            "it from %s): install zq there, or start the workers with "
            "PYTHONPATH naming its folder"
            % ("s" if len(lacking) != 1 else "",
               ", ".join(lacking) or "that ran the task",
               os.path.dirname(os.path.dirname(os.path.abspath(
                   _core.__file__)))),
            name="zq") from failure


def _counted_plan(case_file: CaseFile, blocks: List[Block], n: int,
                  line: int, client: Any) -> List[BlockPlan]:
    """The exact plan of each block in which cases start, from a pass of
    counts run now."""
    tasks = [delayed(_count_block, pure=False)(case_file, *block)
             for block in blocks]
    counts: Sequence[Counts] = _name_missing_module(
        client, lambda: compute_all(*tasks)) \
        if client is not None else compute_all(*tasks)
    return [block for block in exact_plan(blocks, counts, n, line)
            if block.cases > 0]


def _array(case_file: CaseFile, blocks: List[Block], n: int, line: int,
           partial: bool, dtype: Any, client: Any) -> Array:
    plan = _counted_plan(case_file, blocks, n, line, client)
    solver = _core.SOLVER_PARTIAL_MARKING if partial else _core.SOLVER_FULL
    chunks: List[Array] = []
    failure: Any = None
    for block in plan:
        part = delayed(_exact_block, pure=False)(case_file, solver, n,
                                                 block, None, None)
        failure = delayed(_first_failure, pure=False)(failure, part[1])
        chunks.append(from_delayed(
            delayed(_chunk, pure=False)(part, failure, solver),
            shape=(block.cases,), dtype=dtype))
    return concatenate(chunks)
