// The two geometric primitives of the solvers. A point travels as two
// doubles (x, then y); a circle as three (centre x, centre y, radius).
#ifndef ZQ_SOLVE_GEOMETRY_H_
#define ZQ_SOLVE_GEOMETRY_H_

#include <cmath>

namespace zq {

// The Euclidean distance between (x1, y1) and (x2, y2): the square root of
// the sum of the squared coordinate differences, each step in double.
// Inline, so that a caller's loop keeps it in registers, and static, so that
// each file has a copy of its own, built with its own flags (the search's
// lanes are built for wider instruction sets than the rest); the build
// forbids contraction, so every copy rounds the same.
static inline double dist(double x1, double y1, double x2, double y2) {
  const double dx = x1 - x2;
  const double dy = y1 - y2;
  return std::sqrt(dx * dx + dy * dy);
}

// Whether (px, py) lies strictly inside the circle of centre (cx, cy) and
// radius r: r > dist(cx, cy, px, py). A point on the circle is not inside,
// nor is any point when r <= 0 or when a value is NaN.
static inline bool is_inside(double cx, double cy, double r, double px,
                             double py) {
  return r > dist(cx, cy, px, py);
}

}  // namespace zq

#endif  // ZQ_SOLVE_GEOMETRY_H_
