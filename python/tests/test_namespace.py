"""The package's namespaces hold its public names alone: what zq and
zq.dask export, the package's own private modules, and nothing imported
for their code (typing's names, numpy, os, sys)."""

import importlib
import inspect
import types

import pytest

import zq


def public(module):
    return sorted(name for name in dir(module) if not name.startswith("_"))


def test_zq_shows_its_calls_alone():
    assert sorted(zq.__all__) == ["CaseFileError", "draw", "full",
                                  "full_file", "partial", "partial_file",
                                  "read", "read_chunks"]
    # zq.dask, once imported, is a name of zq's too.
    assert set(public(zq)) - {"dask"} == set(zq.__all__)
    for name in ("Any", "Callable", "np", "os", "sys", "operator"):
        assert name not in dir(zq)


def test_zq_dask_shows_its_calls_alone():
    pytest.importorskip("dask.array", reason="dask is not installed")
    import zq.dask
    assert public(zq.dask) == ["full_file", "partial_file"]
    assert sorted(zq.dask.__all__) == ["full_file", "partial_file"]


@pytest.mark.parametrize("name", ["zq", "zq.dask"])
def test_the_public_calls_are_the_packages_own(name):
    if name == "zq.dask":
        pytest.importorskip("dask.array", reason="dask is not installed")
    module = importlib.import_module(name)
    for exported in module.__all__:
        value = getattr(module, exported)
        assert not isinstance(value, types.ModuleType)
        # help() names them where users find them, and each says what it
        # takes, gives and raises.
        if inspect.isfunction(value):
            assert value.__module__ in (name, name + "." + exported)
            doc = inspect.getdoc(value)
            for section in ("Parameters\n----------", "Raises\n------"):
                assert section in doc, (exported, section)
            assert "Returns\n-------" in doc or "Yields\n------" in doc
