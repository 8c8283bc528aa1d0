"""zq.draw on every finite case, and a title that says what settled it."""

import re

import pytest

import zq

pytest.importorskip("matplotlib", reason="matplotlib is not installed")


def texts(svg_path):
    """The texts of an SVG picture (matplotlib keeps each in a comment)."""
    return re.findall(r"<!-- (.*?) -->", svg_path.read_text())


# Cases that zq.full answers, at magnitudes whose squares overflow or
# vanish, and where the centre lies far from 0 against the segment's span.
EXTREMES = [
    [0, 0, 1, -1e154, 1, 1e154, 1],
    [1e160, 1e160, 1e160, -1e160, 1e160, 1e160, -1e160],
    [1e300, 1e300, 1e285, 1e300 + 3e285, 1e300, 1e300, 1e300 + 2e285],
    [-1.7e308, 1.7e308, 1e308, 1.7e308, -1.7e308, -1.7e308, 1.7e308],
    [0, 0, 1e-320, -4e-320, 5e-324, 4e-320, 5e-324],
    [1e-200, 0, 2e-200, 0, -3e-200, 0, 3e-200],
    [0, 0, 5e-324, 0, 0, 0, 0],
]


@pytest.mark.parametrize("case", EXTREMES)
def test_every_finite_case_draws(tmp_path, case):
    svg = zq.draw(case, tmp_path / "case.svg")
    answer = "YES" if zq.full([case])[0] else "NO"
    title = [t for t in texts(svg) if t.startswith(("YES", "NO"))]
    assert title and title[0].startswith(answer + ", by the ")
    assert not any("nan" in t for t in texts(svg))
    # Infinite only where the search itself overflows (it ends at inf).
    ax, ay = zq._core.search_end(case)
    if abs(ax) < float("inf") and abs(ay) < float("inf"):
        assert not any("inf" in t for t in texts(svg))
    assert zq.draw(case, tmp_path / "case.png").read_bytes()[:4] == b"\x89PNG"


def test_the_nearest_point_of_a_segment_of_large_span(tmp_path):
    svg = zq.draw([0, 0, 1, -1e154, 1, 1e154, 1], tmp_path / "case.svg")
    assert "nearest point (0, 1)" in texts(svg)


@pytest.mark.parametrize("case,title", [
    ([0, 0, 5, -1, 7, 7, 1], "NO, by the search: it ends on the circle"),
    ([0, 0, 5, -1, 7, 19, -8],
     "YES, by the search: it ends 1.78e-15 outside the circle"),
    ([3, 4, 5, -1, 11, 9, 3], "NO, by the search: it ends 2.03 inside the circle"),
    ([0, 0, 5, 1, 1, 10, 10],
     "NO, by the ends: one lies inside the circle, one not"),
    ([0, 0, 5, 1, 1, 2, 2], "YES, by the ends: both lie inside the circle"),
    ([0, 0, -1, 2, 0, 0, 2],
     "YES, by the search: the radius -1 is below 0, no point lies inside it"),
    ([0, 0, -1, 0, 0, 0, 0],
     "YES, by the search: the radius -1 is below 0, no point lies inside it"),
    ([1, 1, 0, 1, 1, 1, 1],
     "NO, by the search: radius 0, it ends on the centre"),
    ([0, 0, 0, 0, 1, 1, 0],
     "YES, by the search: radius 0, it ends 0.707 from the centre"),
])
def test_the_title_says_what_settled_the_answer(tmp_path, case, title):
    assert title in texts(zq.draw(case, tmp_path / "case.svg"))
