// A program's run in the working directory, as both programs make it: the
// process put in a sound state (process_state.h), "zq.in" and "zq.out"
// opened (run_files.h; or other files, as a caller opens them), the run's own
// steps taken on a SolverRun over them, standard output and standard error, and
// every failure reported. No exception leaves it: running out of memory, too,
// ends the run with a message and status 1.
#ifndef ZQ_RUN_DIRECTORY_RUN_H_
#define ZQ_RUN_DIRECTORY_RUN_H_

#include <functional>
#include <string>
#include <vector>

#include "run/run_files.h"
#include "run/solver_run.h"

namespace zq {

// The run's own steps; false when one of them failed.
using RunSteps = std::function<bool(SolverRun& run)>;

// Takes `steps` on `run`; an exception they throw, running out of memory
// too, becomes a failure of the run, which keeps the answers so far.
// Returns whether the steps succeeded.
bool take_steps(SolverRun& run, const RunSteps& steps);

// Takes `steps` as the program named `program`. Returns the exit status.
int run_in_working_directory(const char* program, const RunSteps& steps);

// How a run opens its files (and sets how the case file is read); false,
// with each failure appended, when the run cannot start.
using OpenFiles =
    std::function<bool(RunFiles& files, std::vector<Failure>* failures)>;

// The same run on the files that `open` opens.
int run_on_files(const char* program, const OpenFiles& open,
                 const RunSteps& steps);

// `run`, which returns the exit status, as the program named `program`
// runs: the process put in a sound state first, and an exception that
// leaves it reported, with status 1. For a program's own run of Batches
// (its steps through take_steps).
int run_as_program(const char* program, const std::function<int()>& run);

}  // namespace zq

#endif  // ZQ_RUN_DIRECTORY_RUN_H_
