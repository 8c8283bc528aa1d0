"""zq.read, zq.read_chunks, zq.full_file and zq.partial_file on compressed
case files, from paths and file objects alike: gzip, xz and bzip2 (made
with Python's own modules), zstd and lz4 (with the zstd and lz4 programs,
where they are installed), read as the zq command reads them."""

import bz2
import gzip
import io
import lzma
import shutil
import subprocess
import sys
import threading

import numpy as np
import pytest

import zq
from conftest import answers_of_every_call


def zstd(data):
    if shutil.which("zstd") is None:
        pytest.skip("the zstd program is not installed")
    return subprocess.run(["zstd", "-q", "-c"], input=data,
                          capture_output=True, check=True).stdout


def lz4(data):
    if shutil.which("lz4") is None:
        pytest.skip("the lz4 program is not installed")
    return subprocess.run(["lz4", "-q", "-c"], input=data,
                          capture_output=True, check=True).stdout


COMPRESS = {"gz": gzip.compress, "xz": lzma.compress, "zst": zstd,
            "bz2": bz2.compress, "lz4": lz4}


@pytest.mark.parametrize("suffix", sorted(COMPRESS))
def test_compressed_files_give_the_answers_of_the_plain_one(
        tmp_path, case_file, suffix):
    plain = case_file("mixed", 8000, 7)
    data = plain.read_bytes()
    path = tmp_path / ("cases." + suffix)
    # In two members, streams or frames, cut inside a token.
    cut = len(data) // 3 + 1
    path.write_bytes(COMPRESS[suffix](data[:cut]) +
                     COMPRESS[suffix](data[cut:]))
    cases = zq.read(plain)
    assert np.array_equal(zq.full_file(path, jobs=3), zq.full(cases))
    assert np.array_equal(zq.partial_file(path), zq.partial(cases))
    zq.full_file(plain, tmp_path / "plain.out")
    zq.full_file(path, tmp_path / "packed.out")
    assert ((tmp_path / "packed.out").read_bytes() ==
            (tmp_path / "plain.out").read_bytes())
    # Cut short: a failure of the file, named so.
    short = tmp_path / ("short." + suffix)
    packed = COMPRESS[suffix](data)
    short.write_bytes(packed[:len(packed) // 2])
    with pytest.raises(OSError) as raised:
        zq.full_file(short)
    assert str(short) + ": compressed data ends early" in str(raised.value)


TEXT = (b"4\n0 0 5 1 1 2 2\n0 0 5 1 1 10 10\n0 0 5 -1 7 19 -8\n"
        b"0 0 5 -1 7 7 1\nnot read\n")
FULL = [True, False, True, False]
PARTIAL = [1, 0, -1, -1]


def piped(data):
    """The buffered standard output of a process that writes `data`."""
    process = subprocess.Popen(
        [sys.executable, "-c",
         "import sys; sys.stdout.buffer.write(sys.stdin.buffer.read())"],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE)

    def feed():
        process.stdin.write(data)
        process.stdin.close()
    threading.Thread(target=feed, daemon=True).start()

    class Output(io.BufferedReader):
        def close(self):
            super().close()
            process.wait()
    return Output(process.stdout.detach())


# Compressed bytes are told by their start, from any source, by every call:
# a path, a file open()ed "rb", bytes held in memory, a process's output.
@pytest.mark.parametrize("kind", ["path", "open rb", "BytesIO", "Popen"])
@pytest.mark.parametrize("suffix", sorted(COMPRESS))
def test_compressed_bytes_from_any_source_are_read_by_answers_of_every_call(
        tmp_path, suffix, kind):
    packed = COMPRESS[suffix](TEXT)
    path = tmp_path / ("cases." + suffix)
    path.write_bytes(packed)
    opened = {
        "path": lambda: path, "open rb": lambda: open(path, "rb"),
        "BytesIO": lambda: io.BytesIO(packed),
        "Popen": lambda: piped(packed),
    }[kind]
    assert answers_of_every_call(opened) == {
        "read": FULL, "read_chunks": FULL, "full_file": FULL,
        "partial_file": PARTIAL}


@pytest.mark.parametrize("suffix", ["gz", "xz"])
def test_read_fails_on_damaged_data_as_full_file_does(tmp_path, suffix):
    packed = COMPRESS[suffix](TEXT)
    # Cut short, and its check spoilt after the last counted case: an
    # OSError that names the file; a fault in what it holds, the
    # CaseFileError of the plain file.
    spoilt = bytearray(packed)
    if suffix == "gz":  # the CRC-32 before the size, at the end
        spoilt[-6] ^= 0xFF
    else:  # the block's check, before the index the footer sizes
        index = (int.from_bytes(packed[-8:-4], "little") + 1) * 4
        spoilt[-12 - index - 4] ^= 0xFF
    check = ("does not match its checksum" if suffix == "gz" else
             "is corrupt")
    faulty = COMPRESS[suffix](b"2\n0 0 5 1 1 2 2\n0 0 five 1 1 2 2\n")
    for data, error, message in (
            (packed[:len(packed) // 2], OSError, "compressed data ends early"),
            (bytes(spoilt), OSError, "compressed data " + check),
            (faulty, zq.CaseFileError,
             ':3: case 2: expected a number, found "five"')):
        for name, call in (("read", zq.read),
                           ("read_chunks", lambda f: list(zq.read_chunks(f, 1))),
                           ("full_file", zq.full_file)):
            with pytest.raises(error) as raised:
                call(io.BytesIO(data))
            assert str(raised.value).startswith("<BytesIO>"), name
            assert message in str(raised.value), name
            if error is OSError:
                assert not isinstance(raised.value, ValueError), name
