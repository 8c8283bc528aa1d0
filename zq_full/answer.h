// The full solver's answers.
#ifndef ZQ_FULL_ANSWER_H_
#define ZQ_FULL_ANSWER_H_

#include "common/case.h"

namespace zq {

// The index into OUT for each of `count` cases: by the endpoint rule where an
// end lies strictly inside the circle, else by the nearest-point search.
void full_answers(const Case* cases, int count, int* answers);

// The same for one case.
int full_answer(const Case& c);

}  // namespace zq

#endif  // ZQ_FULL_ANSWER_H_
