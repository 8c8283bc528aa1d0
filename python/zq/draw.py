"""A picture of one case: the circle, the segment and what decided it."""

import math
import os
import sys

import numpy as np

from . import _core


def _one_case(case):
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


def draw(case, path):
    """Draws one case to `path`, as SVG or PNG by its suffix (.svg, .png).

    case: seven numbers, cx cy r x1 y1 x2 y2. The picture shows the circle,
    the segment and its ends, the segment's nearest point to the centre,
    the point where the 200-step search ends, and in the title the answer
    of zq_full and what settled it: the ends, or the search, with the
    distance from the circle at which the search ends (for a segment that
    touches the circle, this rounding is why the answer is YES or NO).
    Any finite case draws, however large or small its numbers: the picture
    is drawn about the centre, scaled to the case's span. Needs matplotlib;
    returns `path`.
    """
    values = _one_case(case)
    suffix = os.path.splitext(os.fsdecode(path))[1].lower()
    if suffix not in (".svg", ".png"):
        raise ValueError("draw writes .svg or .png files, not %r"
                         % os.fsdecode(path))
    if not np.all(np.isfinite(values)):
        raise ValueError("cannot draw a case with a number that is not "
                         "finite: %s" % values.tolist())
    from matplotlib.figure import Figure  # only here: drawing needs it
    from matplotlib.patches import Circle

    cx, cy, r, x1, y1, x2, y2 = values.tolist()
    yes = bool(_core.full(values.reshape(1, 7))[0])
    ends = int(_core.partial(values.reshape(1, 7))[0])
    ax_, ay_ = _core.search_end(values)
    px, py = _core.nearest_point(values)

    # Drawn about the centre in units of 2**scale, so that any finite case
    # draws, whatever its magnitudes: the offsets are taken with every number
    # scaled near 1 (exactly, by a power of two), then scaled to the span.
    big = _exponent(max(abs(v) for v in values.tolist()))
    points = [(x1, y1), (x2, y2), (px, py), (ax_, ay_)]
    offsets = [(math.ldexp(x, -big) - math.ldexp(cx, -big),
                math.ldexp(y, -big) - math.ldexp(cy, -big)) for x, y in points]
    span = max([abs(math.ldexp(r, -big))] +
               [max(abs(u), abs(v)) for u, v in offsets])
    scale = big + (_exponent(span) if span > 0 else 0)
    (u1, v1), (u2, v2), (pu, pv), (au, av) = [
        (math.ldexp(u, big - scale), math.ldexp(v, big - scale))
        for u, v in offsets]
    radius = math.ldexp(r, -scale)
    # How far from the circle the search ends: as the program computes the
    # distance, where its square neither overflows nor underflows; else at
    # the drawing's scale.
    dx, dy = ax_ - cx, ay_ - cy
    square = dx * dx + dy * dy
    if math.isfinite(square) and (square >= sys.float_info.min or not square):
        gap = math.sqrt(square) - r
        far_off = "%.3g" % abs(gap)
    else:
        gap = math.hypot(au, av) - radius
        far_off = _length(abs(gap), scale)

    figure = Figure(figsize=(6, 6))
    plot = figure.subplots()
    if radius > 0:
        plot.add_patch(Circle((0, 0), radius, fill=False, color="tab:blue",
                              label="circle"))
    plot.plot([0], [0], "+", color="tab:blue", label="centre")
    plot.plot([u1, u2], [v1, v2], "-", color="black", label="segment")
    plot.plot([u1, u2], [v1, v2], "o", color="black", markersize=4)
    plot.plot([pu], [pv], "s", mfc="none", color="tab:green", markersize=9,
              label="nearest point (%.6g, %.6g)" % (px, py))
    plot.plot([au], [av], "x", color="tab:red", markersize=9,
              label="search ends (%r, %r)" % (ax_, ay_))
    # The title: the answer, and what settled it.
    if ends == 1:
        why = "by the ends: both lie inside the circle"
    elif ends == 0:
        why = "by the ends: one lies inside the circle, one not"
    elif yes:
        why = "by the search: it ends %s outside the circle" % far_off
    elif gap < 0:
        why = "by the search: it ends %s inside the circle" % far_off
    else:
        why = "by the search: it ends on the circle"
    plot.set_title("%s, %s" % ("YES" if yes else "NO", why))
    # The ticks show the coordinates, or, where the centre lies too far off
    # for them to tell apart, the offsets from it.
    far = _exponent(max(abs(cx), abs(cy), 1e-300)) - scale > 12
    for axis, centre, name in ((plot.xaxis, cx, "x"), (plot.yaxis, cy, "y")):
        axis.set_major_formatter(_ticks(0 if far else centre, scale))
        axis.set_label_text("%s - %.17g" % (name, centre) if far else name)
    plot.set_xlim(-1.15, 1.15)
    plot.set_ylim(-1.15, 1.15)
    plot.set_aspect("equal")
    plot.legend(loc="lower left", fontsize="small")
    figure.savefig(os.fsdecode(path), format=suffix[1:])
    return path


def _exponent(value):
    """The power of two that brings `value` (positive, finite) near 1."""
    return math.frexp(value)[1] if value > 0 else 0


def _length(units, scale):
    """`units` of 2**scale, written as a number."""
    try:
        return "%.3g" % math.ldexp(units, scale)
    except OverflowError:
        return "%.3g * 2**%d" % (units, scale)


def _ticks(centre, scale):
    """Tick labels for the coordinate centre + u * 2**scale at tick u."""
    from matplotlib.ticker import FuncFormatter

    def label(u, _):
        try:
            value = centre + math.ldexp(u, scale)
        except OverflowError:
            value = math.inf
        if math.isinf(value):  # beyond a double's range
            return "%.4g * 2**%d" % (u, scale)
        return "%.4g" % value
    return FuncFormatter(label)
