// What a solver is: a function that answers a window of cases at once.
#ifndef ZQ_SOLVE_DECIDE_H_
#define ZQ_SOLVE_DECIDE_H_

#include "solve/case.h"

namespace zq {

// Sets answers[i] to the index into OUT for cases[i], for each i below
// `count`, or to kUnanswered when it cannot answer the case.
using Decide = void (*)(const Case* cases, int count, int* answers);

// The most cases a solver is given at once.
inline constexpr int kMaxWindow = 1024;

}  // namespace zq

#endif  // ZQ_SOLVE_DECIDE_H_
