"""Checks the Python examples of a README with mypy --strict, as a user's
typed code would call the package, and that mypy refuses what misuses the
results' types.

    python3 python/tools/readme_types.py README.md
    python3 python/tools/readme_types.py python/README.md Cases "Case files" Errors

Takes the lines of the interpreter sessions (">>> " and "... ") of the
README's "## SECTION" sections (default: "## Python"), each up to its first
subsection, into a module of their own, and runs `python3 -m mypy --strict` on it with the package found
where PYTHONPATH (or MYPYPATH) points, and the package's own typed modules
with them, zq.dask too where Dask is installed (zq.draw, untyped yet, is
only taken as it is called). Then runs mypy on MISUSES, each line of which
must be refused. Exits with mypy's status, or 1 where a misuse passed.
"""

import os
import site
import subprocess
import sys
import tempfile

# The package's modules whose own code is not typed yet.
UNTYPED = ["zq.draw"]

# What a user's typed code may not do with the results: each line must be
# refused (a result is an array, a Series, a number, a dask array or a
# Delayed, never a str).
MISUSE_SETUP = """\
import numpy as np
import numpy.typing as npt
import zq
cases = np.zeros((2, 7))
"""
MISUSES = [
    "w1: str = zq.full(cases)",
    "w2: str = zq.partial(cases)",
    "w3: str = zq.read('cases.in')",
    "w4: str = zq.full_file('cases.in')",
    "w5: str = zq.full_file('cases.in', 'cases.out')",
    "w6: \"npt.NDArray[np.int8]\" = zq.full(cases)",
]
DASK_MISUSES = [
    "import zq.dask",
    "d1: str = zq.dask.full_file('cases.in')",
    "d2: str = zq.dask.full_file('cases.in', 'cases.out')",
    "d3: str = zq.dask.partial_file('cases.in', 'cases.out', compute=False)",
    "d4: int = zq.dask.full_file('cases.in')",
]


def examples(readme, sections):
    lines, inside = [], False
    with open(readme, encoding="utf-8") as text:
        for line in text:
            if line.startswith("## "):
                inside = line.strip()[3:] in sections
            elif line.startswith("### "):
                inside = False
            stripped = line.strip()
            if inside and stripped.startswith((">>> ", "... ")):
                lines.append(stripped[4:])
    return lines


def has_dask():
    try:
        import dask  # noqa: F401
    except ImportError:
        return False
    return True


def mypy(folder, config, env, *arguments):
    return subprocess.run(
        [sys.executable, "-m", "mypy", "--config-file", config,
         "--strict", "--no-incremental",
         "--cache-dir", os.path.join(folder, "cache")] + list(arguments),
        env=env, check=False, capture_output=True, text=True)


def refused(folder, config, env):
    """Whether mypy refuses every line of MISUSES: prints those it does
    not."""
    lines = MISUSES + (DASK_MISUSES if has_dask() else [])
    module = os.path.join(folder, "misuses.py")
    with open(module, "w", encoding="utf-8") as out:
        out.write(MISUSE_SETUP + "\n".join(lines) + "\n")
    done = mypy(folder, config, env, module)
    first = MISUSE_SETUP.count("\n") + 1
    passed = [line for number, line in enumerate(lines, first)
              if not line.startswith("import ") and
              "misuses.py:%d: error:" % number not in done.stdout]
    for line in passed:
        print("mypy --strict accepts the misuse: %s" % line)
    return not passed


def main():
    if len(sys.argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    code = examples(sys.argv[1], set(sys.argv[2:]) or {"Python"})
    if not code:
        print("%s has no Python examples" % sys.argv[1], file=sys.stderr)
        return 1
    with tempfile.TemporaryDirectory() as folder:
        module = os.path.join(folder, "readme_examples.py")
        with open(module, "w", encoding="utf-8") as out:
            # zq.dask's own code checked with the package's.
            out.write("\n".join(code + (["import zq.dask"] if has_dask()
                                        else [])) + "\n")
        config = os.path.join(folder, "mypy.ini")
        with open(config, "w", encoding="utf-8") as out:
            out.write("[mypy]\n")
            for untyped in UNTYPED:
                out.write("[mypy-%s]\nignore_errors = True\n" % untyped)
        env = dict(os.environ)
        # Not this interpreter's own site-packages (a venv's, where pip put
        # the package), which mypy searches itself and refuses in MYPYPATH.
        own = {os.path.realpath(path) for path in site.getsitepackages()}
        env.setdefault("MYPYPATH", os.pathsep.join(
            path for path in env.get("PYTHONPATH", "").split(os.pathsep)
            if path and os.path.realpath(path) not in own))
        # Not in PYTHONPATH too: mypy takes what it finds on the interpreter's
        # path as installed packages, whose own errors it does not report.
        if "MYPYPATH" not in os.environ:
            env.pop("PYTHONPATH", None)
        done = mypy(folder, config, env, module)
        sys.stdout.write(done.stdout)
        sys.stderr.write(done.stderr)
        if done.returncode != 0:
            return done.returncode
        if not refused(folder, config, env):
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
