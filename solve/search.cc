/*
 * Narrows the segment one case at a time in plain doubles; the lanes' steps must reproduce its
 * rounding bit for bit.
 */
#include "solve/search.h"

#include "solve/geometry.h"

namespace zq {

void search_end_point(const Case& c, double* ax, double* ay) {
  double a_x = c.x1, a_y = c.y1;
  double b_x = c.x2, b_y = c.y2;
  for (int step = 0; step < kSearchSteps; ++step) {
    const double m1x = (2 * a_x + b_x) / 3, m1y = (2 * a_y + b_y) / 3;
    const double m2x = (a_x + 2 * b_x) / 3, m2y = (a_y + 2 * b_y) / 3;
    const double d1 = dist(m1x, m1y, c.cx, c.cy);
    const double d2 = dist(m2x, m2y, c.cx, c.cy);
    // With A = (0, 0), B = (3, 0) and centre (0, 1), sqrt(5) > sqrt(2) moves B to (2, 0).
    if (d2 > d1) {
      b_x = m2x;
      b_y = m2y;
    } else {
      a_x = m1x;
      a_y = m1y;
    }
  }
  *ax = a_x;
  *ay = a_y;
}

int search_index(const Case& c) {
  double ax = 0, ay = 0;
  search_end_point(c, &ax, &ay);
  return dist(ax, ay, c.cx, c.cy) > c.r ? 1 : 0;
}

}  // namespace zq
