#include "solve/geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zq {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(DistTest, Values) {
  struct Row {
    double x1, y1, x2, y2, want;
  };
  const Row rows[] = {
      {0, 0, 0, 0, 0},
      {-7.25, 3.5, -7.25, 3.5, 0},
      {0, 0, 3, 4, 5},
      {3, 4, 0, 0, 5},
      {-3, -4, 0, 0, 5},
      {1, 1, 4, 5, 5},
      {0, 0, 1, 1, std::sqrt(2.0)},
      {1e200, 0, 0, 0, kInf},  // the square overflows
  };
  for (const Row& r : rows) {
    EXPECT_EQ(dist(r.x1, r.y1, r.x2, r.y2), r.want)
        << r.x1 << "," << r.y1 << " to " << r.x2 << "," << r.y2;
  }
}

TEST(DistTest, RoundsEachStepInDouble) {
  // With a fused multiply-add the sum dx*dx + dy*dy would keep the low bits
  // of one product and end one unit in the last place away.
  const double dx = 0.1, dy = 0.3;
  const double sum = dx * dx + dy * dy;
  EXPECT_EQ(dist(dx, dy, 0, 0), std::sqrt(sum));
  EXPECT_EQ(dist(0, 0, dx, dy), dist(dx, dy, 0, 0));
}

TEST(IsInsideTest, Table) {
  struct Row {
    double cx, cy, r, px, py;
    bool want;
  };
  const Row rows[] = {
      {0, 0, 5, 3, 4, false},    // on the circle
      {0, 0, 5, 3, 3.9, true},   // just inside
      {0, 0, 5, 3, 4.1, false},  // just outside
      {0, 0, 5, 0, 0, true},     // the centre
      {0, 0, 0, 0, 0, false},    // radius 0: not even the centre
      {0, 0, -1, 0, 0, false},   // negative radius
      {10, -10, 2, 11, -11, true},
      {0, 0, kNaN, 0, 0, false},
      {0, 0, 5, kNaN, 0, false},
      {0, 0, kInf, 1e300, 1e300, false},  // the distance is infinite too
      {0, 0, kInf, 1, 1, true},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(is_inside(r.cx, r.cy, r.r, r.px, r.py), r.want)
        << "centre " << r.cx << "," << r.cy << " r " << r.r << " point " << r.px
        << "," << r.py;
  }
}

}  // namespace
}  // namespace zq
