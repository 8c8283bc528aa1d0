"""A picture of one case: the circle, the segment and what decided it.

draw(case) returns a matplotlib Figure; draw(case, ax=axes) draws into
given Axes; draw(case, path) writes a file of any format matplotlib writes,
the same bytes on every run. A case decided close to the circle gets a
zoomed inset around its deciding point, drawn from the exact values of its
numbers, so that a rounding of the last bit shows.
"""

import fractions
import gzip
import importlib
import io
import math
import os
import re
import sys
from typing import (Any, List, Optional, Sequence, Tuple, TypeVar,
                    overload)

import numpy as np
import numpy.typing as npt

from . import _core

# A case is decided close to the circle when its deciding point lies within
# this fraction of the radius from the circumference: the inset shows it.
CLOSE = fractions.Fraction(1, 100)
# Below this radius, in units of the picture's half-width (about 5 points
# on a figure of 6 inches), the circle is marked at a size that shows.
SMALL = 0.02
# The picture's half-width, in units of the case's span.
VIEW = 1.15
LOG10_2 = math.log10(2)
# The longest line of the key, in characters: one that holds a pair of the
# longest numbers (52 characters) and fits in the figure's width.
KEY_LINE = 60
# The longest title left on one line (the title of a radius below 0 when
# the radius is short, as -1), and the lines a longer one is broken into.
TITLE = 69
TITLE_LINE = 56


Point = Tuple[float, float]
F = fractions.Fraction
# A path as open() takes one.
PathT = TypeVar("PathT", str, bytes, "os.PathLike[str]", "os.PathLike[bytes]")


def _one_case(case: npt.ArrayLike) -> "npt.NDArray[np.float64]":
    values = np.asarray(case)
    if values.dtype.kind not in "biuf":
        raise TypeError("a case must be numbers, got dtype %s" % values.dtype)
    values = values.astype(np.float64, copy=False)
    if values.shape == (1, 7):
        values = values[0]
    if values.shape != (7,):
        raise ValueError("a case is 7 numbers (cx cy r x1 y1 x2 y2); "
                         "got shape %s" % (values.shape,))
    return values


@overload
def draw(case: npt.ArrayLike, path: None = None, *, ax: Any = None) -> Any:
    ...


@overload
def draw(case: npt.ArrayLike, path: PathT, *, ax: Any = None) -> PathT:
    ...


def draw(case: npt.ArrayLike, path: Optional[PathT] = None, *,
         ax: Any = None) -> Any:
    """A picture of one case: returns a matplotlib Figure, or writes a file.

    The picture shows the circle (marked at a size that shows where it is
    too small to see), the segment with its ends labelled (x1, y1) and
    (x2, y2), the segment's nearest point to the centre, the point where
    the 200-step search ends (where the search decided), and in the title
    the answer of zq_full and what settled it: the ends, or the search,
    with the distance from the circle at which the search ends. Where the
    deciding point (the search's end, or the end nearest the circle) lies
    within a hundredth of the radius from the circle, an inset zooms in on
    it, drawn from the exact values of the case's numbers: for a segment
    that touches the circle, it shows on which side of the circle the
    search ends, which is why the answer is YES or NO. Any finite case
    draws, however large or small its numbers; the tick labels carry a
    common power of ten where they need one, and the offset from the
    centre where the centre lies far off.

    Needs matplotlib.

    Parameters
    ----------
    case : array_like
        Seven numbers, cx cy r x1 y1 x2 y2 (shape (7,) or (1, 7)).
    path : str, bytes or os.PathLike, optional
        Where to write the figure, in the format that its suffix names (any
        that matplotlib writes: .png, .svg, .pdf, .ps, .eps, ...), the same
        bytes on every run (no date in it).
    ax : matplotlib.axes.Axes, optional
        Axes to draw into, in their own figure.

    Returns
    -------
    matplotlib.figure.Figure or path
        With no path, the Figure (a notebook shows it): that of `ax` where
        it is given; with a path, the path.

    Raises
    ------
    ValueError
        A case that is not 7 numbers, or holds one that is not finite; a
        path whose suffix names no format that matplotlib writes.
    TypeError
        A case whose values are not numbers.
    """
    values = _one_case(case)
    if not np.all(np.isfinite(values)):
        raise ValueError("cannot draw a case with a number that is not "
                         "finite: %s" % values.tolist())
    Figure = _matplotlib("figure").Figure

    file_format = "" if path is None else _file_format(path, Figure())
    if ax is None:
        # The picture above, its key below.
        figure = Figure(figsize=(6.4, 7.6), layout="constrained")
        grid = figure.add_gridspec(2, 1, height_ratios=[6, 1.4])
        ax = figure.add_subplot(grid[0])
        key = figure.add_subplot(grid[1])
        key.axis("off")
        _draw(ax, _Case(values))
        key.legend(*ax.get_legend_handles_labels(), loc="upper center",
                   fontsize="small", frameon=False)
    else:
        figure = ax.figure
        _draw(ax, _Case(values))
        ax.legend(loc="best", fontsize="x-small")
    if path is None:
        return figure
    _save(figure, path, file_format)
    return path


