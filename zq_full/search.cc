#include "zq_full/search.h"

#include "common/geometry.h"

namespace zq {

int search_index(const Case& c) {
  double ax = c.x1, ay = c.y1;
  double bx = c.x2, by = c.y2;
  for (int step = 0; step < kSearchSteps; ++step) {
    const double m1x = (2 * ax + bx) / 3, m1y = (2 * ay + by) / 3;
    const double m2x = (ax + 2 * bx) / 3, m2y = (ay + 2 * by) / 3;
    const double d1 = dist(m1x, m1y, c.cx, c.cy);
    const double d2 = dist(m2x, m2y, c.cx, c.cy);
    if (d2 > d1) {
      bx = m2x;
      by = m2y;
    } else {
      ax = m1x;
      ay = m1y;
    }
  }
  return dist(ax, ay, c.cx, c.cy) > c.r ? 1 : 0;
}

}  // namespace zq
