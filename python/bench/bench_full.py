"""Times zq.full on arrays of cases against the library's decision alone.

    /usr/bin/python3 python/bench/bench_full.py BUILD_DIR [N] [RUNS]

For each kind of seeded case file (BUILD_DIR/bench/zq_gen KIND N 1, N
default 1000000) prints the best of 3 x RUNS (default 5) wall times of
zq.full on the (N, 7) array read from it, C order and Fortran order, and
of one zq::full call over the same cases in C++ (BUILD_DIR/python/
zq_decide_time), and the ratio of the two.
"""

import os
import subprocess
import sys
import tempfile
import time


def best_time(call, runs):
    best = float("inf")
    for _ in range(runs):
        start = time.perf_counter()
        call()
        best = min(best, time.perf_counter() - start)
    return best


def main():
    if len(sys.argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    build = os.path.abspath(sys.argv[1])
    n = int(sys.argv[2]) if len(sys.argv) > 2 else 1_000_000
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    sys.path.insert(0, os.path.join(build, "python"))
    import numpy as np
    import zq

    print("%-9s %9s %12s %12s %12s %7s" % (
        "kind", "cases", "C++ s", "zq.full s", "Fortran s", "ratio"))
    with tempfile.TemporaryDirectory() as scratch:
        for kind in ("endpoint", "searched", "tangent", "mixed"):
            path = os.path.join(scratch, kind + ".in")
            with open(path, "w") as out:
                subprocess.run([os.path.join(build, "bench", "zq_gen"), kind,
                                str(n), "1"], stdout=out, check=True)
            cases = zq.read(path)
            fortran = np.asfortranarray(cases)
            # In turns, so that a busy spell of the machine falls on both.
            cpp = python = strided = float("inf")
            for _ in range(3):
                alone = subprocess.run(
                    [os.path.join(build, "python", "zq_decide_time"), path,
                     str(runs)], capture_output=True, text=True, check=True)
                cpp = min(cpp, float(alone.stdout.split()[2]))
                python = min(python, best_time(lambda: zq.full(cases), runs))
                strided = min(strided,
                              best_time(lambda: zq.full(fortran), runs))
            yes = int(alone.stdout.split()[4])
            assert yes == int(zq.full(cases).sum()), "answers differ"
            print("%-9s %9d %12.4f %12.4f %12.4f %7.3f" % (
                kind, n, cpp, python, strided, python / cpp))
    return 0


if __name__ == "__main__":
    sys.exit(main())
