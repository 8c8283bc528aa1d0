#include "command/run.h"

#include <unistd.h>

#include <memory>

#include "command/progress_line.h"
#include "common/directory_run.h"
#include "parallel/parallel_run.h"
#include "parallel/solver.h"
#include "zq_partial/run.h"

namespace zq {
namespace {

bool show_progress(Options::Progress progress) {
  switch (progress) {
    case Options::Progress::kShown:
      return true;
    case Options::Progress::kHidden:
      return false;
    case Options::Progress::kIfTerminal:
      break;
  }
  return isatty(2) == 1;
}

}  // namespace

int run_command(const Options& options) {
  std::unique_ptr<ProgressLine> line;
  ParallelOptions parallel;
  parallel.threads = options.jobs;
  if (show_progress(options.progress)) {
    line = std::make_unique<ProgressLine>(stderr);
    parallel.progress = [&line](const Progress& p) {
      if (line != nullptr) line->show(p);
    };
  }
  // The line is erased before any message is printed.
  const auto in_parallel = [&parallel, &line](const Solver& solver) {
    return [&parallel, &line, &solver](Batch& batch, int n) {
      const bool ok = answer_in_parallel(batch, n, solver, parallel);
      line = nullptr;
      return ok;
    };
  };
  if (options.partial) {
    return run_on_files("zq", options.files, [&](Batch& batch) {
      return answer_by_the_ends(batch, in_parallel(kPartialSolver));
    });
  }
  return run_on_files("zq", options.files, [&](Batch& batch) {
    int n = 0;
    return batch.read_count(&n) && in_parallel(kFullSolver)(batch, n);
  });
}

}  // namespace zq
