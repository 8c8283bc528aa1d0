"""zq.draw: a picture of one case, as SVG or PNG."""

import gzip

import pytest

import zq

pytest.importorskip("matplotlib", reason="matplotlib is not installed")

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
CASES = {
    "touches, the search says NO": [0, 0, 5, -1, 7, 7, 1],
    "touches, the search says YES": [0, 0, 5, -1, 7, 19, -8],
    "one end inside": [0, 0, 5, 1, 1, 10, 10],
    "both ends inside": [0, 0, 5, 1, 1, 2, 2],
    "a point, radius 0": [1, 1, 0, 1, 1, 1, 1],
    "negative radius": [0, 0, -1, 2, 0, 0, 2],
}


@pytest.mark.parametrize("name", list(CASES))
def test_svg_and_png(tmp_path, name):
    svg = zq.draw(CASES[name], tmp_path / "case.svg")
    text = svg.read_text()
    assert "<svg" in text[:1000] and text.rstrip().endswith("</svg>")
    answer = "YES" if zq.full([CASES[name]])[0] else "NO"
    assert answer in text  # the title, as text in the picture
    png = zq.draw(CASES[name], tmp_path / "case.PNG")
    assert png.read_bytes()[:8] == PNG_SIGNATURE


def test_what_cannot_be_drawn(tmp_path):
    for name in ("case.xyz", "case"):  # a suffix that names no format
        with pytest.raises(ValueError, match="suffix names.*[.]pdf"):
            zq.draw([0, 0, 1, 2, 0, 0, 2], tmp_path / name)
    with pytest.raises(ValueError, match="7 numbers"):
        zq.draw([0, 0, 1, 2, 0, 0], tmp_path / "case.svg")
    with pytest.raises(ValueError, match="not finite"):
        zq.draw([0, 0, float("inf"), 2, 0, 0, 2], tmp_path / "case.svg")
    assert not list(tmp_path.iterdir())


# What a file of each format begins with; the formats that matplotlib
# writes without LaTeX (pgf needs it).
SIGNATURES = {
    "png": PNG_SIGNATURE, "svg": b"<?xml", "svgz": b"\x1f\x8b",
    "pdf": b"%PDF-",
    "ps": b"%!PS-Adobe", "eps": b"%!PS-Adobe-3.0 EPSF", "jpg": b"\xff\xd8",
    "tiff": b"II*\x00", "webp": b"RIFF",
}


@pytest.mark.parametrize("file_format", list(SIGNATURES))
def test_every_format_the_same_bytes_on_every_run(tmp_path, file_format):
    case = CASES["touches, the search says YES"]  # with its inset
    first = zq.draw(case, tmp_path / ("one." + file_format))
    data = first.read_bytes()
    assert data.startswith(SIGNATURES[file_format])
    second = zq.draw(case, tmp_path / ("two." + file_format.upper()))
    assert second.read_bytes() == data
    if file_format == "svgz":
        data = gzip.decompress(data)
    # No date (nor a random name, which the second run would change).
    for date in (b"CreationDate", b"<dc:date>", b"ModDate"):
        assert date not in data


def test_a_pdf_holds_the_picture(tmp_path):
    data = zq.draw(CASES["touches, the search says NO"],
                   tmp_path / "case.pdf").read_bytes()
    assert data.startswith(b"%PDF-") and data.rstrip().endswith(b"%%EOF")
    assert data.count(b"/Type /Page\n") + data.count(b"/Type /Page ") >= 1


def test_a_failed_write_leaves_no_file(tmp_path):
    with pytest.raises(OSError):
        zq.draw(CASES["one end inside"], tmp_path / "no-such-dir" / "c.png")
    assert not list(tmp_path.iterdir())
