"""Failures as values: zq._core.Failure, which the compiled calls return
and the package raises as zq.CaseFileError or as the errno's OSError from
its fields, never from its message; and their exceptions across pickling,
as zq.dask's tasks hand them to its client."""

import errno
import os
import pickle

import pytest

import zq
import zq._core
from zq._failures import error_of

Failure = zq._core.Failure

# A failure of each kind, and the exception it is raised as.
KINDS = [
    (Failure(Failure.CASE_FILE, 0, "cases.in", 7, 3, 'expected a number, '
             'found "x"'), zq.CaseFileError),
    (Failure(Failure.CASE_FILE, 0, "cases.in", 0, 0,
             "ended after 2 of 5 cases"), zq.CaseFileError),
    (Failure(Failure.OPEN, errno.ENOENT, "cases.in"), FileNotFoundError),
    (Failure(Failure.CREATE, errno.EISDIR, "out"), IsADirectoryError),
    (Failure(Failure.EMPTY, errno.EPERM, "out"), PermissionError),
    (Failure(Failure.READ, errno.EIO, "cases.in"), OSError),
    (Failure(Failure.READ, errno.EOPNOTSUPP, "http://x/cases.in",
             detail="the server does not serve byte ranges"), OSError),
    (Failure(Failure.WRITE, errno.ENOSPC, "answers: of a: run.out"),
     OSError),
    (Failure(Failure.COMPRESSED_DATA, 0, "cases.gz",
             detail="compressed data ends early"), OSError),
    (Failure(Failure.THREADS, errno.EAGAIN, detail="4 worker threads"),
     BlockingIOError),
    (Failure(Failure.SAME_FILE, 0, "out", detail="cases.in"), OSError),
    (Failure(Failure.INTERRUPTED), OSError),
    (Failure(Failure.MEMORY), MemoryError),
    (Failure(Failure.OPEN_OUTPUT_OPERAND, errno.ENOENT, "out.txt"),
     FileNotFoundError),
]


def fields(error):
    """What a caller reads from an exception."""
    return (type(error), str(error), error.args,
            getattr(error, "errno", None), getattr(error, "strerror", None),
            getattr(error, "filename", None), getattr(error, "line", None),
            getattr(error, "case", None))


def test_a_failure_is_worded_once_by_the_library():
    assert [failure.message for failure, _ in KINDS] == [
        'cases.in:7: case 3: expected a number, found "x"',
        "cases.in: ended after 2 of 5 cases",
        "cannot open cases.in: No such file or directory",
        "cannot create out: Is a directory",
        "cannot empty out: Operation not permitted",
        "cannot read cases.in: Input/output error",
        "cannot read http://x/cases.in: the server does not serve byte "
        "ranges",
        "cannot write answers: of a: run.out: No space left on device",
        "cases.gz: compressed data ends early",
        "cannot start 4 worker threads: Resource temporarily unavailable",
        "out is the same file as cases.in; both are left as they are",
        "interrupted",
        "out of memory",
        "cannot open out.txt: No such file or directory (answers go to "
        "standard output, or to -o FILE)",
    ]


@pytest.mark.parametrize("failure,raised", KINDS)
def test_each_kind_is_raised_from_its_fields(failure, raised):
    error = error_of(failure)
    assert type(error) is raised
    if raised is zq.CaseFileError:
        assert str(error) == failure.message
        assert (error.filename, error.line, error.case) == (
            failure.file, failure.line or None, failure.case or None)
    elif failure.errno and failure.file:
        # As open() raises it: the reason is never split off the message.
        assert (error.errno, error.strerror, error.filename) == (
            failure.errno, failure.reason, failure.file)
    # As zq.dask raises it: the programs' message, and its errno.
    worded = error_of(failure, worded=True)
    assert type(worded) is raised
    if failure.errno and failure.kind not in (Failure.OPEN,):
        assert str(worded) == failure.message
        assert worded.errno == failure.errno


@pytest.mark.parametrize("failure,raised", KINDS)
def test_each_kind_crosses_pickling(failure, raised):
    # The value itself, as a task's report carries it, and its exception,
    # as a task raises it: the same type and fields on the other side.
    assert pickle.loads(pickle.dumps(failure)) == failure
    for worded in (False, True):
        error = error_of(failure, worded)
        assert fields(pickle.loads(pickle.dumps(error))) == fields(error)


def test_a_name_that_is_not_text_is_kept_as_its_bytes():
    name = os.fsdecode(b"cases\xff.in")
    failure = Failure(Failure.READ, errno.EIO, name)
    assert failure.file == name
    assert pickle.loads(pickle.dumps(failure)).file == name
    assert error_of(failure).filename == name


def test_a_fault_read_from_a_file_names_its_line_and_case(tmp_path):
    # A name that looks like the start of a message: the line and the case
    # are the failure's own.
    path = tmp_path / "cases:9: case 8:"
    path.write_bytes(b"2\n0 0 5 1 1 2 2\n\n0 0 x 1 1 2 2\n")
    for call in (zq.read, zq.full_file):
        with pytest.raises(zq.CaseFileError) as raised:
            call(path)
        error = raised.value
        assert (error.filename, error.line, error.case) == (str(path), 4, 2)
        assert fields(pickle.loads(pickle.dumps(error))) == fields(error)


def test_a_failure_of_no_kind_is_refused():
    with pytest.raises(ValueError):
        Failure(0)
