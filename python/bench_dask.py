"""Times zq.dask.full_file on local clusters against zq_full alone.

    /usr/bin/python3 python/bench_dask.py BUILD_DIR [N [RUNS [WORKERS...]]]

writes a seeded case file of N cases (BUILD_DIR/bench/zq_gen mixed N 1 g17,
N default 2000000) in a temporary directory (DATA in the environment
chooses another), and prints the median of RUNS (default 3) wall times of
BUILD_DIR/zq_full on it, and of zq.dask.full_file writing the answer file
and computing the answers as an array, on a LocalCluster of each number of
worker processes in WORKERS (default 1 2 4 8; one thread each), timed
after the cluster has started; with the speed against zq_full's and the
client's peak resident memory (a run of its own for each cluster). Every
answer file is checked against zq_full's. BLOCKSIZE in the environment
sets the block size (default 64 MiB).

    /usr/bin/python3 python/bench_dask.py --memory BUILD_DIR GB [WORKERS]

prints the client's peak resident memory for files of the benchmark's N
cases and of at least GB gigabytes (deleted after).

    /usr/bin/python3 python/bench_dask.py --floor [WORKERS]

prints the median of 7 wall times of what any two-pass run pays Dask at
the least: two rounds of WORKERS tasks (default 4) that do nothing, the
second on the first's results, as gathered by the client.
"""

import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time


def zq_gen(build, n, path):
    with open(path, "wb") as out:
        subprocess.run([os.path.join(build, "bench", "zq_gen"), "mixed",
                        str(n), "1", "g17"], stdout=out, check=True)


def zq_full_seconds(build, directory, runs):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run([os.path.join(build, "zq_full")], cwd=directory,
                       check=True)
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def on_cluster(build, path, workers, runs, blocksize):
    """In this process: the cluster's median times to the answer file and to
    the array, and the client's peak memory in MB."""
    sys.path.insert(0, os.path.join(build, "python"))
    from dask.distributed import Client, LocalCluster

    import zq.dask

    output = path + ".dask.out"
    with LocalCluster(n_workers=workers, threads_per_worker=1,
                      processes=True, dashboard_address=None) as cluster, \
            Client(cluster) as client:
        client.wait_for_workers(workers)
        to_file, to_array = [], []
        for _ in range(runs):
            start = time.perf_counter()
            zq.dask.full_file(path, output, blocksize=blocksize)
            to_file.append(time.perf_counter() - start)
            start = time.perf_counter()
            answers = zq.dask.full_file(path, blocksize=blocksize).compute()
            to_array.append(time.perf_counter() - start)
    with open(output, "rb") as got, \
            open(os.path.join(os.path.dirname(path), "zq.out"), "rb") as want:
        same = got.read() == want.read()
    os.unlink(output)
    if not same or len(answers) == 0:
        raise SystemExit("the answers differ from zq_full's")
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    return statistics.median(to_file), statistics.median(to_array), peak


def client_peak(build, path, workers, blocksize, with_array):
    """The client's peak memory (MB) in a process of its own that answers
    `path` into a file (and, with_array, counts the YES of the array)."""
    code = ("import os, resource, sys; sys.path.insert(0, %r)\n"
            "from dask.distributed import Client, LocalCluster\n"
            "import zq.dask\n"
            "if __name__ == '__main__':\n"
            "    with LocalCluster(n_workers=%d, threads_per_worker=1,"
            " dashboard_address=None) as c, Client(c):\n"
            "        zq.dask.full_file(%r, %r, blocksize=%r)\n"
            "        os.unlink(%r)\n"
            "        if %r: zq.dask.full_file(%r, blocksize=%r).sum()"
            ".compute()\n"
            "    print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)\n"
            % (os.path.join(build, "python"), workers, path, path + ".out",
               blocksize, path + ".out", with_array, path, blocksize))
    with tempfile.NamedTemporaryFile("w", suffix=".py") as script:
        script.write(code)
        script.flush()
        done = subprocess.run([sys.executable, script.name],
                              capture_output=True, text=True, check=True)
    return int(done.stdout.split()[-1]) / 1024


