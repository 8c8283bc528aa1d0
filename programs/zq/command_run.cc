#include "programs/zq/command_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "decompress/case_source.h"
#include "parallel/parallel_run.h"
#include "parallel/source_run.h"
#include "programs/zq/progress_line.h"
#include "programs/zq/terminal.h"
#include "run/directory_run.h"
#include "run/process_state.h"

namespace zq {
namespace {

constexpr char kProgram[] = "zq";

// The answer file, which every case file's answers go to in turn: opened
// only once the first case file's count is read.
struct Output {
  RunFiles files;  // its answer file alone
  bool opened = false;
};

// A case file as a run reads it, once it is open.
struct Opened {
  CaseSource* source = nullptr;
  int cases = -1;                // its descriptor
  std::int64_t cases_size = -1;  // its size, where it has one
};

// Before any file is read or written: an answer file that is one of the
// case files (through a symbolic or a hard link) is refused, and every file
// left as it is.
bool check_output(const Options& options, std::vector<Failure>* failures) {
  struct stat out {};
  if ((options.output == "-" ? fstat(1, &out)
                             : stat(options.output.c_str(), &out)) != 0) {
    return true;
  }
  for (const std::string& input : options.inputs) {
    // A standard input that was closed is named so when it is read.
    if (input == "-" && standard_descriptor_was_closed(0)) continue;
    struct stat in {};
    if ((input == "-" ? fstat(0, &in) : stat(input.c_str(), &in)) != 0) {
      continue;
    }
    if (same_file(in, out)) {
      failures->push_back(
          same_file_failure(RunFiles::answers_shown_name(options.output),
                            RunFiles::cases_shown_name(input)));
      return false;
    }
  }
  return true;
}

// Opens case file number `i` and reads enough of it to know its format.
bool open_input(const Options& options, std::size_t i, RunFiles& files,
                Opened* opened, std::size_t block_size, int threads,
                std::vector<Failure>* failures) {
  const std::string& name = options.inputs[i];
  if (!files.open_cases(name, failures)) {
    // A second of two that does not exist: the old form's answer file, told
    // where answers go.
    struct stat st {};
    if (i == 1 && options.inputs.size() == 2 && options.output == "-" &&
        name != "-" && stat(name.c_str(), &st) != 0 && errno == ENOENT &&
        failures->back().kind == FailureKind::kOpen) {
      failures->back().kind = FailureKind::kOpenOutputOperand;
    }
    return false;
  }
  opened->cases = fileno(files.cases());
  Failure error;
  std::unique_ptr<CaseSource> source = open_case_source(
      opened->cases, files.cases_name(), block_size, &error, {}, threads);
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
  return true;
}

// By default the line is drawn where standard error is a terminal that
// neither the case file nor the answer file is, where it would stand among
// the cases typed or the answers.
bool show_progress(const Options& options, const Opened& opened, int answers) {
  switch (options.progress) {
    case Options::Progress::kShown:
      return true;
    case Options::Progress::kHidden:
      return false;
    case Options::Progress::kIfTerminal:
      break;
  }
  return isatty(2) == 1 && !same_terminal(opened.cases, 2) &&
         !same_terminal(answers, 2);
}

// Answers case file number `i` into the output, which is opened once its
// count is read where it is not open yet. Returns the exit status.
int answer_input(const Options& options, std::size_t i, Output& output) {
  RunFiles files;
  Opened opened;
  ParallelOptions parallel;
  parallel.threads = options.jobs;
  std::vector<Failure> failures;
  if (!open_input(options, i, files, &opened, parallel.block_size,
                  run_threads(parallel), &failures)) {
    return report_failures(stderr, kProgram, failures);
  }
  Streams streams{files.cases(),
                  files.cases_name(),
                  output.files.answers(),
                  RunFiles::answers_shown_name(options.output),
                  stdout,
                  stderr,
                  files.case_bytes()};
  if (!output.opened) {
    streams.open_answers = [&options, &output](Failure* error) {
      std::vector<Failure> failed;
      output.opened = true;
      if (!output.files.open_answers(options.output, &failed)) {
        *error = failed.front();
        return -1;
      }
      return output.files.answers();
    };
  }
  SolverRun run(kProgram, std::move(streams));
  const bool ok = take_steps(run, [&](SolverRun& b) {
    // Erased when the steps end, before any message is printed.
    std::unique_ptr<ProgressLine> line;
    // Told only once the cases are answered, the answer file open.
    bool decided = false;
    parallel.progress = [&](const Progress& p) {
      if (!decided) {
        decided = true;
        if (show_progress(options, opened, output.files.answers())) {
          line = std::make_unique<ProgressLine>(stderr);
        }
      }
      if (line == nullptr) return;
      // A compressed file's progress is that of its compressed bytes.
      Progress shown = p;
      if (opened.source->format() != Compression::kNone) {
        shown.bytes_read = opened.source->compressed_bytes_read();
        shown.bytes_total = opened.cases_size;
      }
      line->show(shown);
    };
    return answer_case_source(b, *opened.source,
                              options.partial ? kPartialSolver : kFullSolver,
                              options.partial, parallel);
  });
  return run.end(ok);
}

int run_inputs(const Options& options) {
  std::vector<Failure> failures;
  if (!check_output(options, &failures)) {
    return report_failures(stderr, kProgram, failures);
  }
  Output output;
  int status = 0;
  // A failure stops the run: the files after it are not answered.
  for (std::size_t i = 0; i < options.inputs.size() && status == 0; ++i) {
    status = answer_input(options, i, output);
  }
  Failure error;
  if (!output.files.close_answers(&error)) {
    status = report_failures(stderr, kProgram, {error});
  }
  return status;
}

}  // namespace

int run_command(const Options& options) {
  return run_as_program(kProgram, [&options] { return run_inputs(options); });
}

}  // namespace zq
