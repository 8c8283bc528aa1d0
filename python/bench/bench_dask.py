"""Times zq.dask.full_file on local clusters against zq_full, and against
the most that the machine allows: as many copies of zq_full at once as
there are workers, each on its share of the cases.

    /usr/bin/python3 python/bench/bench_dask.py BUILD_DIR [ROUNDS [WORKERS...]]

writes seeded case files of 2*10^7 and 2*10^6 cases (BUILD_DIR/bench/zq_gen
mixed N 1 g17, 2.0 GB and 204 MB; SIZES="N..." in the environment chooses
others) in a temporary directory (DATA in the environment chooses where),
and for each a case file of N/W cases for each number of workers W in
WORKERS (default 1 2 4 8). Then, in each of ROUNDS rounds (default 3), for
each file: zq_full alone, and for each W zq.dask.full_file writing the
answer file on a LocalCluster of W worker processes of one thread each
(started once, before the rounds, and warmed by one untimed call, which
costs the workers their imports) and W copies of zq_full at once, each on
the file of N/W cases. Prints for each file and W the medians over the
rounds of: the time to the answer file, zq_full's time, the speed of
zq.dask against zq_full in the same round, the machine's limit (zq_full's
time against that of the W copies, in the same round) and the fraction of
it reached, with the least and the most of the rounds' fractions; with
the load average (uptime) at each round. Every answer
file is checked against zq_full's; each timed run writes a new one, the
one a round before left removed before the clock starts. BLOCKSIZE in the environment sets
zq.dask's block size (default 64 MiB).

    /usr/bin/python3 python/bench/bench_dask.py --memory BUILD_DIR GB [WORKERS]

prints the client's peak resident memory for files of 2*10^6 cases and of
at least GB gigabytes (deleted after).

    /usr/bin/python3 python/bench/bench_dask.py --stages BUILD_DIR [WORKERS [N]]

prints where the time of zq.dask.full_file to an answer file goes, the
medians of 7 calls on a LocalCluster of WORKERS (default 4) on a file of N
cases (default 2*10^6): from the call to the first and the last task's
start, the tasks' times (as their workers' clocks give them), from the
last task's end to its result on the client, the client's placing of the
parts, and from the last result to the call's return.

    /usr/bin/python3 python/bench/bench_dask.py --task BUILD_DIR [N]

prints a task's own work against zq_full's on a file of N cases (default
5*10^5): the medians of 21 rounds, in this process pinned to one CPU, of
answering the whole file as one block on the guess, counting it as it
goes, as a first try does; answering it exactly, without counting; and
zq_full on the file, pinned to the same CPU.

    /usr/bin/python3 python/bench/bench_dask.py --floor [WORKERS]

prints the median of 7 wall times of what a round of tasks costs Dask at
the least: two rounds of WORKERS tasks (default 4) that do nothing, the
second on the first's results, as gathered by the client.
"""

import concurrent.futures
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


def fresh(path):
    """`path` removed, outside the timing: emptying the answers a round
    before left costs the kernel time that is no run's work."""
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass


def zq_full_run(build, directory):
    """Seconds of zq_full in `directory`."""
    fresh(os.path.join(directory, "zq.out"))
    start = time.perf_counter()
    subprocess.run([os.path.join(build, "zq_full")], cwd=directory,
                   check=True)
    return time.perf_counter() - start


def copies_at_once(build, directories):
    """Seconds of one zq_full in each of `directories`, all at once."""
    for folder in directories:
        fresh(os.path.join(folder, "zq.out"))
    start = time.perf_counter()
    runs = [subprocess.Popen([os.path.join(build, "zq_full")], cwd=folder)
            for folder in directories]
    for run in runs:
        if run.wait() != 0:
            raise SystemExit("zq_full failed in %s" % run.args)
    return time.perf_counter() - start


def load():
    return os.getloadavg()[0]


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


def folder_with(scratch, name, case_file):
    """A folder of its own whose zq.in is `case_file`."""
    folder = os.path.join(scratch, name)
    os.mkdir(folder)
    os.symlink(case_file, os.path.join(folder, "zq.in"))
    return folder


