#include "command/run.h"

#include <unistd.h>

#include <memory>

#include "command/progress_line.h"
#include "common/directory_run.h"
#include "parallel/parallel_run.h"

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
  return run_on_files("zq", options.files, [&options](Batch& batch) {
    // Erased when the steps end, before any message is printed.
    std::unique_ptr<ProgressLine> line;
    ParallelOptions parallel;
    parallel.threads = options.jobs;
    if (show_progress(options.progress)) {
      line = std::make_unique<ProgressLine>(stderr);
      parallel.progress = [&line](const Progress& p) { line->show(p); };
    }
    return options.partial ? partial_steps_in_parallel(batch, parallel)
                           : full_steps_in_parallel(batch, parallel);
  });
}

}  // namespace zq
