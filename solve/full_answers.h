// The full solver's answers.
#ifndef ZQ_SOLVE_FULL_ANSWERS_H_
#define ZQ_SOLVE_FULL_ANSWERS_H_

#include "solve/case.h"
#include "solve/fast_search.h"

namespace zq {

// The index into OUT for each of `count` cases (at most kMaxWindow):
// by the endpoint rule where an end lies strictly inside the circle, else by
// the nearest-point search, which the closed form stands in for where it
// cannot change the answer.
void full_answers(const Case* cases, int count, int* answers);

// What the search did in calls of full_answers_by: the cases it searched
// and the steps they took, added up.
struct SearchTally {
  long long cases = 0;
  long long steps = 0;
};

// full_answers with the search done by `search` (a variant's, say), adding
// what it did to `tally` unless that is null. Unless `finite` is null, sets
// *finite as endpoint_answers_finite returns (false whenever a case holds a
// NaN or an infinity), for no more than a few additions.
void full_answers_by(SearchCases search, const Case* cases, int count,
                     int* answers, SearchTally* tally, bool* finite = nullptr);

// The same, with the plain 200-step search on every case the ends do not
// settle: slower, and the reference that full_answers must match bit for bit.
void plain_answers(const Case* cases, int count, int* answers);

// full_answers for one case.
int full_answer(const Case& c);

}  // namespace zq

#endif  // ZQ_SOLVE_FULL_ANSWERS_H_
