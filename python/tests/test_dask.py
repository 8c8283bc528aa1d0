"""The Dask example: a case file answered on worker processes, and its
command line."""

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


@pytest.mark.parametrize("argv,says", [
    (["100", "0"], "WORKERS must be from 1"),
    (["100", "-2"], "WORKERS must be from 1"),
    (["100", "two"], "WORKERS must be a whole number"),
    (["-5"], "CASES must be from 0"),
    (["1e6"], "CASES must be a whole number"),
    (["2147483648"], "CASES must be from 0 to 2147483647"),
    (["1", "2", "3"], "unrecognized arguments: 3"),
])
def test_bad_arguments_give_the_usage_and_status_2(example, capsys, argv,
                                                   says):
    with pytest.raises(SystemExit) as stopped:
        example.main(argv)
    assert stopped.value.code == 2
    message = capsys.readouterr().err
    assert message.startswith("usage: dask_full.py ")
    assert says in message
