"""zq.draw on every finite case, and a title that says what settled it."""

import re

import pytest

import zq

pytest.importorskip("matplotlib", reason="matplotlib is not installed")

from matplotlib.backends.backend_agg import FigureCanvasAgg  # noqa: E402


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


MAX = 1.7976931348623157e308   # the largest double
TINY = 5e-324                  # the smallest above 0
NUMBER = re.compile(r"[-+]?(?:inf|[0-9.]+(?:e[-+]?[0-9]+)?)")


def numbers(text):
    return [float(n) for n in NUMBER.findall(text)]


# Cases at the ends of the doubles, and mixed: the picture holds the ends
# and the circle, labels both ends, and its key and title say every number
# whole, on lines that fit.
@pytest.mark.parametrize("case", [
    [0, 0, 1, -1e308, 0, 1e308, 0],
    [1.7e308, 0, 1, -1e308, 0, 0, 0],          # the search ends at -inf
    [1e308, 0, 1, -1e308, 0, 1e308, 0],
    [-MAX, 0, 1, MAX, 0, 0, 0],
    [0, 0, MAX, -MAX, -MAX, MAX, MAX],
    [MAX, -MAX, MAX, -MAX, MAX, MAX, -MAX],
    [-MAX, -MAX, -MAX, MAX, MAX, -MAX, MAX],   # a radius below 0
    [0, 0, -1e308, -MAX, 1e308, 1e-300, -MAX],
    [0, 0, TINY, -TINY, TINY, TINY, -TINY],
    [-TINY, TINY, 2 * TINY, TINY, -TINY, -3 * TINY, 2 * TINY],
    [2.2250738585072014e-308, 0, 1e-310, -2.2250738585072014e-308,
     4.9406564584124654e-322, 0, -1e-322],
    [0, 0, TINY, -1e308, 0, 1e308, 0],         # a circle that vanishes
    [1e308, -1e308, TINY, MAX, -TINY, -TINY, MAX],
    [TINY, -TINY, 1e308, -MAX, TINY, MAX, -TINY],
])
def test_the_picture_holds_the_case_at_every_magnitude(case):
    figure = zq.draw(case)
    FigureCanvasAgg(figure).draw()   # the limits as the aspect widens them
    ax = next(a for a in figure.axes if a.get_title())
    (x0, x1), (y0, y1) = ax.get_xlim(), ax.get_ylim()

    def shown(x, y):
        return x0 < x < x1 and y0 < y < y1
    segment = next(line for line in ax.lines
                   if line.get_label().startswith("segment"))
    ends = [tuple(p) for p in segment.get_xydata()]
    assert all(shown(*end) for end in ends), (ends, ax.get_xlim(),
                                              ax.get_ylim())
    labels = {t.get_text(): tuple(t.xy) for t in ax.texts}
    assert labels == {"(x1, y1)": ends[0], "(x2, y2)": ends[1]}

    key = [t.get_text() for t in figure.axes[1].get_legend().get_texts()]
    assert all(len(line) <= 60 for text in key for line in text.split("\n"))
    said = {text.split(" ")[0]: numbers(text) for text in key}
    cx, cy, r, *ends_ = case
    assert said["centre"] == [cx, cy]
    assert said["segment"] == ends_
    circles = [p for p in ax.patches if p.get_label().startswith("circle")]
    if r > 0:
        assert said["circle,"] == [r]
        (circle,) = circles
        radius = circle.get_radius()
        assert tuple(circle.center) == (0, 0) and radius <= 1
        assert x0 < -radius and radius < x1 and y0 < -radius and radius < y1
        if radius < 0.02:
            assert "the circle, too small to see: marked here" in key
    else:
        assert not circles and "circle," not in said

    title = ax.get_title()
    assert len(title) <= 69 or all(len(line) <= 60
                                   for line in title.split("\n"))
    if r < 0:
        assert numbers(title.split("is below")[0]) == [r]
