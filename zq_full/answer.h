// The full solver's answers.
#ifndef ZQ_FULL_ANSWER_H_
#define ZQ_FULL_ANSWER_H_

#include "common/case.h"

namespace zq {

// The index into OUT for each of `count` cases (at most Batch::kMaxWindow):
// by the endpoint rule where an end lies strictly inside the circle, else by
// the nearest-point search, which the closed form stands in for where it
// cannot change the answer.
void full_answers(const Case* cases, int count, int* answers);

// The same, with the plain 200-step search on every case the ends do not
// settle: slower, and the reference that full_answers must match bit for bit.
void plain_answers(const Case* cases, int count, int* answers);

// full_answers for one case.
int full_answer(const Case& c);

}  // namespace zq

#endif  // ZQ_FULL_ANSWER_H_
