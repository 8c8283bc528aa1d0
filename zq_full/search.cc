/*
 * Cuts a third off the segment at each step, closing in on its point nearest the centre, then
 * compares that distance with the radius.
 */
#include "zq_full/search.h"

#include "common/geometry.h"

namespace zq {

void search_end(const Case& c, double* ax, double* ay) {
  double x = c.x1, y = c.y1;  // A
  double bx = c.x2, by = c.y2;
  for (int step = 0; step < kSearchSteps; ++step) {
    const double m1x = (2 * x + bx) / 3, m1y = (2 * y + by) / 3;
    const double m2x = (x + 2 * bx) / 3, m2y = (y + 2 * by) / 3;
    const double d1 = dist(m1x, m1y, c.cx, c.cy);
    const double d2 = dist(m2x, m2y, c.cx, c.cy);
    // A tie or a NaN distance fails this test, so A moves.
    if (d2 > d1) {
      bx = m2x;
      by = m2y;
    } else {
      x = m1x;
      y = m1y;
    }
  }
  *ax = x;
  *ay = y;
}

int search_index(const Case& c) {
  double ax, ay;
  search_end(c, &ax, &ay);
  // A distance equal to r gives 0.
  return dist(ax, ay, c.cx, c.cy) > c.r ? 1 : 0;
}

}  // namespace zq
