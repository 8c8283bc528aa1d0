// The answer words. Every line of the answer file is OUT[i] for an index i
// of 0 ("NO": the segment crosses the circle) or 1 ("YES": it stays clear).
#ifndef ZQ_SOLVE_ANSWER_WORDS_H_
#define ZQ_SOLVE_ANSWER_WORDS_H_

#include <string_view>

namespace zq {

extern const std::string_view OUT[2];

// In place of an index: a case that a solver does not answer.
inline constexpr int kUnanswered = -1;

}  // namespace zq

#endif  // ZQ_SOLVE_ANSWER_WORDS_H_
