// Against exact rational arithmetic: every case that is clear of the guard
// band (each end, and the segment's nearest point, farther than the band
// from the circle) and whose magnitudes lie within the closed form's range
// is answered as exact geometry answers it.
#include <gmpxx.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "bench/case_generator.h"
#include "solve/closed_form.h"
#include "solve/full_answers.h"

namespace zq {
namespace {

// Where the exact distance d, given as its square, lies against r and the
// band: clear above (d > r + band), clear below (d < r - band), or within.
enum class Side { kAbove, kBelow, kWithin };

Side side(const mpq_class& d2, const mpq_class& r, const mpq_class& band) {
  const mpq_class high = r + band, low = r - band;
  if (high < 0 || d2 > high * high) return Side::kAbove;
  if (low > 0 && d2 < low * low) return Side::kBelow;
  return Side::kWithin;
}

mpq_class squared_distance(const mpq_class& ax, const mpq_class& ay,
                           const mpq_class& bx, const mpq_class& by) {
  const mpq_class dx = ax - bx, dy = ay - by;
  return dx * dx + dy * dy;
}

bool in_range(const Case& c) {
  double m = 0;
  for (const double v : {c.cx, c.cy, c.r, c.x1, c.y1, c.x2, c.y2}) {
    if (!(std::fabs(v) <= 1e100)) return false;
    m = std::fmax(m, std::fabs(v));
  }
  return m >= 1e-100;
}

class ExactnessTest : public ::testing::TestWithParam<Kind> {};

TEST_P(ExactnessTest, ClearCasesAnswerAsExactGeometry) {
  CaseGenerator generator(GetParam(), 99);
  const int n = 100000;
  int checked = 0, wrong = 0;
  for (int i = 0; i < n; ++i) {
    const Case c = generator.next();
    if (!in_range(c)) continue;
    const mpq_class cx(c.cx), cy(c.cy), r(c.r), band(guard_band(c));
    const mpq_class x1(c.x1), y1(c.y1), x2(c.x2), y2(c.y2);
    const Side end1 = side(squared_distance(x1, y1, cx, cy), r, band);
    const Side end2 = side(squared_distance(x2, y2, cx, cy), r, band);
    // The nearest point: the centre projected on the segment, clamped.
    const mpq_class ex = x2 - x1, ey = y2 - y1;
    const mpq_class length2 = ex * ex + ey * ey;
    mpq_class t = 0;
    if (length2 > 0) t = ((cx - x1) * ex + (cy - y1) * ey) / length2;
    if (t < 0) t = 0;
    if (t > 1) t = 1;
    const Side nearest =
        side(squared_distance(x1 + t * ex, y1 + t * ey, cx, cy), r, band);
    if (end1 == Side::kWithin || end2 == Side::kWithin ||
        nearest == Side::kWithin) {
      continue;
    }
    const bool in1 = end1 == Side::kBelow, in2 = end2 == Side::kBelow;
    const int exact = in1 || in2 ? (in1 == in2) : nearest == Side::kAbove;
    ++checked;
    if (full_answer(c) != exact && ++wrong <= 5) {
      ADD_FAILURE() << "exact " << exact << ": " << std::hexfloat << c.cx << ' '
                    << c.cy << ' ' << c.r << ' ' << c.x1 << ' ' << c.y1 << ' '
                    << c.x2 << ' ' << c.y2;
    }
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(checked, n / 8);  // enough cases clear of the band
}

INSTANTIATE_TEST_SUITE_P(Kinds, ExactnessTest,
                         ::testing::Values(Kind::kAdversarial, Kind::kMixed),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                           return info.param == Kind::kAdversarial
                                      ? std::string("adversarial")
                                      : std::string("mixed");
                         });

}  // namespace
}  // namespace zq
