"""zq.draw with no path: the Figure it returns and what it shows, drawing
into given Axes, and the inset about a point decided close to the circle."""

import math

import pytest

import zq

pytest.importorskip("matplotlib", reason="matplotlib is not installed")

from matplotlib.backends.backend_agg import FigureCanvasAgg  # noqa: E402
from matplotlib.figure import Figure  # noqa: E402

# The example's two tangent cases, decided 1.8e-15 apart.
TANGENT_YES = [0, 0, 5, -1, 7, 19, -8]
TANGENT_NO = [0, 0, 5, -1, 7, 7, 1]


def picture(figure):
    """The Axes that holds the case (the one with a title)."""
    return next(ax for ax in figure.axes if ax.get_title())


def key(figure):
    """The legend's texts, wherever the legend stands."""
    return [t.get_text() for ax in figure.axes if ax.get_legend()
            for t in ax.get_legend().get_texts()]


def inset(figure):
    children = picture(figure).child_axes
    assert len(children) <= 1
    return children[0] if children else None


def by_gid(ax, gid):
    found = [a for a in ax.get_children() if a.get_gid() == gid]
    assert len(found) == 1, (gid, found)
    return found[0]


def test_with_no_path_the_figure_is_returned():
    figure = zq.draw(TANGENT_YES)
    assert isinstance(figure, Figure)
    assert picture(figure).get_title().startswith("YES, by the search")
    # A figure of its own each time: nothing is drawn twice into one.
    assert zq.draw(TANGENT_NO) is not figure
    again = zq.draw(TANGENT_YES)
    assert len(picture(figure).lines) == len(picture(again).lines)


def test_ax_draws_into_the_given_axes(tmp_path):
    figure = Figure()
    left, right = figure.subplots(1, 2)
    assert zq.draw(TANGENT_NO, ax=right) is figure
    assert right.get_title().startswith("NO, by the search")
    assert not left.get_title() and not left.lines and not left.child_axes
    assert right.get_legend() is not None
    # With a path, that figure is written.
    path = zq.draw([0, 0, 5, 1, 1, 2, 2], tmp_path / "both.pdf", ax=left)
    assert path == tmp_path / "both.pdf"
    assert path.read_bytes()[:5] == b"%PDF-"
    assert left.get_title().startswith("YES, by the ends")


@pytest.mark.parametrize("case,searched", [
    ([0, 0, 5, 1, 1, 2, 2], False),      # both ends inside
    ([0, 0, 5, 1, 1, 10, 10], False),    # one end inside
    ([0, 0, 1, 2, 0, 0, 2], True),
    ([0, 0, 1, -2, 0.5, 2, 0.5], True),
    ([0, 0, -1, 2, 0, 0, 2], True),
])
def test_the_ends_are_labelled_and_the_search_end_drawn_where_it_decided(
        case, searched):
    figure = zq.draw(case)
    texts = [t.get_text() for t in picture(figure).texts]
    assert "(x1, y1)" in texts and "(x2, y2)" in texts
    assert any(t.startswith("search ends") for t in key(figure)) == searched
    assert sum(line.get_marker() == "x"
               for line in picture(figure).lines) == searched


@pytest.mark.parametrize("case,labels", [
    ([0, 0, 1, 3, 3, 3, 3], ["(x1, y1) = (x2, y2)"]),
    ([0, 0, 1, 3, 3, 3, 3 + 1e-9], ["(x1, y1), (x2, y2)"]),   # not one point
])
def test_ends_close_together_share_a_label(case, labels):
    assert [t.get_text() for t in picture(zq.draw(case)).texts] == labels


def test_a_small_circle_beside_a_long_segment_is_marked():
    marked = "the circle, too small to see: marked here"
    figure = zq.draw([0, 0, 1e-3, -0.5, 0.5, 0.5, 0.5])
    assert marked in key(figure)
    ring = [line for line in picture(figure).lines if line.get_marker() == "o"
            and line.get_label() == marked]
    assert ring and ring[0].get_markersize() >= 8
    assert tuple(ring[0].get_xydata()[0]) == (0, 0)
    assert marked not in key(zq.draw([0, 0, 1, 2, 0, 0, 2]))


