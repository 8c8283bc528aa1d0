#include "run/partial_run.h"

#include "run/directory_run.h"
#include "solve/endpoint_rule.h"

namespace zq {

bool answer_by_the_ends(SolverRun& run, const CaseAnswerer& answer) {
  int n = 0;
  if (!run.read_count(&n)) return false;
  if (n == 3) return run.print(kCountThreeReply);
  return answer(run, n);
}

bool answer_by_the_ends(SolverRun& run) {
  return answer_by_the_ends(run, [](SolverRun& b, int n) {
    // One case at a time: nothing after a case that stops the run is read.
    return b.answer_cases(n, endpoint_answers, 1, kNoEndInsideReason);
  });
}

int run_partial() {
  return run_in_working_directory(
      "zq_partial", [](SolverRun& run) { return answer_by_the_ends(run); });
}

}  // namespace zq
