"""A case file answered on a Dask cluster, each worker reading its own part.

    >>> import zq.dask
    >>> from dask.distributed import Client
    >>> client = Client("tcp://scheduler:8786")      # or a LocalCluster
    >>> answers = zq.dask.full_file("/shared/cases.in")  # a dask array
    >>> answers.sum().compute()
    >>> zq.dask.full_file("/shared/cases.in", "/shared/cases.out")
    >>> zq.dask.full_file("s3://bucket/cases.in", storage_options={...})

The case file is a local path (made absolute on the client, so that the
workers open the client's file) or any URL that fsspec reads (file://,
s3://, gs://, http(s)://, as its installed file systems allow), with
`storage_options` passed on to fsspec. Local files are read with pread,
others as byte ranges through fsspec (each reply checked to hold the bytes
asked for: a server that ignores Range raises OSError), by the workers
themselves: the tasks hold the file's name, offsets and small integers,
never cases. The size and
modification time of the file are taken at the call and checked by every
task: a file changed since raises OSError (ESTALE) rather than answering.

The bytes after the case count are cut into blocks. Each block's task, on
the guess that a case starts at the first line that starts in the block
(one case a line, as files are usually written; the first block starts at
case 1), answers the cases whose first token lies there, reading on past
the block's end as far as its last case needs, and counts the token starts
and line ends of the block's bytes as the answers read them. The client
sums the counts into each block's phase (the index of its first token, its
line), which checks every guess; only a block whose guess was wrong, or
that met a fault (whose message must name the right case and line), is
answered again, exactly. With an answer file, each task writes its lines
to a part file beside it, followed by its report, which the client reads
there as soon as the task has ended; the client places each part's lines
into the answer file as soon as the blocks before it are placed
(copy_file_range, which a network file system's server does itself; on a
disk's, a read and a write), then deletes it; a call that ends early
waits for the tasks running to end before the parts go. With
compute=False the graph's last task places the parts as the client does,
and removes them however it ends (the other tasks return their failures
to it); a graph given up before that task runs leaves its parts.

The answers and the messages are those of zq_full and zq_partial, and of
zq.read: a fault raises ValueError with the message of the first failure in
the file, whichever worker met it; a file that cannot be opened or read
raises OSError. Every task can run again with the same result, so a worker
lost midway changes nothing: Dask runs its tasks again elsewhere.

Needs Dask's array package (Debian: python3-dask) and fsspec
(python3-fsspec); a cluster of processes or machines needs Dask's
distributed package too (python3-distributed).
"""

# The package by concern: _calls (the public calls, and how a call is
# carried out), _source (the case file as the tasks read it), _plan (the
# blocks and their cases, pure functions), _tasks (what the workers run),
# _parts (a block's report, and the part files), _run (an answer file being
# made: the client's record of the blocks), _placing (the answer file
# assembled); zq._failures carries failures across the cluster.
from ._calls import full_file, partial_file

__all__ = ["full_file", "partial_file"]

for _call in (full_file, partial_file):
    _call.__module__ = __name__
del _call
