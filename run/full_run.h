// The zq_full program: answers every case of "zq.in" into "zq.out".
#ifndef ZQ_RUN_FULL_RUN_H_
#define ZQ_RUN_FULL_RUN_H_

#include "run/solver_run.h"
#include "solve/full_answers.h"

namespace zq {

// The run's steps: reads the count, then answers every counted case by
// `decide`. False when a step failed.
bool answer_every_case(SolverRun& run, SolverRun::Decide decide = full_answers);

// One run in the working directory, named `program` in its messages,
// answering by `decide`. Returns the exit status.
int run_full(const char* program = "zq_full",
             SolverRun::Decide decide = full_answers);

}  // namespace zq

#endif  // ZQ_RUN_FULL_RUN_H_
