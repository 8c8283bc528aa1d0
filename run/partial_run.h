// The zq_partial program: answers the cases of "zq.in" that have an end
// strictly inside the circle, into "zq.out", by the ends alone. A count of
// exactly 3 gets a fixed reply on standard output instead. A case with no
// end inside stops the run: zq_full answers those.
#ifndef ZQ_RUN_PARTIAL_RUN_H_
#define ZQ_RUN_PARTIAL_RUN_H_

#include <functional>

#include "run/solver_run.h"

namespace zq {

// The fixed reply to a count of exactly 3, on standard output.
inline constexpr char kCountThreeReply[] = "NO\nNO\nYES\n";

// The run's steps: reads the count, then gives the reply or answers the
// cases. False when a step failed or a case had no end inside.
bool answer_by_the_ends(SolverRun& run);

// The same steps, with the `n` counted cases answered by `answer` (as
// run.answer_cases(n, endpoint_answers, ..., kNoEndInsideReason) would).
using CaseAnswerer = std::function<bool(SolverRun& run, int n)>;
bool answer_by_the_ends(SolverRun& run, const CaseAnswerer& answer);

// One run in the working directory. Returns the exit status.
int run_partial();

}  // namespace zq

#endif  // ZQ_RUN_PARTIAL_RUN_H_