def _matplotlib(name: str) -> Any:
    """matplotlib, or its module `name`: imported only where a picture is
    drawn, which needs it."""
    return importlib.import_module("matplotlib" + ("." + name if name else ""))


class _Case:
    """One case's numbers, answers and points, and the picture's frame:
    points are drawn about the centre in units of 2**scale."""

    def __init__(self, values: "npt.NDArray[np.float64]") -> None:
        self.values: List[float] = [float(v) for v in values]
        cx, cy, r, x1, y1, x2, y2 = self.values
        self.centre: Point = (cx, cy)
        self.r = r
        self.ends: Tuple[Point, Point] = ((x1, y1), (x2, y2))
        one = values.reshape(1, 7)
        self.yes = bool(_core.full(one)[0])
        # 1, 0: the ends decided (both inside, one inside); -1: the search.
        self.by_ends = int(_core.partial(one)[0])
        self.search_end = _core.search_end(values)
        self.nearest = _core.nearest_point(values)
        # Scaled exactly, by powers of two, so that any finite case draws:
        # the offsets are taken with every number near 1, then scaled to
        # the span. The span is that of the points drawn: a search that
        # overflows ends at infinity, which is drawn nowhere.
        self.big = _exponent(max(abs(v) for v in self.values))
        points = [p for p in (*self.ends, self.nearest, self.search_end)
                  if math.isfinite(p[0]) and math.isfinite(p[1])]
        offsets = [self._offset(p, self.big) for p in points]
        span = max([abs(math.ldexp(r, -self.big))] +
                   [max(abs(u), abs(v)) for u, v in offsets])
        self.scale = self.big + (_exponent(span) if span > 0 else 0)
        self.radius = math.ldexp(r, -self.scale)

    def _offset(self, point: Point, big: int) -> Point:
        return (math.ldexp(point[0], -big) - math.ldexp(self.centre[0], -big),
                math.ldexp(point[1], -big) - math.ldexp(self.centre[1], -big))

    def units(self, point: Point) -> Point:
        """`point` in the picture's units, about the centre."""
        du, dv = self._offset(point, self.big)
        return (math.ldexp(du, self.big - self.scale),
                math.ldexp(dv, self.big - self.scale))

    def gap(self, point: Point) -> Tuple[float, str]:
        """How far from the circle `point` lies, as the programs compute
        the distance (where its square neither overflows nor underflows;
        else at the picture's scale), and that distance written."""
        dx, dy = point[0] - self.centre[0], point[1] - self.centre[1]
        square = dx * dx + dy * dy
        if math.isfinite(square) and (square >= sys.float_info.min
                                      or not square):
            gap = math.sqrt(square) - self.r
            return gap, "%.3g" % abs(gap)
        u, v = self.units(point)
        gap = math.hypot(u, v) - self.radius
        return gap, _length(abs(gap), self.scale)

    def deciding_point(self) -> Optional[Point]:
        """The point that decided the answer: the search's end, or the end
        nearest the circle; None where no inset can show it."""
        if self.r <= 0:
            return None
        if self.by_ends < 0:
            point = self.search_end
        else:
            point = min(self.ends, key=lambda p: abs(_exact_gap(self, p)))
        if not all(math.isfinite(p) for p in point):
            return None
        return point


