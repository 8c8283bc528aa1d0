// The nearest-point search, which settles a case whose two ends both lie on
// or outside the circle.
#ifndef ZQ_SOLVE_SEARCH_H_
#define ZQ_SOLVE_SEARCH_H_

#include "solve/case.h"

namespace zq {

// The number of steps of the search: fixed, with no tolerance and no early
// exit.
inline constexpr int kSearchSteps = 200;

// The index into OUT that the search gives `c`: 1 ("YES") when the point it
// settles on lies strictly farther than r from the centre, else 0 ("NO").
//
// A ternary search over the segment from A = (x1, y1) to B = (x2, y2): each
// step takes the points m1 and m2 at one and two thirds from A to B (each
// coordinate a sum divided by 3) and moves B to m2 when m2 is strictly
// farther from the centre than m1, else A to m1; so a tie, or a NaN, moves A.
// The answer compares dist(A, centre) with r after the last step, A being
// where search_end_point leaves it. For a segment that only touches the circle
// the answer rests on that rounding.
int search_index(const Case& c);

// Sets (*ax, *ay) to A after the last step of that search: the point on
// which it settles, whose distance from the centre search_index compares
// with r.
void search_end_point(const Case& c, double* ax, double* ay);

}  // namespace zq

#endif  // ZQ_SOLVE_SEARCH_H_
