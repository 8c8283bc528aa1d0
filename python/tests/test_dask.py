"""The Dask example: answers on a cluster of worker processes are zq.full's."""

import pathlib
import runpy
import types

import numpy as np
import pytest

import zq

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


def test_answers_on_two_workers_are_one_calls(example):
    from dask.distributed import Client

    cases = example.seeded_cases(100_003, seed=5)
    # Touching and NaN cases too, across chunk boundaries.
    cases[::1000] = [0, 0, 5, -1, 7, 7, 1]
    cases[1::1000] = [0, 0, 5, -1, 7, 19, -8]
    cases[2::997, 2] = np.nan
    want = zq.full(cases)
    with example.local_cluster(2) as cluster, Client(cluster) as client:
        assert len(client.scheduler_info()["workers"]) == 2
        got = example.full_on_dask(cases, client, cases_per_chunk=7_000)
    assert got.dtype == np.bool_
    assert np.array_equal(got, want)
    assert 0 < want.sum() < len(want)