def _draw(ax: Any, case: _Case) -> None:
    Circle = _matplotlib("patches").Circle

    (u1, v1), (u2, v2) = case.units(case.ends[0]), case.units(case.ends[1])
    pu, pv = case.units(case.nearest)
    if case.r > 0:  # its radius in the picture's units may vanish
        ax.add_patch(Circle((0, 0), case.radius, fill=False,
                            color="tab:blue", label=_wrap(
                                "circle, r = %s" % _number(case.r))))
        if case.radius < SMALL:
            ax.plot([0], [0], "o", mfc="none", color="tab:blue",
                    markersize=10,
                    label="the circle, too small to see: marked here")
    ax.plot([0], [0], "+", color="tab:blue",
            label=_wrap("centre %s" % _pair(case.centre)))
    ax.plot([u1, u2], [v1, v2], "-o", color="black", markersize=4,
            label=_wrap("segment %s to %s" % (_pair(case.ends[0]),
                                              _pair(case.ends[1]))))
    _label_ends(ax, (u1, v1), (u2, v2), case.ends[0] == case.ends[1])
    ax.plot([pu], [pv], "s", mfc="none", color="tab:green", markersize=9,
            label=_wrap("nearest point %s" % _pair(case.nearest)))
    if case.by_ends < 0:
        au, av = case.units(case.search_end)
        ax.plot([au], [av], "x", color="tab:red", markersize=9,
                label=_wrap("search ends %s" % _pair(case.search_end)))
    title = _title(case)
    # A title that fits on one line stays on it; a longer one (with a
    # number of up to 24 characters in it) is broken into lines that fit.
    ax.set_title(title if len(title) <= TITLE else _wrap(title, TITLE_LINE))
    _axes(ax, case)
    ax.set_xlim(-VIEW, VIEW)
    ax.set_ylim(-VIEW, VIEW)
    # The view widens to fill the space the layout gives, so that the
    # labels stay where the layout put them. It is fitted about its centre
    # to the data's extent, which can narrow it to cut off an end that
    # lies to one side: the data spans the whole view, so that it widens
    # only.
    ax.update_datalim([(-VIEW, -VIEW), (VIEW, VIEW)])
    ax.set_aspect("equal", adjustable="datalim")
    point = case.deciding_point()
    if point is not None and (abs(_exact_gap(case, point)) <=
                              CLOSE * fractions.Fraction(case.r)):
        _inset(ax, case, point)


def _label_ends(ax: Any, first: Point, second: Point, same: bool) -> None:
    """Labels the ends, which are one point where `same`."""
    near = math.hypot(first[0] - second[0], first[1] - second[1]) < 0.05
    if same or near:  # one label, beside both
        ax.annotate("(x1, y1) = (x2, y2)" if same else "(x1, y1), (x2, y2)",
                    first, xytext=(6, 6), textcoords="offset points",
                    fontsize="small")
        return
    for point, other, name in ((first, second, "(x1, y1)"),
                               (second, first, "(x2, y2)")):
        # Beyond the end, away from the other one.
        du, dv = point[0] - other[0], point[1] - other[1]
        length = math.hypot(du, dv)
        ax.annotate(name, point, xytext=(12 * du / length, 12 * dv / length),
                    textcoords="offset points", fontsize="small",
                    ha="left" if du >= 0 else "right",
                    va="bottom" if dv >= 0 else "top")


def _title(case: _Case) -> str:
    answer = "YES" if case.yes else "NO"
    if case.by_ends == 1:
        return "YES, by the ends: both lie inside the circle"
    if case.by_ends == 0:
        return "NO, by the ends: one lies inside the circle, one not"
    gap, far_off = case.gap(case.search_end)
    if case.r < 0:
        return ("%s, by the search: the radius %s is below 0, no point "
                "lies inside it" % (answer, _number(case.r)))
    if case.r == 0:
        where = ("on the centre" if gap == 0
                 else "%s from the centre" % far_off)
        return "%s, by the search: radius 0, it ends %s" % (answer, where)
    if case.yes:
        return "YES, by the search: it ends %s outside the circle" % far_off
    if gap < 0:
        return "NO, by the search: it ends %s inside the circle" % far_off
    return "NO, by the search: it ends on the circle"


# The inset: the neighbourhood of the deciding point D, drawn in exact
# arithmetic (the doubles of the case are rationals), in units of the
# window's half-width w about D.