def table(build, n, runs, workers_list, blocksize):
    with tempfile.TemporaryDirectory(dir=os.environ.get("DATA")) as scratch:
        path = os.path.join(scratch, "zq.in")
        zq_gen(build, n, path)
        size = os.path.getsize(path)
        alone = zq_full_seconds(build, scratch, runs)
        print("%d cases, %.0f MB (%s), block size %s: zq_full %.3f s" %
              (n, size / 1e6, "mixed g17", blocksize, alone))
        print("| workers | to the answer file | speed | as an array | speed "
              "| client's peak |")
        print("|---|---|---|---|---|---|")
        for workers in workers_list:
            # Each cluster in a process of its own, for its peak memory.
            code = ("import sys, bench_dask; r = bench_dask.on_cluster(%r, "
                    "%r, %d, %d, %r); print(*r)"
                    % (build, path, workers, runs, blocksize))
            done = subprocess.run(
                [sys.executable, "-c", code], capture_output=True, text=True,
                check=True, cwd=os.path.dirname(os.path.abspath(__file__)))
            to_file, to_array, peak = map(float, done.stdout.split()[-3:])
            print("| %d | %.3f s | %.2fx | %.3f s | %.2fx | %.0f MB |" %
                  (workers, to_file, alone / to_file, to_array,
                   alone / to_array, peak))


def memory(build, gigabytes, workers, n, blocksize):
    with tempfile.TemporaryDirectory(dir=os.environ.get("DATA")) as scratch:
        print("| file | client's peak, to the answer file | with the array "
              "summed |")
        print("|---|---|---|")
        per_case = None
        for cases in (n, None):
            if cases is None:  # the large file, from the small one's bytes
                cases = int(gigabytes * 1e9 / per_case * 1.01) + 1
            path = os.path.join(scratch, "cases.in")
            zq_gen(build, cases, path)
            size = os.path.getsize(path)
            per_case = size / cases
            to_file = client_peak(build, path, workers, blocksize, False)
            summed = client_peak(build, path, workers, blocksize, True)
            os.unlink(path)
            print("| %d cases, %.2f GB | %.0f MB | %.0f MB |" %
                  (cases, size / 1e9, to_file, summed))


def _nothing(value):
    return value


def floor(workers):
    from dask.distributed import Client, LocalCluster
    with LocalCluster(n_workers=workers, threads_per_worker=1,
                      processes=True, dashboard_address=None) as cluster, \
            Client(cluster) as client:
        client.wait_for_workers(workers)
        times = []
        for _ in range(7):
            start = time.perf_counter()
            first = client.gather(
                client.map(_nothing, range(workers), pure=False))
            client.gather(client.map(_nothing, first, pure=False))
            times.append(time.perf_counter() - start)
    print("two rounds of %d tasks that do nothing, on %d workers: %.1f ms" %
          (workers, workers, statistics.median(times) * 1e3))


def main(argv):
    blocksize = os.environ.get("BLOCKSIZE", "64 MiB")
    if argv and argv[0] == "--floor":
        floor(int(argv[1]) if len(argv) > 1 else 4)
        return 0
    if len(argv) >= 3 and argv[0] == "--memory":
        workers = int(argv[3]) if len(argv) > 3 else 4
        memory(os.path.abspath(argv[1]), float(argv[2]), workers, 2_000_000,
               blocksize)
        return 0
    if not argv or argv[0].startswith("-"):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    build = os.path.abspath(argv[0])
    n = int(argv[1]) if len(argv) > 1 else 2_000_000
    runs = int(argv[2]) if len(argv) > 2 else 3
    workers_list = [int(w) for w in argv[3:]] or [1, 2, 4, 8]
    table(build, n, runs, workers_list, blocksize)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