# Where the deciding point lies within a hundredth of the radius from the
# circle, an inset zooms in on it; else there is none.
@pytest.mark.parametrize("case,zoomed", [
    (TANGENT_YES, True),
    (TANGENT_NO, True),
    ([0, 0, 1, -2, 1.005, 2, 1.005], True),    # 0.005 r outside
    ([0, 0, 1, -2, 0.995, 2, 0.995], True),    # 0.005 r inside
    ([0, 0, 1, -2, 1.02, 2, 1.02], False),     # 0.02 r outside
    ([0, 0, 5, 1, 1, 5, 0], True),             # decided by the ends, one on it
    ([0, 0, 5, 1, 1, 4.99, 0], True),
    ([0, 0, 5, 1, 1, 2, 2], False),
    ([0, 0, 1e-3, -1, 1e-3 + 1e-9, 1, 1e-3 + 1e-9], True),   # relative to r
    ([0, 0, 1e3, -2e3, 1e3 + 20, 2e3, 1e3 + 20], False),
    # Tangent at magnitudes where the search's squares neither overflow
    # nor vanish.
    ([0, 0, 1e100, -1e100, 1e100, 1e100, 1e100], True),
    ([1e-100, 0, 1e-100, 0, 1e-100, 2e-100, 1e-100], True),
    ([0, 0, 0, -1, 0, 1, 0], False),           # radius 0
    ([0, 0, -1, -1, 0, 1, 0], False),
])
def test_an_inset_where_the_case_is_decided_close_to_the_circle(case, zoomed):
    assert (inset(zq.draw(case)) is not None) == zoomed


def distance_to_line(point, line):
    """From `point` to the polyline `line` (an array of vertices)."""
    best = math.inf
    for (ax, ay), (bx, by) in zip(line[:-1], line[1:]):
        dx, dy = bx - ax, by - ay
        t = ((point[0] - ax) * dx + (point[1] - ay) * dy) / (dx * dx + dy * dy)
        t = min(1, max(0, t))
        best = min(best, math.hypot(ax + t * dx - point[0],
                                    ay + t * dy - point[1]))
    return best


@pytest.mark.parametrize("case,outside,gap", [
    # The search ends 1.81e-15 outside (its distance computed as 5 +
    # 1.78e-15): YES. It ends 3.3e-16 inside (computed as 5 exactly): NO.
    (TANGENT_YES, True, (0.15, 0.5)),
    (TANGENT_NO, False, (0, 0.08)),
])
def test_the_inset_shows_on_which_side_of_the_circle_the_search_ends(
        case, outside, gap):
    zoom = inset(zq.draw(case))
    end = by_gid(zoom, "inset search end").get_xydata()[0]
    assert tuple(end) == (0, 0)     # the window is centred on it
    inside = by_gid(zoom, "inset inside").get_path()
    assert inside.contains_point(end) != outside
    # How far from the circle, in the window's half-widths: seen apart.
    circle = by_gid(zoom, "inset circle").get_xydata()
    assert gap[0] <= distance_to_line(end, circle) <= gap[1]
    assert zoom.get_xlim() == (-1, 1) and zoom.get_ylim() == (-1, 1)


# Tick labels at any magnitude: short, told apart, and inside the figure.
@pytest.mark.parametrize("case", [
    [0, 0, 5, 1, 1, 10, 10],
    [0, 0, 1e150, -1e150, 2e150, 3e150, -1e150],
    [1e300, 1e300, 1e285, 1e300 + 3e285, 1e300, 1e300, 1e300 + 2e285],
    [-1.7e308, 1.7e308, 1e308, 1.7e308, -1.7e308, -1.7e308, 1.7e308],
    [0, 0, 1e-320, -4e-320, 5e-324, 4e-320, 5e-324],
    [1e6, -1e6, 1e-3, 1e6 - 1, -1e6, 1e6 + 1, -1e6],
    [0, 0, 1e-3, -0.5, 0.5, 0.5, 0.5],
])
def test_tick_labels_are_readable_at_any_magnitude(case):
    figure = zq.draw(case)
    FigureCanvasAgg(figure).draw()
    ax = picture(figure)
    bounds = figure.bbox
    for axis, limits in ((ax.xaxis, ax.get_xlim()), (ax.yaxis, ax.get_ylim())):
        ticks = [t for t in axis.get_major_ticks()
                 if limits[0] <= t.get_loc() <= limits[1]]
        labels = [t.label1.get_text() for t in ticks]
        assert len(ticks) >= 3, labels
        assert len(set(labels)) == len(labels), labels
        assert all(0 < len(label) <= 8 for label in labels), labels
        for text in [t.label1 for t in ticks] + [axis.label]:
            extent = text.get_window_extent()
            assert (extent.x0 >= bounds.x0 and extent.x1 <= bounds.x1 and
                    extent.y0 >= bounds.y0 and extent.y1 <= bounds.y1), \
                (text.get_text(), extent, bounds)
    title = ax.title.get_window_extent()
    assert title.x0 >= 0 and title.x1 <= bounds.x1 and title.y1 <= bounds.y1
