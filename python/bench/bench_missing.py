"""Times the compiled zq.full and zq.partial of two builds against each other,
in turns: for the cost of a change to the calls, such as the refusal of
missing values (build one tree with it, one without).

    /usr/bin/python3 python/bench/bench_missing.py BUILD BASELINE [N] [ROUNDS]

BUILD and BASELINE are build directories, each with python/zq/_core*.so;
BUILD's bench/zq_gen makes the cases. Each build's module runs in a process
of its own (two builds of one pybind11 module do not load into one), both
holding the same cases, both on the same CPU, and is asked in turns for one
timed call, which of the two goes first alternating round by round, so that
a busy spell of the machine falls on both. For each kind of seeded case
file (zq_gen KIND N 1, N default 4000000), zq.full and zq.partial on the
(N, 7) array in C order and zq.full on it in Fortran order (copied a window
at a time), prints the best wall time of each build over ROUNDS rounds
(default 21) and the median and quartiles of the ratio BUILD / BASELINE
within a round. The answers of the two builds are checked to be the same.
BUILD against itself shows how far apart the noise alone puts the two.

For the cost of the refusal of missing values, BASELINE is a build of the
same tree whose python/src/answers.cc calls zq::full and zq::partial in place of
zq::full_finite and zq::partial_finite (and takes every window as finite).
"""

import os
import statistics
import subprocess
import sys
import tempfile
import time


def worker(build, cases_path, cpu):
    """Loads `build`'s module and the cases, then answers requests on
    standard input: a call's name and a layout, replied to with the seconds
    the call took on the cases in that layout and a digest of its answers.
    Runs on CPU `cpu` alone."""
    import hashlib
    os.sched_setaffinity(0, {int(cpu)})
    import numpy as np
    sys.path.insert(0, os.path.join(build, "python"))
    from zq import _core as core
    if not os.path.samefile(os.path.dirname(core.__file__),
                            os.path.join(build, "python", "zq")):
        sys.exit("zq._core of %s did not load" % build)
    layouts = {"C": np.load(cases_path)}
    layouts["Fortran"] = np.asfortranarray(layouts["C"])
    print("ready", flush=True)
    for line in sys.stdin:
        name, layout = line.split()
        call, cases = getattr(core, name), layouts[layout]
        start = time.perf_counter()
        answers = call(cases)
        seconds = time.perf_counter() - start
        digest = hashlib.sha1(answers.tobytes()).hexdigest()
        print(seconds, digest, flush=True)


class Worker:
    def __init__(self, build, cases_path, cpu):
        self.process = subprocess.Popen(
            [sys.executable, __file__, "--worker", build, cases_path,
             str(cpu)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        if self.process.stdout.readline().strip() != "ready":
            sys.exit("the worker for %s did not start" % build)

    def time(self, call, layout):
        self.process.stdin.write("%s %s\n" % (call, layout))
        self.process.stdin.flush()
        seconds, digest = self.process.stdout.readline().split()
        return float(seconds), digest

    def close(self):
        self.process.stdin.close()
        self.process.wait()


def main():
    if len(sys.argv) == 5 and sys.argv[1] == "--worker":
        return worker(*sys.argv[2:])
    if len(sys.argv) < 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    build, baseline = (os.path.abspath(p) for p in sys.argv[1:3])
    n = int(sys.argv[3]) if len(sys.argv) > 3 else 4_000_000
    rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 21
    sys.path.insert(0, os.path.join(build, "python"))
    import numpy as np
    import zq

    # Both on one CPU, which they take in turns: the same core, caches and
    # clock for both.
    cpu = max(os.sched_getaffinity(0))
    print("load average %.2f %.2f %.2f; %d cases, %d rounds, on CPU %d"
          % (os.getloadavg() + (n, rounds, cpu)))
    print("%-9s %-15s %10s %10s %8s %8s %8s" % (
        "kind", "call, layout", "build s", "base s", "median", "low q",
        "high q"))
    with tempfile.TemporaryDirectory() as scratch:
        for kind in ("endpoint", "searched", "mixed"):
            text_path = os.path.join(scratch, kind + ".in")
            with open(text_path, "wb") as out:
                subprocess.run(
                    [os.path.join(build, "bench", "zq_gen"), kind, str(n),
                     "1"], stdout=out, check=True)
            cases_path = os.path.join(scratch, kind + ".npy")
            np.save(cases_path, np.ascontiguousarray(zq.read(text_path)))
            os.unlink(text_path)
            new = Worker(build, cases_path, cpu)
            old = Worker(baseline, cases_path, cpu)
            for call, layout in (("full", "C"), ("partial", "C"),
                                 ("full", "Fortran")):
                ratios, best_new, best_old = [], float("inf"), float("inf")
                for r in range(rounds):
                    if r % 2 == 0:
                        (t_new, d_new), (t_old, d_old) = (
                            new.time(call, layout), old.time(call, layout))
                    else:
                        (t_old, d_old), (t_new, d_new) = (
                            old.time(call, layout), new.time(call, layout))
                    if d_new != d_old:
                        sys.exit("the two builds' answers differ")
                    best_new, best_old = min(best_new, t_new), min(best_old,
                                                                   t_old)
                    ratios.append(t_new / t_old)
                q = statistics.quantiles(ratios, n=4)
                print("%-9s %-15s %10.4f %10.4f %8.3f %8.3f %8.3f" % (
                    kind, "%s %s" % (call, layout), best_new, best_old,
                    statistics.median(ratios), q[0], q[2]), flush=True)
            new.close()
            old.close()
            os.unlink(cases_path)
    return 0


if __name__ == "__main__":
    sys.exit(main())
