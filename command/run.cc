#include "command/run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "command/progress_line.h"
#include "common/directory_run.h"
#include "parallel/parallel_run.h"

namespace zq {
namespace {

// Whether descriptor `fd` is the terminal that standard error is.
bool on_standard_errors_terminal(int fd) {
  struct stat it {};
  struct stat err {};
  return isatty(fd) == 1 && fstat(fd, &it) == 0 && fstat(2, &err) == 0 &&
         it.st_rdev == err.st_rdev;
}

// By default the line is drawn where standard error is a terminal, unless
// the cases are typed on that same terminal or the answers written to it,
// where the line would stand among them.
bool show_progress(const Options& options) {
  switch (options.progress) {
    case Options::Progress::kShown:
      return true;
    case Options::Progress::kHidden:
      return false;
    case Options::Progress::kIfTerminal:
      break;
  }
  return isatty(2) == 1 &&
         !(options.files.cases == "-" && on_standard_errors_terminal(0)) &&
         !(options.files.answers == "-" && on_standard_errors_terminal(1));
}

}  // namespace

int run_command(const Options& options) {
  return run_on_files("zq", options.files, [&options](Batch& batch) {
    // Erased when the steps end, before any message is printed.
    std::unique_ptr<ProgressLine> line;
    ParallelOptions parallel;
    parallel.threads = options.jobs;
    if (show_progress(options)) {
      line = std::make_unique<ProgressLine>(stderr);
      parallel.progress = [&line](const Progress& p) { line->show(p); };
    }
    return options.partial ? partial_steps_in_parallel(batch, parallel)
                           : full_steps_in_parallel(batch, parallel);
  });
}

}  // namespace zq
