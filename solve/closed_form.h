// A shortcut around the nearest-point search for the cases where it cannot
// change the answer.
//
// The search is the rule; the closed form only answers where the search is
// sure to answer the same. It projects the centre on the segment, clamps the
// projection to the segment and compares that point's distance d from the
// centre with r. When d is farther than the guard band of 1024 u (M + |r|)
// from r (u = 2^-53; M: the largest magnitude among the case's seven
// numbers), it answers; nearer than that it gives no answer and the search
// decides. Where the magnitudes could overflow or underflow (M above 1e150
// or below 1e-140) it answers only where the search's last distance is
// known whatever its path (a negative radius; a segment so far from the
// centre along an axis that the square overflows, or so near that both
// squares vanish: closed_form.cc), and a value that is not finite, or one
// beyond 1e300, is always the search's.
//
// What is proven and what is measured:
// - d lies within about 20 u M of the true nearest distance: the standard
//   error bounds of its dozen roundings, with M in [1e-140, 1e150], where
//   no square of the closed form or of the search overflows (they stay
//   below 8 M^2) and what underflows (2^-1074 in a square, so at most
//   2^-537 in a distance) is far below the band, of at least 2^-508.
// - The search's end: a comparison of its two distances can go wrong only
//   where they lie within their rounding (about 10 u M); the distance is
//   convex along the segment, so a wrong one leaves the nearest point of
//   the interval kept at most twice that farther off. That bounds the end's
//   distance within a few thousand u M of the true one, over 200 steps:
//   proven, but wider than the band.
// - That the errors do not add up so, and the band of 1024 suffices, is
//   measured: the differential tests (10^6 adversarial cases, tangents and
//   near-tangents at every angle and magnitude) find no disagreement with the
//   plain search. The band a case needs (how far d lies from r on the wrong
//   side of the search's answer) is at most 10.7 u (M + |r|) among them and
//   14.1 among 10^7 adversarial cases; the widest need known is 17.6 (a
//   58th of the band), a case the tests keep: a band 64 times narrower, of
//   16, answers it wrong.
#ifndef ZQ_SOLVE_CLOSED_FORM_H_
#define ZQ_SOLVE_CLOSED_FORM_H_

#include "solve/case.h"

namespace zq {

// The index into OUT for a case with neither end strictly inside the
// circle: 1 ("YES") or 0 ("NO") where the closed form settles it, else
// kUnanswered.
int closed_form_index(const Case& c);

// Sets (*x, *y) to the segment's nearest point to the centre, as the closed
// form takes it: the centre projected on the segment's line, clamped to the
// segment (the first end when the segment is a point). Finite for every
// finite case: it is computed on the points scaled exactly by a power of
// two to magnitudes near 1, so that no square overflows or vanishes; where
// none would, it is the closed form's own point, bit for bit.
void closest_point(const Case& c, double* x, double* y);

// The guard band's width for `c`.
double guard_band(const Case& c);

}  // namespace zq

#endif  // ZQ_SOLVE_CLOSED_FORM_H_
