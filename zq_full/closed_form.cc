/*
 * Measures the distance from the centre to the clamped projection and gives an index only when it
 * differs from r by more than the band. The magnitude check comes first, so the projection works
 * on finite values of bounded size.
 */
#include "zq_full/closed_form.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>

#include "common/answer_words.h"
#include "common/geometry.h"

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
  // NaN loses the a > m comparison, so without this flag it would vanish from the maximum.
  bool nan = false;
  for (const double v : {c.cx, c.cy, c.r, c.x1, c.y1, c.x2, c.y2}) {
    const double a = std::fabs(v);
    m = a > m ? a : m;
    nan |= std::isnan(a);
  }
  return nan ? std::numeric_limits<double>::quiet_NaN() : m;
}

// For largest 100 and r 50 the band is 2^-43 * 150, about 1.7e-11.
double band(double largest, double r) {
  return kBandUlps * kUnitRoundoff * (largest + std::fabs(r));
}

}  // namespace

void closest_point(const Case& c, double* x, double* y) {
  const double ex = c.x2 - c.x1, ey = c.y2 - c.y1;
  const double length2 = ex * ex + ey * ey;
  double t = 0;
  // Coincident ends keep t at 0, which avoids dividing 0 by 0.
  if (length2 > 0) {
    t = ((c.cx - c.x1) * ex + (c.cy - c.y1) * ey) / length2;
    t = std::clamp(t, 0.0, 1.0);
  }
  *x = c.x1 + t * ex;
  *y = c.y1 + t * ey;
}

double guard_band(const Case& c) { return band(largest_magnitude(c), c.r); }

int closed_form_index(const Case& c) {
  const double m = largest_magnitude(c);
  if (!(m <= kLargest && m >= kSmallest)) return kUnanswered;  // NaN too
  double px = 0, py = 0;
  closest_point(c, &px, &py);
  const double d = dist(px, py, c.cx, c.cy);
  const double width = band(m, c.r);
  if (d > c.r + width) return 1;
  if (d < c.r - width) return 0;
  return kUnanswered;
}

}  // namespace zq
