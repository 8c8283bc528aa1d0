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
constexpr double kLargest = 1e100;
constexpr double kSmallest = 1e-100;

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
  if (!(m <= kLargest && m >= kSmallest)) return kUnanswered;  // NaN too
  double px = 0, py = 0;
  project(c, &px, &py);
  const double d = dist(px, py, c.cx, c.cy);
  const double width = band(m, c.r);
  if (d > c.r + width) return 1;
  if (d < c.r - width) return 0;
  return kUnanswered;
}

}  // namespace zq