def table(build, sizes, rounds, workers_list, blocksize):
    sys.path.insert(0, os.path.join(build, "python"))
    from dask.distributed import Client, LocalCluster

    import zq.dask

    with tempfile.TemporaryDirectory(dir=os.environ.get("DATA")) as scratch:
        files = {}
        writing = []
        for n in sizes:
            for workers in {1, *workers_list}:
                path = os.path.join(scratch, "%d-%d.in" % (n, workers))
                writing.append((build, n // workers, path))
            files[n] = os.path.join(scratch, "%d-1.in" % n)
        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            list(pool.map(lambda job: zq_gen(*job), writing))
        alone = {n: folder_with(scratch, "alone-%d" % n, files[n])
                 for n in sizes}
        shards = {(n, w): [folder_with(scratch, "shard-%d-%d-%d" % (n, w, k),
                                       os.path.join(scratch,
                                                    "%d-%d.in" % (n, w)))
                           for k in range(w)]
                  for n in sizes for w in workers_list}
        clusters = {w: LocalCluster(n_workers=w, threads_per_worker=1,
                                    processes=True, dashboard_address=None)
                    for w in workers_list}
        clients = {w: Client(cluster, set_as_default=False)
                   for w, cluster in clusters.items()}
        warm = os.path.join(scratch, "warm.out")
        for w, client in clients.items():
            client.wait_for_workers(w)
            # A first call costs the workers their imports, once: the
            # rounds time clusters that have answered a file before, as a
            # user's long-lived cluster has.
            with client.as_current():
                zq.dask.full_file(files[sizes[-1]], warm,
                                  blocksize=blocksize)
            fresh(warm)
        seen = {}  # (n, w): [(dask s, zq_full s, copies s, load)]
        try:
            for round_number in range(rounds):
                for n in sizes:
                    full = zq_full_run(build, alone[n])
                    for w in workers_list:
                        output = os.path.join(scratch, "dask.out")
                        before = load()
                        fresh(output)
                        with clients[w].as_current():
                            start = time.perf_counter()
                            zq.dask.full_file(files[n], output,
                                              blocksize=blocksize)
                            to_file = time.perf_counter() - start
                        check_same(output, os.path.join(alone[n], "zq.out"))
                        copies = copies_at_once(build, shards[(n, w)])
                        seen.setdefault((n, w), []).append(
                            (to_file, full, copies, max(before, load())))
                print("round %d done, load %.1f" % (round_number + 1, load()),
                      file=sys.stderr)
        finally:
            for client in clients.values():
                client.close()
            for cluster in clusters.values():
                cluster.close()
        print("block size %s; %d rounds, medians; load: the 1-minute load "
              "average around each run (uptime), least to most" %
              (blocksize, rounds))
        print("| file | workers | to the answer file | zq_full | speed | "
              "limit | of the limit | its rounds | load |")
        print("|---|---|---|---|---|---|---|---|---|")
        for n in sizes:
            size = os.path.getsize(files[n])
            for w in workers_list:
                runs = seen[(n, w)]
                median = statistics.median
                fractions = [r[2] / r[0] for r in runs]
                print("| %d cases, %.0f MB | %d | %.3f s | %.3f s | %.2fx | "
                      "%.2fx | %.2f | %.2f-%.2f | %.0f-%.0f |" % (
                          n, size / 1e6, w, median(r[0] for r in runs),
                          median(r[1] for r in runs),
                          median(r[1] / r[0] for r in runs),
                          median(r[1] / r[2] for r in runs),
                          median(fractions), min(fractions), max(fractions),
                          min(r[3] for r in runs), max(r[3] for r in runs)))


def check_same(got_path, want_path):
    with open(got_path, "rb") as got, open(want_path, "rb") as want:
        while True:
            a, b = got.read(1 << 24), want.read(1 << 24)
            if a != b:
                raise SystemExit("the answers differ from zq_full's")
            if not a:
                return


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


def _timed(first_try, folder):
    """`first_try` as a worker runs it, timed: the clock's time at its
    start and at its end written to a file of its own in `folder` (the
    client reads each report from its part file, not from the result)."""
    def timed_first_try(run, k):
        start = time.time()
        result = first_try(run, k)
        with open(os.path.join(folder, "%d.%s" % (k, os.getpid())),
                  "w") as out:
            out.write("%r %r" % (start, time.time()))
        return result
    return timed_first_try


def stages(build, workers, n):
    sys.path.insert(0, os.path.join(build, "python"))
    from dask.distributed import Client, LocalCluster

    import zq.dask

    # Each first try is timed on its worker, and its result's arrival on
    # the client; Dask's task stream is not recorded, which would slow the
    # scheduler down.
    seen = {"results": [], "placing": []}
    take, place = zq.dask._run.Run.take, zq.dask._placing.place

    def took(run, k, result):
        if k not in run.asked:
            seen["results"].append(time.time())
        return take(run, k, result)

    def placed(*arguments):
        start = time.perf_counter()
        try:
            return place(*arguments)
        finally:
            seen["placing"].append(time.perf_counter() - start)
    rows = {}
    with tempfile.TemporaryDirectory(dir=os.environ.get("DATA")) as scratch, \
            LocalCluster(n_workers=workers, threads_per_worker=1,
                         processes=True, dashboard_address=None) as cluster, \
            Client(cluster) as client:
        path, output, folder = (os.path.join(scratch, name)
                                for name in ("cases.in", "cases.out", "times"))
        os.mkdir(folder)
        zq.dask._run.Run.take, zq.dask._placing.place = took, placed
        # Pickled by value (a closure): the workers run the tasks through
        # it.
        zq.dask._run._first_try = _timed(zq.dask._run._first_try, folder)
        zq_gen(build, n, path)
        client.wait_for_workers(workers)
        zq.dask.full_file(path, output)
        for _ in range(7):
            time.sleep(0.3)  # the last call's tasks released
            for kept in seen.values():
                kept.clear()
            for name in os.listdir(folder):
                os.unlink(os.path.join(folder, name))
            fresh(output)
            start = time.time()
            zq.dask.full_file(path, output)
            end = time.time()
            tasks = []
            for name in os.listdir(folder):
                with open(os.path.join(folder, name)) as times:
                    tasks.append([float(t) for t in times.read().split()])
            starts = sorted(task[0] for task in tasks)
            times = sorted(task[1] - task[0] for task in tasks)
            last_end = max(task[1] for task in tasks)
            for what, value in [
                    ("to the first task's start", starts[0] - start),
                    ("to the last task's start", starts[-1] - start),
                    ("shortest task", times[0]),
                    ("median task", statistics.median(times)),
                    ("longest task", times[-1]),
                    ("last task's end to its result",
                     max(seen["results"]) - last_end),
                    ("placing the parts, in all", sum(seen["placing"])),
                    ("last result to the return", end - max(seen["results"])),
                    ("the call", end - start)]:
                rows.setdefault(what, []).append(value)
    print("zq.dask.full_file on %d workers, %d cases (%d tasks): medians of 7"
          % (workers, n, len(times)))
    for what, values in rows.items():
        print("%-32s %7.1f ms" % (what, statistics.median(values) * 1e3))


def task_work(build, n):
    sys.path.insert(0, os.path.join(build, "python"))
    import zq._core as core

    cpu = max(os.sched_getaffinity(0))
    os.sched_setaffinity(0, {cpu})
    times = {"a first try, counting": [], "exactly, no counting": [],
             "zq_full": []}
    with tempfile.TemporaryDirectory(dir=os.environ.get("DATA")) as scratch:
        path = os.path.join(scratch, "zq.in")
        zq_gen(build, n, path)
        source = os.fsencode(path)
        count, start, line = core.case_count(source, "zq.in")
        size = os.path.getsize(path) - start
        part = os.path.join(scratch, "part")
        for _ in range(21):
            for what, first, total in (
                    ("a first try, counting", core.START_FROM_FIRST_TOKEN, 0),
                    ("exactly, no counting", 1, count)):
                began = time.perf_counter()
                core.block_part(
                    source, "zq.in", offset=start, size=size,
                    tokens=core.case_start_token(1), line=line, first=first,
                    count=total, total=total, solver=core.SOLVER_FULL,
                    counted=first < 0, part=part, part_name="part")
                times[what].append(time.perf_counter() - began)
            fresh(os.path.join(scratch, "zq.out"))
            began = time.perf_counter()
            subprocess.run(["taskset", "-c", str(cpu),
                            os.path.join(build, "zq_full")], cwd=scratch,
                           check=True)
            times["zq_full"].append(time.perf_counter() - began)
        check_same(part, os.path.join(scratch, "zq.out"))
    print("%d cases, on CPU %d: medians of 21" % (n, cpu))
    for what, values in times.items():
        print("%-24s %7.1f ms" % (what, statistics.median(values) * 1e3))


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
    if len(argv) >= 2 and argv[0] == "--stages":
        stages(os.path.abspath(argv[1]),
               int(argv[2]) if len(argv) > 2 else 4,
               int(argv[3]) if len(argv) > 3 else 2_000_000)
        return 0
    if len(argv) >= 2 and argv[0] == "--task":
        task_work(os.path.abspath(argv[1]),
                  int(argv[2]) if len(argv) > 2 else 500_000)
        return 0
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
    rounds = int(argv[1]) if len(argv) > 1 else 3
    workers_list = [int(w) for w in argv[2:]] or [1, 2, 4, 8]
    sizes = [int(n) for n in os.environ.get(
        "SIZES", "20000000 2000000").split()]
    table(build, sizes, rounds, workers_list, blocksize)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
