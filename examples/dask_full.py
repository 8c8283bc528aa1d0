"""Answers a case file with Dask: each worker process reads its own blocks.

    python3 examples/dask_full.py [--dir DIR] [--scheduler ADDRESS]
                                  [--blocksize SIZE] [CASES [WORKERS]]

writes a seeded case file of CASES cases (default 1000000) in DIR (default:
a temporary directory), answers it with zq.dask.full_file into an answer
file beside it on a local cluster of WORKERS processes (default 2), checks
that file against zq.full on the cases as zq.read reads them, and prints
the times. With --scheduler, the workers of that running scheduler answer
it instead (WORKERS is then theirs); DIR must then be storage that they
all share, at the same path. Needs Dask's array and distributed packages
(Debian: python3-dask python3-distributed), and zq importable by the
workers (a local cluster's inherit PYTHONPATH).
"""

import argparse
import os
import sys
import tempfile
import time

import numpy as np

import zq

MOST_CASES = 2**31 - 1  # the largest count a case file can hold


def seeded_cases(n, seed=1):
    """n cases around the unit circle: crossing, clear, and near touching."""
    rng = np.random.default_rng(seed)
    cases = rng.uniform(-2, 2, size=(n, 7))
    cases[:, 0:2] = 0
    cases[:, 2] = 1
    return cases


def write_cases(path, n, seed=1, cases_per_write=100_000):
    """Writes a case file of n seeded cases, one a line, as %.17g."""
    with open(path, "w") as out:
        out.write("%d\n" % n)
        for first in range(0, n, cases_per_write):
            chunk = seeded_cases(min(cases_per_write, n - first),
                                 seed + first)
            np.savetxt(out, chunk, fmt="%.17g")


def local_cluster(workers=2):
    """A cluster of `workers` processes on this machine, one thread each."""
    from dask.distributed import LocalCluster
    return LocalCluster(n_workers=workers, threads_per_worker=1,
                        processes=True, dashboard_address=None)


def answer_lines(answers):
    """The answer file's text for an array of zq.full's answers."""
    return "".join("YES\n" if yes else "NO\n" for yes in answers.tolist())


def run(path, output, client, blocksize="64 MiB"):
    """Answers the case file `path` into `output` on `client`'s workers and
    checks it; returns the seconds taken and whether the file is right."""
    import zq.dask
    with client.as_current():
        start = time.perf_counter()
        zq.dask.full_file(path, output, blocksize=blocksize)
        seconds = time.perf_counter() - start
    with open(output) as answers:
        same = answers.read() == answer_lines(zq.full(zq.read(path)))
    return seconds, same


def at_least_one(text):
    """A command-line count: a whole number from 1 to the largest count."""
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(
            "not a whole number: %r" % text) from None
    if value < 1:
        raise argparse.ArgumentTypeError("must be at least 1: %r" % text)
    if value > MOST_CASES:
        raise argparse.ArgumentTypeError(
            "must be at most %d: %r" % (MOST_CASES, text))
    return value


def block_size(text):
    """A command-line block size: bytes, as "64 MiB" or 1048576, at least
    one."""
    from dask.utils import parse_bytes
    try:
        value = parse_bytes(text)
    except (ValueError, TypeError):
        raise argparse.ArgumentTypeError(
            "not a size in bytes: %r" % text) from None
    if value < 1:
        raise argparse.ArgumentTypeError(
            "must be at least 1 byte: %r" % text)
    return value


def directory(text):
    """A command-line folder: one that exists and can be written."""
    if not os.path.isdir(text):
        raise argparse.ArgumentTypeError("not a folder: %r" % text)
    if not os.access(text, os.W_OK | os.X_OK):
        raise argparse.ArgumentTypeError("cannot write in %r" % text)
    return text


def parse(argv):
    parser = argparse.ArgumentParser(
        prog="dask_full.py",
        description="Answers a seeded case file with zq.dask.full_file.")
    parser.add_argument("cases", nargs="?", default=1_000_000,
                        type=at_least_one, metavar="CASES",
                        help="the cases to write (default 1000000)")
    parser.add_argument("workers", nargs="?", default=2, type=at_least_one,
                        metavar="WORKERS",
                        help="the local cluster's processes (default 2)")
    parser.add_argument("--dir", type=directory,
                        help="where the files go (default: a temporary "
                        "directory)")
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="a running scheduler, e.g. tcp://host:8786")
    parser.add_argument("--blocksize", default="64 MiB", type=block_size,
                        help="the most bytes a block (default 64 MiB)")
    return parser.parse_args(argv)


def main(argv=None):
    args = parse(sys.argv[1:] if argv is None else argv)
    from dask.distributed import Client
    with tempfile.TemporaryDirectory(dir=args.dir) as directory:
        path = os.path.join(directory, "cases.in")
        output = os.path.join(directory, "cases.out")
        write_cases(path, args.cases)
        start = time.perf_counter()
        zq.full(zq.read(path))
        alone = time.perf_counter() - start
        if args.scheduler:
            client = Client(args.scheduler)
            cluster = None
        else:
            cluster = local_cluster(args.workers)
            client = Client(cluster)
        try:
            workers = len(client.scheduler_info()["workers"])
            seconds, same = run(path, output, client, args.blocksize)
        finally:
            client.close()
            if cluster is not None:
                cluster.close()
    print("%d cases: zq.read and zq.full %.3f s; zq.dask.full_file on %d "
          "workers %.3f s; answer file %s"
          % (args.cases, alone, workers, seconds,
             "right" if same else "WRONG"))
    return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main())
