/*
 * Runs a caller's steps between opening and closing the files, and turns failures into an exit
 * status. Each entry point ends in run_as_program(), which prepares the process before run() opens
 * anything. Exceptions are caught at two levels: take_steps() catches those of the steps while the
 * SolverRun can still record them, run_as_program() those that escape the rest.
 */
#include "run/directory_run.h"

#include <cstdio>
#include <exception>
#include <new>

#include "run/process_state.h"
#include "run/run_files.h"

namespace zq {
namespace {

int run(const char* program, const OpenFiles& open, const RunSteps& steps) {
  RunFiles files;
  std::vector<Failure> failures;
  if (!open(files, &failures)) {
    return report_failures(stderr, program, failures);
  }
  int status = 0;
  {
    // The inner block destroys the SolverRun before close_answers() closes the file it was given.
    SolverRun solver_run(program, Streams{files.cases(), files.cases_name(),
                                          files.answers(), files.answers_name(),
                                          stdout, stderr, files.case_bytes()});
    status = solver_run.end(take_steps(solver_run, steps));
  }
  Failure error;
  // A failed close replaces the status even if the steps succeeded.
  if (!files.close_answers(&error))
    status = report_failures(stderr, program, {error});
  return status;
}

}  // namespace

bool take_steps(SolverRun& solver_run, const RunSteps& steps) {
  try {
    return steps(solver_run);
  } catch (const std::bad_alloc&) {
    // Caught ahead of std::exception, its base class, which would otherwise take it as kOther.
    solver_run.add_failure(Failure::of_kind(FailureKind::kMemory));
  } catch (const std::exception& e) {
    solver_run.add_failure(Failure::of_kind(FailureKind::kOther, e.what()));
  }
  return false;
}

int run_in_working_directory(const char* program, const RunSteps& steps) {
  return run_on_files(
      program,
      [](RunFiles& files, std::vector<Failure>* failures) {
        return files.open(failures);
      },
      steps);
}

int run_on_files(const char* program, const OpenFiles& open,
                 const RunSteps& steps) {
  return run_as_program(program, [&] { return run(program, open, steps); });
}

int run_as_program(const char* program, const std::function<int()>& run) {
  open_standard_descriptors();
  use_default_floating_point();
  ignore_file_size_signal();
  try {
    return run();
  } catch (const std::bad_alloc&) {
    // Printed without building a message, which could fail again.
    std::fprintf(stderr, "%s: out of memory\n", program);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", program, e.what());
  }
  return 1;
}

}  // namespace zq
