"""Checks the Python examples of a README with mypy --strict, as a user's
typed code would call the package.

    python3 python/tools/readme_types.py README.md

Takes the lines of the interpreter sessions (">>> " and "... ") of the
README's "## Python" section, up to its first subsection, into a module of
their own, and runs `python3 -m mypy --strict` on it with the package found
where PYTHONPATH (or MYPYPATH) points, and the package's own typed modules
with them (zq.draw, untyped yet, is only taken as it is called). Exits
with mypy's status.
"""

import os
import site
import subprocess
import sys
import tempfile

# The package's modules whose own code is not typed yet.
UNTYPED = ["zq.draw"]


def examples(readme):
    lines, inside = [], False
    with open(readme, encoding="utf-8") as text:
        for line in text:
            if line.startswith("## "):
                inside = line.strip() == "## Python"
            elif line.startswith("### "):
                inside = False
            stripped = line.strip()
            if inside and stripped.startswith((">>> ", "... ")):
                lines.append(stripped[4:])
    return lines


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    code = examples(sys.argv[1])
    if not code:
        print("%s has no Python examples" % sys.argv[1], file=sys.stderr)
        return 1
    with tempfile.TemporaryDirectory() as folder:
        module = os.path.join(folder, "readme_examples.py")
        with open(module, "w", encoding="utf-8") as out:
            out.write("\n".join(code) + "\n")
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
        done = subprocess.run(
            [sys.executable, "-m", "mypy", "--config-file", config,
             "--strict", "--no-incremental",
             "--cache-dir", os.path.join(folder, "cache"), module], env=env,
            check=False)
    return done.returncode


if __name__ == "__main__":
    sys.exit(main())