def _exact_gap(case: _Case, point: Point) -> fractions.Fraction:
    """The distance from `point` to the circle (signed, outside > 0), as a
    Fraction, from the exact values of the numbers (but for the rounding
    of one square root, in a relative 2**-52)."""
    F = fractions.Fraction
    dx = F(point[0]) - F(case.centre[0])
    dy = F(point[1]) - F(case.centre[1])
    rho = _sqrt(dx * dx + dy * dy)
    r = F(case.r)
    if rho + r == 0:
        return F(0)
    return (dx * dx + dy * dy - r * r) / (rho + r)


def _sqrt(value: fractions.Fraction) -> fractions.Fraction:
    """A Fraction near the square root of the Fraction `value` >= 0."""
    if value == 0:
        return fractions.Fraction(0)
    half = (value.numerator.bit_length() - value.denominator.bit_length()) // 2
    scaled = value / fractions.Fraction(4) ** half
    return fractions.Fraction(math.sqrt(float(scaled))) * \
        fractions.Fraction(2) ** half


def _window(case: _Case, point: Point, gap: float) -> float:
    """The inset's half-width about `point`: a few times the distance from
    the circle, and never below a few units of the last place of the
    numbers there, so that a point on the circle shows its neighbourhood."""
    largest = max(abs(v) for v in (*point, *case.centre, case.r))
    last_place = math.ldexp(1.0, _exponent(largest) - 53) if largest else 0
    return min(max(4 * abs(gap), 8 * last_place, 5e-324), case.r / 4)


def _inset(ax: Any, case: _Case, point: Point) -> None:
    F = fractions.Fraction
    gap = _exact_gap(case, point)
    w = _window(case, point, float(gap))
    if not w > 0:
        return None
    fw = F(w)
    d = (F(point[0]), F(point[1]))
    c = (F(case.centre[0]), F(case.centre[1]))

    def local(p: Point) -> Point:
        return (float((F(p[0]) - d[0]) / fw), float((F(p[1]) - d[1]) / fw))

    # The radial direction u (from the centre through D) and the tangent v.
    radial = (d[0] - c[0], d[1] - c[1])
    rho = _sqrt(radial[0] ** 2 + radial[1] ** 2)
    u = (float(radial[0] / rho), float(radial[1] / rho))
    v = (-u[1], u[0])
    # The circle about D: at tangential offset t (in window units) it lies
    # s(t) from D along u, s = sqrt(r**2 - (t w)**2) - rho, written so that
    # nothing cancels: -(rho**2 - r**2 + (t w)**2) / (sqrt(...) + rho).
    r = F(case.r)
    excess = radial[0] ** 2 + radial[1] ** 2 - r * r
    arc = []
    for t in np.linspace(-1.6, 1.6, 65).tolist():
        tw = F(t) * fw
        inner = r * r - tw * tw
        if inner <= 0:
            continue
        s = float(-(excess + tw * tw) / ((_sqrt(inner) + rho) * fw))
        arc.append((s * u[0] + t * v[0], s * u[1] + t * v[1]))

    bounds = _emptiest_corner(ax, case)
    inset = ax.inset_axes(bounds)
    if arc:
        xs, ys = zip(*arc)
        inside = arc + [(x - 4 * u[0], y - 4 * u[1]) for x, y in arc[::-1]]
        # Opaque colours (PostScript has no transparency): the inside
        # light, the circle wide under the segment's thin line, so that
        # both show where the segment touches the circle.
        inset.fill(*zip(*inside), color="#e4eef7", lw=0, gid="inset inside")
        inset.plot(xs, ys, color="#72a8d4", lw=4, gid="inset circle")
    _segment_about(inset, case, d, fw)
    shown = [(case.nearest, "s", dict(mfc="none", color="tab:green",
                                      markersize=9, gid="inset nearest"))]
    shown += [(end, "o", dict(color="black", markersize=4))
              for end in case.ends]
    if case.by_ends < 0:
        shown.append((case.search_end, "x", dict(
            color="tab:red", markersize=9, gid="inset search end")))
    for p, marker, style in shown:
        x, y = local(p)
        if abs(x) <= 1.2 and abs(y) <= 1.2:
            inset.plot([x], [y], marker, **style)
    inset.set_xlim(-1, 1)
    inset.set_ylim(-1, 1)
    inset.set_aspect("equal")
    inset.set_xticks([])
    inset.set_yticks([])
    what = "the search's end" if case.by_ends < 0 else "the end nearest it"
    computed, _ = case.gap(point)
    # The distance as the programs compute it decides; the exact one is
    # where the point lies.
    inset.text(0.5, 0.03, "%s, %.2g across:\n%.3g from the circle as "
               "computed,\n%.3g exactly" % (what, 2 * w, computed, float(gap)),
               transform=inset.transAxes, ha="center", va="bottom",
               fontsize="x-small",
               bbox=dict(facecolor="white", edgecolor="none"))
    # Where it is in the picture: a small square about D.
    du, dv = case.units(point)
    side = 0.06
    ax.indicate_inset((du - side / 2, dv - side / 2, side, side), inset,
                      edgecolor="0.6", alpha=1)


