"""zq.draw: a picture of one case, as SVG or PNG."""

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
