"""Where the bytes of a local case file land when they are read by offset
(the library ZQ_READ_FAULT, preloaded into a child interpreter, told to
watch the file's preads): zq._core.count_part, the counts of a part for
zq.dask, and zq.full_file on many threads read each piece of the file into
a buffer as far past a page's start as the piece's bytes are past theirs in
the file, as the page cache holds them (where the kernel's copy runs at its
full speed), from any offset."""

import os
import subprocess
import sys

import pytest

from conftest import tool

CALLS = {
    "count_part": "for offset in (1, 9, 4095, 4097, 70000):\n"
                  "    zq._core.count_part(path.encode(), 'zq.in', offset,"
                  " size - offset)",
    "full_file": "zq.full_file(path, out, jobs=3)",
}


@pytest.mark.parametrize("call", sorted(CALLS))
def test_reads_land_as_the_files_pages_lie(tmp_path, call):
    path = tmp_path / "cases.in"
    lines = ["30000"] + ["%d 1 2 3 4.5 %d 6" % (i, -i) for i in range(30000)]
    path.write_text("\n".join(lines) + "\n")
    misplaced = tmp_path / "misplaced"
    env = dict(os.environ, LD_PRELOAD=tool("ZQ_READ_FAULT"),
               ZQ_PREAD_PLACED_FILE=str(path),
               ZQ_PREAD_MISPLACED=str(misplaced))
    # A sanitizer's runtime that must come first lets the library come
    # before it.
    env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + \
        ":verify_asan_link_order=0"
    program = ("import os, sys, zq, zq._core\n"
               "path, out = sys.argv[1], sys.argv[2]\n"
               "size = os.path.getsize(path)\n" + CALLS[call] + "\n")
    done = subprocess.run(
        [sys.executable, "-c", program, str(path), str(tmp_path / "out")],
        env=env, capture_output=True, text=True, stdin=subprocess.DEVNULL,
        check=False, timeout=300)
    assert done.returncode == 0, done.stderr
    assert not misplaced.exists()
