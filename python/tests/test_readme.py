"""The interpreter sessions of python/README.md, the wheel's description,
run as doctests in a directory of their own holding the files they name:
what pip users read there is what the package does."""

import doctest
import pathlib

README = pathlib.Path(__file__).resolve().parent.parent / "README.md"


def test_readme_sessions_give_what_they_show(tmp_path, monkeypatch):
    (tmp_path / "cases.in").write_text(
        "2\n0 0 5 1 1 2 2\n0 0 5 1 1 10 10\n")
    (tmp_path / "bad.in").write_text("2\n0 0 5 1 1 2 2\n0 0 five 1 1 2 2\n")
    monkeypatch.chdir(tmp_path)
    done = doctest.testfile(str(README), module_relative=False,
                            optionflags=doctest.NORMALIZE_WHITESPACE,
                            verbose=False, report=True)
    assert done.attempted >= 7
    assert done.failed == 0
    assert (tmp_path / "cases.out").read_text() == "YES\nNO\n"
