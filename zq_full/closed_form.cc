#include "zq_full/closed_form.h"

#include <algorithm>
#include <cmath>

#include "common/answer_words.h"
#include "common/geometry.h"

namespace zq {
namespace {

constexpr double kUnitRoundoff = 0x1p-53;
constexpr double kBandUlps = 1024;
constexpr double kLargest = 1e100;
constexpr double kSmallest = 1e-100;

double largest_magnitude(const Case& c) {
  return std::max({std::fabs(c.cx), std::fabs(c.cy), std::fabs(c.r),
                   std::fabs(c.x1), std::fabs(c.y1), std::fabs(c.x2),
                   std::fabs(c.y2)});
}

}  // namespace

double guard_band(const Case& c) {
  return kBandUlps * kUnitRoundoff * (largest_magnitude(c) + std::fabs(c.r));
}

int closed_form_index(const Case& c) {
  for (const double v : {c.cx, c.cy, c.r, c.x1, c.y1, c.x2, c.y2}) {
    if (!(std::fabs(v) <= kLargest)) return kUnanswered;  // NaN too
  }
  if (largest_magnitude(c) < kSmallest) return kUnanswered;
  const double ex = c.x2 - c.x1, ey = c.y2 - c.y1;
  const double length2 = ex * ex + ey * ey;
  double t = 0;
  if (length2 > 0) {
    t = ((c.cx - c.x1) * ex + (c.cy - c.y1) * ey) / length2;
    t = std::clamp(t, 0.0, 1.0);
  }
  const double d = dist(c.x1 + t * ex, c.y1 + t * ey, c.cx, c.cy);
  const double band = guard_band(c);
  if (d > c.r + band) return 1;
  if (d < c.r - band) return 0;
  return kUnanswered;
}

}  // namespace zq
