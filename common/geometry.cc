/*
 * The inside test rests on the distance, so a square that overflows to infinity counts as outside.
 */
#include "common/geometry.h"

#include <cmath>

namespace zq {

double dist(double x1, double y1, double x2, double y2) {
  const double dx = x1 - x2;
  const double dy = y1 - y2;
  return std::sqrt(dx * dx + dy * dy);
}

bool is_inside(double cx, double cy, double r, double px, double py) {
  return r > dist(cx, cy, px, py);
}

}  // namespace zq
