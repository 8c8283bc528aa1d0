#include "solve/closed_form.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>

#include "solve/answer_words.h"
#include "solve/geometry.h"

namespace zq {
namespace {

constexpr double kUnitRoundoff = 0x1p-53;
constexpr double kBandUlps = 1024;
constexpr double kLargest = 1e150;
constexpr double kSmallest = 1e-140;
// Beyond that range, below this no sum of the search overflows: its points,
// their coordinates' differences and its distances stay finite or, for a
// square that overflows, +infinity, never NaN.
constexpr double kNoSumOverflows = 1e300;

// The largest magnitude among the case's seven numbers; NaN when one is.
double largest_magnitude(const Case& c) {
  // Without a branch a number: the largest, and whether any is NaN.
  double m = 0;
  bool nan = false;
  for (const double v : {c.cx, c.cy, c.r, c.x1, c.y1, c.x2, c.y2}) {
    const double a = std::fabs(v);
    m = a > m ? a : m;
    nan |= std::isnan(a);
  }
  return nan ? std::numeric_limits<double>::quiet_NaN() : m;
}

double band(double largest, double r) {
  return kBandUlps * kUnitRoundoff * (largest + std::fabs(r));
}

// The centre projected on the segment's line, clamped to the segment, as
// computed.
void project(const Case& c, double* x, double* y) {
  const double ex = c.x2 - c.x1, ey = c.y2 - c.y1;
  const double length2 = ex * ex + ey * ey;
  double t = 0;
  if (length2 > 0) {
    t = ((c.cx - c.x1) * ex + (c.cy - c.y1) * ey) / length2;
    t = std::clamp(t, 0.0, 1.0);
  }
  *x = c.x1 + t * ex;
  *y = c.y1 + t * ey;
}

// The ends' coordinates a and b along one axis, as far as A may take them
// in the search: the interval from a to b, widened by its drift (less than
// 2^-43 of its largest magnitude over the 200 steps: a step's new point,
// the sum of two points of the interval divided by 3, each rounded, lies at
// most 2 ulps of that magnitude outside it; and by 2^-1000 where the
// numbers are subnormal) with room to spare for the rounding here. Sets
// how far from `centre` its nearest point lies (0 when it holds the centre)
// and its farthest.
void reach(double a, double b, double centre, double* nearest,
           double* farthest) {
  const double drift =
      std::max(std::fabs(a), std::fabs(b)) * 0x1p-40 + 0x1p-1000;
  const double lo = std::min(a, b) - drift, hi = std::max(a, b) + drift;
  *nearest = centre < lo ? lo - centre : centre > hi ? centre - hi : 0;
  *farthest = std::max(std::fabs(lo - centre), std::fabs(hi - centre));
}

// The index for a case beyond the closed form's range, every number finite
// and at most kNoSumOverflows in magnitude, where the search's last
// distance, from its A to the centre, is known without the search; else
// kUnanswered. With A within reach() of the ends along each axis:
// - r < 0: a distance is never NaN here, so it is at least 0 > r: "YES";
// - A at least 2^512 from the centre in x, or in y (by a margin over the
//   rounding of the difference): that difference squared overflows, so the
//   distance is +infinity > r;
// - A less than 2^-538 from it in x and in y (by the same margin): both
//   squares round to 0, so the distance is 0, not above r (r >= 0).
int beyond_range_index(const Case& c, double m) {
  if (!(m <= kNoSumOverflows)) return kUnanswered;  // not finite
  if (c.r < 0) return 1;
  double near_x = 0, far_x = 0, near_y = 0, far_y = 0;
  reach(c.x1, c.x2, c.cx, &near_x, &far_x);
  reach(c.y1, c.y2, c.cy, &near_y, &far_y);
  if (std::max(near_x, near_y) >= 0x1.0000000001p512) return 1;
  if (std::max(far_x, far_y) < 0x1.fffffffffep-539) return 0;
  return kUnanswered;
}

}  // namespace

void closest_point(const Case& c, double* x, double* y) {
  // The points scaled by a power of two, exactly, to magnitudes near 1 (the
  // radius plays no part), so that no square overflows or vanishes; the
  // point found scaled back, kept within the segment's box where the
  // rounding would take it past an end. Where nothing overflows or
  // underflows, that is project()'s point, bit for bit.
  double points = 0;
  for (const double v : {c.cx, c.cy, c.x1, c.y1, c.x2, c.y2}) {
    points = std::max(points, std::fabs(v));
  }
  if (!std::isfinite(points) || points == 0) {
    project(c, x, y);
    return;
  }
  const int e = std::ilogb(points);
  Case t = c;
  for (double* v : {&t.cx, &t.cy, &t.x1, &t.y1, &t.x2, &t.y2}) {
    *v = std::ldexp(*v, -e);
  }
  double tx = 0, ty = 0;
  project(t, &tx, &ty);
  tx = std::clamp(tx, std::min(t.x1, t.x2), std::max(t.x1, t.x2));
  ty = std::clamp(ty, std::min(t.y1, t.y2), std::max(t.y1, t.y2));
  *x = std::ldexp(tx, e);
  *y = std::ldexp(ty, e);
}

double guard_band(const Case& c) { return band(largest_magnitude(c), c.r); }

int closed_form_index(const Case& c) {
  const double m = largest_magnitude(c);
  if (!(m <= kLargest && m >= kSmallest)) return beyond_range_index(c, m);
  double px = 0, py = 0;
  project(c, &px, &py);
  const double d = dist(px, py, c.cx, c.cy);
  const double width = band(m, c.r);
  if (d > c.r + width) return 1;
  if (d < c.r - width) return 0;
  return kUnanswered;
}

}  // namespace zq