def _segment_about(inset: Any, case: _Case,
                   d: Tuple[fractions.Fraction, fractions.Fraction],
                   fw: fractions.Fraction) -> None:
    """The segment's line in the inset: the foot of D on it, exactly, and
    its direction, clipped to the segment's ends."""
    F = fractions.Fraction
    e1 = (F(case.ends[0][0]), F(case.ends[0][1]))
    e2 = (F(case.ends[1][0]), F(case.ends[1][1]))
    along = (e2[0] - e1[0], e2[1] - e1[1])
    length2 = along[0] ** 2 + along[1] ** 2
    if length2 == 0:
        return
    lam = ((d[0] - e1[0]) * along[0] + (d[1] - e1[1]) * along[1]) / length2
    foot = (float((e1[0] + lam * along[0] - d[0]) / fw),
            float((e1[1] + lam * along[1] - d[1]) / fw))
    length = _sqrt(length2)
    direction = (float(along[0] / length), float(along[1] / length))
    # From the foot, tau window units along the segment, within its ends.
    low = max(float(-lam * length / fw), -3.0)
    high = min(float((1 - lam) * length / fw), 3.0)
    if low > high:
        return
    inset.plot([foot[0] + low * direction[0], foot[0] + high * direction[0]],
               [foot[1] + low * direction[1], foot[1] + high * direction[1]],
               "-", color="black", lw=1)


def _emptiest_corner(ax: Any, case: _Case) -> List[float]:
    """The inset's place, in axes fractions: the corner of the picture that
    the circle and the segment cross least (the upper right on a tie)."""
    size = 0.4
    corners = [(1 - size - 0.02, 1 - size - 0.02), (0.02, 1 - size - 0.02),
               (1 - size - 0.02, 0.02), (0.02, 0.02)]
    (u1, v1), (u2, v2) = case.units(case.ends[0]), case.units(case.ends[1])
    samples = [(u1 + (u2 - u1) * k / 64, v1 + (v2 - v1) * k / 64)
               for k in range(65)]
    if case.radius > 0:
        samples += [(case.radius * math.cos(k * math.pi / 48),
                     case.radius * math.sin(k * math.pi / 48))
                    for k in range(96)]
    fractions_ = [((x + VIEW) / (2 * VIEW), (y + VIEW) / (2 * VIEW))
                  for x, y in samples]

    ends = [((x + VIEW) / (2 * VIEW), (y + VIEW) / (2 * VIEW))
            for x, y in ((u1, v1), (u2, v2))]

    def inside(points: Sequence[Point], x0: float, y0: float,
               margin: float) -> int:
        return sum(x0 - margin <= x <= x0 + size + margin and
                   y0 - margin <= y <= y0 + size + margin for x, y in points)

    def crossed(corner: Point) -> int:
        # An end and its label, beside it, count most.
        return (inside(fractions_, *corner, 0) +
                100 * inside(ends, *corner, 0.12))
    best = min(corners, key=crossed)
    return [best[0], best[1], size, size]


# The axes: ticks at round values of what they show, with a common power of
# ten where the values need one, and offsets from the centre where it lies
# too far off for the coordinates to tell the ticks apart.

