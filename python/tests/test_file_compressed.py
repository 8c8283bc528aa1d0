"""zq.full_file and zq.partial_file on compressed case files: gzip and xz
(made with Python's own modules), zstd (with the zstd program, where it is
installed), read as the zq command reads them."""

import gzip
import lzma
import shutil
import subprocess

import numpy as np
import pytest

import zq


def zstd(data):
    if shutil.which("zstd") is None:
        pytest.skip("the zstd program is not installed")
    return subprocess.run(["zstd", "-q", "-c"], input=data,
                          capture_output=True, check=True).stdout


COMPRESS = {"gz": gzip.compress, "xz": lzma.compress, "zst": zstd}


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
