"""The Dask example: a case file answered on worker processes (its command
line: test_dask_arguments.py)."""

import pathlib
import runpy
import types

import pytest

pytest.importorskip("dask.array", reason="dask is not installed")
pytest.importorskip("dask.distributed",
                    reason="dask's distributed is not installed")

# Debian's tornado warns on how distributed starts its loop; harmless here.
pytestmark = pytest.mark.filterwarnings(
    "ignore:make_current is deprecated:DeprecationWarning")

EXAMPLE = (pathlib.Path(__file__).resolve().parents[2] / "examples"
           / "dask_full.py")


@pytest.fixture(scope="module")
def example():
    # Run as a module, not as a script: its command-line part stays out.
    return types.SimpleNamespace(**runpy.run_path(str(EXAMPLE),
                                                  run_name="dask_full"))


def test_the_example_answers_its_file_on_two_workers(example, tmp_path,
                                                     capsys):
    assert example.main(["--dir", str(tmp_path), "--blocksize", "20000",
                         "5003", "2"]) == 0
    printed = capsys.readouterr().out
    assert printed.startswith("5003 cases: ")
    assert "on 2 workers" in printed and printed.endswith("answer file right\n")
    assert list(tmp_path.iterdir()) == []  # its files are gone


def test_the_file_it_writes_reads_back_to_its_cases(example, tmp_path):
    import numpy as np
    import zq

    path = tmp_path / "cases.in"
    example.write_cases(path, 250, cases_per_write=100)
    want = np.concatenate([example.seeded_cases(100, 1),
                           example.seeded_cases(100, 101),
                           example.seeded_cases(50, 201)])
    assert np.array_equal(zq.read(path), want)
