// The two geometric primitives of the solvers. A point travels as two
// doubles (x, then y); a circle as three (centre x, centre y, radius).
#ifndef ZQ_COMMON_GEOMETRY_H_
#define ZQ_COMMON_GEOMETRY_H_

namespace zq {

// The Euclidean distance between (x1, y1) and (x2, y2): the square root of
// the sum of the squared coordinate differences, each step in double.
double dist(double x1, double y1, double x2, double y2);

// Whether (px, py) lies strictly inside the circle of centre (cx, cy) and
// radius r: r > dist(cx, cy, px, py). A point on the circle is not inside,
// nor is any point when r <= 0 or when a value is NaN.
bool is_inside(double cx, double cy, double r, double px, double py);

}  // namespace zq

#endif  // ZQ_COMMON_GEOMETRY_H_
