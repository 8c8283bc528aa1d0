#include "programs/zq/command_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "decompress/case_source.h"
#include "parallel/parallel_run.h"
#include "parallel/source_run.h"
#include "programs/zq/progress_line.h"
#include "programs/zq/terminal.h"
#include "run/directory_run.h"

namespace zq {
namespace {

// The case file as a run reads it, once its files are open.
struct Opened {
  CaseSource* source = nullptr;
  int cases = -1;                // the descriptors of the case file
  int answers = -1;              // and of the answer file
  std::int64_t cases_size = -1;  // the case file's size, where it has one
};

// Opens the case file and reads enough of it to know its format, and only
// then creates or empties the answer file: a run that cannot start leaves
// every file as it was.
bool open_files(const Options& options, RunFiles& files, Opened* opened,
                std::size_t block_size, std::vector<Failure>* failures) {
  if (!files.open_cases(options.files.cases, failures)) return false;
  opened->cases = fileno(files.cases());
  Failure error;
  std::unique_ptr<CaseSource> source =
      open_case_source(opened->cases, files.cases_name(), block_size, &error);
  if (source == nullptr) {
    failures->push_back(error);
    return false;
  }
  opened->source = source.get();
  files.read_cases_from(std::move(source));
  struct stat st {};
  if (fstat(opened->cases, &st) == 0 && S_ISREG(st.st_mode)) {
    opened->cases_size = st.st_size;
  }
  if (!files.open_answers(options.files.answers, failures)) return false;
  opened->answers = files.answers();
  return true;
}

// By default the line is drawn where standard error is a terminal that
// neither the case file nor the answer file is, where it would stand among
// the cases typed or the answers.
bool show_progress(const Options& options, const Opened& opened) {
  switch (options.progress) {
    case Options::Progress::kShown:
      return true;
    case Options::Progress::kHidden:
      return false;
    case Options::Progress::kIfTerminal:
      break;
  }
  return isatty(2) == 1 && !same_terminal(opened.cases, 2) &&
         !same_terminal(opened.answers, 2);
}

}  // namespace

int run_command(const Options& options) {
  Opened opened;
  ParallelOptions parallel;
  parallel.threads = options.jobs;
  return run_on_files(
      "zq",
      [&](RunFiles& files, std::vector<Failure>* failures) {
        return open_files(options, files, &opened, parallel.block_size,
                          failures);
      },
      [&](Batch& batch) {
        // Erased when the steps end, before any message is printed.
        std::unique_ptr<ProgressLine> line;
        if (show_progress(options, opened)) {
          line = std::make_unique<ProgressLine>(stderr);
          parallel.progress = [&line, &opened](const Progress& p) {
            // A compressed file's progress is that of its compressed bytes.
            Progress shown = p;
            if (opened.source->format() != Compression::kNone) {
              shown.bytes_read = opened.source->compressed_bytes_read();
              shown.bytes_total = opened.cases_size;
            }
            line->show(shown);
          };
        }
        return checked_steps(batch, *opened.source,
                             options.partial ? kPartialSolver : kFullSolver,
                             options.partial, parallel);
      });
}

}  // namespace zq