def _axes(ax: Any, case: _Case) -> None:
    ticker = _matplotlib("ticker")
    FuncFormatter, Locator = ticker.FuncFormatter, ticker.Locator
    MaxNLocator = ticker.MaxNLocator

    far = _exponent(max(abs(case.centre[0]), abs(case.centre[1]),
                        1e-300)) - case.scale > 12
    # The values ~ u * 2**scale: their power of ten.
    power = math.floor(case.scale * LOG10_2)
    power = 0 if -4 <= power <= 4 else power
    factor = (math.ldexp(1.0, case.scale) if power == 0
              else 10 ** (case.scale * LOG10_2 - power))

    class Ticks(Locator):  # type: ignore[misc, valid-type]
        """Round values of what the axis shows, as the picture's units."""

        def __init__(self, base: float) -> None:
            self.base = base
            self.nice = MaxNLocator(nbins=6, steps=[1, 2, 2.5, 5, 10])

        def __call__(self) -> List[float]:
            low, high = self.axis.get_view_interval()
            return self.tick_values(low, high)

        def tick_values(self, vmin: float, vmax: float) -> List[float]:
            shown = self.nice.tick_values((self.base + vmin) * factor,
                                          (self.base + vmax) * factor)
            return [t / factor - self.base for t in shown]

    for axis, centre, name in ((ax.xaxis, case.centre[0], "x"),
                               (ax.yaxis, case.centre[1], "y")):
        base = 0.0 if far else math.ldexp(centre, -case.scale)

        def label(u: float, _: Any, base: float = base) -> str:
            value = (base + u) * factor
            step = 2 * VIEW * factor
            return "0" if abs(value) < 1e-9 * step else "%.6g" % value
        axis.set_major_locator(Ticks(base))
        axis.set_major_formatter(FuncFormatter(label))
        text = "%s \N{MINUS SIGN} %r" % (name, centre) if far else name
        if power:
            text += r"  ($\times 10^{%d}$)" % power
        axis.set_label_text(text)


def _wrap(text: str, width: int = KEY_LINE) -> str:
    """`text` broken between words into lines of at most `width`
    characters (a word or a pair longer than that on a line of its own):
    a number, or a pair "(x, y)", is never broken."""
    lines: List[str] = []
    for word in re.findall(r"\([^()]*\)\S*|\S+", text):
        if lines and len(lines[-1]) + 1 + len(word) <= width:
            lines[-1] += " " + word
        else:
            lines.append(word)
    return "\n".join(lines)


def _number(value: float) -> str:
    """`value` in 6 digits where they say it exactly, else in full."""
    short = "%.6g" % value
    return short if float(short) == value else repr(value)


def _pair(point: Point) -> str:
    return "(%s, %s)" % (_number(point[0]), _number(point[1]))


def _exponent(value: float) -> int:
    """The power of two that brings `value` (positive, finite) near 1."""
    return math.frexp(value)[1] if value > 0 else 0


def _length(units: float, scale: int) -> str:
    """`units` of 2**scale, written as a number."""
    try:
        return "%.3g" % math.ldexp(units, scale)
    except OverflowError:
        return "%.3g * 2**%d" % (units, scale)


# Writing: the format by the path's suffix, the same bytes on every run.

def _file_format(path: Any, figure: Any) -> str:
    name = os.fsdecode(os.fspath(path))
    suffix = os.path.splitext(name)[1][1:].lower()
    formats = figure.canvas.get_supported_filetypes()
    if suffix not in formats:
        raise ValueError(
            "draw writes the format that the file's suffix names, one of %s; "
            "not %r" % (" ".join("." + f for f in sorted(formats)), name))
    return suffix


def _save(figure: Any, path: Any, file_format: str) -> None:
    """Writes `figure` to `path` as `file_format`, with no date or random
    name in it, in one write once the whole picture is made (an error
    leaves no file)."""
    matplotlib = _matplotlib("")

    inner = "svg" if file_format == "svgz" else file_format
    metadata = {"svg": {"Date": None}, "pdf": {"CreationDate": None}}
    options = {}
    if inner in metadata:
        options["metadata"] = metadata[inner]
    buffer = io.BytesIO()
    with matplotlib.rc_context({"svg.hashsalt": "zq"}):
        figure.savefig(buffer, format=inner, **options)
    data = buffer.getvalue()
    if inner in ("ps", "eps"):  # their date has no metadata key
        data = re.sub(rb"%%CreationDate: [^\n]*\n", b"", data, count=1)
    if file_format == "svgz":
        data = gzip.compress(data, mtime=0)
    with open(path, "wb") as out:
        out.write(data)
