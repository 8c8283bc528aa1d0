"""Answers a large array of cases with Dask, on a cluster of processes.

dask.array cuts the (n, 7) array into chunks of cases, each worker process
answers its chunks with zq.full, and the answers come back in order: the
same, bit for bit, as one call of zq.full on the whole array, since every
case is answered on its own. Needs Dask's array and distributed packages
(Debian: python3-dask python3-distributed), and zq importable by the
workers (they inherit PYTHONPATH).

    python3 examples/dask_full.py [CASES] [WORKERS]

answers CASES seeded random cases (default 2000000) on a local cluster of
WORKERS processes (default 2), checks them against zq.full, and prints the
times. With a cluster of many machines, pass a Client of it instead.
"""

import argparse
import sys
import time

import dask.array as da
import numpy as np
from dask.distributed import Client, LocalCluster

import zq


def full_on_dask(cases, client, cases_per_chunk=250_000):
    """zq.full(cases), computed by `client`'s workers, a chunk at a time."""
    cases = np.asarray(cases, dtype=np.float64)
    chunks = da.from_array(cases, chunks=(cases_per_chunk, 7))
    answers = chunks.map_blocks(zq.full, drop_axis=1, dtype=np.bool_)
    return client.compute(answers).result()


def local_cluster(workers=2):
    """A cluster of `workers` processes on this machine, one thread each."""
    return LocalCluster(n_workers=workers, threads_per_worker=1,
                        processes=True, dashboard_address=None)


def seeded_cases(n, seed=1):
    """n cases around the unit circle: crossing, clear, and near touching."""
    rng = np.random.default_rng(seed)
    cases = rng.uniform(-2, 2, size=(n, 7))
    cases[:, 0:2] = 0
    cases[:, 2] = 1
    return cases


def at_least_one(text):
    """A command-line count: a whole number, 1 or more."""
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError("not a whole number: %r" % text)
    if value < 1:
        raise argparse.ArgumentTypeError("must be at least 1: %r" % text)
    return value


def main(argv=None):
    parser = argparse.ArgumentParser(
        description="Answers seeded cases with zq.full on a local Dask "
                    "cluster and checks them against one zq.full call.")
    parser.add_argument("cases", nargs="?", type=at_least_one,
                        default=2_000_000, help="how many cases (2000000)")
    parser.add_argument("workers", nargs="?", type=at_least_one, default=2,
                        help="how many worker processes (2)")
    args = parser.parse_args(argv)
    n, workers = args.cases, args.workers
    cases = seeded_cases(n)
    start = time.perf_counter()
    want = zq.full(cases)
    alone = time.perf_counter() - start
    with local_cluster(workers) as cluster, Client(cluster) as client:
        start = time.perf_counter()
        got = full_on_dask(cases, client)
        spread = time.perf_counter() - start
    same = np.array_equal(got, want)
    print("%d cases: one zq.full call %.3f s, Dask on %d workers %.3f s; "
          "answers %s" % (n, alone, workers, spread,
                          "identical" if same else "DIFFER"))
    return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main())
