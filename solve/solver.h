// The two solvers, as a run over parts of a case file applies them: how a
// window of cases is answered, and why a case left unanswered stops the run.
#ifndef ZQ_SOLVE_SOLVER_H_
#define ZQ_SOLVE_SOLVER_H_

#include <string_view>

#include "solve/decide.h"
#include "solve/endpoint_rule.h"
#include "solve/full_answers.h"

namespace zq {

struct Solver {
  Decide decide;
  std::string_view unanswered;  // empty for a solver that answers every case
};

// zq_full's: every case answered.
inline constexpr Solver kFullSolver{full_answers, {}};
// zq_partial's: the endpoint rule, which stops at a case with no end inside.
inline constexpr Solver kPartialSolver{endpoint_answers, kNoEndInsideReason};
// The endpoint rule that marks such a case kNoEndInsideMark and goes on.
inline constexpr Solver kPartialMarkingSolver{endpoint_marks, {}};

}  // namespace zq

#endif  // ZQ_SOLVE_SOLVER_H_
