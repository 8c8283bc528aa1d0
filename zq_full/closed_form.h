// A shortcut around the nearest-point search for the cases where it cannot
// change the answer.
//
// The search is the rule; the closed form only answers where the search is
// sure to answer the same. It projects the centre on the segment, clamps the
// projection to the segment and compares that point's distance d from the
// centre with r. Both d and the distance at which the search ends lie within
// a few units in the last place of M + |r| (M: the largest magnitude among
// the case's seven numbers) of the true nearest distance, so when d is
// farther than the guard band of 1024 u (M + |r|) from r (u = 2^-53), both
// answer alike. Nearer than that, and where the magnitudes could overflow
// or underflow the closed form (M above 1e100 or below 1e-100, or a value
// that is not finite), it gives no answer and the search decides.
#ifndef ZQ_FULL_CLOSED_FORM_H_
#define ZQ_FULL_CLOSED_FORM_H_

#include "common/case.h"

namespace zq {

// The index into OUT for a case with neither end strictly inside the
// circle: 1 ("YES") or 0 ("NO") where the closed form settles it, else
// kUnanswered.
int closed_form_index(const Case& c);

// Sets (*x, *y) to the point that the closed form takes as the segment's
// nearest point to the centre: the centre projected on the segment's line,
// clamped to the segment (the first end when the segment is a point).
void nearest_point(const Case& c, double* x, double* y);

// The guard band's width for `c`.
double guard_band(const Case& c);

}  // namespace zq

#endif  // ZQ_FULL_CLOSED_FORM_H_
