"""zq.full_file and zq.partial_file on a case file that is there but cannot
be opened: the open's own failure, an OSError, whether the answers are kept
in memory or written to a file."""

import os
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
