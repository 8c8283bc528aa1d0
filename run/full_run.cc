/*
 * Reads the case count, then answers that many cases by `decide`; a failed read stops the run
 * before any case.
 */
#include "run/full_run.h"

#include "run/directory_run.h"

namespace zq {

bool answer_every_case(SolverRun& run, SolverRun::Decide decide) {
  int n = 0;
  return run.read_count(&n) &&
         run.answer_cases(n, decide, SolverRun::kMaxWindow);
}

int run_full(const char* program, SolverRun::Decide decide) {
  return run_in_working_directory(program, [decide](SolverRun& run) {
    return answer_every_case(run, decide);
  });
}

}  // namespace zq
