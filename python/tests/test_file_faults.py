"""zq.full_file and zq.partial_file where a file fails them: a case file
that is there but cannot be opened, and an answer file past the file size
limit. Each is an OSError with the failure's own message, and leaves the
interpreter running."""

import errno
import os
import resource
import signal
import socket

import pytest

import zq

NOBODY = 65534


def in_child(call, unprivileged):
    """Runs `call()` in a forked child, as user "nobody" when `unprivileged`
    and run as root: "OSError: MESSAGE" when it raised an OSError, else what
    it did or how the child ended."""
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:
        status = 0
        try:
            os.close(read_end)
            if unprivileged and os.geteuid() == 0:
                try:
                    os.setgroups([])
                    os.setgid(NOBODY)
                    os.setuid(NOBODY)
                except OSError:
                    os._exit(127)
            try:
                call()
                text = "returned"
            except OSError as e:
                text = "OSError: %s" % e
            except Exception as e:  # pylint: disable=broad-except
                text = "%s: %s" % (type(e).__name__, e)
            os.write(write_end, text.encode())
        except BaseException:  # pylint: disable=broad-except
            status = 1
        finally:
            os._exit(status)
    os.close(write_end)
    with os.fdopen(read_end, "rb") as results:
        text = results.read().decode()
    _, wait_status = os.waitpid(pid, 0)
    if os.WIFSIGNALED(wait_status):
        return "killed by signal %d" % os.WTERMSIG(wait_status)
    if os.WEXITSTATUS(wait_status) == 127:
        pytest.skip("cannot become an unprivileged user here")
    return text


def make_socket(path):
    with socket.socket(socket.AF_UNIX) as bound:
        bound.bind(str(path))


def make_unreadable(path):
    path.write_text("1\n0 0 5 1 1 2 2\n")
    path.chmod(0)


@pytest.mark.parametrize("make,reason,unprivileged", [
    (make_socket, "No such device or address", False),
    (make_unreadable, "Permission denied", True),
])
@pytest.mark.parametrize("call", [zq.full_file, zq.partial_file])
@pytest.mark.parametrize("to_a_file", [False, True])
def test_the_opens_own_failure(tmp_path, monkeypatch, make, reason,
                               unprivileged, call, to_a_file):
    monkeypatch.chdir(tmp_path)
    make(tmp_path / "zq.in")
    # The unprivileged user may enter the directory and write zq.out.
    tmp_path.chmod(0o777)
    output = "zq.out" if to_a_file else None
    raised = in_child(lambda: call("zq.in", output), unprivileged)
    assert raised.startswith("OSError: ")
    assert "zq.in" in raised and reason in raised


@pytest.mark.parametrize("call", [zq.full_file, zq.partial_file])
@pytest.mark.parametrize("fault", [False, True])
def test_an_answer_file_past_the_size_limit(tmp_path, call, fault):
    # A file size limit inside a line, with SIGXFSZ at its default action
    # (which kills), and a fault in the case file after the limit or none.
    cases = 40000
    text = "%d\n" % cases + "0 0 5 1 1 2 2\n" * cases
    if fault:
        text += "0 0 five 1 1 2 2\n"
    (tmp_path / "zq.in").write_text(text)
    out = tmp_path / "zq.out"

    def limited():
        signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
        _, hard = resource.getrlimit(resource.RLIMIT_FSIZE)
        resource.setrlimit(resource.RLIMIT_FSIZE, (10001, hard))
        call(tmp_path / "zq.in", out, jobs=3)

    raised = in_child(limited, False)
    assert raised.startswith("OSError: ")
    assert "[Errno %d] File too large" % errno.EFBIG in raised
    assert "zq.out" in raised
    assert out.read_text() == "YES\n" * 2500
