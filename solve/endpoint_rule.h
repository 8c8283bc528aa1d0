// The endpoint rule: a case with at least one end strictly inside the circle
// is settled by its ends alone.
#ifndef ZQ_SOLVE_ENDPOINT_RULE_H_
#define ZQ_SOLVE_ENDPOINT_RULE_H_

#include <optional>

#include "solve/case.h"

namespace zq {

// The index into OUT for `c` when an end is strictly inside: 1 ("YES") when
// both are, the whole segment then being inside; 0 ("NO") when only one is.
// No value when neither end is inside: the ends alone do not settle it.
std::optional<int> endpoint_rule(const Case& c);

// Why a case that the ends do not settle gets no answer from the endpoint
// rule alone.
inline constexpr char kNoEndInsideReason[] =
    "no end lies strictly inside the circle (zq_full answers such cases)";

// The endpoint rule over `count` cases: answers[i] is the index for
// cases[i], or kUnanswered where the ends do not settle it.
void endpoint_answers(const Case* cases, int count, int* answers);

// endpoint_answers, returning too whether r and the distances from the
// centre to both ends are finite in every case: false whenever a case holds
// a NaN or an infinity, and for some wholly finite cases, where a distance
// (or the sum of all of them and the radii) overflows. The answers are
// endpoint_answers' whatever it returns.
bool endpoint_answers_finite(const Case* cases, int count, int* answers);

// In the answers of endpoint_marks: a case the ends do not settle.
inline constexpr int kNoEndInsideMark = 2;

// endpoint_answers with kNoEndInsideMark for such a case, which then stops
// nothing: the answers the library's partial() gives, as indices.
void endpoint_marks(const Case* cases, int count, int* answers);

}  // namespace zq

#endif  // ZQ_SOLVE_ENDPOINT_RULE_H_
