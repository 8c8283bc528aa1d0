// One case: a circle and a segment, as the seven numbers appear in a line of
// the case file.
#ifndef ZQ_CASE_H_
#define ZQ_CASE_H_

namespace zq {

struct Case {
  double cx, cy, r;  // circle centre and radius
  double x1, y1;     // first end of the segment
  double x2, y2;     // second end of the segment
};

}  // namespace zq

#endif  // ZQ_CASE_H_
