// The full solver's answer to one case.
#ifndef ZQ_FULL_ANSWER_H_
#define ZQ_FULL_ANSWER_H_

#include <optional>

#include "common/case.h"

namespace zq {

// The index into OUT for `c`: by the endpoint rule when an end lies strictly
// inside the circle, else by the nearest-point search. Always has a value.
std::optional<int> full_answer(const Case& c);

}  // namespace zq

#endif  // ZQ_FULL_ANSWER_H_
